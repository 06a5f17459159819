// Audio decoding of one stream into PCM for the audio output: AAC, AMR narrow band and G.711
// with FFmpeg, G.726 with the decoder of G726Decoder.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "CodecSupport.h"
#include "G726Decoder.h"
#include "MediaQueueEntry.h"

// Decodes the audio frames of one stream on the audio render thread. Construction and
// destruction hold CodecOpenLock; decode takes no lock.
//
// PCM written by decode, by media type:
// - G.711 mu-law and A-law (8000 Hz, mono), G.726: 16-bit signed, native byte order;
// - AAC: 32-bit float, two channels interleaved left then right (a mono decode is doubled into
//   both channels, so the output always has the two channels the configuration word declares);
// - AMR narrow band: 32-bit float, mono.
class AudioDecoder {
public:
    // mediaType: a Tidewell audio media type; aacConfig: the 2-byte AudioSpecificConfig, most
    // significant byte first (AAC only); bitPacking: non-zero when G.726 code words are packed
    // most significant bits first; bitRate: bits per second (G.726 code size).
    AudioDecoder(std::uint32_t mediaType, std::uint16_t aacConfig, std::uint8_t bitPacking, int bitRate);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Decodes the payload of entry (all of its entry.frameCount codec frames, one after another:
    // AMR frames as long as their first byte's mode says, those of the other codecs sharing the
    // payload evenly) into buffer, one decoded frame after another, stopping at the first codec
    // frame that decodes to nothing.
    // byteCount: the buffer's capacity in bytes on entry, the bytes written on return. Decoded
    // frames that do not fit in what is left of the capacity are dropped, never written past it.
    // Result: FFmpeg types, the payload bytes consumed when samples came out, else 0; G.726, 1
    // on success, 0 on failure (including a payload whose samples exceed the capacity).
    int decode(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount);

    std::uint32_t mediaType() const { return mediaType_; }
    int bitRate() const { return bitRate_; }
    std::uint8_t bitPacking() const { return bitPacking_; }
    bool isOpen() const { return opened_; }

private:
    int decodeG726(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount);
    int decodeWithCodec(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount);
    // Bytes of the next codec frame in the rest of a payload that holds framesLeft of them.
    std::size_t codecFrameLength(std::span<const std::uint8_t> rest, std::uint32_t framesLeft) const;

    std::uint32_t mediaType_;
    int bitRate_;
    std::uint8_t bitPacking_;
    const AVCodec* codec_ = nullptr;
    CodecContextPtr context_;
    FramePtr frame_;
    PacketPtr packet_;
    G726State g726_;
    bool opened_ = false;
};
