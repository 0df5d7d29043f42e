// Session reports from several threads reach the service at once and the shown state in the same order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/text.h"
#include "server/app/session_relay.h"

namespace pekto {
namespace {

TEST(SessionRelay, ReportsFromManyThreadsArriveInOneOrderEverywhere) {
    std::atomic<int> wakes{0};
    SessionRelay relay([&wakes] { wakes.fetch_add(1); });
    constexpr int kThreads = 6;
    constexpr int kEach = 300;
    // The service hears each report on its reporting thread, before the UI thread does.
    std::vector<std::pair<bool, std::string>> heard;
    relay.setService([&heard](bool active, const std::string& user) { heard.emplace_back(active, user); });
    std::vector<std::pair<bool, std::string>> applied;
    std::vector<SessionSnapshot> shownAtEach;
    auto drain = [&] {
        relay.deliver([&](bool active, const std::string& user) {
            // The shown state already is this report when the UI hears it.
            shownAtEach.push_back(relay.state());
            applied.emplace_back(active, user);
        });
    };
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&relay, t] {
            for (int i = 0; i < kEach; ++i) relay.report(i % 2 == 0, "t" + std::to_string(t) + "-" + std::to_string(i));
        });
    }
    std::thread ui([&] {
        while (!done) drain();
    });
    for (auto& th : threads) th.join();
    done = true;
    ui.join();
    drain();

    ASSERT_EQ(applied.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(heard, applied);
    EXPECT_EQ(wakes.load(), kThreads * kEach);
    std::vector<int> next(kThreads, 0);
    for (std::size_t k = 0; k < applied.size(); ++k) {
        const auto& [active, user] = applied[k];
        EXPECT_EQ(shownAtEach[k].busy, active);
        EXPECT_EQ(shownAtEach[k].user, utf8ToWide(user));
        if (!active) {
            EXPECT_TRUE(user.empty());
            continue;
        }
        // Each thread's own reports keep their order.
        const int t = user[1] - '0';
        const int i = std::stoi(user.substr(user.find('-') + 1));
        EXPECT_GE(i, next[t]);
        next[t] = i + 1;
    }
    const auto& last = applied.back();
    EXPECT_EQ(relay.state().busy, last.first);
    EXPECT_EQ(relay.state().user, utf8ToWide(last.second));
}

TEST(SessionRelay, TheLeavingReportCarriesNoUser) {
    SessionRelay relay;
    std::vector<std::string> heard;
    relay.setService([&heard](bool, const std::string& user) { heard.push_back(user); });
    relay.report(true, "alice");
    relay.report(false, "ignored");
    std::vector<std::string> users;
    EXPECT_TRUE(relay.deliver([&](bool, const std::string& user) { users.push_back(user); }));
    EXPECT_EQ(users, (std::vector<std::string>{"alice", ""}));
    EXPECT_EQ(heard, users);
    EXPECT_FALSE(relay.state().busy);
    EXPECT_FALSE(relay.deliver({}));
}

}  // namespace
}  // namespace pekto
