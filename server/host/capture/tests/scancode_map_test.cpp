/*
 * Checks xKeycodeForScancode against a table of scan codes with their expected X key codes, then
 * against codes that must give 0. Both tests walk rows of the same struct, whose key text only
 * names the row when a check fails. The function is called directly, so neither a display nor any
 * set-up is needed.
 */
#include "server/host/capture/scancode_map.h"

#include <gtest/gtest.h>

#include "server/host/capture/capture_constants.h"

namespace pekto::capture {
namespace {

struct Case {
    std::uint8_t scan;
    // Part of the lookup, not a detail: scan 0x1D is key 37 when plain and 105 when extended.
    bool extended;
    unsigned keycode;  // X key code of the evdev layout
    const char* key;
};

// X key codes as xkeyboard-config's evdev keycodes name them.
constexpr Case kCases[] = {
    {0x01, false, 9, "Escape"},       {0x02, false, 10, "1"},          {0x0E, false, 22, "BackSpace"},
    {0x0F, false, 23, "Tab"},         {0x10, false, 24, "q"},          {0x1C, false, 36, "Return"},
    {0x1D, false, 37, "Control_L"},   {0x1E, false, 38, "a"},          {0x29, false, 49, "grave"},
    {0x2A, false, 50, "Shift_L"},     {0x36, false, 62, "Shift_R"},    {0x37, false, 63, "KP_Multiply"},
    {0x38, false, 64, "Alt_L"},       {0x39, false, 65, "space"},      {0x3A, false, 66, "Caps_Lock"},
    {0x3B, false, 67, "F1"},          {0x44, false, 76, "F10"},        {0x45, false, 77, "Num_Lock"},
    {0x46, false, 78, "Scroll_Lock"}, {0x47, false, 79, "KP_7"},       {0x53, false, 91, "KP_Delete"},
    {0x56, false, 94, "less (102nd)"}, {0x57, false, 95, "F11"},       {0x58, false, 96, "F12"},
    {0x70, false, 101, "Hiragana_Katakana"}, {0x73, false, 97, "backslash (Ro)"},
    {0x79, false, 100, "Henkan"},     {0x7B, false, 102, "Muhenkan"},  {0x7D, false, 132, "yen"},
    {0x1C, true, 104, "KP_Enter"},    {0x1D, true, 105, "Control_R"},  {0x35, true, 106, "KP_Divide"},
    {0x37, true, 107, "Print"},       {0x38, true, 108, "Alt_R"},      {0x46, true, 127, "Pause (Break)"},
    {0x47, true, 110, "Home"},        {0x48, true, 111, "Up"},         {0x49, true, 112, "Prior"},
    {0x4B, true, 113, "Left"},        {0x4D, true, 114, "Right"},      {0x4F, true, 115, "End"},
    {0x50, true, 116, "Down"},        {0x51, true, 117, "Next"},       {0x52, true, 118, "Insert"},
    {0x53, true, 119, "Delete"},      {0x5B, true, 133, "Super_L"},    {0x5C, true, 134, "Super_R"},
    {0x5D, true, 135, "Menu"},        {0x20, true, 121, "XF86AudioMute"}, {0x30, true, 123, "XF86AudioRaiseVolume"},
};

TEST(ScancodeMap, MapsScanCodesToEvdevKeycodes) {
    for (const Case& c : kCases) {
        // The scan code is cast to int for the message because a std::uint8_t would print as a
        // character, not as hex digits.
        EXPECT_EQ(xKeycodeForScancode(c.scan, c.extended), c.keycode)
            << c.key << " scan 0x" << std::hex << int(c.scan) << (c.extended ? " extended" : "");
    }
}

TEST(ScancodeMap, UnknownCodesHaveNoKey) {
    // The last two rows use codes that do have a plain key in kCases (0x1E is 38, 0x2A is 50), so
    // a lookup that ignored the extended flag would fail here.
    for (const Case& c : {Case{0x00, false, 0, "none"}, Case{0x7F, false, 0, "beyond"}, Case{0x80, false, 0, "break bit"},
                          Case{0xFF, true, 0, "beyond"}, Case{0x1E, true, 0, "extended a"},
                          Case{0x2A, true, 0, "fake shift"}}) {
        EXPECT_EQ(xKeycodeForScancode(c.scan, c.extended), 0u) << c.key;
    }
    // The same key code that extended 0x46 gives in kCases.
    EXPECT_EQ(kXKeycodePause, 127u);
}

}  // namespace
}  // namespace pekto::capture
