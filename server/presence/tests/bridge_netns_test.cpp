// Services in namespaces of their own, joined by a bridge: broadcast probes, pushes
// across the segment, refused push destinations, and bye.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "common/json.h"
#include "server/presence/datagrams.h"
#include "server/presence/ring.h"
#include "server/presence/tests/net_fixture.h"

namespace pekto::testing {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

int currentNamespace() { return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }

// Runs body with the calling thread in namespace fd; sockets and threads made there stay there.
template <typename F>
auto inNamespace(int fd, F body) {
    const int back = currentNamespace();
    setns(fd, CLONE_NEWNET);
    struct Return {
        int fd;
        ~Return() {
            setns(fd, CLONE_NEWNET);
            close(fd);
        }
    } restore{back};
    return body();
}

// One namespace on the bridge with the address 10.77.0.<n>/24 and no default route,
// so a limited broadcast has no route there.
struct Station {
    int ns = -1;
    std::string ip;
    ~Station() {
        if (ns >= 0) close(ns);
    }
};

class Segment : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        if (!run("ip link add br0 type bridge") || !run("ip link set br0 up"))
            GTEST_SKIP() << "cannot create a bridge (iproute2 and CAP_NET_ADMIN needed)";
    }

    Station& station(int n) {
        auto s = std::make_unique<Station>();
        s->ip = "10.77.0." + std::to_string(n);
        const int outer = currentNamespace();
        EXPECT_EQ(unshare(CLONE_NEWNET), 0);
        s->ns = currentNamespace();
        interfaceUp("lo");
        setns(outer, CLONE_NEWNET);
        close(outer);
        const std::string veth = "vb" + std::to_string(n);
        EXPECT_TRUE(run("ip link add " + veth + " type veth peer name eth0 netns /proc/" + std::to_string(getpid()) +
                        "/fd/" + std::to_string(s->ns)));
        EXPECT_TRUE(run("ip link set " + veth + " master br0 up"));
        inNamespace(s->ns, [&] {
            EXPECT_TRUE(run("ip addr add " + s->ip + "/24 brd + dev eth0"));
            EXPECT_TRUE(run("ip link set eth0 up"));
            return 0;
        });
        stations.push_back(std::move(s));
        return *stations.back();
    }

    std::unique_ptr<PresenceHost> startService(Station& s, const std::string& name, bool admin,
                                               std::shared_ptr<TurnLog> log) {
        PresenceHooks hooks;
        hooks.memoPath = folder.path() / (name + "-memos.json");
        hooks.onProbeTurn = [log](const std::vector<PresenceHooks::PushOutcome>& o) { log->add(o); };
        auto host = std::make_unique<PresenceHost>(nullptr, std::move(hooks));
        PresenceHost::Options o;
        o.host = name;
        o.mode = 1;
        o.admin = admin;
        const bool started = inNamespace(s.ns, [&] { return host->start(o); });
        EXPECT_TRUE(started) << name;
        return host;
    }

    TempFolder folder;
    std::vector<std::unique_ptr<Station>> stations;
};

// Reads the listener until the marker arrives; the byes seen before it.
std::vector<std::string> byesBefore(int fd, const std::string& marker) {
    std::vector<std::string> byes;
    for (;;) {
        const auto d = receiveDatagram(fd, std::chrono::seconds(10));
        if (!d || *d == marker) return byes;
        if (JsonView(*d).str("t") == "bye") byes.push_back(*d);
    }
}

TEST_F(Segment, BroadcastProbesPushesAndBye) {
    Station& a = station(1);
    Station& b = station(2);
    Station& c = station(3);
    Station& watcher = station(9);
    Socket listener = inNamespace(watcher.ns, [] { return bindUdp(*makeAddress("0.0.0.0", 48030)); });
    ASSERT_TRUE(listener);

    auto logA = std::make_shared<TurnLog>();
    auto peerB = startService(b, "bravo", false, std::make_shared<TurnLog>());
    auto peerC = startService(c, "charlie", false, std::make_shared<TurnLog>());
    auto monitor = startService(a, "alpha", true, logA);
    // The first probe turn of alpha broadcast who (no route for 255.255.255.255, so
    // the segment's own broadcast address carried it).
    ASSERT_TRUE(eventually([&] { return monitor->listDiscovered().size() == 2; }));
    const auto found = monitor->listDiscovered();
    EXPECT_EQ(found[0].host, "bravo");
    EXPECT_EQ(found[0].ip, "10.77.0.2");  // announced from the interface, not 127.0.1.1
    EXPECT_EQ(found[1].host, "charlie");

    // Forged hellos naming loopback or an impossible port, sent from the segment.
    Socket forger = inNamespace(watcher.ns, [] { return udpClient("0.0.0.0"); });
    std::vector<presence::RingNode> ring = {{"alpha", "10.77.0.1", 48031, presence::hashId("alpha"), false},
                                            {"bravo", "10.77.0.2", 48031, presence::hashId("bravo"), false},
                                            {"charlie", "10.77.0.3", 48031, presence::hashId("charlie"), false}};
    bool forgedChosen = false;
    for (int i = 0; i < 6 || !forgedChosen; ++i) {
        const std::string name = "forged" + std::to_string(i);
        const bool loopback = i % 2 == 0;
        const std::string hello = loopback
            ? R"({"t":"hello","app":"talvo","host":")" + name + R"(","ip":"127.0.0.1","dhtPort":48031})"
            : R"({"t":"hello","app":"talvo","host":")" + name + R"(","dhtPort":70000})";
        ASSERT_TRUE(sendDatagramTo(forger.fd(), hello, "10.77.0.1", 48030));
        ring.push_back({name, loopback ? "127.0.0.1" : "10.77.0.9", loopback ? 48031 : 70000, presence::hashId(name), false});
        for (const auto& n : presence::replicas(ring, presence::rdKey("alpha"), 3))
            if (n.host.rfind("forged", 0) == 0) forgedChosen = true;
        ASSERT_LT(i, 64);
    }
    ASSERT_TRUE(eventually([&] { return monitor->listDiscovered().size() == ring.size() - 1; }));

    std::set<std::string> expected;
    for (const auto& n : presence::replicas(ring, presence::rdKey("alpha"), 3))
        if (n.host == "bravo" || n.host == "charlie") expected.insert(n.ip + ":48031");
    const std::size_t before = logA->count();
    monitor->requestProbe();
    const auto outcomes = logA->waitBeyond(before, std::chrono::seconds(15));
    ASSERT_TRUE(outcomes);
    std::set<std::string> pushed;
    for (const auto& o : *outcomes) {
        EXPECT_TRUE(o.answered) << o.destination;
        pushed.insert(o.destination);
    }
    EXPECT_EQ(pushed, expected);

    // A service outside monitor mode says nothing when it stops; the monitor says bye once.
    const std::string markerB = "marker-b";
    // Stop looks up the interfaces, so it runs where the service lives.
    inNamespace(b.ns, [&] { peerB->stop(); return 0; });
    Socket fromB = inNamespace(b.ns, [] { return udpClient("0.0.0.0"); });
    ASSERT_TRUE(sendDatagramTo(fromB.fd(), markerB, watcher.ip, 48030));
    EXPECT_TRUE(byesBefore(listener.fd(), markerB).empty());

    const std::string markerA = "marker-a";
    inNamespace(a.ns, [&] {
        monitor->stop();
        monitor->stop();  // a second stop sends nothing more
        return 0;
    });
    Socket fromA = inNamespace(a.ns, [] { return udpClient("0.0.0.0"); });
    ASSERT_TRUE(sendDatagramTo(fromA.fd(), markerA, watcher.ip, 48030));
    const auto byes = byesBefore(listener.fd(), markerA);
    ASSERT_EQ(byes.size(), 1u);
    presence::SelfDescription self;
    self.host = "alpha";
    self.state = "free";
    self.mode = 1;
    self.admin = true;
    self.ip = "10.77.0.1";
    EXPECT_EQ(byes[0], presence::helloDatagram(self, true));
    peerC->stop();
}

}  // namespace
}  // namespace pekto::testing
