// RDP scan codes (set 1, with the extended flag) to X key codes of the evdev layout
// (the Linux input code plus 8), the layout of Xorg and Xvfb with the default rules.
#pragma once

#include <cstdint>

namespace pekto::capture {

// 0 when the scan code has no key.
unsigned xKeycodeForScancode(std::uint8_t code, bool extended);

}  // namespace pekto::capture
