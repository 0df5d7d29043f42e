#include "server/host/guess_throttle.h"

#include <algorithm>

namespace pekto::host {

void GuessThrottle::forgetStale(TimePoint now) {
    std::erase_if(failures_, [&](const auto& e) { return now - e.second.last >= limits_.forgetAfter; });
}

std::chrono::milliseconds GuessThrottle::recordFailure(const std::string& address, TimePoint now) {
    forgetStale(now);
    if (!failures_.contains(address) && failures_.size() >= limits_.trackedAddresses) {
        // Full: drop the address heard from longest ago, never the newcomer.
        const auto oldest = std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
            return a.second.last < b.second.last;
        });
        failures_.erase(oldest);
    }
    Record& r = failures_[address];
    r.count = std::min(r.count + 1, 32u);
    r.last = now;
    if (r.count < 2) return std::chrono::milliseconds{0};
    std::chrono::milliseconds delay = limits_.base;
    for (unsigned i = 2; i < r.count && delay < limits_.cap; ++i) delay *= 2;
    return std::min(delay, limits_.cap);
}

void GuessThrottle::recordSuccess(const std::string& address) { failures_.erase(address); }

}  // namespace pekto::host
