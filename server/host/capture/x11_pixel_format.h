// Whether a screen's pixels are the 32-bit BGRX the shadow surface takes as is.
#pragma once

typedef struct _XDisplay Display;

namespace pekto::capture {

// Default screen: TrueColor, depth 24 or 32, 32 bits per pixel, red 0xFF0000,
// green 0xFF00, blue 0xFF, least significant byte first.
bool isBgrx32(Display* dpy);

}  // namespace pekto::capture
