// The test's own X connection to the served display: draws, and reads back keys and pointer.
#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace pekto::host::testing {

class XProbe {
public:
    explicit XProbe(const std::string& display);
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    bool open() const { return display_ != nullptr; }
    // Fills a rectangle of the root window (0xRRGGBB) and waits until the server has it.
    void fill(int x, int y, int w, int h, unsigned long rgb);
    bool keyDown(int keycode);
    struct Pointer {
        int x = 0, y = 0;
        bool button1 = false, button2 = false, button3 = false;
    };
    Pointer pointer();

private:
    Display* display_;
};

}  // namespace pekto::host::testing
