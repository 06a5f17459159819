/*
 * Splits what is read from a tunnel's GET half into a reply head and the stream after it, then
 * gathers the first protocol reply out of stream pieces. Head bytes pile up in one fixed area
 * until the scanner reports the head complete, and from then on each read overwrites the last.
 * Both classes keep state between calls, so reset() has to come before the bytes of another reply.
 */
#include "TunnelReplyReader.h"

#include <algorithm>

namespace QNTR::Network::HTTP {

void TunnelGetReader::reset() {
    filled_ = 0;
    inData_ = false;
    head_.reset();
    area_[0] = 0;
}

TunnelGetReader::Result TunnelGetReader::onRead(std::size_t count) {
    count = std::min(count, readRoom());
    if (inData_) {
        filled_ = count;
        area_[filled_] = 0;
        return Result::kData;
    }
    filled_ += count;
    area_[filled_] = 0;
    switch (head_.examine({area_.data(), filled_})) {
    case ReadProgress::kNeedMore:
        return Result::kNeedMore;
    case ReadProgress::kInvalid:
        return Result::kInvalid;
    case ReadProgress::kComplete:
        inData_ = true;
        return Result::kHeader;
    }
    return Result::kInvalid;
}

void TunnelReplyAssembler::reset() {
    buffer_.clear();
    length_ = 0;
    rest_ = {};
}

TunnelReplyAssembler::Result TunnelReplyAssembler::add(std::span<const std::uint8_t> piece, ITunnelInfo& info) {
    rest_ = {};
    const std::size_t before = length_;
    // One spare byte stays after the bytes, for the receiver's terminator.
    buffer_.resize(before + piece.size() + 1);
    std::copy(piece.begin(), piece.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(before));
    length_ = before + piece.size();
    const std::int32_t whole = info.replyLength(buffer_.data(), static_cast<std::uint32_t>(length_));
    if (whole < 0) {
        return Result::kWhole;  // no framing of its own: the piece is the reply
    }
    if (whole == 0) {
        return length_ > kMaxReply ? Result::kTooLong : Result::kNeedMore;
    }
    const std::size_t need = static_cast<std::size_t>(whole);
    if (need > kMaxReply || need < before) {
        return Result::kTooLong;  // too long, or shorter than the bytes the info asked for before
    }
    if (length_ < need) {
        return Result::kNeedMore;
    }
    // The info counts from the start of the buffer, so bytes kept earlier are subtracted: with 6
    // kept, an 8-byte piece and a whole length of 10, rest_ is the piece's last 4 bytes. It views
    // the caller's memory and is valid only as long as that is.
    rest_ = piece.subspan(need - before);
    length_ = need;
    buffer_.resize(need + 1);
    buffer_[need] = 0;
    return Result::kWhole;
}

}  // namespace QNTR::Network::HTTP
