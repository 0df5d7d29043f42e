// Stop while connection threads are still on their way out: FreeRDP's objects must
// outlive every one of them, however long they take.
#include "server/host/tests/desktop_host_fixture.h"

namespace pekto {
namespace {

using namespace host_test;

class DesktopHostStopTest : public DesktopHostX11Test {};

// With the wait for the threads cut to nothing, every stop finds threads still on their
// way out: it must wait on for them, not free what they still use, and still free it
// all in the end (the port is free for the next start).
TEST_F(DesktopHostStopTest, AStopWhoseWaitRunsOutWaitsOnForTheThreads) {
    auto o = options();
    o.connectionsEndWithin = 1ms;
    for (int round = 0; round < 3; ++round) {
        host = std::make_unique<DesktopHost>(o);
        ASSERT_TRUE(host->start(reports.callback(), rdpPort)) << round;
        std::vector<Socket> stalled;
        for (int i = 0; i < 4; ++i) stalled.push_back(tlsRequestFrom(rdpPort, "127.0.0.7"));
        auto v = viewer("viewer");
        ASSERT_TRUE(v->connect()) << round;
        ASSERT_TRUE(reports.waitFor(round + 1)) << round;
        host->stop();
        EXPECT_FALSE(host->running());
    }
}

}  // namespace
}  // namespace pekto
