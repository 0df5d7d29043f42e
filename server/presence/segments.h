// Probe segments: the prefix of three dotted parts that a sweep covers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace pekto {

// "192.168.1.0/24", "192.168.1" and "192.168.1.55" all give "192.168.1"; empty when
// the text is no valid segment.
std::string normalizeSegmentPrefix(const std::string& text);

namespace presence {
// The sweep addresses of a segment text (prefix.1 .. prefix.254) that parse as IPv4.
std::vector<std::string> sweepAddresses(const std::string& segmentText);
// The prefixes a sweep covers: those of the valid texts, each once, in list order, at
// most kSweepSegmentsMax (a hand-edited list of hundreds would hold the presence thread
// and any stop for minutes).
std::vector<std::string> sweepPrefixes(const std::vector<std::string>& segmentTexts);
// The time between probe turns: probeSeconds clamped to 60..86400.
std::chrono::seconds probeInterval(int probeSeconds);
}  // namespace presence

}  // namespace pekto
