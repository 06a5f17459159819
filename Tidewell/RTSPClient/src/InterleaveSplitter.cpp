/*
 * Recognizes the one item at the start of the bytes, choosing between frame and reply by the first
 * byte and leaving the reply's length to RTSPReply_Measure. No state is kept between calls, so an
 * item that is not whole is read again from its first byte once more data is there. The payload
 * and header it returns are views into the caller's buffer and are lost when those bytes are moved
 * or overwritten.
 */
#include "InterleaveSplitter.h"

#include <algorithm>

namespace QNTR::Network::RTSP {

namespace {

constexpr std::string_view kReplyStart = "RTSP/";

InterleaveItem invalid(InterleaveError error, std::size_t offset) {
    InterleaveItem item;
    item.result = InterleaveResult::Invalid;
    item.error = error;
    item.errorOffset = offset;
    return item;
}

// The first byte of the text that differs from the start of "RTSP/".
std::size_t mismatchAt(std::string_view text) {
    // For "RTXP" this stops at 2, the offset that is then reported as the error position.
    std::size_t i = 0;
    while (i < text.size() && i < kReplyStart.size() && text[i] == kReplyStart[i]) {
        ++i;
    }
    return i;
}

}  // namespace

InterleaveItem Interleave_Next(std::span<const std::uint8_t> bytes, std::size_t capacity) {
    InterleaveItem item;
    if (bytes.empty()) {
        // A fresh item already says NeedMore, so each early return of it asks for more bytes.
        return item;
    }
    if (bytes[0] == kInterleaveMagic) {
        if (bytes.size() < kInterleaveHeaderSize) {
            return item;
        }
        // Big-endian: the bytes 0x01 0x02 give a payload of 258 and a frame of 262 bytes.
        const std::size_t payload = (static_cast<std::size_t>(bytes[2]) << 8) | bytes[3];
        // Tested before waiting for the payload, because a frame larger than the buffer could
        // never become whole and the wait would not end.
        if (payload + kInterleaveHeaderSize > capacity) {
            return invalid(InterleaveError::FrameTooLong, 2);
        }
        if (bytes.size() < payload + kInterleaveHeaderSize) {
            return item;
        }
        item.result = InterleaveResult::Frame;
        item.length = payload + kInterleaveHeaderSize;
        item.channel = bytes[1];
        item.payload = bytes.subspan(kInterleaveHeaderSize, payload);
        return item;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only as much as has arrived is compared: "RT" passes and waits for more, while "RX" fails at
    // once with offset 1.
    const std::size_t prefix = std::min(text.size(), kReplyStart.size());
    if (text.substr(0, prefix) != kReplyStart.substr(0, prefix)) {
        return invalid(InterleaveError::NoStartWord, mismatchAt(text));
    }
    if (prefix < kReplyStart.size()) {
        return item;
    }
    const RTSPReplyExtent extent = RTSPReply_Measure(text, capacity);
    switch (extent.state) {
    case RTSPReplyState::NeedMore:
        if (text.size() >= capacity) {
            // Cannot happen with RTSPReply_Measure's own limit; kept so that a full buffer never
            // asks for more.
            return invalid(InterleaveError::ReplyTooLong, text.size());
        }
        return item;
    case RTSPReplyState::Invalid:
        return invalid(extent.malformedLength ? InterleaveError::ReplyMalformed : InterleaveError::ReplyTooLong,
                       extent.errorOffset);
    case RTSPReplyState::Complete:
        break;
    }
    item.result = InterleaveResult::Reply;
    item.length = extent.totalLength;
    item.header = text.substr(0, extent.headerLength);
    item.status = RTSPReply_Status(item.header);
    item.bodyLength = extent.contentLength;
    return item;
}

}  // namespace QNTR::Network::RTSP
