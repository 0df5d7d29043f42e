#include "common/settings_file.h"

#include <errno.h>

#include <cstdio>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json.h"

namespace pekto {

std::string settingsFaultLine(const std::filesystem::path& path, std::size_t at) {
    return path.string() + ": not JSON from byte " + std::to_string(at) +
           " on; each setting is looked for by its own key, and the first save keeps the file as " +
           path.filename().string() + kBadCopySuffix;
}

std::optional<std::string> readSettingsFile(const std::filesystem::path& path, std::size_t maxBytes) {
    std::error_code ec;
    // Anything but a regular file (a FIFO would block the open) counts as missing.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    // One byte more than allowed tells a file that is too long.
    auto text = readFilePrefix(path, maxBytes + 1);
    if (!text || text->empty() || text->size() > maxBytes) return std::nullopt;
    if (const auto at = jsonObjectFault(*text))
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, settingsFaultLine(path, *at).c_str());
    return text;
}

bool replaceSettingsFile(const std::filesystem::path& path, std::string_view content, std::size_t maxBytes) {
    std::error_code ec;
    const auto size = std::filesystem::is_regular_file(path, ec) ? std::filesystem::file_size(path, ec) : 0;
    if (!ec && size > 0 && size <= kBadCopyMaxBytes) {
        const auto old = readFilePrefix(path, static_cast<std::size_t>(size));
        if (!old) return false;
        if ((old->size() > maxBytes || jsonObjectFault(*old)) &&
            !replaceFileAtomically(path.string() + kBadCopySuffix, *old))
            return false;
    }
    return replaceFileAtomically(path, content);
}

}  // namespace pekto
