#include "server/presence/segments.h"

#include <algorithm>

#include "server/presence/presence_constants.h"

namespace pekto {

namespace presence {

std::chrono::seconds probeInterval(int probeSeconds) {
    return std::chrono::seconds(std::clamp(probeSeconds, kProbeSecondsMin, kProbeSecondsMax));
}

}  // namespace presence
}  // namespace pekto
