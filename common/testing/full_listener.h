// A loopback listener whose accept queue is full: a connect to its port is neither
// accepted nor refused, and so waits out the connecting side's own time-out.
#pragma once

#include <cstdint>

namespace pekto::testing {

class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // 0 when it could not be set up.
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;  // the one connection the queue holds, never accepted
    std::uint16_t port_ = 0;
};

}  // namespace pekto::testing
