// The key/value store of status records ("rd:") and shared memos ("memo:"), bounded
// in total size so no peer can exhaust memory.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/presence/presence_constants.h"

namespace pekto::presence {

class ReplicaStore {
public:
    explicit ReplicaStore(std::size_t maxBytes = kMaxStoreBytes) : maxBytes_(maxBytes) {}

    // Inserts or replaces; false (store unchanged) when the result would pass the
    // bound. Unbounded puts are for the server's own small record.
    bool put(const std::string& key, std::string value, bool bounded = true);
    std::optional<std::string> get(const std::string& key) const;
    void clear();

    const std::map<std::string, std::string>& entries() const { return entries_; }
    std::size_t bytes() const { return bytes_; }

private:
    std::map<std::string, std::string> entries_;
    std::size_t bytes_ = 0;  // keys plus values
    std::size_t maxBytes_;
};

bool isMemoKey(std::string_view key);

}  // namespace pekto::presence
