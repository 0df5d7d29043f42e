// Trust on first use for the servers' self-made certificates.
//
// The first certificate seen at an address and port is pinned (its SHA-256 in a small
// file of the settings folder) and accepted; the same one later is accepted silently;
// a different one is put to the decision callback, and only its yes re-pins it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pekto {

struct CertificateChange {
    std::string host;
    std::uint16_t port = 0;
    std::string pinnedSha256;     // lower-case hex
    std::string presentedSha256;  // lower-case hex
};
// True accepts the new certificate and pins it; false refuses the connection.
using CertificateDecision = std::function<bool(const CertificateChange&)>;

// Pure: the pin file's text, one "host port sha256hex" line per server.
// Lines that do not parse are skipped; for a repeated key the last line wins.
using PinTable = std::map<std::pair<std::string, std::uint16_t>, std::string>;
PinTable parsePins(std::string_view text);
std::string formatPins(const PinTable& pins);
// A host that can stand in a line: printable ASCII without blanks.
bool isPinnableHost(std::string_view host);

class PinStore {
public:
    explicit PinStore(std::filesystem::path file) : file_(std::move(file)) {}
    // The file in the settings folder.
    static PinStore inSettingsFolder();

    std::optional<std::string> find(const std::string& host, std::uint16_t port) const;
    bool save(const std::string& host, std::uint16_t port, const std::string& sha256);
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

// Whether to trust the presented certificate (see the header comment). The decision
// runs on the calling thread; an empty one refuses. A host that cannot be keyed is refused.
bool admitCertificate(PinStore& store, const std::string& host, std::uint16_t port,
                      const std::string& presentedSha256, const CertificateDecision& decide);

}  // namespace pekto
