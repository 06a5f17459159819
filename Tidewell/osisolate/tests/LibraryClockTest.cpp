/*
 * Checks the 32-bit millisecond library clock: its truncation from wall-clock time, its
 * replacement by a manual clock, and the expiry rule around the 32-bit wrap. Differences are cast
 * back to Millis so that they stay correct modulo 2^32.
 */
#include "LibraryClock.h"

#include <gtest/gtest.h>

namespace {

using QNTR::Clock::Millis;

TEST(LibraryClock, IsWallClockMillisecondsTruncatedTo32Bits) {
    // The two wall-clock readings bracket nowMs(), so its distance from the first cannot exceed
    // the distance between them.
    const std::uint64_t before = QNTR::Clock::wallClockMs();
    const Millis now = QNTR::Clock::nowMs();
    const std::uint64_t after = QNTR::Clock::wallClockMs();
    EXPECT_GE(static_cast<Millis>(now - static_cast<Millis>(before)), 0u);
    EXPECT_LE(static_cast<Millis>(now - static_cast<Millis>(before)), static_cast<Millis>(after - before));
}

TEST(LibraryClock, ManualClockReplacesTheSourceWhileItLives) {
    {
        // The start lies just past 2^32, so only the low 32 bits, 5, are visible through nowMs().
        QNTR::Clock::ManualLibraryClock clock(0x1'0000'0005ULL);
        EXPECT_EQ(QNTR::Clock::nowMs(), 5u);
        clock.advance(30'000);
        EXPECT_EQ(QNTR::Clock::nowMs(), 30'005u);
    }
    // Read before nowMs(), because a later wall reading could make the unsigned difference wrap to
    // a huge value.
    const auto wall = static_cast<Millis>(QNTR::Clock::wallClockMs());
    EXPECT_LE(static_cast<Millis>(QNTR::Clock::nowMs() - wall), 1000u);
}

// The table fixes the reset distance: with now at 10, mark 0xFFFF000B is 0xFFFF0001 ahead and is
// reset to 1, while 0xFFFF000A is 0xFFFF0000 ahead and stays. After a reset, elapsed time counts
// from 1, so now at 30,000 gives 29,999, above the limit of 20,000.
TEST(LibraryClock, ExpiredFiresOnlyWhenElapsedIsGreaterThanTheLimit) {
    struct Case {
        const char* name;
        Millis now;
        Millis mark;
        Millis limit;
        bool expired;
        Millis markAfter;
    };
    const Case cases[] = {
        {"equal to the limit does not fire", 20'000, 0, 20'000, false, 0},
        {"one past the limit fires", 20'001, 0, 20'000, true, 0},
        {"a wrap resets the mark to 1", 100, 0xFFFFFF00u, 20'000, false, 1},
        {"after the wrap the limit counts from 1", 30'000, 0xFFFFFF00u, 20'000, true, 1},
        {"mark far ahead of now is reset to 1", 10, 0xFFFF0011u, 20'000, false, 1},
        {"mark exactly at the reset distance is reset", 10, 0xFFFF000Bu, 20'000, false, 1},
        {"mark just short of the reset distance stays", 10, 0xFFFF000Au, 20'000, true, 0xFFFF000Au},
        {"mark slightly ahead of now is kept and has not expired", 100, 200, 20'000, false, 200},
        {"mark the limit ahead of now has not expired", 100, 20'100, 20'000, false, 20'100},
        {"mark further ahead than the limit (clock set far back) fires", 100, 20'101, 20'000, true, 20'101},
        {"mark taken after the wrap, now before it, has not expired", 0xFFFFFFFEu, 2, 20'000, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // expired() may rewrite the mark it is given, so each case passes a local copy and then
        // checks it.
        Millis mark = c.mark;
        EXPECT_EQ(QNTR::Clock::expired(c.now, mark, c.limit), c.expired);
        EXPECT_EQ(mark, c.markAfter);
    }
}

}  // namespace
