// The Velk byte layouts: control messages, the page values (with the end marker before the
// value), the media header and its packed date, and the TCP length rule.
#include "VelkProtocol.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace QNTR::Velk;

namespace {

// Pins the process to UTC before each test that turns a packed date into epoch seconds. The
// expected numbers below are UTC values, so on a machine in another zone they would be off by that
// zone's offset.
class PinnedZone : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ value before the first conversion.
        tzset();
    }
};

// Each message is 10 bytes: a type byte, the four id bytes in the order RemoteId holds them, then
// five argument bytes. Keep-alive and force-intra share type 10 and differ only in byte 5, 0
// against 9.
TEST(VelkMessages, LayoutsCarryTheIdAsHeld) {
    const RemoteId id = remoteIdFromNumber(0x12345678);
    EXPECT_EQ(id, (RemoteId{0x78, 0x56, 0x34, 0x12}));
    struct Case {
        Message message;
        Message expected;
    } cases[] = {
        {buildConnect(id, kLetterTCP, 0), {1, 0x78, 0x56, 0x34, 0x12, 'Q', 0, 11, 0, 0}},
        {buildConnect(id, kLetterHTTP, 3), {1, 0x78, 0x56, 0x34, 0x12, 'R', 0, 11, 3, 0}},
        {buildProbe(id, kChannelAudio), {8, 0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0, 0}},
        {buildProbe(id, kChannelVideo), {8, 0x78, 0x56, 0x34, 0x12, 2, 0, 0, 0, 0}},
        {buildStart(id), {6, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0}},
        {buildKeepAlive(id), {10, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0}},
        {buildForceIntra(id), {10, 0x78, 0x56, 0x34, 0x12, 9, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.message, c.expected);
    }
}

TEST(VelkMessages, AcceptReplyPortsAreLittleEndian) {
    // Bytes 1-4 are taken as the id without reordering, while each port is read low byte first:
    // 0x34, 0x12 gives 0x1234. The second port has its top bit set, so a sign-extended read would
    // fail here.
    const AcceptReply r = parseAccept({2, 0xDE, 0xAD, 0xBE, 0xEF, 0x34, 0x12, 0x01, 0xC0, 0x91});
    EXPECT_EQ(r.id, (RemoteId{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(r.audioPort, 0x1234);
    EXPECT_EQ(r.videoPort, 0xC001);
    EXPECT_EQ(r.flags, 0x91);
}

// The key must come first, then the value marker, then an end marker after the value. The
// backslashes in the raw strings are part of the page text.
TEST(VelkPage, Values) {
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"as the device writes it", R"(<param name=\"RemotePort\" VALUE=\"6001\">)", 6001},
        {"end marker before the value", R"(<p RemotePort\"><b>\"></b> VALUE=\"6002\">)", 6002},
        {"at most 15 digits", R"(RemotePort VALUE=\"12345678901234567890\">)", 123456789012345ull},
        {"digits up to the first other character", R"(RemotePort VALUE=\"77x9\">)", 77},
        {"empty value", R"(RemotePort VALUE=\"\">)", 0},
        {"no key", R"(<param name=\"Port\" VALUE=\"6001\">)", std::nullopt},
        {"no value marker", R"(RemotePort value=\"6001\">)", std::nullopt},
        {"no end marker", R"(RemotePort VALUE=\"6001)", std::nullopt},
        {"page ends at the marker", R"(RemotePort VALUE=\)", std::nullopt},
        {"page ends at the quote", R"(RemotePort VALUE=\")", std::nullopt},
        {"end marker only before the value", R"(RemotePort\"> VALUE=\"6001)", std::nullopt},
    };
    for (const Case& c : cases) {
        // An empty optional and 0 compare as different, which keeps a missing value apart from an
        // empty one.
        EXPECT_EQ(pageValue(c.page, "RemotePort"), c.expected) << c.name;
    }
}

TEST(VelkPage, PortIsCutTo16BitsAndIdIsLittleEndian) {
    const std::string page = R"(RemotePort VALUE=\"70000\"> RemoteID VALUE=\"4294967297\">)";
    const std::optional<PageValues> v = parsePage(page);
    // Stops the test here when parsing fails, because the next lines dereference the optional.
    ASSERT_TRUE(v.has_value());
    // 70000 - 65536 leaves 4464.
    EXPECT_EQ(v->controlPort, 70000 % 65536);
    EXPECT_EQ(v->remoteId, (RemoteId{1, 0, 0, 0}));  // 2^32 + 1 cut to 32 bits
    // Either key alone is not enough; the page needs both.
    EXPECT_FALSE(parsePage(R"(RemotePort VALUE=\"6001\">)").has_value());
    EXPECT_FALSE(parsePage(R"(RemoteID VALUE=\"6001\">)").has_value());
}

TEST_F(PinnedZone, PackedDateReadsAsLocalStandardTime) {
    // 7D A5 0A 9E: 2010-05-01 10:30.
    EXPECT_EQ(decodeTime({0x7D, 0xA5, 0x0A, 0x9E}, 0), 1272709800);
    // The date bytes stop at the minute, so the second comes in separately and is added:
    // 1272709800 + 59.
    EXPECT_EQ(decodeTime({0x7D, 0xA5, 0x0A, 0x9E}, 59), 1272709859);
    // Only bits 0-5 of the second count.
    EXPECT_EQ(decodeTime({0x7D, 0xA5, 0x0A, 0x9E}, 0xC0 | 7), 1272709807);
    // Years below 1900 (and negative ones from a signed first byte) have no time.
    EXPECT_EQ(decodeTime({0x76, 0xB5, 0x0A, 0x9E}, 0), -1);  // 1899
    // The top 12 bits are 0x801, which would be 2049 if read unsigned but is negative with a
    // signed first byte.
    EXPECT_EQ(decodeTime({0x80, 0x15, 0x0A, 0x9E}, 0), -1);
    // 1970-01-01 00:00:00 comes out 0, which is no time either.
    EXPECT_EQ(decodeTime({0x7B, 0x21, 0x08, 0x00}, 0), -1);
}

TEST_F(PinnedZone, MediaHeader) {
    // Byte 0 holds the key frame flag in bit 7 and hundredths below it, byte 1 the second in its
    // low six bits (0x40 is ignored), bytes 2-5 the packed date, and bytes 6-7 a little-endian
    // value.
    const std::uint8_t video[8] = {0x80 | 42, 0x40 | 17, 0x7D, 0xA5, 0x0A, 0x9E, 0x34, 0x12};
    PacketInfo v = parseMediaHeader(std::span<const std::uint8_t, 8>(video), kChannelVideo);
    EXPECT_EQ(v.keyFrame, 1);
    EXPECT_EQ(v.hundredths, 42);
    EXPECT_EQ(v.milliseconds, 420u);
    EXPECT_EQ(v.second, 17);
    EXPECT_EQ(v.value, 0x1234);
    // 10:30:00 is 1272709800, plus the 17 seconds from byte 1.
    EXPECT_EQ(v.seconds, 1272709817);
    EXPECT_EQ(v.date, (std::array<std::uint8_t, 4>{0x7D, 0xA5, 0x0A, 0x9E}));

    const std::uint8_t delta[8] = {5, 0, 0x7D, 0xA5, 0x0A, 0x9E, 1, 0};
    EXPECT_EQ(parseMediaHeader(std::span<const std::uint8_t, 8>(delta), kChannelVideo).keyFrame, 0);
    // Every audio packet is a key frame.
    EXPECT_EQ(parseMediaHeader(std::span<const std::uint8_t, 8>(delta), kChannelAudio).keyFrame, 1);
}

// The rows sit on both sides of each limit: below 2 is broken, 10 to 1610 is delivered, and the
// lengths between or above are skipped.
TEST(VelkTcpLength, Bounds) {
    struct Case {
        std::uint32_t length;
        TcpLength expected;
    } cases[] = {
        {0, TcpLength::kBroken},   {1, TcpLength::kBroken},     {2, TcpLength::kSkip},    {9, TcpLength::kSkip},
        {10, TcpLength::kDeliver}, {1610, TcpLength::kDeliver}, {1611, TcpLength::kSkip}, {65535, TcpLength::kSkip},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifyTcpLength(c.length), c.expected) << c.length;
    }
}

}  // namespace
