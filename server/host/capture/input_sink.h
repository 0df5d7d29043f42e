// Where translated input goes: X key codes, keysyms and core buttons. The translator
// calls it under its own lock, so an implementation sees one caller at a time.
#pragma once

#include <cstdint>

namespace pekto::capture {

class InputSink {
public:
    virtual ~InputSink() = default;
    virtual bool key(unsigned keycode, bool down) = 0;
    // A keysym no key carries, through a spare key code mapped to it.
    virtual bool keysym(std::uint32_t keysym, bool down) = 0;
    virtual bool motion(int x, int y) = 0;
    virtual bool button(unsigned button, bool down) = 0;
};

}  // namespace pekto::capture
