// The server application's decisions as plain functions: start options, the display
// name, the notification tip, the status band, the server-list tooltip and the probe
// segment text. No Qt, no display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/node_endpoint.h"
#include "server/app/server_settings.h"
#include "server/presence/presence_host.h"

namespace pekto {

inline constexpr std::size_t kTrayTipUnits = 127;
inline constexpr std::size_t kServerTipRows = 20;
inline constexpr char16_t kAppTitle[] = u"Talvo Server";
inline constexpr char16_t kVersionText[] = u"v0.1.2";
inline constexpr char kFallbackComputer[] = "PC";

// At most units UTF-16 units, never ending in the first half of a surrogate pair.
std::u16string cutUnits(std::u16string s, std::size_t units);

// The host name (gethostname), "PC" when there is none.
std::u16string computerName();

// The name fallback of start-up: the settings' name, else the label files (loadName
// gives them trimmed), else empty.
std::u16string fallbackServerName(const std::u16string& fromSettings, const std::u16string& fromLabel,
                                  const std::u16string& fromOlderLabel);
// What is shown and announced: the name, else the computer name.
std::u16string displayName(const std::u16string& serverName, const std::u16string& computer);
// A name typed in the settings window: trimmed and cut, the computer name when empty.
std::u16string appliedName(const std::u16string& typed, const std::u16string& computer);

// minutes x 60, at least 60 (and at most what 32 bits hold).
int probeSecondsOf(int minutes);
PresenceHost::Options presenceOptions(const ServerSettings& s, const std::u16string& computer,
                                      const std::u16string& name);

struct SessionSnapshot {
    bool busy = false;
    std::u16string user;
    friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

// "Talvo Server — alice が利用中 [監視]", cut to 127 units.
std::u16string trayTipText(const SessionSnapshot& state, bool monitor);

struct StatusLine {
    std::u16string text;
    bool busy = false;  // drawn in the busy colour
};
StatusLine statusLine(const SessionSnapshot& state, bool monitor);

// The server-list tooltip; hasService false when no presence service runs.
std::u16string serverListTip(bool hasService, const std::vector<NodeEndpoint>& list, bool monitor);

// Segment text: LF, CR, comma and semicolon separate pieces; each piece trimmed of
// spaces and tabs and made canonical; invalid pieces dropped.
std::vector<std::u16string> splitSegments(const std::u16string& text);
std::vector<std::string> parseMonitorIps(const std::u16string& text);
std::u16string joinSegments(const std::vector<std::u16string>& list);

}  // namespace pekto
