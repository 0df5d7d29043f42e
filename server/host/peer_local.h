// Whether a connected peer sits on this machine.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace pekto::host {

// Dotted IPv4 of a peer address; an IPv4-mapped IPv6 address counts as IPv4.
std::optional<std::string> ipv4Of(const sockaddr_storage& address);
// True for 127/8 and for every IPv4 address of this machine's interfaces.
bool isLocalAddress(const sockaddr_storage& address);
// The socket's peer; false when it cannot be read or is not IPv4.
bool peerIsLocal(int fd);
// Dotted IPv4 of the socket's peer, empty when there is none.
std::string peerIpv4(int fd);

}  // namespace pekto::host
