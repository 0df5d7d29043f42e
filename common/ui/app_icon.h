// The programs' window icon: the tower on the window background, made once per size.
#pragma once

#include <QPixmap>

class QWidget;

namespace pekto::ui {

// size in pixels, not scaled by the DPI (the windows use 16 and 32).
QPixmap appIcon(int size);

// Gives the window the 32 and 16 pixel icons.
void applyWindowIcons(QWidget* window);

// The same icons for every window of the program that sets none itself (message boxes,
// the wait popup). After QApplication is made.
void applyApplicationIcon();

}  // namespace pekto::ui
