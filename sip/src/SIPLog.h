// The SIP stack's log: one line per event, naming the function in square brackets before the
// text, on the process's one log (TidewellLog.h) under the tag "SIP".
#pragma once

// Formats one line (printf style, at most 1023 bytes) and logs it. Never logs secrets: callers
// pass no password, Authorization value or key. May be called from any thread.
void SIPLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
