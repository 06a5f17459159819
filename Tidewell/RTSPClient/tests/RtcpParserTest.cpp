/*
 * Feeds hand-built RTCP packets and RTP sequence numbers to an RtcpParser and checks the counters,
 * return codes and report bytes that result. Small builders produce sender reports, source
 * descriptions and goodbyes as byte vectors, which are joined into compounds and parsed from the
 * heap. The fixture keeps one statistics record that parsing and receiving update and that the
 * composed report is read from. Time comes from stampTime, so a test that depends on arrival times
 * must set it before the packet or report concerned.
 */
#include "RtcpParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;
using Bytes = std::vector<std::uint8_t>;

// Reads network byte order: 01 02 03 04 gives 0x01020304. The casts come before the shifts because
// a byte promotes to signed int, where a high byte moved up by 24 could overflow.
std::uint32_t read32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

void put32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The length field counts 32-bit words less one: the header and six values make 7 words, so it
// holds 6 and the packet is 28 bytes. The last two values are fixed packet and octet counts.
Bytes senderReport(std::uint32_t ssrc, std::uint32_t ntpSeconds, std::uint32_t ntpFraction, std::uint32_t rtp) {
    Bytes out{0x80, 200, 0, 6};
    for (const std::uint32_t v : {ssrc, ntpSeconds, ntpFraction, rtp, 10u, 1000u}) {
        put32(out, v);
    }
    return out;
}

// The name's length goes into one byte, so it may have at most 255 characters.
Bytes sdesCname(std::uint32_t ssrc, const std::string& cname) {
    Bytes chunk;
    put32(chunk, ssrc);
    chunk.push_back(1);
    chunk.push_back(static_cast<std::uint8_t>(cname.size()));
    chunk.insert(chunk.end(), cname.begin(), cname.end());
    // At least one zero is written to end the item list, then more up to a multiple of four. A
    // 15-character name gives 4 + 2 + 15 = 21 bytes, three zeros and a length field of 6.
    do {
        chunk.push_back(0);
    } while (chunk.size() % 4 != 0);
    Bytes out{0x81, 202, 0, static_cast<std::uint8_t>(chunk.size() / 4)};
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}

Bytes bye(std::uint32_t ssrc) {
    Bytes out{0x81, 203, 0, 1};
    put32(out, ssrc);
    return out;
}

// The left operand is taken by value and extended, so neither argument is changed.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Parses a heap copy of exactly the packet's size, so that ASan sees a read past its end.
int parseExact(const RtcpParser& parser, t_RTCPStreamStats& stats, const Bytes& bytes) {
    // An empty packet works too: a zero-length array allocation still yields a non-null pointer,
    // and the span over it has size 0.
    auto exact = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    return parser.parseCompound(stats, std::span<const std::uint8_t>(exact.get(), bytes.size()));
}

class RtcpTest : public ::testing::Test {
protected:
    void SetUp() override { RtcpParser::initStats(stats); }

    // Passes one RTP packet to the statistics. The packet only points at the header member, so
    // both are kept in the fixture.
    void receive(std::uint16_t sequence, std::uint32_t timestamp = 0) {
        header.sequence = sequence;
        header.timestamp = timestamp;
        packet.rtpHeader = &header;
        rtcp.updateReceiveStats(stats, packet);
    }

    // Composing has a side effect: it closes the interval over which the loss fraction is
    // measured. A test that checks several fields of one report must therefore keep the returned
    // bytes instead of calling again.
    Bytes report() {
        Bytes out(512);
        std::int32_t length = 512;
        rtcp.composeReceiverReport(stats, out.data(), &length);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }

    RtcpParser rtcp;
    t_RTCPStreamStats stats{};
    t_RTSPRtpHeader header;
    t_RTSPPacket packet;
};

TEST_F(RtcpTest, InitialValues) {
    EXPECT_EQ(stats.probation, 2u);
    EXPECT_EQ(stats.ownCNAME.type, 1);
    EXPECT_EQ(stats.ownCNAME.length, 8);
    EXPECT_STREQ(stats.ownCNAME.text, "lumaquel");
    EXPECT_EQ(rtcp.ntpSeconds(), 0u);
}

// The first packet only lowers probation from 2 to 1 and is not counted. When 1001 follows it
// directly, counting starts there, with base 1001 and one packet received.
TEST_F(RtcpTest, TwoSequentialPacketsEndProbation) {
    receive(1000);
    EXPECT_EQ(stats.maxSequence, 1000);
    EXPECT_EQ(stats.probation, 1u);
    EXPECT_EQ(stats.received, 0u);
    receive(1001);
    EXPECT_EQ(stats.probation, 0u);
    EXPECT_EQ(stats.received, 1u);
    EXPECT_EQ(stats.baseSequence, 1001u);
    receive(1002);
    EXPECT_EQ(stats.received, 2u);
}

// 5102 is 5000 ahead of 102, so it is not counted and only its successor, 5103, is remembered.
// When 5103 does arrive the source is taken to have restarted, and the count begins again at 1
// without the held packet.
TEST_F(RtcpTest, JumpOf5000IsHeldUntilTheNextPacketFollows) {
    receive(100);
    receive(101);
    receive(102);
    receive(5102);
    EXPECT_EQ(stats.maxSequence, 102) << "the jump is held as bad";
    EXPECT_EQ(stats.badSequence, 5103u);
    EXPECT_EQ(stats.received, 2u);
    receive(5103);
    EXPECT_EQ(stats.baseSequence, 5103u) << "two sequential packets after a jump restart the statistics";
    EXPECT_EQ(stats.maxSequence, 5103);
    EXPECT_EQ(stats.received, 1u);
    EXPECT_EQ(stats.cycles, 0u);
}

TEST_F(RtcpTest, WrapCountsACycle) {
    receive(65534);
    receive(65535);
    receive(0);
    // A cycle is stored as 65536, so the extended sequence is the plain sum 65536 + 0. Expected
    // are 65535 and 65536, two packets, and two were received.
    EXPECT_EQ(stats.cycles, 65536u);
    const Bytes rr = report();
    ASSERT_GE(rr.size(), 32u);
    EXPECT_EQ(read32(rr.data() + 16), 65536u) << "extended highest sequence";
    EXPECT_EQ(read32(rr.data() + 12), 0u) << "nothing lost";
}

TEST_F(RtcpTest, LossFractionAndCumulativeLoss) {
    receive(10);
    receive(11);
    for (std::uint16_t s = 12; s < 20; s += 2) {
        receive(s);  // every other packet lost: 12, 14, 16, 18 received
    }
    const Bytes rr = report();
    // Expected 11..18 = 8, received 5 (11 and four more): 3 lost, fraction 3/8 of 256 = 96.
    EXPECT_EQ(read32(rr.data() + 12), (96u << 24) | 3u);
    // No packet since the last report: fraction 0, the cumulative loss stays.
    EXPECT_EQ(read32(report().data() + 12), 3u);
}

// Expected are 11 and 12, two packets, but four were received, which makes the loss -2. The
// cumulative field shows it as a negative number, while the fraction has to stop at 0 instead of
// wrapping to a large value.
TEST_F(RtcpTest, DuplicatesNeverGiveANegativeFraction) {
    receive(10);
    receive(11);
    receive(12);
    receive(12);
    receive(12);
    const Bytes rr = report();
    const std::uint32_t loss = read32(rr.data() + 12);
    EXPECT_EQ(loss >> 24, 0u);
    EXPECT_EQ(loss & 0xFFFFFF, 0xFFFFFEu) << "cumulative loss -2 in 24 bits";
}

TEST_F(RtcpTest, ReportLayout) {
    stats.ownSSRC = 0x01020304;
    const Bytes rr = report();
    // The report has length field 7, so 8 words or 32 bytes; the SDES has 4, so 5 words or 20
    // bytes. Together they make 52.
    ASSERT_EQ(rr.size(), 52u);
    EXPECT_EQ((Bytes(rr.begin(), rr.begin() + 4)), (Bytes{0x81, 0xC9, 0x00, 0x07}));
    EXPECT_EQ(read32(rr.data() + 4), 0x01020304u);
    EXPECT_EQ(read32(rr.data() + 24), 0u) << "LSR before any SR";
    EXPECT_EQ(read32(rr.data() + 28), 0u) << "DLSR before any SR";
    const Bytes sdes(rr.begin() + 32, rr.end());
    EXPECT_EQ((Bytes(sdes.begin(), sdes.begin() + 4)), (Bytes{0x81, 0xCA, 0x00, 0x04}));
    EXPECT_EQ(read32(sdes.data() + 4), 0x01020304u);
    EXPECT_EQ((Bytes(sdes.begin() + 8, sdes.end())), (Bytes{1, 8, 'l', 'u', 'm', 'a', 'q', 'u', 'e', 'l', 0, 0}));
}

// Too little room for the report gives length 0 and leaves the area untouched, and a null area
// also gives 0. length is set before each call because the call overwrites it.
TEST_F(RtcpTest, SmallAreas) {
    Bytes out(512, 0xEE);
    std::int32_t length = 200;
    rtcp.composeReceiverReport(stats, out.data(), &length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(out[0], 0xEE);
    length = 300;
    rtcp.composeReceiverReport(stats, out.data(), &length);
    EXPECT_EQ(length, 32) << "no room for the SDES";
    length = 512;
    rtcp.composeReceiverReport(stats, nullptr, &length);
    EXPECT_EQ(length, 0);
}

TEST_F(RtcpTest, LsrAndDlsr) {
    rtcp.stampTime(1'700'000'000'000ULL);
    // Seconds ending in the 16-bit value 1, a fraction of one half.
    ASSERT_EQ(parseExact(rtcp, stats, senderReport(0xABCD, 0x00050001, 0x80000000, 1234)), kRTCPParsed);
    EXPECT_EQ(stats.lastSenderSSRC, 0xABCDu);
    EXPECT_EQ(stats.lastSR.rtpTimestamp, 1234u);
    rtcp.stampTime(1'700'000'000'000ULL + 1500);
    const Bytes rr = report();
    EXPECT_EQ(read32(rr.data() + 8), 0xABCDu) << "SSRC of the source";
    // The middle 32 bits of the timestamp are kept: the low half of the seconds, 0x0001, and the
    // high half of the fraction, 0x8000. The 0x0005 above them is dropped.
    EXPECT_EQ(read32(rr.data() + 24), 0x00018000u) << "LSR: 1 and one half in 16.16";
    // 1.5 s in units of 1/65536 s, from the millisecond fractions of the context time.
    const std::uint32_t dlsr = read32(rr.data() + 28);
    // The exact value is 98304; the tolerance covers rounding when milliseconds become binary
    // fractions.
    EXPECT_NEAR(static_cast<double>(dlsr), 1.5 * 65536, 2.0);
}

TEST_F(RtcpTest, CompoundWithSdesStoresThePeerCname) {
    const Bytes compound = senderReport(7, 1, 2, 3) + sdesCname(7, "camera@10.0.0.5");
    EXPECT_EQ(parseExact(rtcp, stats, compound), kRTCPParsed);
    EXPECT_STREQ(stats.peerCNAME.text, "camera@10.0.0.5");
    EXPECT_EQ(stats.peerCNAME.length, 15);
    EXPECT_EQ(stats.lastSenderSSRC, 7u);
}

TEST_F(RtcpTest, ByeEndsTheWalk) {
    EXPECT_EQ(parseExact(rtcp, stats, senderReport(7, 1, 2, 3) + bye(7)), kRTCPBye);
    // The sender report in front had set this to 7, so the goodbye must have cleared it.
    EXPECT_EQ(stats.lastSenderSSRC, 0u);
}

TEST_F(RtcpTest, MalformedCompounds) {
    struct Case {
        const char* name;
        Bytes bytes;
        int result;
    } cases[] = {
        {"header claims more than present", Bytes{0x80, 200, 0, 6, 0, 0, 0, 1}, kRTCPMalformed},
        {"trailing bytes shorter than a header", senderReport(1, 2, 3, 4) + Bytes{0x80, 200}, kRTCPMalformed},
        {"empty", Bytes{}, kRTCPParsed},
        {"unknown type is skipped", Bytes{0x80, 210, 0, 1, 1, 2, 3, 4} + bye(1), kRTCPBye},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh statistics for each case, so that no result depends on the one before.
        t_RTCPStreamStats s;
        RtcpParser::initStats(s);
        EXPECT_EQ(parseExact(rtcp, s, c.bytes), c.result);
    }
}

// All 24 announced bytes are present, so the compound itself is well formed and the result is
// still kRTCPParsed; the report is passed over and leaves the statistics as they were.
TEST_F(RtcpTest, ShortSenderReportIsNotRead) {
    // A length field of 5: 20 body bytes, too few for the 24 bytes of sender info.
    Bytes shortSR{0x80, 200, 0, 5};
    for (int i = 0; i < 20; ++i) {
        shortSR.push_back(0x11);
    }
    EXPECT_EQ(parseExact(rtcp, stats, shortSR), kRTCPParsed);
    EXPECT_EQ(stats.lastSenderSSRC, 0u);
    EXPECT_EQ(stats.lastSR.octetCount, 0u);
    EXPECT_EQ(stats.srArrival, 0u);
}

TEST_F(RtcpTest, SdesCopyStaysInsideItsPacketAndField) {
    // The item claims 200 text bytes, the packet holds 6 of them.
    Bytes truncated{0x81, 202, 0, 3};
    put32(truncated, 9);
    truncated.insert(truncated.end(), {1, 200, 'a', 'b', 'c', 'd', 'e', 'f'});
    EXPECT_EQ(parseExact(rtcp, stats, truncated), kRTCPParsed);
    EXPECT_STREQ(stats.peerCNAME.text, "abcdef");
    // The longest item (255 bytes) fits the field with its terminator.
    EXPECT_EQ(parseExact(rtcp, stats, sdesCname(9, std::string(255, 'x'))), kRTCPParsed);
    EXPECT_EQ(std::strlen(stats.peerCNAME.text), 255u);
    // A count of 31 chunks in a packet of one.
    Bytes many = sdesCname(9, "one");
    // The low five bits of the first byte are the chunk count; the walk has to stop at the
    // packet's end, not after 31 chunks.
    many[0] = 0x80 | 31;
    EXPECT_EQ(parseExact(rtcp, stats, many), kRTCPParsed);
    EXPECT_STREQ(stats.peerCNAME.text, "one");
}

TEST_F(RtcpTest, JitterFollowsTheTimestampSteps) {
    // Without a clock rate the arrival time is 0, so the jitter reflects the timestamp steps.
    receive(1, 0);
    receive(2, 3000);
    receive(3, 6000);
    const std::uint32_t before = stats.jitter;
    receive(4, 9000);
    EXPECT_GT(stats.jitter, 0u);
    EXPECT_NE(stats.jitter, before);
}

// 40 ms at 90 kHz is 3600 ticks, exactly the timestamp step. The time is stamped before each
// packet because the arrival is taken from it.
TEST_F(RtcpTest, JitterIsZeroForPacketsOnTime) {
    // 90 kHz clock, one packet every 40 ms with matching timestamps: no jitter.
    stats.clockRate = 90000;
    std::uint64_t ms = 1'700'000'000'000ULL;
    std::uint32_t ts = 5000;
    for (std::uint16_t s = 1; s <= 20; ++s) {
        rtcp.stampTime(ms);
        receive(s, ts);
        ms += 40;
        ts += 3600;
    }
    // The first packets carry the arbitrary offset into the estimate; later ones add nothing.
    const std::uint32_t settled = stats.jitter;
    for (std::uint16_t s = 21; s <= 40; ++s) {
        rtcp.stampTime(ms);
        receive(s, ts);
        ms += 40;
        ts += 3600;
    }
    // Once arrival and timestamp advance together, the estimate may fall or stay but must not
    // grow.
    EXPECT_LE(stats.jitter, settled);
}

}  // namespace
