#include "client/session/cert_pins.h"

#include <charconv>
#include <mutex>

#include "client/session/session_constants.h"
#include "common/atomic_file.h"
#include "common/settings_dir.h"

namespace pekto {
namespace {

// Read-modify-write of the pin file by sessions of this process.
std::mutex gPinFileMu;

bool isSha256Hex(std::string_view s) {
    if (s.size() != 64) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::uint16_t> parsePort(std::string_view s) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

PinTable readTable(const std::filesystem::path& file) {
    const auto text = readFilePrefix(file, session::kPinFileReadLimit);
    return text ? parsePins(*text) : PinTable{};
}

}  // namespace

bool isPinnableHost(std::string_view host) {
    if (host.empty()) return false;
    for (const char c : host)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    return true;
}

PinTable parsePins(std::string_view text) {
    PinTable pins;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto a = line.find(' ');
        if (a == std::string_view::npos) continue;
        const auto b = line.find(' ', a + 1);
        if (b == std::string_view::npos) continue;
        const std::string_view host = line.substr(0, a);
        const auto port = parsePort(line.substr(a + 1, b - a - 1));
        const std::string_view digest = line.substr(b + 1);
        if (!isPinnableHost(host) || !port || !isSha256Hex(digest)) continue;
        pins[{std::string(host), *port}] = std::string(digest);
    }
    return pins;
}

std::string formatPins(const PinTable& pins) {
    std::string out;
    for (const auto& [key, digest] : pins) {
        out += key.first;
        out += ' ';
        out += std::to_string(key.second);
        out += ' ';
        out += digest;
        out += '\n';
    }
    return out;
}

PinStore PinStore::inSettingsFolder() { return PinStore(settingsDir() / session::kPinFileName); }

std::optional<std::string> PinStore::find(const std::string& host, std::uint16_t port) const {
    std::lock_guard lock(gPinFileMu);
    const PinTable pins = readTable(file_);
    const auto it = pins.find({host, port});
    if (it == pins.end()) return std::nullopt;
    return it->second;
}

bool PinStore::save(const std::string& host, std::uint16_t port, const std::string& sha256) {
    if (!isPinnableHost(host) || port == 0 || !isSha256Hex(sha256)) return false;
    std::lock_guard lock(gPinFileMu);
    PinTable pins = readTable(file_);
    pins[{host, port}] = sha256;
    return replaceFileAtomically(file_, formatPins(pins));
}

bool admitCertificate(PinStore& store, const std::string& host, std::uint16_t port,
                      const std::string& presentedSha256, const CertificateDecision& decide) {
    if (!isPinnableHost(host) || !isSha256Hex(presentedSha256)) return false;
    const auto pinned = store.find(host, port);
    if (!pinned) {
        // A failed save only means the next connection counts as a first use again.
        store.save(host, port, presentedSha256);
        return true;
    }
    if (*pinned == presentedSha256) return true;
    if (!decide) return false;
    if (!decide(CertificateChange{host, port, *pinned, presentedSha256})) return false;
    store.save(host, port, presentedSha256);
    return true;
}

}  // namespace pekto
