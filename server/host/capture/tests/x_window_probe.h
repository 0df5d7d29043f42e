// The test's own X client on the served display: a window over the whole screen with
// the input focus, the events it receives, and what the server holds for its clients.
#pragma once

#include <chrono>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace pekto::capture::testing {

struct SeenEvent {
    enum Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion, other } kind = other;
    unsigned detail = 0;        // key code or button
    unsigned long keysym = 0;   // of a key event, read afresh from the server's mapping
    int x = 0, y = 0;
};

class XWindowProbe {
public:
    explicit XWindowProbe(const std::string& display);
    ~XWindowProbe();
    XWindowProbe(const XWindowProbe&) = delete;
    XWindowProbe& operator=(const XWindowProbe&) = delete;

    bool open() const { return dpy_ != nullptr; }

    // Maps the window, gives it the focus and waits until it is viewable.
    bool showWindow();
    void hideWindow();
    // The next key, button or motion event within timeout.
    std::optional<SeenEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Fills a rectangle of the root window (0xRRGGBB) and waits until the server has it.
    void fillRoot(int x, int y, int w, int h, unsigned long rgb);
    // Damage objects all clients hold (X-Resource names their type "DamageExt").
    int damageObjects();
    unsigned long keysymOf(unsigned keycode);

private:
    Display* dpy_ = nullptr;
    unsigned long window_ = 0;
};

// Attached System V shared-memory segments of this process.
int sysvSegmentsMapped();

}  // namespace pekto::capture::testing
