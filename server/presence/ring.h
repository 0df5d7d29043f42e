// Ring placement of status records: SHA-256 positions, the successor choice, and the
// peers a push may go to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/presence/member.h"

namespace pekto::presence {

struct RingNode {
    std::string host;
    std::string ip;
    int dhtPort = kDefaultDhtPort;
    std::uint64_t id = 0;
    bool heardOnLoopback = false;
};

// First 8 bytes, big-endian, of SHA-256 over the upper-cased name; 0 when no digest.
std::uint64_t hashId(std::string_view name);
std::string rdKey(std::string_view name);

// The live members, in key order.
std::vector<RingNode> collectRing(const MemberTable& members, SystemTime now);

// Up to count successors of key, one per upper-cased host name. Sorted by id, then
// host, then address, so the choice does not depend on the members' order.
std::vector<RingNode> replicas(std::vector<RingNode> ring, const std::string& key, int count);

// A destination a push may use: a port in 1..65535, and a loopback (or this-host)
// address only when the peer itself was heard on loopback.
bool pushAllowed(const RingNode& node);

}  // namespace pekto::presence
