// Everything an X server takes as device input (keys, buttons, pointer motion) while the
// recorder lives, whoever sent it (real devices, XTest), through the RECORD extension:
// input that arrives and is undone later still shows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace pekto::testing {

struct RecordedInput {
    enum Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion } kind = motion;
    unsigned detail = 0;  // key code or button
    int x = 0, y = 0;     // pointer position on the root
    bool operator==(const RecordedInput&) const = default;
};

class InputRecorder {
public:
    // Records from the moment the server confirmed it; recording() says whether it did.
    explicit InputRecorder(const std::string& display);
    ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    bool recording() const;
    // What the server had taken by the time of the call. Called on one thread only (the
    // owner's), as waitFor.
    std::vector<RecordedInput> events() const;
    // Waits until an event of the kind and detail given was recorded.
    bool waitFor(const RecordedInput& event, std::chrono::milliseconds bound = std::chrono::seconds(15));

private:
    struct Intercept;  // the RECORD callback, on the recorder's thread
    void run();
    void flush() const;

    Display* control_ = nullptr;
    Display* data_ = nullptr;
    unsigned long context_ = 0;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;
    bool ended_ = false;
    std::vector<RecordedInput> events_;
    std::thread thread_;
};

}  // namespace pekto::testing
