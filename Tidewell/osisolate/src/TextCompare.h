// Helpers for protocol text (header names, SDP encoding names and parameters, model names):
// case-insensitive compares and hexadecimal digits, ASCII only, whatever the process locale says,
// since the application's toolkit sets the user's locale and a protocol token is never localised.
// The one copy for the whole library.
#pragma once

#include <cstddef>
#include <string_view>

namespace QNTR {

inline constexpr char Text_LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline constexpr bool Text_EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Text_LowerAscii(a[i]) != Text_LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

inline constexpr bool Text_StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && Text_EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Position of key in text at or after from, ignoring case; npos when it is not there, and for an
// empty key (which names nothing to look for).
inline constexpr std::size_t Text_FindNoCase(std::string_view text, std::string_view key, std::size_t from = 0) {
    if (key.empty() || from > text.size() || text.size() - from < key.size()) {
        return std::string_view::npos;
    }
    for (std::size_t at = from; at + key.size() <= text.size(); ++at) {
        if (Text_EqualsNoCase(text.substr(at, key.size()), key)) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The value of a hexadecimal digit in either case, or -1 for any other character.
inline constexpr int Text_HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = Text_LowerAscii(c);
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}

}  // namespace QNTR
