// The readers of an HTTP tunnel's GET half: the reply head collected in the half's receive area
// (RFC 7230 section 3), the byte stream after it handed on in place, and the protocol's first
// reply assembled until it is whole.
#pragma once

#include "HTTPResponseReader.h"
#include "ITunnelInfo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace QNTR::Network::HTTP {

// The GET half's receive area: reads of up to kReadLength bytes, plus a byte after them that the
// receiver of a piece may overwrite (to terminate a text).
//
// While the reply head is incomplete, each read appends after the bytes collected (nothing is
// moved), and only the new bytes are scanned; the head must end within kReadLength bytes. After
// it, every read goes to the start of the area and is handed on where it landed, so the stream
// costs no copy and no shift per packet.
class TunnelGetReader {
public:
    static constexpr std::size_t kReadLength = 1600;

    enum class Result {
        kNeedMore,  // the head is not complete: read more into readArea()
        kHeader,    // the head is complete: header() and afterHeader()
        kData,      // a piece of the stream: data()
        kInvalid,   // the head is not an HTTP/1.x reply head or does not end in time
    };

    void reset();
    std::uint8_t* readArea() { return area_.data() + (inData_ ? 0 : filled_); }
    std::size_t readRoom() const { return inData_ ? kReadLength : kReadLength - filled_; }
    // Takes count bytes that a read put at readArea() (at most readRoom()).
    Result onRead(std::size_t count);

    const ResponseHead& head() const { return head_.head(); }
    HeadError error() const { return head_.error(); }
    bool inData() const { return inData_; }
    // The head through its empty line; the bytes that came after it in the same reads.
    std::span<std::uint8_t> header() { return {area_.data(), head_.head().length}; }
    std::span<std::uint8_t> afterHeader() {
        return {area_.data() + head_.head().length, filled_ - head_.head().length};
    }
    // The bytes of the last read once the head is past.
    std::span<std::uint8_t> data() { return {area_.data(), filled_}; }

private:
    std::array<std::uint8_t, kReadLength + 1> area_{};
    std::size_t filled_ = 0;  // head: bytes collected; stream: bytes of the last read
    bool inData_ = false;
    ResponseHeadReader head_{kReadLength};
};

// Collects the protocol's first reply after the GET reply head until it is whole, as the tunnel
// info's replyLength says, so that its check sees exactly the reply whatever TCP cut or joined.
class TunnelReplyAssembler {
public:
    // Longest reply collected (a 16-bit length and its prefix).
    static constexpr std::size_t kMaxReply = 2 + 65535;

    enum class Result {
        kNeedMore,  // not whole yet: the bytes were kept
        kWhole,     // reply() is whole; rest() holds the bytes of the last piece after it
        kTooLong,   // the reply cannot be whole within kMaxReply bytes (or its length is not one)
    };

    void reset();
    Result add(std::span<const std::uint8_t> piece, ITunnelInfo& info);

    // The reply, with one writable byte after it.
    std::span<std::uint8_t> reply() { return {buffer_.data(), length_}; }
    std::span<const std::uint8_t> rest() const { return rest_; }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t length_ = 0;
    std::span<const std::uint8_t> rest_{};
};

}  // namespace QNTR::Network::HTTP
