// talvo-server as a process on a private Xvfb, inside the test's own network namespace
// (the product ports are free there and nothing leaves it): a second start, a taken
// directory port, a stop signal with the bye of monitor mode, and the tray icon.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/socket.h"
#include "common/testing/wait.h"
#include "common/testing/x_test_client.h"
#include "common/testing/xvfb.h"
#include "server/host/tests/rdp_test_client.h"
#include "server/presence/datagrams.h"
#include "server/app/instance_guard.h"
#include "server/presence/tests/net_fixture.h"

namespace pekto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::XTestClient;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// One talvo-server child; its standard error goes to a file of the test.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& env, fs::path log) : log_(std::move(log)) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            dup2(fd, STDERR_FILENO);
            dup2(fd, STDOUT_FILENO);
            std::vector<char*> envp;
            for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            char* argv[] = {const_cast<char*>(TALVO_SERVER_BIN), nullptr};
            execve(TALVO_SERVER_BIN, argv, envp.data());
            _exit(127);
        }
    }
    ~ServerProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int s) { kill(pid_, s); }
    std::optional<int> waitExit(std::chrono::milliseconds bound = 20s) {
        int status = 0;
        const bool done = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
        if (!done) return std::nullopt;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool logs(const std::string& line, std::chrono::milliseconds bound = 20s) const {
        return eventually([&] { return readAll(log_).find(line) != std::string::npos; }, bound);
    }
    std::string log() const { return readAll(log_); }

private:
    fs::path log_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        if (!xvfb.running()) GTEST_SKIP() << "no Xvfb";
        home = folder.path();
        fs::create_directories(home / "run");
        chmod((home / "run").c_str(), 0700);
        fs::create_directories(home / "config" / "talvo");
    }

    std::vector<std::string> env() const {
        std::vector<std::string> e = {"DISPLAY=" + xvfb.display(),
                                      "HOME=" + home.string(),
                                      "XDG_CONFIG_HOME=" + (home / "config").string(),
                                      "XDG_DATA_HOME=" + (home / "data").string(),
                                      "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                      "QT_QPA_PLATFORM=xcb"};
        for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) e.push_back(std::string(name) + "=" + value);
        return e;
    }
    std::unique_ptr<ServerProcess> start(const std::string& name) {
        return std::make_unique<ServerProcess>(env(), home / (name + ".log"));
    }
    void writeSettings(const std::string& text) {
        std::ofstream(home / "config" / "talvo" / "server-settings.json") << text;
    }
    bool windowNamed(const std::string& name) {
        return run("DISPLAY=" + xvfb.display() + " xdotool search --name '" + name + "'");
    }

    testing::Xvfb xvfb{1024, 768};
    testing::TempFolder folder;
    fs::path home;
};

TEST_F(ServerProcessTest, ASecondStartShowsTheFirstAndExitsZero) {
    auto first = start("first");
    ASSERT_TRUE(first->logs("talvo-server: listening")) << first->log();
    ASSERT_TRUE(eventually([&] { return fs::exists(home / "run" / kShowSocketName); }));
    EXPECT_TRUE(windowNamed("^Talvo Server$"));
    auto second = start("second");
    EXPECT_EQ(second->waitExit(), 0);
    EXPECT_TRUE(first->logs("shown at a second start")) << first->log();
    EXPECT_EQ(readAll(home / "second.log").find("listening"), std::string::npos);
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitExit(), 0);
}

TEST_F(ServerProcessTest, ATakenDirectoryPortShowsTheErrorAndExitsOne) {
    const Socket taken = listenTcp(*makeAddress("0.0.0.0", 48031));
    ASSERT_TRUE(taken.valid());
    auto server = start("taken");
    ASSERT_TRUE(server->logs("could not start listening")) << server->log();
    EXPECT_TRUE(eventually([&] { return windowNamed("^Talvo$"); }));
    // The lock is already free while the message is on screen: a new start may run.
    InstanceGuard next(home / "run");
    EXPECT_EQ(next.acquire(), InstanceGuard::Result::acquired);
    next.release();
    server->signal(SIGTERM);  // ends the box as closing it would
    EXPECT_EQ(server->waitExit(), 1);
}

TEST_F(ServerProcessTest, SigtermSaysByeInMonitorModeAndStopsCleanly) {
    // A segment of our own in this namespace, so the bye has a broadcast address to go to.
    if (!run("ip link add tv0 type veth peer name tv1") || !run("ip addr add 10.78.0.1/24 brd + dev tv0") ||
        !run("ip link set tv0 up") || !run("ip link set tv1 up"))
        GTEST_SKIP() << "cannot make a veth pair (iproute2 and CAP_NET_ADMIN needed)";
    const Socket listener = bindUdp(*makeAddress("0.0.0.0", 48030), true);
    ASSERT_TRUE(listener.valid());
    writeSettings(R"({"serverName": "Mon", "monitorMode": true})");
    auto server = start("monitor");
    ASSERT_TRUE(server->logs("talvo-server: listening")) << server->log();
    server->signal(SIGTERM);
    bool bye = false;
    const auto until = Clock::now() + 15s;
    while (!bye && Clock::now() < until) {
        const auto d = testing::receiveDatagram(listener.fd(), 1s);
        if (d && JsonView(*d).str("t") == "bye") {
            bye = true;
            EXPECT_EQ(JsonView(*d).str("label"), "Mon");
        }
    }
    EXPECT_TRUE(bye);
    EXPECT_EQ(server->waitExit(), 0);
    EXPECT_TRUE(server->logs("talvo-server: stopped"));
}

// One pre-check request on the product port: the answer line.
std::string preCheck(const std::string& password) {
    Socket s = connectTcp(*makeAddress("127.0.0.1", 48041), 2s);
    if (!s) return "no connection";
    if (sendAll(s.fd(), "TALVO-AUTH\n" + password + "\n", Clock::now() + 2s) != IoResult::ok) return "not sent";
    std::string answer;
    char c = 0;
    while (answer.size() < 8 && recvExact(s.fd(), &c, 1, Clock::now() + 5s) == IoResult::ok && c != '\n') answer += c;
    return answer;
}

TEST_F(ServerProcessTest, TheStoredPasswordIsInForceFromTheFirstRequest) {
    // A plain-text password from an older file is read as it stands.
    writeSettings(R"({"passwordRequired": true, "password": "secret"})");
    auto server = start("password");
    ASSERT_TRUE(server->logs("talvo-server: listening")) << server->log();
    EXPECT_EQ(preCheck("wrong"), "NG");
    EXPECT_EQ(preCheck(""), "NG");
    EXPECT_EQ(preCheck("secret"), "OK");
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitExit(), 0);
}

// The hello the server gives a who on the product port.
std::optional<std::string> hello() {
    const Socket s = testing::udpClient("127.0.0.1");
    if (!testing::sendDatagramTo(s.fd(), presence::whoDatagram(), "127.0.0.1", 48030)) return std::nullopt;
    return testing::receiveDatagram(s.fd(), 2s);
}

TEST_F(ServerProcessTest, AViewerWithThePasswordIsAnnouncedAsTheUser) {
    writeSettings(R"({"serverName": "Desk", "passwordRequired": true, "password": "secret"})");
    auto server = start("viewer");
    ASSERT_TRUE(server->logs("talvo-server: listening")) << server->log();
    {
        host::testing::RdpTestClient wrong({"127.0.0.1", 48040, "mallory", "guess", 640, 480});
        // Refused at logon: the connection ends and nobody is announced.
        if (wrong.connect(20s)) {
            EXPECT_TRUE(wrong.waitUntilDisconnected(10s));
        }
    }
    {
        // Smaller than the desktop: the server resizes the session right after the logon.
        host::testing::RdpTestClient viewer({"127.0.0.1", 48040, "alice", "secret", 640, 480});
        ASSERT_TRUE(viewer.connect(20s));
        EXPECT_TRUE(server->logs("talvo-server: busy alice")) << server->log();
        // Beyond the size asked for: only a frame of the whole desktop shows it.
        XTestClient x(xvfb.display());
        ASSERT_TRUE(x.open());
        x.fillRoot(800, 600, 96, 96, 0x00FF00);
        EXPECT_TRUE(viewer.waitForColour(816, 616, 64, 64, 0x00FF00, 20s));
        EXPECT_EQ(server->log().find("busy mallory"), std::string::npos);
        const auto h = hello();
        ASSERT_TRUE(h);
        EXPECT_EQ(JsonView(*h).str("state"), "busy");
        EXPECT_EQ(JsonView(*h).str("user"), "alice");
        EXPECT_EQ(JsonView(*h).str("label"), "Desk");
        EXPECT_TRUE(viewer.connected());
        viewer.disconnect();
    }
    EXPECT_TRUE(server->logs("talvo-server: free")) << server->log();
    EXPECT_TRUE(eventually([&] {
        const auto h = hello();
        return h && JsonView(*h).str("state") == "free";
    }));
    server->signal(SIGTERM);
    EXPECT_EQ(server->waitExit(), 0);
}

TEST_F(ServerProcessTest, TheTrayIconNeedsANotificationArea) {
    {
        auto bare = start("bare");
        EXPECT_TRUE(bare->logs("no notification area")) << bare->log();
        bare->signal(SIGINT);
        EXPECT_EQ(bare->waitExit(), 0);
    }
    const pid_t trayer = fork();
    if (trayer == 0) {
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", nullptr);
        _exit(127);
    }
    ASSERT_GT(trayer, 0);
    // trayer owns the tray selection once it runs.
    const bool up = eventually([&] { return windowNamed("panel"); }, 10s);
    auto server = start("tray");
    if (up) {
        EXPECT_TRUE(server->logs("tray icon shown")) << server->log();
        // Closed into the tray by the window manager's Alt+F4, a second start brings it back.
        const pid_t wm = fork();
        if (wm == 0) {
            setenv("DISPLAY", xvfb.display().c_str(), 1);
            execlp("openbox", "openbox", nullptr);
            _exit(127);
        }
        const std::string x = "DISPLAY=" + xvfb.display() + " ";
        const std::string visible = x + "xdotool search --onlyvisible --name '^Talvo Server$'";
        ASSERT_TRUE(eventually([&] { return run(visible); }));
        EXPECT_TRUE(eventually(
            [&] {
                run(x + "xdotool search --onlyvisible --name '^Talvo Server$' windowactivate --sync key alt+F4");
                return !run(visible);
            },
            10s));
        EXPECT_TRUE(server->log().find("talvo-server: stopped") == std::string::npos);
        auto second = start("tray-second");
        EXPECT_EQ(second->waitExit(), 0);
        EXPECT_TRUE(eventually([&] { return run(visible); }));
        kill(wm, SIGTERM);
        waitpid(wm, nullptr, 0);
    }
    server->signal(SIGHUP);
    EXPECT_EQ(server->waitExit(), 0);
    kill(trayer, SIGTERM);
    waitpid(trayer, nullptr, 0);
    if (!up) GTEST_SKIP() << "trayer did not come up";
}

}  // namespace
}  // namespace pekto
