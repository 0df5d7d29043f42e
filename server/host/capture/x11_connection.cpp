#include "server/host/capture/x11_connection.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

#include "server/host/capture/capture_log.h"

namespace pekto::capture {
namespace {

struct Entry {
    bool trapping = false;
    int firstError = 0;
    bool lost = false;
};

std::mutex gMu;
std::map<Display*, Entry> gDisplays;
XErrorHandler gPreviousHandler = nullptr;
XIOErrorHandler gPreviousIoHandler = nullptr;

int onXError(Display* dpy, XErrorEvent* error) {
    {
        std::lock_guard lock(gMu);
        const auto it = gDisplays.find(dpy);
        if (it != gDisplays.end()) {
            Entry& e = it->second;
            if (e.trapping) {
                if (e.firstError == 0) e.firstError = error->error_code;
            } else {
                logDebug("X error %d (request %d) ignored", error->error_code, error->request_code);
            }
            return 0;
        }
    }
    return gPreviousHandler ? gPreviousHandler(dpy, error) : 0;
}

bool markLost(Display* dpy) {
    std::lock_guard lock(gMu);
    const auto it = gDisplays.find(dpy);
    if (it == gDisplays.end()) return false;
    it->second.lost = true;
    return true;
}

// Xlib's default ends the process here; on our connections we return, and Xlib then
// calls the connection's exit handler below instead of exit().
int onIoError(Display* dpy) {
    if (markLost(dpy)) {
        logError("X connection to %s lost", DisplayString(dpy));
        return 0;
    }
    return gPreviousIoHandler ? gPreviousIoHandler(dpy) : 0;
}

void onConnectionLost(Display* dpy, void*) { markLost(dpy); }

}  // namespace

Display* openDisplay(const std::string& display) {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        gPreviousHandler = XSetErrorHandler(onXError);
        gPreviousIoHandler = XSetIOErrorHandler(onIoError);
    });
    Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!dpy) return nullptr;
    {
        std::lock_guard lock(gMu);
        gDisplays[dpy] = Entry{};
    }
    XSetIOErrorExitHandler(dpy, onConnectionLost, nullptr);
    return dpy;
}

void closeDisplay(Display* dpy) {
    if (!dpy) return;
    bool lost;
    {
        std::lock_guard lock(gMu);
        lost = gDisplays[dpy].lost;
    }
    // After a loss Xlib still holds the display's lock for the thread that saw it, so
    // XCloseDisplay could wait forever: the dead connection's record is left alone.
    if (!lost) XCloseDisplay(dpy);
    std::lock_guard lock(gMu);
    gDisplays.erase(dpy);
}

bool displayLost(Display* dpy) {
    std::lock_guard lock(gMu);
    const auto it = gDisplays.find(dpy);
    return it != gDisplays.end() && it->second.lost;
}

XErrorTrap::XErrorTrap(Display* dpy) : dpy_(dpy) {
    XSync(dpy_, False);  // earlier requests' errors are not ours
    std::lock_guard lock(gMu);
    Entry& e = gDisplays[dpy_];
    e.trapping = true;
    e.firstError = 0;
}

XErrorTrap::~XErrorTrap() { finish(); }

int XErrorTrap::finish() {
    if (finished_) return code_;
    finished_ = true;
    XSync(dpy_, False);
    std::lock_guard lock(gMu);
    Entry& e = gDisplays[dpy_];
    code_ = e.lost ? BadImplementation : e.firstError;
    e.trapping = false;
    e.firstError = 0;
    return code_;
}

}  // namespace pekto::capture
