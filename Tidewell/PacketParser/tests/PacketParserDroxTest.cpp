// The Drox parser with its real components: JPEG pictures made by ffmpeg behind frame headers
// made by the frame-header writer, cut into Drox packets, some of which are lost on the way.
#include "DroxTestSupport.h"
#include "PacketParserDrox.h"

#include <testpeers/AvDecodeCheck.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using namespace droxtest;

struct Delivered {
    TMediaDataPacketInfo info;
    Bytes frame;  // header and payload as delivered
};

struct DroxRig {
    QNTR::t_PacketParserCreateInfo createInfo{};
    QNTR::PacketParserDrox parser{&createInfo};
    std::vector<Delivered> frames;
    std::vector<std::uint32_t> events;
    QNTR::t_streamermedia_buffer record{};  // the mode's own record, reused for every packet

    DroxRig() {
        createInfo.streamType = 3;
        EXPECT_EQ(parser.initialize(0), 0);
        parser.setMediaCallback([this](QNTR::IBlock* block) {
            auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            frames.push_back({*info, Bytes(info->data, info->data + info->headerLength + info->payloadLength)});
        });
        parser.setEventCallback([this](QNTR::e_streamer_status event, std::uintptr_t, std::uintptr_t) {
            events.push_back(static_cast<std::uint32_t>(event));
        });
    }
    int input(const Bytes& packet, std::size_t length) {
        Bytes copy(packet.begin(), packet.begin() + static_cast<long>(std::min(length, packet.size())));
        return parser.inputPacket(&record, copy.empty() ? nullptr : copy.data(), static_cast<std::uint32_t>(length), 0);
    }
    int input(const Bytes& packet) { return input(packet, packet.size()); }
};

Bytes jpegFrame(const Bytes& picture, std::uint32_t index) {
    frameheader::Spec spec;
    spec.mediaType = kTidewellMediaJPEG;
    spec.frameType = 0;
    spec.seconds = 1'700'000'000 + index;
    spec.digitalInputs = index & 0xF;
    return frameheader::frame(spec, picture);
}

TEST(PacketParserDrox, TwoHundredPacketsWithGapsGiveFramesWithTheirLossAndPadding) {
    FfmpegMedia media;
    const std::vector<Bytes> pictures =
        splitJpeg(media.make("clip.mjpeg", "320x240", 40, "-c:v mjpeg -q:v 3 -f mjpeg"));
    ASSERT_GE(pictures.size(), 30u) << "ffmpeg made no MJPEG clip";

    // Packets of consecutive frames; every 9th packet from the 15th on is lost, but never the
    // first fragment of a frame (such a frame has no header and is rightly dropped).
    std::uint16_t sequence = 65'400;  // crosses the wrap
    struct Sent {
        Bytes packet;
        std::size_t frame;
    };
    std::vector<Sent> sent;
    std::vector<Bytes> frames;
    for (std::size_t f = 0; sent.size() < 200; ++f) {
        frames.push_back(jpegFrame(pictures[f % pictures.size()], static_cast<std::uint32_t>(f)));
        for (Bytes& p : fragments(frames.back(), &sequence)) {
            sent.push_back({std::move(p), f});
        }
    }
    sent.resize(200);
    frames.resize(sent.back().frame);  // the last frame may be cut short: not checked

    DroxRig rig;
    std::map<std::size_t, std::set<std::size_t>> lostFragments;  // frame -> fragment index
    std::map<std::size_t, std::size_t> fragmentIndex;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::size_t index = fragmentIndex[sent[i].frame]++;
        if (i >= 15 && i % 9 == 0 && index != 0) {
            lostFragments[sent[i].frame].insert(index);
            continue;
        }
        ASSERT_EQ(rig.input(sent[i].packet), 0) << "packet " << i;
    }

    testpeers::AvDecodeCheck decoder(testpeers::AvDecodeCheck::Codec::MJPEG);
    ASSERT_GE(rig.frames.size(), frames.size());
    std::size_t checked = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const Delivered& got = rig.frames[f];
        const auto& lost = lostFragments[f];
        const std::size_t fragmentsOfFrame = (frames[f].size() + 1454) / 1455;
        const bool lastLost = lost.count(fragmentsOfFrame - 1) != 0;
        // The expected frame: lost fragments are zeros of a full fragment's size; a lost last
        // fragment leaves 64 zeros at the end instead.
        Bytes expected;
        for (std::size_t k = 0; k < fragmentsOfFrame; ++k) {
            const std::size_t from = k * 1455, to = std::min(frames[f].size(), from + 1455);
            if (lost.count(k) == 0) {
                expected.insert(expected.end(), frames[f].begin() + static_cast<long>(from),
                                frames[f].begin() + static_cast<long>(to));
            } else if (k + 1 < fragmentsOfFrame) {
                expected.insert(expected.end(), 1455, 0);
            }
        }
        if (lastLost) {
            expected.insert(expected.end(), 64, 0);
        }
        ASSERT_EQ(got.frame.size(), expected.size());
        // The header's total length is the delivered frame's and its check byte is rewritten.
        EXPECT_TRUE(std::equal(got.frame.begin() + 20, got.frame.end(), expected.begin() + 20));
        EXPECT_EQ(got.info.mediaType, kTidewellMediaJPEG);
        EXPECT_EQ(got.info.seconds, 1'700'000'000u + f);
        EXPECT_EQ(got.info.payloadLength + got.info.headerLength, expected.size());
        if (lost.empty()) {
            EXPECT_TRUE(decoder.decode(got.frame.data() + got.info.headerLength, got.info.payloadLength))
                << decoder.firstError();
            ++checked;
        }
    }
    EXPECT_GE(checked, 5u);
    EXPECT_EQ(decoder.errors(), 0) << decoder.firstError();
    EXPECT_FALSE(lostFragments.empty());
    // Lost counts travel with the frames: the release callback's count is what the engine
    // handed, so the frames' own sizes above already show the padding; the events show data.
    EXPECT_EQ(rig.events.front(), 47u);
}

TEST(PacketParserDrox, AudioFramesKeepTheirHeader) {
    DroxRig rig;
    frameheader::Spec spec;
    spec.mediaType = kTidewellMediaG711MuLaw;
    spec.frameSizes = {160};
    spec.seconds = 1'600'000'000;
    const Bytes frame = frameheader::frame(spec, pattern(160, 4));
    EXPECT_EQ(rig.input(packet(kDroxAudio, 1, 0, frame)), 0);
    EXPECT_EQ(rig.input(packet(kDroxAudio, 2, 0, frame)), 0);
    ASSERT_EQ(rig.frames.size(), 2u);
    // Byte for byte, but for the check byte and the time-zone bits the reader fills in.
    ASSERT_EQ(rig.frames[0].frame.size(), frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (i != 9 && i != 11 && i != 12) {
            EXPECT_EQ(rig.frames[0].frame[i], frame[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(rig.frames[0].info.mediaType, kTidewellMediaG711MuLaw);
    std::int32_t count = 0;
    rig.parser.getAudioFrameCount(&count);
    EXPECT_EQ(count, 1);  // counted from -1
}

TEST(PacketParserDrox, MalformedPacketsAreRefusedCleanly) {
    DroxRig rig;
    const Bytes good = packet(kDroxVideo, 1, kDroxWhole, jpegFrame(pattern(50, 1), 0));
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t length;
        int result;
    };
    Bytes declared65535 = good;
    declared65535[0] = 0xFF;
    declared65535[1] = 0xFF;
    Bytes declared4 = good;
    declared4[0] = 0;
    declared4[1] = 4;
    Bytes declared0 = good;
    declared0[0] = 0;
    declared0[1] = 0;
    const std::vector<Case> cases = {
        {"length 0", {}, 0, -1},
        {"length 4", Bytes(good.begin(), good.begin() + 4), 4, -1},
        {"declared 65535, fewer held", declared65535, declared65535.size(), -1},
        {"declared 4", declared4, declared4.size(), -1},
        {"declared 0", declared0, declared0.size(), -1},
        {"kind 3 is ignored", packet(3, 2, 0, pattern(30, 1)), 35, 0},
        {"byte 4 0x30 is ignored", Bytes{0, 8, 0, 3, 0x30, 1, 2, 3}, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rig.input(c.bytes, c.length), c.result);
    }
    EXPECT_TRUE(rig.frames.empty());
    EXPECT_EQ(rig.input(good), 0);
    EXPECT_EQ(rig.frames.size(), 1u);
    // The mode's record keeps its own view pointer.
    EXPECT_EQ(rig.record.rtp, nullptr);
}

TEST(PacketParserDrox, AFrameWithoutItsFirstFragmentIsDropped) {
    DroxRig rig;
    std::uint16_t sequence = 1;
    const std::vector<Bytes> parts = fragments(jpegFrame(pattern(4000, 1), 0), &sequence);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(rig.input(parts[1]), 0);
    EXPECT_EQ(rig.input(parts[2]), 0);
    EXPECT_TRUE(rig.frames.empty());  // zeros where the header should be: not delivered
    sequence = 10;
    for (const Bytes& p : fragments(jpegFrame(pattern(4000, 2), 1), &sequence)) {
        EXPECT_EQ(rig.input(p), 0);
    }
    EXPECT_EQ(rig.frames.size(), 1u);
}

}  // namespace
