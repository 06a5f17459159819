#include "MediaUnpackAudio.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DataPacket.h"
#include "PacketParser.h"
#include "PacketParserJaskComponent.h"

namespace {

using QNTR::t_RTPView;
using QNTR::t_streamermedia_buffer;

constexpr std::uint32_t kAudioFailed = 0xFFFFFFFFu;  // -1
// Seconds between 1900-01-01 (NTP) and 1970-01-01.
constexpr std::uint32_t kNTPUnixOffset = 2'208'988'800u;
// Access units are gathered this far into the buffer, then moved once behind the header, so
// the header can be written before its length is known: room for the header of the most units
// a payload may hold, with its size table and rate block (536 bytes for 255 units).
constexpr std::uint32_t kAACStaging =
    static_cast<std::uint32_t>(kDataPacketFixedSize) + 4 * ((2 * kRTPM4AUnpackMaxUnits + 5) / 4 + 1);
static_assert(kRTPM4AUnpackMaxUnits <= kDataPacketMaxAudioFrames, "a frame header lists every unit");
static_assert(kAACStaging <= kDataPacketMaxHeaderSize);
constexpr std::uint32_t kAMRNoModeRequest = 0xF0;

enum class AudioKind { PassThrough, AAC, AMR };

struct PassThroughCodec {
    std::uint32_t unpackType;
    std::uint32_t mediaType;
};
constexpr PassThroughCodec kPassThrough[] = {
    {eMediaUnpack_RTSPAudio, kTidewellMediaG711MuLaw},
    {eMediaUnpack_G726, kTidewellMediaG726},
    {eMediaUnpack_G711MuLaw, kTidewellMediaG711MuLaw},
    {eMediaUnpack_G711ALaw, kTidewellMediaG711ALaw},
};

// Frame sizes (TOC byte included) of AMR-NB modes 4.75 to 12.2 kbit/s.
constexpr std::array<std::uint32_t, 8> kAMRFrameSizes{13, 14, 16, 18, 20, 21, 27, 32};

std::uint32_t readBE16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// A carried header goes out as received except for its total length, which must say what the
// frame holds: a device header announcing more than its packet carried would send the receiver
// reading past the frame.
void writeTotalLength(std::uint8_t* header, std::uint32_t frameLength) {
    const std::uint32_t total = frameLength - 4;
    header[0] = static_cast<std::uint8_t>(total >> 24);
    header[1] = static_cast<std::uint8_t>(total >> 16);
    header[2] = static_cast<std::uint8_t>(total >> 8);
    header[3] = static_cast<std::uint8_t>(total);
}

// Hands the current buffer back with `length` bytes (0: empty) as a complete frame.
void releaseFrame(MediaUnpackContext* context, std::uint32_t length) {
    if (context->frameBuffer != nullptr && context->releaseBuffer != nullptr) {
        context->releaseBuffer(context->releaseBufferContext, length, context->frameBuffer, context->lostPackets, 0,
                               kMediaUnpackReleaseComplete);
    }
    context->frameBuffer = nullptr;
    context->frameCapacity = 0;
    context->frameFill = 0;
    context->frameLength = 0;
    context->pieceCopied = 0;
}

// Time and the fields every frame built here carries.
void commonFields(MediaUnpackContext* context, const t_RTPView* view, TMediaDataPacketInfo* record) {
    record->frameType = 0;
    record->digitalInputs = 0;
    record->digitalOutputs = 0;
    record->localTime = 1;
    record->stateA = 0;
    std::uint32_t seconds = view != nullptr ? view->seconds : 0;
    const std::uint32_t milliseconds = view != nullptr ? view->milliseconds : 0;
    if (seconds > kNTPUnixOffset) {
        context->lastSeconds = seconds;
        context->lastMilliseconds = milliseconds;
        seconds -= kNTPUnixOffset;
    }
    record->seconds = seconds;
    record->milliseconds = milliseconds;
}

// Sample rate and channels of the AAC configuration handed over with option 3.
void aacRate(const MediaUnpackContext* context, TMediaDataPacketInfo* record) {
    QNTR::t_JaskAACConfig config;
    static_assert(sizeof(config) == sizeof(context->aacConfig));
    std::memcpy(&config, context->aacConfig, sizeof(config));
    // The writer wants both or neither; a rate a 24-bit field cannot hold, or channels beyond a
    // byte, count as not given.
    if (config.sampleRate > 0 && config.sampleRate <= 0xFFFFFF && config.channels > 0 && config.channels <= 0xFF) {
        record->sampleRate = static_cast<std::uint32_t>(config.sampleRate);
        record->channels = static_cast<std::uint8_t>(config.channels);
    } else {
        record->sampleRate = 0;
        record->channels = 0;
    }
}

// The carried header: read into the record from a copy (the reader rewrites AMR rate bytes,
// and the packet is the receiver's). Returns false when it cannot be read.
bool readCarriedHeader(const std::uint8_t* header, std::uint32_t length, TMediaDataPacketInfo* record) {
    if (length < kDataPacketFixedSize || length > kDataPacketMaxHeaderSize) {
        return false;
    }
    std::uint8_t scratch[kDataPacketMaxHeaderSize];
    std::memcpy(scratch, header, length);
    std::memset(record, 0, sizeof(*record));
    record->data = scratch;
    record->recordSize = kTidewellMediaPacketInfoSize;
    const bool ok = DataPacket_Parse(record, length) == kDataPacketOk && record->headerLength <= length;
    record->data = nullptr;
    return ok;
}

// Payload (after a carried header) of the input record.
struct AudioPayload {
    const std::uint8_t* data;
    std::uint32_t length;
    const std::uint8_t* carried;  // the carried header, null without one
    std::uint32_t carriedLength;
};

std::uint32_t buildPassThrough(MediaUnpackContext* context, const t_RTPView* view, const AudioPayload& in,
                               TMediaDataPacketInfo* record, std::uint32_t mediaType) {
    std::uint8_t* start = context->frameBuffer;
    const std::uint32_t capacity = context->frameCapacity;
    if (in.carried != nullptr) {
        if (record->mediaType < 256) {
            releaseFrame(context, 0);  // not audio: nothing to deliver
            return 0;
        }
        const std::uint64_t length = std::uint64_t{in.carriedLength} + in.length;
        if (length > capacity) {
            releaseFrame(context, 0);
            return kMediaUnpackTooLarge;
        }
        std::memcpy(start, in.carried, in.carriedLength);
        if (in.length != 0) {
            std::memcpy(start + in.carriedLength, in.data, in.length);
        }
        writeTotalLength(start, static_cast<std::uint32_t>(length));
        releaseFrame(context, static_cast<std::uint32_t>(length));
        return 0;
    }
    std::memset(record, 0, sizeof(*record));
    record->mediaType = mediaType;
    record->frameCount = 1;
    record->fixedFrameSize = 0;
    record->sampleRate = 8000;
    record->channels = 1;
    if (mediaType == kTidewellMediaG726) {
        // The audio parameter block (option 5) starts with the bit rate and the AAL2-packing flag.
        std::uint32_t bitRate = 0;
        std::memcpy(&bitRate, context->audioParameters, sizeof(bitRate));
        record->codecParameter.value = bitRate & 0xFFFFFF;
        record->codecParameter.flag = context->audioParameters[4] != 0 ? 1 : 0;
    }
    commonFields(context, view, record);
    record->data = start;
    if (DataPacket_WriteHeader(record, capacity) != kDataPacketOk ||
        std::uint64_t{record->headerLength} + in.length > capacity ||
        DataPacket_SetFrameSize(record, 0, in.length) != kDataPacketOk) {
        releaseFrame(context, 0);
        return kMediaUnpackTooLarge;
    }
    if (in.length != 0) {
        std::memcpy(start + record->headerLength, in.data, in.length);
    }
    releaseFrame(context, record->headerLength + in.length);
    return 0;
}

std::uint32_t buildAAC(MediaUnpackContext* context, const t_RTPView* view, const AudioPayload& in,
                       TMediaDataPacketInfo* record) {
    auto* unpack = static_cast<RTPM4AUnpack*>(context->aacContext);
    std::uint8_t* start = context->frameBuffer;
    const std::uint32_t capacity = context->frameCapacity;
    if (unpack == nullptr || capacity <= kAACStaging) {
        releaseFrame(context, 0);
        return unpack == nullptr ? kAudioFailed : kMediaUnpackTooLarge;
    }
    RTPM4AUnpackOptions options{};
    options.version = kRTPM4AUnpackVersion;
    options.flags = kRTPM4ASetInput | kRTPM4ASetOutput;
    options.input = in.data;
    options.inputLength = in.length;
    options.output = start + kAACStaging;
    options.outputRoom = capacity - kAACStaging;
    std::uint32_t sizes[kRTPM4AUnpackMaxUnits] = {};
    RTPM4AUnpackResult result{sizes, 0, 0, 0};
    if (RTPM4AUnpack_SetOptions(unpack, &options) != 0) {
        releaseFrame(context, 0);
        return kAudioFailed;
    }
    const int unpacked = RTPM4AUnpack_Unpack(unpack, &result);
    if (unpacked != 0) {
        releaseFrame(context, 0);
        return unpacked == kRTPM4AUnpackNoRoom || unpacked == kRTPM4AUnpackTooMany ? kMediaUnpackTooLarge
                                                                                   : kAudioFailed;
    }
    if (result.count == 0) {
        releaseFrame(context, 0);  // no access unit: nothing to deliver
        return 0;
    }
    if (in.carried == nullptr) {
        std::memset(record, 0, sizeof(*record));
        record->mediaType = kTidewellMediaAAC;
        aacRate(context, record);
        commonFields(context, view, record);
    }
    record->frameCount = result.count;
    record->fixedFrameSize = 0;
    record->data = start;
    if (DataPacket_WriteHeader(record, kAACStaging) != kDataPacketOk) {
        releaseFrame(context, 0);
        return kAudioFailed;
    }
    if (in.carried != nullptr) {
        DataPacket_CopyTimeZone(record, in.carried, in.carriedLength);
    }
    for (std::uint32_t i = 0; i < result.count; ++i) {
        DataPacket_SetFrameSize(record, i, sizes[i]);
    }
    std::memmove(start + record->headerLength, start + kAACStaging, result.total);
    releaseFrame(context, record->headerLength + result.total);
    return 0;
}

// An AMR table-of-contents entry of a speech frame with its quality bit set: F and the two
// padding bits aside, 0x04 + 8 x mode for the modes 0 to 7.
bool validTOCEntry(std::uint8_t entry) {
    return (entry & 0x07) == 0x04 && ((entry >> 3) & 0x0F) < kAMRFrameSizes.size();
}

std::uint32_t buildAMR(MediaUnpackContext* context, const t_RTPView* view, const AudioPayload& in,
                       TMediaDataPacketInfo* record) {
    std::uint8_t* start = context->frameBuffer;
    const std::uint32_t capacity = context->frameCapacity;
    const std::uint8_t* p = in.data;
    const std::uint32_t length = in.length;
    // Codec mode request: 0xF0 (none) or a mode 0 to 7 in the high nibble; it asks something
    // of the sender's peer and says nothing about this payload's frames.
    const std::uint8_t cmr = p[0];
    if (cmr != kAMRNoModeRequest && (cmr & 0x80) != 0) {
        releaseFrame(context, 0);
        return kAudioFailed;
    }
    // Table of contents: entries with the F bit (0x80) set, then the last one.
    std::uint32_t count = 0;
    std::uint32_t at = 1;
    for (;;) {
        if (at >= length) {
            releaseFrame(context, 0);  // the table runs off the payload
            return kAudioFailed;
        }
        const std::uint8_t entry = p[at++];
        ++count;
        if ((entry & 0x80) == 0) {
            break;
        }
    }
    const std::uint8_t* toc = p + 1;
    const std::uint32_t speechStart = at;
    // Every frame's size from its own entry; all of them must be in the payload.
    std::uint64_t total = 0;
    bool fixed = true;
    const std::uint32_t firstSize = kAMRFrameSizes[(toc[0] >> 3) & 0x0F & 7];
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!validTOCEntry(toc[i])) {
            releaseFrame(context, 0);
            return kAudioFailed;
        }
        const std::uint32_t size = kAMRFrameSizes[(toc[i] >> 3) & 0x0F];
        fixed = fixed && size == firstSize;
        total += size;
    }
    const std::uint64_t speech = total - count;  // TOC bytes are not in the speech data
    if (speechStart + speech > length) {
        releaseFrame(context, 0);
        return kAudioFailed;
    }
    if (count > kDataPacketMaxAudioFrames) {
        releaseFrame(context, 0);
        return kMediaUnpackTooLarge;
    }
    if (in.carried == nullptr) {
        std::memset(record, 0, sizeof(*record));
        record->mediaType = kTidewellMediaAMR;
        commonFields(context, view, record);
    } else {
        record->mediaType = kTidewellMediaAMRStorage;
    }
    record->frameCount = count;
    record->fixedFrameSize = fixed ? 1 : 0;
    record->data = start;
    // Every size is known before a byte is copied: the header goes first, the frames right
    // behind it, each checked against the buffer.
    if (DataPacket_WriteHeader(record, capacity) != kDataPacketOk ||
        std::uint64_t{record->headerLength} + total > capacity) {
        releaseFrame(context, 0);
        return kMediaUnpackTooLarge;
    }
    if (in.carried != nullptr) {
        DataPacket_CopyTimeZone(record, in.carried, in.carriedLength);
    }
    std::uint8_t* out = start + record->headerLength;
    const std::uint8_t* from = p + speechStart;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t size = kAMRFrameSizes[(toc[i] >> 3) & 0x0F];
        DataPacket_SetFrameSize(record, i, size);
        // Storage form: the entry without its F bit, then the speech bytes.
        *out++ = static_cast<std::uint8_t>(toc[i] & 0x7C);
        std::memcpy(out, from, size - 1);
        out += size - 1;
        from += size - 1;
    }
    releaseFrame(context, record->headerLength + static_cast<std::uint32_t>(total));
    return 0;
}

}  // namespace

// ---- AU unpacker -------------------------------------------------------------------------------

int RTPM4AUnpack_Create(RTPM4AUnpack** out, const RTPM4AUnpackCreateParams* params) {
    if (out == nullptr || params == nullptr) {
        return -1;
    }
    *out = nullptr;
    if ((params->version & 0xFFFFFFu) != kRTPM4AUnpackVersion) {
        return static_cast<int>(kMediaUnpackInvalidVersion);
    }
    if (params->mode != kRTPM4AUnpackMode) {
        return -1;
    }
    auto* unpack = static_cast<RTPM4AUnpack*>(std::calloc(1, sizeof(RTPM4AUnpack)));
    if (unpack == nullptr) {
        return -1;
    }
    unpack->mode = kRTPM4AUnpackMode;
    unpack->input = params->input;
    unpack->inputLength = params->input != nullptr ? params->inputLength : 0;
    unpack->sizeLength = kRTPM4ASizeLength;
    unpack->indexLength = kRTPM4AIndexLength;
    unpack->indexDeltaLength = kRTPM4AIndexDeltaLength;
    *out = unpack;
    return 0;
}

int RTPM4AUnpack_SetOptions(RTPM4AUnpack* unpack, const RTPM4AUnpackOptions* options) {
    if (unpack == nullptr || options == nullptr) {
        return -1;
    }
    if ((options->version & 0xFFFFFFu) != kRTPM4AUnpackVersion) {
        return static_cast<int>(kMediaUnpackInvalidVersion);
    }
    if ((options->flags & kRTPM4ACheckLengths) != 0 &&
        (options->sizeLength != static_cast<std::int32_t>(kRTPM4ASizeLength) ||
         options->indexLength != static_cast<std::int32_t>(kRTPM4AIndexLength) ||
         options->indexDeltaLength != static_cast<std::int32_t>(kRTPM4AIndexDeltaLength) ||
         options->ctsDeltaLength != 0 || options->dtsDeltaLength != 0)) {
        return -1;
    }
    if ((options->flags & kRTPM4ASetInput) != 0) {
        unpack->input = options->input;
        unpack->inputLength = options->input != nullptr ? options->inputLength : 0;
    }
    if ((options->flags & kRTPM4ASetOutput) != 0) {
        unpack->output = options->output;
        unpack->outputRoom = options->output != nullptr ? options->outputRoom : 0;
    }
    return 0;
}

int RTPM4AUnpack_Unpack(RTPM4AUnpack* unpack, RTPM4AUnpackResult* result) {
    if (unpack == nullptr || result == nullptr || result->sizes == nullptr) {
        return -1;
    }
    result->count = 0;
    result->total = 0;
    result->consumed = 0;
    const std::uint8_t* p = unpack->input;
    const std::uint32_t length = unpack->inputLength;
    if (p == nullptr || length < 2) {
        return kRTPM4AUnpackShort;
    }
    // AU-headers length in bits; the headers themselves must lie in the payload after it.
    const std::uint32_t headerBits = readBE16(p);
    const std::uint32_t headerWidth = unpack->sizeLength + unpack->indexLength;  // 16
    if (headerBits > 8 * (length - 2) || headerBits % headerWidth != 0) {
        return kRTPM4AUnpackShort;
    }
    const std::uint32_t count = headerBits / headerWidth;
    if (count > kRTPM4AUnpackMaxUnits) {
        return kRTPM4AUnpackTooMany;
    }
    const std::uint32_t headerBytes = headerBits / 8;
    std::uint32_t sizes[kRTPM4AUnpackMaxUnits] = {};
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The size is the header's top 13 bits; the 3-bit index (delta) below it is not used.
        sizes[i] = readBE16(p + 2 + 2 * i) >> unpack->indexLength;
        total += sizes[i];
    }
    const std::uint64_t consumed = 2 + std::uint64_t{headerBytes} + total;
    if (consumed > length) {
        return kRTPM4AUnpackShort;
    }
    if (total > 0 && (unpack->output == nullptr || total > unpack->outputRoom)) {
        return kRTPM4AUnpackNoRoom;
    }
    if (total > 0) {
        std::memcpy(unpack->output, p + 2 + headerBytes, total);
    }
    std::copy(sizes, sizes + count, result->sizes);
    result->count = count;
    result->total = static_cast<std::uint32_t>(total);
    result->consumed = static_cast<std::uint32_t>(consumed);
    unpack->input += consumed;
    unpack->inputLength -= static_cast<std::uint32_t>(consumed);
    unpack->output += total;
    unpack->outputRoom -= static_cast<std::uint32_t>(total);
    return 0;
}

int RTPM4AUnpack_Destroy(RTPM4AUnpack** unpack) {
    if (unpack != nullptr) {
        std::free(*unpack);
        *unpack = nullptr;
    }
    return 0;
}

// ---- Hooks -------------------------------------------------------------------------------------

std::uint32_t AACUnpack_CreateHook(MediaUnpackContext* context) {
    const RTPM4AUnpackCreateParams params{kRTPM4AUnpackVersion, kRTPM4AUnpackMode, nullptr, 0};
    RTPM4AUnpack* unpack = nullptr;
    if (RTPM4AUnpack_Create(&unpack, &params) != 0) {
        return kAudioFailed;
    }
    context->aacContext = unpack;
    return 0;
}

void AACUnpack_DestroyHook(MediaUnpackContext* context) {
    auto* unpack = static_cast<RTPM4AUnpack*>(context->aacContext);
    RTPM4AUnpack_Destroy(&unpack);
    context->aacContext = nullptr;
}

int AACUnpack_ConfigureHook(MediaUnpackContext* context) {
    auto* unpack = static_cast<RTPM4AUnpack*>(context->aacContext);
    if (unpack == nullptr) {
        return -1;
    }
    QNTR::t_JaskAACConfig config;
    std::memcpy(&config, context->aacConfig, sizeof(config));
    RTPM4AUnpackOptions options{};
    options.version = kRTPM4AUnpackVersion;
    options.flags = kRTPM4ACheckLengths;
    options.sizeLength = config.sizeLength;
    options.indexLength = config.indexLength;
    options.indexDeltaLength = config.indexDeltaLength;
    options.ctsDeltaLength = config.ctsDeltaLength;
    options.dtsDeltaLength = config.dtsDeltaLength;
    return RTPM4AUnpack_SetOptions(unpack, &options);
}

std::uint32_t AudioUnpack_AMRFrameSize(std::uint32_t frameType) {
    return frameType < kAMRFrameSizes.size() ? kAMRFrameSizes[frameType] : 0;
}

std::uint32_t AudioUnpack_InputPacket(MediaUnpackContext* context, t_streamermedia_buffer* record) {
    if (context == nullptr || record == nullptr) {
        return kMediaUnpackNotMine;
    }
    const t_RTPView* view = record->rtp;
    AudioPayload in{record->payload, record->payload != nullptr ? record->payloadLength : 0, nullptr, 0};
    TMediaDataPacketInfo frame;
    std::memset(&frame, 0, sizeof(frame));
    AudioKind kind = AudioKind::PassThrough;
    std::uint32_t mediaType = 0;
    if (view != nullptr && view->extension != 0) {
        // The device's own frame header in front of the payload, as long as the container said.
        const std::uint32_t headerLength = view->containerOffset;
        if (in.data == nullptr || headerLength > in.length || !readCarriedHeader(in.data, headerLength, &frame)) {
            return kMediaUnpackNotMine;
        }
        in.carried = in.data;
        in.carriedLength = headerLength;
        in.data += headerLength;
        in.length -= headerLength;
        if (frame.mediaType == kTidewellMediaAAC) {
            kind = AudioKind::AAC;
        } else if (frame.mediaType == kTidewellMediaAMR) {
            kind = AudioKind::AMR;
        }
    } else {
        switch (context->unpackType) {
        case eMediaUnpack_AMR:
            kind = AudioKind::AMR;
            break;
        case eMediaUnpack_AAC:
            kind = AudioKind::AAC;
            break;
        default: {
            const auto* codec =
                std::find_if(std::begin(kPassThrough), std::end(kPassThrough),
                             [&](const PassThroughCodec& c) { return c.unpackType == context->unpackType; });
            if (codec == std::end(kPassThrough)) {
                return kMediaUnpackNotMine;
            }
            mediaType = codec->mediaType;
            break;
        }
        }
    }
    const std::uint32_t requested = MediaUnpack_RequestBuffer(context, kMediaUnpackRequestAudio);
    if (requested != 0) {
        return requested;
    }
    if (kind != AudioKind::PassThrough && in.length == 0) {
        // Nothing to unpack: the carried header alone, or nothing.
        if (in.carried != nullptr && in.carriedLength <= context->frameCapacity) {
            std::memcpy(context->frameBuffer, in.carried, in.carriedLength);
            writeTotalLength(context->frameBuffer, in.carriedLength);
            releaseFrame(context, in.carriedLength);
        } else {
            releaseFrame(context, 0);
        }
        return 0;
    }
    switch (kind) {
    case AudioKind::AAC:
        return buildAAC(context, view, in, &frame);
    case AudioKind::AMR:
        return buildAMR(context, view, in, &frame);
    case AudioKind::PassThrough:
        break;
    }
    return buildPassThrough(context, view, in, &frame, mediaType);
}
