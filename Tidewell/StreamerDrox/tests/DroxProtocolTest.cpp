// The WXM/1.0 protocol pieces on their own: what the client sends, how it reads the device, how
// the media stream is cut into packets, and the talk packets.
#include "DroxProtocol.h"
#include "TunnelInfo_drox.h"

#include "Base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace QNTR::Network;

namespace {

// Builds a media packet: big-endian length, big-endian sequence number, kind byte, then fill. The
// length counts the five header bytes too, and must be at least 5 because they are written without
// a check.
std::vector<std::uint8_t> packet(std::uint32_t length, std::uint16_t sequence, std::uint8_t kindByte,
                                 std::uint8_t fill = 0x5A) {
    std::vector<std::uint8_t> p(length, fill);
    p[0] = static_cast<std::uint8_t>(length >> 8);
    p[1] = static_cast<std::uint8_t>(length);
    p[2] = static_cast<std::uint8_t>(sequence >> 8);
    p[3] = static_cast<std::uint8_t>(sequence);
    p[4] = kindByte;
    return p;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Feeds chunks and records (length, sequence) of every packet handed out.
struct Feeder {
    DroxMediaBuffer buffer;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    // The sink checks that the length handed over agrees with the packet's own field. It captures
    // this, so a Feeder must stay where it was made: a copy's sink would still record into the
    // first one.
    DroxMediaBuffer::Sink sink = [this](std::uint8_t* p, std::uint32_t length) {
        EXPECT_EQ(Drox_Be16(p), length);
        got.emplace_back(length, Drox_Be16(p + 2));
    };
    bool feed(const std::vector<std::uint8_t>& chunk) { return buffer.feed(chunk, sink); }
};

// Builds a talk frame: a type byte, a 24-bit big-endian length, then the data. Unlike in packet,
// the length leaves out its header, so frame(100) is 104 bytes long.
std::vector<std::uint8_t> frame(std::uint32_t length, std::uint8_t type = 1) {
    std::vector<std::uint8_t> f(length + 4, 0x33);
    f[0] = type;
    f[1] = static_cast<std::uint8_t>(length >> 16);
    f[2] = static_cast<std::uint8_t>(length >> 8);
    f[3] = static_cast<std::uint8_t>(length);
    return f;
}

}  // namespace

// ---- Requests ------------------------------------------------------------------------------

TEST(DroxRequests, MediaSetupNamesChannelsAndTransport) {
    struct Case {
        std::int32_t kind, channel;
        const char* expected;
    };
    // Channel 3 asks for both, 2 for video and 1 for audio; 0 leaves the ChNo line out altogether.
    // The texts are compared whole, so the space after the version and the comma ending the Accept
    // list count as well.
    const Case cases[] = {
        {kDroxKindHTTP, 3,
         "SETUP WXM/1.0 \r\nCSeq: 1\r\nChDir: downstream\r\nChNo: avboth\r\n"
         "Accept: audio/g7221,audio/g729,audio/aac,video/jpeg,video/mp4v,\r\nTransport: HTTP\r\n\r\n"},
        {kDroxKindUDP, 2,
         "SETUP WXM/1.0 \r\nCSeq: 1\r\nChDir: downstream\r\nChNo: vonly\r\n"
         "Accept: audio/g7221,audio/g729,audio/aac,video/jpeg,video/mp4v,\r\nTransport: UDP\r\n\r\n"},
        {kDroxKindHTTP, 1,
         "SETUP WXM/1.0 \r\nCSeq: 1\r\nChDir: downstream\r\nChNo: aonly\r\n"
         "Accept: audio/g7221,audio/g729,audio/aac,video/jpeg,video/mp4v,\r\nTransport: HTTP\r\n\r\n"},
        {kDroxKindHTTP, 0,
         "SETUP WXM/1.0 \r\nCSeq: 1\r\nChDir: downstream\r\n"
         "Accept: audio/g7221,audio/g729,audio/aac,video/jpeg,video/mp4v,\r\nTransport: HTTP\r\n\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Drox_MediaSetupText(c.kind, c.channel), c.expected) << c.kind << "/" << c.channel;
    }
}

TEST(DroxRequests, StartStreamCarriesTheSessionLineAsReceived) {
    // The session line comes with its carriage return but no line feed. START_STREAM puts it in
    // unchanged, so a lone carriage return stands before CSeq, while SETUP_ACK adds a full line
    // end and gets two carriage returns in a row.
    EXPECT_EQ(Drox_StartStreamText("Session: 77\r", false),
              "START_STREAM WXM/1.0 \r\nSession: 77\rCSeq: 3\r\nChDir: downstream\r\n\r\n");
    EXPECT_EQ(Drox_StartStreamText("Session: 77\r", true),
              "START_STREAM WXM/1.0 \r\nSession: 77\rCSeq: 3\r\nChDir: upstream\r\n\r\n");
    EXPECT_EQ(Drox_SetupAckText("Session: 77\r", "audio/pcmu"),
              "SETUP_ACK WXM/1.0 200 \r\nSession: 77\r\r\nCSeq: 2\r\nSubmit: audio/pcmu\r\n\r\n");
    EXPECT_EQ(Drox_TalkSetupText(),
              "SETUP WXM/1.0 \r\nCSeq: 1\r\nChDir: upstream\r\nSubmit: audio/g7221,audio/g729\r\n\r\n");
    EXPECT_EQ(std::string(kDroxKeepAliveText), "KEEP_ALIVE WXM/1.0  \r\nRecReport: plf=8\r\n\r\n");
}

TEST(DroxRequests, FramingIsLengthAndBase64AndRefusesWhatDoesNotFit) {
    const std::string text = Drox_StartStreamText("Session: 77\r", false);
    const std::vector<std::uint8_t> framed = Drox_FrameMessage(text);
    ASSERT_GE(framed.size(), 2u);
    const std::uint32_t length = Drox_Be16(framed.data());
    // The length field counts the Base64 text alone, without its own two bytes.
    ASSERT_EQ(length + 2, framed.size());
    // Decoded data is shorter than its Base64 text, so this room is ample.
    std::vector<std::uint8_t> decoded(length + 1);
    const std::uint16_t n = Base64_Decode(std::string_view(reinterpret_cast<const char*>(framed.data() + 2), length),
                                          decoded.data(), decoded.size());
    ASSERT_NE(n, kBase64DecodeFailed);
    EXPECT_EQ(std::string(decoded.begin(), decoded.begin() + n), text);

    // A session line too long for the message area: START_STREAM is refused, not cut.
    const std::string longLine = "Session: " + std::string(1500, 'x') + "\r";
    // An empty vector is how Drox_FrameMessage refuses a text.
    EXPECT_TRUE(Drox_FrameMessage(Drox_StartStreamText(longLine, false)).empty());
    // The largest text whose Base64 form fits still goes.
    EXPECT_FALSE(Drox_FrameMessage(std::string(1497, 'a')).empty());
    // Base64 turns 3 bytes into 4 characters: 1497 bytes give 1996, which still fits, and 1500
    // give 2000, which with the two length bytes no longer does.
    EXPECT_TRUE(Drox_FrameMessage(std::string(1500, 'a')).empty());
}

// ---- Device replies ------------------------------------------------------------------------

TEST(DroxReplies, TunnelHeaderGivesTheWholeSidAndStatusesInOrder) {
    const DroxTunnelReply r = Drox_ParseTunnelReply(
        "HTTP/1.0 200 OK\r\nContent-Type: application/x-qntr-tunnelled\r\nSID : 70001\r\n"
        "Audio Mode : Half Duplex\r\nPrivilege : 3\r\nSID : 9\r\n\r\n");
    EXPECT_EQ(r.sid, "70001");
    EXPECT_EQ(r.audioMode, "Half Duplex");
    // Each pair is a status number and its value: 28 comes from the Audio Mode line and 30 from
    // the Privilege line, in the order the lines were read.
    const std::vector<std::pair<std::int32_t, std::int32_t>> statuses{{28, 2}, {30, 3}};
    EXPECT_EQ(r.statuses, statuses);  // the scan ends at Privilege: the second SID is not read

    // The SID is found without an HTTP status line before it.
    EXPECT_EQ(Drox_ParseTunnelReply("SID : 12\r\n\r\n").sid, "12");
    EXPECT_TRUE(Drox_ParseTunnelReply("HTTP/1.0 200 OK\r\nServer: x\r\n\r\n").sid.empty());
    // A line without its line feed is not read.
    EXPECT_TRUE(Drox_ParseTunnelReply("HTTP/1.0 200 OK\r\nSID : 5").sid.empty());
    // A short line gives an empty value instead of reading past it.
    const DroxTunnelReply shortLines = Drox_ParseTunnelReply("Audio Mode\nPrivilege\n");
    // Both statuses are still given for lines without a value, with 0 in its place.
    const std::vector<std::pair<std::int32_t, std::int32_t>> zeros{{28, 0}, {30, 0}};
    EXPECT_EQ(shortLines.statuses, zeros);
}

TEST(DroxReplies, SetupReplyCodecsPortsAndSession) {
    struct Case {
        const char* text;
        const char* audio;
        const char* video;
        const char* aport;
        const char* vport;
        std::vector<std::int32_t> statuses;
    };
    // Two ports with digits give 15 twice and two empty ones give 16 twice. A Transport line that
    // is missing, has no comma or lacks its line feed gives no status at all. Codec names come
    // back as sent, even h264, which Drox_VideoCodec maps to 0.
    const Case cases[] = {
        {"WXM/1.0 200 OK\r\nSession: 5\r\nSubmit: audio/aac,video/mp4v,\r\nTransport: aport=5000, vport=5002\r\n\r\n",
         "aac",
         "mp4v",
         "5000",
         "5002",
         {15, 15}},
        {"WXM/1.0 200 OK\r\nSubmit: video/jpeg,\r\nTransport: aport=, vport=\r\n\r\n", "", "jpeg", "", "", {16, 16}},
        {"WXM/1.0 200 OK\r\nSubmit: video/h264,audio/pcmu,\r\n\r\n", "pcmu", "h264", "", "", {}},
        {"WXM/1.0 200 OK\r\nTransport: aport=1\r\n\r\n", "", "", "", "", {}},   // no comma
        {"WXM/1.0 200 OK\r\nTransport: aport=1, vport=2", "", "", "", "", {}},  // no line feed
    };
    for (const Case& c : cases) {
        const DroxSetupReply r = Drox_ParseSetupReply(c.text);
        EXPECT_EQ(r.audioCodecName, c.audio) << c.text;
        EXPECT_EQ(r.videoCodecName, c.video) << c.text;
        EXPECT_EQ(r.audioPort, c.aport) << c.text;
        EXPECT_EQ(r.videoPort, c.vport) << c.text;
        EXPECT_EQ(r.portStatuses, c.statuses) << c.text;
    }
    // The carriage return stays and the line feed goes, which is the form the START_STREAM and
    // SETUP_ACK texts are tested with above.
    EXPECT_EQ(Drox_ParseSetupReply(cases[0].text).sessionLine, "Session: 5\r");
    // The comma that ends the list is removed, so the result can go straight into a Submit line; a
    // cut-off line name gives an empty string.
    EXPECT_EQ(Drox_AcceptedAudio("WXM/1.0 200 OK\r\nAccept: audio/pcmu,\r\n\r\n"), "audio/pcmu");
    EXPECT_EQ(Drox_AcceptedAudio("WXM/1.0 200 OK\r\nAcc\r\n"), "");
}

TEST(DroxReplies, ReplyCodeIsTheTokenAfterTheVersion) {
    struct Case {
        std::string text;
        const char* code;
        bool refusal;
    };
    // Only the exact tokens 411 and 412 are refusals here: 4110 is read whole and does not match.
    // The last case passes its length of 14, because building the string from the bare literal
    // would stop at the zero byte and leave the 411 behind it untested.
    const Case cases[] = {
        {"WXM/1.0 411 Busy\r\n\r\n", "411", true},
        {"WXM/1.0  411\r\n\r\n", "411", true},
        {"SETUP_ACK WXM/1.0 412 Denied\r\n", "412", true},
        {"SETUP_ACK WXM/1.0 200 OK\r\nSession: 1\r\n", "200", false},
        {"WXM/1.0 4110\r\n", "4110", false},
        {"HELLO 12345678\r\n", "345", false},  // no version: offsets 8 to 10
        {"SHORT", "", false},
        {std::string("WXM/1.0 2\0 411", 14), "2", false},  // the text ends at its first zero byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Drox_ReplyCode(c.text), c.code) << c.text;
        EXPECT_EQ(Drox_IsRefusal(Drox_ReplyCode(c.text)), c.refusal) << c.text;
    }
}

TEST(DroxReplies, CodecNumbersAndSidDatagram) {
    EXPECT_EQ(Drox_VideoCodec("jpeg"), 1);
    EXPECT_EQ(Drox_VideoCodec("h263"), 2);
    EXPECT_EQ(Drox_VideoCodec("mp4v"), 4);
    // A name outside the table gives 0, for video as for audio.
    EXPECT_EQ(Drox_VideoCodec("h264"), 0);
    EXPECT_EQ(Drox_AudioCodec("g7221"), 256);
    EXPECT_EQ(Drox_AudioCodec("g729"), 512);
    EXPECT_EQ(Drox_AudioCodec("aac"), 1024);
    EXPECT_EQ(Drox_AudioCodec("pcmu"), 0);
    // The SID goes out as a big-endian 32-bit number: 70001 is 0x00011171.
    const std::array<std::uint8_t, 4> sid{0x00, 0x01, 0x11, 0x71};
    EXPECT_EQ(Drox_SidDatagram("70001"), sid);
}

// ---- Media packets -------------------------------------------------------------------------

TEST(DroxMedia, DatagramLengthMustLieBetweenFiveAndTheReceivedCount) {
    struct Case {
        std::uint32_t field;
        std::size_t received;
        std::uint32_t expected;
    };
    // A field of 12 in 20 received bytes is accepted, with the rest ignored; 21 in 20 is refused
    // because it claims more than arrived. The field 5 with 5 bytes is the smallest valid
    // datagram, a header without data.
    const Case cases[] = {{0, 20, 0},   {4, 20, 0},   {65535, 20, 0},     {21, 20, 0},    {5, 5, 5},
                          {20, 20, 20}, {12, 20, 12}, {2000, 2000, 2000}, {2001, 2000, 0}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> d(c.received, 0);
        d[0] = static_cast<std::uint8_t>(c.field >> 8);
        d[1] = static_cast<std::uint8_t>(c.field);
        EXPECT_EQ(Drox_DatagramLength(d), c.expected) << c.field << "/" << c.received;
    }
    // Field and size agree here, so it is the minimum of five bytes that refuses it.
    const std::uint8_t tiny[4] = {0, 4, 0, 0};
    EXPECT_EQ(Drox_DatagramLength(tiny), 0u);
}

TEST(DroxMedia, TwoAndAHalfPacketsDeliverTwoAndTheHalfWaits) {
    Feeder f;
    const auto a = packet(100, 1, 0x20), b = packet(200, 2, 0x10), c = packet(300, 3, 0x20);
    std::vector<std::uint8_t> chunk = join({a, b});
    // The chunk holds 100 + 200 + 150 bytes: the first two packets go out and 150 bytes of the
    // third stay in the buffer until the next feed brings the other 150.
    chunk.insert(chunk.end(), c.begin(), c.begin() + 150);
    EXPECT_TRUE(f.feed(chunk));
    ASSERT_EQ(f.got.size(), 2u);
    EXPECT_EQ(f.buffer.held(), 150u);
    EXPECT_TRUE(f.feed(std::vector<std::uint8_t>(c.begin() + 150, c.end())));
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{100, 1}, {200, 2}, {300, 3}};
    EXPECT_EQ(f.got, expected);
    EXPECT_EQ(f.buffer.held(), 0u);
}

TEST(DroxMedia, SynchronisationAndLengthLimits) {
    Feeder f;
    // A first chunk whose length is 2,000 is dropped (the head of the response looks like this).
    EXPECT_TRUE(f.feed(packet(2000, 1, 0x20)));
    // feed returned true although it dropped the chunk: looking for a start is not an error, and
    // false is kept for losing a position already found.
    EXPECT_TRUE(f.got.empty());
    EXPECT_FALSE(f.buffer.synchronised());
    // Once synchronised, 2,000-byte packets pass.
    EXPECT_TRUE(f.feed(join({packet(10, 2, 0x20), packet(2000, 3, 0x20)})));
    ASSERT_EQ(f.got.size(), 2u);
    // 2,001 empties the buffer and needs a new start.
    EXPECT_FALSE(f.feed(join({packet(10, 4, 0x20), packet(2001, 5, 0x20), packet(10, 6, 0x20)})));
    EXPECT_EQ(f.got.size(), 3u);  // the packet before the bad one was delivered
    EXPECT_FALSE(f.buffer.synchronised());
    // The good packet behind the bad length is lost too, because without a usable length nothing
    // tells where the next packet begins.
    EXPECT_EQ(f.buffer.held(), 0u);
    EXPECT_TRUE(f.feed(packet(10, 7, 0x20)));
    EXPECT_EQ(f.got.back().second, 7u);
}

TEST(DroxMedia, MalformedLengthsResynchroniseWithoutLoopingOrOverReading) {
    // The values lie on both sides of the valid range. A length of 0 would move the scan forward
    // by nothing, and 65535 would take it far past the chunk.
    for (const std::uint32_t bad : {0u, 1u, 4u, 65535u}) {
        Feeder f;
        ASSERT_TRUE(f.feed(packet(50, 1, 0x20)));
        std::vector<std::uint8_t> junk = packet(20, 2, 0x20);
        // Only the length field is spoilt; the packet is otherwise valid, so the refusal can come
        // from nothing else.
        junk[0] = static_cast<std::uint8_t>(bad >> 8);
        junk[1] = static_cast<std::uint8_t>(bad);
        // The first feed of the junk returns false because it loses the position. The second
        // returns true, since the buffer is by then only looking for a start.
        EXPECT_FALSE(f.feed(junk)) << bad;
        EXPECT_EQ(f.buffer.held(), 0u) << bad;
        // Chunks starting with such a length do not resynchronise either.
        EXPECT_TRUE(f.feed(junk)) << bad;
        EXPECT_FALSE(f.buffer.synchronised()) << bad;
        EXPECT_TRUE(f.feed(packet(30, 3, 0x20))) << bad;
        // Sequence number 2 is missing, which shows that neither feed of the junk delivered
        // anything.
        const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{50, 1}, {30, 3}};
        EXPECT_EQ(f.got, expected) << bad;
    }
}

TEST(DroxMedia, ChunksLargerThanTheBufferArriveWhole) {
    // 512 KB at once (the HTTP client reads that much): more than the media buffer holds.
    Feeder f;
    std::vector<std::uint8_t> chunk;
    std::uint16_t n = 0;
    // The loop runs past 524288 bytes to the end of a packet: 360 packets of 1460 bytes make
    // 525600, so nothing is left over. The numbers start at 0, so each packet's sequence number
    // equals its index in the record.
    while (chunk.size() < 512 * 1024) {
        const auto p = packet(1460, n++, 0x21);
        chunk.insert(chunk.end(), p.begin(), p.end());
    }
    const std::size_t whole = chunk.size() / 1460;
    EXPECT_TRUE(f.feed(chunk));
    ASSERT_EQ(f.got.size(), whole);
    for (std::size_t i = 0; i < whole; ++i) {
        ASSERT_EQ(f.got[i].second, i);
    }
    // Byte by byte once synchronised.
    Feeder g;
    // This packet only sets the position, so that the single bytes that follow are kept and not
    // judged as a possible start.
    const auto first = packet(10, 1, 0x20);
    ASSERT_TRUE(g.feed(first));
    const auto second = packet(700, 2, 0x10);
    for (const std::uint8_t byte : second) {
        // The braces make a vector of one element. One byte cannot even hold the length field, so
        // the buffer must collect the header as well as the data, and the 700th byte releases the
        // packet.
        ASSERT_TRUE(g.feed({byte}));
    }
    ASSERT_EQ(g.got.size(), 2u);
    EXPECT_EQ(g.got[1], std::make_pair(700u, 2u));
}

TEST(DroxMedia, LossCounterRatesMissedPackets) {
    DroxLossCounter loss;
    // With no packet added, take gives 8 and not 0.
    EXPECT_EQ(loss.take(), 8);  // nothing expected
    // The numbers are single bytes, so 0 after 255 is the next packet and not a gap.
    for (const int s : {250, 251, 252, 253, 254, 255, 0, 1}) {
        loss.add(static_cast<std::uint8_t>(s));
    }
    EXPECT_EQ(loss.take(), 0);
    for (const int s : {2, 4, 5, 8}) {
        loss.add(static_cast<std::uint8_t>(s));
    }
    // The rate is in 256ths, and adding 3, half of 7 rounded down, rounds to the nearest: 771 / 7
    // gives 110, where 768 / 7 would be cut to 109. The packets before the last take no longer
    // count.
    EXPECT_EQ(loss.take(), (3 * 256 + 3) / 7);  // 7 expected (2..8), 3 missed
}

// ---- Talk packets --------------------------------------------------------------------------

TEST(DroxTalk, PacketFramingAndLimits) {
    const auto empty = Drox_TalkPacket(frame(0, 7), 0x1234);
    // The length 9 is five header bytes plus the frame's own four. Sequence number and kind byte
    // 0x10 follow, then the frame unchanged, its type 7 and zero length included.
    const std::vector<std::uint8_t> expected{0, 9, 0x12, 0x34, 0x10, 7, 0, 0, 0};
    EXPECT_EQ(empty, expected);

    const auto full = Drox_TalkPacket(frame(kDroxTalkMaxFrameData), 1);
    // The largest frame fills the area exactly, headers included, so one more data byte is refused
    // below.
    ASSERT_EQ(full.size(), kDroxTalkPacketArea);
    EXPECT_EQ(Drox_Be16(full.data()), kDroxTalkPacketArea);

    EXPECT_TRUE(Drox_TalkPacket(frame(kDroxTalkMaxFrameData + 1), 1).empty());  // longer than the area
    auto cut = frame(100);
    // The frame's header still says 100 bytes of data, but only 56 follow it.
    cut.resize(60);
    EXPECT_TRUE(Drox_TalkPacket(cut, 1).empty());                                 // shorter than it says
    EXPECT_TRUE(Drox_TalkPacket(std::vector<std::uint8_t>{1, 0, 0}, 1).empty());  // no length field
}

TEST(DroxTalk, SequenceWrapsAfterFFFE) {
    EXPECT_EQ(Drox_NextTalkSequence(0), 1);
    EXPECT_EQ(Drox_NextTalkSequence(0xFFFD), 0xFFFE);
    // 0xFFFF is skipped: the numbers run from 0 to 0xFFFE and start again.
    EXPECT_EQ(Drox_NextTalkSequence(0xFFFE), 0);
}

// ---- Tunnel info ---------------------------------------------------------------------------

TEST(DroxTunnelInfo, GreetingCheckAndLength) {
    TunnelInfo_drox info(nullptr, 2000, {});
    EXPECT_STREQ(info.path(), "/cgi-bin/control.cgi");
    EXPECT_STREQ(info.contentType(), "application/x-qntr-tunnelled");
    EXPECT_EQ(info.postType(), 0);
    EXPECT_EQ(info.needsReplyCheck(), 1);
    EXPECT_EQ(info.useTunnelHeaders(), 1);

    // Frames a text as the device does, with a big-endian length that leaves out its own two
    // bytes: the 16 characters of the good greeting make 18 bytes.
    auto framedText = [](const std::string& t) {
        std::vector<std::uint8_t> v{static_cast<std::uint8_t>(t.size() >> 8), static_cast<std::uint8_t>(t.size())};
        v.insert(v.end(), t.begin(), t.end());
        return v;
    };
    const auto good = framedText("OPEN WXM/1.0\r\n\r\n");
    EXPECT_EQ(info.checkReply(good.data(), static_cast<std::uint32_t>(good.size())), 1);
    // It has the same length as the good greeting, so only the text comparison can refuse it.
    const auto other = framedText("OPEN WXM/2.0\r\n\r\n");
    EXPECT_EQ(info.checkReply(other.data(), static_cast<std::uint32_t>(other.size())), 2);
    EXPECT_EQ(info.checkReply(good.data(), static_cast<std::uint32_t>(good.size() - 1)), 2);  // length disagrees
    // The framing is correct, but 4 characters are fewer than the 12 of the greeting.
    const auto shortOne = framedText("OPEN");
    EXPECT_EQ(info.checkReply(shortOne.data(), static_cast<std::uint32_t>(shortOne.size())), 2);
    EXPECT_EQ(info.checkReply(good.data(), 1), 2);

    EXPECT_EQ(info.replyLength(good.data(), 1), 0);
    // Two bytes are enough to give the full 18, so a reader knows how much to wait for before the
    // text has arrived.
    EXPECT_EQ(info.replyLength(good.data(), 2), static_cast<std::int32_t>(good.size()));
}
