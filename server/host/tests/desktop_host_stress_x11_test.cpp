// Connections set up all at once right after the host starts, beside a TLS client of
// this process's own. ctest runs each test in a process of its own, so FreeRDP's
// transport is set up here for the first time in the process.
#include <atomic>
#include <barrier>

#include "server/host/tests/desktop_host_fixture.h"
#include "server/host/tests/slow_bio_set_up.h"

namespace pekto {
namespace {

using namespace host_test;

class DesktopHostStressTest : public DesktopHostX11Test {};

TEST_F(DesktopHostStressTest, FirstHandshakesOfTheProcessAllAtOnce) {
    // FreeRDP builds its socket and TLS methods on first use. Slowed down, two first uses
    // at once meet a half-built one: a null TLS object in SSL_use_PrivateKey, a null
    // socket in a read.
    host::testing::slowBioMethodSetUp(50ms);
    ASSERT_TRUE(startHost(options()));
    constexpr int kAddresses = 4;
    constexpr int kPerAddress = 3;  // within the host's limit of pending connections
    std::barrier ready(kAddresses * kPerAddress + 1);
    std::atomic<int> answered{0};
    std::vector<std::thread> peers;
    for (int i = 0; i < kAddresses * kPerAddress; ++i)
        peers.emplace_back([&, i] {
            const std::string from = "127.0.0." + std::to_string(10 + i / kPerAddress);
            ready.arrive_and_wait();
            if (tlsRequestFrom(rdpPort, from)) ++answered;
        });
    auto first = viewer("first");
    ready.arrive_and_wait();
    EXPECT_TRUE(first->connect());
    for (auto& t : peers) t.join();
    host::testing::slowBioMethodSetUp(0ms);
    EXPECT_EQ(answered.load(), kAddresses * kPerAddress);
    EXPECT_TRUE(eventually([&] { return first->paints() > 0; }));
}

}  // namespace
}  // namespace pekto
