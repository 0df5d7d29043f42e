// One peer heard on the presence port, and the freshness rules every reader applies.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "common/node_endpoint.h"

namespace pekto::presence {

using SystemTime = std::chrono::system_clock::time_point;

struct Member {
    std::string host;   // as received
    std::string label;
    std::string user;
    std::string ip;     // the announced address, else the sender's
    int mode = 0;       // 1: "stream"
    int dhtPort = kDefaultDhtPort;
    int streamPort = kDefaultStreamPort;
    int syncSec = kDefaultSyncSec;  // as announced, unclamped
    SystemTime lastSeen{};
    bool bye = false;
    bool admin = false;
    // The datagram came from a loopback sender; only then may ip name a loopback
    // destination for a push.
    bool heardOnLoopback = false;
};

// Keyed by identityKey(host, ip).
using MemberTable = std::map<std::string, Member>;

// Replaces the entry under key whole; a new key is kept only while the table holds
// fewer than maxMembers. False when the member was not recorded.
bool recordMember(MemberTable& table, const std::string& key, Member m, std::size_t maxMembers);

int clampSync(int syncSec);
// Age below zero counts as fresh.
bool isLive(const Member& m, SystemTime now);
bool isListed(const Member& m, SystemTime now);

}  // namespace pekto::presence
