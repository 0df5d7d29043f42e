// Lines logged for connections that have not logged on, counted per peer address, so no
// such peer can flood the log: the first lines of each window are written, the rest are
// counted and summarised once the window is over. Addresses beyond the tracked ones
// share one count. Pure bookkeeping under one lock; the caller owns the clock. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/host/host_constants.h"

namespace pekto::host {

struct LogBudgetLimits {
    std::chrono::steady_clock::duration window = kLogWindow;
    std::size_t linesPerWindow = kLogLinesPerWindow;
    std::size_t trackedAddresses = kLogTrackedAddresses;
};

struct LeftOutLines {
    std::string address;  // empty: addresses beyond the tracked ones
    unsigned long count = 0;
    bool operator==(const LeftOutLines&) const = default;
};

class LogBudget {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit LogBudget(LogBudgetLimits limits = {}) : limits_(limits) {}

    // Whether a line for address may be written at now. Summaries of the windows over by
    // now are appended to over, to be written first.
    bool allow(const std::string& address, TimePoint now, std::vector<LeftOutLines>& over);
    // Summaries of the windows over by now; cheap while none is.
    std::vector<LeftOutLines> takeOver(TimePoint now);

private:
    struct Window {
        bool open = false;
        TimePoint start{};
        std::size_t written = 0;
        unsigned long leftOut = 0;
    };
    bool take(Window& w, TimePoint now);
    void closeOver(TimePoint now, std::vector<LeftOutLines>& over);

    const LogBudgetLimits limits_;
    std::mutex mu_;  // guards windows_ and others_
    std::map<std::string, Window> windows_;
    Window others_;  // the addresses beyond the tracked ones
    std::atomic<TimePoint::rep> nextEnd_{TimePoint::max().time_since_epoch().count()};
};

}  // namespace pekto::host
