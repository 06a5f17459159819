// One diagnostic line of the P2P protocol code on standard output: "[label] message". Lines
// never hold key material, nor what a player or camera sent.
#pragma once

#include <cstdarg>
#include <cstdio>

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void p2pLog(const char* label, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("[%s] %s\n", label, text);
    std::fflush(stdout);
}
