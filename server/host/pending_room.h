// Who gets a place when a connection arrives while the connections not served yet hold
// their limits (per address and in all), shared by the RDP listener and the pre-check.
//
// The rule: a newcomer from an address at the per-address limit is refused. Otherwise,
// while places are left, it is taken. When none is left, it is taken only if its address
// holds fewer places than the address holding the most; the oldest connection of that
// address (of several such addresses, the one whose oldest is oldest) is ended for it.
// So whoever holds every place from fewer addresses than there are places cannot keep a
// viewer from another address out, and can end that viewer's one waiting connection only
// from as many addresses as there are places, plus one more.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pekto::host {

struct PendingPlace {
    const void* id = nullptr;  // the caller's own key
    std::string_view address;
    std::chrono::steady_clock::time_point since{};
};

struct Room {
    bool granted = false;
    std::optional<const void*> end;  // the place given up for the newcomer
};

Room roomFor(const std::vector<PendingPlace>& held, const std::string& address, std::size_t perAddress,
             std::size_t total);

}  // namespace pekto::host
