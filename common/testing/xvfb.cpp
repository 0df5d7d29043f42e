#include "common/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/testing/spawn.h"

namespace pekto::testing {

Xvfb::Xvfb(int width, int height, int depth) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const pid_t pid = spawnQuiet({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                                  "+extension", "XTEST"},
                                 fds[1]);
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    close(fds[1]);
    pid_ = pid;
    std::string number;
    // Xvfb writes the display number and a newline once it accepts clients.
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, 20000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        endSpawned(pid_);
        pid_ = -1;
        return;
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() { end(); }

void Xvfb::end() {
    endSpawned(pid_);
    pid_ = -1;
}

}  // namespace pekto::testing
