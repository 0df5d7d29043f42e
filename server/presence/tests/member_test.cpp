#include "server/presence/member.h"

#include <gtest/gtest.h>

namespace pekto::presence {
namespace {

struct AgeCase {
    int syncSec;
    int ageSeconds;
    bool bye;
    bool live;
    bool listed;
};

TEST(MemberAgeing, LiveAndListedWindows) {
    const SystemTime now = SystemTime(std::chrono::seconds(1'700'000'000));
    const AgeCase cases[] = {
        {10, 30, false, true, true},   {10, 31, false, false, true},  {10, 59, false, false, true},
        {10, 60, false, false, true},  {10, 61, false, false, false}, {20, 120, false, false, true},
        {20, 121, false, false, false}, {0, 3, false, true, true},    {0, 4, false, false, true},
        {0, 60, false, false, true},   {0, 61, false, false, false},  {-5, 3, false, true, true},
        {60, 180, false, true, true},  {60, 360, false, false, true}, {60, 361, false, false, false},
        {1000, 360, false, true, true}, {1000, 720, false, false, true}, {1000, 721, false, false, false},
        {10, 0, true, false, true},    {10, 5, true, false, true},    {10, 61, true, false, false},
        {10, -100, false, true, true},  // heard "in the future": fresh
    };
    for (const AgeCase& c : cases) {
        Member m;
        m.syncSec = c.syncSec;
        m.bye = c.bye;
        m.lastSeen = now - std::chrono::seconds(c.ageSeconds);
        EXPECT_EQ(isLive(m, now), c.live) << "sync " << c.syncSec << " age " << c.ageSeconds << " bye " << c.bye;
        EXPECT_EQ(isListed(m, now), c.listed) << "sync " << c.syncSec << " age " << c.ageSeconds << " bye " << c.bye;
    }
}

TEST(MemberAgeing, FractionsOfASecondDoNotCount) {
    const SystemTime now = SystemTime(std::chrono::seconds(1'700'000'000));
    Member m;
    m.lastSeen = now - std::chrono::milliseconds(30'900);
    EXPECT_TRUE(isLive(m, now));
}

}  // namespace
}  // namespace pekto::presence

namespace pekto::presence {
namespace {

TEST(MemberTable, BoundedButExistingEntriesStillUpdate) {
    MemberTable t;
    Member m;
    m.label = "first";
    EXPECT_TRUE(recordMember(t, "A@1", m, 2));
    EXPECT_TRUE(recordMember(t, "B@1", m, 2));
    EXPECT_FALSE(recordMember(t, "C@1", m, 2));
    m.label = "second";
    EXPECT_TRUE(recordMember(t, "A@1", m, 2));
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t["A@1"].label, "second");
}

}  // namespace
}  // namespace pekto::presence
