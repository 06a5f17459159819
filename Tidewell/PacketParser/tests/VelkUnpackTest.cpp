// The Velk video stream cutter and audio grouping, through the real parser: start codes split
// across chunks, several pictures per chunk, end codes and the bytes after them, headers that
// arrive in pieces, times, and audio groups ended early by gaps.
#include "FrameHeaderTestUtil.h"
#include "SplitFeed.h"
#include "VelkTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace velktest;

// Joins the parts in argument order with nothing between them, so an expected frame can be written
// from the same pieces that were fed in.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Takes the half-open range from up to, but not including, to. Only to is clamped to the size;
// from must not lie past the end, or the iterators are invalid.
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(std::min(to, b.size())));
}

// The third byte's top six bits are 111111, where a picture has 100000. With the year 2010 a
// picture from the test support begins 00 00 81.
const Bytes kEnd = {0, 0, 0xFC};

TEST(VelkStream, PicturesAreCutAtStartCodesWhereverTheChunksEnd) {
    Picture p1;
    p1.counter = 1;
    Picture p2 = p1;
    p2.counter = 2;
    const Bytes a = picture(p1, body(300, 1));
    const Bytes b = picture(p2, body(200, 2));
    const Bytes c = picture(p1, body(50, 3));
    // The four bytes before the first start code must appear in no frame. The last picture has no
    // successor to close it, so the end code is what gets it delivered.
    const Bytes stream = cat({Bytes{'H', 'T', 'T', 'P'}, a, b, c, kEnd});
    // Every cut point (among them a cut inside each start code: 00 | 00 81 and 00 00 | 81), and
    // one byte at a time.
    splitfeed::forEachSplit(stream, [&](const splitfeed::Pieces& pieces, const std::string& how) {
        SCOPED_TRACE(how);
        // A new parser for each split, so bytes held back from one way of cutting cannot complete
        // a picture in the next.
        Rig rig(0);
        ASSERT_TRUE(rig.ok);
        for (const auto& piece : pieces) {
            ASSERT_EQ(rig.video(Bytes(piece.begin(), piece.end())), 0);
        }
        ASSERT_EQ(rig.frames.size(), 3u);
        EXPECT_EQ(Rig::pictureOf(rig.frames[0]), a);
        EXPECT_EQ(Rig::pictureOf(rig.frames[1]), b);
        EXPECT_EQ(Rig::pictureOf(rig.frames[2]), cat({c, kEnd}));  // the end code stays with its picture
        EXPECT_EQ(rig.frames[0].info.mediaType, kTidewellMediaH263);
    });
}

TEST(VelkStream, BytesAfterAnEndCodeAreDropped) {
    Rig rig(0);
    const Bytes a = picture(Picture{}, body(100, 1));
    const Bytes b = picture(Picture{}, body(100, 2));
    // The single zero puts three zeros in front of b's 81; the start code takes the last two, so b
    // comes out without the extra one. The closing 00 00 82 also has the top bits 100000: it ends
    // b and opens a picture that never completes, hence two frames.
    EXPECT_EQ(rig.video(cat({a, kEnd, body(77, 9), Bytes{0}, b, Bytes{0, 0, 0x82}})), 0);
    ASSERT_EQ(rig.frames.size(), 2u);
    EXPECT_EQ(Rig::pictureOf(rig.frames[0]), cat({a, kEnd}));
    EXPECT_EQ(Rig::pictureOf(rig.frames[1]), b);
}

TEST(VelkStream, HeaderFieldsReachTheFrameRecord) {
    // On 1 May this zone is two hours ahead of UTC, so a time wrongly taken through mktime would
    // come out 7,200 seconds below the expected value.
    frameheader::test::ScopedTZ zone("CET-1CEST,M3.5.0,M10.5.0/3");
    Rig rig(0);
    Picture p;  // 2010-05-01 10:30:15
    p.input = 1;
    p.output = 1;
    // Bit i belongs to window i, so 101 marks windows 0 and 2 and leaves out window 1, which is
    // not present.
    p.triggered = 0b101;
    p.frameType = 1;
    p.windows[0] = {true, 40, {10, 20, 300, 200}};
    // Coordinates are written plus one in 9 bits, so 510 is the largest that fits: it goes out as
    // 511.
    p.windows[2] = {true, 5, {0, 0, 511 - 1, 287}};
    p.stateV = true;
    p.text = "Gate 7";
    EXPECT_EQ(rig.video(cat({picture(p, body(64, 1)), Bytes{0, 0, 0x80}})), 0);
    ASSERT_EQ(rig.frames.size(), 1u);
    const TMediaDataPacketInfo& info = rig.frames[0].info;
    std::tm expected{};
    expected.tm_year = 110;
    expected.tm_mon = 4;
    expected.tm_mday = 1;
    expected.tm_hour = 10;
    expected.tm_min = 30;
    expected.tm_sec = 15;
    EXPECT_EQ(info.seconds, static_cast<std::uint32_t>(timegm(&expected)));  // local wall time
    EXPECT_EQ(info.localTime, 1);
    EXPECT_EQ(info.frameType, 1u);
    EXPECT_EQ(info.digitalInputs, 1u);
    EXPECT_EQ(info.digitalOutputs, 1u);
    EXPECT_EQ(info.stateV, 1);
    EXPECT_EQ(info.motionWindows[0].present, 1);
    EXPECT_EQ(info.motionWindows[0].triggered, 1);
    EXPECT_EQ(info.motionWindows[0].level, 40);
    EXPECT_EQ(info.windowCoordinates[0][2], 300);
    EXPECT_EQ(info.motionWindows[1].present, 0);
    EXPECT_EQ(info.motionWindows[2].triggered, 1);
    EXPECT_EQ(info.windowCoordinates[2][3], 287);
    ASSERT_EQ(rig.texts.size(), 1u);
    EXPECT_EQ(rig.texts[0], "Gate 7");
    // Event 7 with the first-report mask of the engine.
    EXPECT_NE(std::find(rig.events.begin(), rig.events.end(), 7u), rig.events.end());
}

// Three counts after the first picture (10 to 13) make 100 ms. The third picture has counter 14
// but a new second, so its milliseconds start again at 0.
TEST(VelkStream, MillisecondsFollowTheFrameCounterWithinASecond) {
    Rig rig(0);
    Picture p;
    p.counter = 10;
    Picture q = p;
    q.counter = 13;
    Picture r = p;
    r.counter = 14;
    r.second = p.second + 1;
    EXPECT_EQ(rig.video(cat({picture(p, body(40, 1)), picture(q, body(40, 2)), picture(r, body(40, 3)), kEnd})), 0);
    ASSERT_EQ(rig.frames.size(), 3u);
    EXPECT_EQ(rig.frames[0].info.milliseconds, 0u);
    EXPECT_EQ(rig.frames[1].info.milliseconds, 100u);
    EXPECT_EQ(rig.frames[2].info.milliseconds, 0u);
}

TEST(VelkStream, AHeaderThatArrivesInPiecesIsReadOnceComplete) {
    Rig rig(0);
    const Bytes a = picture(Picture{}, body(100, 1));
    // The pieces end at 2, 13, 24, 35, 46 and 57. The second starts at 0 again, so the first two
    // zeros go in twice and the surplus must be dropped. This picture's header takes 25 bytes: the
    // piece ending at 24 leaves it one byte short and the next completes it.
    for (std::size_t at = 2; at < 60; at += 11) {
        EXPECT_EQ(rig.video(slice(a, at > 13 ? at - 11 : 0, at)), 0);
    }
    EXPECT_EQ(rig.video(slice(a, 57, a.size())), 0);
    EXPECT_EQ(rig.video(kEnd), 0);
    ASSERT_EQ(rig.frames.size(), 1u);
    EXPECT_EQ(Rig::pictureOf(rig.frames[0]), cat({a, kEnd}));
}

TEST(VelkStream, ATextOfSeventeenCharactersIsNeverAPicture) {
    Rig rig(0);
    Picture bad;
    bad.text = "seventeen-chars!!";
    ASSERT_EQ(bad.text.size(), 17u);
    Picture good;
    // The bad header is held while more could come; past the holding room it is dropped and the
    // next good picture is found.
    EXPECT_EQ(rig.video(picture(bad, body(100, 1))), 0);
    EXPECT_TRUE(rig.frames.empty());
    // Each byte of body has bit 0x10 set, so these 5,000 bytes hold no zero and no start code; the
    // amount of data alone must end the wait.
    EXPECT_EQ(rig.video(body(5000, 2)), 0);
    EXPECT_EQ(rig.video(cat({picture(good, body(100, 3)), kEnd})), 0);
    ASSERT_EQ(rig.frames.size(), 1u);
    EXPECT_EQ(Rig::pictureOf(rig.frames[0]), cat({picture(good, body(100, 3)), kEnd}));
}

TEST(VelkStream, APictureLargerThanTheFrameAreaIsDroppedWhole) {
    Rig rig(0);
    // The oversized picture is no input error: the call returns 0, and neither a shortened frame
    // nor its remains may turn up before the next picture.
    EXPECT_EQ(rig.video(picture(Picture{}, body(QNTR::kVelkFrameArea + 10, 1))), 0);
    EXPECT_EQ(rig.video(cat({picture(Picture{}, body(100, 2)), kEnd})), 0);
    ASSERT_EQ(rig.frames.size(), 1u);
    EXPECT_EQ(Rig::pictureOf(rig.frames[0]), cat({picture(Picture{}, body(100, 2)), kEnd}));
}

TEST(VelkFrameMode, PacketTimesAndTheLengthLimit) {
    frameheader::test::ScopedTZ zone("CET-1CEST,M3.5.0,M10.5.0/3");
    Rig rig(1);
    // The media socket's time for header bytes 7D A5 0A 9E: 2010-05-01 10:30 local standard time.
    std::tm fields{};
    fields.tm_year = 110;
    fields.tm_mon = 4;
    fields.tm_mday = 1;
    fields.tm_hour = 10;
    fields.tm_min = 30;
    // Forces standard time on a summer date: 10:30 becomes 09:30 UTC. Reading it back with
    // localtime would give 11:30, while the frame must carry 10:30.
    fields.tm_isdst = 0;
    QNTR::t_RTPView view{};
    view.sequence = 1;
    view.seconds = static_cast<std::uint32_t>(std::mktime(&fields));
    view.milliseconds = 480;
    const Bytes a = picture(Picture{}, body(1000, 1));
    EXPECT_EQ(rig.video(slice(a, 0, 800), &view), 0);
    view.sequence = 2;
    EXPECT_EQ(rig.video(cat({slice(a, 800, a.size()), kEnd}), &view), 0);
    ASSERT_EQ(rig.frames.size(), 1u);
    std::tm wall{};
    wall.tm_year = 110;
    wall.tm_mon = 4;
    wall.tm_mday = 1;
    wall.tm_hour = 10;
    wall.tm_min = 30;
    // The picture's own header says 10:30:15, so the expected 10:30:00 shows that the packet's
    // time wins in this mode.
    EXPECT_EQ(rig.frames[0].info.seconds, static_cast<std::uint32_t>(timegm(&wall)));
    EXPECT_EQ(rig.frames[0].info.milliseconds, 480u);
    // A payload above 1,600 bytes (a TCP length field above 1,610) is refused.
    EXPECT_EQ(rig.video(body(1601, 3), &view), static_cast<int>(kMediaUnpackBadInput));
    // Without a packet view there is no sequence or time, so this mode refuses the payload, though
    // the stream mode of Rig(0) takes chunks that way.
    EXPECT_EQ(rig.video(body(10, 3), nullptr), static_cast<int>(kMediaUnpackBadInput));
}

TEST(VelkAudio, G7221GroupsOfFourAndAGapEndingOneEarly) {
    Rig rig(1);
    for (std::uint16_t s : {1, 2, 3, 4, 5, 6, 8}) {
        EXPECT_EQ(rig.audio(body(60, static_cast<std::uint8_t>(s)), s), 0);
    }
    // Packet 8 closes the group of 5 and 6 and starts its own, which stays undelivered because
    // nothing follows it.
    ASSERT_EQ(rig.frames.size(), 2u);
    EXPECT_EQ(rig.frames[0].info.mediaType, kTidewellMediaG7221);
    EXPECT_EQ(rig.frames[0].info.frameCount, 4u);
    EXPECT_EQ(rig.frames[0].info.headerLength, 24u);
    EXPECT_EQ(rig.frames[0].info.payloadLength, 240u);
    EXPECT_EQ(rig.frames[1].info.frameCount, 2u);  // 5 and 6, ended by the gap before 8
    EXPECT_EQ(Rig::pictureOf(rig.frames[1]), cat({body(60, 5), body(60, 6)}));
    EXPECT_EQ(rig.frames[1].info.milliseconds, 250u);
}

// Builds two frames back to back with no length field: each frame's first byte is an index into
// sizes, so both arguments must be below 6. For example, first 2 and second 4 give 3 + 11 = 14
// bytes.
Bytes g729Packet(std::uint8_t first, std::uint8_t second, std::uint8_t seed) {
    const std::uint8_t sizes[] = {1, 11, 3, 1, 11, 3};
    Bytes out = body(sizes[first], seed);
    out[0] = first;
    Bytes two = body(sizes[second], static_cast<std::uint8_t>(seed + 1));
    two[0] = second;
    out.insert(out.end(), two.begin(), two.end());
    return out;
}

TEST(VelkAudio, G729AGroupsShortenedByAGap) {
    Rig rig(1);
    // The rig's audio starts as G.722.1, so the context has to be switched before the first packet
    // goes in.
    MediaUnpack_Reset(rig.parser.audio()->unpackContext(), eMediaUnpack_VelkG729A);
    const Bytes p1 = g729Packet(1, 1, 1), p2 = g729Packet(2, 4, 2), p3 = g729Packet(1, 0, 3), p4 = g729Packet(5, 1, 4);
    EXPECT_EQ(rig.audio(p1, 10), 0);
    EXPECT_EQ(rig.audio(p2, 11), 0);
    EXPECT_EQ(rig.audio(p3, 12), 0);
    EXPECT_EQ(rig.audio(p4, 13), 0);
    EXPECT_EQ(rig.audio(p1, 14), 0);
    EXPECT_EQ(rig.audio(p2, 15), 0);
    EXPECT_EQ(rig.audio(p3, 17), 0);  // the gap hands 14 and 15 on
    ASSERT_EQ(rig.frames.size(), 2u);
    EXPECT_EQ(rig.frames[0].info.mediaType, kTidewellMediaG729A);
    EXPECT_EQ(rig.frames[0].info.frameCount, 8u);
    // Two frames per packet make 8 from four packets. The header is 20 bytes plus one word more
    // than there are packets: 20 + 4 * 5 = 40 here, and 32 for the group of two.
    EXPECT_EQ(rig.frames[0].info.headerLength, 40u);
    EXPECT_EQ(Rig::pictureOf(rig.frames[0]), cat({p1, p2, p3, p4}));
    EXPECT_EQ(rig.frames[1].info.frameCount, 4u);
    EXPECT_EQ(rig.frames[1].info.headerLength, 20u + 4u * 3u);  // n + 1 extra words
    EXPECT_EQ(Rig::pictureOf(rig.frames[1]), cat({p1, p2}));
    // The size table starts at byte 22 with two big-endian bytes per frame, so frame 3 is at
    // offset 6. The four sizes are 11, 11, 3 and 11.
    const std::uint8_t* sizes = rig.frames[1].frame.data() + 22;
    EXPECT_EQ((sizes[0] << 8) | sizes[1], 11);
    EXPECT_EQ((sizes[6] << 8) | sizes[7], 11);  // frame 3: the second of packet 15 (first byte 4)
}

TEST(VelkAudio, MalformedPacketsAreRefused) {
    Rig rig(1);
    MediaUnpack_Reset(rig.parser.audio()->unpackContext(), eMediaUnpack_VelkG729A);
    const int bad = static_cast<int>(kMediaUnpackBadInput);
    EXPECT_EQ(rig.audio(Bytes{6, 1, 2}, 1), bad);        // table index 6
    EXPECT_EQ(rig.audio(Bytes{1, 2, 3}, 2), bad);        // a frame of 11 in 3 bytes
    // Index 2 makes the first frame 3 bytes long, so the fourth byte is read as the second frame's
    // index.
    EXPECT_EQ(rig.audio(Bytes{2, 9, 9, 0xFF}, 3), bad);  // second index 255
    EXPECT_EQ(rig.audio(Bytes{}, 4), bad);
    EXPECT_EQ(rig.audio(body(1601, 1), 5), bad);
    EXPECT_EQ(rig.input(Bytes{0, 0}, nullptr, 1), bad);
    // Kind 3 is neither audio (1) nor video (2), so it fails with -1 and not with the unpacker's
    // bad-input code.
    EXPECT_EQ(rig.input(Bytes{0, 0}, nullptr, 3), -1);
    EXPECT_TRUE(rig.frames.empty());
}

}  // namespace
