// The flat JSON of the wire and the settings files: one reader view, two escapers,
// and the settings readers that look a key up among an object's members.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pekto {

// Read-only view over one flat JSON object; the text must outlive the view.
class JsonView {
public:
    explicit JsonView(std::string_view text) : size_(text.size()), data_(text.data()) {}

    // pos: in, the opening quote; out, just after the string.
    std::string parseString(std::uint64_t& pos) const;
    // Fills the requested optionals from the top-level member named key (last one wins).
    void walk(std::string_view key, std::optional<std::string>* text, std::optional<int>* number) const;
    std::optional<std::string> str(std::string_view key) const;
    std::optional<int> num(std::string_view key) const;

private:
    std::uint64_t size_;
    const char* data_;
};

// Wire form: quote, backslash and LF escaped; every other control byte dropped.
std::string jsonEscapeWire(std::string_view s);
// File form: as the wire form, but CR and TAB kept as escapes; undone by jsonUnescape.
std::string jsonEscapeFile(std::string_view s);
// Undoes the file form; hex escapes stay as written.
std::string jsonUnescape(std::string_view raw);

// Settings readers. Each reads the value of the first member named key (names compared
// after unescaping) that the settings walk (forEachSettingsMember) meets; a value equal to
// a key name, or a key inside a nested value the walk skips, never matches. Outputs are
// written only on success.
bool extractString(const std::string& json, const char* key, std::string& out);
bool extractInt64(const std::string& json, const char* key, std::int64_t& out);
// true or false exactly; any other value leaves out as it was.
void extractBool(const std::string& json, const char* key, bool& out);
// Offset of the value of the first member named key, found as the settings readers find it.
std::optional<std::size_t> findSettingValue(std::string_view json, std::string_view key);

// Offset of the value of the first top-level member named key, by the strict walk.
std::optional<std::size_t> findMemberValue(std::string_view json, std::string_view key);
// Offset just past the value starting at pos (strings skipped whole, brackets counted
// outside strings); nullopt when the text ends inside it.
std::optional<std::size_t> jsonValueEnd(std::string_view json, std::size_t pos);

using MemberVisit = std::function<bool(const std::string& name, std::size_t valueAt)>;
struct MemberWalk {
    bool stopped = false;             // visit returned false
    bool closed = false;              // the walk ended at the object's closing brace
    std::optional<std::size_t> slip;  // the first byte that could not be read as a member
};
// Each top-level member of the object at json's start (after a UTF-8 byte-order mark and
// blanks), in order: its name (unescaped) and the offset of its value. Stops at the
// closing brace, at the first slip, or when visit returns false.
MemberWalk forEachMember(std::string_view json, const MemberVisit& visit);
// The same walk, but past a slip (a doubled comma, a comment, an unquoted key, text
// before the brace) it takes up again at the next quoted string that is followed by a
// colon, strings skipped whole: a slip hides only what it covers.
MemberWalk forEachSettingsMember(std::string_view json, const MemberVisit& visit);

// Offset of the first byte at which the text stops being one JSON object (a UTF-8
// byte-order mark first and blanks around it allowed); nullopt when it is one.
std::optional<std::size_t> jsonObjectFault(std::string_view json);

}  // namespace pekto
