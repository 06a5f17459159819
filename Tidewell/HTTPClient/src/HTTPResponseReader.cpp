/*
 * Reads an HTTP/1.x response in arbitrary pieces: first the head, then the body by the framing the
 * head calls for. The head reader is shown everything received so far on each call and remembers
 * where it stopped; its finished head then starts the body reader. The body reader takes only new
 * bytes, counts them or passes them through the chunked decoder, and packs the decoded data at the
 * front of the caller's piece. Progress is kept between calls, and once a reader is complete or
 * invalid it repeats that result until it is reset or started again.
 */
#include "HTTPResponseReader.h"

#include <algorithm>
#include <cstring>

#include "TextCompare.h"

namespace QNTR::Network::HTTP {

namespace {

constexpr std::string_view kStatusPrefix = "HTTP/1.";

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    // Text made only of blanks is emptied by this loop, so the second one then has nothing to do.
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of at most 19 digits (so it fits 64 bits), nothing else.
bool readDecimal(std::string_view text, std::uint64_t* value) {
    // An empty value is refused as well, so a Content-Length without a number counts as
    // unreadable. *value is written only on success.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    std::uint64_t result = 0;
    for (const char c : text) {
        if (!isDigit(c)) {
            return false;
        }
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *value = result;
    return true;
}

// Calls f on each comma-separated element of a header value, trimmed.
template <typename F>
void forEachElement(std::string_view value, F f) {
    while (true) {
        const std::size_t comma = value.find(',');
        // With no comma left, substr takes the whole rest. "a,,b" yields "a", an empty element and
        // "b", so callbacks have to cope with empty text.
        f(trim(value.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return;
        }
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

// --- the head ---

void ResponseHeadReader::reset() {
    // Needed before each new response: the two positions refer to the old bytes, and a finished or
    // failed result would otherwise be returned again. The limit is left as it is.
    lineStart_ = 0;
    searched_ = 0;
    progress_ = ReadProgress::kNeedMore;
    error_ = HeadError::kNone;
    errorOffset_ = 0;
    head_ = ResponseHead{};
}

// Stores the error for good: with progress_ at kInvalid, later calls of examine return at once and
// the first error and its offset stay.
ReadProgress ResponseHeadReader::fail(HeadError error, std::size_t offset) {
    progress_ = ReadProgress::kInvalid;
    error_ = error;
    errorOffset_ = offset;
    return progress_;
}

// The span must start at the first byte of the response on every call and only grow, because
// lineStart_ counts from there. searched_ is the part of the current line already known to hold no
// line feed, so arriving bytes are not scanned twice.
ReadProgress ResponseHeadReader::examine(std::span<const std::uint8_t> received) {
    if (progress_ != ReadProgress::kNeedMore) {
        return progress_;
    }
    const std::size_t size = received.size();
    const char* const text = reinterpret_cast<const char*>(received.data());
    while (true) {
        // Only the status line starts at 0; each later line starts behind a line feed.
        if (lineStart_ == 0) {
            // The status line is known to be wrong as soon as its first bytes differ.
            const std::size_t known = std::min(size, kStatusPrefix.size());
            // Fails early, without waiting for a line feed: "HTTX" is refused at offset 3. Bytes
            // that match so far leave the result open until more arrive.
            for (std::size_t i = searched_; i < known; ++i) {
                if (text[i] != kStatusPrefix[i]) {
                    return fail(HeadError::kNoStatusLine, i);
                }
            }
        }
        const std::size_t from = lineStart_ + searched_;
        if (from >= size) {
            // Every received line is used up but the empty one has not come; once limit_ bytes are
            // held, waiting longer is pointless.
            return size >= limit_ ? fail(HeadError::kTooLong, limit_) : progress_;
        }
        const void* found = std::memchr(text + from, '\n', size - from);
        if (found == nullptr) {
            searched_ = size - lineStart_;
            if (size >= limit_) {
                return fail(HeadError::kTooLong, limit_);
            }
            return progress_;
        }
        const std::size_t lineFeed = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        // The line feed itself must lie within the limit: with a limit of 100, a head whose last
        // line feed is at index 99 passes, and one at index 100 fails.
        if (lineFeed >= limit_) {
            return fail(HeadError::kTooLong, limit_);
        }
        std::string_view line(text + lineStart_, lineFeed - lineStart_);
        // A lone line feed ends a line too; the CR is dropped when there is one.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (lineStart_ == 0) {
            if (!readStatusLine(line)) {
                return fail(HeadError::kBadStatusLine, 0);
            }
        } else if (line.empty()) {
            // Counts the empty line as well, so the body begins at this index of the received
            // bytes.
            head_.length = lineFeed + 1;
            // Decided only at the end, because the unreadable or conflicting value may come before
            // or after a good one. The length is then treated as absent, and a body that is not
            // chunked is read until the connection closes.
            if (head_.contentLengthUnreadable) {
                head_.hasContentLength = false;
                head_.contentLength = 0;
            }
            progress_ = ReadProgress::kComplete;
            return progress_;
        } else {
            readField(line);
        }
        lineStart_ = lineFeed + 1;
        searched_ = 0;
    }
}

// For "HTTP/1.1 200 OK" the version digit is at index 7, the blanks end at 9, and the digits there
// give 2 * 100 + 0 * 10 + 0 = 200. "HTTP/1.1 2000" is refused, since a fourth digit follows where
// a blank or the end must be.
bool ResponseHeadReader::readStatusLine(std::string_view line) {
    // "HTTP/1." digit, one or more spaces, three digits, then the end or a space and the reason.
    if (line.size() < kStatusPrefix.size() + 1 || !isDigit(line[kStatusPrefix.size()])) {
        return false;
    }
    head_.minorVersion = line[kStatusPrefix.size()] - '0';
    std::size_t at = kStatusPrefix.size() + 1;
    if (at >= line.size() || line[at] != ' ') {
        return false;
    }
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    if (line.size() - at < 3 || !isDigit(line[at]) || !isDigit(line[at + 1]) || !isDigit(line[at + 2])) {
        return false;
    }
    if (line.size() - at > 3 && !isSpace(line[at + 3])) {
        return false;
    }
    head_.status = (line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0');
    return true;
}

// Needs a line that is not empty, as it looks at the first character; examine handles the empty
// line before calling it. Lines without a colon and fields of other names are skipped without an
// error.
void ResponseHeadReader::readField(std::string_view line) {
    if (isSpace(line.front())) {
        return;  // a folded continuation: none of the fields read here is folded in practice
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (Text_EqualsNoCase(name, "Content-Length")) {
        std::uint64_t length = 0;
        // A repeated field is accepted when the numbers agree: 5 and 5 is fine, 5 and 6 marks the
        // length unreadable, and so does a list such as "5, 5" because of its comma.
        if (!readDecimal(value, &length) || (head_.hasContentLength && head_.contentLength != length)) {
            head_.contentLengthUnreadable = true;
            return;
        }
        head_.hasContentLength = true;
        head_.contentLength = length;
    } else if (Text_EqualsNoCase(name, "Transfer-Encoding")) {
        // Chunked counts only as the last coding, the one that frames the message: "gzip, chunked"
        // sets the flag, "chunked, gzip" does not. Empty elements are passed over, so a trailing
        // comma changes nothing. A further field of this name replaces the result.
        std::string_view last;
        forEachElement(value, [&](std::string_view element) {
            if (!element.empty()) {
                last = element;
            }
        });
        head_.chunked = Text_EqualsNoCase(last, "chunked");
    } else if (Text_EqualsNoCase(name, "Connection")) {
        // The flags add up over all elements and lines, so both can be set at once.
        forEachElement(value, [&](std::string_view element) {
            if (Text_EqualsNoCase(element, "close")) {
                head_.connectionClose = true;
            } else if (Text_EqualsNoCase(element, "keep-alive")) {
                head_.connectionKeepAlive = true;
            }
        });
    }
}

// --- the chunked coding ---

void ChunkedDecoder::reset() { *this = ChunkedDecoder{}; }

// offset_ holds the bytes used by earlier steps and at the position in this input: after 100
// bytes, an error at index 4 is reported at 104. The offending byte is not counted as consumed.
ChunkedStep ChunkedDecoder::fail(ChunkedError error, std::size_t at) {
    state_ = State::kFailed;
    progress_ = ReadProgress::kInvalid;
    error_ = error;
    errorOffset_ = offset_ + at;
    offset_ += at;
    ChunkedStep out;
    out.progress = progress_;
    out.consumed = at;
    return out;
}

// Works byte by byte except for data, and keeps its state in members, so the input may be split
// anywhere, even inside a size or between CR and LF. It returns after each run of data, with a
// view into the input and not a copy, so the caller calls again with what lies behind consumed.
ChunkedStep ChunkedDecoder::step(std::span<const std::uint8_t> input) {
    ChunkedStep out;
    if (state_ == State::kDone || state_ == State::kFailed) {
        out.progress = progress_;
        return out;
    }
    const std::size_t n = input.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = input[i];
        switch (state_) {
        case State::kSize: {
            const int value = Text_HexDigitValue(static_cast<char>(c));
            if (value >= 0) {
                // Checked before multiplying, so size_ * 16 cannot exceed kMaxChunkSize or wrap.
                // "1A3" grows as 1, then 1 * 16 + 10 = 26, then 26 * 16 + 3 = 419.
                if (size_ > (kMaxChunkSize >> 4)) {
                    return fail(ChunkedError::kBadSize, i);
                }
                size_ = size_ * 16 + static_cast<std::uint64_t>(value);
                // Tells a size of 0, which ends the body, from a line without any digit, which is
                // an error.
                ++digits_;
            } else if (digits_ == 0 || !(c == ' ' || c == '\t' || c == ';' || c == '\r' || c == '\n')) {
                return fail(ChunkedError::kBadSize, i);
            } else {
                state_ = State::kSizeRest;
                continue;  // the same byte again, as the start of the line's rest
            }
            if (++lineLength_ > kMaxSizeLine) {
                return fail(ChunkedError::kLineTooLong, i);
            }
            ++i;
            break;
        }
        case State::kSizeRest:
            // The limit covers digits, extension and line end together. Extensions are read past
            // without being interpreted.
            if (++lineLength_ > kMaxSizeLine) {
                return fail(ChunkedError::kLineTooLong, i);
            }
            ++i;
            if (c == '\n') {
                // A zero size starts the trailer. Its first line counts as empty until another
                // byte shows up, so "0", a line end and one more line end finish the body.
                if (size_ == 0) {
                    state_ = State::kTrailer;
                    trailerLength_ = 0;
                    trailerLineEmpty_ = true;
                } else {
                    state_ = State::kData;
                    remaining_ = size_;
                }
                size_ = 0;
                digits_ = 0;
                lineLength_ = 0;
            }
            break;
        // Reached only with remaining_ above 0 and input left, so each pass hands out at least one
        // byte.
        case State::kData: {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(n - i)));
            out.data = input.subspan(i, take);
            remaining_ -= take;
            i += take;
            if (remaining_ == 0) {
                state_ = State::kDataCR;
            }
            out.consumed = i;
            offset_ += i;
            return out;
        }
        // The line end behind the data must follow at once, as CRLF or a lone line feed; any other
        // byte shows that the stated size did not match the data.
        case State::kDataCR:
            if (c == '\r') {
                state_ = State::kDataLF;
            } else if (c == '\n') {
                state_ = State::kSize;
            } else {
                return fail(ChunkedError::kBadDataEnd, i);
            }
            ++i;
            break;
        case State::kDataLF:
            if (c != '\n') {
                return fail(ChunkedError::kBadDataEnd, i);
            }
            state_ = State::kSize;
            ++i;
            break;
        case State::kTrailer:
            // Bounds all trailer lines together, their line ends included. The fields are read
            // past and not kept.
            if (++trailerLength_ > kMaxTrailer) {
                return fail(ChunkedError::kTrailerTooLong, i);
            }
            ++i;
            if (c == '\n') {
                if (trailerLineEmpty_) {
                    state_ = State::kDone;
                    progress_ = ReadProgress::kComplete;
                    out.progress = progress_;
                    // Stops right behind the final empty line; later bytes of the input are not
                    // consumed.
                    out.consumed = i;
                    offset_ += i;
                    return out;
                }
                trailerLineEmpty_ = true;
            } else if (c != '\r') {
                trailerLineEmpty_ = false;
            }
            break;
        case State::kDone:
        case State::kFailed:
            break;
        }
    }
    out.consumed = n;
    offset_ += n;
    return out;
}

// --- the body ---

void BodyReader::start(const ResponseHead& head) {
    decoded_ = 0;
    remaining_ = 0;
    chunked_.reset();
    if ((head.status >= 100 && head.status < 200) || head.status == 204 || head.status == 304) {
        framing_ = BodyFraming::kNone;
        progress_ = ReadProgress::kComplete;
    } else if (head.chunked) {
        framing_ = BodyFraming::kChunked;
        progress_ = ReadProgress::kNeedMore;
    } else if (head.hasContentLength) {
        framing_ = BodyFraming::kLength;
        remaining_ = head.contentLength;
        // A length of 0 is complete at once; without this the reader would wait for bytes that
        // never come.
        progress_ = remaining_ == 0 ? ReadProgress::kComplete : ReadProgress::kNeedMore;
    } else {
        framing_ = BodyFraming::kUntilClose;
        progress_ = ReadProgress::kNeedMore;
    }
}

// Works in place: afterwards the first result.length bytes of the piece are body data. With a
// length or until close they already lie there and are only counted.
BodyReader::Result BodyReader::decode(std::span<std::uint8_t> piece) {
    Result result;
    if (progress_ != ReadProgress::kNeedMore) {
        result.progress = progress_;
        return result;
    }
    switch (framing_) {
    case BodyFraming::kNone:
        break;
    case BodyFraming::kLength: {
        // Takes no more than the body still lacks: with 10 bytes missing and a piece of 14, the
        // result is 10 and the last 4 are left out.
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(piece.size())));
        remaining_ -= take;
        result.length = take;
        if (remaining_ == 0) {
            progress_ = ReadProgress::kComplete;
        }
        break;
    }
    case BodyFraming::kUntilClose:
        // Everything belongs to the body, and progress stays open until atClose.
        result.length = piece.size();
        break;
    case BodyFraming::kChunked: {
        std::span<const std::uint8_t> rest(piece.data(), piece.size());
        std::size_t out = 0;
        // Ends when the piece is used up, the body is complete or the coding is wrong. A failing
        // step may consume nothing, so the progress test is what stops the loop then; data decoded
        // before the error still counts in the result.
        while (!rest.empty() && progress_ == ReadProgress::kNeedMore) {
            const ChunkedStep step = chunked_.step(rest);
            if (!step.data.empty()) {
                std::uint8_t* const target = piece.data() + out;
                if (target != step.data.data()) {
                    // Source and target can overlap, hence memmove. Removing the framing only
                    // moves data forward, so unread input is not overwritten: with chunks "abc"
                    // and "de", "abc" moves from index 3 to 0 and "de" from 11 to 3.
                    std::memmove(target, step.data.data(), step.data.size());
                }
                out += step.data.size();
            }
            rest = rest.subspan(step.consumed);
            progress_ = step.progress;
        }
        result.length = out;
        break;
    }
    }
    decoded_ += result.length;
    result.progress = progress_;
    return result;
}

// To be called when the connection ends. Without a stated end the close completes the body; with a
// length or chunks still open it means the body was cut short. A result already reached is kept.
ReadProgress BodyReader::atClose() {
    if (progress_ == ReadProgress::kNeedMore) {
        progress_ = framing_ == BodyFraming::kUntilClose ? ReadProgress::kComplete : ReadProgress::kInvalid;
    }
    return progress_;
}

}  // namespace QNTR::Network::HTTP
