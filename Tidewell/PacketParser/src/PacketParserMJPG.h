// The parser of an MJPEG multipart server-push stream: the MJPEG streamer hands it each part it
// cut out of the HTTP body (part headers included), and the engine's server-push hook
// (ServerPush.h) turns the parts into JPEG frames behind the media frame header.
//
// Ownership: the parser owns its unpack context (and through it the server-push state). Threads:
// fed on its connection's Worker thread.
#pragma once

#include "PacketParser.h"

#include <cstdint>
#include <span>

namespace QNTR {

class PacketParserMJPG : public PacketParser {
public:
    // info is kept by reference and may be null.
    explicit PacketParserMJPG(const t_PacketParserCreateInfo* info);
    ~PacketParserMJPG() override;

    // Registers the server-push hook, creates the unpack context (a second call returns -1),
    // selects unpack type 0 and binds the application text to setAppData (flag 1).
    int initialize(std::uint32_t value) override;
    // (record, extra, part content length, kind): record->payload/payloadLength is the part.
    // -1 without a context; else the engine's result (0, kMediaUnpackNoBuffer,
    // kMediaUnpackTooLarge...).
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override;
    int getVideoFrameCount(std::int32_t* count) override;
    int getAudioFrameCount(std::int32_t* count) override;
    // Completes a picture with the size its SOF0 segment gave.
    int onReleaseBuf(std::uint32_t length, std::uint8_t* buffer, std::uint32_t lost, std::uint32_t offset,
                     std::uint32_t mode) override;

    // The device's frame header in a part: the first tag-1 item of the maker segment that
    // follows SOI and the APP0 segment, after the part headers. Empty when there is none. Never
    // reads outside part.
    static std::span<const std::uint8_t> findDeviceHeader(std::span<const std::uint8_t> part);
    // The frame capacity for a part of the given content length: 1.5 times it (0 gives
    // 5,000,000), computed without overflow; at least the length plus the longest frame header.
    static std::uint64_t frameCapacityFor(std::uint32_t contentLength);
};

}  // namespace QNTR
