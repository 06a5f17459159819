// The process's one log: the library's messages and those of every module above it go through
// one process-wide hook, filtered by one level; without a hook nothing is written. The program
// installs the hook and sets the level once at start; a test installs a capture instead.
// Messages never carry passwords, keys or session cookies.
#pragma once

#include <cstdarg>
#include <optional>
#include <string_view>

#include "Tidewell.h"

// Receives every message that passes the level: the tag (the library's is "Tidewell", a module
// above it gives its own), the level, the printf format and its arguments. It runs on whichever
// thread logged, so it must be thread-safe.
using TidewellLogHook = void (*)(const char* tag, int level, const char* format, va_list args);

// Installs the hook (nullptr removes it). Returns the previous one.
TidewellLogHook TidewellLog_SetHook(TidewellLogHook hook);

namespace QNTR::Log {
// Levels: the smaller, the more serious. kOff only serves as a threshold that lets nothing pass.
inline constexpr int kOff = 1;
inline constexpr int kError = 2;
inline constexpr int kNotice = 3;
inline constexpr int kEvent = 4;
inline constexpr int kInfo = 5;

// The level a setting names: "off", "error", "notice", "event" or "info", in any case and
// without surrounding blanks; none for anything else.
std::optional<int> levelNamed(std::string_view name);
}  // namespace QNTR::Log

// The most detailed level passed on: a message whose level is above it is dropped before it is
// formatted. Until it is set every level passes. Returns the previous threshold.
int TidewellLog_SetLevel(int level);
int TidewellLog_Level();

// One message of a module above the library, under that module's tag; filtered and delivered
// as the library's own messages are.
void TidewellLog_Print(const char* tag, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

#define TDWL_LOG(level, ...) Tidewell_PrintMessage((level), __FILE__, __LINE__, __VA_ARGS__)
