// The count of admitted viewers and what follows from its changes: the clipboard
// channel starts with the first viewer and stops with the last, and every change is
// reported to the server application.
//
// One mutex guards the count and the admitted viewers' addresses. Each change takes a
// ticket under it; its follow-up steps (channel start or stop, the report) then run in
// ticket order with no lock of ours held, so reports keep the order of the count
// changes and those hooks may take their own locks freely (replaced alone runs under it).
//
// Called on FreeRDP's per-connection threads (admit, leave), the clipboard channel's
// receiver thread (isAdmittedAddress) and the owner's thread (open, close).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace pekto::host {

struct SessionHooks {
    std::function<void()> startChannel;  // the first viewer was admitted
    std::function<void()> stopChannel;   // the last viewer has gone
    // A viewer has gone and no remaining viewer has its address: its clipboard connection must end.
    std::function<void(const std::string& address)> dropClipboardPeer;
    std::function<void(bool active, const std::string& user)> report;
    // The newest viewer lost its place to a newer one: what its input holds must go now.
    // Called under the ledger's lock, while the replaced viewer is still counted (so
    // before its departure): it must not call back into the ledger.
    std::function<void(const void* viewer)> replaced;
};

// What the input of one connection may do.
struct InputRight {
    bool keys = false;
    bool mouse = false;
    bool operator==(const InputRight&) const = default;
};

class SessionLedger {
public:
    explicit SessionLedger(SessionHooks hooks) : hooks_(std::move(hooks)) {}

    // Serving begins: no viewer, admissions accepted.
    void open();
    // Serving ends: further admissions are refused, queued steps finish, every viewer is
    // forgotten; nothing is reported for them.
    void close();

    // Runs admission (the newest-viewer-wins step and the back end's own connect) under
    // the ledger's lock, so a departure it causes is counted only after this viewer is.
    // False when closed or when admission refuses; the viewer is then not counted.
    // mouse: whether this viewer's mouse input is injected (decided once, at admission).
    bool admit(const void* viewer, const std::string& address, const std::string& user,
               const std::function<bool()>& admission, bool mouse = true);
    // Only viewers that admit() counted are taken off; others are ignored.
    void leave(const void* viewer);

    // Input is taken only from the newest admitted viewer, the one that won; every other
    // connection, admitted earlier or never, has none.
    InputRight inputFrom(const void* viewer) const;

    bool isAdmittedAddress(const std::string& address) const;
    // Lock-free read for the input filters.
    int count() const { return sessions_.load(std::memory_order_acquire); }

private:
    struct Steps {
        bool startChannel = false;
        bool stopChannel = false;
        std::optional<std::string> dropPeer;
        std::optional<std::pair<bool, std::string>> report;
    };
    void runInTurn(std::unique_lock<std::mutex>& lock, const Steps& steps);
    void publishCount();

    const SessionHooks hooks_;
    mutable std::mutex mu_;
    std::condition_variable turnCv_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t servedTicket_ = 0;
    bool open_ = false;
    std::map<const void*, std::string> viewers_;  // admitted viewer -> its IPv4 address
    const void* newest_ = nullptr;
    bool newestMouse_ = false;
    std::atomic<int> sessions_{0};
};

}  // namespace pekto::host
