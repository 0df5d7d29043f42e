// RDP input events to X input. Every event is untrusted: unknown scan codes and lone
// surrogates are dropped. Keys and buttons each viewer holds are tracked so that they
// are released when that viewer leaves or a newer viewer wins.
//
// Called on FreeRDP's per-connection threads, possibly several at once; one lock
// serialises them and every call into the sink.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "server/host/capture/input_sink.h"

namespace pekto::capture {

class InputTranslator {
public:
    using Viewer = const void*;

    explicit InputTranslator(InputSink& sink) : sink_(sink) {}

    bool keyboard(Viewer viewer, std::uint16_t flags, std::uint8_t code);
    bool unicode(Viewer viewer, std::uint16_t flags, std::uint16_t code);
    bool mouse(Viewer viewer, std::uint16_t flags, std::uint16_t x, std::uint16_t y);
    bool extendedMouse(Viewer viewer, std::uint16_t flags, std::uint16_t x, std::uint16_t y);

    // Releases what this viewer holds and forgets it.
    void releaseViewer(Viewer viewer);
    // A viewer a newer one replaced: what it holds is released now, and its input is
    // dropped until releaseViewer forgets it (an event already past the host's check
    // when the newer viewer won cannot press a key again).
    void retireViewer(Viewer viewer);
    void releaseAll();

    // What a viewer holds now (for tests).
    std::size_t heldBy(Viewer viewer);

private:
    struct Held {
        std::set<unsigned> keys;
        std::set<std::uint32_t> keysyms;
        std::set<unsigned> buttons;
        bool pausePending = false;
        char16_t highSurrogate[2] = {0, 0};  // [0] presses, [1] releases
        int wheelRest[2] = {0, 0};           // [0] vertical, [1] horizontal
        bool retired = false;
    };

    bool keyLocked(Held& h, unsigned keycode, bool down);
    bool buttonLocked(Held& h, unsigned button, bool down);
    bool wheelLocked(Held& h, bool horizontal, int amount);
    void releaseLocked(Held& h);

    std::mutex mu_;
    InputSink& sink_;
    std::map<Viewer, Held> held_;
};

// The signed rotation of a wheel event: the low 9 bits as a 9-bit two's-complement number.
int wheelAmount(std::uint16_t flags);
// The keysym for a Unicode code point; 0 for none (controls without a key).
std::uint32_t keysymForCodePoint(char32_t cp);

}  // namespace pekto::capture
