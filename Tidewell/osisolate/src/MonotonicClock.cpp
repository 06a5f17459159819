/*
 * Reads time through one process-wide function pointer and falls back to CLOCK_MONOTONIC while
 * none is installed.
 */
#include "MonotonicClock.h"

#include <ctime>

namespace QNTR::MonotonicClock {
namespace {
std::atomic<Source> g_source{nullptr};
}

std::uint64_t systemMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

void setSource(Source source) { g_source.store(source); }

std::uint64_t nowMs() {
    const Source source = g_source.load();
    return source != nullptr ? source() : systemMs();
}

// The start value is stored before the source is installed, so a concurrent nowMs() cannot pick up
// the value an earlier clock left behind.
ManualMonotonicClock::ManualMonotonicClock(std::uint64_t startMs) {
    now_.store(startMs);
    setSource(&ManualMonotonicClock::read);
}

ManualMonotonicClock::~ManualMonotonicClock() { setSource(nullptr); }

}  // namespace QNTR::MonotonicClock
