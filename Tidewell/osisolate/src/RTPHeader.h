// The RTP header (RFC 3550 5.1, 5.3.1): decoded and checked once where a packet enters the library,
// then handed up with the packet. The RTSP transports keep their receiver statistics from it and the
// packet parsers take its payload bounds, so no layer above the receiver reads the header bytes again.
#pragma once

#include <cstdint>
#include <span>

namespace QNTR {

inline constexpr std::uint32_t kRTPFixedHeaderSize = 12;
// The largest RTP packet one UDP datagram carries; a longer unit is refused.
inline constexpr std::uint32_t kRTPMaxPacketSize = 65'507;

// How much of a packet's header RTPHeader_Decode could read.
enum class e_RTPHeaderState : std::uint8_t {
    NotDecoded = 0,  // nobody decoded it, or the packet is shorter than the fixed header
    FixedOnly = 1,   // the fixed header is read; the CSRC list, extension or padding runs past the
                     // end (or the packet is too long), so no payload bounds
    Checked = 2,     // every field is read and the payload lies inside the packet
};

// The decoded header. The first four fields are what the receiver statistics need (and what the
// RTSP client's packet record has always carried, in this order).
struct t_RTPHeader {
    std::uint8_t marker = 0;
    std::uint32_t timestamp = 0;
    std::uint16_t sequence = 0;
    std::uint8_t extension = 0;
    std::uint32_t ssrc = 0;
    std::uint8_t version = 0;
    std::uint8_t padding = 0;
    std::uint8_t csrcCount = 0;
    std::uint8_t payloadType = 0;
    std::uint16_t extensionProfile = 0;
    std::uint32_t extensionOffset = 0;  // header extension data, from the packet's first byte
    std::uint32_t extensionLength = 0;  // bytes of header extension data
    std::uint32_t payloadOffset = 0;
    std::uint32_t payloadLength = 0;  // padding already removed
};

namespace RTPHeaderDetail {
inline std::uint16_t readBE16(const std::uint8_t* from) { return static_cast<std::uint16_t>((from[0] << 8) | from[1]); }
inline std::uint32_t readBE32(const std::uint8_t* from) {
    return (std::uint32_t{from[0]} << 24) | (std::uint32_t{from[1]} << 16) | (std::uint32_t{from[2]} << 8) |
           std::uint32_t{from[3]};
}
}  // namespace RTPHeaderDetail

// Decodes the header of packet into *header. A packet shorter than the fixed header leaves *header
// as it was (NotDecoded). Otherwise the fixed fields are always written (the statistics count a
// packet whose header the parsers refuse), and the payload bounds too when the whole header checks
// (Checked). The version is not checked here: a parser that needs version 2 asks for it.
// Inline: it runs once for every packet received.
inline e_RTPHeaderState RTPHeader_Decode(std::span<const std::uint8_t> packet, t_RTPHeader* header) {
    using RTPHeaderDetail::readBE16;
    using RTPHeaderDetail::readBE32;
    if (packet.size() < kRTPFixedHeaderSize) {
        return e_RTPHeaderState::NotDecoded;
    }
    const std::uint8_t* p = packet.data();
    header->version = p[0] >> 6;
    header->padding = (p[0] >> 5) & 1;
    header->extension = (p[0] >> 4) & 1;
    header->csrcCount = p[0] & 0x0F;
    header->marker = p[1] >> 7;
    header->payloadType = p[1] & 0x7F;
    header->sequence = readBE16(p + 2);
    header->timestamp = readBE32(p + 4);
    header->ssrc = readBE32(p + 8);
    if (packet.size() > kRTPMaxPacketSize) {
        return e_RTPHeaderState::FixedOnly;
    }
    const auto length = static_cast<std::uint32_t>(packet.size());
    std::uint32_t start = kRTPFixedHeaderSize + 4u * header->csrcCount;
    if (start > length) {
        return e_RTPHeaderState::FixedOnly;
    }
    std::uint16_t profile = 0;
    std::uint32_t extensionOffset = 0;
    std::uint32_t extensionLength = 0;
    if (header->extension != 0) {
        if (length - start < 4) {
            return e_RTPHeaderState::FixedOnly;
        }
        profile = readBE16(p + start);
        extensionLength = 4u * readBE16(p + start + 2);
        if (length - start - 4 < extensionLength) {
            return e_RTPHeaderState::FixedOnly;
        }
        extensionOffset = start + 4;
        start += 4 + extensionLength;
    }
    std::uint32_t payloadLength = length - start;
    if (header->padding != 0) {
        // The padding count sits in the packet's last byte and is part of the payload area.
        if (payloadLength == 0 || p[length - 1] > payloadLength) {
            return e_RTPHeaderState::FixedOnly;
        }
        payloadLength -= p[length - 1];
    }
    header->extensionProfile = profile;
    header->extensionOffset = extensionOffset;
    header->extensionLength = extensionLength;
    header->payloadOffset = start;
    header->payloadLength = payloadLength;
    return e_RTPHeaderState::Checked;
}

}  // namespace QNTR
