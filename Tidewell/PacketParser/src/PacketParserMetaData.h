// The metadata parser of the RTSP container: gathers the packets of the metadata RTP stream up
// to each marker bit into one frame. Packets that carry the device's frame header (the
// container found it in the maker's RTP header extension) make a frame of their own header and
// payload; plain packets are a text, delivered behind a "metx" frame header.
//
// Ownership: the parser owns its accumulation buffer. Threads: fed on its connection's Worker
// thread.
#pragma once

#include "PacketParser.h"

#include <cstdint>
#include <span>
#include <vector>

namespace QNTR {

inline constexpr std::uint32_t kMetaDataMediaType = 0x20000;
// A metadata frame may not grow beyond this; packets past it without a marker drop the frame.
inline constexpr std::uint32_t kMetaDataMaxFrame = kPacketParserMaxFrameCapacity;
inline constexpr std::uint32_t kMetaDataHeaderSize = 24;  // "metx": the fixed 20 bytes and one word

class PacketParserMetaData : public PacketParser {
public:
    // info is kept by reference and may be null.
    explicit PacketParserMetaData(const t_PacketParserCreateInfo* info);
    ~PacketParserMetaData() override;

    int initialize(std::uint32_t value) override;
    // (record, extra, packet length, kind). 0, or -1 for a packet refused (malformed RTP, no
    // payload) or a frame dropped for its size.
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override;
    int getVideoFrameCount(std::int32_t* count) override;
    int getAudioFrameCount(std::int32_t* count) override;

    // Writes the "metx" frame header for a text of textLength bytes into header (24 bytes).
    static void writeHeader(std::uint8_t* header, std::uint32_t textLength, std::uint32_t seconds,
                            std::uint32_t milliseconds, std::uint8_t digitalInputs);

private:
    int deliver(std::span<const std::uint8_t> frame);
    void reset();

    std::vector<std::uint8_t> accumulated_;
    std::vector<std::uint8_t> output_;
    bool deviceHeader_ = false;
    bool overflow_ = false;
};

}  // namespace QNTR
