#include "LibraryClock.h"

#include <sys/time.h>

namespace QNTR::Clock {
namespace {
std::atomic<Source> g_source{nullptr};
}

std::uint64_t wallClockMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<std::uint64_t>(tv.tv_sec) * 1000u + static_cast<std::uint64_t>(tv.tv_usec) / 1000u;
}

void setSource(Source source) { g_source.store(source); }

bool replaced() { return g_source.load() != nullptr; }

Millis nowMs() {
    const Source source = g_source.load();
    return static_cast<Millis>(source != nullptr ? source() : wallClockMs());
}

bool expired(Millis now, Millis& mark, Millis limit) {
    if (mark > now && mark - now >= 0xFFFF0001u) {
        mark = 1;
    }
    // A mark up to the limit ahead of now was taken on another thread after this now was read
    // (or the clock was set back by less than the limit): no time has passed for it yet. Read as
    // elapsed time it would be some 49 days, and a stream that had just sent a frame, or had just
    // begun to connect, would be timed out at once.
    const auto ahead = static_cast<Millis>(mark - now);
    if (ahead != 0 && ahead <= limit) {
        return false;
    }
    return static_cast<Millis>(now - mark) > limit;
}

ManualLibraryClock::ManualLibraryClock(std::uint64_t startMs) {
    now_.store(startMs);
    setSource(&ManualLibraryClock::read);
}

ManualLibraryClock::~ManualLibraryClock() { setSource(nullptr); }

}  // namespace QNTR::Clock
