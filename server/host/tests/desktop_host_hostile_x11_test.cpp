// The desktop host against peers that misbehave: a handshake that stalls, a viewer that
// stops reading. Frames must keep flowing to the admitted viewer and stop must be quick.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/testing/input_recorder.h"
#include "common/testing/thread_wakeups.h"
#include "server/host/capture/capture_constants.h"
#include "server/host/host_constants.h"
#include "server/host/tests/desktop_host_fixture.h"
#include "server/host/tests/noise_animator.h"

namespace pekto {
namespace {

using namespace host_test;
using host::testing::NoiseAnimator;

// A peer that asks for TLS in its X.224 Connection Request, reads the answer, then says
// nothing more.
Socket silentHandshake(std::uint16_t port, const char* source = "127.0.0.1") {
    const auto& request = host::kX224TlsRequest;
    Socket s = openTcpSocket();
    const auto from = makeAddress(source, 0);
    if (bind(s.fd(), reinterpret_cast<const sockaddr*>(&*from), sizeof *from) != 0) return Socket();
    if (connectWithTimeout(s.fd(), *makeAddress("127.0.0.1", port), 5s) != ConnectResult::ok) return Socket();
    if (sendAll(s.fd(), std::string_view(reinterpret_cast<const char*>(request.data()), request.size())) != IoResult::ok)
        return Socket();
    char answer[19];
    if (recvExact(s.fd(), answer, sizeof answer, Clock::now() + 5s) != IoResult::ok) return Socket();
    return s;
}

// Stops the host and says how long it took; a hang ends the test binary instead of the run.
std::chrono::milliseconds timedStop(DesktopHost& host) {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        const auto end = Clock::now() + 30s;
        while (!done && Clock::now() < end) std::this_thread::sleep_for(10ms);
        if (!done) {
            std::fprintf(stderr, "DesktopHost::stop hung\n");
            std::abort();
        }
    });
    const auto begin = Clock::now();
    host.stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    done = true;
    watchdog.join();
    return took;
}

class DesktopHostHostileTest : public DesktopHostX11Test {};

TEST_F(DesktopHostHostileTest, SilentHandshakeNeitherFreezesViewersNorStop) {
    ASSERT_TRUE(startHost(options()));
    NoiseAnimator animator(xvfb.display(), kWidth, kHeight);
    ASSERT_TRUE(animator.running());
    auto first = viewer("first");
    ASSERT_TRUE(first->connect());
    ASSERT_TRUE(eventually([&] { return first->paints() >= 5; }));

    first->restartPaintGap();
    Socket silent = silentHandshake(rdpPort);
    ASSERT_TRUE(silent.valid());
    const int before = first->paints();
    ASSERT_TRUE(eventually([&] { return first->paints() >= before + 30; }));  // about a second of frames
    EXPECT_LT(first->longestPaintGap(), 300ms);

    auto second = viewer("second");
    ASSERT_TRUE(second->connect());
    EXPECT_TRUE(eventually([&] { return second->paints() >= 5; }, 5s));

    EXPECT_LT(timedStop(*host), 3s);
}

TEST_F(DesktopHostHostileTest, ViewerThatStopsReadingFreezesNoOneAndStopIsQuick) {
    ASSERT_TRUE(startHost(options()));
    NoiseAnimator animator(xvfb.display(), kWidth, kHeight);
    ASSERT_TRUE(animator.running());
    auto stalled = viewer("stalled");
    ASSERT_TRUE(stalled->connect());
    ASSERT_TRUE(eventually([&] { return stalled->paints() >= 5; }));
    stalled->pause(true);
    // Long enough for the host's writes to this viewer to back up.
    std::this_thread::sleep_for(2s);

    // A newer viewer wins and gets its frames although the older one never reads again.
    auto newer = viewer("newer");
    ASSERT_TRUE(newer->connect());
    EXPECT_TRUE(eventually([&] { return newer->paints() >= 10; }, 5s));

    newer->pause(true);
    std::this_thread::sleep_for(2s);
    EXPECT_LT(timedStop(*host), 3s);
}

TEST_F(DesktopHostHostileTest, ConnectionsThatNeverLogOnKeepNoCaptureRunning) {
    ASSERT_TRUE(startHost(options()));
    Socket idle = connectTcp(*makeAddress("127.0.0.1", rdpPort), 5s);
    ASSERT_TRUE(idle.valid());
    Socket silent = silentHandshake(rdpPort);
    ASSERT_TRUE(silent.valid());
    // Capture would set up within one idle look (200 ms) if these counted.
    EXPECT_FALSE(eventually([] { return ownShmSegments() > 0; }, 1s));
    auto v = viewer("viewer");
    ASSERT_TRUE(v->connect());
    ASSERT_TRUE(reports.waitFor(1));
    EXPECT_TRUE(eventually([] { return ownShmSegments() > 0; }));
    v->disconnect();
    ASSERT_TRUE(reports.waitFor(2));
    // The two connections are still there (for up to 10 s), but no viewer is.
    EXPECT_TRUE(eventually([] { return ownShmSegments() == 0; }, 3s));
}

// Four addresses hold the 16 places of connections not logged on yet; a viewer from a
// fifth address still gets in, in place of the oldest of them.
TEST_F(DesktopHostHostileTest, PendingConnectionsAreLimitedWithoutLockingAViewerOut) {
    ASSERT_TRUE(startHost(options()));
    std::vector<Socket> stalled;
    for (int a = 0; a < 4; ++a) {
        const std::string source = "127.0.0." + std::to_string(10 + a);
        for (int i = 0; i < 4; ++i) {
            stalled.push_back(silentHandshake(rdpPort, source.c_str()));
            ASSERT_TRUE(stalled.back().valid()) << source << " " << i;
        }
    }
    // A fifth from a holder's address is closed at accept, before any answer.
    EXPECT_FALSE(silentHandshake(rdpPort, "127.0.0.10").valid());
    auto v = viewer("viewer");
    ASSERT_TRUE(v->connect());
    ASSERT_TRUE(reports.waitFor(1));
    EXPECT_THAT(reports.list(), ::testing::ElementsAre("busy viewer"));
    char byte;
    EXPECT_EQ(recvExact(stalled[0].fd(), &byte, 1, Clock::now() + 5s), IoResult::closed);
    EXPECT_LT(timedStop(*host), 3s);
}

// Refresh requests wake the capture thread; those of a connection that never logs on
// must not, however many it sends before its logon is decided.
TEST_F(DesktopHostHostileTest, RefreshRequestsOfAConnectionThatFailsTheLogonDoNotWakeTheCapture) {
    auth = u"right";
    ASSERT_TRUE(startHost(options()));
    auto intruder = viewer("intruder", "wrong");
    for (int i = 0; i < 100; ++i) {
        intruder->sendRefresh();
        intruder->sendPause(10ms);
    }
    long before = -1;
    ASSERT_TRUE(eventually([&] { return (before = testing::threadWakeups(capture::kCaptureThreadName)) >= 0; }));
    const auto begin = Clock::now();
    EXPECT_TRUE(!intruder->connect() || intruder->waitUntilDisconnected(kBound));
    EXPECT_TRUE(intruder->waitUntilDisconnected(kBound));
    const auto took = Clock::now() - begin;
    ASSERT_GE(took, 1s);  // the requests went out over a second
    // With no viewer the thread wakes at most for its look at the viewers every 200 ms.
    EXPECT_LT(testing::threadWakeups(capture::kCaptureThreadName) - before, took / 200ms + 10);
    EXPECT_THAT(reports.list(), ::testing::IsEmpty());
}

// Connections a newer viewer told to quit are no longer counted by FreeRDP's own stop,
// which then frees the screen and the frame event under them while they still end.
// The race is short: a few rounds.
TEST_F(DesktopHostHostileTest, StopWaitsForConnectionsANewerViewerToldToQuit) {
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(startHost(options())) << round;
        std::vector<Socket> stalled;
        for (int i = 0; i < 4; ++i) stalled.push_back(silentHandshake(rdpPort, "127.0.0.5"));
        auto v = viewer("viewer");
        ASSERT_TRUE(v->connect()) << round;
        ASSERT_TRUE(reports.waitFor(2 * round + 1)) << round;
        v->disconnect();
        ASSERT_TRUE(reports.waitFor(2 * round + 2)) << round;
        EXPECT_LT(timedStop(*host), 3s) << round;
    }
}

TEST_F(DesktopHostHostileTest, InputOfAConnectionThatFailsTheLogonNeverArrives) {
    using testing::RecordedInput;
    auth = u"right";
    auto o = options();
    o.peerIsLocal = [](const std::string&) { return false; };  // mouse input counts too
    ASSERT_TRUE(startHost(o));
    auto admitted = viewer("admitted", "right");
    ASSERT_TRUE(admitted->connect());
    ASSERT_TRUE(reports.waitFor(1));

    // Whatever reaches the X server from here on, also what is undone when the intruder goes.
    testing::InputRecorder recorder(xvfb.display());
    ASSERT_TRUE(recorder.recording());
    // Keys, Unicode units, a move and a press, all sent before the logon is decided.
    auto intruder = viewer("intruder", "wrong");
    intruder->sendKey(0x1E, true);  // A: key code 38
    intruder->sendKey(0x10, true);  // Q: key code 24
    intruder->sendKey(0x10, false);
    intruder->sendUnicode(u'z', true);
    intruder->sendUnicode(u'\u00e9', true);
    intruder->sendUnicode(u'\u00e9', false);
    intruder->sendMouse(kPtrMove, 300, 301);
    intruder->sendMouse(kPtrDown | kPtrButton1, 300, 301);
    EXPECT_TRUE(!intruder->connect() || intruder->waitUntilDisconnected(kBound));
    EXPECT_TRUE(intruder->waitUntilDisconnected(kBound));

    // The admitted viewer's own input still arrives, after the intruder's was handled.
    admitted->sendKey(0x30, true);  // B: key code 56
    admitted->sendKey(0x30, false);
    ASSERT_TRUE(recorder.waitFor(RecordedInput{RecordedInput::keyRelease, 56}));
    const auto seen = recorder.events();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().kind, RecordedInput::keyPress);
    for (const RecordedInput& e : seen)
        EXPECT_TRUE((e.kind == RecordedInput::keyPress || e.kind == RecordedInput::keyRelease) && e.detail == 56)
            << "kind " << e.kind << " detail " << e.detail << " at " << e.x << "," << e.y;
    EXPECT_THAT(reports.list(), ::testing::ElementsAre("busy admitted"));
}

}  // namespace
}  // namespace pekto
