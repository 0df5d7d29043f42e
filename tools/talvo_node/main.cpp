// talvo-node: runs the desktop host on an X display for tests, benchmarks and manual
// runs. Prints one line once it listens:
//   talvo-node listening rdp=<port> precheck=<port|off>
// and runs until SIGTERM/SIGINT or the end of standard input (a standard input that
// is /dev/null is not watched, so the driver can run in the background of a script).
// Session reports go to standard error.
//
// With --host it runs the presence service instead (mode 0 with the desktop host,
// mode 1 without it, so no display is needed) and prints
//   talvo-node presence udp=<port> dht=<port> mode=<0|1>
// after the listening line of the desktop host in mode 0.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <winpr/wlog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/socket.h"
#include "common/text.h"
#include "common/settings_dir.h"
#include "server/host/desktop_host.h"
#include "server/host/freerdp_log.h"
#include "server/presence/presence_host.h"
#include "tools/talvo_node/node_options.h"
#include "tools/talvo_node/presence_setup.h"

namespace {

using namespace pekto;

bool stdinIsDevNull() {
    struct stat in{}, null{};
    if (fstat(STDIN_FILENO, &in) != 0) return true;
    if (stat("/dev/null", &null) != 0) return false;
    return S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
}

std::optional<std::string> readPassword(const node::NodeOptions& o) {
    if (o.passwordFile) {
        std::ifstream in(*o.passwordFile);
        if (!in) return std::nullopt;
        std::string line;
        std::getline(in, line);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        return line;
    }
    const char* env = std::getenv("TALVO_PASSWORD");
    return std::string(env ? env : "");
}

// A peer's user name is printed with its control characters masked.
std::string printable(const std::string& s) {
    std::string out;
    for (const char c : s) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return out;
}

// Blocks the stop signals in every thread started later and returns a descriptor for them.
int stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_CLOEXEC);
}

void waitForStop(int signalFd) {
    const bool watchStdin = !stdinIsDevNull();
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int r = poll(fds, watchStdin ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[0].revents & POLLIN)) return;
        if (watchStdin && fds[1].revents) {
            char buf[256];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0 && !(n < 0 && errno == EINTR)) return;
        }
    }
}

DesktopHostOptions desktopOptions(const node::NodeOptions& opts) {
    DesktopHostOptions hostOptions;
    hostOptions.bindAddress = opts.bindAddress;
    if (opts.preCheckPort) hostOptions.preCheckPort = *opts.preCheckPort;
    if (opts.clipboardPort) hostOptions.clipboardPort = *opts.clipboardPort;
    hostOptions.display = opts.display;
    hostOptions.certificateFolder = opts.certificateFolder;
    return hostOptions;
}

void printSession(bool active, const std::string& user) {
    if (active) std::fprintf(stderr, "talvo-node: busy %s\n", printable(user).c_str());
    else std::fprintf(stderr, "talvo-node: free\n");
}

// The presence service drives the desktop host that main owns.
class BorrowedDesktop final : public DesktopService {
public:
    explicit BorrowedDesktop(DesktopHost& host) : host_(host) {}
    bool start(SessionReport onSession, std::uint16_t port) override { return host_.start(std::move(onSession), port); }
    void stop() override { host_.stop(); }
    void setAuth(bool required, const std::u16string& password) override { host_.setAuth(required, password); }

private:
    DesktopHost& host_;
};

int runPresence(const node::NodeOptions& opts, const std::string& password, int signalFd) {
    const node::PresenceNodeOptions& p = opts.presence;
    if (!p.configFolder.empty()) {
        const std::filesystem::path folder = p.configFolder;
        setProductFoldersForTesting(ProductFolders{folder, folder, folder / "older"});
    }
    std::unique_ptr<DesktopHost> desktop;
    if (p.mode == 0) desktop = std::make_unique<DesktopHost>(desktopOptions(opts));

    PresenceHost presence(desktop ? std::make_unique<BorrowedDesktop>(*desktop) : nullptr, node::presenceHooks(opts));
    presence.setOnSession([&presence](bool active, const std::string& user) {
        printSession(active, user);
        presence.reportSession(active, user);
    });
    presence.setAuth(opts.passwordRequired, utf8ToWide(password));

    if (!presence.start(node::presenceOptions(opts))) {
        std::fprintf(stderr, "talvo-node: the presence service could not start listening\n");
        return 1;
    }
    if (desktop) {
        const std::uint16_t preCheck = desktop->preCheckPort();
        std::printf("talvo-node listening rdp=%u precheck=%s\n", unsigned(opts.streamPort ? opts.streamPort : 48040),
                    preCheck ? std::to_string(preCheck).c_str() : "off");
    }
    std::printf("talvo-node presence udp=%u dht=%u mode=%d\n", unsigned(presence.udpPort()),
                unsigned(presence.dhtPort()), p.mode);
    std::fflush(stdout);

    waitForStop(signalFd);
    presence.stop();
    close(signalFd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    host::setUpFreeRdpLog();
    ignoreSigpipe();
    const auto table = node::nodeOptionTable();
    node::NodeOptions opts;
    if (const std::string error = node::parseNodeOptions({argv + 1, argv + argc}, table, opts); !error.empty()) {
        std::fprintf(stderr, "talvo-node: %s\n%s", error.c_str(), node::usageText(table).c_str());
        return 2;
    }
    if (opts.help) {
        std::fputs(node::usageText(table).c_str(), stdout);
        return 0;
    }
    const auto password = readPassword(opts);
    if (!password) {
        std::fprintf(stderr, "talvo-node: cannot read %s\n", opts.passwordFile->c_str());
        return 2;
    }
    WLog_SetStringLogLevel(WLog_GetRoot(), opts.logLevel.c_str());

    const int signalFd = stopSignals();
    if (signalFd < 0) {
        std::perror("talvo-node: signalfd");
        return 1;
    }

    if (!opts.presence.host.empty()) return runPresence(opts, *password, signalFd);

    DesktopHost host(desktopOptions(opts));
    host.setAuth(opts.passwordRequired, utf8ToWide(*password));

    const bool started = host.start(printSession, opts.streamPort);
    if (!started) {
        std::fprintf(stderr, "talvo-node: the desktop host could not start listening\n");
        return 1;
    }
    const std::uint16_t preCheck = host.preCheckPort();
    std::printf("talvo-node listening rdp=%u precheck=%s\n", unsigned(opts.streamPort ? opts.streamPort : 48040),
                preCheck ? std::to_string(preCheck).c_str() : "off");
    std::fflush(stdout);

    waitForStop(signalFd);
    host.stop();
    close(signalFd);
    return 0;
}
