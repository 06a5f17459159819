// Small text helpers shared by the SIP stack's readers: bounded views, blanks, fixed-field
// copies and range-checked decimal numbers. Nothing here reads past a view's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace siptext {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view skipBlanks(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && isBlank(v[i])) {
        ++i;
    }
    return v.substr(i);
}

inline std::string_view trimRight(std::string_view v) {
    while (!v.empty() && isBlank(v.back())) {
        v.remove_suffix(1);
    }
    return v;
}

inline std::string_view trim(std::string_view v) { return trimRight(skipBlanks(v)); }

// Copies at most capacity - 1 characters and a NUL.
inline void copyCut(char* out, std::size_t capacity, std::string_view v) {
    const std::size_t n = v.size() < capacity - 1 ? v.size() : capacity - 1;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = v[i];
    }
    out[n] = '\0';
}

// Copies the characters that are not blanks, at most capacity - 1 of them, and a NUL.
inline void copyNoBlanks(char* out, std::size_t capacity, std::string_view v) {
    std::size_t n = 0;
    for (char c : v) {
        if (n + 1 >= capacity) {
            break;
        }
        if (!isBlank(c)) {
            out[n++] = c;
        }
    }
    out[n] = '\0';
}

inline bool startsWith(std::string_view v, std::string_view prefix) { return v.substr(0, prefix.size()) == prefix; }

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Reads the decimal digits at the start of v (at least one, at most maxDigits when not 0) into
// value, refusing a number above maxValue. `used` is the count of digits read.
inline bool readUnsigned(std::string_view v, std::uint64_t maxValue, std::uint64_t& value, std::size_t& used,
                         std::size_t maxDigits = 0) {
    value = 0;
    used = 0;
    while (used < v.size() && v[used] >= '0' && v[used] <= '9') {
        if (maxDigits != 0 && used == maxDigits) {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(v[used] - '0');
        if (value > maxValue) {
            return false;
        }
        ++used;
    }
    return used > 0;
}

// The leading decimal number of v after blanks, with an optional sign, as the C library's atoi
// reads it but clamped to the 32-bit range: no digits read as 0.
inline std::int32_t readClampedInt(std::string_view v) {
    v = skipBlanks(v);
    bool negative = false;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (std::size_t i = 0; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        value = value * 10 + (v[i] - '0');
        if (value > INT32_MAX) {
            value = static_cast<std::int64_t>(INT32_MAX) + 1;
            break;
        }
    }
    if (negative) {
        return static_cast<std::int32_t>(-(value > INT32_MAX ? INT32_MAX : value));
    }
    return static_cast<std::int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

}  // namespace siptext
