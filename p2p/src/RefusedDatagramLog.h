// The log lines about datagrams a socket refuses, bounded. Sockets of the client are bound to
// every address, so anyone can spray them; a line per datagram would let a stranger fill the
// log. The first refusal is written in full by the caller; later ones are only counted, and
// the count goes out as one line once an interval has passed (checked at every refusal and at
// every tick()) and when the socket goes (flush()).
//
// One limiter per socket and kind of refusal, used only by the thread that reads the socket.
// Time comes from the monotonic clock, which tests replace.
#pragma once

#include <algorithm>
#include <cstdint>

#include "MonotonicClock.h"
#include "ProxyLog.h"

class RefusedDatagramLog {
public:
    static constexpr std::uint64_t kIntervalMs = 10'000;

    // label: the log label of the count line; what: the refused datagrams, in the plural, as
    // the count line names them ("datagrams from an unknown sender dropped"). Both are static
    // texts.
    RefusedDatagramLog(const char* label, const char* what) : label_(label), what_(what) {}
    ~RefusedDatagramLog() { flush(); }
    RefusedDatagramLog(const RefusedDatagramLog&) = delete;
    RefusedDatagramLog& operator=(const RefusedDatagramLog&) = delete;

    // One refused datagram: true when the caller writes its line in full now (the first one
    // after a quiet interval), false when it was only counted.
    bool admit() {
        tick();
        if (!counting_) {
            counting_ = true;
            startMs_ = QNTR::MonotonicClock::nowMs();
            count_ = 0;
            return true;
        }
        ++count_;
        return false;
    }

    // Writes the count once the interval has passed. A spray that goes on stays counted (no
    // second line in full); after an interval without refusals the next one is written in full.
    void tick() {
        if (!counting_) {
            return;
        }
        const std::uint64_t now = QNTR::MonotonicClock::nowMs();
        if (now - startMs_ < kIntervalMs) {
            return;
        }
        if (count_ == 0) {
            counting_ = false;
            return;
        }
        writeCount(now);
        startMs_ = now;
        count_ = 0;
    }

    // The socket goes: the pending count is written now, and the next refusal (on the socket
    // that replaces it) is written in full.
    void flush() {
        if (counting_ && count_ > 0) {
            writeCount(QNTR::MonotonicClock::nowMs());
        }
        counting_ = false;
        count_ = 0;
    }

private:
    void writeCount(std::uint64_t now) {
        // Whole seconds, rounded up: a count never claims a shorter time than it took.
        const std::uint64_t seconds = std::max<std::uint64_t>(1, (now - startMs_ + 999) / 1000);
        P2P_LOG(label_, "%llu more %s in the last %llu s", static_cast<unsigned long long>(count_), what_,
                static_cast<unsigned long long>(seconds));
    }

    const char* label_;
    const char* what_;
    bool counting_ = false;
    std::uint64_t startMs_ = 0;
    std::uint64_t count_ = 0;
};
