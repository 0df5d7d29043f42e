#include "server/host/precheck_answer.h"

#include "common/text.h"
#include "server/host/host_constants.h"
#include "server/host/password_compare.h"

namespace pekto::host {

PreCheckVerdict judgePreCheck(std::string_view request, const AuthSetting& setting) {
    // The byte after the tag is not examined: "TALVO-AUTHx\n..." counts as the tag.
    if (request.size() < kPreCheckTag.size() || request.substr(0, kPreCheckTag.size()) != kPreCheckTag)
        return PreCheckVerdict::malformed;
    if (!setting.required) return PreCheckVerdict::none;

    std::string_view candidate;
    if (const auto lf = request.find('\n'); lf != std::string_view::npos) candidate = request.substr(lf + 1);
    while (!candidate.empty() && (candidate.back() == '\n' || candidate.back() == '\r'))
        candidate.remove_suffix(1);
    // utf8ToWide stops at a NUL byte, as the wire format wants.
    const std::u16string given = utf8ToWide(std::string(candidate));
    return passwordsEqual(given, setting.password) ? PreCheckVerdict::ok : PreCheckVerdict::wrongPassword;
}

std::string_view answerText(PreCheckVerdict verdict) {
    switch (verdict) {
        case PreCheckVerdict::none: return kAnswerNone;
        case PreCheckVerdict::ok: return kAnswerOk;
        case PreCheckVerdict::wrongPassword:
        case PreCheckVerdict::malformed: break;
    }
    return kAnswerNg;
}

}  // namespace pekto::host
