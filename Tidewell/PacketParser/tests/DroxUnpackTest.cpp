// The Drox data unpacker on its own: fragments joined, lost fragments padded with zeros, lost
// counts carried, sequence wrap and late packets, audio delivered one by one, and the limits.
#include "DroxTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace droxtest;

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(DroxUnpack, FirstMiddleAndLastWithALostMiddleMakeOnePaddedFrame) {
    RecordingEngine engine;
    // Sequence 12 never arrives, so 13 - 11 - 1 = 1 fragment is missing. A full 1455 zeros stand
    // in for it between b and c, which makes a frame of 3 * 1455 + 300 = 4665 bytes, and the loss
    // is reported as well.
    const Bytes a = pattern(1455, 1), b = pattern(1455, 2), c = pattern(300, 3);
    EXPECT_EQ(engine.feed(kDroxVideo, 10, kDroxFirst, a), 0u);
    EXPECT_EQ(engine.feed(kDroxVideo, 11, kDroxMiddle, b), 0u);
    EXPECT_EQ(engine.feed(kDroxVideo, 13, kDroxLast, c), 0u);
    ASSERT_EQ(engine.releases.size(), 1u);
    EXPECT_EQ(engine.releases[0].data, cat({a, b, zeros(1455), c}));
    EXPECT_EQ(engine.releases[0].lost, 1u);
    EXPECT_EQ(engine.releases[0].mode, kMediaUnpackReleaseComplete);
    EXPECT_EQ(engine.buffersOut, 0);
}

TEST(DroxUnpack, PaddingAndLostCountsAcrossGaps) {
    struct Packet {
        std::uint16_t sequence;
        std::uint8_t position;
        // Picks the payload, pattern(100, seed). Seed 9 is kept for packets that must be dropped,
        // so its bytes would show up in a frame if one got through.
        std::uint8_t seed;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<std::vector<int>> frames;  // seed of each part, -N: N zero bytes
        // Parallel to frames: entry f of both describes the f-th release, so the two lists need
        // the same length.
        std::vector<std::uint32_t> lost;
    };
    // Payloads are only 100 bytes, yet each lost fragment inside a frame is padded as 1455 zeros.
    // Padding and the lost count are separate results: a middle with no predecessor gets 1455
    // zeros but counts 0 lost, and a frame cut off by a new first gets 64 zeros whether 0 or 2
    // packets went missing. In the last case the ignored packets 2 and 3 still advance the
    // sequence, otherwise packet 4 would bring a gap of two.
    const std::vector<Case> cases = {
        {"middle without a first: opened by one lost fragment",
         {{20, kDroxMiddle, 1}, {21, kDroxLast, 2}},
         {{-1455, 1, 2}},
         {0}},
        {"first while a frame is pending: the pending one gets 64 zeros",
         {{1, kDroxFirst, 1}, {2, kDroxFirst, 2}, {3, kDroxLast, 3}},
         {{1, -64}, {2, 3}},
         {0, 0}},
        {"a gap before a first fragment goes with the pending frame",
         {{1, kDroxFirst, 1}, {4, kDroxFirst, 2}, {5, kDroxLast, 3}},
         {{1, -64}, {2, 3}},
         {2, 0}},
        {"whole frames lost between complete ones count on the next frame",
         {{1, kDroxWhole, 1}, {5, kDroxWhole, 2}},
         {{1}, {2}},
         {0, 3}},
        {"sequence wrap 65535 -> 0 loses nothing", {{65535, kDroxFirst, 1}, {0, kDroxLast, 2}}, {{1, 2}}, {0}},
        {"sequence 65534 -> 0 loses one", {{65534, kDroxFirst, 1}, {0, kDroxLast, 2}}, {{1, -1455, 2}}, {1}},
        {"two middles lost", {{7, kDroxFirst, 1}, {10, kDroxLast, 2}}, {{1, -2910, 2}}, {2}},
        {"a duplicate packet is dropped", {{7, kDroxFirst, 1}, {7, kDroxFirst, 9}, {8, kDroxLast, 2}}, {{1, 2}}, {0}},
        {"a late packet is dropped",
         {{7, kDroxFirst, 1}, {8, kDroxMiddle, 2}, {6, kDroxMiddle, 9}, {9, kDroxLast, 3}},
         {{1, 2, 3}},
         {0}},
        {"position 4 and above is ignored",
         {{1, kDroxFirst, 1}, {2, 4, 9}, {3, 7, 9}, {4, kDroxLast, 2}},
         {{1, 2}},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so the last sequence number of one case is not taken as the
        // predecessor of the next.
        RecordingEngine engine;
        for (const Packet& p : c.packets) {
            // Dropped and ignored packets return 0 too, so only the released frames show whether a
            // packet was used.
            EXPECT_EQ(engine.feed(kDroxVideo, p.sequence, p.position, pattern(100, p.seed)), 0u);
        }
        // This must stop the test on a mismatch, because the loop below indexes releases by the
        // expected frame number.
        ASSERT_EQ(engine.releases.size(), c.frames.size());
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            Bytes expected;
            for (int part : c.frames[f]) {
                // The sign chooses the kind of part: -64 adds 64 zeros, 2 adds pattern(100, 2).
                const Bytes add =
                    part < 0 ? zeros(static_cast<std::size_t>(-part)) : pattern(100, static_cast<std::uint8_t>(part));
                expected.insert(expected.end(), add.begin(), add.end());
            }
            EXPECT_EQ(engine.releases[f].data, expected) << "frame " << f;
            EXPECT_EQ(engine.releases[f].lost, c.lost[f]) << "frame " << f;
        }
    }
}

TEST(DroxUnpack, AudioPacketsAreDeliveredOneByOneWithTheirLoss) {
    RecordingEngine engine;
    EXPECT_EQ(engine.feed(kDroxAudio, 5, 0, pattern(40, 1)), 0u);
    EXPECT_EQ(engine.feed(kDroxAudio, 6, 0, pattern(40, 2)), 0u);
    EXPECT_EQ(engine.feed(kDroxAudio, 9, 0, pattern(41, 3)), 0u);
    EXPECT_EQ(engine.feed(kDroxAudio, 10, 0, pattern(40, 4)), 0u);
    ASSERT_EQ(engine.releases.size(), 4u);
    // Sequences 7 and 8 are missing, so the packet with sequence 9 carries 9 - 6 - 1 = 2, and the
    // count is back to 0 on the one after.
    const std::uint32_t lost[] = {0, 0, 2, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(engine.releases[i].lost, lost[i]);
        EXPECT_EQ(engine.releases[i].mode, kMediaUnpackReleaseComplete);
    }
    // Just the packet's own 41 bytes: lost audio is counted but, unlike lost video fragments, not
    // padded with zeros.
    EXPECT_EQ(engine.releases[2].data, pattern(41, 3));
    // Audio and video keep their own sequences.
    EXPECT_EQ(engine.feed(kDroxVideo, 500, kDroxWhole, pattern(10, 5)), 0u);
    // With a shared sequence, going from audio 10 to video 500 would report 489 lost.
    EXPECT_EQ(engine.releases.back().lost, 0u);
}

TEST(DroxUnpack, RefusalsChangeNothing) {
    RecordingEngine engine;
    EXPECT_EQ(engine.feed(3, 1, 0, pattern(10, 1)), kMediaUnpackBadInput);
    EXPECT_EQ(engine.feed(0, 1, 0, pattern(10, 1)), kMediaUnpackBadInput);
    EXPECT_TRUE(engine.releases.empty());
    // The same context is switched to another format, so a Drox packet is now reported as not
    // handled. It has to be switched back below before the buffer refusals can be tested.
    MediaUnpack_Reset(engine.context(), eMediaUnpack_MP4V);
    EXPECT_EQ(engine.feed(kDroxVideo, 1, 0, pattern(10, 1)), kMediaUnpackNotHandled);
    MediaUnpack_Reset(engine.context(), eMediaUnpack_Drox);
    // From here the engine hands out no buffers. Video and audio must both report that and release
    // nothing.
    engine.refuse = true;
    EXPECT_EQ(engine.feed(kDroxVideo, 1, kDroxWhole, pattern(10, 1)), kMediaUnpackNoBuffer);
    EXPECT_EQ(engine.feed(kDroxAudio, 1, 0, pattern(10, 1)), kMediaUnpackNoBuffer);
    EXPECT_TRUE(engine.releases.empty());
}

TEST(DroxUnpack, AHugeGapIsRefusedAsTooLargeAndTheNextFrameStartsClean) {
    RecordingEngine engine;
    EXPECT_EQ(engine.feed(kDroxVideo, 0, kDroxFirst, pattern(100, 1)), 0u);
    // 4,000 lost fragments would make a frame of 5.8 MB.
    EXPECT_EQ(engine.feed(kDroxVideo, 4001, kDroxMiddle, pattern(100, 2)), kMediaUnpackTooLarge);
    // The refusal also ends the frame that was pending since sequence 0: it is released with no
    // data, so its 100 bytes are not delivered and its buffer is returned.
    ASSERT_EQ(engine.releases.size(), 1u);
    EXPECT_TRUE(engine.releases[0].data.empty());
    EXPECT_EQ(engine.buffersOut, 0);
    // 4002 follows directly on the refused 4001. A lost count of 0 below shows that the refused
    // packet still moved the sequence on and that its 4,000 lost fragments are not carried into
    // this frame.
    EXPECT_EQ(engine.feed(kDroxVideo, 4002, kDroxWhole, pattern(100, 3)), 0u);
    ASSERT_EQ(engine.releases.size(), 2u);
    EXPECT_EQ(engine.releases[1].data, pattern(100, 3));
    EXPECT_EQ(engine.releases[1].lost, 0u);
}

TEST(DroxUnpack, PaddingThatOverflowsABufferContinuesInTheNext) {
    // With buffers of 2000 bytes, the 1455 zeros are split 1000 and 455, so the second release
    // holds 555 bytes. The mode is what tells the receiver that the first piece is not the end of
    // the frame.
    RecordingEngine engine(2000);
    EXPECT_EQ(engine.feed(kDroxVideo, 0, kDroxFirst, pattern(1000, 1)), 0u);
    EXPECT_EQ(engine.feed(kDroxVideo, 2, kDroxLast, pattern(100, 2)), 0u);
    // 1000 + 1455 zeros + 100: the first buffer is handed on full (continued), the rest completes.
    ASSERT_EQ(engine.releases.size(), 2u);
    EXPECT_EQ(engine.releases[0].mode, MEDIAUNPACKETRBM_CONTINUED);
    EXPECT_EQ(engine.releases[0].data, cat({pattern(1000, 1), zeros(1000)}));
    EXPECT_EQ(engine.releases[1].mode, kMediaUnpackReleaseComplete);
    EXPECT_EQ(engine.releases[1].data, cat({zeros(455), pattern(100, 2)}));
    EXPECT_EQ(engine.buffersOut, 0);
}

}  // namespace
