// AAC in LATM ("MP4A-LATM"): the configuration read from the SDP, each audio mux element unpacked
// into its access units, and the RTSP container carrying such a stream as AAC, or refusing it
// with status 10 and its payload type, never under another codec's name.
#include "LATMConfig.h"
#include "PacketParserJask.h"
#include "PacketParserJaskComponent.h"

#include "BitWriter.h"
#include "JaskPayloadMap.h"
#include "MediaBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace latm_test {

using Bytes = std::vector<std::uint8_t>;

// Two characters give one byte, so "c0002810" gives C0 00 28 10. The `i + 1` bound drops an odd
// last digit, and text that does not start with a hexadecimal digit makes std::stoi throw, so bad
// SDP text is passed to the parser as a string and not through here.
Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A StreamMuxConfig of mux version 0 around an AudioSpecificConfig written by `asc`.
template <typename ASC>
Bytes streamMuxConfig(ASC asc, std::uint32_t subFramesMinus1 = 0, std::uint32_t programs = 0, std::uint32_t layers = 0,
                      std::uint32_t frameLengthType = 0, bool otherData = false) {
    BitWriter w;
    // These fields take 1 + 1 + 6 + 4 + 3 = 15 bits, so the AudioSpecificConfig starts one bit
    // before a byte boundary. The subframe, program and layer fields hold the count minus one: 1
    // in `subFramesMinus1` means two subframes, and 0 means one.
    w.putBit(0).putBit(1).put(subFramesMinus1, 6).put(programs, 4).put(layers, 3);
    asc(w);
    // A frame length type of 0 means that each unit's length travels in the mux element, which is
    // the only form the cases below expect to be carried. The 8 bits after it are the buffer
    // fullness, which is present for this type.
    w.put(frameLengthType, 3).put(0xFF, 8).putBit(otherData ? 1 : 0);
    if (otherData) {
        w.putBit(0).put(16, 8);  // 16 bits of other data
    }
    w.putBit(0).align();  // no CRC
    return w.data();
}

// Returns a writer for an AAC-LC AudioSpecificConfig: object type 2 in 5 bits, the rate index, the
// channel configuration and three zero flag bits. The indices used here are 3 for 48000 Hz, 8 for
// 16000 Hz and 13, which is reserved.
auto lc(std::uint32_t rateIndex, std::uint32_t channels) {
    return [=](BitWriter& w) { w.put(2, 5).put(rateIndex, 4).put(channels, 4).put(0, 3); };
}

TEST(LATMConfig, StreamMuxConfigs) {
    struct Case {
        const char* name;
        Bytes config;
        bool carried;
        // Compared only when `carried` is true; refused cases hold zeros. For example, 40002810
        // has 15 bits of mux fields, then 00010 (object type 2), 1000 (index 8, 16000 Hz), 0001
        // (one channel), three zero flags and a single bit left over, too few for the 3-bit frame
        // length type.
        std::uint32_t rate, channels, subFrames;
    };
    const Case cases[] = {
        // As GStreamer's payloader writes them: the AudioSpecificConfig and nothing after it.
        {"16 kHz mono AAC-LC from a payloader that leaves the trailing fields out", hex("40002810"), true, 16000, 1, 1},
        {"48 kHz stereo with the SBR sync extension after the AAC part", hex("40002320adca00"), true, 48000, 2, 1},
        {"44.1 kHz stereo with all its fields (the RFC's example)", hex("400024203fc0"), true, 44100, 2, 1},
        {"two subframes, other data announced", streamMuxConfig(lc(3, 1), 1, 0, 0, 0, true), true, 48000, 1, 2},
        {"HE-AAC signalled explicitly: the core rate",
         streamMuxConfig([](BitWriter& w) { w.put(5, 5).put(6, 4).put(2, 4).put(3, 4).put(2, 5).put(0, 3); }), true,
         24000, 2, 1},
        {"an explicit rate (index 15)",
         streamMuxConfig([](BitWriter& w) { w.put(2, 5).put(15, 4).put(12345, 24).put(1, 4).put(0, 3); }), true, 12345,
         1, 1},
        {"mux version 1", hex("c0002810"), false, 0, 0, 0},
        {"two programs", streamMuxConfig(lc(8, 1), 0, 1), false, 0, 0, 0},
        {"two layers", streamMuxConfig(lc(8, 1), 0, 0, 1), false, 0, 0, 0},
        {"fixed frame lengths", streamMuxConfig(lc(8, 1), 0, 0, 0, 1), false, 0, 0, 0},
        {"streams in different time framing", hex("00002810"), false, 0, 0, 0},
        {"channels from a program config element", streamMuxConfig(lc(8, 0)), false, 0, 0, 0},
        {"an object type that is not AAC (escape to 42)",
         streamMuxConfig([](BitWriter& w) { w.put(31, 5).put(10, 6).put(8, 4).put(1, 4); }), false, 0, 0, 0},
        {"a reserved rate index", streamMuxConfig(lc(13, 1)), false, 0, 0, 0},
        {"empty", {}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNTR::t_LATMConfig config;
        EXPECT_EQ(QNTR::LATM_ParseStreamMuxConfig(c.config, &config), c.carried);
        if (!c.carried) {
            // A refusal has to come with a reason, since callers print it. The numbers are not
            // compared after a refusal, so the loop goes on to the next case.
            EXPECT_NE(config.refusal, nullptr);
            continue;
        }
        EXPECT_EQ(config.refusal, nullptr) << config.refusal;
        // This holds for the explicit HE-AAC case too. Its config opens with type 5, but the type
        // that follows the extension rate is 2, and that core type is reported together with the
        // core rate of 24000 and not the extension rate.
        EXPECT_EQ(config.audioObjectType, 2u);
        EXPECT_EQ(config.sampleRate, c.rate);
        EXPECT_EQ(config.channels, c.channels);
        EXPECT_EQ(config.subFrames, c.subFrames);
    }
}

TEST(LATMConfig, SDPParameters) {
    // A complete video section with a `config=` of its own. Appended after an audio section that
    // has none, it shows that the parameter is looked up by payload type: 97's config must not
    // serve 96.
    const std::string video = "m=video 0 RTP/AVP 97\r\na=rtpmap:97 MP4V-ES/90000\r\na=fmtp:97 config=000001B0F5\r\n";
    struct Case {
        const char* name;
        std::string sdp;
        bool carried;
    };
    const Case cases[] = {
        {"cpresent=0 and a config",
         "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 MP4A-LATM/16000/1\r\n"
         "a=fmtp:96 cpresent=0;config=40002810\r\n",
         true},
        {"parameters in another order, blanks after ';'",
         "a=rtpmap:96 mp4a-latm/16000/1\r\na=fmtp:96 profile-level-id=15; object=2; config=40002810; cpresent=0\r\n",
         true},
        {"cpresent left out (in-band configuration by default)",
         "a=rtpmap:96 MP4A-LATM/16000/1\r\na=fmtp:96 config=40002810\r\n", false},
        {"cpresent=1", "a=rtpmap:96 MP4A-LATM/16000/1\r\na=fmtp:96 cpresent=1;config=40002810\r\n", false},
        {"no config", "a=rtpmap:96 MP4A-LATM/16000/1\r\na=fmtp:96 cpresent=0\r\n", false},
        {"a config of half a byte", "a=rtpmap:96 MP4A-LATM/16000/1\r\na=fmtp:96 cpresent=0;config=4000281\r\n", false},
        {"not hexadecimal", "a=rtpmap:96 MP4A-LATM/16000/1\r\na=fmtp:96 cpresent=0;config=4000zz10\r\n", false},
        {"the video section's config is not the audio's",
         "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 MP4A-LATM/16000/1\r\na=fmtp:96 cpresent=0\r\n" + video, false},
        {"no LATM at all", video, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNTR::t_LATMConfig config;
        // The reason is printed only when there is one, because `refusal` is null after a
        // successful parse.
        EXPECT_EQ(QNTR::LATM_ParseSDP(c.sdp, &config), c.carried) << (config.refusal ? config.refusal : "");
        if (c.carried) {
            // Every carried case uses config 40002810, whose rate index 8 gives 16000 Hz.
            EXPECT_EQ(config.sampleRate, 16000u);
        }
    }
}

TEST(LATMConfig, MuxElementsBecomeAUHeaderPayloads) {
    QNTR::t_LATMConfig one;
    // Only the subframe count is set by hand, so these cases exercise the unpacking without
    // depending on the config parser.
    one.subFrames = 1;
    QNTR::t_LATMConfig two;
    two.subFrames = 2;
    const Bytes unit300(300, 0x21);
    // A length is a run of bytes that are added up, and the first one below 255 ends it. A unit of
    // exactly 255 bytes would therefore need FF 00.
    Bytes twoUnits{0xFF, 0x2D};  // 255 + 45 = 300
    twoUnits.insert(twoUnits.end(), unit300.begin(), unit300.end());
    // Each length stands directly before its own unit, so the second one (3) can be found only
    // after the 300 bytes of the first unit have been stepped over.
    twoUnits.insert(twoUnits.end(), {0x03, 0xA1, 0xA2, 0xA3});
    // The length says 2, so 11 12 is the unit and 99 98 is left behind it in the element.
    Bytes withOtherData = {0x02, 0x11, 0x12, 0x99, 0x98};
    struct Case {
        const char* name;
        Bytes element;
        const QNTR::t_LATMConfig* config;
        QNTR::LATMUnpackStatus status;
        Bytes payload;
    };
    // The payload starts with the size of the header section in bits, then one 16-bit AU header
    // per unit: 13 bits of size and 3 bits of index, here 0. So 300 << 3 is 0x0960 and 3 << 3 is
    // 0x0018. The units follow back to back.
    Bytes expectedTwo{0x00, 0x20, 0x09, 0x60, 0x00, 0x18};  // 32 header bits; 300 << 3; 3 << 3
    expectedTwo.insert(expectedTwo.end(), unit300.begin(), unit300.end());
    expectedTwo.insert(expectedTwo.end(), {0xA1, 0xA2, 0xA3});
    const Case cases[] = {
        {"one unit",
         {0x03, 0x01, 0x02, 0x03},
         &one,
         QNTR::LATMUnpackStatus::Ok,
         {0x00, 0x10, 0x00, 0x18, 0x01, 0x02, 0x03}},
        {"two subframes, the first length in two bytes", twoUnits, &two, QNTR::LATMUnpackStatus::Ok, expectedTwo},
        {"other data after the unit is left out",
         withOtherData,
         &one,
         QNTR::LATMUnpackStatus::Ok,
         {0x00, 0x10, 0x00, 0x10, 0x11, 0x12}},
        {"a length past the element", {0x05, 0x01, 0x02}, &one, QNTR::LATMUnpackStatus::Short, {}},
        {"a length that never ends", {0xFF, 0xFF}, &one, QNTR::LATMUnpackStatus::Short, {}},
        {"the second subframe missing", {0x01, 0x07}, &two, QNTR::LATMUnpackStatus::Short, {}},
        {"empty", {}, &one, QNTR::LATMUnpackStatus::Short, {}},
        {"a unit longer than an AU header says",
         [] {
             // The size field of an AU header has 13 bits and ends at 8191, so 8192 is the
             // smallest length that cannot be written. All 8192 bytes are present, which keeps
             // this case apart from the Short ones.
             Bytes e(32, 0xFF);
             e.push_back(0x20);  // 32 x 255 + 32 = 8192
             e.resize(e.size() + 8192, 0x44);
             return e;
         }(),
         &one,
         QNTR::LATMUnpackStatus::TooLarge,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts with a stray byte, so a function that appended to it instead of
        // replacing its contents would fail the comparison below.
        Bytes out{0xEE};
        EXPECT_EQ(QNTR::LATM_ToAUHeaderPayload(c.element, *c.config, &out), c.status);
        if (c.status == QNTR::LATMUnpackStatus::Ok) {
            EXPECT_EQ(out, c.payload);
        }
    }
}

// ---- The container ------------------------------------------------------------------------------

struct Delivered {
    std::uint32_t mediaType;
    std::uint32_t sampleRate;
    std::uint32_t channels;
    std::uint32_t frameCount;
    // A copy of the bytes, so that a test can compare them after the callback has returned.
    Bytes payload;
};

// An RTSP container with an SDP naming `rtpmap` on audio payload type 96, its frames and the
// status-10 events it raises kept.
struct Container {
    // `info` has to stay declared before `jask`, whose constructor receives its address: members
    // are built in this order and destroyed in reverse, so `info` is there for the parser's whole
    // life.
    QNTR::t_PacketParserCreateInfo info{};
    QNTR::PacketParserJask jask{&info};
    std::vector<Delivered> frames;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> errors;
    // The number the next packet will carry. `feed` raises it after each packet, and a test raises
    // it once more by hand to imitate a lost packet.
    std::uint16_t sequence = 100;

    explicit Container(const std::string& fmtp, const std::string& rtpmap = "MP4A-LATM/16000/1") {
        info.streamType = QNTR::eStreamer_QNTRRTSP;
        EXPECT_EQ(jask.initialize(0), 0);
        // Both callbacks capture `this`, so a Container has to stay where it was built. They are
        // set before the SDP is handed over, so an event raised while the SDP or the map is being
        // taken in is recorded too.
        jask.setMediaCallback([this](QNTR::IBlock* block) {
            const auto* record = reinterpret_cast<const TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            // The frame's bytes start `headerLength` after `data`, so the tests compare the access
            // unit without whatever header stands before it.
            const std::uint8_t* payload = record->data + record->headerLength;
            frames.push_back({record->mediaType, record->sampleRate, record->channels, record->frameCount,
                              Bytes(payload, payload + record->payloadLength)});
        });
        jask.setEventCallback([this](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
            // Other events are ignored, so an empty `errors` says only that no eOnOtherError was
            // raised.
            if (code == QNTR::eOnOtherError) {
                errors.emplace_back(a, b);
            }
        });
        const std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 " + rtpmap + "\r\n" + fmtp;
        jask.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
        // The map names the codec by the part of the rtpmap before the first slash:
        // "MP4A-LATM/16000/1" gives "MP4A-LATM".
        const QNTR::JaskPayloadMap map{{96, {QNTR::eJaskMedia_Audio, rtpmap.substr(0, rtpmap.find('/'))}}};
        jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    }

    QNTR::e_PacketError feed(const Bytes& payload, bool marker = true, std::uint32_t timestamp = 1024) {
        // A 12-byte RTP header: version 2 without padding, extension or contributing sources, the
        // marker bit above payload type 96, sequence number and timestamp in big-endian order, and
        // a fixed source identifier of 1, 2, 3, 4.
        Bytes packet{0x80,
                     static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96),
                     static_cast<std::uint8_t>(sequence >> 8),
                     static_cast<std::uint8_t>(sequence),
                     static_cast<std::uint8_t>(timestamp >> 24),
                     static_cast<std::uint8_t>(timestamp >> 16),
                     static_cast<std::uint8_t>(timestamp >> 8),
                     static_cast<std::uint8_t>(timestamp),
                     1,
                     2,
                     3,
                     4};
        ++sequence;
        packet.insert(packet.end(), payload.begin(), payload.end());
        // The view and the record point into `packet`, which lives until `feed` returns. `unit`
        // and `payload` both point at the RTP header, and the lengths cover header and payload
        // together.
        QNTR::t_RTPView view{};
        view.packet = packet.data();
        view.packetLength = static_cast<std::uint32_t>(packet.size());
        QNTR::t_streamermedia_buffer record{};
        record.rtp = &view;
        record.unit = packet.data();
        record.payload = packet.data();
        record.payloadLength = view.packetLength;
        record.receivedLength = view.packetLength;
        jask.inputPacket(&record, nullptr, view.packetLength, QNTR::kJaskComponentAudio);
        // The outcome is read from the record, where the parser leaves it, and not from the return
        // value of `inputPacket`.
        return record.error;
    }
};

const std::string kCarried = "a=fmtp:96 cpresent=0;config=40002810\r\n";

TEST(LATMContainer, ElementsArriveAsAACFramesWithTheConfiguredRate) {
    Container c(kCarried);
    const Bytes unit1(200, 0x31);
    // Braces make this one byte with the value 200, the unit's length, whereas the parentheses
    // above make 200 bytes. As 200 is below 255, a single length byte is enough.
    Bytes element{200};
    element.insert(element.end(), unit1.begin(), unit1.end());
    EXPECT_EQ(c.feed(element), QNTR::e_PacketError::None);
    // An element cut over three packets, the marker on the last.
    const Bytes unit2(700, 0x52);
    Bytes big{0xFF, 0xFF, 0xBE};  // 255 + 255 + 190 = 700, then four bytes of other data
    big.insert(big.end(), unit2.begin(), unit2.end());
    big.insert(big.end(), {1, 2, 3, 4});
    // The element has 3 + 700 + 4 = 707 bytes, cut into 300, 300 and 107. All three pieces share
    // the timestamp 2048.
    c.feed(Bytes(big.begin(), big.begin() + 300), false, 2048);
    c.feed(Bytes(big.begin() + 300, big.begin() + 600), false, 2048);
    EXPECT_TRUE(c.frames.size() == 1) << "nothing before the marker";
    c.feed(Bytes(big.begin() + 600, big.end()), true, 2048);
    // An ASSERT, because the lines below index both frames.
    ASSERT_EQ(c.frames.size(), 2u);
    for (const Delivered& f : c.frames) {
        EXPECT_EQ(f.mediaType, kTidewellMediaAAC) << "AAC, never another codec";
        EXPECT_EQ(f.sampleRate, 16000u);
        EXPECT_EQ(f.channels, 1u);
        EXPECT_EQ(f.frameCount, 1u);
    }
    EXPECT_EQ(c.frames[0].payload, unit1);
    EXPECT_EQ(c.frames[1].payload, unit2) << "the unit as its length says, without the other data";
    EXPECT_TRUE(c.errors.empty());
}

TEST(LATMContainer, AnIncompleteOrBrokenElementIsDroppedAndTheNextGoesOn) {
    Container c(kCarried);
    const Bytes element{0x04, 9, 8, 7, 6};
    // The length byte announces 9 bytes but only two follow, and without the marker the element
    // stays open.
    c.feed({0x09, 1, 2}, false);  // the first piece of an element whose second is lost
    // The first piece went out as 100, so 101 is skipped and the next packet carries 102.
    ++c.sequence;
    EXPECT_EQ(c.feed({3, 4}), QNTR::e_PacketError::BadPayload);
    EXPECT_EQ(c.feed({0x09, 1, 2}), QNTR::e_PacketError::BadPayload) << "its length runs past it";
    // A whole element straight after two failures has to come through, so nothing of the broken
    // ones may be left in the parser's state.
    EXPECT_EQ(c.feed(element), QNTR::e_PacketError::None);
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0].payload, (Bytes{9, 8, 7, 6}));
}

TEST(LATMContainer, AStreamThatCannotBeCarriedIsRefusedOnceNeverMislabelled) {
    struct Case {
        const char* name;
        std::string fmtp;
    };
    const Case cases[] = {
        {"in-band configuration", "a=fmtp:96 cpresent=1\r\n"},
        {"no fmtp", ""},
        {"mux version 1", "a=fmtp:96 cpresent=0;config=c0002810\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Container c(k.fmtp);
        // Five whole elements, each of which would unpack under a good config, must raise one
        // event in all and not one per packet.
        for (int i = 0; i < 5; ++i) {
            c.feed({0x04, 9, 8, 7, 6});
        }
        EXPECT_TRUE(c.frames.empty()) << "no frame under any codec's name";
        ASSERT_EQ(c.errors.size(), 1u);
        EXPECT_EQ(c.errors[0].first, kTidewellErrorUnsupportedCodec);
        // The second value of the event is the refused payload type, 96 as in the SDP.
        EXPECT_EQ(c.errors[0].second, 96u);
    }
}

}  // namespace latm_test
