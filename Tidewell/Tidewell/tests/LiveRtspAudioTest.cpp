// Live RTSP audio and MPEG-4 video end to end, as an application sees them: the function API
// connects to the real GStreamer RTSP server over RTSP-over-TCP, and every delivered frame is
// decoded with libavcodec - each codec frame of an audio frame record on its own, cut by the
// record's frame size table, as a player does.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "LiveRtspAudioArea.h"
#include "LiveRtspViewer.h"
#include "testpeers/RtspServer.h"

namespace {

using namespace livertsp;
using testpeers::AvDecodeCheck;

struct AudioCase {
    const char* mount;
    std::uint32_t mediaType;
    std::uint32_t sampleRate;
    int samplesPerFrame;  // per codec frame; 0: from the payload size
};

void PrintTo(const AudioCase& c, std::ostream* out) { *out << c.mount; }

class LiveRtspAudio : public ::testing::TestWithParam<AudioCase> {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<testpeers::RtspServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static inline std::unique_ptr<testpeers::RtspServer> server_;
};

// 50 audio frame records of each codec, audio only: every codec frame in them decodes without
// an error, and the frame header lists them with the stream's rate.
TEST_P(LiveRtspAudio, FiftyFramesDecodeFrameByFrame) {
    const AudioCase& c = GetParam();
    Viewer viewer(*server_, c.mount, "secret", /*mediaMode=*/1);
    std::vector<Frame> frames = viewer.stream(50);
    ASSERT_GE(frames.size(), 50u);
    frames.resize(50);

    const AudioArea first = readAudioArea(frames.front().header);
    if (c.mediaType != kTidewellMediaAMR) {  // AMR headers carry no rate block: 8000 Hz by codec
        EXPECT_EQ(first.sampleRate, c.sampleRate);
        EXPECT_EQ(first.channels, 1u);
    }
    AvDecodeCheck::Audio audio;
    audio.sampleRate = static_cast<int>(c.sampleRate);
    AvDecodeCheck::Codec codec = AvDecodeCheck::Codec::PCMU;
    switch (c.mediaType) {
    case kTidewellMediaG711ALaw:
        codec = AvDecodeCheck::Codec::PCMA;
        break;
    case kTidewellMediaAMR:
        codec = AvDecodeCheck::Codec::AMRNB;
        break;
    case kTidewellMediaAAC:
        codec = AvDecodeCheck::Codec::AAC;
        audio.extradata = aacConfig(first.sampleRate, first.channels);
        break;
    case kTidewellMediaG726:
        // The packing the stream names: AAL2 (big-endian code words) or RFC 3551 (little-endian).
        ASSERT_TRUE(first.codecParameter);
        EXPECT_EQ(first.codecValue, 32000u);
        codec = first.codecFlag ? AvDecodeCheck::Codec::G726 : AvDecodeCheck::Codec::G726LE;
        audio.bitsPerCodedSample = static_cast<int>(first.codecValue / 8000);
        break;
    default:
        break;
    }
    AvDecodeCheck check(codec, audio);
    int codecFrames = 0;
    long payloadBytes = 0;
    for (const Frame& frame : frames) {
        ASSERT_EQ(frame.mediaType, c.mediaType);
        const AudioArea area = readAudioArea(frame.header);
        ASSERT_GE(area.count, 1u);
        std::size_t at = 0;
        for (std::uint32_t size : area.sizes) {
            ASSERT_LE(at + size, frame.payload.size()) << "the size table lies inside the payload";
            check.decode(frame.payload.data() + at, size);
            at += size;
            ++codecFrames;
        }
        EXPECT_EQ(at, frame.payload.size()) << "the sizes add up to the payload";
        payloadBytes += static_cast<long>(frame.payload.size());
    }
    check.flush();
    EXPECT_EQ(check.errors(), 0) << check.firstError();
    if (c.samplesPerFrame != 0) {
        // AAC decoders hold one frame back until flushed; every frame comes out.
        EXPECT_EQ(check.samples(), static_cast<long>(codecFrames) * c.samplesPerFrame);
    } else if (c.mediaType == kTidewellMediaG726) {
        EXPECT_EQ(check.samples(), payloadBytes * 2) << "four bits a sample";
    } else {
        EXPECT_EQ(check.samples(), payloadBytes) << "one byte a sample";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, LiveRtspAudio,
                         ::testing::Values(AudioCase{"/pcmu", kTidewellMediaG711MuLaw, 8000, 0},
                                           AudioCase{"/pcma", kTidewellMediaG711ALaw, 8000, 0},
                                           AudioCase{"/g726", kTidewellMediaG726, 8000, 0},
                                           AudioCase{"/amr", kTidewellMediaAMR, 8000, 160},
                                           AudioCase{"/aac", kTidewellMediaAAC, 16000, 1024}),
                         [](const auto& info) { return std::string(info.param.mount + 1); });

// MPEG-4 Part 2 video from the pre-encoded clip: 100 frames, each one picture, decode without an
// error; the stream starts at a key frame and key frames recur.
TEST(LiveRtspMPEG4, HundredFramesDecodeWithoutError) {
    testpeers::RtspServer server;
    Viewer viewer(server, "/mpeg4");
    std::vector<Frame> frames = viewer.stream(100);
    ASSERT_GE(frames.size(), 100u);
    frames.resize(100);
    EXPECT_EQ(frames.front().frameType, 0u);
    std::size_t keys = 0;
    for (const Frame& frame : frames) {
        ASSERT_EQ(frame.mediaType, kTidewellMediaMPEG4);
        keys += frame.frameType == 0 ? 1 : 0;
    }
    EXPECT_GE(keys, 2u) << "a key frame every 25 pictures";
    const auto check = decodeAll(frames, AvDecodeCheck::Codec::MPEG4);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_EQ(check->pictures(), 100);
    EXPECT_EQ(check->width(), 320);
    EXPECT_EQ(check->height(), 240);
    for (const Frame& frame : frames) {
        if (frame.frameType == 0) {
            EXPECT_EQ(frame.width, 320u);
            EXPECT_EQ(frame.height, 240u);
        }
    }
}

}  // namespace
