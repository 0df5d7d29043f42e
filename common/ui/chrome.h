// Caption layout, caption buttons and the hit test of a borderless window (pure maths).
#pragma once

#include "common/ui/geometry.h"

namespace pekto::ui {

// The caption of one window, computed anew from its client rectangle whenever needed.
struct Chrome {
    int captionH = 0;
    Rect extra;     // drawn by the window itself; empty when unused
    Rect memo;      // empty when unused
    Rect minimize;
    Rect maximize;  // empty when unused
    Rect close;
};

enum class Cap { None = 0, Extra = 1, Memo = 2, Minimize = 3, Maximize = 4, Close = 5 };

// What a point of the window means to the window manager.
enum class Hit { Client, Caption, Left, Right, Top, TopLeft, TopRight, Bottom, BottomLeft, BottomRight };

// Buttons from the right edge leftwards: close, maximize, minimize, memo, extra.
// extraW is in pixels (callers scale it); the other lengths are scaled here.
Chrome chrome(const Rect& client, int captionH, int extraW, bool hasMax, bool hasMemo);

// The caption of the client's dialogs: 40 DIPs, close and minimize only.
Chrome debugBar(const Rect& client);

// The first of close, memo, maximize, minimize, extra that holds the point.
Cap capAt(const Chrome& chrome, Point p);

// Logo square and title rectangle of the caption band.
Rect captionLogoRect(const Chrome& chrome);
Rect captionTitleRect(const Rect& client, const Chrome& chrome);

// Corners before edges before the caption buttons. Only a resizable, restored window
// offers edges; caption buttons and everything below the caption are client area.
Hit hitTest(const Rect& client, Point p, const Chrome& chrome, bool maximized, bool resizable);

// Corner diameter of the outline and the window shape.
int frameCornerDiameter();

}  // namespace pekto::ui
