/*
 * Checks that replies from a tunnel server are reassembled the same way however the network cuts
 * them. The first tests imitate socket reads into the GET reader's own area and gather the head
 * and the stream behind it. The later ones pass pieces to an assembler that asks an ITunnelInfo
 * how long the first reply is. In both, bytes that arrive together with the end of the head or
 * reply must come out again, unchanged and in order.
 */
#include "TunnelReplyReader.h"

#include "SplitFeed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace QNTR::Network::HTTP;
using splitfeed::Bytes;
using splitfeed::Pieces;

// Steps of 7 modulo 90 repeat only after 90 characters, so a lost, doubled or swapped byte shows
// up in a comparison. The values stay between '!' and 'z', which keeps CR and LF out and prevents
// an accidental empty line.
std::string pattern(std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<char>('!' + (i * 7) % 90));
    }
    return out;
}

struct GetOutcome {
    TunnelGetReader::Result last = TunnelGetReader::Result::kNeedMore;
    std::string header;
    std::string stream;   // everything after the head, in order
    bool inPlace = true;  // every stream piece started at the start of the area
    std::size_t largest = 0;
};

// Puts the pieces into the reader's area the way reads would (a piece larger than the room left
// arrives in several reads).
GetOutcome readGet(const Pieces& pieces) {
    TunnelGetReader reader;
    reader.reset();
    GetOutcome out;
    // Taken before the first read, so later data pieces can be compared with the original start of
    // the area.
    const std::uint8_t* const areaStart = reader.readArea();
    for (std::span<const std::uint8_t> piece : pieces) {
        while (!piece.empty()) {
            // Stands in for a read call that returns at most the room offered. The room must be
            // above zero here, because a read of 0 bytes would not shrink the piece and the loop
            // would not end.
            const std::size_t n = std::min(piece.size(), reader.readRoom());
            std::copy_n(piece.data(), n, reader.readArea());
            piece = piece.subspan(n);
            out.last = reader.onRead(n);
            switch (out.last) {
            case TunnelGetReader::Result::kNeedMore:
                break;
            case TunnelGetReader::Result::kInvalid:
                // Stops at once, leaving kInvalid as the last result and the remaining pieces
                // unread.
                return out;
            case TunnelGetReader::Result::kHeader:
                out.header.assign(reinterpret_cast<const char*>(reader.header().data()), reader.header().size());
                // The read that completes the head may also bring the first stream bytes; dropping
                // them would leave a gap at the front of the stream.
                out.stream.append(reinterpret_cast<const char*>(reader.afterHeader().data()),
                                  reader.afterHeader().size());
                break;
            case TunnelGetReader::Result::kData:
                out.inPlace = out.inPlace && reader.data().data() == areaStart;
                out.largest = std::max(out.largest, reader.data().size());
                out.stream.append(reinterpret_cast<const char*>(reader.data().data()), reader.data().size());
                break;
            }
        }
    }
    return out;
}

// The head is collected however it was cut; the bytes after it come out unchanged and in order,
// each later read landing at the start of the area (no copy, no shift per packet).
TEST(TunnelGetReaderTest, SameStreamHoweverTheReplyArrives) {
    const std::string head =
        "HTTP/1.0 200 OK\r\nServer: GStreamer RTSP Server\r\nConnection: close\r\n"
        "Content-Type: application/x-rtsp-tunnelled\r\n\r\n";
    // The stream opens with a reply that has its own empty line, so a reader that looked for the
    // last empty line instead of the first would take too much as head.
    const std::string stream = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n" + pattern(3400);
    const Bytes input = splitfeed::bytes(head + stream);
    splitfeed::forEachSplit(input, [&](const Pieces& pieces, const std::string& how) {
        SCOPED_TRACE(how);
        const GetOutcome out = readGet(pieces);
        EXPECT_EQ(out.header, head);
        EXPECT_EQ(out.stream, stream);
        EXPECT_TRUE(out.inPlace);
        EXPECT_LE(out.largest, TunnelGetReader::kReadLength);
    });
}

TEST(TunnelGetReaderTest, RefusedHeads) {
    struct Case {
        const char* name;
        std::string input;
        TunnelGetReader::Result result;
    };
    const std::string filler = "HTTP/1.0 200 OK\r\nX: ";
    // The filler, the x run and the 4-byte ending add up to exactly kReadLength, the longest head
    // that fits. The next case puts one more 'y' after the same filler, making kReadLength + 1.
    const std::string exact = filler + std::string(TunnelGetReader::kReadLength - filler.size() - 4, 'x') + "\r\n\r\n";
    const std::vector<Case> cases = {
        {"not HTTP", "RTSP/1.0 200 OK\r\n\r\n", TunnelGetReader::Result::kInvalid},
        {"head of exactly one area", exact, TunnelGetReader::Result::kHeader},
        {"head one byte longer", "HTTP/1.0 200 OK\r\nX: y" + exact.substr(filler.size()),
         TunnelGetReader::Result::kInvalid},
        {"head that never ends", filler + std::string(4000, 'z'), TunnelGetReader::Result::kInvalid},
    };
    for (const Case& c : cases) {
        const Bytes input = splitfeed::bytes(c.input);
        // Every cut, but not one byte at a time for the long ones (the result is the same).
        splitfeed::forEachSplit(input, [&](const Pieces& pieces, const std::string& how) {
            SCOPED_TRACE(std::string(c.name) + ", " + how);
            // For the accepted head nothing follows the empty line, so kHeader is still the last
            // result when the input ends.
            EXPECT_EQ(readGet(pieces).last, c.result);
        });
    }
}

// A protocol whose first reply is a 16-bit big-endian length and that many bytes.
class LengthPrefixedInfo : public ITunnelInfo {
public:
    // Returns 0 while the two length bytes are incomplete, meaning the length is not known yet.
    // After that it returns the whole size including the prefix: 00 23 gives 2 + 35 = 37.
    std::int32_t replyLength(const std::uint8_t* data, std::uint32_t length) override {
        if (length < 2) {
            return 0;
        }
        return 2 + ((data[0] << 8) | data[1]);
    }
};

TEST(TunnelReplyAssemblerTest, ReplyWholeExactlyOnceHoweverItArrives) {
    const std::string text = "OPEN WXM/1.0 200 OK\r\nSession: 7\r\n\r\n";
    std::string reply;
    reply.push_back(static_cast<char>(text.size() >> 8));
    reply.push_back(static_cast<char>(text.size() & 0xFF));
    reply += text;
    // The explicit 7 keeps the leading NUL in the string. These bytes look like another
    // length-prefixed message, so the assembler must stop after the first reply and leave them
    // alone.
    const std::string after = std::string("\x00\x05media", 7) + pattern(40);
    const Bytes input = splitfeed::bytes(reply + after);
    LengthPrefixedInfo info;
    splitfeed::forEachSplit(input, [&](const Pieces& pieces, const std::string& how) {
        SCOPED_TRACE(how);
        TunnelReplyAssembler assembler;
        int wholeCount = 0;
        std::string got;
        std::string rest;
        for (const auto& piece : pieces) {
            // Once the reply is whole, later pieces bypass the assembler; only the piece that
            // completed it can leave bytes in rest().
            if (wholeCount > 0) {
                rest.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                continue;
            }
            const TunnelReplyAssembler::Result result = assembler.add(piece, info);
            ASSERT_NE(result, TunnelReplyAssembler::Result::kTooLong);
            if (result == TunnelReplyAssembler::Result::kWhole) {
                ++wholeCount;
                got.assign(reinterpret_cast<const char*>(assembler.reply().data()), assembler.reply().size());
                // Looks one byte past the reply. The 0 must be there even when the same piece
                // carried further bytes, and rest() must still return those in full.
                EXPECT_EQ(assembler.reply().data()[assembler.reply().size()], 0) << "room for a terminator";
                rest.append(reinterpret_cast<const char*>(assembler.rest().data()), assembler.rest().size());
            }
        }
        EXPECT_EQ(wholeCount, 1);
        EXPECT_EQ(got, reply);
        EXPECT_EQ(rest, after);
    });
}

TEST(TunnelReplyAssemblerTest, UnframedAndOverlongReplies) {
    // An info without framing: the first piece is the reply, as it came.
    ITunnelInfo plain;
    TunnelReplyAssembler assembler;
    const Bytes first = splitfeed::bytes("anything at all");
    ASSERT_EQ(assembler.add(first, plain), TunnelReplyAssembler::Result::kWhole);
    EXPECT_EQ(assembler.reply().size(), first.size());
    EXPECT_TRUE(assembler.rest().empty());

    // A length beyond the largest reply is refused at once.
    class Huge : public ITunnelInfo {
    public:
        // Announces one byte too many whatever the data, so the refusal has to come from the
        // announced length while only 15 bytes have arrived.
        std::int32_t replyLength(const std::uint8_t*, std::uint32_t) override {
            return static_cast<std::int32_t>(TunnelReplyAssembler::kMaxReply + 1);
        }
    } huge;
    assembler.reset();
    EXPECT_EQ(assembler.add(first, huge), TunnelReplyAssembler::Result::kTooLong);

    // The longest reply is accepted.
    LengthPrefixedInfo info;
    Bytes longest(TunnelReplyAssembler::kMaxReply, 'q');
    // FF FF announces 2 + 65535 = 65537 bytes, the most a 16-bit prefix can express; the reply is
    // whole at the end only if that equals kMaxReply.
    longest[0] = 0xFF;
    longest[1] = 0xFF;
    assembler.reset();
    TunnelReplyAssembler::Result result = TunnelReplyAssembler::Result::kNeedMore;
    for (std::size_t at = 0; at < longest.size(); at += 1600) {
        // The result is overwritten on each round, so the check after the loop sees the answer to
        // the final, shorter piece. At 65537 bytes that is 40 pieces of 1600 and one of 1537.
        result = assembler.add(
            std::span<const std::uint8_t>(longest).subspan(at, std::min<std::size_t>(1600, longest.size() - at)), info);
    }
    EXPECT_EQ(result, TunnelReplyAssembler::Result::kWhole);
    EXPECT_EQ(assembler.reply().size(), longest.size());
}

}  // namespace
