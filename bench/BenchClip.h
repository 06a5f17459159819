// The 720p30 H.264 clips the drawing and latency benchmarks stream: encoded once with ffmpeg as
// a camera sends its picture (no B-frames, a key frame every second, a capped bit rate), then
// kept in the build folder for later runs.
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

// Returns `clip`, encoding it first when it does not exist: `source` is ffmpeg's input part (an
// -i or -filter_complex with its -map), `seconds` the clip's length. The encoder writes a
// temporary file beside the clip and renames it when done, so an interrupted run leaves no
// half clip.
inline std::string cameraClipOnce(const std::filesystem::path& clip, const char* bench, int seconds,
                                  const std::vector<std::string>& source) {
    using namespace std::chrono_literals;
    if (std::filesystem::exists(clip))
        return clip.string();
    std::filesystem::create_directories(clip.parent_path());
    const std::filesystem::path part = clip.parent_path() / (".part-" + std::to_string(::getpid()) + ".h264");
    std::fprintf(stderr, "%s: encoding the %d s clip %s once\n", bench, seconds, clip.c_str());
    std::vector<std::string> encode = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    encode.insert(encode.end(), source.begin(), source.end());
    const std::vector<std::string> camera = {"-t",
                                             std::to_string(seconds),
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "veryfast",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-bf",
                                             "0",
                                             "-g",
                                             "30",
                                             "-keyint_min",
                                             "30",
                                             "-sc_threshold",
                                             "0",
                                             "-b:v",
                                             "4M",
                                             "-maxrate",
                                             "4M",
                                             "-bufsize",
                                             "2M",
                                             "-f",
                                             "h264",
                                             part.string()};
    encode.insert(encode.end(), camera.begin(), camera.end());
    Child encoder(encode, Child::Output::memoryFile);
    if (!encoder.exited(Clock::now() + 15min) || encoder.exitStatus() != 0 || !std::filesystem::exists(part)) {
        throw std::runtime_error("the clip could not be made: " + encoder.output());
    }
    std::filesystem::rename(part, clip);
    return clip.string();
}

}  // namespace benchsupport
