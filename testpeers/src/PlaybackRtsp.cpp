/*
 * Runs playback_rtsp.py as a peer process and turns the text it prints into values a test can
 * check. The constructors build the command line and start the process, and url() forms an address
 * from port(). The query methods keep no position between calls: each one goes through the whole
 * output so far and picks lines by their first word, so a later call can return more than an
 * earlier one.
 */
#include "testpeers/PlaybackRtsp.h"

#include <cctype>
#include <sstream>

namespace testpeers {

namespace {

PeerOptions options() {
    PeerOptions o;
    o.name = "playback_rtsp.py";
    o.readyTimeout = std::chrono::seconds(120);  // the first run on a machine encodes the clip
    return o;
}

// The whole lines of `out` that start with `prefix` followed by a digit (a line still being
// written is left out).
std::vector<std::string> completeLines(const std::string& out, std::string_view prefix) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // `at` is the start of the current line and `end` its newline. The loop stops when no newline
    // follows, which drops an unfinished tail.
    for (std::size_t end = out.find('\n'); end != std::string::npos; at = end + 1, end = out.find('\n', at)) {
        const std::string_view line(out.data() + at, end - at);
        // The size test must come first, since it guarantees that line[prefix.size()] exists.
        // Asking for a digit there protects the callers, whose std::stoll and std::stoull throw on
        // text without a number.
        if (line.size() > prefix.size() && line.substr(0, prefix.size()) == prefix &&
            std::isdigit(static_cast<unsigned char>(line[prefix.size()])) != 0) {
            lines.emplace_back(line);
        }
    }
    return lines;
}

}  // namespace

namespace {

std::vector<std::string> arguments(int lifetimeSeconds, bool cameraFrameTime) {
    std::vector<std::string> args{python(), peerScript("playback_rtsp.py"), "--lifetime",
                                  std::to_string(lifetimeSeconds)};
    if (cameraFrameTime) {
        args.emplace_back("--camera-frame-time");
    }
    return args;
}

}  // namespace

PlaybackRtsp::PlaybackRtsp(int lifetimeSeconds, bool cameraFrameTime)
    : process_(arguments(lifetimeSeconds, cameraFrameTime), options()) {}

PlaybackRtsp::PlaybackRtsp(std::vector<std::string> extraArguments, int lifetimeSeconds)
    : process_(
          [&] {
              auto args = arguments(lifetimeSeconds, false);
              // The extra arguments follow the fixed ones, and the camera frame time flag is not
              // set on this path.
              args.insert(args.end(), extraArguments.begin(), extraArguments.end());
              return args;
          }(),
          options()) {}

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

std::vector<std::int64_t> PlaybackRtsp::frameTimes() const {
    std::vector<std::int64_t> times;
    for (const std::string& line : completeLines(process_.stdoutText(), "FRAMETIME ")) {
        // 10 is the length of "FRAMETIME ", so "FRAMETIME 1500" yields 1500. The number here must
        // change along with the prefix.
        times.push_back(std::stoll(line.substr(10)));
    }
    return times;
}

std::uint64_t PlaybackRtsp::paced() const {
    const auto lines = completeLines(process_.stdoutText(), "PACED ");
    // The newest line wins: after "PACED 3" and "PACED 7" the result is 7. Before the first such
    // line it is 0.
    return lines.empty() ? 0 : std::stoull(lines.back().substr(6));
}

std::vector<std::uint64_t> PlaybackRtsp::pauses() const {
    std::vector<std::uint64_t> counts;
    for (const std::string& line : completeLines(process_.stdoutText(), "PAUSED ")) {
        counts.push_back(std::stoull(line.substr(7)));
    }
    return counts;
}

}  // namespace testpeers
