/*
 * Runs the MJPEG server-push parser on HTTP multipart streams built in memory and checks which
 * JPEG pictures come out, byte for byte, with their times, I/O states and texts. The helpers
 * assemble a response head, part headers and pictures; Harness feeds the bytes to a parser and
 * records what it delivers. The parser keeps state from one feed to the next, so a response head,
 * a part or a picture may be spread over several calls. The last test calls the unpack engine
 * directly, without the parser.
 */
#include "ServerPush.h"

#include <gtest/gtest.h>

#include <string>

#include "JpegTestSupport.h"
#include "MediaUnpack.h"
#include "PacketParserMJPG.h"
#include "SplitFeed.h"
#include "testpeers/AvDecodeCheck.h"

namespace {

using jpegtest::Bytes;
using testpeers::AvDecodeCheck;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
void add(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Read once, checked on every use: each test that uses a missing picture fails.
const Bytes& pictureA() { return testsupport::sharedFixture(std::string(JPEG_TEST_DATA_DIR) + "/jpeg-q10-i420.jpg"); }
const Bytes& pictureB() { return testsupport::sharedFixture(std::string(JPEG_TEST_DATA_DIR) + "/jpeg-q50-i420.jpg"); }

// A JPEG with the maker's segments inserted after SOI.
Bytes withSegments(const Bytes& jpeg, const Bytes& segments) {
    // Splits after the two SOI bytes, which must stay first in a JPEG; the input therefore has to
    // hold at least those two.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    add(out, segments);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The maker's time segment: 2024-06-13 14:05:30, sub-second count `sub`, stateV 1, window 0
// triggered at level 3, inputs 0b1001, outputs 0b10.
Bytes timeSegment(std::uint8_t sub) { return {0xFF, 0xE0, 0x00, 0x0A, 0x7E, 0x86, 0x6B, 0x85, 0x78, sub, 0x05, 0x8B}; }

// The length counts the picture alone, not the CRLF that follows it. lengthHeader brings its own
// colon and blanks, so a test can vary the spelling, and an empty one leaves the header out.
Bytes part(const std::string& boundary, const Bytes& jpeg, const std::string& lengthHeader = "Content-Length: ") {
    std::string head = "--" + boundary + "\r\nContent-Type: image/jpeg\r\n";
    if (!lengthHeader.empty()) {
        head += lengthHeader + std::to_string(jpeg.size()) + "\r\n";
    }
    Bytes out = text(head + "\r\n");
    add(out, jpeg);
    add(out, text("\r\n"));
    return out;
}

// The boundary is announced without the two dashes that part() puts in front of it.
Bytes responseHead(const std::string& boundary) {
    return text("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary + "\r\n\r\n");
}

// Members are constructed in the order they are declared, and the parser takes the address of
// info, so info has to stay ahead of it.
struct Harness {
    QNTR::t_PacketParserCreateInfo info{};
    QNTR::PacketParserMJPG parser{&info};
    jpegtest::Recorder recorder;
    Harness() {
        EXPECT_EQ(parser.initialize(0), 0);
        recorder.attach(parser);
    }
    // Hands the parser a private, writable copy as one record. The copy is gone when this returns,
    // so a picture spread over several feeds can't rely on the earlier buffers. contentLength is
    // passed separately from the record and bears on how large a frame may become, so a big part
    // needs a matching value.
    int feed(const std::uint8_t* data, std::size_t length, std::uint32_t contentLength = 20000) {
        Bytes copy(data, data + length);
        QNTR::t_streamermedia_buffer record{};
        record.payload = copy.data();
        record.unit = copy.data();
        record.payloadLength = static_cast<std::uint32_t>(copy.size());
        record.receivedLength = record.payloadLength;
        return parser.inputPacket(&record, nullptr, contentLength, 2);
    }
    int feed(const Bytes& data, std::uint32_t contentLength = 20000) {
        return feed(data.data(), data.size(), contentLength);
    }
    std::vector<Bytes> payloads() const {
        std::vector<Bytes> out;
        for (const auto& f : recorder.frames) {
            out.push_back(f.payload);
        }
        return out;
    }
};

// The expected pictures are listed in order of delivery; dropped parts leave no entry.
struct StreamCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> expected;
};

// Shared by the whole-stream test and the split test, so a case added here is also tried at many
// cut points.
std::vector<StreamCase> streamCases() {
    std::vector<StreamCase> cases;
    {
        Bytes s = responseHead("tidewell");
        add(s, part("tidewell", pictureA()));
        add(s, part("tidewell", pictureB()));
        add(s, part("tidewell", pictureA()));
        cases.push_back({"BoundaryAndLength", s, {pictureA(), pictureB(), pictureA()}});
    }
    {
        // ffmpeg's spelling, no blank after the colon, LF-only part headers.
        Bytes s = responseHead("ffserver");
        // Written by hand because part() ends its lines with CRLF. No line break follows this
        // picture either: the next boundary starts right after EOI, so the length has to mark the
        // end.
        Bytes p =
            text("--ffserver\nContent-type: image/jpeg\nContent-length:" + std::to_string(pictureB().size()) + "\n\n");
        add(p, pictureB());
        add(s, p);
        add(s, part("ffserver", pictureA(), "content-LENGTH:   "));
        cases.push_back({"LengthSpellings", s, {pictureB(), pictureA()}});
    }
    {
        // No "boundary=" anywhere: pictures are found by SOI and end at EOI.
        Bytes s = text("HTTP/1.0 200 OK\r\n\r\n");
        // The parts still carry "--x" lines, but the response head never announced that boundary,
        // and the empty third argument leaves out the length.
        add(s, part("x", pictureA(), ""));
        add(s, text("garbage between parts"));
        add(s, part("x", pictureB(), ""));
        cases.push_back({"NoBoundary", s, {pictureA(), pictureB()}});
    }
    {
        // A part of length 0 has no picture; the next part does.
        Bytes s = responseHead("b");
        add(s, text("--b\r\nContent-Length: 0\r\n\r\n"));
        add(s, part("b", pictureB()));
        cases.push_back({"ZeroLengthPart", s, {pictureB()}});
    }
    {
        // The body is Content-Length bytes but two of them follow EOI: they are cut.
        Bytes padded = pictureA();
        // part() takes the length from the padded bytes, so the announced size is two more than
        // the picture, while the expected picture ends at EOI.
        padded.push_back(0x0D);
        padded.push_back(0x0A);
        Bytes s = responseHead("b");
        add(s, part("b", padded));
        add(s, part("b", pictureB()));
        cases.push_back({"TwoBytesAfterEOI", s, {pictureA(), pictureB()}});
    }
    {
        // A body whose length does not end at EOI (nor two bytes after) is dropped.
        Bytes cut(pictureA().begin(), pictureA().end() - 100);
        // The announced length matches the shortened body, so the next boundary is found where
        // expected. What rules the part out is the missing EOI, and the picture after it must
        // still arrive.
        Bytes s = responseHead("b");
        add(s, part("b", cut));
        add(s, part("b", pictureB()));
        cases.push_back({"TruncatedBody", s, {pictureB()}});
    }
    return cases;
}

// Each stream goes in as a single record, so one call has to deliver every picture in it.
// Comparing bytes proves the cut points, and decoding shows that the results are usable JPEGs.
TEST(ServerPushStream, PicturesAreCutOutWhole) {
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.name);
        Harness h;
        EXPECT_EQ(h.feed(c.stream), 0);
        EXPECT_EQ(h.payloads(), c.expected);
        AvDecodeCheck check(AvDecodeCheck::Codec::MJPEG);
        for (const Bytes& p : h.payloads()) {
            EXPECT_TRUE(check.decode(p.data(), p.size())) << check.firstError();
        }
        for (const auto& f : h.recorder.frames) {
            EXPECT_EQ(f.mediaType, kTidewellMediaJPEG);
            EXPECT_EQ(f.width, 160u);
            EXPECT_EQ(f.height, 120u);
        }
    }
}

// The same stream cut at every offset, and fed one byte at a time, gives the same pictures.
TEST(ServerPushStream, SplitAnywhereGivesTheSamePictures) {
    // Each split gets a new Harness, since leftovers of an earlier split would join the next
    // stream. Return values are not compared; only the pictures delivered after the last piece
    // count.
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.name);
        // Every 7th cut of the long streams: each cut feeds the whole stream again.
        const std::size_t step = c.stream.size() > 4000 ? 7 : 1;
        splitfeed::forEachSplit(
            c.stream,
            [&](const splitfeed::Pieces& pieces, const std::string& how) {
                Harness h;
                for (const auto& piece : pieces) {
                    h.feed(piece.data(), piece.size());
                }
                EXPECT_EQ(h.payloads(), c.expected) << how;
            },
            step);
    }
}

// The first picture is fed alone to learn how many state reports it causes. Two more with the same
// segment must leave both counts unchanged.
TEST(ServerPushMaker, TimeSegmentGivesTimeMillisecondsAndStates) {
    Harness h;
    EXPECT_EQ(h.feed(responseHead("b")), 0);
    EXPECT_EQ(h.feed(part("b", withSegments(pictureA(), timeSegment(2)))), 0);
    // The I/O states and stateV are reported with the first picture, not again while unchanged.
    const std::size_t ioReports = h.recorder.count(QNTR::eOnDigitalIO);
    const std::size_t stateVReports = h.recorder.count(QNTR::kParserEventStateV);
    EXPECT_GE(ioReports, 1u);
    EXPECT_EQ(stateVReports, 1u);
    Bytes s;
    for (int i = 0; i < 2; ++i) {
        add(s, part("b", withSegments(pictureA(), timeSegment(2))));
    }
    EXPECT_EQ(h.feed(s), 0);
    // Stops here on a wrong count, because the loop below indexes three frames.
    ASSERT_EQ(h.recorder.frames.size(), 3u);
    EXPECT_EQ(h.recorder.count(QNTR::eOnDigitalIO), ioReports);
    EXPECT_EQ(h.recorder.count(QNTR::kParserEventStateV), stateVReports);
    // All three pictures carry the same second and the same sub-second count 2, yet their times
    // must differ: the milliseconds step by 30 from one picture to the next.
    const std::uint32_t expectedMs[] = {0, 30, 60};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& f = h.recorder.frames[i];
        EXPECT_EQ(f.seconds, 1718287530u);
        EXPECT_EQ(f.milliseconds, expectedMs[i]);
        EXPECT_EQ(f.digitalInputs, 9u);
        // The top two bits of this header byte are 0b10, the output state from the segment; the
        // inputs 0b1001 appear above as 9.
        EXPECT_EQ(f.header[10] >> 6, 2);  // digital output 1
    }
    ServerPushInfo info{};
    // The date fields are read from the parser's own unpack context and still describe the last
    // picture.
    ASSERT_TRUE(ServerPush_GetInfo(h.parser.unpackContext(), &info));
    EXPECT_EQ(info.year, 2024u);
    EXPECT_EQ(info.month, 6u);
    EXPECT_EQ(info.day, 13u);
    EXPECT_EQ(info.hour, 14u);
    EXPECT_EQ(info.minute, 5u);
    EXPECT_EQ(info.second, 30u);
}

TEST(ServerPushMaker, MakerSegmentCarriesTheDeviceHeaderAndText) {
    // A device frame header (a JPEG header written by our writer, time 1,000,000), then a text.
    Bytes device(24, 0);
    TMediaDataPacketInfo record{};
    record.data = device.data();
    record.mediaType = kTidewellMediaJPEG;
    record.frameCount = 1;
    record.localTime = 1;
    record.seconds = 1'000'000;
    record.digitalInputs = 5;
    // The writer receives the buffer size as its limit. The header length is known only
    // afterwards, so the buffer is trimmed to it before its size goes into the item below.
    ASSERT_EQ(DataPacket_WriteHeader(&record, device.size()), 0);
    ASSERT_EQ(DataPacket_WriteVideoBits(&record), 0);
    device.resize(record.headerLength);
    // After the marker text come items of a type byte, a length byte and the data: type 1 holds
    // the device header and type 2 the five characters "door1". A length is a single byte, so an
    // item holds at most 255 bytes.
    Bytes items = text("FM_PG Mode");
    items.push_back(1);
    items.push_back(static_cast<std::uint8_t>(device.size()));
    add(items, device);
    items.push_back(2);
    items.push_back(5);
    add(items, text("door1"));
    // A JPEG segment length includes its own two bytes but not the FF E2 marker, hence the + 2. It
    // is stored high byte first.
    Bytes segment = {0xFF, 0xE2, static_cast<std::uint8_t>((items.size() + 2) >> 8),
                     static_cast<std::uint8_t>(items.size() + 2)};
    add(segment, items);

    Bytes s = responseHead("b");
    const Bytes picture = withSegments(pictureA(), segment);
    add(s, part("b", picture));
    add(s, part("b", pictureB()));  // no maker segment: the text is cleared
    Harness h;
    // The search gets the complete part, boundary and headers included, and has to find the JPEG
    // behind the blank line itself.
    ASSERT_FALSE(QNTR::PacketParserMJPG::findDeviceHeader(part("b", picture)).empty());
    EXPECT_EQ(h.feed(s), 0);
    ASSERT_EQ(h.recorder.frames.size(), 2u);
    // Time and inputs come from the embedded device header. The payload below still contains the
    // segment: it is read but not cut out of the picture.
    EXPECT_EQ(h.recorder.frames[0].seconds, 1'000'000u);
    EXPECT_EQ(h.recorder.frames[0].digitalInputs, 5u);
    EXPECT_EQ(h.recorder.frames[0].payload, picture);
    ASSERT_GE(h.recorder.texts.size(), 1u);
    EXPECT_EQ(h.recorder.texts[0], "door1");
}

TEST(ServerPushMaker, DeviceHeaderSearchStaysInsideThePart) {
    // Items whose lengths run past the part, lengths of 0x80 and 0x85, truncated segments.
    const std::vector<Bytes> parts = {
        text("X\r\n\r\n"),
        {'\r', '\n', '\r', '\n', 0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF},
        {'\r', '\n', '\r', '\n', 0xFF, 0xD8, 0xFF, 0xE2, 0x00},
        {'\r', '\n', '\r', '\n', 0xFF, 0xD8, 0xFF, 0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x84, 0xFF, 0xFF, 0xFF},
        {'\r', '\n', '\r', '\n', 0xFF, 0xD8, 0xFF, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x80},
        {'\r', '\n', '\r', '\n', 0xFF, 0xD8, 0xFF, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x85, 1, 2, 3, 4, 5},
    };
    // Apart from the first, which ends at its blank line, the parts begin with the blank line and
    // an SOI, so the search gets as far as the broken segment. An empty result is the answer to
    // each of them.
    for (const Bytes& p : parts) {
        EXPECT_TRUE(QNTR::PacketParserMJPG::findDeviceHeader(p).empty());
    }
}

TEST(ServerPushLimits, APictureOverTheLimitIsDroppedAndTheNextOneComes) {
    // A part announcing 4,000,000 bytes asks for 6,000,000 bytes of frame: refused as too large.
    Bytes big = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    // The resize keeps the six header bytes and fills the rest with 0x11. The filler holds no
    // 0xFF, so the EOI set in the last two bytes is the only one.
    big.resize(4'000'000, 0x11);
    big[big.size() - 2] = 0xFF;
    big[big.size() - 1] = 0xD9;
    Bytes s = responseHead("b");
    add(s, part("b", big));
    Harness h;
    EXPECT_EQ(h.feed(s, 4'000'000), static_cast<int>(kMediaUnpackTooLarge));
    EXPECT_TRUE(h.recorder.frames.empty());
    // The same parser continues after the refusal. This part repeats the boundary line but not the
    // response head, so the boundary has to be remembered from the first feed.
    EXPECT_EQ(h.feed(part("b", pictureB()), static_cast<std::uint32_t>(pictureB().size())), 0);
    ASSERT_EQ(h.recorder.frames.size(), 1u);
    EXPECT_EQ(h.recorder.frames[0].payload, pictureB());
}

// The capacity is one and a half times the content length, and a length of 0 gives the maximum.
// 0xFFFFFFFF * 3 / 2 is 6442450942, which doesn't fit in 32 bits, so the calculation has to be
// wider. For tiny lengths half as much again is too little: 10 would give 15, so the result must
// at least cover the picture plus the largest header.
TEST(ServerPushLimits, CapacityFollowsTheContentLengthWithoutWrapping) {
    EXPECT_EQ(QNTR::PacketParserMJPG::frameCapacityFor(0), QNTR::kPacketParserMaxFrameCapacity);
    EXPECT_EQ(QNTR::PacketParserMJPG::frameCapacityFor(100'000), 150'000u);
    EXPECT_EQ(QNTR::PacketParserMJPG::frameCapacityFor(0xFFFFFFFFu), 0xFFFFFFFFull * 3 / 2);
    EXPECT_GE(QNTR::PacketParserMJPG::frameCapacityFor(10), 10u + kDataPacketMaxHeaderSize);
}

TEST(ServerPushLimits, AnOverlongHeaderWalkDropsThePart) {
    // SOI and COM segments of 64 KB: the JPEG header bytes overflow the marker buffer.
    Bytes junk = {0xFF, 0xD8};
    for (int i = 0; i < 2; ++i) {
        // A length field of 0xFFFF counts itself, which leaves 0xFFFD bytes of text. Each segment
        // takes 65537 bytes with its marker, and the whole picture 131078.
        junk.insert(junk.end(), {0xFF, 0xFE, 0xFF, 0xFF});
        junk.resize(junk.size() + 0xFFFD, 0x20);
    }
    junk.insert(junk.end(), {0xFF, 0xD9});
    Bytes s = responseHead("b");
    add(s, part("b", junk));
    add(s, part("b", pictureA()));
    Harness h;
    // The 200,000 passed here gives a capacity of 300,000, well above the picture, so the frame
    // limit isn't what drops it. Unlike an oversized picture, this part is skipped with a result
    // of 0.
    EXPECT_EQ(h.feed(s, 200'000), 0);
    ASSERT_EQ(h.recorder.frames.size(), 1u);
    EXPECT_EQ(h.recorder.frames[0].payload, pictureA());
}

// The engine is registered first, then one context is switched between types by MediaUnpack_Reset.
// The same input function declines the context under another type and works on it under its own.
TEST(ServerPushEngine, ServesOnlyUnpackTypeZero) {
    ASSERT_EQ(ServerPush_Register(), 0);
    MediaUnpackCreateOptions options{kMediaUnpackVersion, nullptr, 0};
    MediaUnpackContext* context = nullptr;
    ASSERT_EQ(MediaUnpack_Create(&context, &options), 0u);
    MediaUnpack_Reset(context, eMediaUnpack_Drox);
    QNTR::t_streamermedia_buffer record{};
    // The record is still all zeros; the type alone decides this answer.
    EXPECT_EQ(ServerPush_Input(context, &record), kMediaUnpackNotMine);
    MediaUnpack_Reset(context, eMediaUnpack_ServerPush);
    // No buffer callback: a picture cannot be had.
    Bytes s = part("b", pictureA());
    record.payload = s.data();
    record.payloadLength = static_cast<std::uint32_t>(s.size());
    // The part is complete and valid, so the input gets as far as asking for a frame buffer. The
    // checks after creation don't abort the test, so the release below is reached even when one
    // fails.
    EXPECT_EQ(ServerPush_Input(context, &record), kMediaUnpackNoBuffer);
    MediaUnpack_Release(context);
}

}  // namespace
