#include "common/ui/metrics.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtGlobal>

#include <cmath>

namespace pekto::ui {
namespace {

int gDpiOverride = 0;

int readScreenDpi() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 96;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 96;
    return effectiveDpi(static_cast<int>(std::lround(screen->logicalDotsPerInchY())));
}

}  // namespace

int dpi() {
    if (gDpiOverride > 0) return gDpiOverride;
    static const int value = readScreenDpi();
    return value;
}

void setDpiForTesting(int value) { gDpiOverride = value > 0 ? effectiveDpi(value) : 0; }

void prepareQtEnvironment() { qputenv("QT_ENABLE_HIGHDPI_SCALING", "0"); }

}  // namespace pekto::ui
