// Library time: milliseconds since the epoch truncated to 32 bits, read through one clock
// source that tests can replace, so time-outs of tens of seconds are tested without waiting.
#pragma once

#include <atomic>
#include <cstdint>

namespace QNTR::Clock {

using Millis = std::uint32_t;

// A clock source returns milliseconds since 1970 (untruncated).
using Source = std::uint64_t (*)();

// The wall clock: seconds x 1000 + microseconds / 1000.
std::uint64_t wallClockMs();

// Replaces the clock source for the whole process; nullptr restores the wall clock.
void setSource(Source source);

// Now, in library time.
Millis nowMs();

// True while a replacement source is installed. Such a clock moves without telling anyone, so a
// thread that sleeps until a library time must not trust one long sleep to reach it.
bool replaced();

// The library's time-out test: true when now - mark (modulo 2^32) is greater than the limit.
// A mark that lies 0xFFFF0001 ms or more ahead of now (the clock wrapped past 2^32 after the
// mark was taken) is reset to 1 first. A mark no more than the limit ahead of now has not expired:
// threads take marks while another holds an older now.
bool expired(Millis now, Millis& mark, Millis limit);

// A hand-driven clock for tests: installed while it lives, advanced explicitly.
class ManualLibraryClock {
public:
    explicit ManualLibraryClock(std::uint64_t startMs = 1'700'000'000'000ULL);
    ~ManualLibraryClock();
    ManualLibraryClock(const ManualLibraryClock&) = delete;
    ManualLibraryClock& operator=(const ManualLibraryClock&) = delete;

    void advance(std::uint64_t ms) { now_.fetch_add(ms); }
    void set(std::uint64_t ms) { now_.store(ms); }
    // Back in time: what a thread holding an older now sees of a mark taken since.
    void rewind(std::uint64_t ms) { now_.fetch_sub(ms); }

private:
    static std::uint64_t read() { return now_.load(); }
    static inline std::atomic<std::uint64_t> now_{0};
};

}  // namespace QNTR::Clock
