// The time between probe turns. The segment rules themselves are common/segments.h.
#pragma once

#include <chrono>

namespace pekto {

namespace presence {
// The time between probe turns: probeSeconds clamped to 60..86400.
std::chrono::seconds probeInterval(int probeSeconds);
}  // namespace presence

}  // namespace pekto
