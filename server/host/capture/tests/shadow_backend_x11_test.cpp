// The back end inside FreeRDP's own shadow server, on a private Xvfb. The server listens
// on a local socket only; a stand-in entry in its client list plays the viewer, which is
// all the back end looks at.
#include "server/host/capture/shadow_backend.h"

#include <freerdp/codec/color.h>
#include <freerdp/server/shadow.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "common/testing/wait.h"
#include "common/testing/xvfb.h"
#include "common/testing/x_test_client.h"
#include "server/host/capture/tests/sysv_segments.h"
#include "server/host/capture/x11_connection.h"

namespace pekto::capture {
namespace {

using namespace std::chrono_literals;
using pekto::testing::eventually;
using pekto::testing::SeenEvent;
using Clock = std::chrono::steady_clock;

// Size of the suite's shared screen. Coordinates run from 0, so the last pixel is (319, 239).
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Stand-ins for two viewers: only their addresses are used.
int gViewerA = 0;
int gViewerB = 0;

// Holds for the whole span (an absence can only be watched for a while).
bool throughout(const std::function<bool()>& condition, std::chrono::milliseconds span) {
    // Returns at the first look that fails. Looks are 10 ms apart, so a change that comes and goes
    // between two of them is not seen.
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        if (!condition()) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One Xvfb and one temporary folder serve the whole suite, while each test makes its own shadow
// server. The order is fixed: SetUp names the display and registers the back end, initServer
// creates the subsystem, startServer starts capture where a test needs it, and join adds a viewer.
// sub() and surfacePixel() may be used only after initServer has succeeded.
class ShadowBackendX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new pekto::testing::Xvfb(kWidth, kHeight);
        // A writable array, because mkdtemp replaces the XXXXXX in place with the name it chose.
        char pattern[] = "/tmp/talvo-capture-XXXXXX";
        folder_ = new std::string(mkdtemp(pattern));
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        std::filesystem::remove_all(*folder_);
        delete folder_;
    }

    void SetUp() override {
        ASSERT_TRUE(xvfb_->running());
        setShadowBackendDisplay(xvfb_->display());
        // shadow_server_init builds the subsystem from the registered entry, so this has to come
        // before initServer.
        shadow_subsystem_set_entry(ShadowSubsystemEntry);
    }

    void TearDown() override {
        // Null when a test made no server or its init failed. The listed viewers are addresses of
        // plain ints, so they are taken out before FreeRDP shuts down and could treat them as
        // clients.
        if (server_) {
            leave();
            shadow_server_uninit(server_);
            shadow_server_free(server_);
        }
        setShadowBackendDisplay("");
    }

    // A shadow server on a local socket; capture starts only with start.
    bool initServer() {
        server_ = shadow_server_new();
        if (!server_) return false;
        // Both strings are heap copies because the server structure owns them and releases them
        // with free.
        server_->ConfigPath = strdup(folder_->c_str());
        // The counter gives each server a fresh path in the shared folder (rdp-1, then rdp-2), so
        // none meets a socket file left by an earlier one.
        server_->ipcSocket = strdup((*folder_ + "/rdp-" + std::to_string(++sockets_)).c_str());
        if (shadow_server_init(server_) < 0) {
            // Freed and set to null here, so that TearDown does not uninit or free it a second
            // time.
            shadow_server_free(server_);
            server_ = nullptr;
            return false;
        }
        return true;
    }
    bool startServer() { return shadow_server_start(server_) >= 0; }

    // Listed, then connected: FreeRDP calls ClientConnect once the viewer has logged on.
    void join(const void* viewer) {
        ArrayList_Append(server_->clients, const_cast<void*>(viewer));
        sub()->ClientConnect(sub(), static_cast<rdpShadowClient*>(const_cast<void*>(viewer)));
    }
    // Only takes the entry off the list and does not call ClientDisconnect; a test that wants the
    // callback makes that call itself, before this one.
    void leave(const void* viewer) { ArrayList_Remove(server_->clients, viewer); }
    void leave() { ArrayList_Clear(server_->clients); }

    rdpShadowSubsystem* sub() { return server_->subsystem; }
    // The result is good only as an identity. It points to an int, so reading a client field
    // through it would be out of bounds.
    rdpShadowClient* viewer(int* tag) { return reinterpret_cast<rdpShadowClient*>(tag); }

    // 0xRRGGBB of a surface pixel, read under the surface's lock.
    unsigned long surfacePixel(int x, int y) {
        rdpShadowSurface* s = server_->surface;
        EnterCriticalSection(&s->lock);
        // Rows are scanline bytes apart, which may be more than width * 4, and a pixel takes 4
        // bytes. With a scanline of 1280, pixel (205, 155) is at 155 * 1280 + 205 * 4 = 199220.
        const UINT32 color =
            FreeRDPReadColor(s->data + static_cast<std::size_t>(y) * s->scanline + static_cast<std::size_t>(x) * 4,
                             s->format);
        LeaveCriticalSection(&s->lock);
        BYTE r = 0, g = 0, b = 0, a = 0;
        // Splitting by the surface's own format keeps the result 0xRRGGBB whatever the channel
        // order in memory.
        FreeRDPSplitColor(color, s->format, &r, &g, &b, &a, nullptr);
        return (static_cast<unsigned long>(r) << 16) | (static_cast<unsigned long>(g) << 8) | b;
    }

    static pekto::testing::Xvfb* xvfb_;
    static std::string* folder_;
    // Static like the folder, so the numbers keep rising from test to test.
    static int sockets_;
    rdpShadowServer* server_ = nullptr;
};

pekto::testing::Xvfb* ShadowBackendX11::xvfb_ = nullptr;
std::string* ShadowBackendX11::folder_ = nullptr;
int ShadowBackendX11::sockets_ = 0;

TEST_F(ShadowBackendX11, InitFailsWithoutDisplay) {
    setShadowBackendDisplay(":64999");
    EXPECT_FALSE(initServer());
}

// Each case runs on a screen of its own, started with the size and depth under test.
TEST_F(ShadowBackendX11, ScreensTheSurfaceCannotTakeFailInit) {
    struct Case {
        int width, height, depth;
        const char* what;
    };
    // The second case has the same size as the suite's screen, which the other tests init with, so
    // only its depth can be the cause of the failure.
    for (const Case& c : {Case{9000, 64, 24, "wider than RDP carries"}, Case{320, 240, 16, "16-bit colour"}}) {
        pekto::testing::Xvfb other(c.width, c.height, c.depth);
        ASSERT_TRUE(other.running()) << c.what;
        setShadowBackendDisplay(other.display());
        EXPECT_FALSE(initServer()) << c.what;
    }
}

TEST_F(ShadowBackendX11, DesktopSizeComesFromTheScreen) {
    ASSERT_TRUE(initServer());
    EXPECT_EQ(sub()->numMonitors, 1u);
    // The right and bottom edges are inclusive, hence the + 1: 0 to 319 is 320 pixels wide.
    EXPECT_EQ(sub()->monitors[0].right - sub()->monitors[0].left + 1, kWidth);
    EXPECT_EQ(sub()->monitors[0].bottom - sub()->monitors[0].top + 1, kHeight);
    MONITOR_DEF monitors[16]{};
    // Asks through the registered entry, not through server_, and has to give the same screen.
    EXPECT_EQ(shadow_enum_monitors(monitors, 16), 1u);
    EXPECT_EQ(monitors[0].right, kWidth - 1);
}

// Capture is judged from outside, by the damage objects on the display and the shared-memory
// segments of this process. Both must be 0 without a viewer, 1 with one, and 0 again after it
// leaves.
TEST_F(ShadowBackendX11, CaptureExistsOnlyWhileViewersAre) {
    // Through the back end's own opening: an X error (a client gone between two X-Resource
    // queries) is not fatal here either.
    pekto::testing::XTestClient x(openDisplay(xvfb_->display()), closeDisplay);
    ASSERT_TRUE(x.open());
    // Starting from zero makes the later count of 1 the back end's own.
    ASSERT_EQ(x.damageObjects(), 0);
    // A known black background, so that a pixel outside the drawn areas can be checked too.
    x.fillRoot(0, 0, kWidth, kHeight, 0x000000);
    x.fillRoot(200, 150, 20, 10, 0x0000FF);  // there before capture starts
    ASSERT_TRUE(initServer());
    ASSERT_TRUE(startServer());

    // No viewer: neither a shared-memory segment nor a damage object, over several looks.
    EXPECT_TRUE(throughout([&] { return x.damageObjects() == 0 && testing::sysvSegmentsMapped() == 0; }, 600ms));

    join(&gViewerA);
    ASSERT_TRUE(eventually([&] { return x.damageObjects() == 1 && testing::sysvSegmentsMapped() == 1; }))
        << "damage " << x.damageObjects() << " segments " << testing::sysvSegmentsMapped();
    // The whole screen after set-up, then what is drawn.
    EXPECT_TRUE(eventually([&] { return surfacePixel(205, 155) == 0x0000FF; }));
    // Covers x 40 to 89 and y 30 to 49. The next checks take its first and last pixel, then (90,
    // 50), just outside, which must still be black.
    x.fillRoot(40, 30, 50, 20, 0xFF0000);
    EXPECT_TRUE(eventually([&] { return surfacePixel(40, 30) == 0xFF0000 && surfacePixel(89, 49) == 0xFF0000; }));
    EXPECT_EQ(surfacePixel(90, 50), 0x000000ul);
    x.fillRoot(300, 220, 20, 20, 0x00FF00);  // the bottom-right corner
    EXPECT_TRUE(eventually([&] { return surfacePixel(kWidth - 1, kHeight - 1) == 0x00FF00; }));

    // No ClientDisconnect here: the shorter client list alone has to end capture.
    leave(&gViewerA);
    EXPECT_TRUE(eventually([&] { return x.damageObjects() == 0 && testing::sysvSegmentsMapped() == 0; }, 2s));

    // The next viewer sets up again and sees what changed meanwhile.
    x.fillRoot(0, 0, 10, 10, 0xFFFFFF);
    // The white square was drawn while nothing was capturing, so no damage was recorded for it; it
    // shows up only if the new set-up reads the whole screen.
    join(&gViewerB);
    EXPECT_TRUE(eventually([&] { return surfacePixel(5, 5) == 0xFFFFFF; }));
}

// The X server going away stops capture and input, not the process; the server still
// shuts down in order.
TEST_F(ShadowBackendX11, LostDisplayEndsCaptureAndInputOnly) {
#if defined(__SANITIZE_THREAD__)
    // libX11 unlocks its display lock twice on the way back from a returning I/O error
    // handler; ThreadSanitizer rightly flags that inside libX11.
    GTEST_SKIP() << "libX11's I/O error path under ThreadSanitizer";
#endif
    // A server of its own, since the test ends it and the shared one must stay up for the others.
    auto own = std::make_unique<pekto::testing::Xvfb>(64, 48);
    ASSERT_TRUE(own->running());
    setShadowBackendDisplay(own->display());
    ASSERT_TRUE(initServer());
    ASSERT_TRUE(startServer());
    join(&gViewerA);
    {
        pekto::testing::XTestClient x(openDisplay(own->display()), closeDisplay);  // gone before the server: Xlib's default would exit
        // Waits until capture is running. Otherwise the later wait for zero segments could pass
        // before anything had been set up.
        ASSERT_TRUE(eventually([&] { return x.damageObjects() == 1; }));
    }

    own.reset();
    EXPECT_TRUE(eventually([&] { return testing::sysvSegmentsMapped() == 0; }));
    // Viewer A is still listed, so false here comes from the lost display; input without viewers
    // returns true instead.
    EXPECT_FALSE(sub()->KeyboardEvent(sub(), viewer(&gViewerA), 0x0000, 0x1E));
    EXPECT_FALSE(sub()->MouseEvent(sub(), viewer(&gViewerA), 0x0800, 1, 1));
}

// Calls the subsystem's input callbacks directly and reads back what reaches a window on the same
// display. The server is initialised but not started, as input needs no capture. SetUp shows the
// window before viewer A joins, so it is there for the first event.
class ShadowInputX11 : public ShadowBackendX11 {
protected:
    void SetUp() override {
        ShadowBackendX11::SetUp();
        ASSERT_TRUE(initServer());
        ASSERT_TRUE(x.open());
        ASSERT_TRUE(x.showInputWindow());
        join(&gViewerA);
    }
    void TearDown() override {
        // The window goes first, while the rest of the fixture is still up; the base class then
        // ends the server.
        x.hideWindow();
        ShadowBackendX11::TearDown();
    }

    bool key(std::uint16_t flags, std::uint8_t code, int* who = &gViewerA) {
        return sub()->KeyboardEvent(sub(), viewer(who), flags, code);
    }
    bool unicode(std::uint16_t flags, std::uint16_t code) {
        return sub()->UnicodeKeyboardEvent(sub(), viewer(&gViewerA), flags, code);
    }
    bool mouse(std::uint16_t flags, std::uint16_t px, std::uint16_t py, int* who = &gViewerA) {
        return sub()->MouseEvent(sub(), viewer(who), flags, px, py);
    }
    bool extMouse(std::uint16_t flags, std::uint16_t px, std::uint16_t py) {
        return sub()->ExtendedMouseEvent(sub(), viewer(&gViewerA), flags, px, py);
    }
    // Takes the next event off the queue, so calls must follow the order of arrival. A failed
    // ASSERT leaves only this helper, and the test itself runs on.
    void expect(SeenEvent::Kind kind, unsigned long keysym, const char* what) {
        const auto e = x.next();
        ASSERT_TRUE(e.has_value()) << what;
        EXPECT_EQ(e->kind, kind) << what;
        EXPECT_EQ(e->keysym, keysym) << what << " keysym 0x" << std::hex << e->keysym;
    }
    // Buttons have no keysym; their number is in detail.
    void expectButton(SeenEvent::Kind kind, unsigned button, const char* what) {
        const auto e = x.next();
        ASSERT_TRUE(e.has_value()) << what;
        EXPECT_EQ(e->kind, kind) << what;
        EXPECT_EQ(e->detail, button) << what;
    }

    // Opened when the fixture is constructed, which is after SetUpTestSuite has made xvfb_ and
    // before SetUp runs.
    pekto::testing::XTestClient x{openDisplay(xvfb_->display()), closeDisplay};
};

TEST_F(ShadowInputX11, KeysArriveAsXKeyEvents) {
    struct Case {
        std::uint16_t flags;
        std::uint8_t scan;
        unsigned long keysym;
        const char* what;
    };
    const Case cases[] = {
        {0x0000, 0x1E, XK_a, "a"},           {0x0000, 0x1C, XK_Return, "Return"},
        {0x0100, 0x1C, XK_KP_Enter, "KP_Enter"}, {0x0100, 0x48, XK_Up, "Up"},
        {0x0100, 0x1D, XK_Control_R, "Control_R"}, {0x0100, 0x53, XK_Delete, "Delete"},
        {0x0100, 0x35, XK_KP_Divide, "KP_Divide"}, {0x0100, 0x5B, XK_Super_L, "Super_L"},
        {0x0000, 0x57, XK_F11, "F11"},       {0x0000, 0x46, XK_Scroll_Lock, "Scroll_Lock"},
    };
    // Each key is released before the next is pressed, so no modifier such as Control_R stays down
    // to affect a later row. Comparing keysyms takes in the X server's keymap as well as the key
    // code: scan 0x1C is Return when plain and KP_Enter with 0x0100.
    for (const Case& c : cases) {
        EXPECT_TRUE(key(c.flags, c.scan));
        expect(SeenEvent::keyPress, c.keysym, c.what);
        EXPECT_TRUE(key(c.flags | 0x8000, c.scan));
        expect(SeenEvent::keyRelease, c.keysym, c.what);
    }
}

TEST_F(ShadowInputX11, PauseSequenceIsPausePlainCodeIsNumLock) {
    key(0x0200, 0x1D);
    key(0x0000, 0x45);
    key(0x8200, 0x1D);
    key(0x8000, 0x45);
    // Four calls give just one press and one release. Had the leading 0x1D been sent as Control,
    // it would turn up here first.
    expect(SeenEvent::keyPress, XK_Pause, "Pause");
    expect(SeenEvent::keyRelease, XK_Pause, "Pause");
    key(0x0000, 0x45);
    key(0x8000, 0x45);
    expect(SeenEvent::keyPress, XK_Num_Lock, "Num_Lock");
    expect(SeenEvent::keyRelease, XK_Num_Lock, "Num_Lock");
    key(0x0000, 0x45);  // back to the first lock state
    key(0x8000, 0x45);
}

TEST_F(ShadowInputX11, MouseMovesAndButtonsArrive) {
    EXPECT_TRUE(mouse(0x0800, 100, 80));
    auto e = x.next();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, SeenEvent::motion);
    EXPECT_EQ(e->x, 100);
    EXPECT_EQ(e->y, 80);

    struct Case {
        std::uint16_t flags;
        unsigned button;
    };
    // The last case sets two button flags, 0x1000 and 0x2000, and must give only button 1.
    for (const Case c : {Case{0x1000, 1}, Case{0x2000, 3}, Case{0x4000, 2}, Case{0x3000, 1}}) {
        // Without the move flag 0x0800 no motion is sent, so the next event is the button itself.
        EXPECT_TRUE(mouse(0x8000 | c.flags, 100, 80));
        expectButton(SeenEvent::buttonPress, c.button, "press");
        EXPECT_TRUE(mouse(c.flags, 100, 80));
        expectButton(SeenEvent::buttonRelease, c.button, "release");
    }
}

TEST_F(ShadowInputX11, WheelAndExtendedButtons) {
    struct Case {
        std::uint16_t flags;
        unsigned button;
        int clicks;
    };
    // The low nine bits are a signed amount and each 120 is a click: 0x02F0 holds 0xF0 = 240, two
    // clicks, and 0x0388 holds 0x188 = 392, which is 392 - 512 = -120, one click the other way.
    // Flag 0x0400 in place of 0x0200 gives the horizontal buttons 6 and 7.
    for (const Case c : {Case{0x0278, 4, 1}, Case{0x0388, 5, 1}, Case{0x02F0, 4, 2}, Case{0x0478, 7, 1},
                         Case{0x0588, 6, 1}}) {
        EXPECT_TRUE(mouse(c.flags, 10, 10));
        for (int i = 0; i < c.clicks; ++i) {
            // A click is a full press and release, so two clicks come as two pairs and not as one
            // long press.
            expectButton(SeenEvent::buttonPress, c.button, "wheel");
            expectButton(SeenEvent::buttonRelease, c.button, "wheel");
        }
    }
    EXPECT_TRUE(extMouse(0x8001, 10, 10));
    expectButton(SeenEvent::buttonPress, 8, "back");
    EXPECT_TRUE(extMouse(0x0001, 10, 10));
    expectButton(SeenEvent::buttonRelease, 8, "back");
    EXPECT_TRUE(extMouse(0x8002, 10, 10));
    expectButton(SeenEvent::buttonPress, 9, "forward");
    EXPECT_TRUE(extMouse(0x0002, 10, 10));
    expectButton(SeenEvent::buttonRelease, 9, "forward");
}

TEST_F(ShadowInputX11, UnicodeKeysArriveWithTheirKeysyms) {
    struct Case {
        std::vector<std::uint16_t> units;
        unsigned long keysym;
        const char* what;
    };
    const Case cases[] = {
        {{0x00E9}, XK_eacute, "e acute"},
        {{0x3042}, 0x1003042, "hiragana a"},
        {{0xD83D, 0xDE00}, 0x101F600, "emoji (surrogate pair)"},
        {{0x00E9}, XK_eacute, "e acute again"},
    };
    // The pair 0xD83D, 0xDE00 is code point 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, and adding
    // 0x1000000 gives its keysym. The first row comes back at the end to show that a character
    // still works after others were typed.
    for (const Case& c : cases) {
        // Each unit is accepted on its own, yet a surrogate pair must yield a single key event.
        for (auto u : c.units) EXPECT_TRUE(unicode(0x0000, u));
        expect(SeenEvent::keyPress, c.keysym, c.what);
        for (auto u : c.units) EXPECT_TRUE(unicode(0x8000, u));
        expect(SeenEvent::keyRelease, c.keysym, c.what);
    }
}

TEST_F(ShadowInputX11, InputWithoutViewersIsIgnored) {
    leave();
    // Ignored input still returns true, so an empty client list does not count as a failure.
    EXPECT_TRUE(key(0x0000, 0x1E));
    EXPECT_TRUE(key(0x8000, 0x1E));
    EXPECT_TRUE(mouse(0x9800, 50, 50));
    EXPECT_TRUE(unicode(0x0000, 'x'));
    // Absence can only be waited for: any of the four calls above that got through would appear as
    // an event here.
    EXPECT_FALSE(x.next(300ms).has_value());
}

TEST_F(ShadowInputX11, LeavingViewerReleasesWhatItHolds) {
    join(&gViewerB);
    key(0x0000, 0x2A);               // Shift by A
    mouse(0x9000, 20, 20);           // left button by A
    key(0x0000, 0x1E, &gViewerB);     // a by B
    expect(SeenEvent::keyPress, XK_Shift_L, "shift");
    expectButton(SeenEvent::buttonPress, 1, "left");
    expect(SeenEvent::keyPress, XK_a, "a");

    // The callback comes while A is still on the list, then the entry is removed.
    sub()->ClientDisconnect(sub(), viewer(&gViewerA));
    leave(&gViewerA);
    // The two releases may come in either order, so their kinds are collected and compared
    // unordered, with the key or button checked as each arrives.
    std::vector<SeenEvent::Kind> kinds;
    for (int i = 0; i < 2; ++i) {
        const auto e = x.next();
        ASSERT_TRUE(e.has_value());
        kinds.push_back(e->kind);
        if (e->kind == SeenEvent::keyRelease) {
            EXPECT_EQ(e->keysym, static_cast<unsigned long>(XK_Shift_L));
        }
        if (e->kind == SeenEvent::buttonRelease) {
            EXPECT_EQ(e->detail, 1u);
        }
    }
    EXPECT_THAT(kinds, ::testing::UnorderedElementsAre(SeenEvent::keyRelease, SeenEvent::buttonRelease));
    EXPECT_FALSE(x.next(200ms).has_value());  // B's key stays down

    // A release that arrives proves that B's key was still held and that B can still send input
    // after A has gone.
    key(0x8000, 0x1E, &gViewerB);
    expect(SeenEvent::keyRelease, XK_a, "a");
}

}  // namespace
}  // namespace pekto::capture
