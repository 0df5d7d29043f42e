// The user's folders, the per-user product folder, paths inside it, and the name-label
// files.
//
// One rule for every folder of the user (settings, autostart entry, password key,
// instance lock): the XDG variable when it is an absolute path, else the folder under
// $HOME (when absolute), else under the passwd entry's home. The product folder is
// "talvo" in the config folder; only when no home is known, the current folder, where
// the settings files lie in the folder itself and the other files in ./talvo. The older
// folder "pekto" beside "talvo" is only ever read. Folders are created 0700.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pekto {

inline constexpr std::string_view kProductFolder = "talvo";
inline constexpr std::string_view kOlderFolder = "pekto";

struct FolderEnvironment {
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> home;
    std::optional<std::string> passwdHome;
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> xdgRuntimeDir;
};

struct UserFolders {
    std::optional<std::filesystem::path> config;   // $XDG_CONFIG_HOME, ~/.config
    std::optional<std::filesystem::path> data;     // $XDG_DATA_HOME, ~/.local/share
    std::optional<std::filesystem::path> runtime;  // $XDG_RUNTIME_DIR; no home fallback
};

struct ProductFolders {
    std::filesystem::path settingsDir;  // where the two settings files go
    std::filesystem::path productDir;   // label files and shared-memos.json
    std::filesystem::path olderDir;     // read only
};

// Pure: the folders the environment gives; none where no home is known.
UserFolders resolveUserFolders(const FolderEnvironment& env);
ProductFolders resolveProductFolders(const FolderEnvironment& env);
FolderEnvironment currentFolderEnvironment();
// This process's folders.
UserFolders userFolders();

// Overrides the environment for this process (tests and the test driver).
void setProductFoldersForTesting(std::optional<ProductFolders> folders);

// Each creates its folder (0700) before returning.
std::filesystem::path settingsDir();
std::filesystem::path namePath(std::string_view file);

// The name a label file holds (trimmed, at most 32 units), empty when none.
std::u16string loadNameFromPath(const std::filesystem::path& path);
// The product folder first, then the older one.
std::u16string loadName(std::string_view file);
// Writes the trimmed name as UTF-8, no BOM or line end, replacing the whole file.
bool writeLabelFile(const std::filesystem::path& path, const std::u16string& name);

}  // namespace pekto
