// UTF-8 / UTF-16 conversion, name trimming and locale-free ASCII helpers.
#pragma once

#include <string>
#include <string_view>

namespace pekto {

// Ill-formed input becomes U+FFFD; conversion stops at the first NUL.
std::u16string utf8ToWide(const std::string& utf8);
std::string wideToUtf8(const std::u16string& wide);

// Appends the UTF-8 form of one code point; a lone surrogate gets its 3-byte form.
void appendUtf8(std::string& out, char32_t cp);

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// At most max bytes of text, never ending inside a UTF-8 sequence.
std::string cutUtf8(std::string_view text, std::size_t max);

// Replaces every ill-formed UTF-8 sequence with U+FFFD, keeps NUL bytes.
std::string sanitizeUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// Trailing TAB/LF/CR/SPACE and leading SPACE/TAB go; at most maxUnits (32 for a name)
// remain, never ending in half a surrogate pair.
inline constexpr std::size_t kMaxNameUnits = 32;
std::u16string trimName(std::u16string name, std::size_t maxUnits = kMaxNameUnits);

// The C locale's isspace, whatever locale Qt has set.
constexpr bool isAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);

}  // namespace pekto
