// The directory's list request to one admin server (framed JSON over TCP).
//
// Finder thread; touches no shared state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/directory/directory_constants.h"
#include "common/node_endpoint.h"

namespace pekto {

struct FetchLimits {
    // Connect, request and answer together never take longer than this.
    std::chrono::milliseconds deadline = directory::kFetchDeadline;
    // When set, the fetch gives up within one stop slice of it turning true.
    const std::atomic<bool>* stop = nullptr;
};

// The nodes one admin server lists, in the answer's order; empty on any failure. ip must
// be a dotted IPv4 (anything else: no connection attempt).
std::vector<NodeEndpoint> fetchMonitorNodes(const std::string& ip, unsigned short port, FetchLimits limits = {});

// The nodes of a list answer's body (listok with a "nodes" array); each element needs a
// non-empty host and a dotted IPv4 address that can be a server's (not 0.x.x.x, multicast
// or 255.255.255.255). Host, label, user and state are cut to kListTextMax bytes.
std::vector<NodeEndpoint> parseListAnswer(std::string_view body);

}  // namespace pekto
