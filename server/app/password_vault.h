// The connection password at rest: AES-256-GCM under a random per-user key kept in a
// 0600 file, stored as Base64 of magic | nonce | ciphertext | tag. Stands in for the
// per-user data protection of the Windows form. A stored value that begins with the
// Base64 text of the magic is ours, and when it cannot be opened it is unreadable, never
// a password; only a value without that beginning is a plain-text password from an
// older file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/app/server_settings.h"

namespace pekto {

inline constexpr std::string_view kVaultMagic = "TLVP1";
inline constexpr std::size_t kVaultKeyBytes = 32;
inline constexpr std::size_t kVaultNonceBytes = 12;
inline constexpr std::size_t kVaultTagBytes = 16;

std::string base64Encode(std::string_view bytes);
// Standard alphabet with padding; nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text);

// How every stored form begins: the Base64 characters that the magic alone decides.
std::string_view vaultTextPrefix();

// server-password.key in the product folder of the user's data folder (UserFolders).
std::filesystem::path defaultVaultKeyPath();

class PasswordVault {
public:
    // report: a line on a key file that is refused or replaced (it names the file);
    // standard error when none is given.
    explicit PasswordVault(std::filesystem::path keyFile, std::function<void(const std::string&)> report = {});

    // Creates the key on first use, and replaces a file of ours that cannot be a key (the
    // wrong size, 0 bytes after a crash); nullopt when no key can be had.
    std::optional<std::string> protect(const std::string& utf8) const;
    PasswordCodec::Opened open(const std::string& stored, std::string& utf8) const;

    PasswordCodec codec() const;

private:
    enum class KeyState { ok, missing, wrongSize, refused };
    struct KeyRead {
        KeyState state;
        std::string key;
    };
    // Opened without following links; a key only when it is a regular file of ours,
    // mode 0600, of exactly the key's size. Refusals are reported.
    KeyRead readKey() const;
    std::optional<std::string> readOrCreateKey() const;

    std::filesystem::path keyFile_;
    std::function<void(const std::string&)> report_;
};

}  // namespace pekto
