// The MPEG-4 video RTP unpacker as the RTSP component drives it, over a real MPEG-4 Part 2
// stream made by ffmpeg: pictures are gathered whole, classified, and every key frame goes out
// with the stream's configuration in front; every delivered frame is decoded by libavcodec.
#include "MediaUnpackMP4V.h"
#include "UnpackerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "testpeers/AvDecodeCheck.h"

namespace {

using jasktest::Bytes;
using jasktest::cat;
using testpeers::AvDecodeCheck;
using unpacktest::Delivered;
using unpacktest::Harness;
using unpacktest::Packet;

// An MPEG-4 Part 2 elementary stream from ffmpeg: 30 pictures of 176x144, a key frame every 10,
// cut into pictures (each with the headers in front of its VOP). ffmpeg repeats the
// configuration before every key frame.
std::vector<Bytes> makeClip() {
    char path[] = "/tmp/mp4vunpackXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    close(fd);
    const std::string command = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=176x144:rate=25 ") +
                                "-frames:v 30 -c:v mpeg4 -g 10 -bf 0 -f m4v " + path;
    Bytes stream;
    if (std::system(command.c_str()) == 0) {
        std::ifstream file(path, std::ios::binary);
        stream.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::remove(path);
    // A picture ends where the next start code after its VOP begins.
    std::vector<Bytes> pictures;
    std::size_t begin = 0;
    bool inVop = false;
    for (std::size_t at = 0; at + 3 < stream.size(); ++at) {
        if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1) {
            continue;
        }
        if (inVop) {
            pictures.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                                  stream.begin() + static_cast<std::ptrdiff_t>(at));
            begin = at;
        }
        inVop = stream[at + 3] == 0xB6;
    }
    if (inVop) {
        pictures.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(begin), stream.end());
    }
    return pictures;
}

bool startsWith(const Bytes& data, std::uint8_t code) {
    return data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == code;
}

// The bytes in front of the group-of-VOPs or VOP start code.
std::size_t configLength(const Bytes& picture) {
    for (std::size_t at = 4; at + 3 < picture.size(); ++at) {
        if (picture[at] == 0 && picture[at + 1] == 0 && picture[at + 2] == 1 &&
            (picture[at + 3] == 0xB3 || picture[at + 3] == 0xB6)) {
            return at;
        }
    }
    return 0;
}

// Sends one picture in packets of at most `chunk` bytes, the marker on the last.
void sendPicture(Harness& h, const Bytes& picture, std::uint32_t timestamp, bool marker = true,
                 std::size_t chunk = 400) {
    for (std::size_t at = 0; at < picture.size(); at += chunk) {
        const std::size_t end = std::min(picture.size(), at + chunk);
        Packet p;
        p.payload.assign(picture.begin() + static_cast<std::ptrdiff_t>(at),
                         picture.begin() + static_cast<std::ptrdiff_t>(end));
        p.timestamp = timestamp;
        p.marker = marker && end == picture.size();
        ASSERT_EQ(h.feed(p), 0);
    }
}

std::unique_ptr<AvDecodeCheck> decodeAll(const std::vector<Delivered>& frames) {
    auto check = std::make_unique<AvDecodeCheck>(AvDecodeCheck::Codec::MPEG4);
    for (const Delivered& f : frames) {
        check->decode(f.payload.data(), f.payload.size());
    }
    check->flush();
    return check;
}

class MP4VUnpack : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clip_ = makeClip(); }
    void SetUp() override {
        ASSERT_EQ(clip_.size(), 30u) << "ffmpeg must make the clip";
        ASSERT_TRUE(startsWith(clip_[0], 0xB0));
    }
    static inline std::vector<Bytes> clip_;
};

// The clip as a camera that sends its configuration only once: the later key frames lose
// theirs, and the unpacker must put it back in front of them.
TEST_F(MP4VUnpack, KeyFramesGetTheSavedConfigurationAndEveryFrameDecodes) {
    Harness h(QNTR::eParserKind_Video);
    ASSERT_TRUE(h.initialized());
    const std::size_t config = configLength(clip_[0]);
    ASSERT_GT(config, 0u);
    const Bytes configBytes(clip_[0].begin(), clip_[0].begin() + static_cast<std::ptrdiff_t>(config));
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < clip_.size(); ++i) {
        Bytes picture = clip_[i];
        if (i != 0 && startsWith(picture, 0xB0)) {
            picture.erase(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(configLength(picture)));
        }
        sent.push_back(picture);
        sendPicture(h, picture, 3000 * static_cast<std::uint32_t>(i + 1));
    }
    ASSERT_EQ(h.frames.size(), clip_.size());
    for (std::size_t i = 0; i < h.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Delivered& f = h.frames[i];
        EXPECT_EQ(f.info.mediaType, kTidewellMediaMPEG4);
        const bool key = i % 10 == 0;
        EXPECT_EQ(f.info.frameType, key ? 0u : 1u);
        if (key && i != 0) {
            EXPECT_EQ(f.payload, cat({configBytes, sent[i]})) << "configuration in front, payload unchanged";
        } else {
            EXPECT_EQ(f.payload, sent[i]);
        }
    }
    const auto check = decodeAll(h.frames);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_EQ(check->pictures(), 30);
    EXPECT_EQ(check->width(), 176);

    // A player that joins at the second key frame decodes it from that frame alone.
    AvDecodeCheck late(AvDecodeCheck::Codec::MPEG4);
    late.decode(h.frames[10].payload.data(), h.frames[10].payload.size());
    late.flush();
    EXPECT_EQ(late.errors(), 0) << late.firstError();
    EXPECT_EQ(late.pictures(), 1);
}

// A configuration longer than 64 bytes (here with extra user data, 91 bytes or more) still fits
// in front of the frame header.
TEST_F(MP4VUnpack, LongConfigurationFitsInFrontOfTheHeader) {
    const std::size_t config = configLength(clip_[0]);
    Bytes userData{0x00, 0x00, 0x01, 0xB2};
    const std::string text(40, 'u');
    userData.insert(userData.end(), text.begin(), text.end());
    Bytes first = clip_[0];
    first.insert(first.begin() + static_cast<std::ptrdiff_t>(config), userData.begin(), userData.end());
    const std::size_t longConfig = config + userData.size();
    ASSERT_GT(longConfig, 64u);
    ASSERT_LE(longConfig, kMP4VMaxConfig);

    Harness h(QNTR::eParserKind_Video);
    sendPicture(h, first, 1000);
    for (std::size_t i = 1; i <= 10; ++i) {
        Bytes picture = clip_[i];
        if (startsWith(picture, 0xB0)) {
            picture.erase(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(configLength(picture)));
        }
        sendPicture(h, picture, 1000 + 3000 * static_cast<std::uint32_t>(i));
    }
    ASSERT_EQ(h.frames.size(), 11u);
    const Delivered& key = h.frames[10];
    EXPECT_EQ(Bytes(key.payload.begin(), key.payload.begin() + static_cast<std::ptrdiff_t>(longConfig)),
              Bytes(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(longConfig)));
    const auto check = decodeAll(h.frames);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_EQ(check->pictures(), 11);
}

// A picture whose marker packet was lost is finished by the next picture's first packet, and
// that packet starts the next picture: its VOP header is not lost.
TEST_F(MP4VUnpack, LostMarkerFinishesTheFrameAndTheNextPacketStartsTheNext) {
    Harness h(QNTR::eParserKind_Video);
    sendPicture(h, clip_[0], 1000);
    sendPicture(h, clip_[1], 4000, /*marker=*/false);
    sendPicture(h, clip_[2], 7000);
    sendPicture(h, clip_[3], 10000);
    ASSERT_EQ(h.frames.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(h.frames[i].payload, clip_[i]) << i;
    }
    const auto check = decodeAll(h.frames);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_EQ(check->pictures(), 4);
}

TEST_F(MP4VUnpack, PicturesLargerThanTheirBufferAreDroppedWhole) {
    Harness h(QNTR::eParserKind_Video);
    sendPicture(h, clip_[0], 1000);
    // 1.1 MB under one timestamp: more than the 1,024,000-byte frame buffer.
    const Bytes huge = cat({{0x00, 0x00, 0x01, 0xB6, 0x50}, Bytes(1'100'000, 0x5A)});
    sendPicture(h, huge, 4000, true, 1400);
    EXPECT_EQ(h.component().pendingBlock(), nullptr);
    sendPicture(h, clip_[1], 7000);
    ASSERT_EQ(h.frames.size(), 2u);
    EXPECT_EQ(h.frames[1].payload, clip_[1]);
}

// The device's status text in user data sets the header's states; NTP seconds become Unix
// seconds.
TEST_F(MP4VUnpack, StatusTextAndTime) {
    Harness h(QNTR::eParserKind_Video);
    const std::string text = "A1:1;IO0:1;IO1:1;M0:1;V1:0;X9:9;";
    Bytes status{0x00, 0x00, 0x01, 0xB2, 0x0A, 0x03};
    status.insert(status.end(), text.begin(), text.end());
    const Bytes picture = cat({status, clip_[0]});
    ASSERT_EQ(h.feed({.payload = picture, .timestamp = 5, .seconds = 3'900'000'000u, .milliseconds = 321}), 0);
    ASSERT_EQ(h.frames.size(), 1u);
    const TMediaDataPacketInfo& info = h.frames[0].info;
    EXPECT_EQ(info.stateA, 1u);
    EXPECT_EQ(info.digitalInputs, 3u);
    EXPECT_EQ(info.motionWindows[0].present, 1u);
    EXPECT_EQ(info.motionWindows[0].triggered, 1u);
    EXPECT_EQ(info.motionWindows[1].present, 0u);
    EXPECT_EQ(info.stateV, 0u);
    EXPECT_EQ(info.seconds, 1'691'011'200u);
    EXPECT_EQ(info.milliseconds, 321u);
}

// A packet that repeats the configuration alone is skipped; a picture packet that merely has
// the same length is not.
TEST_F(MP4VUnpack, RepeatedConfigurationPacketIsSkippedButOnlyWhenItIsTheConfiguration) {
    Harness h(QNTR::eParserKind_Video);
    sendPicture(h, clip_[0], 1000);
    const std::size_t config = configLength(clip_[0]);
    const Bytes configBytes(clip_[0].begin(), clip_[0].begin() + static_cast<std::ptrdiff_t>(config));
    ASSERT_EQ(h.feed({.payload = configBytes, .timestamp = 2000}), 0);
    EXPECT_EQ(h.frames.size(), 1u);
    sendPicture(h, clip_[1], 4000);
    ASSERT_EQ(h.frames.size(), 2u);
    Bytes sameLength = clip_[1];
    sameLength.resize(config);
    ASSERT_EQ(h.feed({.payload = sameLength, .timestamp = 7000}), 0);
    EXPECT_EQ(h.frames.size(), 3u);
}

// Packets that carry the device's own frame header: the frame is the first packet's header
// and every packet's payload.
TEST_F(MP4VUnpack, CarriedHeaderStartsTheFrameOnce) {
    Harness h(QNTR::eParserKind_Video);
    const Bytes& picture = clip_[0];
    const std::size_t half = picture.size() / 2;
    const Bytes a(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(half));
    const Bytes b(picture.begin() + static_cast<std::ptrdiff_t>(half), picture.end());
    const Bytes header = jasktest::videoHeader(kTidewellMediaMPEG4, static_cast<std::uint32_t>(picture.size()), 0);
    ASSERT_EQ(h.feed({.payload = a, .timestamp = 9, .marker = false, .deviceHeader = header}), 0);
    ASSERT_EQ(h.feed({.payload = b, .timestamp = 9, .marker = true, .deviceHeader = header}), 0);
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0].payload, picture);
    EXPECT_EQ(h.frames[0].header.size(), header.size());
}

TEST(MP4VUnpackEngine, NoBufferAndForeignTypes) {
    ASSERT_EQ(MediaUnpack_RegisterMP4V(), 0);
    EXPECT_EQ(MediaUnpack_RegisterMP4V(), 0) << "repeated registration writes the same hooks";
    MediaUnpackContext* context = nullptr;
    const MediaUnpackCreateOptions options{kMediaUnpackVersion, nullptr, 0};
    ASSERT_EQ(MediaUnpack_Create(&context, &options), 0u);
    ASSERT_NE(MP4VUnpack_State(context), nullptr);
    ASSERT_NE(context->aacContext, nullptr);
    MediaUnpack_Reset(context, eMediaUnpack_MP4V);
    MediaUnpack_SetGetBufferCallback(
        context, [](void*, std::uint32_t, std::uint32_t*, std::uint32_t*) -> std::uint8_t* { return nullptr; },
        nullptr);
    Bytes payload{0x00, 0x00, 0x01, 0xB6, 0x10};
    QNTR::t_RTPView view;
    view.marker = 1;
    QNTR::t_streamermedia_buffer record;
    record.rtp = &view;
    record.payload = payload.data();
    record.payloadLength = static_cast<std::uint32_t>(payload.size());
    EXPECT_EQ(MediaUnpack_InputPacket(context, &record), kMediaUnpackNoBuffer);
    EXPECT_EQ(MP4VUnpack_State(context)->frameOpen, 1u);
    MediaUnpack_Reset(context, eMediaUnpack_VelkG729A);
    EXPECT_EQ(RTPUnpack_InputPacket(context, &record), kMediaUnpackNotMine);
    MediaUnpack_Release(context);
}

// The component reads the MPEG-4 "config=" of the video section only: an AAC "config=" of an
// audio section before it is not the video's.
TEST(MP4VUnpackSDP, VideoConfigurationComesFromTheVideoSection) {
    const std::string sdp =
        "v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\n"
        "a=fmtp:97 config=1408;SizeLength=13;IndexLength=3;IndexDeltaLength=3\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1;config=000001B00F;\r\n";
    EXPECT_EQ(QNTR::PacketParserJaskComponent::parseVideoConfig(sdp), (Bytes{0x00, 0x00, 0x01, 0xB0, 0x0F}));
    const std::string audioOnly = "v=0\r\nm=audio 0 RTP/AVP 97\r\na=fmtp:97 config=1408;SizeLength=13\r\n";
    EXPECT_TRUE(QNTR::PacketParserJaskComponent::parseVideoConfig(audioOnly).empty());
    const std::string videoFirst =
        "m=video 0 RTP/AVP 96\r\na=fmtp:96 config=000001B5;\r\nm=audio 0 RTP/AVP 97\r\na=fmtp:97 config=1408;\r\n";
    EXPECT_EQ(QNTR::PacketParserJaskComponent::parseVideoConfig(videoFirst), (Bytes{0x00, 0x00, 0x01, 0xB5}));
}

}  // namespace
