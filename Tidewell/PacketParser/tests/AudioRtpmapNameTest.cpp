// The RTSP container with its real audio component: an audio rtpmap name is read in any letter
// case, and audio of a codec no unpacker reads is refused (event 10 with the payload type, once,
// no frame) instead of reaching the application under another codec's name. Audio that carries
// the device's frame header is labelled by that header, whatever its rtpmap name.
#include "JaskTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace audio_name_test {

using jasktest::Bytes;
using jasktest::Rtp;

// An RTSP container whose SDP names `rtpmap` on audio payload type 96, its frames' codecs and
// the event-10 reports kept.
struct Container {
    QNTR::t_PacketParserCreateInfo info{};
    jasktest::TestJask jask{&info, true};
    std::vector<std::uint32_t> frames;  // the codec of each frame delivered
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> errors;

    Container(const std::string& rtpmap, const std::string& fmtp) {
        info.streamType = QNTR::eStreamer_QNTRRTSP;
        EXPECT_EQ(jask.initialize(0), 0);
        jask.setMediaCallback([this](QNTR::IBlock* block) {
            const auto* record = reinterpret_cast<const TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            frames.push_back(record->mediaType);
        });
        jask.setEventCallback([this](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
            if (code == QNTR::eOnOtherError) {
                errors.emplace_back(a, b);
            }
        });
        const std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 " + rtpmap + "\r\n" + fmtp;
        jask.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
        const QNTR::JaskPayloadMap map{{96, {QNTR::eJaskMedia_Audio, rtpmap.substr(0, rtpmap.find('/'))}}};
        jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    }

    QNTR::e_PacketError feed(const Rtp& rtp) {
        jasktest::Input in;
        jasktest::feed(jask, in, jasktest::build(rtp), QNTR::kJaskComponentAudio);
        return in.record.error;
    }
};

// One AAC access unit of 4 bytes behind its AU header (13-bit size, 3-bit index).
const Bytes kAACPayload = {0x00, 0x10, 0x00, 0x20, 1, 2, 3, 4};
const char* const kAACFmtp =
    "a=fmtp:96 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1408;SizeLength=13;IndexLength=3;"
    "IndexDeltaLength=3\r\n";
// One AMR 12.2 kbit/s frame, octet-aligned: no mode request, its table of contents, 31 bytes.
Bytes amrPayload() {
    Bytes payload = {0xF0, 0x3C};
    payload.insert(payload.end(), 31, 0x5A);
    return payload;
}

TEST(AudioRtpmapName, EachCodecAnUnpackerReadsIsLabelledAsItselfInAnyLetterCase) {
    struct Case {
        const char* rtpmap;
        std::string fmtp;
        Bytes payload;
        std::uint32_t codec;
    };
    const Bytes g711(160, 0xD5);
    const Case cases[] = {
        {"PCMU/8000", "", g711, kTidewellMediaG711MuLaw},
        {"pcmu/8000", "", g711, kTidewellMediaG711MuLaw},
        {"pcma/8000", "", g711, kTidewellMediaG711ALaw},
        {"G726-32/8000", "", Bytes(80, 0x33), kTidewellMediaG726},
        {"g726-32/8000", "", Bytes(80, 0x33), kTidewellMediaG726},
        {"aal2-g726-24/8000", "", Bytes(60, 0x33), kTidewellMediaG726},
        {"mpeg4-generic/16000/1", kAACFmtp, kAACPayload, kTidewellMediaAAC},
        {"MPEG4-Generic/16000/1", kAACFmtp, kAACPayload, kTidewellMediaAAC},
        {"amr/8000", "a=fmtp:96 octet-align=1\r\n", amrPayload(), kTidewellMediaAMR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtpmap);
        Container container(c.rtpmap, c.fmtp);
        for (std::uint16_t sequence = 1; sequence <= 3; ++sequence) {
            EXPECT_EQ(container.feed({.sequence = sequence, .marker = true, .payload = c.payload}),
                      QNTR::e_PacketError::None);
        }
        EXPECT_EQ(container.frames, std::vector<std::uint32_t>(3, c.codec));
        EXPECT_TRUE(container.errors.empty());
    }
}

TEST(AudioRtpmapName, ACodecNoUnpackerReadsIsRefusedOnceAndNeverDelivered) {
    const char* const rtpmaps[] = {"L16/8000/1",     "l16/44100/2", "opus/48000/2",  "G722/8000",
                                   "AMR-WB/16000/1", "PCMU2/8000",  "x-unknown/8000"};
    for (const char* rtpmap : rtpmaps) {
        SCOPED_TRACE(rtpmap);
        Container container(rtpmap, "");
        for (std::uint16_t sequence = 1; sequence <= 5; ++sequence) {
            EXPECT_EQ(container.feed({.sequence = sequence, .marker = true, .payload = Bytes(160, 0xD5)}),
                      QNTR::e_PacketError::NoParser);
        }
        EXPECT_TRUE(container.frames.empty()) << "no frame under any codec's name";
        ASSERT_EQ(container.errors.size(), 1u) << "once, however many packets came";
        EXPECT_EQ(container.errors[0].first, kTidewellErrorUnsupportedCodec);
        EXPECT_EQ(container.errors[0].second, 96u);
    }
}

TEST(AudioRtpmapName, AudioCarryingTheDevicesFrameHeaderIsLabelledByItWhateverItsName) {
    // A device that names its audio oddly but sends its frame header with each packet: the
    // header says what the codec is, so the audio plays; a packet without the header is refused.
    Container container("L16/8000", "");
    const Bytes payload(160, 0xD5);
    const Bytes header = jasktest::audioHeader(kTidewellMediaG711ALaw, static_cast<std::uint32_t>(payload.size()));
    EXPECT_EQ(container.feed({.sequence = 1,
                              .marker = true,
                              .profile = 0x7070,
                              .extension = jasktest::item(QNTR::kJaskTagHeader, header),
                              .payload = payload}),
              QNTR::e_PacketError::None);
    EXPECT_EQ(container.frames, std::vector<std::uint32_t>{kTidewellMediaG711ALaw});
    EXPECT_TRUE(container.errors.empty());

    EXPECT_EQ(container.feed({.sequence = 2, .marker = true, .payload = payload}), QNTR::e_PacketError::NoParser);
    EXPECT_EQ(container.frames.size(), 1u);
    ASSERT_EQ(container.errors.size(), 1u);
    EXPECT_EQ(container.errors[0].second, 96u);
}

}  // namespace audio_name_test
