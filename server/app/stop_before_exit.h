// A library may end the process with exit() from inside the event loop: Qt's xcb plugin
// does so when the X connection breaks (a logout whose X server goes before the stop
// signal). exit() would then run the static destructors beside the service's live threads,
// with no bye and no stop of the desktop host.
//
// While one of these is armed, an exit() on the thread that armed it runs the ordered stop
// first and then ends the process with _exit(1): the destructors are skipped, since
// threads of the libraries may still run. The handler is registered with atexit when the
// first one is made, so it runs before the destructors of everything made earlier (the
// service, the settings, the libraries' own atexit work); make it as soon as the service's
// threads run. An exit() on any other thread ends the process at once: the stop would join it.
#pragma once

#include <functional>

namespace pekto {

class StopBeforeExit {
public:
    explicit StopBeforeExit(std::function<void()> stop);
    ~StopBeforeExit();
    StopBeforeExit(const StopBeforeExit&) = delete;
    StopBeforeExit& operator=(const StopBeforeExit&) = delete;
};

}  // namespace pekto
