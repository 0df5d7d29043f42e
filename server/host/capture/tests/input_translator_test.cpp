#include "server/host/capture/input_translator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/host/capture/capture_constants.h"
#include "server/host/capture/tests/fake_input_sink.h"

namespace pekto::capture {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using V = std::vector<std::string>;

class Translator : public ::testing::Test {
protected:
    testing::FakeInputSink sink;
    InputTranslator t{sink};
    const int a = 0, b = 0;
    const void* viewerA = &a;
    const void* viewerB = &b;
};

TEST_F(Translator, KeysCarryTheExtendedFlagAndRelease) {
    EXPECT_TRUE(t.keyboard(viewerA, 0x0000, 0x1E));
    EXPECT_TRUE(t.keyboard(viewerA, 0x8000, 0x1E));
    EXPECT_TRUE(t.keyboard(viewerA, 0x0100, 0x48));
    EXPECT_TRUE(t.keyboard(viewerA, 0x8100, 0x48));
    EXPECT_THAT(sink.take(), ElementsAre("key 38 down", "key 38 up", "key 111 down", "key 111 up"));
}

TEST_F(Translator, UnknownKeysAndStrayReleasesAreDropped) {
    EXPECT_TRUE(t.keyboard(viewerA, 0x0000, 0x7F));
    EXPECT_TRUE(t.keyboard(viewerA, 0x8000, 0x1E));  // never pressed by this viewer
    EXPECT_THAT(sink.take(), IsEmpty());
}

TEST_F(Translator, PauseSequenceIsPauseAndPlainNumLockIsNumLock) {
    // What viewers send for Pause: Ctrl with EXTENDED1, then Num Lock; the same released.
    t.keyboard(viewerA, 0x0200, 0x1D);
    t.keyboard(viewerA, 0x0000, 0x45);
    t.keyboard(viewerA, 0x8200, 0x1D);
    t.keyboard(viewerA, 0x8000, 0x45);
    EXPECT_THAT(sink.take(), ElementsAre("key 127 down", "key 127 up"));

    t.keyboard(viewerA, 0x0000, 0x45);
    t.keyboard(viewerA, 0x8000, 0x45);
    EXPECT_THAT(sink.take(), ElementsAre("key 77 down", "key 77 up"));

    // A half sequence followed by another key leaves no Control behind.
    t.keyboard(viewerA, 0x0200, 0x1D);
    t.keyboard(viewerA, 0x0000, 0x1E);
    EXPECT_THAT(sink.take(), ElementsAre("key 38 down"));
}

TEST(WheelAmount, NineBitTwosComplement) {
    struct Case {
        std::uint16_t flags;
        int amount;
    };
    for (const Case c : {Case{0x0278, 120}, Case{0x0388, -120}, Case{0x0301, -255}, Case{0x02FF, 255},
                         Case{0x0478, 120}, Case{0x0588, -120}, Case{0x0200, 0}}) {
        EXPECT_EQ(wheelAmount(c.flags), c.amount) << std::hex << c.flags;
    }
}

TEST_F(Translator, WheelGivesOneClickPer120) {
    struct Case {
        std::uint16_t flags;
        V events;
    };
    const Case cases[] = {
        {0x0278, {"button 4 down", "button 4 up"}},
        {0x0388, {"button 5 down", "button 5 up"}},
        {0x0178 | 0x0200, {"button 5 down", "button 5 up"}},  // -136: one click, nothing carried
        {0x02F0, {"button 4 down", "button 4 up", "button 4 down", "button 4 up"}},
        {0x0478, {"button 7 down", "button 7 up"}},
        {0x0588, {"button 6 down", "button 6 up"}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(t.mouse(viewerA, c.flags, 10, 10));
        EXPECT_EQ(sink.take(), c.events) << std::hex << c.flags;
    }
    // Smooth scrolling: small steps add up to a click, a turn of direction starts afresh.
    t.mouse(viewerA, 0x0228, 0, 0);
    t.mouse(viewerA, 0x0228, 0, 0);
    EXPECT_THAT(sink.take(), IsEmpty());
    t.mouse(viewerA, 0x0228, 0, 0);
    EXPECT_THAT(sink.take(), ElementsAre("button 4 down", "button 4 up"));
    t.mouse(viewerA, 0x0250, 0, 0);
    t.mouse(viewerA, 0x0300 | (0x200 - 0x50), 0, 0);
    t.mouse(viewerA, 0x0300 | (0x200 - 0x50), 0, 0);
    EXPECT_THAT(sink.take(), ElementsAre("button 5 down", "button 5 up"));
}

TEST_F(Translator, MoveThenTheFirstButtonFlag) {
    t.mouse(viewerA, 0x0800, 100, 80);
    t.mouse(viewerA, 0x9000, 100, 80);
    t.mouse(viewerA, 0x1000, 100, 80);
    t.mouse(viewerA, 0xB800, 5, 6);  // left and right, with a move: left only
    t.mouse(viewerA, 0x3000, 5, 6);
    t.mouse(viewerA, 0xC000, 5, 6);
    t.mouse(viewerA, 0x4000, 5, 6);
    EXPECT_THAT(sink.take(), ElementsAre("motion 100,80", "button 1 down", "button 1 up", "motion 5,6",
                                         "button 1 down", "button 1 up", "button 2 down", "button 2 up"));
}

TEST_F(Translator, FailedMoveIsReported) {
    sink.result = false;
    EXPECT_FALSE(t.mouse(viewerA, 0x9800, 1, 1));
    EXPECT_THAT(sink.take(), ElementsAre("motion 1,1"));
}

TEST_F(Translator, ExtendedButtonsEightAndNine) {
    EXPECT_TRUE(t.extendedMouse(viewerA, 0x0800, 3, 4));  // no button: nothing, not even the move
    t.extendedMouse(viewerA, 0x8801, 3, 4);
    t.extendedMouse(viewerA, 0x0001, 3, 4);
    t.extendedMouse(viewerA, 0x8002, 3, 4);
    t.extendedMouse(viewerA, 0x0002, 3, 4);
    EXPECT_THAT(sink.take(), ElementsAre("motion 3,4", "button 8 down", "button 8 up", "button 9 down", "button 9 up"));
}

TEST_F(Translator, UnicodeUnitsBecomeKeysyms) {
    struct Case {
        std::vector<std::uint16_t> units;
        const char* keysym;  // empty: nothing injected
    };
    const Case cases[] = {
        {{'a'}, "keysym 61"},
        {{0x00E9}, "keysym E9"},
        {{0x20AC}, "keysym 10020AC"},
        {{0xD83D, 0xDE00}, "keysym 101F600"},
        {{0x000D}, "keysym FF0D"},
        {{0xDE00}, ""},    // a lone low surrogate
        {{0x0001}, ""},    // a control without a key
    };
    for (const Case& c : cases) {
        for (auto u : c.units) t.unicode(viewerA, 0x0000, u);
        for (auto u : c.units) t.unicode(viewerA, 0x8000, u);
        if (*c.keysym)
            EXPECT_THAT(sink.take(), ElementsAre(std::string(c.keysym) + " down", std::string(c.keysym) + " up"));
        else
            EXPECT_THAT(sink.take(), IsEmpty());
    }
}

TEST_F(Translator, HeldUnicodeKeysAreBoundedAndOnlyWhatTheServerTook) {
    sink.result = false;
    t.unicode(viewerA, 0, u'a');  // the X server refused it: nothing is held
    EXPECT_EQ(t.heldBy(viewerA), 0u);
    sink.result = true;
    for (char16_t u = 0x100; u < 0x100 + 3 * kMaxHeldKeysyms; ++u) t.unicode(viewerA, 0, u);
    EXPECT_EQ(t.heldBy(viewerA), kMaxHeldKeysyms);
    sink.take();
    t.releaseViewer(viewerA);
    EXPECT_EQ(sink.take().size(), kMaxHeldKeysyms);
}

TEST_F(Translator, LeavingViewerReleasesOnlyWhatItHolds) {
    t.keyboard(viewerA, 0x0000, 0x2A);    // Shift held by A
    t.mouse(viewerA, 0x9000, 1, 1);       // left button held by A
    t.unicode(viewerA, 0x0000, 0x00E9);   // é held by A
    t.keyboard(viewerB, 0x0000, 0x1E);    // a held by B
    t.keyboard(viewerA, 0x0000, 0x10);
    t.keyboard(viewerA, 0x8000, 0x10);    // q pressed and released: not held
    sink.take();
    EXPECT_EQ(t.heldBy(viewerA), 3u);

    t.releaseViewer(viewerA);
    EXPECT_THAT(sink.take(), UnorderedElementsAre("key 50 up", "button 1 up", "keysym E9 up"));
    EXPECT_EQ(t.heldBy(viewerA), 0u);
    EXPECT_EQ(t.heldBy(viewerB), 1u);

    t.releaseAll();
    EXPECT_THAT(sink.take(), ElementsAre("key 38 up"));
    t.releaseAll();
    EXPECT_THAT(sink.take(), IsEmpty());
}

TEST_F(Translator, ReplacedViewerLetsGoAtOnceAndIsHeardNoMoreUntilItLeaves) {
    t.keyboard(viewerA, 0x0000, 0x2A);   // Shift held by A
    t.mouse(viewerA, 0x9000, 1, 1);      // left button held by A
    t.keyboard(viewerB, 0x0000, 0x1E);   // a held by B
    sink.take();
    t.retireViewer(viewerA);
    EXPECT_THAT(sink.take(), UnorderedElementsAre("key 50 up", "button 1 up"));
    // An event of A's already on its way when B won presses nothing again.
    EXPECT_TRUE(t.keyboard(viewerA, 0x0000, 0x2A));
    EXPECT_TRUE(t.unicode(viewerA, 0x0000, 0x00E9));
    EXPECT_TRUE(t.mouse(viewerA, 0x9800, 5, 5));
    EXPECT_TRUE(t.extendedMouse(viewerA, 0x8801, 5, 5));
    EXPECT_THAT(sink.take(), IsEmpty());
    EXPECT_EQ(t.heldBy(viewerA), 0u);
    EXPECT_EQ(t.heldBy(viewerB), 1u);
    // Once it has left, the same client object (FreeRDP reuses the memory) is a new viewer.
    t.releaseViewer(viewerA);
    t.keyboard(viewerA, 0x0000, 0x2A);
    EXPECT_THAT(sink.take(), ElementsAre("key 50 down"));
}

}  // namespace
}  // namespace pekto::capture
