// Ports, bounds, time-outs and file names of the client's server directory, named once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pekto::directory {

inline constexpr std::uint16_t kPresencePort = 48030;
inline constexpr std::uint16_t kDirectoryPort = 48031;

// client-settings.json
inline constexpr std::string_view kSettingsFileName = "client-settings.json";
inline constexpr std::string_view kLabelFileName = "talvo-client-user.txt";
inline constexpr std::string_view kOlderLabelFileName = "client-user.txt";
inline constexpr std::size_t kSettingsMaxBytes = 0xFFFFF;  // larger files are not read
inline constexpr int kListRefreshDefault = 60;
inline constexpr int kListRefreshMin = 1;
inline constexpr int kListRefreshMax = 1440;
inline constexpr int kLivenessDefault = 60;
inline constexpr int kLivenessMin = 10;
inline constexpr int kLivenessMax = 3600;
inline constexpr std::size_t kMemoValueMaxUnits = 100;
inline constexpr std::size_t kHistoryMax = 40;

// The node list: no LAN host can grow it past this until the next startFind.
inline constexpr std::size_t kMaxNodes = 4096;

// Datagrams: one who per address, hellos read up to this size (longer ones dropped).
inline constexpr std::size_t kDatagramMax = 4096;
inline constexpr std::chrono::milliseconds kProbeTimeout{1200};
inline constexpr std::chrono::milliseconds kDiscoveryCollect{2500};
inline constexpr std::chrono::milliseconds kDiscoverySlice{200};
// Datagrams the sweep reads per wake-up before it waits again.
inline constexpr int kDiscoveryDrainMax = 64;

// List fetch: one overall bound per admin server, the connect inside it.
inline constexpr std::chrono::milliseconds kFetchDeadline{4000};
inline constexpr std::chrono::milliseconds kFetchConnectTimeout{800};
inline constexpr std::uint32_t kListAnswerMax = 1048576;
// Each text of a listed node, cut on a UTF-8 boundary.
inline constexpr std::size_t kListTextMax = 256;

// The finder: waits during work are cut into slices so that a stop is seen within one;
// the rest between turns is woken by the stop itself.
inline constexpr std::chrono::milliseconds kStopSlice{50};
inline constexpr std::chrono::milliseconds kTurnPause{1000};
// Liveness pass: a short pause after every tenth who, so a pass does not burst the LAN.
inline constexpr int kProbeBatch = 10;
inline constexpr std::chrono::milliseconds kProbeBatchPause{20};
// A who the socket could not take just now is tried again after this, within its deadline.
inline constexpr std::chrono::milliseconds kSendRetryPause{10};

}  // namespace pekto::directory
