// The Velk parser (parser family 1): a container with a video component (always) and an audio
// component (when initialised with a non-zero value), each driving the media-unpack engine's
// Velk hooks (VelkUnpack.h).
//
// Input contract (the Velk streamer's media paths):
//   inputPacket(record, nullptr, 0, kind) with kind 2 for video, 1 for audio.
//   - HTTP fall-back: the streamer first calls setFrameMode(0) (stream mode) and then hands every
//     chunk of the response with record->payload/payloadLength = the chunk (the first chunk
//     starts with the response header), kind 2; record->rtp is not read.
//   - Media sockets (UDP or TCP): every packet as the media socket received it, with
//     record->payload = packet area + 8, record->payloadLength = bytes received - 8 (0 when 8 or
//     fewer), record->payloadOffset = 8, record->unit = the packet area, and record->rtp pointing
//     at the socket's information block: rtp->sequence = header bytes 6-7 (little-endian value),
//     rtp->seconds and rtp->milliseconds = the packet's time (decoded from header bytes 0-5,
//     local standard time), rtp->marker = the key-frame flag. A payload above 1,600 bytes (a TCP
//     length field outside 10 to 1,610 that got this far) is refused.
//   The initialise value selects the video mode: non-zero frame mode (sockets), 0 stream mode.
//
// Ownership: the container owns its components; the video component owns its 307,200-byte frame
// area, in which pictures are assembled before they are copied into a frame block of their own
// size. Threads: fed on its connection's Worker thread; the setters are called before streaming.
#pragma once

#include "PacketParser.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace QNTR {

// The video component's frame area: a picture larger than this is dropped.
inline constexpr std::uint32_t kVelkFrameArea = 307'200;

class PacketParserVelk;

class PacketParserVelkComponent : public PacketParser {
public:
    // kind: eParserKind_Audio or eParserKind_Video; container receives the stream's text.
    PacketParserVelkComponent(e_ParserKind kind, PacketParserVelk* container, const t_PacketParserCreateInfo* info);
    ~PacketParserVelkComponent() override;

    // Registers the Velk hooks and creates the unpack context (a second call returns -1).
    // Audio: G.722.1 packets (unpack type 3). Video: frame mode (type 2) for a non-zero value,
    // stream mode (type 1) for 0.
    int initialize(std::uint32_t value) override;
    // kind 1: an audio packet; otherwise video. Returns the engine's result; -1 without context.
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override;
    // Video: a mode other than the current one restarts the stream in that mode.
    void setFrameMode(std::uint32_t mode) override;
    // Video: the frame area. Audio: as the base.
    std::uint8_t* getBuffer(std::uint32_t requestKind, std::uint32_t* size, std::uint32_t* offset) override;
    // Video: a complete picture in the frame area is copied into a block and delivered; a
    // picture that overflowed the area (continued) is dropped whole. Audio: as the base.
    int onReleaseBuf(std::uint32_t length, std::uint8_t* buffer, std::uint32_t lost, std::uint32_t offset,
                     std::uint32_t mode) override;
    int getVideoFrameCount(std::int32_t* count) override;
    int getAudioFrameCount(std::int32_t* count) override;

private:
    PacketParserVelk* container_;
    std::uint32_t frameMode_ = 0;
    std::vector<std::uint8_t> frameArea_;
    bool continued_ = false;  // the picture in the area overflowed it
};

class PacketParserVelk : public PacketParser {
public:
    explicit PacketParserVelk(const t_PacketParserCreateInfo* info);
    ~PacketParserVelk() override;

    // -1 when the components exist already. Creates the video component and, for a non-zero
    // value, the audio component; -1 (and none kept) when one fails.
    int initialize(std::uint32_t value) override;
    void setMediaCallback(MediaCallback callback) override;
    void setMediaCCallback(void* context, MediaCCallback callback) override;
    void setEventCallback(EventCallback callback) override;
    // Raises event 47; kind 1 goes to the audio component, 2 to the video one; -1 for another
    // kind or a missing component.
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override;
    // The video component gets the text with flag 1 (the audio one when there is no video).
    int setAppData(const char* text, std::uint32_t flags) override;
    int getVideoFrameCount(std::int32_t* count) override;
    int getAudioFrameCount(std::int32_t* count) override;
    void setFrameMode(std::uint32_t mode) override;

    PacketParserVelkComponent* audio() const { return audio_.get(); }
    PacketParserVelkComponent* video() const { return video_.get(); }

protected:
    virtual std::unique_ptr<PacketParserVelkComponent> createComponent(e_ParserKind kind);

private:
    std::unique_ptr<PacketParserVelkComponent> audio_;
    std::unique_ptr<PacketParserVelkComponent> video_;
};

}  // namespace QNTR
