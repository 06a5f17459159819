/*
 * Feeds one component with built RTP packets and SDP text and checks the frames, sizes and
 * settings that come out. The fixture plays the container's part: it parses the RTP header of a
 * built packet, fills in the view and the record and calls inputPacket, while a media callback
 * collects the payload of each delivered frame. Where frames are expected, a test initializes the
 * component, gives it its SDP options and then its packets, in that order. Packet, view and record
 * live in the fixture, so a test can look at them after the call.
 */
#include "PacketParserJaskComponent.h"

#include "JaskTestSupport.h"
#include "MP4VBuilder.h"
#include "MediaUnpack.h"
#include "SPSBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace jasktest;
using QNTR::PacketParserJaskComponent;

class ComponentTest : public ::testing::Test {
protected:
    // Copies the payload of every frame the component delivers.
    void capture(PacketParserJaskComponent& component) {
        // The callback keeps a pointer to the fixture, so the component must not outlive it. The
        // tests make their components as locals of the test body, which are gone before the
        // fixture is.
        component.setMediaCallback([this](QNTR::IBlock* block) {
            // The block's entry is taken as a pointer to the media record. The record's data
            // starts with headerLength bytes of frame header, so the copied range runs from
            // headerLength to headerLength + payloadLength.
            auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            delivered.emplace_back(record->data + record->headerLength,
                                   record->data + record->headerLength + record->payloadLength);
        });
    }
    // Frames in order of delivery, shared by all components of one test. A test that goes on to
    // another component clears it first, or the frames of both would be compared together.
    std::vector<Bytes> delivered;

    // A packet as the container hands it on: decomposed, with or without a device header in
    // front of the RTP payload.
    int input(PacketParserJaskComponent& component, const Bytes& payload, const Bytes& deviceHeader = {},
              bool marker = true) {
        // The device header is built into the RTP payload, so it lies directly in front of the
        // media bytes in one buffer. With a 20-byte header and 5 media bytes the RTP payload is 25
        // bytes long, and the view is moved on by 20 below.
        in_.packet = build(Rtp{.payload = cat({deviceHeader, payload})});
        // View and record are made anew for each packet so that no field of the packet before
        // survives. The packet has to be stored first, because the view points into it.
        in_.view = QNTR::t_RTPView{};
        in_.view.packet = in_.packet.data();
        in_.view.packetLength = static_cast<std::uint32_t>(in_.packet.size());
        // Must come before the adjustments below: it sets the payload pointer and length that they
        // shift past the device header.
        EXPECT_EQ(QNTR::PacketParser::parseRTPHeader(&in_.view), 0);
        // Overwrites the marker bit just parsed, so the parameter and not the built packet decides
        // where a picture ends.
        in_.view.marker = marker ? 1 : 0;  // by default one packet, one picture
        in_.view.payload += deviceHeader.size();
        in_.view.payloadLength -= static_cast<std::uint32_t>(deviceHeader.size());
        in_.view.fromContainer = 1;
        in_.view.extension = deviceHeader.empty() ? 0 : 1;
        // The distance from the record's payload back to front: record.payload + containerOffset
        // is view.payload. It is 0 without a device header.
        in_.view.containerOffset = static_cast<std::uint32_t>(deviceHeader.size());
        if (!deviceHeader.empty()) {
            component.setDeviceHeaderLengths(static_cast<std::uint32_t>(deviceHeader.size()), 0, 0);
        }
        in_.record = QNTR::t_streamermedia_buffer{};
        in_.record.rtp = &in_.view;
        in_.record.unit = in_.packet.data();
        // The record starts at the device header while the view starts at the media bytes, so this
        // steps back over the header and the record's length counts both parts.
        in_.record.payload = in_.view.payload - deviceHeader.size();
        in_.record.payloadLength = static_cast<std::uint32_t>(deviceHeader.size() + payload.size());
        in_.record.receivedLength = in_.view.packetLength;
        return component.inputPacket(&in_.record, nullptr, 0, QNTR::kJaskComponentVideo);
    }

    LogCapture log;
    Input in_;
};

// The kind given to the constructor picks the unpack type the context starts with. A second
// initialize must return -1, so it cannot serve to reset a component.
TEST_F(ComponentTest, InitializeMakesOneContextOfTheKindsUnpackType) {
    PacketParserJaskComponent video(QNTR::eParserKind_Video, nullptr);
    EXPECT_EQ(video.inputPacket(nullptr, nullptr, 0, 2), -1);
    ASSERT_EQ(video.initialize(0), 0);
    EXPECT_EQ(video.unpackContext()->unpackType, eMediaUnpack_MP4V);
    EXPECT_EQ(video.initialize(0), -1);
    PacketParserJaskComponent audio(QNTR::eParserKind_Audio, nullptr);
    ASSERT_EQ(audio.initialize(0), 0);
    EXPECT_EQ(audio.unpackContext()->unpackType, eMediaUnpack_RTSPAudio);
    // The MPEG-4 unpacker takes the input (a picture without its configuration goes nowhere).
    capture(video);
    // 00 00 01 B6 is the MPEG-4 picture start code. The call has to return 0 although no frame
    // comes out, so a result of 0 does not tell a caller that something was delivered.
    EXPECT_EQ(input(video, {0x00, 0x00, 0x01, 0xB6, 0x10}), 0);
    EXPECT_TRUE(delivered.empty());
}

// Names are compared without regard to case. G726 may stand anywhere in the name, as in
// aal2-g726-32, but PCMU must be the whole name: PCMU2 matches nothing, and an unmatched name
// leaves the type that initialize set.
TEST_F(ComponentTest, AudioCodecNameSelectsTheUnpackType) {
    struct Case {
        std::string name;
        std::uint32_t type;
    };
    const Case cases[] = {{"G726-32", eMediaUnpack_G726},    {"G726-16", eMediaUnpack_G726},
                          {"pcmu", eMediaUnpack_G711MuLaw},  {"PCMU", eMediaUnpack_G711MuLaw},
                          {"PCMA", eMediaUnpack_G711ALaw},   {"amr", eMediaUnpack_AMR},
                          {"g726-32", eMediaUnpack_G726},    {"aal2-g726-32", eMediaUnpack_G726},
                          {"PCMU2", eMediaUnpack_RTSPAudio}, {"L16", eMediaUnpack_RTSPAudio}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketParserJaskComponent audio(QNTR::eParserKind_Audio, nullptr);
        ASSERT_EQ(audio.initialize(0), 0);
        audio.setSDP(QNTR::kJaskOptionAudioCodecName, c.name.c_str(), static_cast<std::uint32_t>(c.name.size()));
        EXPECT_EQ(audio.unpackContext()->unpackType, c.type);
    }
}

// The block is filled with A0 to B7, 24 different values, so a shifted, reordered or shortened
// copy would show in the comparison.
TEST_F(ComponentTest, AudioParameterBlockReachesTheEngine) {
    PacketParserJaskComponent audio(QNTR::eParserKind_Audio, nullptr);
    ASSERT_EQ(audio.initialize(0), 0);
    std::uint8_t block[24];
    for (std::uint8_t i = 0; i < 24; ++i) {
        block[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    audio.setSDP(QNTR::kJaskOptionAudioParameters, block, sizeof(block));
    EXPECT_EQ(std::memcmp(audio.unpackContext()->audioParameters, block, sizeof(block)), 0);
}

TEST_F(ComponentTest, AACDescriptionAsTheRtspPeerSendsItSetsUpTheUnpackerWithoutAComplaint) {
    // The audio section of the RTSP peer's DESCRIBE answer, as it comes: lower-case names and no
    // time-delta lengths (the stream has no such fields).
    const std::string sdp =
        "m=audio 0 RTP/AVP 97\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:97 MPEG4-GENERIC/16000/1\r\n"
        "a=fmtp:97 streamtype=5;profile-level-id=2;mode=AAC-hbr;config=1408;sizelength=13;indexlength=3;"
        "indexdeltalength=3\r\na=control:stream=1\r\na=ts-refclk:local\r\na=mediaclk:sender\r\n";
    PacketParserJaskComponent audio(QNTR::eParserKind_Audio, nullptr);
    ASSERT_EQ(audio.initialize(0), 0);
    audio.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
    // A description without the two time-delta lengths is complete: they read as 0 and nothing is
    // logged. A missing IndexDeltaLength, in the next test, does count as a failure.
    EXPECT_EQ(countLog("Parse aac sdp fail"), 0u);
    MediaUnpackContext* context = audio.unpackContext();
    EXPECT_EQ(context->unpackType, eMediaUnpack_AAC);
    QNTR::t_JaskAACConfig config;
    // Copied out instead of read through a cast pointer, so the test assumes nothing about the
    // alignment of the context's storage.
    std::memcpy(&config, context->aacConfig, sizeof(config));
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.channels, 1);
    EXPECT_EQ(config.sizeLength, 13);
    EXPECT_EQ(config.indexLength, 3);
    EXPECT_EQ(config.indexDeltaLength, 3);
    EXPECT_EQ(config.ctsDeltaLength, 0);
    EXPECT_EQ(config.dtsDeltaLength, 0);
    EXPECT_STREQ(config.config, "1408");
}

// A failed parse does not stop the set-up: the type still changes to AAC, and the fields read
// before the missing key keep their values.
TEST_F(ComponentTest, AACParametersWithAMissingFieldLengthStillSetUpTheUnpacker) {
    const std::string sdp =
        "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\n"
        "a=fmtp:97 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1408; SizeLength=13; IndexLength=3\r\n";
    PacketParserJaskComponent audio(QNTR::eParserKind_Audio, nullptr);
    ASSERT_EQ(audio.initialize(0), 0);
    audio.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
    // The first line names the key and the second quotes the SDP. The table test below calls
    // parseAACConfig alone and sees one line in all, so the second one comes from the setSDP path
    // around it.
    EXPECT_EQ(countLog("Parse aac sdp fail. => IndexDeltaLength"), 1u);
    EXPECT_EQ(countLog("Parse aac sdp fail. sdp="), 1u);
    MediaUnpackContext* context = audio.unpackContext();
    EXPECT_EQ(context->unpackType, eMediaUnpack_AAC);
    QNTR::t_JaskAACConfig config;
    std::memcpy(&config, context->aacConfig, sizeof(config));
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.sizeLength, 13);
    EXPECT_EQ(config.indexLength, 3);
    EXPECT_STREQ(config.config, "1408");
}

TEST_F(ComponentTest, AACParametersTable) {
    struct Case {
        std::string name;
        std::string sdp;
        std::string missing;  // empty: every key found
        QNTR::t_JaskAACConfig expected;
    };
    auto config = [](std::int16_t size, std::int16_t index, std::int16_t delta, std::int32_t rate,
                     std::int32_t channels, const char* text) {
        QNTR::t_JaskAACConfig c{};
        c.sizeLength = size;
        c.indexLength = index;
        c.indexDeltaLength = delta;
        c.sampleRate = rate;
        c.channels = channels;
        // The structure starts zeroed and one byte less than the array is copied, so the text
        // stays terminated however long it is.
        std::strncpy(c.config, text, sizeof(c.config) - 1);
        return c;
    };
    // The search starts at mpeg4-generic, takes config, SizeLength, IndexLength and
    // IndexDeltaLength in that order and ends at the first key it cannot find, leaving the later
    // fields 0. So "no config" expects a SizeLength of 0 although 13 is in the text, and a missing
    // IndexLength leaves IndexDeltaLength=3 unread. A key with a value that is no number,
    // SizeLength=x, counts as found and reads as 0. A rate without a channel count gives one
    // channel, no rate gives none.
    const Case cases[] = {
        {"all keys, any case",
         "a=rtpmap:97 MPEG4-GENERIC/48000/2\r\na=fmtp:97 config=1190;sizelength=13;indexlength=3;indexdeltalength=3;"
         "ctsdeltalength=0;dtsdeltalength=0\r\n",
         "", config(13, 3, 3, 48000, 2, "1190")},
        {"no config", "a=rtpmap:97 mpeg4-generic/8000/1\r\na=fmtp:97 SizeLength=13\r\n", "config",
         config(0, 0, 0, 8000, 1, "")},
        {"keys before the rtpmap are not read", "a=fmtp:97 SizeLength=13\r\na=rtpmap:97 mpeg4-generic/8000/1 config=11",
         "sizelength", config(0, 0, 0, 8000, 1, "11")},
        {"any order, the config last",
         "a=rtpmap:97 MPEG4-GENERIC/44100/2\r\na=fmtp:97 profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
         "indexdeltalength=3; config=1210\r\n",
         "", config(13, 3, 3, 44100, 2, "1210")},
        {"a name inside another is not that name",
         "a=rtpmap:97 mpeg4-generic/8000/1\r\na=fmtp:97 config=15;SizeLength=13;IndexDeltaLength=3;X-IndexLength=9\r\n",
         "IndexLength", config(13, 0, 0, 8000, 1, "15")},
        {"config at the end of the text", "mpeg4-generic/44100/2 config=1210", "sizelength",
         config(0, 0, 0, 44100, 2, "1210")},
        {"no rate", "mpeg4-generic config=1 SizeLength=x", "IndexLength", config(0, 0, 0, 0, 0, "1")},
        {"no channel count means one channel, and the time deltas may be left out",
         "a=rtpmap:96 mpeg4-generic/16000\r\na=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; "
         "config=140856e500; SizeLength=13; IndexLength=3; IndexDeltaLength=3; Profile=1;\r\n",
         "", config(13, 3, 3, 16000, 1, "140856e500")},
        {"overlong config", "mpeg4-generic/1/1 config=" + std::string(400, 'a'), "sizelength",
         config(0, 0, 0, 1, 1, std::string(267, 'a').c_str())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each case, so that the counts below cover that case and not the failures
        // of the cases before it.
        LogCapture caseLog;
        QNTR::t_JaskAACConfig out;
        EXPECT_EQ(PacketParserJaskComponent::parseAACConfig(c.sdp, &out), c.missing.empty());
        EXPECT_EQ(countLog("Parse aac sdp fail"), c.missing.empty() ? 0u : 1u);
        if (!c.missing.empty()) {
            // The arrow ties the match to the place where the log names the key, so the same word
            // elsewhere in the line does not count.
            EXPECT_EQ(countLog("=> " + c.missing), 1u);
        }
        EXPECT_EQ(out.sizeLength, c.expected.sizeLength);
        EXPECT_EQ(out.indexLength, c.expected.indexLength);
        EXPECT_EQ(out.indexDeltaLength, c.expected.indexDeltaLength);
        EXPECT_EQ(out.sampleRate, c.expected.sampleRate);
        EXPECT_EQ(out.channels, c.expected.channels);
        // The overlong case sends 400 letters and expects 267 back, so the text has to be cut and
        // still end with a zero.
        EXPECT_STREQ(out.config, c.expected.config);
    }
    // An SDP without mpeg4-generic leaves the audio type alone.
    PacketParserJaskComponent audio(QNTR::eParserKind_Audio, nullptr);
    ASSERT_EQ(audio.initialize(0), 0);
    const std::string pcmu = "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    audio.setSDP(QNTR::kJaskOptionSDP, pcmu.c_str(), static_cast<std::uint32_t>(pcmu.size()));
    // The PCMU in the rtpmap line does not select a type here. The type follows that name when it
    // comes in through the codec name option.
    EXPECT_EQ(audio.unpackContext()->unpackType, eMediaUnpack_RTSPAudio);
}

TEST_F(ComponentTest, VideoConfigurationFromTheSDP) {
    const std::string hex56 = "000001B001000001B58913000001000000012000C48D8800F50A04";
    const std::string hex56b = hex56 + "1E";
    // Guards the literal above: the first case is about exactly 56 characters, which are 28 bytes,
    // in front of the semicolon.
    ASSERT_EQ(hex56b.size(), 56u);
    // Turns pairs of hex digits into bytes, "0A0B" into 0A 0B. The loop condition drops a single
    // digit left at the end.
    auto bytes = [](const std::string& hex) {
        Bytes out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return out;
    };
    struct Case {
        std::string name;
        std::string sdp;
        Bytes expected;
    };
    // The text needs an end, either a semicolon or CR LF; with neither, or with a lone line feed,
    // the result is empty. Digits are read in pairs up to the first pair that holds the semicolon:
    // 000001B; gives 00, 00, 01 and then the pair "B;", so three bytes remain. A pair such as 0G
    // makes the whole result empty, not just that byte.
    const Case cases[] = {
        {"56 characters before ';'", "a=fmtp:99 profile-level-id=1;config=" + hex56b + ";x=1\r\n", bytes(hex56b)},
        {"up to the line feed, stopping at ';'", "a=fmtp:99 config=000001B0F5;profile-level-id=1\r\n",
         bytes("000001B0F5")},
        {"odd length stops at the pair with ';'", "a=fmtp:99 config=000001B;x\r\n", bytes("000001")},
        {"no ';': up to CR LF", "a=fmtp:99 config=000001B5\r\nm=audio", bytes("000001B5")},
        {"no ';' and no CR LF", "a=fmtp:99 config=000001B5", {}},
        {"no ';', lone line feed", "a=fmtp:99 config=000001B5\nm=audio", {}},
        {"';' but no line feed: up to ';'", "config=0A0B;", bytes("0A0B")},
        {"not hex", "config=0G0B\r\n", {}},
        {"H.264 parameter sets win", "a=fmtp:96 sprop-parameter-sets=Z0IA;config=0A0B;\r\n", {}},
        {"no config", "a=fmtp:96 packetization-mode=1\r\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PacketParserJaskComponent::parseVideoConfig(c.sdp), c.expected);
    }
    // Read with its length: a text that is not zero-terminated is not read past.
    const std::string sdp = "config=0A0B;";
    // The vector is exactly as long as the text, so a read past the given length leaves the
    // allocation, where a memory checker can see it. The component is not initialized here: the
    // configuration can be taken in without an unpack context.
    std::vector<char> exact(sdp.begin(), sdp.end());
    PacketParserJaskComponent video(QNTR::eParserKind_Video, nullptr);
    video.setSDP(QNTR::kJaskOptionSDP, exact.data(), static_cast<std::uint32_t>(exact.size()));
    EXPECT_EQ(Bytes(video.videoConfig().begin(), video.videoConfig().end()), (Bytes{0x0A, 0x0B}));
}

TEST_F(ComponentTest, ConfigurationGoesInFrontOfAFirstPacketThatStartsWithAPicture) {
    // A video object and its layer (176x144); an I and a P picture of that layer.
    VOLFields vol;
    vol.width = 176;
    vol.height = 144;
    // The layer header needs the video object start code 00 00 01 00 in front to make up a whole
    // configuration.
    const Bytes config = cat({{0x00, 0x00, 0x01, 0x00}, volHeader(vol)});
    std::string hex;
    for (std::uint8_t b : config) {
        char pair[3];
        // Writes upper-case digits. The next test writes lower-case ones, so both forms pass
        // through the SDP parser.
        std::snprintf(pair, sizeof(pair), "%02X", b);
        hex += pair;
    }
    const std::string sdp = "a=fmtp:99 config=" + hex + ";\r\n";
    // A picture header stores its time in as many bits as the layer's resolution calls for: a
    // resolution of 30 gives 29, which takes 5 bits. A different width here would shift all fields
    // that follow it.
    const std::uint32_t timeBits = bitLengthForTest(vol.resolution - 1);
    const Bytes iVop = vopHeader(0, timeBits);
    const Bytes pVop = vopHeader(1, timeBits);
    {
        PacketParserJaskComponent video(QNTR::eParserKind_Video, nullptr);
        ASSERT_EQ(video.initialize(0), 0);
        capture(video);
        video.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
        EXPECT_EQ(input(video, iVop), 0);
        // The component adds the bytes it put in front to the length in the caller's record, so
        // the record changes during the call.
        EXPECT_EQ(in_.record.receivedLength, in_.view.packetLength + config.size());
        EXPECT_EQ(input(video, pVop), 0);
        ASSERT_EQ(delivered.size(), 2u);
        EXPECT_EQ(delivered[0], cat({config, iVop}));
        EXPECT_EQ(delivered[1], pVop);  // once only
    }
    delivered.clear();
    {
        // A first packet that carries its configuration itself is left alone, and so is the rest.
        PacketParserJaskComponent video(QNTR::eParserKind_Video, nullptr);
        ASSERT_EQ(video.initialize(0), 0);
        capture(video);
        video.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
        const Bytes withConfig = cat({config, iVop});
        input(video, withConfig);
        input(video, pVop);
        EXPECT_EQ(delivered, (std::vector<Bytes>{withConfig, pVop}));
    }
}

TEST_F(ComponentTest, ConfigurationOnlyInTheSDPGoesInFrontOfTheFirstWholePicture) {
    // The packets before the PLAY reply are not handed on, so the first packet may be any piece
    // of a picture. A picture here is split in two packets: its start and its rest.
    VOLFields vol;
    vol.width = 176;
    vol.height = 144;
    const Bytes config = cat({{0x00, 0x00, 0x01, 0x00}, volHeader(vol)});
    std::string hex;
    for (std::uint8_t b : config) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", b);
        hex += pair;
    }
    // The audio section comes first, uses payload type 96 as well and has a config of its own.
    // Taking the first config in the text would yield 14 08 instead of the video configuration.
    const std::string sdp =
        "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 mpeg4-generic/16000\r\na=fmtp:96 config=1408;\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=3; config=" +
        hex + ";\r\n";
    const std::uint32_t timeBits = bitLengthForTest(vol.resolution - 1);
    const Bytes iStart = vopHeader(0, timeBits);
    const Bytes pStart = vopHeader(1, timeBits);
    const Bytes rest{0x5A, 0x3C, 0x99, 0x00, 0x42};  // no start code: the middle of a picture
    // A group header, start code 00 00 01 B3, belongs to the picture after it. The configuration
    // therefore has to go in front of the group, not between group and picture.
    const Bytes gov{0x00, 0x00, 0x01, 0xB3, 0x00, 0x10, 0x07};
    struct Packet {
        Bytes payload;
        bool marker;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<Bytes> delivered;
        std::uint32_t skipped;
    };
    // In the first case the lone rest is skipped, iStart and the rest that follows become one
    // frame with the configuration in front, and pStart follows bare. A P picture is a start too,
    // as the second case shows: both leading pieces are skipped and pStart gets the configuration.
    // A configuration already in the stream is not put in a second time.
    const Case cases[] = {
        {"first packet ends a picture",
         {{rest, true}, {iStart, false}, {rest, true}, {pStart, true}},
         {cat({config, iStart, rest}), pStart},
         1},
        {"first packets are the middle of a picture",
         {{rest, false}, {rest, true}, {pStart, false}, {rest, true}},
         {cat({config, pStart, rest})},
         2},
        {"first packet starts a picture",
         {{iStart, false}, {rest, true}, {pStart, true}},
         {cat({config, iStart, rest}), pStart},
         0},
        {"first picture opens with a group of pictures",
         {{rest, true}, {cat({gov, iStart}), true}, {pStart, true}},
         {cat({config, gov, iStart}), pStart},
         1},
        {"the stream carries its configuration itself",
         {{rest, true}, {cat({config, iStart}), true}, {pStart, true}},
         {cat({config, iStart}), pStart},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        PacketParserJaskComponent video(QNTR::eParserKind_Video, nullptr);
        ASSERT_EQ(video.initialize(0), 0);
        capture(video);
        video.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
        ASSERT_EQ(Bytes(video.videoConfig().begin(), video.videoConfig().end()), config);
        for (const Packet& p : c.packets) {
            // A packet skipped while waiting for a picture also returns 0; it shows in the skip
            // counter, not as an error.
            EXPECT_EQ(input(video, p.payload, {}, p.marker), 0);
        }
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(video.skippedBeforePicture(), c.skipped);
    }

    // A new description (a new session on the same parser) starts the stream afresh: its first
    // whole picture gets the configuration again, whatever came before.
    delivered.clear();
    PacketParserJaskComponent video(QNTR::eParserKind_Video, nullptr);
    ASSERT_EQ(video.initialize(0), 0);
    capture(video);
    video.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
    input(video, iStart);
    input(video, pStart);
    video.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
    input(video, rest);
    input(video, pStart);
    EXPECT_EQ(delivered, (std::vector<Bytes>{cat({config, iStart}), pStart, cat({config, pStart})}));
    EXPECT_EQ(video.skippedBeforePicture(), 1u);

    // A stream not known to be MPEG-4 (no MP4V-ES rtpmap) is never held back.
    delivered.clear();
    PacketParserJaskComponent other(QNTR::eParserKind_Video, nullptr);
    ASSERT_EQ(other.initialize(0), 0);
    capture(other);
    const std::string bare = "a=fmtp:99 config=" + hex + ";\r\n";
    other.setSDP(QNTR::kJaskOptionSDP, bare.c_str(), static_cast<std::uint32_t>(bare.size()));
    input(other, rest);
    // The packet has no start code and the SDP does hold a configuration, yet nothing is skipped:
    // waiting for a picture depends on the MP4V-ES name.
    EXPECT_EQ(other.skippedBeforePicture(), 0u);
}

TEST_F(ComponentTest, KeyFrameWithDeviceHeaderGetsItsPictureSize) {
    VOLFields vol;
    vol.width = 640;
    vol.height = 480;
    const Bytes mpeg4 = cat({{0, 0, 1, 0}, volHeader(vol), {0x00, 0x00, 0x01, 0xB6, 0x10}});
    H264SPSFields hd720;
    hd720.widthInMbs = 80;
    // The size is given in 16-pixel units: 80 * 16 = 1280 and 45 * 16 = 720. Both divide evenly,
    // so no cropping is needed.
    hd720.heightInMapUnits = 45;
    hd720.crop = false;
    const Bytes h264 = h264AccessUnit(h264SPS(hd720));
    // After the start marker FF D8 comes the frame header FF C0 with length 00 11 and sample
    // precision 08, then the height 02 D0 = 720 and the width 05 00 = 1280.
    const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x02, 0xD0, 0x05, 0x00,
                     0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    struct Case {
        std::string name;
        std::uint32_t mediaType;
        Bytes payload;
        std::uint32_t frameType;
        std::uint32_t width;
        std::uint32_t height;
    };
    // Frame type 0 is the key frame, and with type 1 the size stays 0 even though the same H.264
    // payload holds one. In the JPEG without a start, the scan has to pass 12 34 to reach FF C0,
    // where 01 E0 is 480 and 02 80 is 640.
    const Case cases[] = {
        {"MPEG-4 key frame", kTidewellMediaMPEG4, mpeg4, 0, 640, 480},
        {"H.264 key frame", kTidewellMediaH264, h264, 0, 1280, 720},
        {"JPEG key frame", kTidewellMediaJPEG, jpeg, 0, 1280, 720},
        {"JPEG without its start: the size is found by scanning",
         kTidewellMediaJPEG,
         {0x12, 0x34, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80},
         0,
         640,
         480},
        {"key frame without a size", kTidewellMediaH264, {0x00, 0x00, 0x01, 0x65, 0x88}, 0, 0, 0},
        {"not a key frame: nothing read", kTidewellMediaH264, h264, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PacketParserJaskComponent video(QNTR::eParserKind_Video, nullptr);
        ASSERT_EQ(video.initialize(0), 0);
        const Bytes header = videoHeader(c.mediaType, static_cast<std::uint32_t>(c.payload.size()), c.frameType);
        input(video, c.payload, header);
        EXPECT_EQ(video.width(), c.width);
        EXPECT_EQ(video.height(), c.height);
        // Room for the device's whole frame: header length + its total length + 32.
        const std::uint32_t total = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                    (std::uint32_t{header[2]} << 8) | header[3];
        EXPECT_EQ(video.frameCapacity(), header.size() + total + QNTR::kJaskFrameCapacitySlack);
    }
    // Without a device header the engine's default capacity applies.
    PacketParserJaskComponent video(QNTR::eParserKind_Video, nullptr);
    ASSERT_EQ(video.initialize(0), 0);
    // Stands for a capacity left over from before; the next packet without a device header must
    // replace it.
    video.setFrameCapacity(1234);
    input(video, {0x00, 0x00, 0x01, 0xB6});
    EXPECT_EQ(video.frameCapacity(), QNTR::kPacketParserDefaultVideoCapacity);
}

TEST_F(ComponentTest, HugeTotalLengthDoesNotOverflowTheCapacity) {
    PacketParserJaskComponent video(QNTR::eParserKind_Video, nullptr);
    ASSERT_EQ(video.initialize(0), 0);
    Bytes header = videoHeader(kTidewellMediaMPEG4, 4, 1);
    // The total length becomes 0xFFFFFFFF. In 32 bits, adding a 20-byte header and 32 would wrap
    // to 51, a small and plausible capacity; the sum has to stay above the limit so that it can be
    // recognised as too large.
    header[0] = header[1] = header[2] = header[3] = 0xFF;
    input(video, {0, 0, 1, 0xB6}, header);
    EXPECT_GT(video.frameCapacity(), QNTR::kPacketParserMaxFrameCapacity);
}

TEST_F(ComponentTest, RawPassThroughHandsTheInputOn) {
    PacketParserJaskComponent audio(QNTR::eParserKind_Audio, nullptr);
    ASSERT_EQ(audio.initialize(0), 0);
    std::vector<std::pair<std::uint32_t, Bytes>> raw;
    audio.setFrameCallback([&raw](std::uint32_t kind, const std::uint8_t* data, std::uint32_t length) {
        raw.emplace_back(kind, Bytes(data, data + length));
    });
    // With this type the input goes to the frame callback instead of an unpacker. The callback
    // gets the RTP payload alone, without the RTP header in front.
    audio.setUnpackType(1);
    capture(audio);
    EXPECT_EQ(input(audio, {0xFF, 0x7F}), 0);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].second, (Bytes{0xFF, 0x7F}));
    EXPECT_TRUE(delivered.empty()) << "nothing reaches the unpackers";
}

}  // namespace
