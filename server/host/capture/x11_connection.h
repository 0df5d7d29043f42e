// Our own X connections: opened and closed here, registered so that an X error on
// them is recorded instead of ending the process, and a lost connection is flagged
// instead of exiting. Errors on other connections of the process keep whatever
// handler they had. Once a connection is lost, make no more Xlib calls on it (Xlib
// keeps its lock for the thread that saw the loss); displayLost tells.
#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace pekto::capture {

// Opens display (empty: $DISPLAY); null on failure.
Display* openDisplay(const std::string& display);
// Closes a display opened by openDisplay; harmless on null.
void closeDisplay(Display* dpy);
// True once the connection to the server has broken.
bool displayLost(Display* dpy);

// Records the first X error on dpy while it lives. finish() syncs and returns the
// error code (0: none). Only one trap per display at a time.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* dpy);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    int finish();

private:
    Display* dpy_;
    bool finished_ = false;
    int code_ = 0;
};

}  // namespace pekto::capture
