// talvo-server: serves this X11 desktop to one viewer at a time, answers presence and
// directory requests, and lives in the notification area. It takes no arguments.
#include <winpr/wlog.h>

#include <cstdlib>

#include <QApplication>

#include "common/socket.h"
#include "common/ui/app_icon.h"
#include "common/ui/metrics.h"
#include "server/app/instance_guard.h"
#include "server/app/server_app.h"
#include "server/app/stop_signals.h"
#include "server/host/freerdp_log.h"

int main(int argc, char** argv) {
    pekto::host::setUpFreeRdpLog();
    pekto::ignoreSigpipe();
    const int signalFd = pekto::installStopSignals();

    pekto::InstanceGuard guard;
    switch (guard.acquire()) {
        case pekto::InstanceGuard::Result::failed: return 1;
        case pekto::InstanceGuard::Result::alreadyRunning:
            guard.askToShow();  // a start still under way is not listening yet: nothing to do
            return 0;
        case pekto::InstanceGuard::Result::acquired: break;
    }

    // FreeRDP reports every connection at INFO; WLOG_LEVEL still chooses when set.
    if (!std::getenv("WLOG_LEVEL")) WLog_SetLogLevel(WLog_GetRoot(), WLOG_WARN);

    pekto::ui::prepareQtEnvironment();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("talvo-server"));
    QGuiApplication::setDesktopFileName(QStringLiteral("talvo-server"));
    pekto::ui::applyApplicationIcon();
    return pekto::runServer(guard, signalFd);
}
