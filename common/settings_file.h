// Reading and replacing the two settings files so that a hand-edited slip loses nothing:
// the read says (one line on standard error) where the file stops being JSON, and the
// first save over a file that is not JSON, or too large to be read, keeps its bytes as
// <file>.bad (0600, one copy, replaced the next time) before replacing it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pekto {

inline constexpr char kBadCopySuffix[] = ".bad";
// A broken file larger than this is replaced without a copy.
inline constexpr std::size_t kBadCopyMaxBytes = 16 * 1024 * 1024;

// The file's text when its size is 1..maxBytes; nullopt otherwise.
std::optional<std::string> readSettingsFile(const std::filesystem::path& path, std::size_t maxBytes);

// The .bad copy of a file that is there and would not be read whole (not JSON, or more
// than maxBytes), then the atomic replace. False when either fails; the file is then as
// it was.
bool replaceSettingsFile(const std::filesystem::path& path, std::string_view content, std::size_t maxBytes);

}  // namespace pekto
