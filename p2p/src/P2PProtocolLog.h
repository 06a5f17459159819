// One diagnostic line of the P2P protocol code on standard output: "[label] message". Lines
// never hold key material, nor what a player or camera sent.
#pragma once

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
        for (const std::string& line : lines_) {
            std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
        lines_.clear();
    }

    // The hold of this thread, or null.
    static P2PLogHold*& current() {
        thread_local P2PLogHold* hold = nullptr;
        return hold;
    }

    void keep(const char* label, const char* text) {
        if (lines_.size() < kMaxLines) {
            lines_.push_back(std::string("[") + label + "] " + text);
        }
    }

private:
    P2PLogHold* previous_;
    std::vector<std::string> lines_;
};

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void
p2pLog(const char* label, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (P2PLogHold* hold = P2PLogHold::current()) {
        hold->keep(label, text);
        return;
    }
    std::printf("[%s] %s\n", label, text);
    std::fflush(stdout);
}
