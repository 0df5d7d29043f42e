// who and hello over UDP: the liveness probe of one server, the concurrent probe of
// many, and the sweep of a /24 segment for admin servers.
//
// Any thread; each call opens and closes its own socket and touches no shared state.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/directory/directory_constants.h"
#include "common/node_endpoint.h"
#include "common/socket.h"

namespace pekto {

// The 31-byte who datagram.
std::string_view whoDatagram();

// Merges one hello into the node (only "talvo"/"pekto" hellos with a host count). The
// node's address is never taken from the hello's "ip": a card shows, and a connection
// uses, the address the hello came from (sender, which must be a dotted IPv4).
void applyHelloToNode(NodeEndpoint& node, std::string_view datagram, const std::string& sender);

// One who to the node's address, a hello awaited up to timeoutMs. No answer: not live,
// no user, state "offline" unless it was "busy". No dotted IPv4 address: not live, the
// rest unchanged, nothing sent.
void probeNodeLiveness(NodeEndpoint& node, int timeoutMs = int(directory::kProbeTimeout.count()));

// Sweeps prefix.1 .. prefix.254 of a segment text and collects the admin servers that
// answer within collectMs, ordered by upper-cased host '@' address.
std::vector<NodeEndpoint> discoverAdminServers(const std::string& segmentText,
                                               int collectMs = int(directory::kDiscoveryCollect.count()));

// The sweep's collection on fd until end: the admin hellos from inside the segment
// prefix, ordered as discoverAdminServers gives them.
std::vector<NodeEndpoint> collectAdminHellos(int fd, const std::string& prefix, Deadline end,
                                             const std::function<Clock::time_point()>& now = [] { return Clock::now(); });

// True when ip is a dotted IPv4 whose first three octets are the prefix's ("a.b.c").
bool inSegment(const std::string& ip, const std::string& prefix);

}  // namespace pekto
