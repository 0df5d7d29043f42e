// The segments a probe sweeps and the time between probe turns. The rules of one
// segment are common/segments.h.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace pekto {

namespace presence {
// The prefixes a sweep covers: those of the valid texts, each once, in list order, at
// most kSweepSegmentsMax (a hand-edited list of hundreds would hold the presence thread
// and any stop for minutes).
std::vector<std::string> sweepPrefixes(const std::vector<std::string>& segmentTexts);
// The time between probe turns: probeSeconds clamped to 60..86400.
std::chrono::seconds probeInterval(int probeSeconds);
}  // namespace presence

}  // namespace pekto
