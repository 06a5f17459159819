#include "FFmpegLog.h"

#include <gtest/gtest.h>

#include <Tidewell.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "CodecTestSupport.h"
#include "LogCapture.h"
#include "VideoDecoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using codectest::Bytes;

// Routes FFmpeg's messages into the log for one test, capturing the log at `level`, and puts
// FFmpeg's own writer and threshold back afterwards.
class RoutedFFmpegLog {
public:
    explicit RoutedFFmpegLog(int level) : avLevel_(av_log_get_level()) {
        TidewellLog_SetLevel(level);
        RouteFFmpegLog();
    }
    ~RoutedFFmpegLog() {
        av_log_set_callback(av_log_default_callback);
        av_log_set_level(avLevel_);
    }
    RoutedFFmpegLog(const RoutedFFmpegLog&) = delete;
    RoutedFFmpegLog& operator=(const RoutedFFmpegLog&) = delete;

    std::vector<testsupport::LogCapture::Line> lines() const {
        std::vector<testsupport::LogCapture::Line> ffmpeg;
        for (const auto& line : capture_.all())
            if (line.tag == "ffmpeg")
                ffmpeg.push_back(line);
        return ffmpeg;
    }

private:
    testsupport::LogCapture capture_;  // installed before the level is set, which it would reset
    int avLevel_;
};

// A codec context of FFmpeg's own, so that lines carry the prefix FFmpeg gives them.
struct FFmpegContext {
    FFmpegContext() : codec(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264))) {}
    CodecContextPtr codec;
};

TEST(FFmpegLogRouting, EachLevelReachesTheLogAtItsOwn) {
    struct Case {
        const char* name;
        int avLevel;
        int level;  // 0: dropped
    };
    const Case cases[] = {
        {"panic", AV_LOG_PANIC, QNTR::Log::kError},
        {"fatal", AV_LOG_FATAL, QNTR::Log::kError},
        {"error", AV_LOG_ERROR, QNTR::Log::kError},
        {"warning", AV_LOG_WARNING, QNTR::Log::kNotice},
        {"info", AV_LOG_INFO, QNTR::Log::kEvent},
        {"verbose", AV_LOG_VERBOSE, QNTR::Log::kInfo},
        {"debug", AV_LOG_DEBUG, 0},
        {"trace", AV_LOG_TRACE, 0},
        {"quiet", AV_LOG_QUIET, 0},
    };
    FFmpegContext context;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ffmpegMessageLevel(c.avLevel), c.level);
        ::testing::internal::CaptureStderr();
        std::vector<testsupport::LogCapture::Line> lines;
        {
            RoutedFFmpegLog routed(QNTR::Log::kInfo);
            av_log(context.codec.get(), c.avLevel, "message %d of %s\n", 7, c.name);
            lines = routed.lines();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "FFmpeg wrote around the log";
        if (c.level == 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.level);
        // FFmpeg's prefix names the codec; the line feed is the log's to add.
        EXPECT_EQ(lines[0].text.rfind("[h264 @ ", 0), 0u) << lines[0].text;
        EXPECT_NE(lines[0].text.find("] message 7 of " + std::string(c.name)), std::string::npos) << lines[0].text;
        EXPECT_NE(lines[0].text.back(), '\n');
    }
}

// FFmpeg writes some lines in parts: they become one line, with one prefix, at the level of its
// gravest part; a line of what the stream carried cannot put control characters on the terminal.
TEST(FFmpegLogRouting, PartsOfALineBecomeOneLine) {
    FFmpegContext context;
    RoutedFFmpegLog routed(QNTR::Log::kInfo);
    av_log(context.codec.get(), AV_LOG_WARNING, "first part, ");
    av_log(context.codec.get(), AV_LOG_ERROR, "second part, ");
    av_log(context.codec.get(), AV_LOG_WARNING, "end\n");
    av_log(context.codec.get(), AV_LOG_WARNING, "carried \x1b[2Jtext\r\n");
    const auto lines = routed.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, QNTR::Log::kError);
    EXPECT_NE(lines[0].text.find("] first part, second part, end"), std::string::npos) << lines[0].text;
    EXPECT_EQ(lines[0].text.find('[', 1), std::string::npos) << "one prefix only: " << lines[0].text;
    EXPECT_EQ(lines[1].level, QNTR::Log::kNotice);
    EXPECT_NE(lines[1].text.find("] carried ?[2Jtext"), std::string::npos) << lines[1].text;
    EXPECT_EQ(lines[1].text.back(), 't');
}

// Decoder threads write at the same time: each thread's parts make its own line.
TEST(FFmpegLogRouting, ThreadsAssembleTheirOwnLines) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    RoutedFFmpegLog routed(QNTR::Log::kInfo);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int k = 0; k < kLinesEach; ++k) {
                av_log(nullptr, AV_LOG_ERROR, "thread %d ", t);
                std::this_thread::yield();
                av_log(nullptr, AV_LOG_ERROR, "line %d of thread %d\n", k, t);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto lines = routed.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    for (const auto& line : lines) {
        int first = -1;
        int k = -1;
        int second = -2;
        ASSERT_EQ(std::sscanf(line.text.c_str(), "thread %d line %d of thread %d", &first, &k, &second), 3)
            << line.text;
        EXPECT_EQ(first, second) << line.text;
    }
}

// ---- A damaged stream through the real decoder --------------------------------------------------

// An H.264 stream as a lossy network leaves it: every third frame after the first key frame lost,
// and the slice data of the others cut into.
const std::vector<Bytes>& damagedFrames() {
    static const std::vector<Bytes> frames = [] {
        const auto coded = codectest::workDir() / "damaged_source.h264";
        codectest::run(
            "ffmpeg -y -f lavfi -i testsrc2=size=320x180:rate=30 -frames:v 40 -c:v libx264 -preset "
            "ultrafast -bf 0 -g 20 -x264-params slices=1 -f h264 " +
            coded.string());
        const auto whole = codectest::splitFrames(AV_CODEC_ID_H264, codectest::readFile(coded));
        std::vector<Bytes> damaged;
        for (std::size_t k = 0; k < whole.size(); ++k) {
            if (k > 2 && k % 3 == 0) {
                continue;
            }
            Bytes frame = whole[k];
            if (k > 2 && frame.size() > 64) {
                for (std::size_t at = frame.size() / 2; at < frame.size(); at += 7) {
                    frame[at] ^= 0x5a;
                }
            }
            damaged.push_back(std::move(frame));
        }
        return damaged;
    }();
    return frames;
}

void decodeDamaged() {
    VideoDecoder decoder(kTidewellMediaH264);
    ASSERT_TRUE(decoder.isOpen());
    FramePtr picture(av_frame_alloc());
    for (const Bytes& frame : damagedFrames()) {
        decoder.decode(MediaQueueEntry::withPayload(frame), picture.get());
        while (decoder.next(picture.get()) != 0) {
        }
    }
    while (decoder.drain(picture.get()) != 0) {
    }
}

TEST(FFmpegLogDamagedStream, WritesNothingAtOffAndItsLinesThroughTheLogAtInfo) {
    ASSERT_FALSE(damagedFrames().empty());
    // Left to itself, FFmpeg writes the decoder's complaints to standard error: what the routing
    // must take over (and a check that the damage makes the decoder complain at all).
    const int avLevel = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);
    ::testing::internal::CaptureStderr();
    decodeDamaged();
    const std::string unrouted = ::testing::internal::GetCapturedStderr();
    av_log_set_level(avLevel);
    ASSERT_NE(unrouted, "") << "the damaged stream made the decoder say nothing";

    {
        SCOPED_TRACE("log_level off");
        ::testing::internal::CaptureStderr();
        RoutedFFmpegLog routed(QNTR::Log::kOff);
        decodeDamaged();
        EXPECT_TRUE(routed.lines().empty());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    {
        SCOPED_TRACE("log_level info");
        ::testing::internal::CaptureStderr();
        RoutedFFmpegLog routed(QNTR::Log::kInfo);
        decodeDamaged();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        const auto lines = routed.lines();
        bool error = false;
        for (const auto& line : lines) {
            EXPECT_EQ(line.text.rfind("[h264 @ ", 0), 0u) << line.text;
            EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
            error = error || line.level == QNTR::Log::kError;
        }
        EXPECT_TRUE(error) << "no failure among the decoder's " << lines.size() << " lines; unrouted it wrote:\n"
                           << unrouted;
    }
}

}  // namespace
