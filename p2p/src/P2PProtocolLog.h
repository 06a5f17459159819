// One diagnostic line of the P2P protocol code on the process's one log (tag "p2p"):
// "[label] message", a failure unless said otherwise. Lines never hold key material, nor what a
// player or camera sent.
#pragma once

#include "TidewellLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

// While one lives on a thread, that thread's protocol lines are kept in it instead of written.
// Code that opens datagrams anyone may send holds the lines of each datagram and releases them
// only when its limiter of refusal lines lets the datagram be logged; otherwise they go with
// the hold. Holds nest: the innermost one keeps the lines.
class P2PLogHold {
public:
    static constexpr std::size_t kMaxLines = 8;

    P2PLogHold() : previous_(current()) { current() = this; }
    ~P2PLogHold() { current() = previous_; }
    P2PLogHold(const P2PLogHold&) = delete;
    P2PLogHold& operator=(const P2PLogHold&) = delete;

    // Writes the kept lines, as they would have been written without the hold.
    void release() {
        for (const Line& line : lines_) {
            TidewellLog_Print("p2p", line.level, "%s", line.text.c_str());
        }
        lines_.clear();
    }

    // The hold of this thread, or null.
    static P2PLogHold*& current() {
        thread_local P2PLogHold* hold = nullptr;
        return hold;
    }

    void keep(int level, const char* label, const char* text) {
        if (lines_.size() < kMaxLines) {
            lines_.push_back({level, std::string("[") + label + "] " + text});
        }
    }

private:
    struct Line {
        int level;
        std::string text;
    };
    P2PLogHold* previous_;
    std::vector<Line> lines_;
};

inline void p2pLogLine(int level, const char* label, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (P2PLogHold* hold = P2PLogHold::current()) {
        hold->keep(level, label, text);
        return;
    }
    TidewellLog_Print("p2p", level, "[%s] %s", label, text);
}

// A failure of the protocol code.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void
p2pLog(const char* label, const char* format, ...) {
    va_list args;
    va_start(args, format);
    p2pLogLine(QNTR::Log::kError, label, format, args);
    va_end(args);
}

// A line of another level (QNTR::Log), such as a notice of what the code decided by itself.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
inline void
p2pLogAt(int level, const char* label, const char* format, ...) {
    va_list args;
    va_start(args, format);
    p2pLogLine(level, label, format, args);
    va_end(args);
}
