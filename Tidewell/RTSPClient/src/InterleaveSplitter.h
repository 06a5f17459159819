// Splits the byte stream of an RTSP connection that carries interleaved data (RFC 2326 section
// 10.12: "$", channel, 16-bit length, packet) into its interleaved frames and the in-band RTSP
// replies between them (RFC 2326 section 7).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "RTSPReply.h"

namespace QNTR::Network::RTSP {

// "$", channel id, payload length (big-endian 16 bits).
inline constexpr std::size_t kInterleaveHeaderSize = 4;
inline constexpr std::uint8_t kInterleaveMagic = 0x24;
// The longest payload whose frame still fits the receive buffer (65532 bytes).
inline constexpr std::size_t kInterleaveMaxPayload = kRTSPReceiveBufferSize - kInterleaveHeaderSize;

enum class InterleaveResult {
    Frame,     // one interleaved frame at the start of the bytes
    Reply,     // one whole RTSP reply (header and Content-Length bytes of body)
    NeedMore,  // the item at the start is not whole yet; it fits the buffer once it is
    Invalid,   // the bytes cannot be read on (see InterleaveError)
};

enum class InterleaveError {
    None,
    NoStartWord,     // the item starts with neither "$" nor "RTSP/"
    FrameTooLong,    // the frame's length would not fit the receive buffer
    ReplyTooLong,    // the reply's header or whole length reaches the receive buffer's size
    ReplyMalformed,  // the reply's Content-Length is not a decimal number
};

struct InterleaveItem {
    InterleaveResult result = InterleaveResult::NeedMore;
    InterleaveError error = InterleaveError::None;
    // Invalid: where in the bytes the reading failed (the first byte that starts no item, a
    // frame's length field, or the reply's RTSPReplyExtent::errorOffset). The layer that owns
    // the stream adds the bytes before them to log the stream position.
    std::size_t errorOffset = 0;
    std::size_t length = 0;  // bytes the item takes (Frame, Reply)
    // Frame: the channel id and the packet (inside the given bytes).
    std::uint8_t channel = 0;
    std::span<const std::uint8_t> payload;
    // Reply: its header (through the empty line), its status (0 without one) and its body length.
    std::string_view header;
    int status = 0;
    std::size_t bodyLength = 0;
};

// Reads the item at the start of the bytes; the bytes are the unconsumed part of a buffer of
// `capacity` bytes whose first byte is the item's first byte. Only the given bytes are read.
InterleaveItem Interleave_Next(std::span<const std::uint8_t> bytes, std::size_t capacity = kRTSPReceiveBufferSize);

}  // namespace QNTR::Network::RTSP
