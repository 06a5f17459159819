// The P2P layer's log lines, captured through the library's log hook from every thread, for
// tests that wait for a line or check that one was (or was not) written.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "TidewellLog.h"

namespace p2ptest {

inline std::mutex g_logMutex;
inline std::vector<std::string> g_log;

inline void captureLog(const char*, int, const char* format, va_list args) {
    char line[2048];
    std::vsnprintf(line, sizeof(line), format, args);
    const std::lock_guard lock(g_logMutex);
    g_log.emplace_back(line);
}

inline bool logHas(const std::string& text) {
    const std::lock_guard lock(g_logMutex);
    for (const std::string& line : g_log) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline int logCount(const std::string& text) {
    const std::lock_guard lock(g_logMutex);
    int count = 0;
    for (const std::string& line : g_log) {
        count += line.find(text) != std::string::npos;
    }
    return count;
}

// Every line so far, one per line: context for a failure.
inline std::string logText() {
    const std::lock_guard lock(g_logMutex);
    std::string text;
    for (const std::string& line : g_log) {
        text += line;
        text += '\n';
    }
    return text;
}

inline void clearLog() {
    const std::lock_guard lock(g_logMutex);
    g_log.clear();
}

// Captures the log lines while it lives; starts with none.
class LogCapture {
public:
    LogCapture() {
        clearLog();
        previous_ = TidewellLog_SetHook(&captureLog);
    }
    ~LogCapture() { TidewellLog_SetHook(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    TidewellLogHook previous_ = nullptr;
};

}  // namespace p2ptest
