// Pure geometry behind the window frame: the rounded window shape and the manual
// move and resize used when no window manager takes the drag.
#pragma once

#include <vector>

#include "common/ui/chrome.h"

namespace pekto::ui {

// One row span per pixel row of a w x h rounded rectangle with corner diameter d:
// the row covers [inset, w - inset). Empty when w or h is 1 or less.
std::vector<int> roundedRowInsets(int w, int h, int d);

// The frame after dragging the given edge or corner by delta (global pixels), keeping the
// opposite edges where they are and never going below the minimum size.
Rect resizedFrame(Hit edge, const Rect& start, Point delta, int minW, int minH);

inline Rect movedFrame(const Rect& start, Point delta) {
    return {start.left + delta.x, start.top + delta.y, start.right + delta.x, start.bottom + delta.y};
}

inline bool isEdge(Hit h) { return h != Hit::Client && h != Hit::Caption; }

}  // namespace pekto::ui
