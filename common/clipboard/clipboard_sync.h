// The clipboard channel: keeps the plain clipboard text of host and viewer in step
// over a TCP connection of its own (port 48020) beside the RDP session.
//
// Roles. The host runs the server role while at least one viewer is connected: it
// listens, serves one connection at a time and admits only addresses that
// peerAllowed accepts. The viewer runs the viewer role once its RDP connection is up:
// it connects once and never reconnects. Both roles run three threads of their own
// (clipboard, sender, receiver) and suppress the echo of every text they apply.
//
// Lifecycle. startServer, startViewer and requestStop may be called from any threads,
// also at the same time (FreeRDP connection threads and the UI thread); the channel
// serialises them. Every start first stops a running channel. requestStop returns
// once all three threads are joined, in bounded time even when the peer has stopped
// reading; it is idempotent and harmless on a channel that never started. The
// destructor stops the channel. A channel is neither copied nor moved.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clipboard/clipboard_backend.h"
#include "common/clipboard/clipboard_constants.h"

namespace pekto {

struct ClipboardSyncOptions {
    // Server role: the port listened on (0: any free port, see listeningPort).
    // Viewer role: the port connected to.
    std::uint16_t port = kClipboardPort;
    // Server role: the dotted IPv4 address the listener binds to.
    std::string bindAddress = std::string(kClipboardBindAny);
    // X display of the clipboard thread's own connection; empty: $DISPLAY.
    std::string display;
    // Replaces the X11 clipboard (tests).
    ClipboardBackendFactory backendFactory;
    // Steady time for the echo window and the connect retries (tests step it).
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::chrono::milliseconds connectTimeout = kClipConnectTimeout;
    std::chrono::milliseconds refusedRetryFor = kClipRefusedRetryFor;
};

class ClipboardSync {
public:
    // Dotted IPv4 text of a connecting peer -> may it use the channel.
    using PeerAllowed = std::function<bool(const std::string& dottedIpv4)>;

    ClipboardSync();  // port 48020, any address, $DISPLAY
    explicit ClipboardSync(ClipboardSyncOptions options);
    ~ClipboardSync();
    ClipboardSync(const ClipboardSync&) = delete;
    ClipboardSync& operator=(const ClipboardSync&) = delete;

    // Server role: the admission check, called on the channel's receiver thread for
    // every accepted connection, with no lock of the channel held. Set it before the
    // first start; an empty check admits nobody. Stopping joins the receiver thread:
    // never start or stop the channel while holding a lock the check takes.
    void setPeerAllowed(PeerAllowed check);

    // Server-role start: stop, listen on bindAddress:port (backlog 1), start the
    // threads. False: no channel (socket, bind or listen failed, no clipboard, or no threads).
    bool startServer();
    // Viewer-role start: stop, connect to ip:port (refused connects retried for a
    // while, each attempt bounded), start the threads. False: no channel. Blocks for
    // at most refusedRetryFor + connectTimeout, or `within` when that is given and
    // shorter (the caller's own deadline); a requestStop from another thread cuts the
    // retries short.
    bool startViewer(const std::string& ip, std::optional<std::chrono::milliseconds> within = std::nullopt);
    void requestStop();
    // Server role: ends the connection being served, if any; the channel keeps
    // listening and serves the next admitted connection (one already queued included).
    void dropPeer();

    bool running() const;
    // Server role: the port actually bound while running, else 0.
    std::uint16_t listeningPort() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace pekto
