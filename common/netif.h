// The machine's own IPv4 addresses, from the interfaces rather than the host name
// (which resolves to 127.0.1.1 on Debian).
#pragma once

#include <string>
#include <vector>

namespace pekto {

struct Ipv4Interface {
    std::string name;
    std::string address;    // dotted quad
    std::string broadcast;  // directed broadcast, empty when the interface has none
    bool loopback = false;
};

// Every up interface with an IPv4 address, in the system's order.
std::vector<Ipv4Interface> localIpv4Interfaces();
// First up, non-loopback IPv4 address; empty when there is none.
std::string ownIpv4();
// True when ip is one of this machine's addresses (loopback included).
bool isLocalIpv4(const std::string& ip);

}  // namespace pekto
