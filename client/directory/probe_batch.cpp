#include "client/directory/probe_batch.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "client/directory/datagram_client.h"

namespace pekto {
namespace {

using Ms = std::chrono::milliseconds;
constexpr int kDrainMax = 512;

struct Slot {
    std::optional<sockaddr_in> to;  // nullopt: not a dotted IPv4, never sent
    bool sent = false;
    bool retry = false;  // the socket was busy: send again before the deadline
    bool settled = false;
    Clock::time_point deadline{};
};

// Waits up to `wait` for the socket to become readable.
void awaitReadable(int fd, Ms wait) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::max<Ms::rep>(wait.count(), 0)));
}

}  // namespace

void markUnanswered(NodeEndpoint& node) {
    node.live = false;
    node.user.clear();
    if (node.state != "busy") node.state = "offline";
}

std::optional<Datagram> receiveDatagram(int fd) {
    char buf[directory::kDatagramMax];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // MSG_TRUNC makes recvfrom report the real length, so a cut datagram is seen.
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) > sizeof buf || from.sin_family != AF_INET) return Datagram{};
        return Datagram{std::string(buf, static_cast<std::size_t>(n)), ipv4ToString(from.sin_addr)};
    }
}

SendResult sendDatagram(int fd, std::string_view bytes, const sockaddr_in& to) {
    for (;;) {
        const ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n < 0 && errno == EINTR) continue;
        if (n == static_cast<ssize_t>(bytes.size())) return SendResult::sent;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return SendResult::busy;
        return SendResult::failed;
    }
}

std::size_t probeBatch(std::vector<NodeEndpoint>& nodes, const ProbeBatchOptions& o,
                       const std::function<void(std::size_t index)>& settled) {
    std::vector<Slot> slots(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].ip.empty()) {
            if (const auto a = parseIpv4(nodes[i].ip)) slots[i].to = makeAddress(*a, o.port);
        }
    }
    Socket sock = bindUdp(makeAddress(in_addr{htonl(INADDR_ANY)}, 0));

    std::size_t nextSend = 0;
    std::size_t reported = 0;
    int sinceRest = 0;
    Clock::time_point restUntil{};

    auto settle = [&](std::size_t i, bool answered) {
        if (!answered) markUnanswered(nodes[i]);
        slots[i].settled = true;
    };
    auto send = [&](std::size_t i) {
        Slot& s = slots[i];
        const SendResult r = o.send(sock.fd(), whoDatagram(), *s.to);
        s.sent = r == SendResult::sent;
        s.retry = r == SendResult::busy;
        if (r == SendResult::failed) settle(i, false);
    };
    auto apply = [&](const Datagram& d) {
        for (std::size_t i = 0; i < nextSend; ++i) {
            if (slots[i].settled || !slots[i].sent || nodes[i].ip != d.sender) continue;
            // Several nodes may share an address; each takes the hello.
            applyHelloToNode(nodes[i], d.bytes, d.sender);
            if (nodes[i].live) settle(i, true);
        }
    };

    while (reported < nodes.size()) {
        if (o.cancelled()) return reported;
        const Clock::time_point now = o.now();

        bool retrying = false;
        for (std::size_t i = 0; i < nextSend; ++i) {
            if (!slots[i].retry || slots[i].settled || now >= slots[i].deadline) continue;
            send(i);
            retrying = retrying || slots[i].retry;
        }

        if (nextSend < nodes.size() && now >= restUntil) {
            const std::size_t i = nextSend++;
            Slot& s = slots[i];
            // A node counts as live only when a hello comes back to this who.
            nodes[i].live = false;
            if (!s.to || !sock) {
                // Nothing was asked, so only the live flag says so.
                s.settled = true;
            } else {
                s.deadline = now + o.timeout;
                send(i);
                retrying = retrying || s.retry;
            }
            if (o.batch > 0 && ++sinceRest >= o.batch) {
                sinceRest = 0;
                restUntil = now + o.pause;
            }
        }

        // Wait only when nothing can be sent now: until the rest ends, the nearest
        // deadline or one slice, whichever comes first.
        Ms wait{0};
        if (nextSend >= nodes.size() || o.now() < restUntil) {
            Clock::time_point until = now + (retrying ? std::min(o.slice, o.retry) : o.slice);
            if (nextSend < nodes.size()) until = std::min(until, restUntil);
            for (std::size_t i = 0; i < nextSend; ++i) {
                if (!slots[i].settled) until = std::min(until, slots[i].deadline);
            }
            wait = std::chrono::ceil<Ms>(until - o.now());
        }
        if (sock) awaitReadable(sock.fd(), wait);
        // The clock is read before the socket is drained: a hello already queued when
        // a deadline is seen still counts.
        const Clock::time_point after = o.now();
        for (int n = 0; sock && n < kDrainMax; ++n) {  // bounded: a flood cannot starve the deadlines
            const auto d = receiveDatagram(sock.fd());
            if (!d) break;
            if (!d->sender.empty()) apply(*d);
        }
        for (std::size_t i = 0; i < nextSend; ++i) {
            if (!slots[i].settled && after >= slots[i].deadline) settle(i, false);
        }
        while (reported < nextSend && slots[reported].settled) {
            if (o.cancelled()) return reported;
            settled(reported++);
        }
    }
    return reported;
}

}  // namespace pekto
