#include "server/presence/segments.h"

#include <algorithm>

#include "common/socket.h"
#include "server/presence/presence_constants.h"

namespace pekto {

std::string normalizeSegmentPrefix(const std::string& text) {
    std::string s = text;
    const auto lead = s.find_first_not_of(" \t");
    if (lead == std::string::npos) return {};
    s.erase(0, lead);
    while (!s.empty() && (s.back() == '.' || s.back() == '/' || s.back() == ' ')) s.pop_back();
    if (s.empty()) return {};
    if (const auto slash = s.find('/'); slash != std::string::npos) s.resize(slash);
    if (s.empty()) return {};
    if (std::count(s.begin(), s.end(), '.') > 2) s.resize(s.rfind('.'));
    if (s.empty()) return {};
    const bool digitsAndDots = std::all_of(s.begin(), s.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
    if (!digitsAndDots || std::count(s.begin(), s.end(), '.') != 2) return {};
    return s;
}

namespace presence {

std::vector<std::string> sweepAddresses(const std::string& segmentText) {
    std::vector<std::string> out;
    const std::string prefix = normalizeSegmentPrefix(segmentText);
    if (prefix.empty()) return out;
    for (int n = kSweepFirstHost; n <= kSweepLastHost; ++n) {
        std::string address = prefix + "." + std::to_string(n);
        if (parseIpv4(address)) out.push_back(std::move(address));
    }
    return out;
}

std::vector<std::string> sweepPrefixes(const std::vector<std::string>& segmentTexts) {
    std::vector<std::string> out;
    for (const std::string& text : segmentTexts) {
        if (out.size() == kSweepSegmentsMax) break;
        std::string prefix = normalizeSegmentPrefix(text);
        if (!prefix.empty() && std::find(out.begin(), out.end(), prefix) == out.end()) out.push_back(std::move(prefix));
    }
    return out;
}

std::chrono::seconds probeInterval(int probeSeconds) {
    return std::chrono::seconds(std::clamp(probeSeconds, kProbeSecondsMin, kProbeSecondsMax));
}

}  // namespace presence
}  // namespace pekto
