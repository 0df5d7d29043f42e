// Test support for end-to-end sessions: our host (talvo-node) on a private Xvfb,
// and a small X client that paints on a display and watches key events.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/session/tests/child_process.h"

struct _XDisplay;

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
};

// talvo-node, started on construction; listening() once it printed its line.
class TalvoNode {
public:
    // The binary CMake found, or null when the host is not part of this build.
    static const char* binary();

    explicit TalvoNode(const NodeConfig& config);
    bool listening() const { return listening_; }
    void stop() { process_.reset(); }

private:
    std::unique_ptr<ChildProcess> process_;
    bool listening_ = false;
};

struct KeySeen {
    bool press;
    unsigned keycode;
    bool operator==(const KeySeen&) const = default;
};

// The test's own connection to a display.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return display_ != nullptr; }
    int width() const;
    int height() const;
    void fillRoot(std::uint32_t rgb);
    // A mapped, viewable window without decorations.
    unsigned long showWindow(int x, int y, int w, int h, std::uint32_t rgb);
    void recolour(unsigned long window, std::uint32_t rgb);
    // Gives the window the keyboard focus and listens for its key events.
    void focusForKeys(unsigned long window);
    // Key events of that window until count arrived or the timeout passed.
    std::vector<KeySeen> waitKeys(std::size_t count, std::chrono::milliseconds timeout);
    // 0xRRGGBB of the screen at (x, y).
    std::uint32_t pixel(int x, int y);

private:
    _XDisplay* display_ = nullptr;
};

// Polls check() until it is true or the bound passes.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds bound,
                std::chrono::milliseconds step = std::chrono::milliseconds(20));

}  // namespace pekto::testing
