// The RTP/JPEG parser (RFC 2435) of the RTSP container: rebuilds each JPEG picture from the
// packets of one frame (main JPEG header, restart marker header, quantization table header)
// by writing the JPEG headers the payload leaves out (DQT, DRI, SOF0, the ITU-T T.81 Annex K.3
// Huffman tables, SOS) in front of the scan data, behind the media frame header.
//
// A frame is pending from its packet with fragment offset 0 to the packet with the marker bit.
// Fragments must follow each other without a hole: a packet whose offset is not where the frame
// ended so far drops the frame, so no picture with missing scan data is delivered. The frame is
// written straight into its block; a frame that would not fit is dropped when the fragment
// arrives, not at the marker.
//
// Ownership: the parser owns its quantization-table cache (Q 128 to 254, kept for its life) and
// the pending block. Threads: fed on its connection's Worker thread.
#pragma once

#include "PacketParser.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace QNTR {

inline constexpr std::uint8_t kRTPJPEGPayloadType = 26;
// Bytes of tables one cached Q value keeps; a larger set is used for its frame, not cached.
inline constexpr std::size_t kRTPJPEGCacheTableBytes = 128;
// Room the JPEG headers get in front of the scan data (SOI, APP0, DQT, DRI, SOF0, DHT, SOS and a
// segment copied from the RTP header extension).
inline constexpr std::uint32_t kRTPJPEGHeaderRoom = 2048;

class PacketParserRTPOverJPG : public PacketParser {
public:
    // info is kept by reference and may be null.
    PacketParserRTPOverJPG(const t_PacketParserCreateInfo* info, e_ParserKind kind = eParserKind_Video);
    ~PacketParserRTPOverJPG() override;

    int initialize(std::uint32_t value) override;
    // (record, extra, packet length, kind value). 0 for a packet taken or ignored (other payload
    // type, a fragment without its frame's start), -1 for a refused one (logged).
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override;
    int getVideoFrameCount(std::int32_t* count) override;
    int getAudioFrameCount(std::int32_t* count) override;

    // The two 64-byte tables (luminance, chrominance, zigzag order) for Q 1 to 99.
    static std::array<std::uint8_t, 128> makeTables(std::uint32_t q);

    // Frames dropped for a hole, an overflow or a failed block (for tests and statistics).
    std::uint32_t droppedFrames() const { return dropped_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    struct Tables {
        std::uint8_t bytes[2 * kRTPJPEGCacheTableBytes];
        std::uint32_t length = 0;
        std::uint8_t precision = 0;  // bit i: table i has 16-bit entries (128 bytes)
    };
    struct Cached {
        std::uint8_t bytes[kRTPJPEGCacheTableBytes];
        std::uint32_t length = 0;
        std::uint8_t precision = 0;
    };

    bool append(std::span<const std::uint8_t> bytes);
    // A later packet of the pending picture: its scan data at fragmentOffset; the marker completes it.
    int continueFrame(const t_RTPView* view, std::span<const std::uint8_t> scan, std::uint32_t fragmentOffset);
    // The picture's size: from the payload header, or from a SOF0 in the packet when that gives 0 x 0.
    void takeSize(std::span<const std::uint8_t> payload, std::uint32_t width, std::uint32_t height);
    bool readTables(std::span<const std::uint8_t> payload, std::uint32_t q, std::size_t* at, Tables* tables);
    // Keeps a JPEG segment the sender put in the RTP header extension, to go right after SOI.
    void takeExtensionSegment(const t_RTPView& view);
    void dropFrame(const char* why);
    void complete();
    int startFrame(t_streamermedia_buffer* record, t_RTPView* view, std::span<const std::uint8_t> payload,
                   std::size_t scanStart, std::uint32_t type, const Tables& tables, std::uint32_t restartInterval,
                   bool deviceHeader);

    std::array<Cached, 127> cache_{};  // Q 128 to 254
    std::uint8_t* frame_ = nullptr;
    std::uint32_t frameSize_ = 0;
    std::uint32_t used_ = 0;
    std::uint32_t nextOffset_ = 0;  // fragment offset the next packet of the frame must have
    std::vector<std::uint8_t> extensionSegment_;
    std::uint32_t dropped_ = 0;
};

}  // namespace QNTR
