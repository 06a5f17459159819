// The H.264 RTP parser (RFC 6184, non-interleaved mode: single NAL unit packets, STAP-A and FU-A):
// turns a stream's RTP packets into whole access units, each behind a media frame header, key
// frames with the stream's SPS and PPS in front of the picture.
//
// Parameter sets come from the SDP (sprop-parameter-sets), from single NAL unit packets or from
// STAP-A packets; the last of each is kept. A user-data SEI carrying the device's status text
// feeds digital inputs, motion windows and the two state flags of the next frame's header.
//
// Scalable streams: the parser keeps the last subset SPS (type 15) beside the SPS and the last
// scalability information SEI message (payload type 24) with its summary, the number of layers of each temporal
// id and the highest dependency, quality and temporal ids. Each different one raises
// eOnScalabilityInfo with the highest ids; both go into key frames after the parameter sets, so
// a decoder that starts at a key frame knows the layers. Prefix NAL units (type 14) go right
// before their slice, and slices in scalable extension (type 20) join the access unit of their
// base layer: a frame stays one access unit, every layer of it, as for a picture of several
// slices. The layer table does not cut frames; it says how many layers each temporal level of
// those access units holds.
#pragma once

#include "H264ScalabilityInfo.h"
#include "PacketParserH26x.h"

#include <cstdint>
#include <span>
#include <vector>

namespace QNTR {

// Parameter-set NAL units (SPS, PPS, prefix NAL) longer than this are dropped; a user-data SEI
// longer than this is not kept (a device's status text is far shorter).
inline constexpr std::size_t kH264MaxParameterNAL = 256;
// A scalability information SEI longer than this is not kept (one of a few dozen layers with
// every optional field fits).
inline constexpr std::size_t kH264MaxScalabilitySEI = 1024;

class PacketParserH264 final : public PacketParserH26x {
public:
    // info is kept by reference for the parser's life and may be null. Its parser flag selects
    // 4-byte big-endian NAL lengths instead of start codes.
    explicit PacketParserH264(const t_PacketParserCreateInfo* info, e_ParserKind kind = eParserKind_Video);

    int initialize(std::uint32_t value) override;
    // The record's RTP view (rtp->packet, rtp->packetLength) holds the packet, or, fed by the
    // container (rtp->fromContainer), the view as the container filled it, with the device's
    // frame header at record->payload when rtp->extension is set. 0, or -1 when the RTP header
    // is refused. Packets of another payload type than the SDP's are ignored (the container's
    // are not checked: it hands over only video).
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override;
    // Type 0: the SDP text (length bytes, or up to a NUL when length is 0).
    void setSDP(std::uint32_t type, const void* text, std::uint32_t length) override;

    std::int32_t videoPayloadType() const { return videoPayloadType_; }
    std::int32_t audioPayloadType() const { return audioPayloadType_; }
    std::span<const std::uint8_t> sps() const { return sps_; }
    std::span<const std::uint8_t> pps() const { return pps_; }
    std::span<const std::uint8_t> subsetSPS() const { return subsetSPS_; }
    // The summary of the last scalability information SEI kept (the layer table starts as one
    // layer of temporal id 0: a stream without one is a single layer).
    const H264ScalabilityInfo& scalabilityInfo() const { return scalability_; }
    std::span<const std::uint8_t> scalabilitySEI() const { return scalabilitySEI_; }

    // The device's status text in a user-data SEI (from the byte after the SEI's NAL header):
    // digitalInputs, stateA, stateV and the motion windows of `record`. Returns false when the
    // SEI holds no status text.
    static bool parseStatusText(std::span<const std::uint8_t> sei, TMediaDataPacketInfo& record);

protected:
    bool writeFrameStart(bool key, const t_RTPView& view) override;
    std::span<const std::uint8_t> parameterSetEntry() const override { return parameterEntry_; }
    void accessUnitEnded() override { prefixNAL_.clear(); }
    // first_mb_in_slice is 0: its ue(v) code is the single bit 1.
    bool startsPicture(std::span<const std::uint8_t> slice) const override {
        return slice.size() >= 2 && (slice[1] & 0x80) != 0;
    }

private:
    // The parser's own frame header, with the pending status text.
    bool writeOwnHeader(bool key, const t_RTPView& view);
    void handlePayload(std::span<const std::uint8_t> payload, const t_RTPView& view);
    void handleNAL(std::span<const std::uint8_t> nal, const t_RTPView& view) override;
    bool isSlice(std::span<const std::uint8_t> nalStart) const override;
    bool openSlice(std::span<const std::uint8_t> nalStart, const t_RTPView& view) override;
    // What an SEI NAL unit's messages are: whether they lie wholly in it, and whether one of them
    // is user data (unregistered), where a device puts its status text.
    struct SEIRead {
        bool wellFormed = true;
        bool userData = false;
        // The first scalability information message: its payload in the scratch buffer.
        bool scalability = false;
        std::size_t scalabilityAt = 0;
        std::size_t scalabilitySize = 0;
    };
    static SEIRead readSEI(std::span<const std::uint8_t> nal, std::vector<std::uint8_t>& scratch);
    void handleSEI(std::span<const std::uint8_t> nal);
    // A scalability information message of `nal` (its payload in seiScratch_): kept with its
    // summary, in an SEI NAL unit of its own, and reported when it reads and differs from the
    // one kept.
    void handleScalabilitySEI(std::span<const std::uint8_t> nal, const SEIRead& read);
    void storeSPS(std::span<const std::uint8_t> nal);
    void storePPS(std::span<const std::uint8_t> nal);
    void rebuildParameterEntry();

    std::int32_t videoPayloadType_ = -1;  // -1 until the SDP names it: every payload type
    std::int32_t audioPayloadType_ = -1;
    std::vector<std::uint8_t> sps_;
    std::vector<std::uint8_t> pps_;
    std::vector<std::uint8_t> userDataSEI_;
    std::vector<std::uint8_t> subsetSPS_;
    std::vector<std::uint8_t> scalabilitySEI_;             // an SEI NAL unit of the kept message alone
    std::vector<std::uint8_t> scalabilityPayload_;         // the kept message's payload
    std::vector<std::uint8_t> refusedScalabilityPayload_;  // the last one that did not read (logged once)
    H264ScalabilityInfo scalability_ = [] {
        H264ScalabilityInfo single;
        single.layers = 1;
        single.layersPerTemporalId[0] = 1;
        return single;
    }();
    TTidewellScalabilityInfo reportedIds_{};  // what eOnScalabilityInfo points at
    std::vector<std::uint8_t> prefixNAL_;
    std::vector<std::uint8_t> parameterEntry_;  // 4-byte length + SPS, 4-byte length + PPS
    bool spsChanged_ = true;
    bool statusTextPending_ = false;
    std::vector<std::uint8_t> seiScratch_;  // an SEI's payload without emulation-prevention bytes
    bool badSEIReported_ = false;
};

}  // namespace QNTR
