// The scripted playback peer (playback_rtsp.py) started on 127.0.0.1 with a free port: an RTSP
// server that plays the recording clip at 1X to 64X (key frames only above 8X), marks a video
// server's recording time in each packet's header extension, and prints one line per request
// with its Range, Scale and Speed headers ("REQUEST <METHOD> <url> Range: .. Scale: .. Speed: ..").
// Asked to, for a camera's recording it carries each picture's frame time and prints it once per clip
// second ("FRAMETIME <seconds>"); every second of pacing it prints the pictures sent so far
// ("PACED <count>") and, stopped by a PAUSE, the total once more ("PAUSED <count>").
#pragma once

#include "testpeers/PeerProcess.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testpeers {

class PlaybackRtsp {
public:
    // `lifetimeSeconds`: the peer exits by itself after this long, whatever happens to the test.
    // `cameraFrameTime`: a camera recording's pictures carry their frame time, as a recorder's do.
    explicit PlaybackRtsp(int lifetimeSeconds = 120, bool cameraFrameTime = false);
    // With more of the peer's options, e.g. {"--live-clip", "C_1=/path/clip.mp4"}.
    explicit PlaybackRtsp(std::vector<std::string> extraArguments, int lifetimeSeconds = 120);

    std::uint16_t port() const { return process_.port(); }
    // "rtsp://127.0.0.1:<port><pathAndQuery>".
    std::string url(std::string_view pathAndQuery) const;
    // The REQUEST lines printed so far, in order.
    std::vector<std::string> requests() const;
    // The recording times (seconds since 1970) of the camera pictures sent at whole clip seconds.
    std::vector<std::int64_t> frameTimes() const;
    // The pictures the pacing has sent, as of its latest report (0 before the first).
    std::uint64_t paced() const;
    // The pictures sent in total each time the pacing stopped ("PAUSED <count>"), in order; the
    // first, 0, is printed before the first PLAY.
    std::vector<std::uint64_t> pauses() const;
    PeerProcess& process() { return process_; }

private:
    PeerProcess process_;
};

}  // namespace testpeers
