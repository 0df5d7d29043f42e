// The directory's requests and answers: list, get, put and put-replica.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/presence/member.h"
#include "server/presence/replica_store.h"

namespace pekto::presence {

inline constexpr std::string_view kErrAnswer = "{\"t\":\"err\"}";

// The server's own entry in the list answer.
struct OwnNode {
    std::string host;
    std::string label;
    std::string ip;  // "127.0.0.1" when empty
    std::string user;
    std::string state;
    int mode = 0;
    int dhtPort = kDefaultDhtPort;
    int streamPort = kDefaultStreamPort;
    int syncSec = kDefaultSyncSec;  // clamped when written
    bool admin = false;
};

// Members first (key order, within their listed window), the own entry last; an
// identity already written, an empty host or an empty address is left out.
std::string listAnswer(const MemberTable& members, const ReplicaStore& store, const OwnNode& own, SystemTime now);

// What one request needs from the service; the caller holds its lock for the call.
struct DirectoryContext {
    const MemberTable& members;
    ReplicaStore& store;
    const OwnNode& own;
    SystemTime now;
    // Called after a memo put changed the store.
    std::function<void(const ReplicaStore&)> memosChanged;
};

std::string answerRequest(std::string_view request, DirectoryContext& context);

// Read outside the lock: does this request need the own address (a list)?
bool isListRequest(std::string_view request);

}  // namespace pekto::presence
