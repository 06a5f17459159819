// The SIP stack's log: one line per event, naming the function in square brackets before the
// text and ending in CR LF, written to standard output unless a test or the application installs
// a sink of its own.
#pragma once

#include <functional>
#include <string>

// Formats one line (printf style), adds CR LF and hands it to the sink. Never logs secrets:
// callers pass no password, Authorization value or key.
void SIPLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives each whole line, CR LF included. May be called from any thread; an empty sink
// restores standard output.
using SIPLogSink = std::function<void(const std::string& line)>;
void SIPLog_SetSink(SIPLogSink sink);
