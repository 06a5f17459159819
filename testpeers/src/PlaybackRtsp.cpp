#include "testpeers/PlaybackRtsp.h"

#include <sstream>

namespace testpeers {

namespace {

PeerOptions options() {
    PeerOptions o;
    o.name = "playback_rtsp.py";
    o.readyTimeout = std::chrono::seconds(120);  // the first run on a machine encodes the clip
    return o;
}

}  // namespace

PlaybackRtsp::PlaybackRtsp(int lifetimeSeconds)
    : process_({python(), peerScript("playback_rtsp.py"), "--lifetime", std::to_string(lifetimeSeconds)}, options()) {}

std::string PlaybackRtsp::url(std::string_view pathAndQuery) const {
    return "rtsp://127.0.0.1:" + std::to_string(port()) + std::string(pathAndQuery);
}

std::vector<std::string> PlaybackRtsp::requests() const {
    std::vector<std::string> lines;
    std::istringstream in(process_.stdoutText());
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("REQUEST ", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace testpeers
