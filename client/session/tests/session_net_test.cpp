// DesktopSession against loopback sockets that are no RDP server.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "client/session/connect_fail.h"
#include "client/session/desktop_session.h"
#include "common/socket.h"

namespace pekto {
namespace {

struct Listener {
    Socket sock = listenTcp(*makeAddress("127.0.0.1", 0), 4);
    std::uint16_t port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    bool hasPendingConnection() const {
        pollfd p{sock.fd(), POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
};

NodeEndpoint loopbackNode(std::uint16_t port, bool live) {
    NodeEndpoint n;
    n.host = n.label = n.ip = "127.0.0.1";
    n.streamPort = port;
    n.live = live;
    return n;
}

TEST(SessionNet, NodeNotLiveFailsWithoutAnyTraffic) {
    Listener l;
    ASSERT_TRUE(l.sock.valid());
    DesktopSession s;
    EXPECT_EQ(s.connect(loopbackNode(l.port(), false), "u", u""), -1);
    EXPECT_EQ(s.lastError, connectFail(kErrNodeNotLive));
    EXPECT_FALSE(l.hasPendingConnection());
}

TEST(SessionNet, NoServerFailsWithE2004AndLeavesTheSessionIdle) {
    std::uint16_t port;
    {
        Listener l;  // a port that was free a moment ago and is closed now
        port = l.port();
    }
    DesktopSession s;
    EXPECT_EQ(s.connect(loopbackNode(port, true), "u", u""), -1);
    EXPECT_EQ(s.lastError, connectFail(kErrConnectFailed));
    EXPECT_FALSE(s.connected());
    s.disconnect();
}

TEST(SessionNet, PeerThatClosesAtOnceFailsWithE2004) {
    Listener l;
    std::thread closer([&] {
        for (;;) {
            Socket c = acceptConnection(l.sock.fd());  // closed at once
            if (!c) return;
        }
    });
    DesktopSession s;
    EXPECT_EQ(s.connect(loopbackNode(l.port(), true), "u", u""), -1);
    EXPECT_EQ(s.lastError, connectFail(kErrConnectFailed));
    wakeSocket(l.sock.fd());
    closer.join();
}

}  // namespace
}  // namespace pekto
