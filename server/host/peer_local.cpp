#include "server/host/peer_local.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "common/netif.h"
#include "common/socket.h"

namespace pekto::host {

std::optional<std::string> ipv4Of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return ipv4ToString(in.sin_addr);
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return std::nullopt;
        in_addr v4{};
        std::memcpy(&v4, in6.sin6_addr.s6_addr + 12, sizeof v4);
        return ipv4ToString(v4);
    }
    return std::nullopt;
}

bool isLocalAddress(const sockaddr_storage& address) {
    const auto ip = ipv4Of(address);
    // The host name resolves to 127.0.1.1 here, so the interfaces are asked instead.
    return ip && isLocalIpv4(*ip);
}

namespace {
std::optional<sockaddr_storage> peerOf(int fd) {
    if (fd < 0) return std::nullopt;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return ss;
}
}  // namespace

bool peerIsLocal(int fd) {
    const auto ss = peerOf(fd);
    return ss && isLocalAddress(*ss);
}

std::string peerIpv4(int fd) {
    const auto ss = peerOf(fd);
    if (!ss) return {};
    return ipv4Of(*ss).value_or(std::string());
}

}  // namespace pekto::host
