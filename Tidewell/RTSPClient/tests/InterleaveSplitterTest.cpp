/*
 * Checks that Interleave_Next cuts a byte stream into '$' frames and RTSP replies, one item per
 * call, and asks for more bytes or reports an error otherwise. The tables pass one text through
 * next() and compare the returned item, including sizes at the limits and the offset of an error.
 * splitAll() plays the receiving side: it steps over each item by its length and carries the rest
 * into the next piece, so the last test can demand the same list however a stream is divided.
 */
#include "InterleaveSplitter.h"

#include "SplitFeed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;

// The length goes in as two bytes, high byte first: 300 bytes of payload give 0x01 0x2C. Two bytes
// hold at most 65535, so a longer payload would be announced with a wrong length.
std::string frame(std::uint8_t channel, const std::string& payload) {
    std::string f = {'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
                     static_cast<char>(payload.size() & 0xFF)};
    return f + payload;
}

// The capacity is the receiver's buffer size, not the text's length, so a short text can already
// be refused for announcing more than the buffer holds.
InterleaveItem next(const std::string& text, std::size_t capacity = kRTSPReceiveBufferSize) {
    return Interleave_Next(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), capacity);
}

TEST(InterleaveSplitter, Table) {
    const std::string play = "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 12\r\n\r\n";
    const std::string withBody = "RTSP/1.0 200 OK\r\nCSeq: 6\r\nContent-Length: 4\r\n\r\nabcd";
    const std::string refused = "RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 9\r\n\r\n";
    struct Case {
        const char* name;
        std::string input;
        // Small values reach the size errors cheaply. With 64, a 39-byte header announcing a
        // 40-byte body needs 79 bytes, so it is refused before any of the body arrives.
        std::size_t capacity;
        InterleaveResult result;
        InterleaveError error;
        // Counts the whole item from its first byte, as the caller skips by it: "abc" in a frame
        // is 4 + 3 = 7, and the '$' after it is left out.
        std::size_t length;   // Frame, Reply
        std::string payload;  // Frame: its bytes; Reply: its header
        int status;
    } cases[] = {
        {"empty", "", kRTSPReceiveBufferSize, InterleaveResult::NeedMore, InterleaveError::None, 0, "", 0},
        {"frame", frame(1, "abc") + "$", kRTSPReceiveBufferSize, InterleaveResult::Frame, InterleaveError::None, 7,
         "abc", 0},
        {"empty frame", frame(2, ""), kRTSPReceiveBufferSize, InterleaveResult::Frame, InterleaveError::None, 4, "", 0},
        {"magic only", "$", kRTSPReceiveBufferSize, InterleaveResult::NeedMore, InterleaveError::None, 0, "", 0},
        {"length half read", std::string("$\x00\x00", 3), kRTSPReceiveBufferSize, InterleaveResult::NeedMore,
         InterleaveError::None, 0, "", 0},
        {"payload short", frame(0, "abcdef").substr(0, 8), kRTSPReceiveBufferSize, InterleaveResult::NeedMore,
         InterleaveError::None, 0, "", 0},
        {"largest frame announced", std::string("$\x00\xff\xfc", 4), kRTSPReceiveBufferSize, InterleaveResult::NeedMore,
         InterleaveError::None, 0, "", 0},
        {"frame one byte too long", std::string("$\x00\xff\xfd", 4), kRTSPReceiveBufferSize, InterleaveResult::Invalid,
         InterleaveError::FrameTooLong, 0, "", 0},
        {"reply", play + frame(0, "x"), kRTSPReceiveBufferSize, InterleaveResult::Reply, InterleaveError::None,
         play.size(), play, 200},
        {"reply with body", withBody, kRTSPReceiveBufferSize, InterleaveResult::Reply, InterleaveError::None,
         withBody.size(), withBody.substr(0, withBody.size() - 4), 200},
        {"refused keep-alive", refused, kRTSPReceiveBufferSize, InterleaveResult::Reply, InterleaveError::None,
         refused.size(), refused, 451},
        {"reply body short", withBody.substr(0, withBody.size() - 1), kRTSPReceiveBufferSize,
         InterleaveResult::NeedMore, InterleaveError::None, 0, "", 0},
        {"reply start", "RTS", kRTSPReceiveBufferSize, InterleaveResult::NeedMore, InterleaveError::None, 0, "", 0},
        {"reply header open", "RTSP/1.0 200 OK\r\nCSeq: 5\r\n", kRTSPReceiveBufferSize, InterleaveResult::NeedMore,
         InterleaveError::None, 0, "", 0},
        {"not a start word", "x$", kRTSPReceiveBufferSize, InterleaveResult::Invalid, InterleaveError::NoStartWord, 0,
         "", 0},
        {"R but not RTSP/", "RTSX", kRTSPReceiveBufferSize, InterleaveResult::Invalid, InterleaveError::NoStartWord, 0,
         "", 0},
        {"a request from the server", "OPTIONS * RTSP/1.0\r\n\r\n", kRTSPReceiveBufferSize, InterleaveResult::Invalid,
         InterleaveError::NoStartWord, 0, "", 0},
        {"malformed length", "RTSP/1.0 200 OK\r\nContent-Length: x\r\n\r\n", kRTSPReceiveBufferSize,
         InterleaveResult::Invalid, InterleaveError::ReplyMalformed, 0, "", 0},
        {"header that fills the buffer", "RTSP/1.0 200 OK\r\nX-Padding: " + std::string(40, 'p'), 64,
         InterleaveResult::Invalid, InterleaveError::ReplyTooLong, 0, "", 0},
        {"body that cannot fit", "RTSP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n", 64, InterleaveResult::Invalid,
         InterleaveError::ReplyTooLong, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InterleaveItem item = next(c.input, c.capacity);
        EXPECT_EQ(item.result, c.result);
        EXPECT_EQ(item.error, c.error);
        // Length and contents are compared just for complete items; in the NeedMore and Invalid
        // rows the zeros and empty strings are fillers.
        if (c.result == InterleaveResult::Frame) {
            EXPECT_EQ(item.length, c.length);
            EXPECT_EQ(std::string(item.payload.begin(), item.payload.end()), c.payload);
        } else if (c.result == InterleaveResult::Reply) {
            EXPECT_EQ(item.length, c.length);
            EXPECT_EQ(item.header, c.payload);
            EXPECT_EQ(item.status, c.status);
        }
    }
}

// An item that cannot be read says where it went wrong, so the mode can log the stream position.
TEST(InterleaveSplitter, InvalidItemCarriesWhereItFailed) {
    // Offsets count from the start of the text. A bad start word points at the first letter that
    // differs (2 for "RTX"), a long frame at its length field (2), and a bad Content-Length at its
    // value, not at the wrong digit: 17 + 9 + 16 = 42. The header that is too long points past its
    // blank line: 17 + 3 + 100 + 4 = 124.
    struct Case {
        const char* name;
        std::string text;
        std::size_t capacity;
        InterleaveError error;
        std::size_t errorOffset;
    } cases[] = {
        {"no start word", "xyz", kRTSPReceiveBufferSize, InterleaveError::NoStartWord, 0},
        {"start word cut after three letters", "RTX/1.0 200 OK\r\n", kRTSPReceiveBufferSize,
         InterleaveError::NoStartWord, 2},
        {"frame longer than the buffer", frame(0, std::string(100, 'p')), 64, InterleaveError::FrameTooLong, 2},
        {"Content-Length not a number", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 1x\r\n\r\n",
         kRTSPReceiveBufferSize, InterleaveError::ReplyMalformed, 42},
        {"header ending past the buffer's size", "RTSP/1.0 200 OK\r\nX: " + std::string(100, 'h') + "\r\n\r\n", 64,
         InterleaveError::ReplyTooLong, 124},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InterleaveItem item = next(c.text, c.capacity);
        // Fatal, since the error fields have nothing to say about an item that was accepted.
        ASSERT_EQ(item.result, InterleaveResult::Invalid);
        EXPECT_EQ(item.error, c.error);
        EXPECT_EQ(item.errorOffset, c.errorOffset);
    }
}

TEST(InterleaveSplitter, LargestFrameFitsTheBuffer) {
    std::string big = frame(3, std::string(kInterleaveMaxPayload, 'z'));
    // Ties the two constants together: the payload limit plus the 4-byte frame header must equal
    // the buffer size exactly. If one changes without the other, this fails before the splitter is
    // asked.
    ASSERT_EQ(big.size(), kRTSPReceiveBufferSize);
    const InterleaveItem item = next(big);
    ASSERT_EQ(item.result, InterleaveResult::Frame);
    EXPECT_EQ(item.payload.size(), kInterleaveMaxPayload);
    EXPECT_EQ(item.channel, 3);
}

// Feeds pieces into a buffer the way the TCP mode does (unconsumed bytes kept at its start) and
// lists what comes out: "F<channel>:<payload>", "R<status>:<length>", or "E<error>" at the end.
std::vector<std::string> splitAll(const splitfeed::Pieces& pieces) {
    std::vector<std::string> out;
    std::vector<std::uint8_t> buffer;
    for (const auto& piece : pieces) {
        buffer.insert(buffer.end(), piece.begin(), piece.end());
        // Consumed bytes are only counted here and erased after the loop, so the buffer does not
        // move while items that came from it are in use.
        std::size_t position = 0;
        for (;;) {
            const InterleaveItem item =
                Interleave_Next(std::span<const std::uint8_t>(buffer).subspan(position), kRTSPReceiveBufferSize);
            // Also the way out when everything was consumed, because an empty span yields
            // NeedMore. What is left of an unfinished item waits for the next piece.
            if (item.result == InterleaveResult::NeedMore) {
                break;
            }
            if (item.result == InterleaveResult::Invalid) {
                // Writes the enumerator's number, so the expected "E1" (no start word) and "E2"
                // (frame too long) depend on the order of InterleaveError. Nothing after an error
                // is read, as the next item's start is unknown.
                out.push_back("E" + std::to_string(static_cast<int>(item.error)));
                return out;
            }
            if (item.result == InterleaveResult::Frame) {
                out.push_back("F" + std::to_string(item.channel) + ":" +
                              std::string(item.payload.begin(), item.payload.end()));
            } else {
                out.push_back("R" + std::to_string(item.status) + ":" + std::to_string(item.length));
            }
            // The loop ends because a complete item has a length above zero; even an empty frame
            // counts 4.
            position += item.length;
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(position));
    }
    return out;
}

TEST(InterleaveSplitter, SameItemsHoweverTheStreamIsCut) {
    const std::string play = "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: 12\r\nRange: npt=now-\r\n\r\n";
    // The body is three '$' bytes on purpose: they must be passed over by Content-Length, not
    // taken for the start of frames.
    const std::string withBody = "RTSP/1.0 200 OK\r\nCSeq: 6\r\nContent-Length: 3\r\n\r\n$$$";
    const std::string refused = "RTSP/1.0 451 Parameter Not Understood\r\nCSeq: 7\r\n\r\n";
    struct Case {
        const char* name;
        std::string stream;
        std::vector<std::string> expected;
    } cases[] = {
        {"PLAY reply, then frames on four channels, replies between them",
         play + frame(0, "v1") + frame(2, "a1") + frame(1, "rtcp") + withBody + frame(3, "") + refused +
             frame(0, std::string(300, 'v')),
         {"R200:" + std::to_string(play.size()), "F0:v1", "F2:a1", "F1:rtcp", "R200:" + std::to_string(withBody.size()),
          "F3:", "R451:" + std::to_string(refused.size()), "F0:" + std::string(300, 'v')}},
        {"two replies back to back",
         play + play,
         {"R200:" + std::to_string(play.size()), "R200:" + std::to_string(play.size())}},
        {"garbage after a frame", frame(0, "ok") + "junk", {"F0:ok", "E1"}},
        {"frame too long after a reply",
         play + std::string("$\x00\xff\xff", 4),
         {"R200:" + std::to_string(play.size()), "E2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const splitfeed::Bytes input = splitfeed::bytes(c.stream);
        // Each way of cutting starts with an empty buffer in splitAll(), and the list must match
        // the one expected for the whole stream.
        splitfeed::forEachSplit(input, [&](const splitfeed::Pieces& pieces, const std::string& how) {
            SCOPED_TRACE(how);
            EXPECT_EQ(splitAll(pieces), c.expected);
        });
    }
}

}  // namespace
