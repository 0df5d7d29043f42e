/*
 * Checks how the session ledger admits viewers, lets them go and calls its hooks. Recorder turns
 * the hook calls into strings, and most tests compare that list with the exact sequence they
 * expect, so a missing, extra or misplaced call fails. Viewers are bare addresses of ints, which
 * serve as identities. The last two tests bring in threads: one pins down the order of an
 * admission and the departure it causes, the other replays a long concurrent run and checks its
 * invariants.
 */
#include "server/host/session_ledger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace pekto::host {
namespace {

using ::testing::ElementsAre;

// Records every hook call in order and checks that no two ever overlap.
class Recorder {
public:
    // The lambdas hold this, so the recorder must outlive the ledger that calls them. The null
    // replaced hook also has tests with several viewers run without one.
    SessionHooks hooks() {
        return SessionHooks{
            .startChannel = [this] { note("start"); },
            .stopChannel = [this] { note("stop"); },
            .dropClipboardPeer = [this](const std::string& a) { note("drop " + a); },
            .report = [this](bool active, const std::string& user) { note(active ? "busy " + user : "free"); },
            .replaced = nullptr,
        };
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    bool overlapped() const { return overlapped_; }

private:
    void note(std::string e) {
        // exchange returns the old value, so true means another hook is still inside. overlapped_
        // is never reset, and one overlap is enough to fail the test.
        if (inHook_.exchange(true)) overlapped_ = true;
        {
            std::lock_guard lock(mu_);
            events_.push_back(std::move(e));
        }
        // Stretches the time spent inside the hook, giving a second thread a better chance to be
        // caught overlapping.
        std::this_thread::yield();
        inHook_ = false;
    }
    std::mutex mu_;
    std::vector<std::string> events_;
    std::atomic<bool> inHook_{false};
    std::atomic<bool> overlapped_{false};
};

class SessionLedgerTest : public ::testing::Test {
protected:
    SessionLedgerTest() { ledger.open(); }
    // Declared before the ledger, so it is built first and destroyed last.
    Recorder rec;
    SessionLedger ledger{rec.hooks()};
    int a = 0, b = 0, c = 0;  // their addresses stand for three viewers
};

TEST_F(SessionLedgerTest, FirstStartsLastStopsAndEveryAdmissionReports) {
    EXPECT_TRUE(ledger.admit(&a, "10.0.0.1", "alice", nullptr));
    EXPECT_TRUE(ledger.admit(&b, "10.0.0.1", "bob", nullptr));
    EXPECT_EQ(ledger.count(), 2);
    ledger.leave(&a);
    ledger.leave(&b);
    ledger.leave(&b);  // a second departure is not counted twice
    EXPECT_EQ(ledger.count(), 0);
    // No event marks the departure of alice, since bob remains at the same address. When the last
    // viewer goes, the channel stops before free is reported, and no drop is expected.
    EXPECT_THAT(rec.events(), ElementsAre("start", "busy alice", "busy bob", "stop", "free"));
}

TEST_F(SessionLedgerTest, RefusedOrUnknownViewersChangeNothing) {
    // The callback has the last word on an admission; when it returns false, not even the start of
    // the channel may happen.
    EXPECT_FALSE(ledger.admit(&a, "10.0.0.1", "alice", [] { return false; }));
    ledger.leave(&a);
    ledger.leave(&c);
    EXPECT_EQ(ledger.count(), 0);
    EXPECT_TRUE(rec.events().empty());
}

TEST_F(SessionLedgerTest, InputOnlyFromTheNewestAdmittedViewer) {
    EXPECT_EQ(ledger.inputFrom(&a), InputRight{});
    // The mouse right is fixed per admission; keys are granted regardless.
    ledger.admit(&a, "10.0.0.1", "alice", nullptr, /*mouse=*/false);
    EXPECT_EQ(ledger.inputFrom(&a), (InputRight{.keys = true, .mouse = false}));
    EXPECT_FALSE(ledger.admit(&c, "10.0.0.3", "carol", [] { return false; }));
    EXPECT_EQ(ledger.inputFrom(&c), InputRight{});  // refused: nothing
    ledger.admit(&b, "10.0.0.2", "bob", nullptr);
    EXPECT_EQ(ledger.inputFrom(&a), InputRight{});  // replaced, though not yet gone
    EXPECT_EQ(ledger.inputFrom(&b), (InputRight{.keys = true, .mouse = true}));
    ledger.leave(&b);
    // alice is still admitted here, but input does not fall back to her when the newest leaves.
    EXPECT_EQ(ledger.inputFrom(&a), InputRight{});  // an older viewer never takes over
    EXPECT_EQ(ledger.inputFrom(&b), InputRight{});
    EXPECT_EQ(ledger.inputFrom(nullptr), InputRight{});
}

// Only the newest viewer holds input, so only it is named when a newer one wins.
TEST(SessionLedgerReplaced, TheNewestViewerIsNamedWhenANewerOneWins) {
    int a = 0, b = 0, c = 0, d = 0;
    std::vector<const void*> replaced;
    SessionHooks hooks;
    // The other hooks stay empty, so the ledger has to cope with that too.
    hooks.replaced = [&](const void* v) { replaced.push_back(v); };
    SessionLedger ledger(hooks);
    ledger.open();
    ledger.admit(&a, "10.0.0.1", "alice", nullptr);
    ledger.admit(&b, "10.0.0.2", "bob", nullptr);
    EXPECT_FALSE(ledger.admit(&c, "10.0.0.3", "carol", [] { return false; }));
    ledger.admit(&b, "10.0.0.2", "bob", nullptr);  // the same viewer again replaces no one
    ledger.leave(&b);
    ledger.admit(&c, "10.0.0.3", "carol", nullptr);  // the newest had gone
    ledger.admit(&d, "10.0.0.4", "dave", nullptr);
    // b replaced a, and d replaced c. The refused c replaced no one, and b had left before c was
    // admitted, so b is not named although a was still there.
    EXPECT_THAT(replaced, ElementsAre(&a, &c));
}

TEST_F(SessionLedgerTest, OnlyAdmittedAddressesAreAllowed) {
    EXPECT_FALSE(ledger.isAdmittedAddress("10.0.0.1"));
    ledger.admit(&a, "10.0.0.1", "alice", nullptr);
    EXPECT_TRUE(ledger.isAdmittedAddress("10.0.0.1"));
    EXPECT_FALSE(ledger.isAdmittedAddress("10.0.0.2"));
    ledger.leave(&a);
    EXPECT_FALSE(ledger.isAdmittedAddress("10.0.0.1"));
}

TEST_F(SessionLedgerTest, DepartedAddressDropsItsClipboardPeerUnlessShared) {
    ledger.admit(&a, "10.0.0.1", "alice", nullptr);
    ledger.admit(&b, "10.0.0.1", "bob", nullptr);
    ledger.admit(&c, "10.0.0.3", "carol", nullptr);
    ledger.leave(&a);  // bob still has 10.0.0.1
    ledger.leave(&b);
    // One drop for the shared address, at the departure of its last viewer. carol is still
    // admitted, so neither stop nor free appears.
    EXPECT_THAT(rec.events(),
                ElementsAre("start", "busy alice", "busy bob", "busy carol", "drop 10.0.0.1"));
}

TEST_F(SessionLedgerTest, ClosedLedgerRefusesAndForgetsWithoutReport) {
    ledger.admit(&a, "10.0.0.1", "alice", nullptr);
    ledger.close();
    EXPECT_EQ(ledger.count(), 0);
    ledger.leave(&a);
    EXPECT_FALSE(ledger.admit(&b, "10.0.0.2", "bob", nullptr));
    // Closing calls no hooks: the list ends without stop, free or drop, and the late departure
    // adds nothing.
    EXPECT_THAT(rec.events(), ElementsAre("start", "busy alice"));
}

// Newest viewer wins: the departure the newcomer's admission causes (on another
// thread) must never take the count through zero.
TEST_F(SessionLedgerTest, DepartureCausedByAdmissionIsCountedAfterIt) {
    for (int round = 0; round < 50; ++round) {
        SessionLedger l(rec.hooks());
        l.open();
        l.admit(&a, "10.0.0.1", "alice", nullptr);
        std::thread quit;
        // The callback runs in the middle of the admission of b and starts the departure of a
        // right there, so the two race. Whichever thread is quicker, drop must come after busy
        // bob.
        l.admit(&b, "10.0.0.2", "bob", [&] {
            quit = std::thread([&] { l.leave(&a); });
            return true;
        });
        // The departure has to be complete before the count is read, or it might still be 2.
        quit.join();
        EXPECT_EQ(l.count(), 1);
        EXPECT_TRUE(l.isAdmittedAddress("10.0.0.2"));
        l.close();
    }
    const auto events = rec.events();
    // Four events a round make 200. close() adds none, and a count that touched zero would add
    // stop and free and break the groups of four.
    ASSERT_EQ(events.size(), 50u * 4);
    for (std::size_t i = 0; i < events.size(); i += 4)
        EXPECT_THAT(std::vector(events.begin() + i, events.begin() + i + 4),
                    ElementsAre("start", "busy alice", "busy bob", "drop 10.0.0.1"));
}

// Many viewers coming and going on many threads: the hooks never overlap, start and
// stop alternate, every free follows a busy, and the last report is free.
TEST_F(SessionLedgerTest, ConcurrentComingsAndGoingsStayConsistent) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    // Sized once and never grown, so each thread keeps a distinct, stable address as its viewer.
    std::vector<int> viewers(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Seeded with the thread's index, so the choice of yields repeats from run to run
            // while the scheduling still varies.
            std::mt19937 rng(t);
            for (int r = 0; r < kRounds; ++r) {
                ledger.admit(&viewers[t], "10.0.0." + std::to_string(t), "u" + std::to_string(t), nullptr);
                if (rng() % 2) std::this_thread::yield();
                ledger.leave(&viewers[t]);
            }
        });
    }
    for (auto& th : threads) th.join();

    EXPECT_EQ(ledger.count(), 0);
    EXPECT_FALSE(rec.overlapped());
    const auto events = rec.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "free");
    // Replays the list through two flags. A free needs a busy before it and a stopped channel, so
    // stop must precede it; drop events are passed over.
    bool channel = false;
    bool busy = false;
    for (const auto& e : events) {
        if (e == "start") {
            EXPECT_FALSE(channel);
            channel = true;
        } else if (e == "stop") {
            EXPECT_TRUE(channel);
            channel = false;
        } else if (e == "free") {
            EXPECT_TRUE(busy);
            EXPECT_FALSE(channel);
            busy = false;
        } else if (e.rfind("busy", 0) == 0) {
            EXPECT_TRUE(channel);
            busy = true;
        }
    }
}

}  // namespace
}  // namespace pekto::host
