// Session reports on their way from the desktop host's connection threads. The presence
// service hears each one at once, on the reporting thread, so the announced state never
// waits for the UI thread (which may be held by a box or a long step). The UI thread is
// woken for each and takes them in the same order for the shown state (window and tip).
//
// Two locks, never held together: the queue's (held while the service hears a report, so
// service and queue keep one order; the service's own lock is taken under it, never the
// other way round) and the state's.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/app/server_texts.h"

namespace pekto {

class SessionRelay {
public:
    using Report = std::function<void(bool active, const std::string& user)>;

    // wake: called on the reporting thread after each report, with no lock held; it must
    // not block (the program posts a queued call to the UI thread).
    explicit SessionRelay(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    // Before the first report (the presence service starts later). service: called on the
    // reporting thread; user is empty when free.
    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }
    void setService(Report service) { service_ = std::move(service); }

    // Any thread: the desktop host's report.
    void report(bool active, const std::string& user);

    // UI thread: applies every report queued so far to the shown state, in arrival order,
    // calling applied (with no lock held) after each. True when there was any.
    bool deliver(const Report& applied = {});

    // The state as last delivered.
    SessionSnapshot state() const;

private:
    struct Item {
        bool active;
        std::string user;
    };
    std::function<void()> wake_;
    Report service_;
    std::mutex queueMu_;
    std::vector<Item> queue_;
    mutable std::mutex stateMu_;
    SessionSnapshot state_;
};

}  // namespace pekto
