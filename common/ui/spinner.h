// Geometry of the busy spinner: an open arc of 280 degrees turning with the phase.
#pragma once

#include <optional>

#include "common/ui/geometry.h"

namespace pekto::ui {

struct SpinnerArc {
    int cx = 0;
    int cy = 0;
    int radius = 0;
    int startDeg = 0;  // 0..359, counter-clockwise from three o'clock
    int sweepDeg = 0;  // counter-clockwise
    int penWidth = 0;
    Point start;  // where the arc begins
};

// Nothing for a rectangle of 3 pixels or less in either direction.
std::optional<SpinnerArc> spinnerArc(const Rect& rect, int phase);

}  // namespace pekto::ui
