// Whether a connected peer sits on this machine. FreeRDP gives a viewer's address as
// text (the peer's hostname field, written with inet_ntop), not as a socket.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace pekto::host {

// Dotted IPv4 of a peer address; an IPv4-mapped IPv6 address counts as IPv4.
std::optional<std::string> ipv4Of(const sockaddr_storage& address);
// An IPv4 or IPv6 address in text form.
std::optional<sockaddr_storage> parsePeerAddress(std::string_view text);
// True for 127/8 and for every IPv4 address of this machine's interfaces.
bool isLocalAddress(const sockaddr_storage& address);

// The same for an address in text form; false when it is not IPv4.
bool peerIsLocal(std::string_view peerAddress);
// Dotted IPv4 of an address in text form, empty when it is not IPv4.
std::string peerIpv4(std::string_view peerAddress);

}  // namespace pekto::host
