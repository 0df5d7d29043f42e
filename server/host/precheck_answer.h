// The password pre-check request and its answer, free of sockets.
#pragma once

#include <string>
#include <string_view>

namespace pekto::host {

struct AuthSetting {
    bool required = false;
    std::u16string password;
};

enum class PreCheckVerdict { none, ok, wrongPassword, malformed };

// Decides the answer to one request as received (at most one receive's bytes).
PreCheckVerdict judgePreCheck(std::string_view request, const AuthSetting& setting);
// The bytes sent back: "NONE\n", "OK\n" or "NG\n" (wrong password and malformed alike).
std::string_view answerText(PreCheckVerdict verdict);

}  // namespace pekto::host
