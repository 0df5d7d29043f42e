// InputSink over XTest on a connection of its own. Unicode keysyms go through spare
// key codes (codes the keyboard mapping leaves empty), each kept mapped until it is
// needed for another keysym, so a client that reads the mapping late still sees it;
// close() clears them again. The translator's lock orders the events; the sink's own
// lock only keeps close() (at shutdown) from meeting an event still in flight.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/host/capture/input_sink.h"

typedef struct _XDisplay Display;

namespace pekto::capture {

class X11InputSink final : public InputSink {
public:
    X11InputSink() = default;
    ~X11InputSink() override;
    X11InputSink(const X11InputSink&) = delete;
    X11InputSink& operator=(const X11InputSink&) = delete;

    // Opens display (empty: $DISPLAY); false when it cannot be opened.
    bool open(const std::string& display);
    void close();
    bool isOpen() const {
        std::lock_guard lock(mu_);
        return dpy_ != nullptr;
    }
    // The connection, for reading the screen at start-up (before any event).
    Display* display() const {
        std::lock_guard lock(mu_);
        return dpy_;
    }

    bool key(unsigned keycode, bool down) override;
    bool keysym(std::uint32_t keysym, bool down) override;
    bool motion(int x, int y) override;
    bool button(unsigned button, bool down) override;

private:
    struct Spare {
        unsigned keycode = 0;
        std::uint32_t keysym = 0;  // 0: unmapped
        bool down = false;
    };
    Spare* spareFor(std::uint32_t keysym);
    bool usable() const;
    bool flushed(int queued);
    void drain();

    void closeLocked();

    mutable std::mutex mu_;
    Display* dpy_ = nullptr;
    bool xtest_ = false;
    std::vector<Spare> spares_;
    std::size_t nextSpare_ = 0;
};

}  // namespace pekto::capture
