/*
 * Checks that an HTTP response's head and body are read with the same result however the bytes are
 * cut. In the table tests splitfeed::forEachSplit hands a lambda different cuts of one input;
 * readHead and readBody feed them to a fresh reader and pack its answers into an outcome struct,
 * which is compared with the case. The head reader sees the whole received prefix again on each
 * call, while the body reader gets just the new piece and must remember its place. headOf links
 * the two, since BodyReader::start needs a parsed head before any decoding.
 */
#include "HTTPResponseReader.h"

#include "SplitFeed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace QNTR::Network::HTTP;
using splitfeed::Bytes;
using splitfeed::Pieces;

// --- the head ---

struct HeadCase {
    const char* name;
    // May run past the end of the head; length then has to be given, because its default stands
    // for the whole input.
    std::string input;
    ReadProgress progress;
    HeadError error = HeadError::kNone;
    // Compared only when progress is kInvalid; the fields from status down are compared only when
    // it is kComplete.
    std::size_t errorOffset = 0;
    int status = 0;
    int minor = 0;
    std::size_t length = 0;  // 0: the input's length
    bool hasLength = false;
    // Stays 0 beside hasLength == false when the header is unreadable, so a bad value can't pass
    // for a usable length.
    std::uint64_t contentLength = 0;
    bool unreadable = false;
    bool chunked = false;
    bool close = false;
    // Expected from keepsConnection(): a 1.1 response keeps the connection unless it says close, a
    // 1.0 response only if it says keep-alive.
    bool keeps = false;
};

struct HeadOutcome {
    ReadProgress progress;
    HeadError error;
    std::size_t errorOffset;
    ResponseHead head;
};

// Gives the reader the bytes the way a client does: everything received so far, each time more
// arrives.
HeadOutcome readHead(const Pieces& pieces, std::size_t limit) {
    // One reader serves all the pieces of a split, so anything it carries over from one call to
    // the next is tested too.
    ResponseHeadReader reader(limit);
    Bytes received;
    // This is the answer if there are no pieces at all.
    ReadProgress progress = ReadProgress::kNeedMore;
    for (const auto& piece : pieces) {
        // The bytes are appended, not replaced: examine is given the head from its first byte each
        // time.
        received.insert(received.end(), piece.begin(), piece.end());
        progress = reader.examine(received);
        // The first final answer ends the feeding, so bytes that arrive in later pieces can't
        // change it.
        if (progress != ReadProgress::kNeedMore) {
            break;
        }
    }
    return {progress, reader.error(), reader.errorOffset(), reader.head()};
}

TEST(ResponseHeadReaderTest, SameResultHoweverTheHeadArrives) {
    // 17 bytes of status line, 19 of Content-Length and 2 of empty line make a head of 38 bytes.
    // The first case adds "hello" and still expects 38, not 43.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    // The values are positional, in HeadCase's order. "chunked wins" expects both the length of 10
    // and chunked: the head reports both, and BodyReader chooses between them. The 20-digit length
    // is 2^64, one more than std::uint64_t holds, so it must be reported unreadable rather than
    // wrap to 0. For "HTTP/2" the error offset 5 is the version digit after "HTTP/"; the other
    // refused lines are reported at offset 0.
    const std::vector<HeadCase> cases = {
        {"length", ok + "hello", ReadProgress::kComplete, {}, 0, 200, 1, ok.size(), true, 5, false, false, false, true},
        {"bare LF lines, HTTP/1.0",
         "HTTP/1.0 404 Not Found\nServer: x\n\n",
         ReadProgress::kComplete,
         {},
         0,
         404,
         0,
         0,
         false,
         0,
         false,
         false,
         false,
         false},
        {"chunked wins",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n",
         ReadProgress::kComplete,
         {},
         0,
         200,
         1,
         0,
         true,
         10,
         false,
         true,
         false,
         true},
        {"chunked not last",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
         ReadProgress::kComplete,
         {},
         0,
         200,
         1,
         0,
         false,
         0,
         false,
         false,
         false,
         true},
        {"close",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\n\r\n",
         ReadProgress::kComplete,
         {},
         0,
         200,
         1,
         0,
         false,
         0,
         false,
         false,
         true,
         false},
        {"1.0 keep-alive",
         "HTTP/1.0 401 Unauthorized\r\nconnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n",
         ReadProgress::kComplete,
         {},
         0,
         401,
         0,
         0,
         true,
         0,
         false,
         false,
         false,
         true},
        {"unreadable length",
         "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
         ReadProgress::kComplete,
         {},
         0,
         200,
         1,
         0,
         false,
         0,
         true,
         false,
         false,
         true},
        {"lengths disagree",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
         ReadProgress::kComplete,
         {},
         0,
         200,
         1,
         0,
         false,
         0,
         true,
         false,
         false,
         true},
        {"length of 20 digits",
         "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
         ReadProgress::kComplete,
         {},
         0,
         200,
         1,
         0,
         false,
         0,
         true,
         false,
         false,
         true},
        {"no reason",
         "HTTP/1.1 503\r\n\r\n",
         ReadProgress::kComplete,
         {},
         0,
         503,
         1,
         0,
         false,
         0,
         false,
         false,
         false,
         true},
        {"odd lines skipped",
         "HTTP/1.1 500 Oops\r\nno colon here\r\n folded: x\r\ncontent-LENGTH:  3 \r\n\r\n",
         ReadProgress::kComplete,
         {},
         0,
         500,
         1,
         0,
         true,
         3,
         false,
         false,
         false,
         true},
        {"not HTTP", "RTSP/1.0 200 OK\r\n\r\n", ReadProgress::kInvalid, HeadError::kNoStatusLine, 0},
        {"HTTP/2", "HTTP/2 200\r\n\r\n", ReadProgress::kInvalid, HeadError::kNoStatusLine, 5},
        {"status not digits", "HTTP/1.1 2x0 OK\r\n\r\n", ReadProgress::kInvalid, HeadError::kBadStatusLine, 0},
        {"status too long", "HTTP/1.1 2000 OK\r\n\r\n", ReadProgress::kInvalid, HeadError::kBadStatusLine, 0},
        {"no space", "HTTP/1.1200 OK\r\n\r\n", ReadProgress::kInvalid, HeadError::kBadStatusLine, 0},
        {"head not ended", "HTTP/1.1 200 OK\r\nServer: x\r\n", ReadProgress::kNeedMore},
        {"empty", "", ReadProgress::kNeedMore},
    };
    for (const HeadCase& c : cases) {
        const Bytes input = splitfeed::bytes(c.input);
        splitfeed::forEachSplit(input, [&](const Pieces& pieces, const std::string& how) {
            SCOPED_TRACE(std::string(c.name) + ", " + how);
            // 4096 is far above the longest input here, so the limit plays no part in these
            // results.
            const HeadOutcome out = readHead(pieces, 4096);
            // A failed ASSERT leaves just this lambda call, so the remaining splits and cases
            // still run.
            ASSERT_EQ(out.progress, c.progress);
            EXPECT_EQ(out.error, c.error);
            if (c.progress == ReadProgress::kInvalid) {
                EXPECT_EQ(out.errorOffset, c.errorOffset);
            }
            if (c.progress != ReadProgress::kComplete) {
                // Ends this split only. The head's fields have no expected values in a case that
                // isn't complete.
                return;
            }
            EXPECT_EQ(out.head.status, c.status);
            EXPECT_EQ(out.head.minorVersion, c.minor);
            EXPECT_EQ(out.head.length, c.length != 0 ? c.length : c.input.size());
            EXPECT_EQ(out.head.hasContentLength, c.hasLength);
            EXPECT_EQ(out.head.contentLength, c.contentLength);
            EXPECT_EQ(out.head.contentLengthUnreadable, c.unreadable);
            EXPECT_EQ(out.head.chunked, c.chunked);
            EXPECT_EQ(out.head.connectionClose, c.close);
            EXPECT_EQ(out.head.keepsConnection(), c.keeps);
        });
    }
}

// The head must end within the limit: a head of exactly the limit is read, one byte more is too
// long, and a line that never ends fails as soon as the limit is reached (never waits forever).
TEST(ResponseHeadReaderTest, HeadLimit) {
    constexpr std::size_t kLimit = 64;
    std::string exact = "HTTP/1.1 200 OK\r\nX: ";
    // The 4 is the closing "\r\n\r\n". With 20 bytes before the filler, 64 - 20 - 4 gives 40
    // letters, and 20 + 40 + 4 is 64 again.
    exact += std::string(kLimit - exact.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), kLimit);
    // Puts one more 'a' before the filler, so the head is well formed and only its length of 65 is
    // wrong.
    const std::string over = "HTTP/1.1 200 OK\r\nX: a" + exact.substr(std::string("HTTP/1.1 200 OK\r\nX: ").size());
    ASSERT_EQ(over.size(), kLimit + 1);
    const std::string endless = "HTTP/1.1 200 OK\r\nX: " + std::string(200, 'b');

    const Bytes exactBytes = splitfeed::bytes(exact);
    splitfeed::forEachSplit(exactBytes, [&](const Pieces& pieces, const std::string& how) {
        SCOPED_TRACE(how);
        const HeadOutcome out = readHead(pieces, kLimit);
        EXPECT_EQ(out.progress, ReadProgress::kComplete);
        EXPECT_EQ(out.head.length, kLimit);
    });
    const Bytes overBytes = splitfeed::bytes(over);
    splitfeed::forEachSplit(overBytes, [&](const Pieces& pieces, const std::string& how) {
        SCOPED_TRACE(how);
        const HeadOutcome out = readHead(pieces, kLimit);
        // This holds for the uncut input as well: a head whose end is already in the buffer is
        // still refused if it ends past the limit.
        EXPECT_EQ(out.progress, ReadProgress::kInvalid);
        EXPECT_EQ(out.error, HeadError::kTooLong);
    });
    // A reader given at most the limit (as the client's buffer does) fails on the limit's byte.
    ResponseHeadReader reader(kLimit);
    const Bytes endlessBytes = splitfeed::bytes(endless);
    // At 63 bytes the reader must still wait, at 64 it must fail. The exact head above completes
    // at the same 64 bytes, so finding the end has to take precedence over the limit.
    for (std::size_t n = 1; n <= kLimit; ++n) {
        // The span only views endlessBytes, growing from the same start as a receive buffer does.
        const ReadProgress progress = reader.examine({endlessBytes.data(), n});
        ASSERT_EQ(progress, n < kLimit ? ReadProgress::kNeedMore : ReadProgress::kInvalid) << n;
    }
    EXPECT_EQ(reader.error(), HeadError::kTooLong);
}

// --- the body ---

struct BodyCase {
    const char* name;
    std::string head;
    // What follows the head on the connection, framing included; body is what should be left once
    // the framing is removed.
    std::string wire;
    std::string body;
    ReadProgress progress;
    ChunkedError error = ChunkedError::kNone;
    // Counted from the start of wire, not of the current piece, which is why one number fits every
    // split.
    std::uint64_t errorOffset = 0;
    // The verdict if the connection ends after the last piece. A body read until close goes from
    // kNeedMore to kComplete here, while a body cut short becomes kInvalid.
    ReadProgress atClose = ReadProgress::kComplete;
};

struct BodyOutcome {
    std::string body;
    ReadProgress progress;
    ChunkedError error;
    std::uint64_t errorOffset;
    ReadProgress atClose;
    BodyFraming framing;
};

ResponseHead headOf(const std::string& text) {
    ResponseHeadReader reader(4096);
    const Bytes bytes = splitfeed::bytes(text);
    // EXPECT, because ASSERT can't be used in a function that returns a value. The text goes into
    // the message to show which head failed.
    EXPECT_EQ(reader.examine(bytes), ReadProgress::kComplete) << text;
    return reader.head();
}

// Decodes each piece in place, as the client does with its receive buffer.
BodyOutcome readBody(const ResponseHead& head, const Pieces& pieces) {
    BodyReader reader;
    reader.start(head);
    std::string body;
    for (const auto& piece : pieces) {
        // Stops once the body is complete or broken, so a later piece is not decoded after the
        // end.
        if (reader.progress() != ReadProgress::kNeedMore) {
            break;
        }
        // A copy, since decode overwrites its buffer and the pieces are const.
        Bytes buffer(piece.begin(), piece.end());
        const BodyReader::Result result = reader.decode(buffer);
        // Removing the framing can only shrink the data; a larger length would make the append
        // below read past the buffer.
        EXPECT_LE(result.length, buffer.size());
        // Only the first result.length bytes are body. They are kept even if this call fails:
        // "3\r\nabcX" still yields "abc".
        body.append(reinterpret_cast<const char*>(buffer.data()), result.length);
    }
    const ReadProgress progress = reader.progress();
    // Asked for whatever the framing is; the cases without chunks expect kNone.
    const ChunkedError error = reader.chunked().error();
    const std::uint64_t offset = reader.chunked().errorOffset();
    const ReadProgress atClose = reader.atClose();
    // The reader's own count must be of body bytes, not of wire bytes.
    EXPECT_EQ(reader.decoded(), body.size());
    return {body, progress, error, offset, atClose, reader.framing()};
}

TEST(BodyReaderTest, SameBodyHoweverItArrives) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string length5 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    const std::string noLength = "HTTP/1.0 200 OK\r\n\r\n";
    // Error offsets point at the first byte that can't be right. In "3\r\nabcX" the size line
    // takes bytes 0 to 2 and the data 3 to 5, so X is at 6. For 2^60 it is 15, the sixteenth
    // digit, where the size grows too large. The binary case passes its length of 14 explicitly
    // because a plain literal would end at the NUL. The 204 body is exactly 7 bytes, so obeying
    // its Content-Length would show up as a body.
    const std::vector<BodyCase> cases = {
        {"chunks, extensions, trailer", chunked,
         "5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0\r\nExpires: never\r\nX: y\r\n\r\n", "hello world",
         ReadProgress::kComplete},
        {"upper-case hex, leading zeros", chunked, "00A\r\n0123456789\r\n0000\r\n\r\n", "0123456789",
         ReadProgress::kComplete},
        {"bare LF", chunked, "3\nabc\n0\n\n", "abc", ReadProgress::kComplete},
        {"bytes after the last chunk dropped", chunked, "2\r\nab\r\n0\r\n\r\nEXTRA", "ab", ReadProgress::kComplete},
        {"binary data with CR LF inside", chunked, std::string("4\r\n\r\n\0\n\r\n0\r\n\r\n", 14),
         std::string("\r\n\0\n", 4), ReadProgress::kComplete},
        {"not ended", chunked, "5\r\nhel", "hel", ReadProgress::kNeedMore, ChunkedError::kNone, 0,
         ReadProgress::kInvalid},
        {"size not hex", chunked, "zz\r\n", "", ReadProgress::kInvalid, ChunkedError::kBadSize, 0,
         ReadProgress::kInvalid},
        {"size runs into text", chunked, "3x\r\nabc\r\n", "", ReadProgress::kInvalid, ChunkedError::kBadSize, 1,
         ReadProgress::kInvalid},
        {"data not followed by CR LF", chunked, "3\r\nabcX\r\n", "abc", ReadProgress::kInvalid,
         ChunkedError::kBadDataEnd, 6, ReadProgress::kInvalid},
        {"size of 2^60", chunked, "1000000000000000\r\n", "", ReadProgress::kInvalid, ChunkedError::kBadSize, 15,
         ReadProgress::kInvalid},
        {"length", length5, "helloEXTRA", "hello", ReadProgress::kComplete},
        {"length cut short", length5, "hel", "hel", ReadProgress::kNeedMore, ChunkedError::kNone, 0,
         ReadProgress::kInvalid},
        {"until close", noLength, "all of it", "all of it", ReadProgress::kNeedMore},
        {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", "ignored", "",
         ReadProgress::kComplete},
    };
    for (const BodyCase& c : cases) {
        // Parsed once per case, outside the splits: only the body's bytes are cut here.
        const ResponseHead head = headOf(c.head);
        const Bytes wire = splitfeed::bytes(c.wire);
        splitfeed::forEachSplit(wire, [&](const Pieces& pieces, const std::string& how) {
            SCOPED_TRACE(std::string(c.name) + ", " + how);
            const BodyOutcome out = readBody(head, pieces);
            EXPECT_EQ(out.body, c.body);
            EXPECT_EQ(out.progress, c.progress);
            EXPECT_EQ(out.error, c.error);
            // Without a chunk error the offset has no expected value.
            if (c.error != ChunkedError::kNone) {
                EXPECT_EQ(out.errorOffset, c.errorOffset);
            }
            EXPECT_EQ(out.atClose, c.atClose);
        });
    }
}

TEST(BodyReaderTest, FramingFromTheHead) {
    struct Case {
        const char* head;
        BodyFraming framing;
    };
    // Chunked takes precedence over a length, an unreadable length falls back to reading until
    // close, and 304 and 101 have no body. The first entry has to stay first, as it is used again
    // below by index.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", BodyFraming::kLength},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", BodyFraming::kChunked},
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", BodyFraming::kUntilClose},
        {"HTTP/1.1 304 Not Modified\r\n\r\n", BodyFraming::kNone},
        {"HTTP/1.1 101 Switching\r\n\r\n", BodyFraming::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        BodyReader reader;
        reader.start(headOf(c.head));
        EXPECT_EQ(reader.framing(), c.framing);
    }
    // A Content-Length of 0 is a complete, empty body at once: it does not wait for the close.
    BodyReader reader;
    reader.start(headOf(cases[0].head));
    // Checked without any call to decode, because no byte may ever arrive to trigger one.
    EXPECT_EQ(reader.progress(), ReadProgress::kComplete);
}

// The chunk-size line and the trailer each have a limit: reaching it is fine, one byte more fails.
TEST(ChunkedDecoderTest, Limits) {
    const auto decodeAll = [](const std::string& text) {
        ChunkedDecoder decoder;
        const Bytes bytes = splitfeed::bytes(text);
        // A view into bytes, which therefore has to outlive the loop.
        std::span<const std::uint8_t> rest(bytes);
        while (!rest.empty() && decoder.progress() == ReadProgress::kNeedMore) {
            // One step may take only part of the input, so the rest is offered again. Each step
            // has to consume something while more is needed, or this loop would not end.
            rest = rest.subspan(decoder.step(rest).consumed);
        }
        return std::make_pair(decoder.progress(), decoder.error());
    };
    // "1;" + extension + "\r\n" is exactly the longest line.
    const std::string longest = "1;" + std::string(ChunkedDecoder::kMaxSizeLine - 4, 'e') + "\r\n";
    ASSERT_EQ(longest.size(), ChunkedDecoder::kMaxSizeLine);
    // The 'a' is the single data byte that the size 1 announces; the rest is its line end and the
    // last chunk.
    EXPECT_EQ(decodeAll(longest + "a\r\n0\r\n\r\n").first, ReadProgress::kComplete);
    const std::string tooLong = "1;" + std::string(ChunkedDecoder::kMaxSizeLine - 3, 'e') + "\r\n";
    EXPECT_EQ(decodeAll(tooLong + "a\r\n0\r\n\r\n"),
              std::make_pair(ReadProgress::kInvalid, ChunkedError::kLineTooLong));

    // One trailer field plus the empty line is exactly the longest trailer.
    const std::string field = "X: " + std::string(ChunkedDecoder::kMaxTrailer - 7, 't') + "\r\n";
    ASSERT_EQ(field.size() + 2, ChunkedDecoder::kMaxTrailer);
    EXPECT_EQ(decodeAll("0\r\n" + field + "\r\n").first, ReadProgress::kComplete);
    // The Y lengthens the field name by one byte, which is enough to pass the limit. The "0\r\n"
    // before it does not count as trailer.
    EXPECT_EQ(decodeAll("0\r\nY" + field + "\r\n"),
              std::make_pair(ReadProgress::kInvalid, ChunkedError::kTrailerTooLong));

    // The largest chunk size is accepted (and waits for its data); one more is refused.
    EXPECT_EQ(decodeAll("fffffffffffffff\r\nabc").first, ReadProgress::kNeedMore);
}

}  // namespace
