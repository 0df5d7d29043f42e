// Records what the translator sends, as lines such as "key 38 down" or "button 4 up".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/host/capture/input_sink.h"

namespace pekto::capture::testing {

// Every override appends one line to log and returns result, so a test sets result to false to
// play a refused event; the line is recorded even then.
class FakeInputSink final : public InputSink {
public:
    bool key(unsigned keycode, bool down) override { return note("key " + std::to_string(keycode), down); }
    bool keysym(std::uint32_t keysym, bool down) override {
        char hex[16];
        // Eight hex digits and the terminator fit in 16 bytes. There is no prefix or padding:
        // 0x00E9 is logged as "keysym E9".
        std::snprintf(hex, sizeof hex, "%X", keysym);
        return note(std::string("keysym ") + hex, down);
    }
    bool motion(int x, int y) override {
        log.push_back("motion " + std::to_string(x) + "," + std::to_string(y));
        return result;
    }
    bool button(unsigned button, bool down) override { return note("button " + std::to_string(button), down); }

    // Swapping with an empty vector leaves log empty, so the next call returns only later events.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    std::vector<std::string> log;
    bool result = true;

private:
    bool note(const std::string& what, bool down) {
        log.push_back(what + (down ? " down" : " up"));
        return result;
    }
};

}  // namespace pekto::capture::testing
