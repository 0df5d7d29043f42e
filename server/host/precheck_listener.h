// The password pre-check listener: one thread that answers one request per connection,
// strictly one connection after the other.
//
// Lifecycle: start() and stop() are called alternately from one owner thread; start()
// stops a running listener first. stop() wakes a blocked accept or receive by shutting
// the socket down, joins the thread, then closes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/socket.h"
#include "server/host/guess_throttle.h"
#include "server/host/host_constants.h"
#include "server/host/precheck_answer.h"

namespace pekto::host {

struct PreCheckOptions {
    std::string bindAddress = "0.0.0.0";
    std::chrono::milliseconds receiveTimeout = kPreCheckReceiveTimeout;
    GuessThrottleLimits throttle;
};

class PreCheckListener {
public:
    // Read afresh for every request (listener thread); must not block for long.
    using SettingSource = std::function<AuthSetting()>;

    PreCheckListener(SettingSource source, PreCheckOptions options);
    ~PreCheckListener();
    PreCheckListener(const PreCheckListener&) = delete;
    PreCheckListener& operator=(const PreCheckListener&) = delete;

    // Port 0 picks a free port. False when the port cannot be opened (no listener then).
    bool start(std::uint16_t port);
    void stop();

    bool listening() const { return listenSock_.valid(); }
    std::uint16_t port() const { return boundPort_; }
    // A connection has been accepted and is being answered.
    bool serving() const;

private:
    void serve();
    void answer(Socket conn, const std::string& peer);
    // Holds a throttled answer back; false when stop() came meanwhile.
    bool holdBack(std::chrono::milliseconds delay);

    SettingSource source_;
    PreCheckOptions options_;
    GuessThrottle throttle_;  // listener thread only

    std::atomic<bool> stopFlag_{true};
    Socket listenSock_;
    std::uint16_t boundPort_ = 0;
    std::thread thread_;

    mutable std::mutex connMu_;  // guards activeFd_ and the wake-up of holdBack
    std::condition_variable stopCv_;
    int activeFd_ = -1;
};

}  // namespace pekto::host
