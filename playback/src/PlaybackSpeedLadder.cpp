/*
 * Works out, as plain values, what a speed change, a stream start or a resume asks for.
 */
#include "PlaybackSpeedLadder.h"

namespace playback {

SpeedStep forwardStep(int speed) {
    if (speed >= kMaxSpeed || speed < kMinSpeed) {
        return SpeedStep{false, speed};
    }
    return SpeedStep{true, speed * 2, AudioChange::Disable, false, StreamSpeedCall::Forward};
}

SpeedStep backwardStep(int speed, bool playing) {
    if (speed <= kMinSpeed || speed > kMaxSpeed) {
        return SpeedStep{false, speed};
    }
    const int slower = speed / 2;
    SpeedStep step{true, slower, slower == 1 ? AudioChange::Enable : AudioChange::Disable, false,
                   StreamSpeedCall::Backward};
    // From 8 while playing this gives 4 with audio off and a restart; from 4 it gives 2 without
    // one; from 2 it gives 1 with audio on and a restart.
    step.restartFirst = playing && (slower == 1 || slower == 4);
    return step;
}

const char* speedLabelText(int speed) {
    switch (speed) {
    case 1:
        return "1X";
    case 2:
        return "2X";
    case 4:
        return "4X";
    case 8:
        return "8X";
    case 16:
        return "16X";
    case 32:
        return "32X";
    case 64:
        return "64X";
    default:
        return "1X";
    }
}

StartReport startReport(int speed) {
    if (speed == 1) {
        return StartReport{AudioChange::Enable, std::nullopt};
    }
    return StartReport{AudioChange::Disable, speed};
}

ResumeAction resumeAction(int streamStatus, bool hasSelectedDate, int speed) {
    // A stopped stream is not resumed; without a selected date the result asks for nothing,
    // neither a restart nor an audio change.
    if (streamStatus == 2) {
        return ResumeAction{hasSelectedDate, AudioChange::Unchanged, false};
    }
    return ResumeAction{false, speed == 1 ? AudioChange::Enable : AudioChange::Disable, true};
}

}  // namespace playback
