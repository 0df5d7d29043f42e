// Test support for end-to-end sessions: our host (talvo-node) on a private Xvfb.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/session/tests/child_process.h"

namespace pekto::testing {

// A loopback port that was free when asked.
std::uint16_t freeLoopbackPort();

struct NodeConfig {
    std::string display;
    std::uint16_t rdpPort = 0;
    std::uint16_t clipboardPort = 0;
    std::string certificateFolder;
    std::optional<std::string> password;  // set: a password is required
    std::string workFolder;               // for the password file
    // set: the presence service runs too, under this host name, on ports of its own
    // choosing, keeping its memos in workFolder
    std::optional<std::string> presenceHost;
    std::string presenceLabel;  // the display name it announces (empty: none given)
};

// talvo-node, started on construction; listening() once it printed its line.
class TalvoNode {
public:
    // The binary CMake found, or null when the host is not part of this build.
    static const char* binary();

    explicit TalvoNode(const NodeConfig& config);
    bool listening() const { return listening_; }
    void stop() { process_.reset(); }
    // The ports it printed (0 when it has none).
    std::uint16_t precheckPort() const { return precheckPort_; }
    std::uint16_t dhtPort() const { return dhtPort_; }
    std::uint16_t udpPort() const { return udpPort_; }

private:
    std::unique_ptr<ChildProcess> process_;
    bool listening_ = false;
    std::uint16_t precheckPort_ = 0;
    std::uint16_t dhtPort_ = 0;
    std::uint16_t udpPort_ = 0;
};

}  // namespace pekto::testing
