#include "server/presence/replica_store.h"

namespace pekto::presence {

bool ReplicaStore::put(const std::string& key, std::string value, bool bounded) {
    const auto it = entries_.find(key);
    const std::size_t before = it == entries_.end() ? 0 : key.size() + it->second.size();
    const std::size_t after = key.size() + value.size();
    if (bounded && after > before && bytes_ - before + after > maxBytes_) return false;
    bytes_ = bytes_ - before + after;
    if (it == entries_.end()) entries_.emplace(key, std::move(value));
    else it->second = std::move(value);
    return true;
}

std::optional<std::string> ReplicaStore::get(const std::string& key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void ReplicaStore::clear() {
    entries_.clear();
    bytes_ = 0;
}

bool isMemoKey(std::string_view key) { return key.size() >= kMemoPrefix.size() && key.substr(0, kMemoPrefix.size()) == kMemoPrefix; }

}  // namespace pekto::presence
