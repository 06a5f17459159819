/*
 * Checks that the monotonic millisecond reading never decreases, follows a manual clock while one
 * is in scope, and ignores the wall clock.
 */
#include "MonotonicClock.h"

#include <gtest/gtest.h>

#include "LibraryClock.h"

namespace {

using namespace QNTR;

TEST(MonotonicClock, SystemSourceNeverGoesBack) {
    std::uint64_t last = MonotonicClock::nowMs();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = MonotonicClock::nowMs();
        // Equality must pass, since many iterations can fall within one millisecond.
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(MonotonicClock, ManualClockDrivesNowAndRestoresTheSystemSource) {
    {
        MonotonicClock::ManualMonotonicClock clock(5'000);
        EXPECT_EQ(MonotonicClock::nowMs(), 5'000u);
        clock.advance(10'001);
        EXPECT_EQ(MonotonicClock::nowMs(), 15'001u);
    }
    // Sampled before nowMs() so that the later reading can only be equal or greater once the
    // manual clock's scope has ended.
    const std::uint64_t system = MonotonicClock::systemMs();
    EXPECT_GE(MonotonicClock::nowMs(), system);
    // Leaves ten seconds for a stalled run between the two reads.
    EXPECT_LT(MonotonicClock::nowMs() - system, 10'000u);
}

// The two clocks are replaced independently: stepping the wall clock an hour moves nothing here.
TEST(MonotonicClock, IndependentOfTheLibraryClock) {
    MonotonicClock::ManualMonotonicClock mono(1'000);
    Clock::ManualLibraryClock wall;
    wall.advance(3'600'000);
    EXPECT_EQ(MonotonicClock::nowMs(), 1'000u);
}

}  // namespace
