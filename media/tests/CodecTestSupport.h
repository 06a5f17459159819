// Fixtures for the decoder tests, made at run time with the ffmpeg and gst-launch-1.0 tools into
// a folder of the build tree, and the measurements the tests make on decoded output.
#pragma once

#include "Files.h"
#include "Fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ElementaryStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace codectest {

using Bytes = std::vector<std::uint8_t>;

// A folder of this process in the build tree (tests run in parallel, each in its own process),
// removed when the process ends.
inline std::filesystem::path workDir() {
    struct Folder {
        std::filesystem::path path;
        Folder() : path(std::filesystem::current_path() / "codec_fixtures" / std::to_string(::getpid())) {
            std::filesystem::create_directories(path);
            // The decoders' complaints about the broken input the tests feed them stay quiet.
            av_log_set_level(AV_LOG_FATAL);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

// Runs a shell command quietly; a failure fails the test.
inline bool run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    const int status = std::system(quiet.c_str());
    EXPECT_EQ(status, 0) << "command failed: " << command;
    return status == 0;
}

// A file the test made with a tool; missing or empty fails the test.
inline Bytes readFile(const std::filesystem::path& path) { return testsupport::readFixture(path.string()); }

inline void writeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    EXPECT_TRUE(testsupport::writeBytes(path, data, size)) << "cannot write " << path;
}

// Splits an elementary stream into the codec's frames; an unknown codec fails the test.
inline std::vector<Bytes> splitFrames(AVCodecID codec, const Bytes& stream) {
    auto frames = splitElementaryStream(codec, stream);
    EXPECT_FALSE(frames.empty()) << "no frames in the stream of " << avcodec_get_name(codec);
    return frames;
}

// Frequency of a tone from the zero crossings of its samples.
inline double toneFrequency(const std::vector<double>& samples, double sampleRate) {
    int crossings = 0;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        if ((samples[k - 1] < 0) != (samples[k] < 0)) {
            ++crossings;
        }
    }
    return crossings / 2.0 * sampleRate / static_cast<double>(samples.size());
}

// Signal-to-noise ratio in dB of decoded samples against the original.
inline double snrDb(const std::vector<std::int16_t>& original, const std::vector<std::int16_t>& decoded,
                    std::size_t skip) {
    double signal = 0;
    double noise = 0;
    const std::size_t n = std::min(original.size(), decoded.size());
    for (std::size_t k = skip; k < n; ++k) {
        signal += double(original[k]) * original[k];
        const double e = double(original[k]) - decoded[k];
        noise += e * e;
    }
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// A 1 kHz tone of 16-bit samples at 8000 Hz.
inline std::vector<std::int16_t> tone(std::size_t samples, double amplitude) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t k = 0; k < samples; ++k) {
        out[k] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * k / 8000.0)));
    }
    return out;
}

}  // namespace codectest
