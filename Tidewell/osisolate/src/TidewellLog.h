// The library's log: every message goes through Tidewell_PrintMessage to one process-wide hook;
// without a hook nothing is written. Messages never carry passwords, keys or session cookies.
#pragma once

#include <cstdarg>

#include "Tidewell.h"

// Receives every library message: the tag "Tidewell", the level, the printf format and its
// arguments. It runs on whichever library thread logged, so it must be thread-safe.
using TidewellLogHook = void (*)(const char* tag, int level, const char* format, va_list args);

// Installs the hook (nullptr removes it). Returns the previous one.
TidewellLogHook TidewellLog_SetHook(TidewellLogHook hook);

namespace QNTR::Log {
inline constexpr int kError = 2;
inline constexpr int kNotice = 3;
inline constexpr int kEvent = 4;
inline constexpr int kInfo = 5;
}  // namespace QNTR::Log

#define TDWL_LOG(level, ...) Tidewell_PrintMessage((level), __FILE__, __LINE__, __VA_ARGS__)
