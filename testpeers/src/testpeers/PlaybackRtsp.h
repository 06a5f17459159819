// The scripted playback peer (playback_rtsp.py) started on 127.0.0.1 with a free port: an RTSP
// server that plays the recording clip at 1X to 64X (key frames only above 8X), marks a video
// server's recording time in each packet's header extension, and prints one line per request
// with its Range, Scale and Speed headers ("REQUEST <METHOD> <url> Range: .. Scale: .. Speed: ..").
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
    explicit PlaybackRtsp(int lifetimeSeconds = 120);

    std::uint16_t port() const { return process_.port(); }
    // "rtsp://127.0.0.1:<port><pathAndQuery>".
    std::string url(std::string_view pathAndQuery) const;
    // The REQUEST lines printed so far, in order.
    std::vector<std::string> requests() const;
    PeerProcess& process() { return process_; }

private:
    PeerProcess process_;
};

}  // namespace testpeers
