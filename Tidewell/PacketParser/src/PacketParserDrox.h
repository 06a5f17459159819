// The Drox parser (parser family 2): a container with an audio and a video component, each
// driving the media-unpack engine's Drox hook (DroxUnpack.h, unpack type 5).
//
// Input contract: the Drox media modes call, for every complete media packet,
//   inputPacket(record, packet, length, 0)
// with packet pointing at the packet's first byte and length its byte count; record is the
// mode's own media buffer record (its fields are overwritten here, its rtp pointer is restored
// before the call returns). The packet:
//   bytes 0-1  packet length L, big-endian, counting the whole packet
//   bytes 2-3  sequence number, big-endian
//   byte 4     bits 5-4 media kind (1 audio, 2 video, 3 other), bits 1-0 the video fragment
//              position (0 whole frame, 1 first, 2 last, 3 middle)
//   bytes 5-   payload: a frame starting with the media frame header, or a fragment of one
// A packet shorter than 5 bytes, or whose L is below 5 or above length, is refused (-1) and
// changes nothing; bytes after L are ignored. Kind 3 is ignored (0).
//
// Ownership: the container owns its two components; each component owns its unpack context.
// Threads: fed on its connection's Worker thread; the setters are called before streaming.
#pragma once

#include "PacketParser.h"

#include <cstdint>
#include <memory>

namespace QNTR {

// Bytes of the Drox packet header in front of the payload.
inline constexpr std::uint32_t kDroxPacketHeader = 5;
// Added to a key frame header's total length for the frame's capacity.
inline constexpr std::uint32_t kDroxFrameCapacitySlack = 36;

class PacketParserDroxComponent : public PacketParser {
public:
    // kind: eParserKind_Audio or eParserKind_Video. info is kept by reference and may be null.
    PacketParserDroxComponent(e_ParserKind kind, const t_PacketParserCreateInfo* info);
    ~PacketParserDroxComponent() override;

    // Registers the Drox hook, creates the unpack context (a second call returns -1) and resets
    // it to unpack type 5.
    int initialize(std::uint32_t value) override;
    // record as the container fills it (its rtp view: sequence, payloadType = kind, marker =
    // fragment position). kind 2: a payload starting with a "h263", "jpeg" or "mp4v" frame
    // header sets the frame capacity from its total length, any other leaves the default.
    // Returns the engine's result (0 on success); -1 without a context or record.
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override;
    int getVideoFrameCount(std::int32_t* count) override;
    int getAudioFrameCount(std::int32_t* count) override;
};

class PacketParserDrox : public PacketParser {
public:
    explicit PacketParserDrox(const t_PacketParserCreateInfo* info);
    ~PacketParserDrox() override;

    // Initialises both components; returns 0.
    int initialize(std::uint32_t value) override;
    void setMediaCallback(MediaCallback callback) override;
    void setMediaCCallback(void* context, MediaCCallback callback) override;
    void setEventCallback(EventCallback callback) override;
    // See the input contract above. Raises event 47 first. Returns the component's result, 0 for
    // an ignored kind, -1 for a refused packet.
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* packet, std::uint32_t length,
                    std::uint32_t value) override;
    // The video component gets the text with flag 1 (the audio one when there is no video).
    int setAppData(const char* text, std::uint32_t flags) override;
    int getVideoFrameCount(std::int32_t* count) override;
    int getAudioFrameCount(std::int32_t* count) override;

    PacketParserDroxComponent* audio() const { return audio_.get(); }
    PacketParserDroxComponent* video() const { return video_.get(); }

private:
    std::unique_ptr<PacketParserDroxComponent> audio_;
    std::unique_ptr<PacketParserDroxComponent> video_;
    t_RTPView view_{};
};

}  // namespace QNTR
