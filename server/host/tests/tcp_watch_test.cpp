// What the host reads from a connection's socket to tell a viewer whose output no longer
// moves, over loopback against a receiver that stops reading.
#include "server/host/tcp_watch.h"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/socket.h"
#include "common/testing/wait.h"

namespace pekto::host {
namespace {

using namespace std::chrono_literals;

int intOption(int fd, int level, int name) {
    int v = 0;
    socklen_t len = sizeof v;
    return getsockopt(fd, level, name, &v, &len) == 0 ? v : -1;
}

TEST(TcpWatch, QueuedBytesGrowAndAcknowledgedOnesStayWhileThePeerDoesNotRead) {
    // A small receive buffer, so the peer's window closes after a few kilobytes.
    Socket listener = openTcpSocket();
    ASSERT_TRUE(listener.valid());
    const int small = 4096;
    setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const auto any = makeAddress("127.0.0.1", 0);
    ASSERT_EQ(bind(listener.fd(), reinterpret_cast<const sockaddr*>(&*any), sizeof *any), 0);
    ASSERT_EQ(listen(listener.fd(), 1), 0);
    Socket sender = connectTcp(*makeAddress("127.0.0.1", localPort(listener.fd())), 5s);
    ASSERT_TRUE(sender.valid());
    Socket receiver = acceptConnection(listener.fd());
    ASSERT_TRUE(receiver.valid());

    limitSilence(sender.fd());
    EXPECT_EQ(intOption(sender.fd(), IPPROTO_TCP, TCP_USER_TIMEOUT), int(kTcpUserTimeout.count()));
    EXPECT_EQ(intOption(sender.fd(), SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(sender.fd(), IPPROTO_TCP, TCP_KEEPIDLE), kKeepAliveIdleSeconds);

    const SendProgress idle = sendProgress(sender.fd());
    EXPECT_EQ(idle.queued, 0u);
    fcntl(sender.fd(), F_SETFL, fcntl(sender.fd(), F_GETFL) | O_NONBLOCK);
    const std::string chunk(1024, 'x');
    std::vector<SendProgress> seen;
    for (int i = 0; i < 4096; ++i) {
        if (::send(sender.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;  // the send buffer is full
        seen.push_back(sendProgress(sender.fd()));
    }
    const std::uint64_t sent = seen.size() * chunk.size();
    ASSERT_GT(seen.size(), 8u);
    // Once the peer's window closed, every write only added to the queue. The two figures
    // are read one after the other, so the first sample with the last acknowledgement may
    // have its queue from before it: the comparison starts after that sample.
    std::size_t stuck = seen.size() - 1;
    while (stuck > 0 && seen[stuck - 1].acked == seen.back().acked) --stuck;
    ASSERT_LT(stuck + 3, seen.size());
    for (std::size_t i = stuck + 2; i < seen.size(); ++i) EXPECT_GT(seen[i].queued, seen[i - 1].queued) << i;
    EXPECT_LT(seen.back().acked - idle.acked, sent);

    // The kernel may still take a little into the peer's buffer; then nothing moves.
    SendProgress settled = sendProgress(sender.fd());
    ASSERT_TRUE(testing::eventually([&] {
        const SendProgress before = settled;
        std::this_thread::sleep_for(300ms);
        settled = sendProgress(sender.fd());
        return settled == before;
    }, 10s, 1ms));
    EXPECT_GT(settled.queued, 0u);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sendProgress(sender.fd()), settled);

    // The peer reads again: acknowledged bytes move and the queue drains.
    std::thread reader([&] {
        char buf[65536];
        std::uint64_t got = 0;
        while (got < sent) {
            const ssize_t n = ::recv(receiver.fd(), buf, sizeof buf, 0);
            if (n <= 0) break;
            got += std::uint64_t(n);
        }
    });
    reader.join();
    EXPECT_TRUE(testing::eventually([&] {
        const SendProgress p = sendProgress(sender.fd());
        return p.queued == 0 && p.acked == idle.acked + sent;
    }, 10s, 1ms));
}

}  // namespace
}  // namespace pekto::host
