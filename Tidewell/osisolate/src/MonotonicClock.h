// A monotonic clock in milliseconds for time-outs that a wall-clock step must neither fire nor
// hold off (the P2P sessions and listeners, the SIP stack). Like the library clock, its source
// can be replaced for the whole process, so tests drive time-outs of seconds without waiting.
#pragma once

#include <atomic>
#include <cstdint>

namespace QNTR::MonotonicClock {

// Milliseconds since an arbitrary fixed point; never goes back.
using Source = std::uint64_t (*)();

// CLOCK_MONOTONIC in milliseconds.
std::uint64_t systemMs();

// Replaces the source for the whole process; nullptr restores CLOCK_MONOTONIC.
void setSource(Source source);

// Now, from the installed source.
std::uint64_t nowMs();

// A hand-driven monotonic clock for tests: installed while it lives, advanced explicitly.
// It only moves forward: a wall-clock step is simulated by changing the library clock, never
// this one.
class ManualMonotonicClock {
public:
    explicit ManualMonotonicClock(std::uint64_t startMs = 1'000'000);
    ~ManualMonotonicClock();
    ManualMonotonicClock(const ManualMonotonicClock&) = delete;
    ManualMonotonicClock& operator=(const ManualMonotonicClock&) = delete;

    void advance(std::uint64_t ms) { now_.fetch_add(ms); }
    std::uint64_t now() const { return now_.load(); }

private:
    static std::uint64_t read() { return now_.load(); }
    static inline std::atomic<std::uint64_t> now_{0};
};

}  // namespace QNTR::MonotonicClock
