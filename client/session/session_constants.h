// Constants of the viewer's remote session, named once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace pekto::session {

// A stream port below 1 or this one (another product's default) is replaced by ours.
inline constexpr int kForeignStreamPort = 47989;

inline constexpr std::uint32_t kColorDepth = 32;
inline constexpr std::uint32_t kConnectionTypeLan = 6;
inline constexpr std::string_view kFallbackUserName = "user";

// Used only when the caller gives no screen size (or an impossible one).
inline constexpr int kFallbackScreenWidth = 1024;
inline constexpr int kFallbackScreenHeight = 768;

// One launch step: the RDP connect to its first paint, the clipboard channel's connect,
// and a reconnect after a changed certificate was accepted.
inline constexpr std::chrono::milliseconds kConnectTimeout{15000};

// The pump wakes at least this often to send queued input.
inline constexpr std::uint32_t kPumpSliceMs = 20;
inline constexpr std::uint32_t kMaxEventHandles = 64;

// The host checks the password only after FreeRDP's connect has returned and then
// closes the connection: a session counts as admitted with the first paint from the
// server, or when it is still up after this long.
inline constexpr std::uint32_t kAdmissionWaitMs = 5000;

// Frame background before the first remote paint: RGB 11, 13, 17.
inline constexpr std::uint8_t kBackgroundRed = 11;
inline constexpr std::uint8_t kBackgroundGreen = 13;
inline constexpr std::uint8_t kBackgroundBlue = 17;

// Server certificates pinned on first use, one line per address and port.
inline constexpr std::string_view kPinFileName = "server-pins.txt";
inline constexpr std::size_t kPinFileReadLimit = 1 << 20;

}  // namespace pekto::session
