// Timings and names of the shadow back end, named once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pekto::capture {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kFramePeriod = 33ms;   // one capture turn while viewers remain
inline constexpr std::chrono::milliseconds kSetUpRetry = 500ms;   // after a failed lazy set-up
inline constexpr std::chrono::milliseconds kGaveUpLook = 200ms;   // client-list look after giving up on the viewers
// Changes waiting for a copy are merged into their extents beyond this many rectangles;
// this many failed copies in a row set the capture up again.
inline constexpr std::size_t kMaxPendingRects = 256;
inline constexpr int kMaxFailedGrabs = 30;

inline constexpr const char* kLogTag = "com.freerdp.server.shadow.x11";

// RDP input flags (MS-RDPBCGR 2.2.8.1.1.3.1.1), as FreeRDP passes them to the back end.
inline constexpr std::uint16_t kKbdExtended = 0x0100;
inline constexpr std::uint16_t kKbdExtended1 = 0x0200;
inline constexpr std::uint16_t kKbdRelease = 0x8000;
inline constexpr std::uint16_t kPtrWheelNegative = 0x0100;
inline constexpr std::uint16_t kPtrWheel = 0x0200;
inline constexpr std::uint16_t kPtrHWheel = 0x0400;
inline constexpr std::uint16_t kPtrMove = 0x0800;
inline constexpr std::uint16_t kPtrLeft = 0x1000;
inline constexpr std::uint16_t kPtrRight = 0x2000;
inline constexpr std::uint16_t kPtrMiddle = 0x4000;
inline constexpr std::uint16_t kPtrDown = 0x8000;
inline constexpr std::uint16_t kPtrWheelMask = 0x01FF;
inline constexpr std::uint16_t kPtrXButton1 = 0x0001;
inline constexpr std::uint16_t kPtrXButton2 = 0x0002;
inline constexpr int kWheelClick = 120;

// Scan codes with a meaning of their own beyond the table.
inline constexpr std::uint8_t kScanControl = 0x1D;  // with EXTENDED1: first half of Pause
inline constexpr std::uint8_t kScanNumLock = 0x45;

// X core buttons.
inline constexpr unsigned kButtonLeft = 1;
inline constexpr unsigned kButtonMiddle = 2;
inline constexpr unsigned kButtonRight = 3;
inline constexpr unsigned kButtonWheelUp = 4;
inline constexpr unsigned kButtonWheelDown = 5;
inline constexpr unsigned kButtonWheelLeft = 6;
inline constexpr unsigned kButtonWheelRight = 7;
inline constexpr unsigned kButtonBack = 8;
inline constexpr unsigned kButtonForward = 9;

// Spare key codes kept mapped for Unicode input; reused round-robin.
inline constexpr int kSpareKeycodes = 4;
// Unicode keys one viewer may hold down at once; further presses are dropped.
inline constexpr std::size_t kMaxHeldKeysyms = 16;

// X key codes of the evdev layout are the Linux input codes plus this.
inline constexpr unsigned kEvdevOffset = 8;
inline constexpr unsigned kXKeycodePause = 127;  // KEY_PAUSE

// The largest desktop side RDP carries; a larger screen fails the start.
inline constexpr int kMaxDesktopSide = 8192;

inline constexpr const char* kCaptureThreadName = "talvo-capture";

}  // namespace pekto::capture
