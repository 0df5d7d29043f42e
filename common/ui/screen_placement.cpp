#include "common/ui/screen_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace pekto::ui {

void centreOnPrimaryScreen(QWidget* window, int w, int h) {
    QRect screen(0, 0, w, h);
    if (const QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry();
    window->setGeometry(screen.left() + (screen.width() - w) / 2, screen.top() + (screen.height() - h) / 2, w, h);
}

void centreOnPrimaryScreen(QWidget* window) { centreOnPrimaryScreen(window, window->width(), window->height()); }

}  // namespace pekto::ui
