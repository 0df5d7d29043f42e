// Where the kit's windows open: in the middle of the primary screen.
#pragma once

class QWidget;

namespace pekto::ui {

// Gives a top-level window that size, centred on the primary screen (halves truncated;
// a window wider than the screen starts left of it). Without a screen, the fallback
// screen of primaryScreenArea is its screen.
void centreOnPrimaryScreen(QWidget* window, int width, int height);
// The same at the window's current size.
void centreOnPrimaryScreen(QWidget* window);

}  // namespace pekto::ui
