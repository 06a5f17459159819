// Reading an HTTP/1.x response incrementally (RFC 7230 sections 3, 3.3 and 4.1): the status line
// and header fields until the empty line, then the body by its framing (Content-Length, the
// chunked transfer coding, or the end of the connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace QNTR::Network::HTTP {

// Outcome of feeding bytes to one of the readers below. "Need more" is not an error.
enum class ReadProgress {
    kNeedMore,  // the part is not complete yet; give the reader more bytes
    kComplete,  // the part is complete
    kInvalid,   // the bytes cannot be this part; error() and errorOffset() say why and where
};

// Why the response head was refused.
enum class HeadError {
    kNone,
    kNoStatusLine,   // the reply does not begin with "HTTP/1."
    kBadStatusLine,  // "HTTP/1." is not followed by a digit, a space and a three-digit status
    kTooLong,        // no empty line within the limit
};

// Why a chunked body was refused.
enum class ChunkedError {
    kNone,
    kBadSize,        // a chunk-size line does not start with a hex number, or the number is too large
    kLineTooLong,    // a chunk-size line (with its extensions) longer than kMaxSizeLine
    kBadDataEnd,     // chunk data not followed by CR LF
    kTrailerTooLong  // the trailer fields exceed kMaxTrailer
};

// The status line and the header fields that frame the body and say what becomes of the
// connection.
struct ResponseHead {
    int minorVersion = 0;    // the x of "HTTP/1.x"
    int status = 0;          // the three-digit status code
    std::size_t length = 0;  // bytes from the first byte of the reply through the empty line
    bool hasContentLength = false;
    std::uint64_t contentLength = 0;
    // A Content-Length that is not a decimal number, or two that disagree: all are ignored and
    // the body runs to the end of the connection.
    bool contentLengthUnreadable = false;
    bool chunked = false;              // the last transfer coding is "chunked"
    bool connectionClose = false;      // "Connection: close"
    bool connectionKeepAlive = false;  // "Connection: keep-alive"

    // The server keeps the connection open after this reply (HTTP/1.1 unless it says close;
    // HTTP/1.0 only when it says keep-alive).
    bool keepsConnection() const { return !connectionClose && (minorVersion >= 1 || connectionKeepAlive); }
};

// Reads the status line and the header fields. The caller keeps every byte of the reply from its
// first one in one buffer and passes all of them on each call; only the bytes not seen before are
// scanned, so reading a head that arrives one byte at a time costs O(length).
//
// Lines end with LF, with an optional CR before it. Header names match in any letter case. A line
// without a colon is skipped, and so is a folded continuation line.
class ResponseHeadReader {
public:
    // The head must end (its empty line included) within limit bytes.
    explicit ResponseHeadReader(std::size_t limit) : limit_(limit) {}

    void reset();
    ReadProgress examine(std::span<const std::uint8_t> received);

    ReadProgress progress() const { return progress_; }
    // Valid once examine returned kComplete (status and version as soon as the status line was
    // read).
    const ResponseHead& head() const { return head_; }
    HeadError error() const { return error_; }
    std::size_t errorOffset() const { return errorOffset_; }
    std::size_t limit() const { return limit_; }

    // The head as text, through its empty line (valid while the caller's bytes are).
    static std::string_view text(std::span<const std::uint8_t> received, const ResponseHead& head) {
        return {reinterpret_cast<const char*>(received.data()), head.length};
    }

private:
    ReadProgress fail(HeadError error, std::size_t offset);
    bool readStatusLine(std::string_view line);
    void readField(std::string_view line);

    std::size_t limit_;
    std::size_t lineStart_ = 0;  // offset of the line being read
    std::size_t searched_ = 0;   // bytes of that line already searched for its LF
    ReadProgress progress_ = ReadProgress::kNeedMore;
    HeadError error_ = HeadError::kNone;
    std::size_t errorOffset_ = 0;
    ResponseHead head_{};
};

// One call of ChunkedDecoder::step: how many input bytes it used and, when it reached chunk data,
// the data bytes (a part of the input, never copied).
struct ChunkedStep {
    ReadProgress progress = ReadProgress::kNeedMore;
    std::size_t consumed = 0;
    std::span<const std::uint8_t> data{};
};

// The chunked transfer coding (RFC 7230 section 4.1): chunk-size lines (extensions skipped), chunk
// data, the last chunk and the trailer fields (skipped). A bare LF is taken for CR LF.
class ChunkedDecoder {
public:
    // Longest chunk-size line, extensions and line end included.
    static constexpr std::size_t kMaxSizeLine = 1024;
    // Longest trailer section, its empty line included.
    static constexpr std::size_t kMaxTrailer = 8192;
    // Largest chunk size accepted (2^60 - 1: anything larger is not a real chunk).
    static constexpr std::uint64_t kMaxChunkSize = (std::uint64_t{1} << 60) - 1;

    void reset();
    // Reads from the start of input until it reaches chunk data (returned at once, consumed
    // counts it), the end of the body, an error, or the end of the input. Call it again with the
    // rest of the input while consumed is less than its size and the result is kNeedMore.
    ChunkedStep step(std::span<const std::uint8_t> input);

    ReadProgress progress() const { return progress_; }
    ChunkedError error() const { return error_; }
    // Offset of the refused byte, counted over every byte the decoder was given.
    std::uint64_t errorOffset() const { return errorOffset_; }

private:
    enum class State { kSize, kSizeRest, kData, kDataCR, kDataLF, kTrailer, kDone, kFailed };

    ChunkedStep fail(ChunkedError error, std::size_t at);

    State state_ = State::kSize;
    std::uint64_t size_ = 0;
    std::uint64_t remaining_ = 0;
    std::size_t lineLength_ = 0;
    std::size_t digits_ = 0;
    std::size_t trailerLength_ = 0;
    bool trailerLineEmpty_ = true;
    std::uint64_t offset_ = 0;  // bytes consumed so far
    ReadProgress progress_ = ReadProgress::kNeedMore;
    ChunkedError error_ = ChunkedError::kNone;
    std::uint64_t errorOffset_ = 0;
};

// How the body of a reply ends.
enum class BodyFraming {
    kNone,        // no body (1xx, 204, 304)
    kLength,      // Content-Length bytes
    kChunked,     // the chunked coding
    kUntilClose,  // the end of the connection
};

// The body of one reply: chooses the framing from the head and decodes the received bytes in
// place, so that the body bytes of each piece lie together at its front.
class BodyReader {
public:
    struct Result {
        std::size_t length = 0;  // body bytes now at the front of the piece
        ReadProgress progress = ReadProgress::kNeedMore;
    };

    void start(const ResponseHead& head);
    // Decodes the piece in place. Bytes after the end of the body are dropped.
    Result decode(std::span<std::uint8_t> piece);
    // The connection ended: kComplete when the framing is kUntilClose (or the body was already
    // complete), else kInvalid (the body was cut short).
    ReadProgress atClose();

    BodyFraming framing() const { return framing_; }
    ReadProgress progress() const { return progress_; }
    const ChunkedDecoder& chunked() const { return chunked_; }
    // Body bytes decoded so far.
    std::uint64_t decoded() const { return decoded_; }

private:
    BodyFraming framing_ = BodyFraming::kNone;
    std::uint64_t remaining_ = 0;
    std::uint64_t decoded_ = 0;
    ReadProgress progress_ = ReadProgress::kComplete;
    ChunkedDecoder chunked_;
};

}  // namespace QNTR::Network::HTTP
