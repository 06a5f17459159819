// The clips the drawing, latency and decoder benchmarks stream: encoded once with ffmpeg as a
// camera sends its picture (no B-frames, a key frame every second, a capped bit rate), then kept
// in the build folder for later runs.
#pragma once

#include "BenchChild.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace benchsupport {

// How a camera codes its picture: no B-frames, a key frame every second (30 pictures), a capped
// bit rate. The 720p H.264 the drawing and latency benchmarks stream, at 4 Mbit/s.
inline std::vector<std::string> cameraH264(const std::string& bitRate = "4M", const std::string& buffer = "2M") {
    return {"-c:v", "libx264", "-preset",  "veryfast",    "-pix_fmt", "yuv420p",       "-bf",
            "0",    "-g",      "30",       "-keyint_min", "30",       "-sc_threshold", "0",
            "-b:v", bitRate,   "-maxrate", bitRate,       "-bufsize", buffer};
}

// 4K cameras as many send today: one slice per picture, which no decoder can split between
// slice threads (and for H.265 no wavefronts either), 16 Mbit/s.
inline std::vector<std::string> cameraH264OneSlice() {
    auto encoder = cameraH264("16M", "8M");
    encoder.insert(encoder.end(), {"-x264-params", "slices=1"});
    return encoder;
}
inline std::vector<std::string> cameraH265OneSlice() {
    return {"-c:v",         "libx265",
            "-preset",      "veryfast",
            "-pix_fmt",     "yuv420p",
            "-x265-params", "wpp=0:slices=1:bframes=0:keyint=30:min-keyint=30:scenecut=0:log-level=error",
            "-b:v",         "16M",
            "-maxrate",     "16M",
            "-bufsize",     "8M"};
}

// Returns `clip`, encoding it first when it does not exist: `source` is ffmpeg's input part (an
// -i or -filter_complex with its -map), `seconds` the clip's length, `encoder` the coding (a raw
// elementary stream of H.265 for a clip named .h265, else of H.264). The encoder writes a
// temporary file beside the clip and renames it when done, so an interrupted run leaves no half
// clip.
inline std::string cameraClipOnce(const std::filesystem::path& clip, const char* bench, int seconds,
                                  const std::vector<std::string>& source,
                                  const std::vector<std::string>& encoder = cameraH264()) {
    using namespace std::chrono_literals;
    if (std::filesystem::exists(clip))
        return clip.string();
    std::filesystem::create_directories(clip.parent_path());
    const bool hevc = clip.extension() == ".h265";
    const std::filesystem::path part =
        clip.parent_path() / (".part-" + std::to_string(::getpid()) + clip.extension().string());
    std::fprintf(stderr, "%s: encoding the %d s clip %s once\n", bench, seconds, clip.c_str());
    std::vector<std::string> encode = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    encode.insert(encode.end(), source.begin(), source.end());
    encode.insert(encode.end(), {"-t", std::to_string(seconds)});
    encode.insert(encode.end(), encoder.begin(), encoder.end());
    encode.insert(encode.end(), {"-f", hevc ? "hevc" : "h264", part.string()});
    Child coder(encode, Child::Output::memoryFile);
    if (!coder.exited(Clock::now() + 30min) || coder.exitStatus() != 0 || !std::filesystem::exists(part)) {
        throw std::runtime_error("the clip could not be made: " + coder.output());
    }
    std::filesystem::rename(part, clip);
    return clip.string();
}

}  // namespace benchsupport
