// Audio decoding of one stream into PCM for the audio output: AAC, AMR narrow band and G.711
// with FFmpeg, G.726 with the decoder of G726Decoder.h. AAC access units arrive as RFC 3640
// carries them, several to a frame, each at the size the frame header lists for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "CodecSupport.h"
#include "G726Decoder.h"
#include "MediaQueueEntry.h"

// Why the last decode gave less than every codec frame of its entry.
enum class AudioDecodeError {
    kNone,       // every codec frame decoded (or the entry held none)
    kNotOpen,    // the decoder did not open: no configuration, or one the codec refused
    kSizeTable,  // the frame header's size table is missing, unreadable, or lists more bytes than
                 // the payload holds; nothing of the entry was decoded
    kCodec,      // the codec gave nothing for at least one codec frame (the others still decoded)
    kNoRoom,     // decoded samples did not fit the caller's buffer and were dropped
};

// What the last decode did with its entry.
struct AudioDecodeReport {
    std::uint32_t units = 0;    // codec frames the entry announced
    std::uint32_t decoded = 0;  // those that gave samples
    AudioDecodeError error = AudioDecodeError::kNone;
};

// Decodes the audio frames of one stream on the audio render thread. Construction and
// destruction hold CodecOpenLock; decode takes no lock.
//
// PCM written by decode, by media type:
// - G.711 mu-law and A-law (8000 Hz, mono), G.726: 16-bit signed, native byte order;
// - AAC: 32-bit float, two channels interleaved left then right (a mono stream is doubled into
//   both channels, so the output always has two whatever the configuration says);
// - AMR narrow band: 32-bit float, mono.
class AudioDecoder {
public:
    // The longest AudioSpecificConfig taken: a stream description gives at most 255 bytes.
    static constexpr std::size_t kMaxAACConfigBytes = 255;

    // mediaType: a Tidewell audio media type; aacConfig: the AAC AudioSpecificConfig as the
    // stream describes it (AAC only; empty or longer than kMaxAACConfigBytes leaves the decoder
    // unopened); bitPacking: non-zero when G.726 code words are packed most significant bits
    // first; bitRate: bits per second (G.726 code size).
    AudioDecoder(std::uint32_t mediaType, std::span<const std::uint8_t> aacConfig, std::uint8_t bitPacking,
                 int bitRate);
    // The same with a 2-byte AudioSpecificConfig, most significant byte first.
    AudioDecoder(std::uint32_t mediaType, std::uint16_t aacConfig, std::uint8_t bitPacking, int bitRate);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Decodes the payload of entry (its entry.frameCount codec frames, one after another) into
    // buffer, one decoded frame after another.
    // Where each codec frame ends: AAC and G.711 take the sizes the frame header in the entry's
    // information block lists (a single frame may also come without a header and then fills the
    // payload); AMR frames are as long as their first byte's mode says; G.711 without a size
    // table shares the payload evenly. A size table that lists more bytes than the payload
    // holds decodes nothing. A codec frame that decodes to nothing is skipped and the next one
    // decoded.
    // byteCount: the buffer's capacity in bytes on entry, the bytes written on return. Decoded
    // frames that do not fit in what is left of the capacity are dropped, never written past it.
    // Result: FFmpeg types, the payload bytes of the codec frames taken when samples came out,
    // else 0; G.726, 1 on success, 0 on failure (including a payload whose samples exceed the
    // capacity). lastReport() says how many codec frames decoded and why any did not.
    int decode(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount);

    std::uint32_t mediaType() const { return mediaType_; }
    int bitRate() const { return bitRate_; }
    std::uint8_t bitPacking() const { return bitPacking_; }
    bool isOpen() const { return opened_; }
    // The configuration the decoder was opened with (AAC; empty for the other types).
    const std::vector<std::uint8_t>& aacConfig() const { return aacConfig_; }
    const AudioDecodeReport& lastReport() const { return report_; }

    // The sizes of the entry's codec frames from the frame header at the start of its data
    // (infoLength bytes): bytes 20 and 21 hold the fixed-size flag (bit 7) and the frame count,
    // then one 16-bit big-endian size per frame from byte 22 (only the first one when sizes are
    // fixed). Nothing when the information block holds no readable table for frameCount frames;
    // the sizes are not checked against the payload here.
    static std::optional<std::vector<std::uint32_t>> frameSizes(const MediaQueueEntry& entry);

private:
    void open(std::span<const std::uint8_t> aacConfig);
    int decodeG726(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount);
    int decodeWithCodec(const MediaQueueEntry& entry, std::uint8_t* buffer, int* byteCount);
    // The length of every codec frame of the payload, in order; nothing when they cannot be told
    // or do not lie within the payload.
    std::optional<std::vector<std::size_t>> codecFrameLengths(const MediaQueueEntry& entry) const;

    std::uint32_t mediaType_;
    int bitRate_;
    std::uint8_t bitPacking_;
    std::vector<std::uint8_t> aacConfig_;
    const AVCodec* codec_ = nullptr;
    CodecContextPtr context_;
    FramePtr frame_;
    PacketPtr packet_;
    G726State g726_;
    bool opened_ = false;
    AudioDecodeReport report_;
};
