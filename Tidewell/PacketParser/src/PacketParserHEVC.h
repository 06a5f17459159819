// The H.265/HEVC RTP parser (RFC 7798 without decoding-order numbers: single NAL unit packets,
// aggregation packets and fragmentation units): turns a stream's RTP packets into whole access
// units behind a media frame header. Key frames are the IRAP pictures (NAL types 16 to 23) and
// carry the stream's VPS, SPS and PPS in front of the picture.
//
// Parameter sets come from the SDP (sprop-vps, sprop-sps, sprop-pps) or from the stream; the last
// of each is kept. HEVC frames always use start codes.
#pragma once

#include "PacketParserH26x.h"

#include <cstdint>
#include <span>
#include <vector>

namespace QNTR {

class PacketParserHEVC final : public PacketParserH26x {
public:
    // info is kept by reference for the parser's life and may be null.
    explicit PacketParserHEVC(const t_PacketParserCreateInfo* info, e_ParserKind kind = eParserKind_Video);

    int initialize(std::uint32_t value) override;
    // The record's RTP view (rtp->packet, rtp->packetLength) holds the packet, or, fed by the
    // container (rtp->fromContainer), the view as the container filled it, with the device's
    // frame header at record->payload when rtp->extension is set. 0, or -1 when the
    // RTP header is refused, the payload is shorter than 3 bytes, the NAL header has a layer id
    // or a temporal id of 0, or the type is 51 to 63. A refused packet counts as lost.
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override;
    // Type 0: the SDP text (length bytes, or up to a NUL when length is 0).
    void setSDP(std::uint32_t type, const void* text, std::uint32_t length) override;

    std::span<const std::uint8_t> vps() const { return vps_; }
    std::span<const std::uint8_t> sps() const { return sps_; }
    std::span<const std::uint8_t> pps() const { return pps_; }

protected:
    bool writeFrameStart(bool key, const t_RTPView& view) override;
    std::span<const std::uint8_t> parameterSetEntry() const override { return parameterEntry_; }
    void accessUnitEnded() override { leading_.clear(); }
    // first_slice_segment_in_pic_flag, the first bit after the two-byte NAL header.
    bool startsPicture(std::span<const std::uint8_t> slice) const override {
        return slice.size() >= 3 && (slice[2] & 0x80) != 0;
    }

private:
    bool writeOwnHeader(bool key, const t_RTPView& view);
    void handleNAL(std::span<const std::uint8_t> nal, const t_RTPView& view) override;
    bool isSlice(std::span<const std::uint8_t> nalStart) const override;
    bool openSlice(std::span<const std::uint8_t> nalStart, const t_RTPView& view) override;
    void storeParameterSet(std::vector<std::uint8_t>& store, std::span<const std::uint8_t> nal);
    void rebuildParameterEntry();

    std::vector<std::uint8_t> vps_;
    std::vector<std::uint8_t> sps_;
    std::vector<std::uint8_t> pps_;
    std::vector<std::uint8_t> parameterEntry_;        // VPS, SPS and PPS, each behind a start code
    std::vector<std::vector<std::uint8_t>> leading_;  // prefix SEI units before the access unit's first slice
};

}  // namespace QNTR
