// Slows down repeated wrong pre-check passwords from one address, so the pre-check
// port is no fast guessing oracle. Pure bookkeeping: the caller owns the clock and waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "server/host/host_constants.h"

namespace pekto::host {

struct GuessThrottleLimits {
    std::chrono::milliseconds base = kGuessDelayBase;
    std::chrono::milliseconds cap = kGuessDelayCap;
    std::chrono::steady_clock::duration forgetAfter = kGuessForgetAfter;
    std::size_t trackedAddresses = kGuessTrackedAddresses;
};

class GuessThrottle {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit GuessThrottle(GuessThrottleLimits limits = {}) : limits_(limits) {}

    // Records one wrong password from address at now; returns how long to hold the answer.
    std::chrono::milliseconds recordFailure(const std::string& address, TimePoint now);
    // A right password clears the address's record.
    void recordSuccess(const std::string& address);
    std::size_t trackedCount() const { return failures_.size(); }

private:
    struct Record {
        unsigned count = 0;
        TimePoint last{};
    };
    void forgetStale(TimePoint now);

    GuessThrottleLimits limits_;
    std::map<std::string, Record> failures_;
};

}  // namespace pekto::host
