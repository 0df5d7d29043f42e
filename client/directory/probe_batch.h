// Probing many servers at once: one UDP socket, one who per address, each hello
// matched to the address it came from, every address given its own deadline. Results
// are handed on in the order of the input, each as soon as it and all before it are
// settled, so the caller applies them exactly as a one-at-a-time pass would.
//
// Runs on the calling thread (the finder, or a caller of probeNodeLiveness).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/directory/directory_constants.h"
#include "common/node_endpoint.h"
#include "common/socket.h"

namespace pekto {

// busy: the socket could not take the datagram just now (EAGAIN, ENOBUFS); worth another try.
enum class SendResult { sent, busy, failed };
SendResult sendDatagram(int fd, std::string_view bytes, const sockaddr_in& to);

struct ProbeBatchOptions {
    std::uint16_t port = directory::kPresencePort;
    std::chrono::milliseconds timeout = directory::kProbeTimeout;
    // After every `batch` probes, receive only (no new who) for `pause`.
    int batch = directory::kProbeBatch;
    std::chrono::milliseconds pause = directory::kProbeBatchPause;
    // The longest single wait; a cancel or a stepped clock is seen within it.
    std::chrono::milliseconds slice = directory::kStopSlice;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Sends one who; a busy send is tried again every retry pause until its deadline.
    std::function<SendResult(int fd, std::string_view bytes, const sockaddr_in& to)> send = sendDatagram;
    std::chrono::milliseconds retry = directory::kSendRetryPause;
    // Checked before every probe and after every wait; true ends the batch at once.
    std::function<bool()> cancelled = [] { return false; };
};

// What happened to a node that got no hello in time.
void markUnanswered(NodeEndpoint& node);

// Probes every node (in place): live with the hello's fields, or unanswered at its
// deadline; a node without a dotted address is only marked not live, at once, and one
// whose who cannot be sent at all (other than busy) is unanswered at once.
// settled(i) is called for each i in order until the batch ends; a cancelled batch
// leaves the later nodes unreported. Returns the number of nodes reported.
std::size_t probeBatch(std::vector<NodeEndpoint>& nodes, const ProbeBatchOptions& options,
                       const std::function<void(std::size_t index)>& settled);

// One datagram of at most kDatagramMax bytes: longer ones are dropped, not cut.
struct Datagram {
    std::string bytes;
    std::string sender;  // dotted quad
};
std::optional<Datagram> receiveDatagram(int fd);

}  // namespace pekto
