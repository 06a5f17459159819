/*
 * Checks the speed rules as plain functions, with no stream or session behind them. forwardStep
 * and backwardStep answer with the whole step (new speed, sound, restart, stream call),
 * startReport says what a newly started stream is told, and resumeAction decides between going on
 * and starting again.
 */
#include "PlaybackSpeedLadder.h"

#include <gtest/gtest.h>

namespace playback {
namespace {

using A = AudioChange;
using C = StreamSpeedCall;

TEST(PlaybackSpeedLadder, ForwardDoublesToSixtyFourWithoutSound) {
    struct Case {
        int from;
        SpeedStep expected;
    };
    // At the top the step still carries the speed, 64, but does not happen and asks for no call.
    const Case cases[] = {
        {1, {true, 2, A::Disable, false, C::Forward}},   {2, {true, 4, A::Disable, false, C::Forward}},
        {4, {true, 8, A::Disable, false, C::Forward}},   {8, {true, 16, A::Disable, false, C::Forward}},
        {16, {true, 32, A::Disable, false, C::Forward}}, {32, {true, 64, A::Disable, false, C::Forward}},
        {64, {false, 64, A::Unchanged, false, C::None}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(forwardStep(c.from), c.expected);
    }
}

TEST(PlaybackSpeedLadder, BackwardHalvesAndRestartsAtFourAndOneWhilePlaying) {
    struct Case {
        int from;
        bool playing;
        SpeedStep expected;
    };
    // Playing matters at two steps: 8 to 4 and 2 to 1 restart only then. Sound returns at 1.
    const Case cases[] = {
        {64, true, {true, 32, A::Disable, false, C::Backward}}, {32, true, {true, 16, A::Disable, false, C::Backward}},
        {16, true, {true, 8, A::Disable, false, C::Backward}},  {8, true, {true, 4, A::Disable, true, C::Backward}},
        {8, false, {true, 4, A::Disable, false, C::Backward}},  // paused: no restart
        {4, true, {true, 2, A::Disable, false, C::Backward}},   {2, true, {true, 1, A::Enable, true, C::Backward}},
        {2, false, {true, 1, A::Enable, false, C::Backward}},   {1, true, {false, 1, A::Unchanged, false, C::None}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.playing ? " playing" : " paused"));
        EXPECT_EQ(backwardStep(c.from, c.playing), c.expected);
    }
}

TEST(PlaybackSpeedLadder, SpeedsOffTheLadderDoNothing) {
    EXPECT_FALSE(forwardStep(0).happens);
    EXPECT_FALSE(forwardStep(128).happens);
    EXPECT_FALSE(backwardStep(0, true).happens);
    // Halving 128 would land on 64, a valid speed; it is refused because the starting speed itself
    // is off the ladder.
    EXPECT_FALSE(backwardStep(128, true).happens);
}

TEST(PlaybackSpeedLadder, LabelsStartReportAndResume) {
    EXPECT_STREQ(speedLabelText(1), "1X");
    EXPECT_STREQ(speedLabelText(64), "64X");
    EXPECT_EQ(startReport(1), (StartReport{A::Enable, std::nullopt}));
    EXPECT_EQ(startReport(4), (StartReport{A::Disable, 4}));
    EXPECT_EQ(startReport(64), (StartReport{A::Disable, 64}));
    // A stopped stream starts again from the latest start moment, when there is one.
    EXPECT_EQ(resumeAction(2, true, 8), (ResumeAction{true, A::Unchanged, false}));
    // Without a start moment a stopped stream can neither restart nor resume, so nothing is asked
    // for.
    EXPECT_EQ(resumeAction(2, false, 8), (ResumeAction{false, A::Unchanged, false}));
    EXPECT_EQ(resumeAction(1, true, 1), (ResumeAction{false, A::Enable, true}));
    // Status 0 resumes in place just as 1 does; the sound stays off here because the speed is 16,
    // not 1.
    EXPECT_EQ(resumeAction(0, true, 16), (ResumeAction{false, A::Disable, true}));
}

}  // namespace
}  // namespace playback
