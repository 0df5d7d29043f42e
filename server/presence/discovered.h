// The other servers this server has heard recently, as the server application shows them.
#pragma once

#include <string>
#include <vector>

#include "common/node_endpoint.h"
#include "server/presence/member.h"

namespace pekto::presence {

// Listed members other than ownHost (any address, any ASCII case), unsorted.
std::vector<NodeEndpoint> discoveredMembers(const MemberTable& members, const std::string& ownHost, SystemTime now);
// By label (host when unlabelled), then address, both bytewise; ties keep their order.
void sortDiscovered(std::vector<NodeEndpoint>& nodes);

}  // namespace pekto::presence
