#include "common/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "common/testing/spawn.h"

namespace pekto::testing {

namespace {

enum class Start { running, exited, silent };

// One attempt: the display number Xvfb writes once it accepts clients.
Start startOnce(const std::string& screen, pid_t& pid, std::string& number) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Start::silent;
    pid = spawnQuiet({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                      "+extension", "XTEST"},
                     fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return Start::silent;
    }
    Start result = Start::silent;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, 20000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) {
            result = number.empty() ? Start::exited : Start::running;
            break;
        }
        if (c == '\n') {
            result = Start::running;
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (result == Start::running && number.empty()) result = Start::exited;
    return result;
}

}  // namespace

// Of many servers started at the same moment one now and then exits at once ("Failed to
// activate virtual core keyboard"); such a start is tried again.
Xvfb::Xvfb(int width, int height, int depth) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    for (int attempt = 0; attempt < 5; ++attempt) {
        pid_t pid = -1;
        std::string number;
        const Start s = startOnce(screen, pid, number);
        if (s == Start::running) {
            pid_ = pid;
            display_ = ":" + number;
            return;
        }
        endSpawned(pid);
        if (s == Start::silent) return;
    }
}

Xvfb::~Xvfb() {
    end();
    if (numberHeld_ >= 0) close(numberHeld_);
}

void Xvfb::end() {
    endSpawned(pid_);
    pid_ = -1;
}

// A server takes the first number whose abstract socket it can bind; a bound socket
// that does not listen keeps servers off and refuses clients.
bool Xvfb::vanish() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    const std::string name = "/tmp/.X11-unix/X" + display_.substr(1);
    numberHeld_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return numberHeld_ >= 0 && bind(numberHeld_, reinterpret_cast<sockaddr*>(&address), length) == 0;
}

}  // namespace pekto::testing
