// The P2P layer's log line: the function's label in square brackets, then the text. It goes
// through the library's log hook. Never pass a player's or a camera's bytes: the relay carries
// Basic and Digest headers in the clear.
#pragma once

#include "TidewellLog.h"

#define P2P_LOG(label, format, ...) TDWL_LOG(QNTR::Log::kInfo, "[%s] " format, label __VA_OPT__(, ) __VA_ARGS__)
#define P2P_ERROR(label, format, ...) TDWL_LOG(QNTR::Log::kError, "[%s] " format, label __VA_OPT__(, ) __VA_ARGS__)
