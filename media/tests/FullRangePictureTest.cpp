// Full-range (JPEG) pictures in a layout other than planar 4:2:0, as an MJPEG camera sends them:
// converted with their range kept, by one converter for the whole stream, without a word from
// FFmpeg.
#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <Tidewell.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "CodecTestSupport.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using codectest::Bytes;

// Half of each side, 48 by 32, falls on a boundary of the 16 by 8 blocks that JPEG codes 4:2:2 in,
// so each coded block is flat and the quadrants do not bleed into each other.
constexpr int kRangeWidth = 96;
constexpr int kRangeHeight = 64;
constexpr int kRangePictures = 6;
// Four flat quadrants at the ends of the full range: a squeeze into 16-235 (and 16-240 for
// chroma) moves each by 16 or more.
struct RangeSample {
    int y, u, v;
};
// Indexed by rangeQuadrant: top left, top right, bottom left, bottom right. The top pair varies
// luma under neutral chroma, the bottom pair chroma under middle luma.
constexpr RangeSample kRangeQuadrants[4] = {{0, 128, 128}, {255, 128, 128}, {128, 0, 255}, {128, 255, 0}};

// Takes the size of the plane being filled, so it serves luma and chroma alike: column 24 of a 48
// wide chroma plane is in the right half, as is luma column 48.
int rangeQuadrant(int x, int y, int width, int height) { return (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0); }

// Raw full-range 4:2:2 pictures of the quadrants.
Bytes rangeFrames() {
    const int chromaWidth = kRangeWidth / 2;
    // In 4:2:2 the two chroma planes have half the width but the full height, together as much as
    // the luma: 96 * 64 * 2 = 12288 bytes.
    Bytes frame(static_cast<std::size_t>(kRangeWidth * kRangeHeight * 2));
    std::uint8_t* y = frame.data();
    // The planes follow one another without padding, as rawvideo input expects: U starts at byte
    // 6144, V at 9216.
    std::uint8_t* u = y + kRangeWidth * kRangeHeight;
    std::uint8_t* v = u + chromaWidth * kRangeHeight;
    for (int row = 0; row < kRangeHeight; ++row) {
        for (int col = 0; col < kRangeWidth; ++col) {
            y[row * kRangeWidth + col] =
                static_cast<std::uint8_t>(kRangeQuadrants[rangeQuadrant(col, row, kRangeWidth, kRangeHeight)].y);
        }
        for (int col = 0; col < chromaWidth; ++col) {
            const RangeSample& q = kRangeQuadrants[rangeQuadrant(col, row, chromaWidth, kRangeHeight)];
            u[row * chromaWidth + col] = static_cast<std::uint8_t>(q.u);
            v[row * chromaWidth + col] = static_cast<std::uint8_t>(q.v);
        }
    }
    Bytes all;
    for (int k = 0; k < kRangePictures; ++k) {
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

// What FFmpeg says at warning level or above while one lives.
class FFmpegWarnings {
public:
    // Lines kept from an earlier instance are dropped first. The callback holds for the whole
    // process, so only one instance may live at a time.
    FFmpegWarnings() {
        std::lock_guard lock(mutex());
        said().clear();
        av_log_set_callback(&FFmpegWarnings::keep);
    }
    // Puts back FFmpeg's default callback, not whichever was set before.
    ~FFmpegWarnings() { av_log_set_callback(av_log_default_callback); }
    static std::vector<std::string> lines() {
        std::lock_guard lock(mutex());
        return said();
    }

private:
    // The state is static because FFmpeg's callback is a plain function without an object, and
    // locked because FFmpeg may log from its own threads.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& said() {
        static std::vector<std::string> all;
        return all;
    }
    static void keep(void*, int level, const char* format, va_list args) {
        // FFmpeg's levels grow with verbosity, so a greater number is a less serious message.
        if (level > AV_LOG_WARNING) {
            return;
        }
        char text[512];
        // A longer message is cut to 511 characters but still counts as a line.
        std::vsnprintf(text, sizeof text, format, args);
        std::lock_guard lock(mutex());
        said().emplace_back(text);
    }
};

TEST(FullRangePictures, OneConverterKeepsTheRangeAndFFmpegSaysNothing) {
    const auto dir = codectest::workDir();
    const auto raw = dir / "fullrange422.yuv";
    const auto coded = dir / "fullrange422.mjpeg";
    const Bytes frames = rangeFrames();
    codectest::writeFile(raw, frames.data(), frames.size());
    // The raw file has no header, so layout and size are given here. The finest quantiser, -q:v 1,
    // keeps the coding error small against the tolerance below.
    ASSERT_TRUE(codectest::run("ffmpeg -y -f rawvideo -pix_fmt yuvj422p -s " + std::to_string(kRangeWidth) + "x" +
                               std::to_string(kRangeHeight) + " -i " + raw.string() +
                               " -c:v mjpeg -pix_fmt yuvj422p -q:v 1 -f mjpeg " + coded.string()));
    const auto pictures = codectest::splitFrames(AV_CODEC_ID_MJPEG, codectest::readFile(coded));
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kRangePictures));

    // Set up before the decoder opens, so that messages from opening it count too.
    FFmpegWarnings warnings;
    VideoDecoder decoder(kTidewellMediaJPEG);
    ASSERT_TRUE(decoder.isOpen());
    FramePtr frame(av_frame_alloc());
    const SwsContext* first = nullptr;
    int decoded = 0;
    for (const Bytes& picture : pictures) {
        SCOPED_TRACE("picture " + std::to_string(decoded));
        ASSERT_NE(decoder.decode(MediaQueueEntry::withPayload(picture), frame.get()), 0);
        ++decoded;
        // The same converter for every picture of the stream's size.
        ASSERT_NE(decoder.converter(), nullptr);
        if (first == nullptr) {
            first = decoder.converter();
        }
        EXPECT_EQ(decoder.converter(), first);
        // Still full range, and said so: the view's colour rule reads the format.
        ASSERT_EQ(frame->format, AV_PIX_FMT_YUVJ420P);
        ASSERT_EQ(frame->width, kRangeWidth);
        ASSERT_EQ(frame->height, kRangeHeight);
        for (int q = 0; q < 4; ++q) {
            SCOPED_TRACE("quadrant " + std::to_string(q));
            // The quadrant's centre, far from any blended edge: quadrant 3 gives 72, 48. The
            // output is 4:2:0, so its chroma sample is at 36, 24.
            const int x = (q % 2) * kRangeWidth / 2 + kRangeWidth / 4;
            const int y = (q / 2) * kRangeHeight / 2 + kRangeHeight / 4;
            // 3 leaves room for coding and rounding, while a squeezed range would turn luma 0 into
            // 16.
            EXPECT_NEAR(frame->data[0][y * frame->linesize[0] + x], kRangeQuadrants[q].y, 3);
            EXPECT_NEAR(frame->data[1][(y / 2) * frame->linesize[1] + x / 2], kRangeQuadrants[q].u, 3);
            EXPECT_NEAR(frame->data[2][(y / 2) * frame->linesize[2] + x / 2], kRangeQuadrants[q].v, 3);
        }
    }
    EXPECT_EQ(decoded, kRangePictures);
    EXPECT_EQ(FFmpegWarnings::lines(), std::vector<std::string>{});
}

}  // namespace
