// The directory's requests and answers: list, get, put and put-replica.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/presence/datagrams.h"
#include "server/presence/member.h"
#include "server/presence/replica_store.h"

namespace pekto::presence {

inline constexpr std::string_view kErrAnswer = "{\"t\":\"err\"}";

// Members first (key order, within their listed window), the own entry last; an
// identity already written, an empty host or an empty address is left out.
std::string listAnswer(const MemberTable& members, const ReplicaStore& store, const SelfDescription& own, SystemTime now);

// What one request needs from the service; the caller holds its lock for the call.
struct DirectoryContext {
    const MemberTable& members;
    ReplicaStore& store;
    const SelfDescription& own;
    SystemTime now;
    // Called after a memo put changed the store.
    std::function<void(const ReplicaStore&)> memosChanged;
};

std::string answerRequest(std::string_view request, DirectoryContext& context);

// Read outside the lock: does this request need the own address (a list)?
bool isListRequest(std::string_view request);

}  // namespace pekto::presence
