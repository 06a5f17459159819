// Tidewell: the streaming library's flat function API. One instance per process, one connection
// per stream; whole media frames and status codes come back through callbacks.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// The library's one log function: level (2 error, 3 notice, 4 streamer event, 5 information),
// source file, line, printf format and arguments. It forwards to the installed log hook and
// drops the message while none is installed.
void Tidewell_PrintMessage(int level, const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif
