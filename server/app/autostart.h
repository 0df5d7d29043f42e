// Start at logon: the XDG autostart entry ~/.config/autostart/talvo-server.desktop,
// which exists exactly while the setting is on (any file of that name counts as on).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pekto {

inline constexpr char kAutostartFileName[] = "talvo-server.desktop";

// autostart in the user's config folder (UserFolders), else in the current folder.
std::filesystem::path autostartFolder();

// One Exec argument quoted by the Desktop Entry rules (inside double quotes `"`, `` ` ``,
// `$` and `\` are backslashed, `%` doubled, then the string level doubles backslashes).
// nullopt for a path with control characters, which no Exec line can carry.
std::optional<std::string> quoteExecArgument(const std::string& path);

// The whole entry that starts the program at path; nullopt when the path cannot be quoted.
std::optional<std::string> autostartEntryText(const std::string& programPath);

// The program a /proc/self/exe link text names. A file replaced while the program runs
// (a package upgrade) reads "<path> (deleted)": the path when a file is there again,
// else empty.
std::string programPathFromExeLink(std::string link, const std::function<bool(const std::string&)>& isFile);
// The running program; empty when it cannot be told.
std::string runningProgramPath();

bool autostartEntryExists(const std::filesystem::path& entry);
// On: writes the entry for programPath (atomically); without a program path an entry
// that exists is kept as it was. Off: removes it, a missing one counting as success.
// False on failure.
bool setAutostartEntry(const std::filesystem::path& entry, bool on, const std::string& programPath);

}  // namespace pekto
