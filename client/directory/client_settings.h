// The viewer's settings record and client-settings.json.
//
// gSettings is replaced by loadClientSettings once, on the UI thread, before any other
// thread exists; afterwards only the UI thread changes it, holding gSettingsMu while it
// changes adminServerIps, the two intervals or history. The finder thread only copies
// those four fields under gSettingsMu. Nothing else is done under that lock.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/directory/directory_constants.h"
#include "client/directory/history.h"

namespace pekto {

struct ClientSettings {
    std::u16string clientName;
    std::u16string adminServerIps;  // one address per line (splitAdminIps)
    int listRefreshMinutes = directory::kListRefreshDefault;  // 1..1440
    int livenessIntervalSec = directory::kLivenessDefault;    // 10..3600
    std::map<std::u16string, std::u16string> memos;          // ordered by UTF-16 units
    std::vector<HistoryEntry> history;                        // newest first
};

extern ClientSettings gSettings;
extern std::mutex gSettingsMu;

// Reads the file into gSettings, then falls back to the label files for the name.
void loadClientSettings();
// Writes the file (atomically, 0600, whole length checked; a file there that is not JSON
// is kept as client-settings.json.bad first) and then the label file; true when the
// settings file was written. Never changes the record.
bool saveClientSettings(const ClientSettings& settings);

// The pieces, for tests and tools.
std::filesystem::path clientSettingsPath();
std::string clientSettingsText(const ClientSettings& settings);
// Every field from the text, past any slip (each key on its own); the name fallback is
// not applied.
ClientSettings parseClientSettings(const std::string& text);
// Appends the entries of the top-level "history" array.
void extractHistory(const std::string& text, std::vector<HistoryEntry>& out);

}  // namespace pekto
