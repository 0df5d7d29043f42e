#include "common/testing/input_recorder.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <cstring>

namespace pekto::testing {

struct InputRecorder::Intercept {
    static void call(XPointer closure, XRecordInterceptData* d) {
        auto* self = reinterpret_cast<InputRecorder*>(closure);
        take(*self, d);
        XRecordFreeData(d);
    }
    static void take(InputRecorder& self, const XRecordInterceptData* d) {
        std::lock_guard lock(self.mu_);
        if (d->category == XRecordStartOfData) {
            self.started_ = true;
            self.cv_.notify_all();
            return;
        }
        if (d->category != XRecordFromServer || d->data_len * 4 < sizeof(xEvent)) return;
        xEvent e;
        std::memcpy(&e, d->data, sizeof e);
        RecordedInput r;
        switch (e.u.u.type & 0x7F) {
            case KeyPress: r.kind = RecordedInput::keyPress; break;
            case KeyRelease: r.kind = RecordedInput::keyRelease; break;
            case ButtonPress: r.kind = RecordedInput::buttonPress; break;
            case ButtonRelease: r.kind = RecordedInput::buttonRelease; break;
            case MotionNotify: r.kind = RecordedInput::motion; break;
            default: return;
        }
        r.detail = e.u.u.detail;
        r.x = e.u.keyButtonPointer.rootX;
        r.y = e.u.keyButtonPointer.rootY;
        self.events_.push_back(r);
        self.cv_.notify_all();
    }
};

InputRecorder::InputRecorder(const std::string& display) {
    control_ = XOpenDisplay(display.c_str());
    data_ = XOpenDisplay(display.c_str());
    int major = 0, minor = 0;
    if (!control_ || !data_ || !XRecordQueryVersion(control_, &major, &minor)) return;
    XRecordRange* range = XRecordAllocRange();
    if (!range) return;
    range->device_events.first = KeyPress;
    range->device_events.last = MotionNotify;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    if (!context_) return;
    XSync(control_, False);
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return started_ || ended_; });
}

InputRecorder::~InputRecorder() {
    if (thread_.joinable()) {
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
        thread_.join();
    }
    if (context_) XRecordFreeContext(control_, context_);
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
}

// Returns once the context is disabled.
void InputRecorder::run() {
    XRecordEnableContext(data_, context_, Intercept::call, reinterpret_cast<XPointer>(this));
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
}

bool InputRecorder::recording() const {
    std::lock_guard lock(mu_);
    return started_ && !ended_;
}

// The server hands recorded data on only when it next writes to some client: a round
// trip of our own makes it write.
void InputRecorder::flush() const {
    if (control_) XSync(control_, False);
}

std::vector<RecordedInput> InputRecorder::events() const {
    flush();
    std::lock_guard lock(mu_);
    return events_;
}

bool InputRecorder::waitFor(const RecordedInput& event, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    const auto seen = [&] {
        return std::any_of(events_.begin(), events_.end(),
                           [&](const RecordedInput& e) { return e.kind == event.kind && e.detail == event.detail; });
    };
    for (;;) {
        flush();
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, std::chrono::milliseconds(20), seen)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

}  // namespace pekto::testing
