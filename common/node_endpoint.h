// One server machine as discovered, listed, probed or connected to.
#pragma once

#include <string>
#include <string_view>

namespace pekto {

inline constexpr int kDefaultDhtPort = 48031;
inline constexpr int kDefaultStreamPort = 48040;
inline constexpr int kDefaultSyncSec = 10;

struct NodeEndpoint {
    std::string host;
    std::string label;
    std::string ip;
    std::string state;
    std::string user;
    int mode = 0;  // 1: "stream", else "light"
    int dhtPort = kDefaultDhtPort;
    int streamPort = kDefaultStreamPort;
    int syncSec = kDefaultSyncSec;
    bool live = false;
    bool admin = false;
};

// The host program's identity of a machine: upper-cased host, '@', address.
std::string identityKey(std::string_view host, std::string_view ip);
// Key of the memo stored for a server.
std::string memoKey(std::string_view host);

}  // namespace pekto
