#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <Tidewell.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioDecoder.h"
#include "CodecTestSupport.h"
#include "LogCapture.h"
#include "UsableCores.h"

namespace {

using codectest::Bytes;

// The synthetic picture: four flat quadrants with these Y, U, V values.
constexpr int kWidth = 136;  // not a multiple of the line alignment: line sizes exceed it
constexpr int kHeight = 96;
constexpr int kFrames = 10;
struct Yuv {
    int y, u, v;
};
constexpr Yuv kQuadrants[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {210, 16, 146}};

int quadrantOf(int x, int y, int width, int height) { return (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0); }

// Raw 4:2:0 frames of the quadrant picture.
Bytes quadrantFrames() {
    Bytes frame(kWidth * kHeight * 3 / 2);
    std::uint8_t* y = frame.data();
    std::uint8_t* u = y + kWidth * kHeight;
    std::uint8_t* v = u + kWidth * kHeight / 4;
    for (int row = 0; row < kHeight; ++row) {
        for (int col = 0; col < kWidth; ++col) {
            y[row * kWidth + col] = static_cast<std::uint8_t>(kQuadrants[quadrantOf(col, row, kWidth, kHeight)].y);
        }
    }
    for (int row = 0; row < kHeight / 2; ++row) {
        for (int col = 0; col < kWidth / 2; ++col) {
            const Yuv& q = kQuadrants[quadrantOf(col, row, kWidth / 2, kHeight / 2)];
            u[row * kWidth / 2 + col] = static_cast<std::uint8_t>(q.u);
            v[row * kWidth / 2 + col] = static_cast<std::uint8_t>(q.v);
        }
    }
    Bytes all;
    for (int k = 0; k < kFrames; ++k) {
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

struct VideoCase {
    const char* name;
    std::uint32_t mediaType;
    const char* inputFormat;  // the raw frames' pixel format as ffmpeg is told it
    const char* encode;       // ffmpeg output options
    const char* muxer;
    AVCodecID parser;
    int threadType;  // expected thread type after opening; 0 when the decoder runs one thread
    bool reorders;   // the stream sends pictures out of display order (B-frames)
};

const VideoCase kVideoCases[] = {
    {"jpeg420", kTidewellMediaJPEG, "yuvj420p", "-c:v mjpeg -pix_fmt yuvj420p -q:v 2", "mjpeg", AV_CODEC_ID_MJPEG, 0,
     false},
    {"jpeg422", kTidewellMediaJPEG, "yuvj420p", "-c:v mjpeg -pix_fmt yuvj422p -q:v 2", "mjpeg", AV_CODEC_ID_MJPEG, 0,
     false},
    {"mpeg4", kTidewellMediaMPEG4, "yuv420p", "-c:v mpeg4 -q:v 2 -bf 0", "m4v", AV_CODEC_ID_MPEG4, 0, false},
    {"h264", kTidewellMediaH264, "yuv420p", "-c:v libx264 -qp 4 -bf 0 -g 4", "h264", AV_CODEC_ID_H264, FF_THREAD_SLICE,
     false},
    {"h264slices", kTidewellMediaH264, "yuv420p", "-c:v libx264 -qp 4 -bf 2 -x264-params slices=4", "h264",
     AV_CODEC_ID_H264, FF_THREAD_SLICE, true},
    {"h264yuv444", kTidewellMediaH264, "yuv420p", "-c:v libx264 -qp 4 -pix_fmt yuv444p", "h264", AV_CODEC_ID_H264,
     FF_THREAD_SLICE, true},
    {"hevc", kTidewellMediaH265, "yuv420p", "-c:v libx265 -x265-params qp=4:log-level=error", "hevc", AV_CODEC_ID_HEVC,
     FF_THREAD_SLICE, true},
    {"hevcnob", kTidewellMediaH265, "yuv420p", "-c:v libx265 -x265-params qp=4:bframes=0:keyint=4:log-level=error",
     "hevc", AV_CODEC_ID_HEVC, FF_THREAD_SLICE, false},
};

// The coded frames of one case, made once per process.
const std::vector<Bytes>& videoFrames(const VideoCase& c) {
    static std::map<std::string, std::vector<Bytes>> made;
    auto it = made.find(c.name);
    if (it != made.end()) {
        return it->second;
    }
    const auto dir = codectest::workDir();
    const auto raw = dir / (std::string(c.name) + ".yuv");
    const auto coded = dir / (std::string(c.name) + ".es");
    const Bytes frames = quadrantFrames();
    codectest::writeFile(raw, frames.data(), frames.size());
    codectest::run(std::string("ffmpeg -y -f rawvideo -pix_fmt ") + c.inputFormat + " -s " + std::to_string(kWidth) +
                   "x" + std::to_string(kHeight) + " -r 25 -i " + raw.string() + " " + c.encode + " -f " + c.muxer +
                   " " + coded.string());
    return made.emplace(c.name, codectest::splitFrames(c.parser, codectest::readFile(coded))).first->second;
}

// Checks one decoded picture: size, planar 4:2:0, and each quadrant's centre read through the
// line sizes.
void expectQuadrants(const AVFrame& frame) {
    ASSERT_EQ(frame.width, kWidth);
    ASSERT_EQ(frame.height, kHeight);
    ASSERT_TRUE(frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P) << frame.format;
    ASSERT_GE(frame.linesize[0], kWidth);
    ASSERT_GE(frame.linesize[1], kWidth / 2);
    for (int q = 0; q < 4; ++q) {
        const int x = (q % 2) * kWidth / 2 + kWidth / 4;
        const int y = (q / 2) * kHeight / 2 + kHeight / 4;
        SCOPED_TRACE("quadrant " + std::to_string(q));
        EXPECT_NEAR(frame.data[0][y * frame.linesize[0] + x], kQuadrants[q].y, 4);
        EXPECT_NEAR(frame.data[1][(y / 2) * frame.linesize[1] + x / 2], kQuadrants[q].u, 4);
        EXPECT_NEAR(frame.data[2][(y / 2) * frame.linesize[2] + x / 2], kQuadrants[q].v, 4);
    }
}

class VideoDecoding : public testing::TestWithParam<VideoCase> {};

TEST_P(VideoDecoding, EveryFrameDecodesToTheQuadrantPicture) {
    const VideoCase& c = GetParam();
    const auto& frames = videoFrames(c);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    VideoDecoder decoder(c.mediaType);
    ASSERT_TRUE(decoder.isOpen());
    if (c.threadType != 0) {
        EXPECT_EQ(decoder.context()->thread_count, media::usableCores());
        EXPECT_EQ(decoder.context()->thread_type, c.threadType);
    } else {
        EXPECT_EQ(decoder.context()->thread_count, 1);
    }
    FramePtr frame(av_frame_alloc());
    int pictures = 0;
    for (const Bytes& coded : frames) {
        if (decoder.decode(MediaQueueEntry::withPayload(coded), frame.get())) {
            ++pictures;
            expectQuadrants(*frame);
        }
    }
    while (decoder.drain(frame.get())) {
        ++pictures;
        expectQuadrants(*frame);
    }
    EXPECT_EQ(pictures, kFrames);
}

// A stream in display order (what cameras send) has no picture held back: each frame comes out
// as its picture from its own decode call, carrying the stamp given with it, so the picture on
// screen is never behind the newest frame and a time carried with a frame labels its own picture.
// A reordering stream holds back only what its own order needs, and every stamp still comes out
// exactly once.
TEST_P(VideoDecoding, PicturesLeaveWithTheirOwnFrameAndStamp) {
    const VideoCase& c = GetParam();
    const auto& frames = videoFrames(c);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    VideoDecoder decoder(c.mediaType);
    ASSERT_TRUE(decoder.isOpen());
    FramePtr frame(av_frame_alloc());
    std::vector<std::int64_t> stamps;
    int heldBack = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::int64_t stamp = 1'700'000'000 + 8 * static_cast<std::int64_t>(k);
        if (decoder.decode(MediaQueueEntry::withPayload(frames[k]), frame.get(), stamp)) {
            stamps.push_back(frame->pts);
            if (!c.reorders) {
                EXPECT_EQ(frame->pts, stamp) << "frame " << k << " gave another frame's picture";
            }
        } else {
            ++heldBack;
        }
    }
    if (!c.reorders) {
        EXPECT_EQ(heldBack, 0) << "the decoder held pictures back";
    }
    while (decoder.drain(frame.get())) {
        stamps.push_back(frame->pts);
    }
    ASSERT_EQ(stamps.size(), frames.size());
    std::vector<std::int64_t> sorted(stamps);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a stamp came out twice";
    EXPECT_EQ(sorted.front(), 1'700'000'000);
    EXPECT_EQ(sorted.back(), 1'700'000'000 + 8 * (kFrames - 1));
}

// Frames cut short, bytes overwritten, garbage and lengths that do not fit the entry give no
// picture or a picture of the stream's size; afterwards the intact stream decodes again.
TEST_P(VideoDecoding, BrokenFramesFailCleanly) {
    const VideoCase& c = GetParam();
    const auto& frames = videoFrames(c);
    ASSERT_FALSE(frames.empty());
    VideoDecoder decoder(c.mediaType);
    FramePtr frame(av_frame_alloc());
    auto expectSane = [&](const Bytes& bytes) {
        if (decoder.decode(MediaQueueEntry::withPayload(bytes), frame.get())) {
            EXPECT_EQ(frame->width, kWidth);
            EXPECT_EQ(frame->height, kHeight);
        }
    };
    for (const Bytes& coded : frames) {
        expectSane(Bytes(coded.begin(), coded.begin() + long(coded.size() / 2)));
        Bytes corrupted = coded;
        for (std::size_t k = corrupted.size() / 3; k < corrupted.size(); k += 7) {
            corrupted[k] ^= 0xA5;
        }
        expectSane(corrupted);
        Bytes garbage(coded.size());
        for (std::size_t k = 0; k < garbage.size(); ++k) {
            garbage[k] = static_cast<std::uint8_t>(k * 131 + 7);
        }
        expectSane(garbage);
        for (std::size_t length = 1; length < 9 && length < coded.size(); ++length) {
            expectSane(Bytes(coded.begin(), coded.begin() + long(length)));
        }
    }
    EXPECT_EQ(decoder.decode(MediaQueueEntry{}, frame.get()), 0);
    MediaQueueEntry overlong = MediaQueueEntry::withPayload(frames[0]);
    overlong.payloadLength += 1000;
    EXPECT_EQ(decoder.decode(overlong, frame.get()), 0);

    int pictures = 0;
    for (const Bytes& coded : frames) {
        pictures += decoder.decode(MediaQueueEntry::withPayload(coded), frame.get()) ? 1 : 0;
    }
    while (decoder.drain(frame.get())) {
        ++pictures;
    }
    EXPECT_GT(pictures, 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoDecoding, testing::ValuesIn(kVideoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A JPEG whose frame header gives a width or height of 0 yields no picture: nothing downstream
// divides by a zero size.
TEST(VideoDecoder, ZeroSizedPictureIsRefused) {
    const auto& frames = videoFrames(kVideoCases[0]);
    ASSERT_FALSE(frames.empty());
    for (const int field : {0, 2}) {  // height, then width, after the precision byte
        Bytes jpeg = frames[0];
        std::size_t sof = 0;
        for (std::size_t k = 0; k + 1 < jpeg.size(); ++k) {
            if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xC0) {
                sof = k;
                break;
            }
        }
        ASSERT_NE(sof, 0u);
        jpeg[sof + 5 + field] = 0;
        jpeg[sof + 6 + field] = 0;
        VideoDecoder decoder(kTidewellMediaJPEG);
        FramePtr frame(av_frame_alloc());
        EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(jpeg), frame.get()), 0);
    }
}

TEST(VideoDecoder, OtherMediaTypesOpenNothing) {
    for (const std::uint32_t type : {kTidewellMediaH263, kTidewellMediaAAC, 0u}) {
        testsupport::LogCapture log;
        VideoDecoder decoder(type);
        EXPECT_EQ(log.text(), "Video codec not support !\n");
        EXPECT_FALSE(decoder.isOpen());
        FramePtr frame(av_frame_alloc());
        const Bytes bytes(64, 0x42);
        EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(bytes), frame.get()), 0);
    }
}

// A failing open is tried again with one thread a bounded number of times, then given up.
// The codec starts its worker threads while it opens, and they take the opening thread's name:
// the open runs under the decoders' name, and the thread that opened it gets its own back.
TEST(VideoDecoder, CodecOpensUnderTheDecodersThreadNameAndTheOpenerKeepsItsOwn) {
    const auto nameNow = [] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name);
    };
    std::string duringOpen, afterOpen;
    bool opened = false;
    std::thread([&] {
        pthread_setname_np(pthread_self(), "receiver");
        VideoDecoder decoder(kTidewellMediaH264, [&](AVCodecContext* context, const AVCodec* codec) {
            duringOpen = nameNow();
            return avcodec_open2(context, codec, nullptr);
        });
        opened = decoder.isOpen();
        afterOpen = nameNow();
    }).join();
    EXPECT_TRUE(opened);
    EXPECT_EQ(duringOpen, "vdecode");
    EXPECT_EQ(afterOpen, "receiver");
}

TEST(VideoDecoder, FailedOpenIsRetriedBoundedWithOneThread) {
    std::vector<int> threadCounts;
    testsupport::LogCapture log;
    VideoDecoder failing(kTidewellMediaH264, [&](AVCodecContext* context, const AVCodec*) {
        threadCounts.push_back(context->thread_count);
        return AVERROR(ENOMEM);
    });
    EXPECT_FALSE(failing.isOpen());
    ASSERT_EQ(threadCounts.size(), static_cast<std::size_t>(VideoDecoder::kOpenAttempts));
    EXPECT_EQ(failing.openRetries(), VideoDecoder::kOpenAttempts);
    EXPECT_EQ(threadCounts[0], media::usableCores());
    for (std::size_t k = 1; k < threadCounts.size(); ++k) {
        EXPECT_EQ(threadCounts[k], 1);
    }
    FramePtr frame(av_frame_alloc());
    EXPECT_EQ(failing.decode(MediaQueueEntry::withPayload(videoFrames(kVideoCases[3])[0]), frame.get()), 0);

    int calls = 0;
    log.clear();
    VideoDecoder second(kTidewellMediaH264, [&](AVCodecContext* context, const AVCodec* codec) {
        return ++calls == 1 ? AVERROR(EINVAL) : avcodec_open2(context, codec, nullptr);
    });
    EXPECT_EQ(log.text(), "avcodec_open error!\n");
    EXPECT_TRUE(second.isOpen());
    EXPECT_EQ(second.openRetries(), 1);
    EXPECT_EQ(second.context()->thread_count, 1);
    int pictures = 0;
    for (const Bytes& coded : videoFrames(kVideoCases[3])) {
        if (second.decode(MediaQueueEntry::withPayload(coded), frame.get())) {
            ++pictures;
            expectQuadrants(*frame);
        }
    }
    while (second.drain(frame.get())) {
        ++pictures;
    }
    EXPECT_EQ(pictures, kFrames);
}

// ---- Audio ----

// Decoded output as numbers, one channel.
std::vector<double> channel(const std::vector<std::uint8_t>& pcm, bool isFloat, int channels, int which) {
    std::vector<double> out;
    const std::size_t width = isFloat ? 4 : 2;
    for (std::size_t k = width * which; k + width <= pcm.size(); k += width * channels) {
        if (isFloat) {
            float f;
            std::memcpy(&f, &pcm[k], 4);
            out.push_back(f);
        } else {
            std::int16_t s;
            std::memcpy(&s, &pcm[k], 2);
            out.push_back(s);
        }
    }
    return out;
}

Bytes makeAudio(const std::string& name, const std::string& command) {
    const auto path = codectest::workDir() / name;
    codectest::run(command + " " + path.string());
    return codectest::readFile(path);
}

TEST(AudioDecoder, G711ToneDecodesToSixteenBitSamples) {
    struct Case {
        const char* name;
        std::uint32_t mediaType;
        const char* codec;
    };
    const Case cases[] = {{"mulaw", kTidewellMediaG711MuLaw, "pcm_mulaw"},
                          {"alaw", kTidewellMediaG711ALaw, "pcm_alaw"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes coded = makeAudio(std::string(c.name) + ".raw",
                                      std::string("ffmpeg -y -f lavfi -i sine=frequency=1000:sample_rate=") +
                                          "8000:duration=1 -c:a " + c.codec + " -f " + c.name);
        ASSERT_EQ(coded.size(), 8000u);
        AudioDecoder decoder(c.mediaType, 0, 0, 64000);
        ASSERT_TRUE(decoder.isOpen());
        std::vector<std::uint8_t> pcm;
        std::vector<std::uint8_t> buffer(192000);
        for (std::size_t offset = 0; offset < coded.size(); offset += 160) {
            int bytes = static_cast<int>(buffer.size());
            const Bytes frame(coded.begin() + long(offset), coded.begin() + long(offset + 160));
            ASSERT_EQ(decoder.decode(MediaQueueEntry::withPayload(frame), buffer.data(), &bytes), 160);
            ASSERT_EQ(bytes, 320);
            pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + bytes);
        }
        EXPECT_NEAR(codectest::toneFrequency(channel(pcm, false, 1, 0), 8000), 1000, 10);

        // Several frames in one entry all come out.
        int bytes = static_cast<int>(buffer.size());
        const Bytes three(coded.begin(), coded.begin() + 480);
        EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(three, 3), buffer.data(), &bytes), 480);
        EXPECT_EQ(bytes, 960);
    }
}

// AAC frames without their ADTS headers, as a stream carries them.
std::vector<Bytes> aacFrames(int sampleRate) {
    const Bytes adts = makeAudio("aac" + std::to_string(sampleRate) + ".adts",
                                 "ffmpeg -y -f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(sampleRate) +
                                     ":duration=1 -ac 2 -c:a aac -b:a 96k -f adts");
    std::vector<Bytes> frames;
    for (std::size_t offset = 0; offset + 7 <= adts.size();) {
        const std::size_t length =
            ((adts[offset + 3] & 3u) << 11) | (std::size_t{adts[offset + 4]} << 3) | (adts[offset + 5] >> 5);
        const std::size_t header = (adts[offset + 1] & 1) ? 7 : 9;
        if (length <= header || offset + length > adts.size()) {
            break;
        }
        frames.emplace_back(adts.begin() + long(offset + header), adts.begin() + long(offset + length));
        offset += length;
    }
    EXPECT_GT(frames.size(), 10u);
    return frames;
}

TEST(AudioDecoder, AacFromTheConfigurationWordGivesInterleavedStereo) {
    struct Case {
        int sampleRate;
        std::uint16_t config;
    };
    for (const Case& c : {Case{16000, 0x1410}, Case{48000, 0x1190}}) {
        SCOPED_TRACE(c.sampleRate);
        AudioDecoder decoder(kTidewellMediaAAC, c.config, 0, 0);
        ASSERT_TRUE(decoder.isOpen());
        std::vector<std::uint8_t> pcm;
        std::vector<std::uint8_t> buffer(192000);
        for (const Bytes& frame : aacFrames(c.sampleRate)) {
            int bytes = static_cast<int>(buffer.size());
            EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(frame), buffer.data(), &bytes),
                      static_cast<int>(frame.size()));
            ASSERT_EQ(bytes, 8192);  // 1024 float pairs
            pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + bytes);
        }
        const std::vector<std::uint8_t> steady(pcm.begin() + 3 * 8192, pcm.end() - 3 * 8192);
        EXPECT_NEAR(codectest::toneFrequency(channel(steady, true, 2, 0), c.sampleRate), 1000, 10);
        EXPECT_NEAR(codectest::toneFrequency(channel(steady, true, 2, 1), c.sampleRate), 1000, 10);
    }
}

// AMR narrow-band frames with their table-of-contents byte, made by GStreamer's encoder.
std::vector<Bytes> amrFrames() {
    const Bytes stream = makeAudio("tone.amr",
                                   "gst-launch-1.0 -q audiotestsrc freq=1000 num-buffers=50 samplesperbuffer=160 ! "
                                   "audio/x-raw,format=S16LE,rate=8000,channels=1 ! amrnbenc band-mode=MR122 ! "
                                   "filesink location=");
    static constexpr std::size_t kSpeechBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
    std::vector<Bytes> frames;
    std::size_t offset = stream.size() >= 6 && std::memcmp(stream.data(), "#!AMR\n", 6) == 0 ? 6 : 0;
    while (offset < stream.size()) {
        const std::size_t length = 1 + kSpeechBytes[(stream[offset] >> 3) & 15];
        if (offset + length > stream.size()) {
            break;
        }
        frames.emplace_back(stream.begin() + long(offset), stream.begin() + long(offset + length));
        offset += length;
    }
    EXPECT_GE(frames.size(), 40u);
    return frames;
}

// count frames from first, one after another in one payload.
Bytes joined(const std::vector<Bytes>& frames, std::size_t first, std::size_t count) {
    Bytes out;
    for (std::size_t k = first; k < first + count; ++k) {
        out.insert(out.end(), frames[k].begin(), frames[k].end());
    }
    return out;
}

TEST(AudioDecoder, AmrFramesAppendFloatSamples) {
    const auto frames = amrFrames();
    ASSERT_GE(frames.size(), 8u);
    EXPECT_EQ(frames[0].size(), 32u);
    AudioDecoder decoder(kTidewellMediaAMRStorage, 0, 0, 12200);
    ASSERT_TRUE(decoder.isOpen());
    std::vector<std::uint8_t> pcm;
    std::vector<std::uint8_t> buffer(192000);
    for (std::size_t k = 0; k + 4 <= frames.size(); k += 4) {
        const Bytes four = joined(frames, k, 4);
        int bytes = static_cast<int>(buffer.size());
        EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(four, 4), buffer.data(), &bytes), int(four.size()));
        ASSERT_EQ(bytes, 4 * 160 * 4);
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + bytes);
    }
    // One frame in an entry comes out as well.
    int bytes = static_cast<int>(buffer.size());
    EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(frames[0]), buffer.data(), &bytes), 32);
    EXPECT_EQ(bytes, 640);

    const std::vector<std::uint8_t> steady(pcm.begin() + 4 * 640, pcm.end());
    EXPECT_NEAR(codectest::toneFrequency(channel(steady, true, 1, 0), 8000), 1000, 20);
}

// Decoded audio never goes past the capacity: a buffer of exactly that size on the heap makes
// AddressSanitizer catch any write beyond it.
TEST(AudioDecoder, OutputThatDoesNotFitIsNotWritten) {
    const auto aac = aacFrames(16000);
    ASSERT_FALSE(aac.empty());
    {
        AudioDecoder decoder(kTidewellMediaAAC, 0x1410, 0, 0);
        auto buffer = std::make_unique<std::uint8_t[]>(8191);
        int bytes = 8191;
        EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(aac[0]), buffer.get(), &bytes), 0);
        EXPECT_EQ(bytes, 0);
        // The decoder goes on with the next frame when the buffer holds it.
        std::vector<std::uint8_t> enough(8192);
        bytes = 8192;
        EXPECT_GT(decoder.decode(MediaQueueEntry::withPayload(aac[1]), enough.data(), &bytes), 0);
        EXPECT_EQ(bytes, 8192);
    }
    {
        const auto amr = amrFrames();
        ASSERT_GE(amr.size(), 4u);
        const Bytes four = joined(amr, 0, 4);
        AudioDecoder decoder(kTidewellMediaAMRStorage, 0, 0, 12200);
        auto buffer = std::make_unique<std::uint8_t[]>(1500);
        int bytes = 1500;
        EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(four, 4), buffer.get(), &bytes), int(four.size()));
        EXPECT_EQ(bytes, 1280);  // the two whole frames that fit
    }
    {
        AudioDecoder decoder(kTidewellMediaG711MuLaw, 0, 0, 64000);
        auto buffer = std::make_unique<std::uint8_t[]>(319);
        int bytes = 319;
        EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(Bytes(160, 0xff)), buffer.get(), &bytes), 0);
        EXPECT_EQ(bytes, 0);
    }
}

TEST(AudioDecoder, G726GoesThroughTheOwnDecoder) {
    struct Case {
        const char* name;
        std::uint8_t packing;
        int bitRate;
        int result;
        int bytes;
    };
    const Case cases[] = {
        {"32 kbit/s lsb-first", 0, 32000, 1, 320},
        {"32 kbit/s msb-first", 1, 32000, 1, 320},
        {"16 kbit/s", 0, 16000, 1, 640},
        {"unsupported rate", 0, 20000, 0, 0},
    };
    const Bytes payload(80, 0x5b);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioDecoder decoder(kTidewellMediaG726, 0, c.packing, c.bitRate);
        std::vector<std::int16_t> buffer(1000);
        int bytes = 2000;
        EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(payload), reinterpret_cast<std::uint8_t*>(buffer.data()),
                                 &bytes),
                  c.result);
        EXPECT_EQ(bytes, c.bytes);
    }
    AudioDecoder decoder(kTidewellMediaG726, 0, 0, 32000);
    std::vector<std::int16_t> buffer(159);
    int bytes = 318;
    EXPECT_EQ(
        decoder.decode(MediaQueueEntry::withPayload(payload), reinterpret_cast<std::uint8_t*>(buffer.data()), &bytes),
        0);
    EXPECT_EQ(bytes, 0);
}

TEST(AudioDecoder, EmptyAndBrokenEntriesGiveNothing) {
    const Bytes garbage = [] {
        Bytes b(300);
        for (std::size_t k = 0; k < b.size(); ++k) {
            b[k] = static_cast<std::uint8_t>(k * 73 + 5);
        }
        return b;
    }();
    struct Case {
        const char* name;
        std::uint32_t mediaType;
        std::uint16_t config;
    };
    const Case cases[] = {{"aac", kTidewellMediaAAC, 0x1410},
                          {"amr", kTidewellMediaAMRStorage, 0},
                          {"mulaw", kTidewellMediaG711MuLaw, 0},
                          {"g726", kTidewellMediaG726, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioDecoder decoder(c.mediaType, c.config, 0, 32000);
        std::vector<std::uint8_t> buffer(192000);
        int bytes = static_cast<int>(buffer.size());
        EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(garbage, 0), buffer.data(), &bytes), 0);
        EXPECT_EQ(bytes, 0);
        for (std::size_t length : {std::size_t{1}, std::size_t{7}, garbage.size()}) {
            bytes = static_cast<int>(buffer.size());
            const Bytes part(garbage.begin(), garbage.begin() + long(length));
            const int result = decoder.decode(MediaQueueEntry::withPayload(part, 2), buffer.data(), &bytes);
            EXPECT_GE(result, 0);
            EXPECT_LE(bytes, static_cast<int>(buffer.size()));
        }
        MediaQueueEntry overlong = MediaQueueEntry::withPayload(garbage);
        overlong.payloadLength += 100;
        bytes = static_cast<int>(buffer.size());
        EXPECT_EQ(decoder.decode(overlong, buffer.data(), &bytes), 0);
    }
}

TEST(AudioDecoder, UnknownMediaTypeDecodesNothing) {
    AudioDecoder decoder(kTidewellMediaG729A, 0, 0, 8000);
    EXPECT_FALSE(decoder.isOpen());
    std::vector<std::uint8_t> buffer(1000);
    int bytes = 1000;
    EXPECT_EQ(decoder.decode(MediaQueueEntry::withPayload(Bytes(20, 1)), buffer.data(), &bytes), 0);
    EXPECT_EQ(bytes, 0);
}

}  // namespace

namespace {

// ---- Threads chosen from the stream ------------------------------------------------------------

// A moving picture of `size`, `count` frames at 30 fps with a key frame every 10, coded as a
// camera sends it (no B-frames), with `params` for the encoder (slices, wavefronts).
const std::vector<Bytes>& movingFrames(const char* codec, const char* size, int count, const std::string& params = "") {
    static std::map<std::string, std::vector<Bytes>> made;
    const bool hevc = std::string(codec) == "hevc";
    const std::string x26xParams =
        hevc ? "keyint=10:min-keyint=10:bframes=0:scenecut=0:log-level=error" + (params.empty() ? ":wpp=0" : params)
             : (params.empty() ? std::string("slices=1") : params);
    std::string name = std::string(codec) + "_" + size + "_" + std::to_string(count) + "_" + x26xParams;
    std::replace(name.begin(), name.end(), ':', '_');
    std::replace(name.begin(), name.end(), '=', '_');
    auto it = made.find(name);
    if (it != made.end()) {
        return it->second;
    }
    const auto coded = codectest::workDir() / (name + ".es");
    codectest::run(std::string("ffmpeg -y -f lavfi -i testsrc2=size=") + size + ":rate=30 -frames:v " +
                   std::to_string(count) +
                   (hevc ? " -c:v libx265 -preset ultrafast -x265-params " + x26xParams + " -f hevc "
                         : " -c:v libx264 -preset ultrafast -bf 0 -g 10 -keyint_min 10 -sc_threshold 0 "
                           "-x264-params " +
                               x26xParams + " -f h264 ") +
                   coded.string());
    return made
        .emplace(name, codectest::splitFrames(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264, codectest::readFile(coded)))
        .first->second;
}

// What a decoder fed a stream gave: the stamps of its pictures in the order they came out, and
// the most pictures it held back at once.
struct Fed {
    std::vector<std::int64_t> stamps;
    std::size_t mostHeld = 0;
    std::size_t newStreamAt = SIZE_MAX;  // the frame the driver marks as a new stream's first
};

constexpr std::int64_t kIntervalMs = 33;
constexpr std::uint32_t kStartSecond = 1'800'000'000;

// Feeds frames [from, to) with their times kIntervalMs apart from `startMs` (none when 0), each
// stamped with its index and given the picture size `width` x `height` (0 x 0: none, as a driver
// that does not know it); every picture out (decode, then next) is noted. `onFrame` runs after
// each frame went in.
void feed(VideoDecoder& decoder, const std::vector<Bytes>& frames, std::size_t from, std::size_t to,
          std::int64_t startMs, Fed& fed, std::uint32_t width, std::uint32_t height,
          const std::function<void(std::size_t)>& onFrame = {}) {
    FramePtr frame(av_frame_alloc());
    for (std::size_t k = from; k < to; ++k) {
        MediaQueueEntry entry = MediaQueueEntry::withPayload(frames[k]);
        entry.keyFrame = k % 10 == 0;
        entry.newStream = k == fed.newStreamAt;
        entry.width = width;
        entry.height = height;
        if (startMs != 0) {
            const std::int64_t ms = startMs + static_cast<std::int64_t>(k - from) * kIntervalMs;
            entry.seconds = static_cast<std::uint32_t>(ms / 1000);
            entry.milliseconds = static_cast<std::uint32_t>(ms % 1000);
        }
        for (int got = decoder.decode(entry, frame.get(), static_cast<std::int64_t>(k)); got != 0;
             got = decoder.next(frame.get())) {
            fed.stamps.push_back(frame->pts);
        }
        fed.mostHeld = std::max(fed.mostHeld, k + 1 - fed.stamps.size());
        if (onFrame) {
            onFrame(k);
        }
    }
}

void drainInto(VideoDecoder& decoder, Fed& fed) {
    FramePtr frame(av_frame_alloc());
    while (decoder.drain(frame.get())) {
        fed.stamps.push_back(frame->pts);
    }
}

std::vector<std::int64_t> upTo(std::size_t count) {
    std::vector<std::int64_t> all(count);
    for (std::size_t k = 0; k < count; ++k) {
        all[k] = static_cast<std::int64_t>(k);
    }
    return all;
}

// The rule alone: one thread for what it keeps up with, slice threads where the picture's parts
// cover the need or the cores, else frame threads as the pixel rate needs, at most the cores.
TEST(VideoDecoderThreads, ChoiceFollowsThePixelRateTheSlicesAndTheCores) {
    struct Case {
        const char* name;
        AVCodecID codec;
        int width, height, parts, cores;
        int frameThreads;
    };
    const Case cases[] = {
        {"720p H.264", AV_CODEC_ID_H264, 1280, 720, 1, 8, 0},
        {"1080p H.264", AV_CODEC_ID_H264, 1920, 1080, 1, 8, 0},
        {"1080p H.265", AV_CODEC_ID_HEVC, 1920, 1080, 1, 8, 0},
        {"1440p H.265, one slice", AV_CODEC_ID_HEVC, 2560, 1440, 1, 8, 2},
        {"4K H.264, one slice, 8 cores", AV_CODEC_ID_H264, 3840, 2160, 1, 8, 3},
        {"4K H.264, one slice, 2 cores", AV_CODEC_ID_H264, 3840, 2160, 1, 2, 2},
        {"4K H.264, one slice, 1 core", AV_CODEC_ID_H264, 3840, 2160, 1, 1, 0},
        {"4K H.264, 8 slices, 8 cores", AV_CODEC_ID_H264, 3840, 2160, 8, 8, 0},
        {"4K H.264, 8 slices, 2 cores", AV_CODEC_ID_H264, 3840, 2160, 8, 2, 0},
        {"4K H.264, 2 slices, 8 cores", AV_CODEC_ID_H264, 3840, 2160, 2, 8, 3},
        {"4K H.264, 2 slices, 2 cores", AV_CODEC_ID_H264, 3840, 2160, 2, 2, 0},
        {"4K H.265, one slice, 8 cores", AV_CODEC_ID_HEVC, 3840, 2160, 1, 8, 4},
        {"4K H.265, one slice, 4 cores", AV_CODEC_ID_HEVC, 3840, 2160, 1, 4, 4},
        {"4K H.265, one slice, 2 cores", AV_CODEC_ID_HEVC, 3840, 2160, 1, 2, 2},
        {"4K H.265, wavefronts", AV_CODEC_ID_HEVC, 3840, 2160, 8, 8, 0},
        {"size unknown", AV_CODEC_ID_HEVC, 0, 0, 1, 8, 0},
        {"size out of range", AV_CODEC_ID_H264, 65535, 65535, 1, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VideoDecoder::frameThreadsFor(c.codec, c.width, c.height, c.parts, c.cores), c.frameThreads);
    }
}

// The decoder reads what it needs from the stream itself before its first key frame goes in: the
// size (from the frames, or from the coded stream when the driver gives none), the slices of the
// key frame, an H.265 stream's wavefronts. It opens the threads it chose there, so no picture is
// decoded on threads that cannot keep up, and every start of the same stream gets the same
// threads. On slice threads each picture leaves with its own frame; on frame threads at most the
// extra threads' pictures are held; none is lost or out of order.
TEST(VideoDecoderThreads, ChosenAtTheFirstKeyFrameTheSameOnEveryStart) {
    struct Case {
        const char* name;
        const char* codec;
        const char* size;
        std::string params;
        std::uint32_t width, height;  // what the driver says; 0: nothing
        unsigned cores;
        int frameThreads;
    };
    const Case cases[] = {
        {"4K H.264, one slice", "h264", "3840x2160", "slices=1", 3840, 2160, 8, 3},
        {"4K H.264, one slice, size from the stream", "h264", "3840x2160", "slices=1", 0, 0, 4, 3},
        {"4K H.264, one slice, 2 cores", "h264", "3840x2160", "slices=1", 3840, 2160, 2, 2},
        {"4K H.264, 8 slices", "h264", "3840x2160", "slices=8", 3840, 2160, 8, 0},
        {"4K H.265, one slice, size from the stream", "hevc", "3840x2160", "", 0, 0, 4, 4},
        {"4K H.265, wavefronts", "hevc", "3840x2160", ":wpp=1", 3840, 2160, 4, 0},
        {"720p H.264", "h264", "1280x720", "slices=1", 1280, 720, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& frames = movingFrames(c.codec, c.size, 3, c.params);
        ASSERT_EQ(frames.size(), 3u);
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            VideoDecoder decoder(c.codec == std::string("hevc") ? kTidewellMediaH265 : kTidewellMediaH264,
                                 VideoDecoder::Options{{}, c.cores});
            ASSERT_TRUE(decoder.isOpen());
            EXPECT_EQ(decoder.frameThreads(), 0);
            Fed fed;
            feed(decoder, frames, 0, frames.size(), std::int64_t{kStartSecond} * 1000, fed, c.width, c.height,
                 [&](std::size_t) {
                     EXPECT_EQ(decoder.frameThreads(), c.frameThreads) << "not chosen at the first key frame";
                 });
            if (c.frameThreads != 0) {
                EXPECT_TRUE(decoder.context()->thread_type & FF_THREAD_FRAME);
                EXPECT_EQ(decoder.context()->thread_count, c.frameThreads);
            } else {
                EXPECT_EQ(decoder.context()->thread_type, FF_THREAD_SLICE);
                EXPECT_EQ(decoder.context()->thread_count, static_cast<int>(c.cores));
                EXPECT_EQ(fed.mostHeld, 0u) << "slice threads held a picture back";
            }
            EXPECT_LE(fed.mostHeld, static_cast<std::size_t>(std::max(0, c.frameThreads - 1)));
            drainInto(decoder, fed);
            EXPECT_EQ(fed.stamps, upTo(frames.size())) << "a picture was lost, repeated or out of its order";
        }
    }
}

// A key frame that holds the parameter sets alone (a device that sends them as a frame of their
// own) says nothing of the picture's slices: the threads are chosen at the frame that holds the
// picture, so a 4K stream cut in 8 slices stays on slice threads and a one-slice one gets its
// frame threads.
TEST(VideoDecoderThreads, ParameterSetsAloneWaitForThePicture) {
    struct Case {
        const char* params;
        int frameThreads;
    };
    for (const Case& c : {Case{"slices=8", 0}, Case{"slices=1", 3}}) {
        SCOPED_TRACE(c.params);
        const auto& frames = movingFrames("h264", "3840x2160", 3, c.params);
        ASSERT_EQ(frames.size(), 3u);
        // The first frame up to its first slice (NAL type 1 or 5), then the rest as it came.
        const Bytes& first = frames[0];
        std::size_t slice = 0;
        for (std::size_t k = 0; k + 3 < first.size(); ++k) {
            const int type = first[k + 3] & 0x1F;
            if (first[k] == 0 && first[k + 1] == 0 && first[k + 2] == 1 && (type == 1 || type == 5)) {
                slice = k;
                break;
            }
        }
        ASSERT_GT(slice, 0u);
        VideoDecoder decoder(kTidewellMediaH264, VideoDecoder::Options{{}, 8});
        FramePtr frame(av_frame_alloc());
        MediaQueueEntry sets = MediaQueueEntry::withPayload(Bytes(first.begin(), first.begin() + long(slice)));
        sets.keyFrame = true;
        sets.width = 3840;
        sets.height = 2160;
        EXPECT_EQ(decoder.decode(sets, frame.get()), 0);
        EXPECT_EQ(decoder.frameThreads(), 0);
        std::vector<Bytes> rest{Bytes(first.begin() + long(slice), first.end()), frames[1], frames[2]};
        Fed fed;
        feed(decoder, rest, 0, rest.size(), 0, fed, 3840, 2160,
             [&](std::size_t) { EXPECT_EQ(decoder.frameThreads(), c.frameThreads); });
        drainInto(decoder, fed);
        EXPECT_EQ(fed.stamps, upTo(rest.size()));
    }
}

// The choice holds while the stream lasts, whatever gaps the driver's queue leaves. A new stream
// -- marked by the driver after a reconnect, with times older than the last, or of another size
// -- is judged again at its key frame, the pictures the old threads held handed out first.
TEST(VideoDecoderThreads, HeldUntilTheStreamChangesThenChosenAgain) {
    struct Case {
        const char* name;
        std::int64_t secondStartMs;               // the times of the second stream
        std::size_t markedAt;                     // the frame the driver marks as a new stream's (none: SIZE_MAX)
        std::uint32_t secondWidth, secondHeight;  // its size in the frames
        int frameThreadsAfter;
    };
    constexpr std::int64_t kFirstMs = std::int64_t{kStartSecond} * 1000;
    const Case cases[] = {
        {"a reconnect to a 720p stream", kFirstMs + 60 * kIntervalMs + 5000, 60, 1280, 720, 0},
        {"a reconnect marked before a key frame", kFirstMs + 60 * kIntervalMs, 59, 1280, 720, 0},
        {"times stepping back, still 4K", kFirstMs - 60'000, SIZE_MAX, 3840, 2160, 3},
        {"another size", kFirstMs + 60 * kIntervalMs, SIZE_MAX, 1280, 720, 0},
        {"a gap the queue left", kFirstMs + 60 * kIntervalMs + 5000, SIZE_MAX, 3840, 2160, 3},
    };
    // Light frames, so that the test's time goes to the rule; the sizes are the driver's.
    const auto& frames = movingFrames("h264", "320x180", 60);
    ASSERT_EQ(frames.size(), 60u);
    std::vector<Bytes> both(frames.begin(), frames.end());
    both.insert(both.end(), frames.begin(), frames.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoDecoder decoder(kTidewellMediaH264, VideoDecoder::Options{{}, 8});
        Fed fed;
        fed.newStreamAt = c.markedAt;
        feed(decoder, frames, 0, 60, kFirstMs, fed, 3840, 2160);
        ASSERT_EQ(decoder.frameThreads(), 3);
        // The second stream starts at its key frame: frames 0.. again, stamped on from 60.
        feed(decoder, both, 60, 61, c.secondStartMs, fed, c.secondWidth, c.secondHeight);
        EXPECT_EQ(decoder.frameThreads(), c.frameThreadsAfter);
        if (c.frameThreadsAfter == 0) {
            EXPECT_EQ(fed.stamps, upTo(61)) << "the pictures the frame threads held did not come out first";
        }
        feed(decoder, both, 61, 120, c.secondStartMs + kIntervalMs, fed, c.secondWidth, c.secondHeight);
        EXPECT_EQ(decoder.frameThreads(), c.frameThreadsAfter);
        drainInto(decoder, fed);
        EXPECT_EQ(fed.stamps, upTo(120));
    }
}

// The decoder counts the cores the opening thread may run on: under a narrowed affinity its slice
// threads and frame threads stay within them.
TEST(VideoDecoderThreads, CountTheCoresOfTheAffinity) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    const auto& heavy = movingFrames("h264", "3840x2160", 3);
    for (const std::size_t narrowed : {std::size_t{1}, std::size_t{2}}) {
        if (cpus.size() < narrowed) {
            continue;
        }
        SCOPED_TRACE(std::to_string(narrowed) + " cores");
        // On a thread of its own: the affinity is the thread's, and the test's own stays as it is.
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t k = 0; k < narrowed; ++k) {
                CPU_SET(cpus[cpus.size() - 1 - k], &set);
            }
            ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
            EXPECT_EQ(media::usableCores(), static_cast<int>(narrowed));
            VideoDecoder decoder(kTidewellMediaH264);
            ASSERT_TRUE(decoder.isOpen());
            EXPECT_EQ(decoder.cores(), static_cast<int>(narrowed));
            EXPECT_EQ(decoder.context()->thread_count, static_cast<int>(narrowed));
            Fed fed;
            feed(decoder, heavy, 0, heavy.size(), 0, fed, 3840, 2160);
            EXPECT_EQ(decoder.frameThreads(), narrowed >= 2 ? 2 : 0);
            EXPECT_LE(decoder.context()->thread_count, static_cast<int>(narrowed));
            drainInto(decoder, fed);
            EXPECT_EQ(fed.stamps, upTo(heavy.size()));
        }).join();
    }
}

}  // namespace
