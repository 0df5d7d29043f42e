#include "server/presence/member.h"

#include <algorithm>

#include "server/presence/presence_constants.h"

namespace pekto::presence {
namespace {

// Whole seconds decide (a member heard 30.4 s ago at sync 10 is still live); a
// negative age is fresh.
bool within(const Member& m, SystemTime now, std::chrono::seconds window) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - m.lastSeen) <= window;
}

}  // namespace

bool recordMember(MemberTable& table, const std::string& key, Member m, std::size_t maxMembers) {
    if (const auto it = table.find(key); it != table.end()) {
        it->second = std::move(m);
        return true;
    }
    if (table.size() >= maxMembers) return false;
    table.emplace(key, std::move(m));
    return true;
}

int clampSync(int syncSec) { return std::clamp(syncSec, kSyncMin, kSyncMax); }

bool isLive(const Member& m, SystemTime now) {
    return !m.bye && within(m, now, std::chrono::seconds(kLiveFactor * clampSync(m.syncSec)));
}

bool isListed(const Member& m, SystemTime now) {
    const std::chrono::seconds window =
        std::max<std::chrono::seconds>(kListedAtLeast, std::chrono::seconds(kListedFactor * clampSync(m.syncSec)));
    return within(m, now, window);
}

}  // namespace pekto::presence
