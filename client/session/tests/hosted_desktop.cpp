#include "client/session/tests/hosted_desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <fstream>
#include <thread>

#include "common/socket.h"

namespace pekto::testing {

std::uint16_t freeLoopbackPort() {
    Socket s = listenTcp(*makeAddress("127.0.0.1", 0), 1);
    if (!s) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

const char* TalvoNode::binary() {
#ifdef TALVO_NODE_PATH
    return TALVO_NODE_PATH;
#else
    return nullptr;
#endif
}

TalvoNode::TalvoNode(const NodeConfig& c) {
    if (!binary()) return;
    std::vector<std::string> args = {binary(),
                                     "--port", std::to_string(c.rdpPort),
                                     "--bind", "127.0.0.1",
                                     "--precheck-port", "0",
                                     "--clipboard-port", std::to_string(c.clipboardPort),
                                     "--display", c.display,
                                     "--certificate-folder", c.certificateFolder,
                                     "--log-level", "ERROR"};
    if (c.password) {
        const std::string file = c.workFolder + "/password-" + std::to_string(c.rdpPort);
        std::ofstream(file) << *c.password << "\n";
        args.insert(args.end(), {"--require-password", "--password-file", file});
    }
    process_ = std::make_unique<ChildProcess>(args, std::map<std::string, std::string>{{"DISPLAY", c.display}});
    std::string line;
    while (process_->readLine(line, std::chrono::seconds(30))) {
        if (line.rfind("talvo-node listening", 0) == 0) {
            listening_ = true;
            break;
        }
    }
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds bound, std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
XClient::~XClient() {
    if (display_) XCloseDisplay(display_);
}

int XClient::width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int XClient::height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

void XClient::fillRoot(std::uint32_t rgb) {
    const Window root = DefaultRootWindow(display_);
    XSetWindowBackground(display_, root, rgb);
    XClearWindow(display_, root);
    XSync(display_, False);
}

unsigned long XClient::showWindow(int x, int y, int w, int h, std::uint32_t rgb) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = rgb;
    const Window win = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(display_, win);
    XSync(display_, False);
    eventually([&] {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, win, &a);
        return a.map_state == IsViewable;
    }, std::chrono::seconds(5));
    return win;
}

void XClient::recolour(unsigned long window, std::uint32_t rgb) {
    XSetWindowBackground(display_, window, rgb);
    XClearWindow(display_, window);
    XSync(display_, False);
}

void XClient::focusForKeys(unsigned long window) {
    XSelectInput(display_, window, KeyPressMask | KeyReleaseMask);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

std::vector<KeySeen> XClient::waitKeys(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<KeySeen> seen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen.size() < count) {
        while (XPending(display_) > 0 && seen.size() < count) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == KeyPress || e.type == KeyRelease) seen.push_back({e.type == KeyPress, e.xkey.keycode});
        }
        if (seen.size() >= count) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    return seen;
}

std::uint32_t XClient::pixel(int x, int y) {
    XImage* img = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    const std::uint32_t v = static_cast<std::uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return v;
}

}  // namespace pekto::testing
