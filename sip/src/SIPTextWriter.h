// Writes formatted text into a fixed buffer for the SIP composers. A piece that does not fit
// whole marks the writer as overflowed and is not written, so a caller never sends a message
// with a header cut or missing.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

struct SIPTextWriter {
    char* out;
    std::size_t capacity;  // bytes offered, the NUL included
    std::size_t used = 0;
    bool overflow = false;

    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (overflow || capacity == 0) {
            overflow = true;
            return;
        }
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(out + used, capacity - used, format, args);
        va_end(args);
        if (n < 0 || used + static_cast<std::size_t>(n) + 1 > capacity) {
            out[used] = '\0';
            overflow = true;
            return;
        }
        used += static_cast<std::size_t>(n);
    }

    // A quoted-string value: a double quote or a backslash inside gets a backslash before it.
    void addQuoted(const char* value) {
        add("\"");
        for (const char* c = value; *c != '\0' && !overflow; ++c) {
            if (*c == '"' || *c == '\\') {
                add("\\%c", *c);
            } else {
                add("%c", *c);
            }
        }
        add("\"");
    }
};
