#include "client/session/desktop_launch_session.h"

#include "client/session/viewer_window.h"
#include "common/ui/metrics.h"

namespace pekto {

SessionOptions launchSessionOptions() {
    // the screen is asked here, on the UI thread, not on the connecting thread
    const ui::Rect screen = ui::primaryScreenArea();
    const ScreenSize size{screen.width(), screen.height()};
    SessionOptions o;
    o.screenSize = [size] { return size; };
    return o;
}

int DesktopLaunchSession::runViewer() { return pekto::runViewer(session_); }

}  // namespace pekto
