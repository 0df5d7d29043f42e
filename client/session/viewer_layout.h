// The viewer window's geometry, free of windows: where the remote picture goes, how big
// the window first becomes, and which remote pixel a local point stands for.
#pragma once

#include <cstdint>

#include "common/ui/geometry.h"

namespace pekto {

// The picture scaled to fit below the caption, keeping its aspect, centred across and
// directly under the caption; empty when there is no room or no picture.
ui::Rect letterbox(int clientWidth, int clientHeight, int captionHeight, int remoteWidth, int remoteHeight);

struct WindowSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
// The size of the window's first fit to the remote desktop: the picture plus the caption,
// scaled down into the work area less the margin (pixels), at least 400 x 300.
WindowSize firstViewerSize(int remoteWidth, int remoteHeight, int captionHeight, int workWidth, int workHeight,
                           int margin);

struct RemotePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const RemotePoint&, const RemotePoint&) = default;
};
// The remote pixel under a local point of the picture; points outside it are first
// clamped to its edge (a release outside the picture still has to reach the server).
RemotePoint remotePointAt(ui::Point p, const ui::Rect& image, int remoteWidth, int remoteHeight);

}  // namespace pekto
