/*
 * Checks the RTP sending code by composing packets and comparing the header bytes with exact field
 * values. Each packet owns its buffer and describes only the payload at first; composing moves the
 * description back over the header space, and the checks then read from the buffer's start.
 * Sequence number and timestamp live in the session, so the order of compose calls decides the
 * expected values. The last test sends composed packets over loopback UDP and compares what a
 * receiver parsed.
 */
#include "RTPRTCP.h"

#include "testpeers/RtpSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct SessionDeleter {
    void operator()(RTPSession* s) const { RTPRTCP_Free(s); }
};
using Session = std::unique_ptr<RTPSession, SessionDeleter>;

// Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning a
// Session does not allow.
Session makeSession(std::uint32_t ssrc = 0x12345678, std::uint16_t sequence = 0, std::uint32_t timestamp = 0) {
    Session session(RTPRTCP_Create());
    EXPECT_NE(session, nullptr);
    const RTPInitParams params{RTPRTCP_PAYLOAD_PCMU, 8000, 7, timestamp, sequence, ssrc};
    EXPECT_EQ(RTPRTCP_Init(session.get(), &params), 0);
    return session;
}

// A buffer laid out as the talk client keeps it: the payload at offset 12.
struct Packet {
    // Starts zeroed, so a field expected to be 0 would also match a header that was not written;
    // tests with other start values cover that.
    std::array<unsigned char, RTPRTCP_HEADER_SIZE + 640> buffer{};
    RTPPacketDesc description{};

    // payloadLength must lie between 0 and 640, since nothing checks it before the fill. The
    // description points into this object's own buffer, so a copied Packet would still describe
    // the original's bytes.
    explicit Packet(int payloadLength, unsigned char fill = 0x55, std::uint64_t seconds = 1000,
                    std::uint64_t fraction = 0) {
        std::memset(buffer.data() + RTPRTCP_HEADER_SIZE, fill, payloadLength);
        description = {buffer.data() + RTPRTCP_HEADER_SIZE, payloadLength, 0, seconds, fraction, 0};
    }
    std::uint16_t sequence() const { return static_cast<std::uint16_t>(buffer[2] << 8 | buffer[3]); }
    // The index counts 32-bit words from the buffer's start: 0 holds flags and sequence, 1 the
    // timestamp, 2 the SSRC. ntohl turns wire order into host order.
    std::uint32_t word(int index) const {
        std::uint32_t w;
        std::memcpy(&w, buffer.data() + 4 * index, 4);
        return ntohl(w);
    }
    std::uint32_t timestamp() const { return word(1); }
};

TEST(RTPSender, FirstPacketCarriesTheInitialSequenceAndTimestamp) {
    auto session = makeSession();
    Packet first(160);
    ASSERT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &first.description), 0);
    EXPECT_EQ(first.sequence(), 0);
    EXPECT_EQ(first.timestamp(), 0u);

    auto offset = makeSession(1, 4000, 90000);
    Packet other(160);
    ASSERT_EQ(RTPRTCP_ComposeRTPHeader(offset.get(), &other.description), 0);
    EXPECT_EQ(other.sequence(), 4000);
    EXPECT_EQ(other.timestamp(), 90000u);
}

// Each timestamp is the previous one plus the previous packet's samples, whatever the hand-out
// times say: a wall-clock step would drift from the sample clock and jump at second boundaries.
TEST(RTPSender, TimestampAdvancesByThePreviousPayload) {
    struct Case {
        const char* name;
        std::vector<int> lengths;
        std::vector<std::uint64_t> fractions;  // hand-out sub-seconds (microseconds >> 10)
        std::vector<std::uint32_t> timestamps;
    };
    // A packet's own length shows only in the next timestamp. For the mixed lengths: 0, then 160,
    // 160 + 640 = 800 and 800 + 320 = 1120; the last 160 is not seen.
    const Case cases[] = {
        {"20 ms buffers", {160, 160, 160}, {0, 19, 39}, {0, 160, 320}},
        {"80 ms packets inside one second", {640, 640}, {100, 178}, {0, 640}},
        {"mixed lengths", {160, 640, 320, 160}, {0, 0, 0, 0}, {0, 160, 800, 1120}},
        {"hand-outs across a second boundary", {160, 160}, {970, 3}, {0, 160}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = makeSession();
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            // A fraction smaller than the one before means a new second: 970 then 3 are handed out
            // at seconds 1000 and 1001. The i > 0 test guards the look at the previous element.
            Packet packet(c.lengths[i], 0x55, 1000 + (i > 0 && c.fractions[i] < c.fractions[i - 1]), c.fractions[i]);
            ASSERT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &packet.description), 0);
            EXPECT_EQ(packet.sequence(), i);
            EXPECT_EQ(packet.timestamp(), c.timestamps[i]) << "packet " << i;
        }
    }
}

TEST(RTPSender, SequenceAndTimestampWrap) {
    auto session = makeSession(9, 65535, 0xFFFFFFF0u);
    Packet last(160);
    Packet wrapped(160);
    ASSERT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &last.description), 0);
    ASSERT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &wrapped.description), 0);
    EXPECT_EQ(last.sequence(), 65535);
    EXPECT_EQ(wrapped.sequence(), 0);
    // Timestamps wrap modulo 2^32: 0xFFFFFFF0 is 16 short of the wrap, so 160 samples later the
    // value is 144, or 0x90.
    EXPECT_EQ(wrapped.timestamp(), 0x00000090u);
}

TEST(RTPSender, HeaderWrittenInPlaceInFrontOfThePayload) {
    auto session = makeSession(0xCAFEF00D);
    Packet packet(160, 0xA5);
    unsigned char* const payload = packet.description.data;
    ASSERT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &packet.description), 0);
    EXPECT_EQ(packet.description.data, payload - RTPRTCP_HEADER_SIZE);
    EXPECT_EQ(packet.description.data, packet.buffer.data());
    EXPECT_EQ(packet.description.length, 172);
    const std::uint32_t w0 = packet.word(0);
    EXPECT_EQ(w0 >> 30, 2u) << "version";
    EXPECT_EQ((w0 >> 29) & 1, 0u) << "padding";
    EXPECT_EQ((w0 >> 28) & 1, 0u) << "extension";
    EXPECT_EQ((w0 >> 24) & 0xF, 0u) << "CSRC count";
    EXPECT_EQ((w0 >> 23) & 1, 0u) << "marker";
    EXPECT_EQ((w0 >> 16) & 0x7F, 0u) << "payload type";
    EXPECT_EQ(packet.word(2), 0xCAFEF00Du) << "SSRC";
    for (int i = RTPRTCP_HEADER_SIZE; i < 172; ++i)
        ASSERT_EQ(packet.buffer[i], 0xA5) << i;
}

TEST(RTPSender, MarkerAndPayloadTypeKeepToTheirBits) {
    Session session(RTPRTCP_Create());
    const RTPInitParams params{0xFF, 8000, 0, 0, 0xABCD, 1};  // a type wider than its 7 bits
    ASSERT_EQ(RTPRTCP_Init(session.get(), &params), 0);
    Packet packet(10);
    packet.description.marker = 1;
    ASSERT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &packet.description), 0);
    // 0x80 is version 2 in the top two bits. The next byte joins the marker bit 0x80 with the type
    // 0xFF cut to 0x7F, giving 0xFF, and 0xABCD is the sequence.
    EXPECT_EQ(packet.word(0), 0x80FFABCDu);
}

// No packet is composed without audio: the receiver never gets a bare header, and the session
// moves on as if the call had not been made.
TEST(RTPSender, EmptyPayloadIsRefusedAndChangesNothing) {
    auto session = makeSession();
    Packet empty(0);
    unsigned char* const payload = empty.description.data;
    EXPECT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &empty.description), -1);
    EXPECT_EQ(empty.description.data, payload);
    EXPECT_EQ(empty.description.length, 0);
    Packet negative(0);
    // Set after construction, because the constructor would hand a negative length to memset as a
    // huge size.
    negative.description.length = -5;
    EXPECT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &negative.description), -1);
    // The first accepted packet still gets the initial values, so neither refusal used up a
    // sequence number.
    Packet first(160);
    ASSERT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &first.description), 0);
    EXPECT_EQ(first.sequence(), 0);
    EXPECT_EQ(first.timestamp(), 0u);
}

TEST(RTPSender, InitStartsTheSessionAnew) {
    auto session = makeSession();
    // Three packets of 160 move the session on to sequence 3 and timestamp 480, so the zeros below
    // must come from the second init.
    for (int i = 0; i < 3; ++i) {
        Packet packet(160);
        ASSERT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &packet.description), 0);
    }
    const RTPInitParams params{RTPRTCP_PAYLOAD_PCMU, 8000, 0, 0, 0, 77};
    ASSERT_EQ(RTPRTCP_Init(session.get(), &params), 0);
    Packet again(160);
    ASSERT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &again.description), 0);
    EXPECT_EQ(again.sequence(), 0);
    EXPECT_EQ(again.timestamp(), 0u);
    EXPECT_EQ(again.word(2), 77u);
}

TEST(RTPSender, NullArgumentsAreRefused) {
    auto session = makeSession();
    const RTPInitParams params{};
    EXPECT_EQ(RTPRTCP_Init(nullptr, &params), -1);
    EXPECT_EQ(RTPRTCP_Init(session.get(), nullptr), -1);
    Packet packet(160);
    EXPECT_EQ(RTPRTCP_ComposeRTPHeader(nullptr, &packet.description), -1);
    EXPECT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), nullptr), -1);
    EXPECT_EQ(RTPRTCP_Free(nullptr), 0);
}

TEST(RTPSenderHelpers, SetBitsReplacesOnlyItsField) {
    struct Case {
        std::uint32_t word, value;
        int shift, width;
        std::uint32_t expected;
    };
    // In the second case the field's mask is 0x007F0000, and clearing it in all ones leaves
    // 0xFF80FFFF. The full-width case matters because shifting a 32-bit value by 32 is undefined,
    // so (1u << width) - 1 can't build that mask.
    const Case cases[] = {
        {0, 2, 30, 2, 0x80000000u},
        {0xFFFFFFFFu, 0, 16, 7, 0xFF80FFFFu},
        {0, 0x1FF, 16, 7, 0x007F0000u},  // only the low width bits of the value
        {0x12345678u, 0xFFFF, 0, 16, 0x1234FFFFu},
        {0, 0xFFFFFFFFu, 0, 32, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RTP_SetBits(c.word, c.value, c.shift, c.width), c.expected) << c.shift << "/" << c.width;
    }
}

TEST(RTPSenderHelpers, SwapWordsTurnsOnlyItsRange) {
    std::uint32_t words[3] = {0x01020304u, 0x05060708u, 0x090A0B0Cu};
    // The words on both sides are checked to catch a range that is off by one. On a little-endian
    // host the middle word becomes 0x08070605.
    RTCP_SwapWords(words, 1, 1);
    EXPECT_EQ(words[0], 0x01020304u);
    EXPECT_EQ(words[1], htonl(0x05060708u));
    EXPECT_EQ(words[2], 0x090A0B0Cu);
    std::uint64_t pair[2];
    RTCP_NTPTime(pair, 1, 500);
    // NTP counts seconds from 1900, Unix time from 1970, which is 2208988800 seconds later; second
    // 1 therefore becomes 2208988801.
    EXPECT_EQ(pair[0], 2208988801u);
    EXPECT_EQ(pair[1], 500u);
}

// Composed packets sent over UDP reach a real receiver as written: every header field, and the
// payload untouched behind the header.
TEST(RTPSenderOnTheWire, ReceiverSeesTheComposedPackets) {
    testpeers::RtpSink sink;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sink.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto session = makeSession(0x0BADCAFE, 65534);
    const int lengths[] = {160, 640, 160, 320};
    for (int i = 0; i < 4; ++i) {
        // Each payload has its own fill byte, 1 to 4, so audio behind another packet's header
        // would show.
        Packet packet(lengths[i], static_cast<unsigned char>(i + 1));
        ASSERT_EQ(RTPRTCP_ComposeRTPHeader(session.get(), &packet.description), 0);
        ASSERT_EQ(::sendto(fd, packet.description.data, packet.description.length, 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  packet.description.length);
    }
    ::close(fd);
    const auto got = sink.waitForPackets(4, std::chrono::seconds(10));
    ASSERT_EQ(got.size(), 4u);
    // Starting at 65534 puts the sequence wrap in mid-run. The timestamps add up the earlier
    // lengths: 0, 160, 160 + 640 = 800, 800 + 160 = 960.
    const std::uint16_t sequences[] = {65534, 65535, 0, 1};
    const std::uint32_t timestamps[] = {0, 160, 800, 960};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(got[i].shortDatagram);
        EXPECT_EQ(got[i].version, 2);
        EXPECT_EQ(got[i].padding, 0);
        EXPECT_EQ(got[i].extension, 0);
        EXPECT_EQ(got[i].csrcCount, 0);
        EXPECT_EQ(got[i].marker, 0);
        EXPECT_EQ(got[i].payloadType, 0);
        EXPECT_EQ(got[i].sequence, sequences[i]);
        EXPECT_EQ(got[i].timestamp, timestamps[i]);
        EXPECT_EQ(got[i].ssrc, 0x0BADCAFEu);
        EXPECT_EQ(got[i].payload, std::vector<std::uint8_t>(lengths[i], static_cast<std::uint8_t>(i + 1)));
    }
}

}  // namespace
