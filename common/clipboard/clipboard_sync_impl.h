// Inside of ClipboardSync, shared by clipboard_sync.cpp and its tests.
//
// Locks. lifeMu serialises start and stop and is never taken by the channel's own
// threads. sockMu, echoMu and queueMu are never held together. wakeMu is a leaf that
// orders closing peerSock against requestStop's shutdown of it, so a shutdown never
// hits a descriptor number that was closed and reused; it is never held across a
// blocking call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/clipboard/clipboard_backend.h"
#include "common/clipboard/clipboard_mailbox.h"
#include "common/clipboard/clipboard_sync.h"
#include "common/socket.h"

namespace pekto {

struct ClipboardSync::Impl {
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit Impl(ClipboardSyncOptions options);
    ~Impl();

    bool startServer();
    bool startViewer(const std::string& ip, std::optional<std::chrono::milliseconds> within = std::nullopt);
    void requestStop();
    void dropPeer();

    // The body of requestStop; the caller holds lifeMu.
    void stopLocked();
    // Starts the three threads on the socket already in place; the caller holds lifeMu.
    bool startThreads(bool server);

    void clipboardThread(ClipboardBackend* backend);
    void onLocalChange(ClipboardBackend& backend);
    void onApply(ClipboardBackend& backend, const ClipMessage& message);
    void senderLoop();
    void acceptLoop();
    void recvLoop();
    void closePeer(int fd);
    bool admits(const std::string& ip);
    TimePoint now() const;

    const ClipboardSyncOptions options;
    WinsockGuard winsockGuard;
    std::mutex lifeMu;

    std::atomic<bool> stopFlag{false};
    std::atomic<int> listenSock{-1};
    std::atomic<int> peerSock{-1};
    // The clipboard back end while the clipboard thread has it open, else null.
    std::atomic<ClipboardBackend*> window{nullptr};
    std::unique_ptr<ClipboardBackend> backend;
    ClipMailbox mailbox;
    std::thread windowThread;
    std::thread receiverThread;
    std::thread senderThread;
    std::atomic<bool> isRunning{false};
    std::atomic<std::uint16_t> boundPort{0};
    // Counts requestStop calls, so a stop cancels a viewer start still retrying.
    std::atomic<unsigned> stopRequests{0};

    std::mutex sockMu;
    std::mutex wakeMu;
    std::mutex echoMu;
    std::mutex queueMu;
    std::condition_variable readyCv;
    std::condition_variable queueCv;

    // queueMu
    std::deque<std::string> outQueue;

    // echoMu
    bool applying = false;
    std::uint64_t lastAppliedHash = 0;
    TimePoint applyDeadline{};
    bool lastSentValid = false;
    std::uint64_t lastSentHash = 0;
    bool windowFailed = false;
    bool windowReady = false;

    std::mutex allowMu;
    PeerAllowed peerAllowed;

    // Observed by tests.
    std::atomic<std::uint64_t> framesSent{0};
    std::atomic<std::uint64_t> framesReceived{0};
    std::atomic<std::uint64_t> changesHandled{0};  // local changes looked at, sent or not
};

}  // namespace pekto
