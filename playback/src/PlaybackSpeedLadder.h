// The playback speeds 1X to 64X: what one step forward or backward, the stream's start report
// and a resume ask of the streaming view. Sound plays only at 1X; slowing to 4X or 1X while
// playing restarts from the recording time reached (a device cannot slow a fast stream down
// cleanly), and a new stream at a speed other than 1 is told its speed when it reports that it
// started.
//
// No state; any thread.
#pragma once

#include <optional>

namespace playback {

inline constexpr int kMinSpeed = 1;
inline constexpr int kMaxSpeed = 64;

enum class AudioChange { Unchanged, Enable, Disable };
enum class StreamSpeedCall { None, Forward, Backward };

struct SpeedStep {
    bool happens = false;   // false: nothing at all happens (at a bound)
    int speed = kMinSpeed;  // the speed after the step
    AudioChange audio = AudioChange::Unchanged;
    bool restartFirst = false;  // restart from the recording time before the speed call
    StreamSpeedCall call = StreamSpeedCall::None;
    friend bool operator==(const SpeedStep&, const SpeedStep&) = default;
};

SpeedStep forwardStep(int speed);
// `playing`: the pause button shows (the play button is hidden).
SpeedStep backwardStep(int speed, bool playing);

// The speed label: "1X" ... "64X".
const char* speedLabelText(int speed);

// On "PlaybackStartedNotification": sound on at 1X; otherwise sound off and the speed handed
// to the stream.
struct StartReport {
    AudioChange audio = AudioChange::Enable;
    std::optional<int> forwardSpeed;
    friend bool operator==(const StartReport&, const StartReport&) = default;
};
StartReport startReport(int speed);

// The play button: a stopped stream (status 2) starts again from the latest start moment;
// otherwise the sound follows the speed and the connection resumes.
struct ResumeAction {
    bool restartFromSelectedDate = false;
    AudioChange audio = AudioChange::Unchanged;
    bool resume = false;
    friend bool operator==(const ResumeAction&, const ResumeAction&) = default;
};
ResumeAction resumeAction(int streamStatus, bool hasSelectedDate, int speed);

}  // namespace playback
