#include "server/host/capture/x11_frame_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "common/testing/xvfb.h"
#include "common/testing/x_test_client.h"
#include "server/host/capture/tests/sysv_segments.h"
#include "server/host/capture/x11_connection.h"

namespace pekto::capture {
namespace {

using namespace std::chrono_literals;

struct Config {
    X11SourceOptions options;
    const char* name;
};

// 0xRRGGBB of one pixel of a BGRX view.
unsigned long pixel(const PixelView& v, int x, int y) {
    const std::uint8_t* p = v.data + static_cast<std::size_t>(y) * v.stride + static_cast<std::size_t>(x) * 4;
    return (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[0];
}

// Every path of the source, the fallbacks included, reads the same pixels.
TEST(X11FrameSource, EveryPathReadsWhatWasDrawn) {
    pekto::testing::Xvfb xvfb(200, 100);
    ASSERT_TRUE(xvfb.running());
    pekto::testing::XTestClient x(openDisplay(xvfb.display()), closeDisplay);
    ASSERT_TRUE(x.open());

    for (const Config& c : {Config{{true, true}, "shm+damage"}, Config{{false, true}, "XGetImage+damage"},
                            Config{{true, false}, "shm, no damage"}, Config{{false, false}, "XGetImage, no damage"}}) {
        SCOPED_TRACE(c.name);
        x.fillRoot(0, 0, 200, 100, 0x000000);
        X11FrameSource source(xvfb.display(), c.options);
        ASSERT_EQ(source.setUp(), CaptureResult::ok);
        EXPECT_EQ(source.usingShm(), c.options.shm);
        EXPECT_EQ(source.usingDamage(), c.options.damage);
        EXPECT_EQ(source.bounds(), (Rect{0, 0, 200, 100}));

        std::vector<Rect> changed;
        ASSERT_EQ(source.changes(changed), CaptureResult::ok);
        EXPECT_EQ(changed, std::vector<Rect>{source.bounds()});  // the whole screen first

        // Distinct channels catch a swapped mask.
        x.fillRoot(30, 20, 10, 5, 0x123456);
        Rect seen;
        for (int i = 0; i < 200 && seen.empty(); ++i) {
            changed.clear();
            ASSERT_EQ(source.changes(changed), CaptureResult::ok);
            for (const Rect& r : changed) seen = unite(seen, r);
            if (seen.empty()) std::this_thread::sleep_for(5ms);
        }
        if (c.options.damage) {
            EXPECT_EQ(seen, (Rect{30, 20, 40, 25}));
        } else {
            EXPECT_EQ(seen, source.bounds());
        }

        PixelView v;
        ASSERT_EQ(source.grab(Rect{28, 18, 42, 27}, v), CaptureResult::ok);
        EXPECT_EQ(pixel(v, 0, 0), 0x000000ul);
        EXPECT_EQ(pixel(v, 2, 2), 0x123456ul);
        EXPECT_EQ(pixel(v, 11, 6), 0x123456ul);
        EXPECT_EQ(pixel(v, 12, 7), 0x000000ul);

        // A static screen reports nothing once the damage is taken.
        if (c.options.damage) {
            changed.clear();
            ASSERT_EQ(source.changes(changed), CaptureResult::ok);
            EXPECT_TRUE(changed.empty());
        }
        source.release();
        EXPECT_FALSE(source.ready());
        EXPECT_EQ(testing::sysvSegmentsMapped(), 0);
    }
}

TEST(X11FrameSource, SetUpFailsWithoutDisplayAndCanRetry) {
    X11FrameSource source(":64998");
    EXPECT_EQ(source.setUp(), CaptureResult::tryAgain);
    EXPECT_FALSE(source.ready());
    std::vector<Rect> changed;
    EXPECT_EQ(source.changes(changed), CaptureResult::giveUp);
}

}  // namespace
}  // namespace pekto::capture

namespace pekto::capture {
namespace {

// The X server going away ends this set-up, not the process.
TEST(X11FrameSource, LostServerIsReportedNotFatal) {
#if defined(__SANITIZE_THREAD__)
    // libX11 unlocks its display lock twice on the way back from a returning I/O error
    // handler; ThreadSanitizer rightly flags that inside libX11.
    GTEST_SKIP() << "libX11's I/O error path under ThreadSanitizer";
#endif
    auto xvfb = std::make_unique<pekto::testing::Xvfb>(64, 48);
    ASSERT_TRUE(xvfb->running());
    const std::string display = xvfb->display();
    X11FrameSource source(display);
    ASSERT_EQ(source.setUp(), CaptureResult::ok);
    std::vector<Rect> changed;
    ASSERT_EQ(source.changes(changed), CaptureResult::ok);

    const bool numberHeld = xvfb->vanish();
    CaptureResult r = CaptureResult::ok;
    PixelView v;
    for (int i = 0; i < 100 && r == CaptureResult::ok; ++i) {
        changed.clear();
        r = source.changes(changed);
        if (r == CaptureResult::ok) r = source.grab(Rect{0, 0, 8, 8}, v);
        if (r == CaptureResult::ok) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(r, CaptureResult::giveUp);
    source.release();
    EXPECT_FALSE(source.ready());
    // (Only while no server of a test beside this one came up on the number in the moment
    // after the kill.)
    if (numberHeld) {
        EXPECT_EQ(source.setUp(), CaptureResult::tryAgain);
    }
}

}  // namespace
}  // namespace pekto::capture
