// A viewer that stops reading (its process paused, its window still open) while the
// screen animates: its connection's thread is stuck in a write, and each frame update
// waits for it. A newcomer must still log on and get its frames at once, and the paused
// viewer must end as the viewer the newcomer replaced.
#include "server/host/tests/desktop_host_fixture.h"
#include "server/host/tests/noise_animator.h"

namespace pekto {
namespace {

using namespace host_test;
using host::testing::NoiseAnimator;

class DesktopHostPausedViewerTest : public DesktopHostX11Test {};

TEST_F(DesktopHostPausedViewerTest, ANewcomerIsServedAtOnceAndThePausedViewerEndsAsReplaced) {
    ASSERT_TRUE(startHost(options()));
    NoiseAnimator animator(xvfb.display(), kWidth, kHeight);
    ASSERT_TRUE(animator.running());
    auto paused = viewer("paused");
    ASSERT_TRUE(paused->connect());
    ASSERT_TRUE(eventually([&] { return paused->paints() >= 5; }));
    paused->pause(true);
    // Long enough for the host's writes to the paused viewer to back up.
    std::this_thread::sleep_for(2s);

    const auto begin = Clock::now();
    auto newcomer = viewer("newcomer");
    ASSERT_TRUE(newcomer->connect());
    const auto connected = Clock::now();
    ASSERT_TRUE(eventually([&] { return newcomer->paints() > 0; }));
    const auto firstFrame = Clock::now();
    const auto ms = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - begin).count();
    };
    RecordProperty("connect_ms", std::to_string(ms(connected)));
    RecordProperty("first_frame_ms", std::to_string(ms(firstFrame)));
    // Waiting for the stall rule would take more than 8 s; the goal (1 s) is the benchmark's.
    EXPECT_LT(firstFrame - begin, 5s) << ms(connected) << " ms to connect";
    EXPECT_TRUE(eventually([&] { return newcomer->paints() >= 10; }, 5s));

    // The paused viewer was ended as the replaced one: the count never fell to no viewer.
    paused->pause(false);
    EXPECT_TRUE(paused->waitUntilDisconnected(kBound));
    EXPECT_THAT(reports.list(), ::testing::ElementsAre("busy paused", "busy newcomer"));
}

}  // namespace
}  // namespace pekto
