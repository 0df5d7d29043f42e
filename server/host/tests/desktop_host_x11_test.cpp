// DesktopHost end to end: our headless RDP viewer against the host serving a private
// Xvfb, everything on loopback and on ports the tests pick.
#include <sys/stat.h>

#include "server/host/tests/desktop_host_fixture.h"

namespace pekto {
namespace {

using namespace host_test;
using ::testing::ElementsAre;
TEST_F(DesktopHostX11Test, NoDisplayFailsTheStart) {
    auto o = options();
    o.display = ":9999";
    EXPECT_FALSE(startHost(o));
    EXPECT_FALSE(host->running());
    EXPECT_EQ(host->preCheckPort(), 0);
}

// FreeRDP writes its TLS key readable by everyone; the folder it writes it in is ours
// alone before it does, also when an older run left the folder open.
TEST_F(DesktopHostX11Test, TheTlsKeyIsNeverReadableByOthers) {
    const std::filesystem::path folder = std::filesystem::path(certs) / "shadow";
    auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    ASSERT_TRUE(startHost(options()));
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(folder / "shadow.key") & 077, 0);
    host->stop();

    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder / "shadow.key").c_str(), 0644), 0);
    ASSERT_TRUE(startHost(options()));
    EXPECT_EQ(mode(folder), 0700);
    EXPECT_EQ(mode(folder / "shadow.key") & 077, 0);
}

TEST_F(DesktopHostX11Test, TakenStreamPortFailsTakenPreCheckPortDoesNot) {
    {
        Socket taken = listenTcp(*makeAddress("127.0.0.1", rdpPort));
        ASSERT_TRUE(taken.valid());
        host = std::make_unique<DesktopHost>(options());  // startHost would move to a free port
        EXPECT_FALSE(host->start(reports.callback(), rdpPort));
    }
    Socket taken = listenTcp(*makeAddress("127.0.0.1", 0));
    auto o = options();
    o.preCheckPort = localPort(taken.fd());
    EXPECT_TRUE(startHost(o));
    EXPECT_EQ(host->preCheckPort(), 0);
}

TEST_F(DesktopHostX11Test, PasswordNewestViewerWinsAndOneFreeAtTheEnd) {
    auth = u"p\u00E4ss";
    ASSERT_TRUE(startHost(options()));

    auto alice = viewer("alice", "p\xC3\xA4ss");
    ASSERT_TRUE(alice->connect());
    ASSERT_TRUE(reports.waitFor(1));
    EXPECT_EQ(host->viewerCount(), 1);
    // With port 0 every (re)start of the channel listens on a new port.
    const std::uint16_t clipPort = host->clipboardPort();
    EXPECT_NE(clipPort, 0);

    // A wrong password is refused without disturbing the viewer, and its connection ends
    // then, not when the rule for connections that never log on would end it (10 s).
    auto mallory = viewer("alice", "pass");
    EXPECT_TRUE(!mallory->connect() || mallory->waitUntilDisconnected(5s));
    EXPECT_TRUE(alice->connected());
    EXPECT_EQ(host->viewerCount(), 1);

    // The right password under any user name is admitted and ends the first viewer.
    auto bob = viewer("bob", "p\xC3\xA4ss");
    ASSERT_TRUE(bob->connect());
    EXPECT_TRUE(alice->waitUntilDisconnected(kBound));
    ASSERT_TRUE(eventually([&] { return host->viewerCount() == 1; }));
    EXPECT_EQ(host->clipboardPort(), clipPort);  // never stopped in between

    bob->disconnect();
    ASSERT_TRUE(reports.waitFor(3));
    EXPECT_TRUE(eventually([&] { return host->clipboardPort() == 0; }));
    host->stop();
    EXPECT_THAT(reports.list(), ElementsAre("busy alice", "busy bob", "free"));
}

TEST_F(DesktopHostX11Test, StandardRdpSecurityIsRefused) {
    auth = u"pw";
    ASSERT_TRUE(startHost(options()));
    RdpTestClient::Config c;
    c.port = rdpPort;
    c.password = "pw";
    c.standardSecurityOnly = true;
    RdpTestClient weak(c);
    EXPECT_FALSE(weak.connect());
    EXPECT_EQ(host->viewerCount(), 0);
    EXPECT_TRUE(reports.list().empty());
}

TEST_F(DesktopHostX11Test, DrawnRectangleArrivesInTheViewersFrame) {
    ASSERT_TRUE(startHost(options()));
    XTestClient x(xvfb.display());
    ASSERT_TRUE(x.open());
    auto v = viewer("viewer");
    ASSERT_TRUE(v->connect());
    x.fillRoot(0, 0, kWidth, kHeight, 0x000000);
    // RemoteFX is lossy near colour edges: the inside of each rectangle is compared.
    x.fillRoot(64, 64, 128, 128, 0xFF0000);
    EXPECT_TRUE(v->waitForColour(72, 72, 112, 112, 0xFF0000, kBound));
    x.fillRoot(320, 192, 64, 64, 0x00FF00);
    EXPECT_TRUE(v->waitForColour(328, 200, 48, 48, 0x00FF00, kBound));
}

TEST_F(DesktopHostX11Test, FirstFrameOfALaterViewerShowsTheScreenNow) {
    ASSERT_TRUE(startHost(options()));
    XTestClient x(xvfb.display());
    ASSERT_TRUE(x.open());
    x.fillRoot(0, 0, kWidth, kHeight, 0xFF0000);
    {
        auto first = viewer("first");
        ASSERT_TRUE(first->connect());
        ASSERT_TRUE(first->waitForColour(8, 8, 64, 64, 0xFF0000, kBound));
    }
    ASSERT_TRUE(reports.waitFor(2));
    x.fillRoot(0, 0, kWidth, kHeight, 0x0000FF);  // drawn while nobody watches
    auto second = viewer("second");
    ASSERT_TRUE(second->connect());
    ASSERT_TRUE(eventually([&] { return second->paints() > 0; }));
    const auto p = second->firstPaintPixel(32, 32);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(int(*p & 0xFF), 0xFF, 8) << std::hex << *p;
    EXPECT_NEAR(int(*p >> 16), 0x00, 8) << std::hex << *p;
}

TEST_F(DesktopHostX11Test, KeysArriveMouseFromThisMachineIsDropped) {
    ASSERT_TRUE(startHost(options()));
    XTestClient x(xvfb.display());
    ASSERT_TRUE(x.open());
    const auto before = x.pointer();
    auto v = viewer("viewer");
    ASSERT_TRUE(v->connect());
    ASSERT_TRUE(reports.waitFor(1));

    v->sendMouse(kPtrMove, 17, 23);
    v->sendKey(0x1E, true);  // A: X key code 38 in the evdev layout
    // Input is applied in order, so once the key is down the move has been handled.
    ASSERT_TRUE(eventually([&] { return x.keyDown(38); }));
    EXPECT_EQ(x.pointer().x, before.x);
    EXPECT_EQ(x.pointer().y, before.y);
    v->sendKey(0x1E, false);
    EXPECT_TRUE(eventually([&] { return !x.keyDown(38); }));

    v->sendKey(0x1D, true, true);  // right Ctrl: key code 105
    EXPECT_TRUE(eventually([&] { return x.keyDown(105); }));
    v->sendKey(0x1D, false, true);
    EXPECT_TRUE(eventually([&] { return !x.keyDown(105); }));
}

TEST_F(DesktopHostX11Test, MouseMovesAndButtonsArriveFromAnotherMachine) {
    auto o = options();
    o.peerIsLocal = [](const std::string&) { return false; };  // the viewer stands for a remote machine
    ASSERT_TRUE(startHost(o));
    XTestClient x(xvfb.display());
    ASSERT_TRUE(x.open());
    auto v = viewer("viewer");
    ASSERT_TRUE(v->connect());
    ASSERT_TRUE(reports.waitFor(1));

    v->sendMouse(kPtrMove, 101, 203);
    EXPECT_TRUE(eventually([&] { return x.pointer().x == 101 && x.pointer().y == 203; }));
    v->sendMouse(kPtrDown | kPtrButton1, 101, 203);
    EXPECT_TRUE(eventually([&] { return x.pointer().button1; }));
    v->sendMouse(kPtrButton1, 101, 203);
    EXPECT_TRUE(eventually([&] { return !x.pointer().button1; }));
}

TEST_F(DesktopHostX11Test, NoSharedMemoryWhileNoViewer) {
    ASSERT_TRUE(startHost(options()));
    EXPECT_EQ(ownShmSegments(), 0);
    auto v = viewer("viewer");
    ASSERT_TRUE(v->connect());
    ASSERT_TRUE(reports.waitFor(1));
    EXPECT_TRUE(eventually([] { return ownShmSegments() > 0; }));
    v->disconnect();
    EXPECT_TRUE(eventually([] { return ownShmSegments() == 0; }));
}

TEST_F(DesktopHostX11Test, ClipboardOnlyForTheAdmittedViewersAddress) {
    ASSERT_TRUE(startHost(options()));
    // A connection that never logs on sits in the server's client list, from 127.0.0.3.
    Socket idle = openTcpSocket();
    const auto from3 = makeAddress("127.0.0.3", 0);
    ASSERT_EQ(bind(idle.fd(), reinterpret_cast<const sockaddr*>(&*from3), sizeof *from3), 0);
    ASSERT_EQ(connectWithTimeout(idle.fd(), *makeAddress("127.0.0.1", rdpPort), 5s), ConnectResult::ok);

    auto v = viewer("viewer");
    ASSERT_TRUE(v->connect());
    ASSERT_TRUE(reports.waitFor(1));
    const std::uint16_t clip = host->clipboardPort();
    ASSERT_NE(clip, 0);

    auto closedWithin = [&](const char* source, std::chrono::milliseconds bound) {
        Socket s = openTcpSocket();
        const auto at = makeAddress(source, 0);
        if (bind(s.fd(), reinterpret_cast<const sockaddr*>(&*at), sizeof *at) != 0) return false;
        if (connectWithTimeout(s.fd(), *makeAddress("127.0.0.1", clip), 5s) != ConnectResult::ok) return false;
        char c;
        std::size_t got = 0;
        return recvSome(s.fd(), &c, 1, got, Clock::now() + bound) == IoResult::closed;
    };
    EXPECT_TRUE(closedWithin("127.0.0.3", kBound));   // listed by FreeRDP but never admitted
    EXPECT_TRUE(closedWithin("127.0.0.9", kBound));   // not connected at all
    EXPECT_FALSE(closedWithin("127.0.0.1", 300ms));   // the viewer's own address is served
}

}  // namespace
}  // namespace pekto

namespace pekto {
namespace {

std::string preCheck(std::uint16_t port, const std::string& request) {
    Socket s = connectTcp(*makeAddress("127.0.0.1", port), 5s);
    if (!s || sendAll(s.fd(), request) != IoResult::ok) return "<no connection>";
    std::string out;
    for (;;) {
        char buf[16];
        std::size_t got = 0;
        if (recvSome(s.fd(), buf, sizeof buf, got, Clock::now() + kBound) != IoResult::ok) return out;
        out.append(buf, got);
    }
}

TEST_F(DesktopHostX11Test, PasswordSettingAppliesWhileRunningAndRestartWorks) {
    ASSERT_TRUE(startHost(options()));
    EXPECT_EQ(preCheck(host->preCheckPort(), "TALVO-AUTH\n\n"), "NONE\n");
    {
        auto anyone = viewer("anyone", "whatever");
        EXPECT_TRUE(anyone->connect());
        ASSERT_TRUE(reports.waitFor(1));  // the server admits a little after the client is up
    }
    ASSERT_TRUE(reports.waitFor(2));

    host->setAuth(true, u"now");
    EXPECT_EQ(preCheck(host->preCheckPort(), "TALVO-AUTH\nnow\n"), "OK\n");
    EXPECT_EQ(preCheck(host->preCheckPort(), "TALVO-AUTH\nwhatever\n"), "NG\n");
    auto refused = viewer("anyone", "whatever");
    EXPECT_TRUE(!refused->connect() || refused->waitUntilDisconnected(kBound));

    // A second start replaces the first on the same ports; stop twice is harmless.
    ASSERT_TRUE(host->start(reports.callback(), rdpPort));
    // Two wrong passwords in a row put this address under a short penalty; the viewer's
    // pre-check is answered when it ends, and clears it.
    EXPECT_EQ(preCheck(host->preCheckPort(), "TALVO-AUTH\nnow\n"), "OK\n");
    auto admitted = viewer("anyone", "now");
    EXPECT_TRUE(admitted->connect());
    ASSERT_TRUE(reports.waitFor(3));
    admitted->disconnect();
    ASSERT_TRUE(reports.waitFor(4));
    host->stop();
    host->stop();
    EXPECT_FALSE(host->running());
    EXPECT_THAT(reports.list(), ElementsAre("busy anyone", "free", "busy anyone", "free"));
}

}  // namespace
}  // namespace pekto
