// Digests: SHA-256 for ring positions and download checks, FNV-1a for clipboard echoes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pekto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
std::string toHex(const std::uint8_t* data, std::size_t size);  // lower case
inline std::string sha256Hex(std::string_view data) {
    const auto d = sha256(data);
    return toHex(d.data(), d.size());
}

constexpr std::uint64_t fnv1a64(std::string_view data) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : data) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace pekto
