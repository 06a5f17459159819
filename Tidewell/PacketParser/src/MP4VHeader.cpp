/*
 * Reads the headers of an MPEG-4 Visual stream, or of its short-header form, from a bit reader,
 * without decoding picture data. MP4VHeader_ReadSequence takes the video object start code and
 * leaves the layer header for MP4VHeader_ReadLayer; MP4VHeader_FindPicture, MP4VHeader_ReadGroup
 * and MP4VHeader_ReadPicture follow. On a short-header stream the first two leave the picture
 * start code unread for MP4VHeader_ReadShortHeader. The shared state is the reader's position:
 * nothing here rewinds it, so a failure leaves it where reading stopped. The create and destroy
 * functions manage the context that holds the reader and header records.
 */
#include "MP4VHeader.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Start codes are compared with the whole 32-bit window: the bytes 00 00 01 B0 read as 0x1B0, so
// one comparison checks both the prefix and the code byte.
constexpr std::uint32_t kVisualObjectSequence = 0x1B0;
constexpr std::uint32_t kUserData = 0x1B2;
constexpr std::uint32_t kGroupOfVops = 0x1B3;
constexpr std::uint32_t kVisualObject = 0x1B5;
constexpr std::uint32_t kVop = 0x1B6;

bool isStartCode(std::uint32_t w) { return w >= 0x100 && w <= 0x1FF; }

bool isVideoObject(std::uint32_t w) { return w >= 0x100 && w <= 0x11F; }

bool isVideoObjectLayer(std::uint32_t w) { return w >= 0x120 && w <= 0x12F; }

// The 22-bit short-header picture start code at the current bit.
bool isShortHeaderStart(std::uint32_t w) { return w >= 0x8000 && w <= 0x83FF; }

// Index 31 is the next bit of the stream and lower indexes are later bits, so a field table maps
// onto the window from the top down.
bool bit(std::uint32_t w, int index) { return ((w >> index) & 1u) != 0; }

// Both ends are included: bits(w, 30, 28) takes three bits. The field must be narrower than 32
// bits, or the shift that builds the mask is undefined.
std::uint32_t bits(std::uint32_t w, int high, int low) { return (w >> low) & ((1u << (high - low + 1)) - 1); }

bool skipBits(BitReader* r, std::uint32_t count) { return BitReader_SkipBits(r, count) == kBitReaderOk; }

bool skipBytes(BitReader* r, std::uint32_t count) { return BitReader_SkipBytes(r, count) == kBitReaderOk; }

// The bits read stand at the top of *window, not at the bottom: after a read of 2 bits the value
// is window >> 30.
bool getBits(BitReader* r, std::uint32_t count, std::uint32_t* window) {
    return BitReader_GetBits(r, count, window) == kBitReaderOk;
}

std::uint32_t peek(const BitReader* r) { return BitReader_PeekBits(r); }

// The number of bits needed to write value; 0 needs none.
std::uint32_t bitLength(std::uint32_t value) { return static_cast<std::uint32_t>(std::bit_width(value)); }

// Sizing and creation both take their record from here, so that the size reported to the caller is
// worked out for the same reader that is later created.
BitReaderCreateInfo readerRecord(void* memory) {
    BitReaderCreateInfo info{};
    info.tag = kBitReaderTag;
    info.maxRefills = 1;
    info.mode = kBitReaderLinear;
    info.memory = memory;
    return info;
}

// Only the low 24 bits of the tag are compared; its top byte may hold anything.
bool validRecord(const MP4VUnpackCreateInfo* info) { return info != nullptr && (info->tag & 0xFFFFFFu) == 1; }

// Reads the rest of a quantiser matrix: 8-bit values until one is 0 or 63 have been read (the
// first value was skipped with the flags before it).
bool skipMatrixRest(BitReader* r) {
    for (int i = 0; i < 63; ++i) {
        std::uint32_t w = 0;
        if (!getBits(r, 8, &w)) {
            return false;
        }
        // A zero ends the list early and is itself consumed, so the reader stands right after it.
        if ((w >> 24) == 0) {
            break;
        }
    }
    return true;
}

}  // namespace

// Bytes the caller must supply in info->memory; 0 for an invalid record.
std::size_t MP4VUnpack_ContextSize(const MP4VUnpackCreateInfo* info) {
    if (!validRecord(info)) {
        return 0;
    }
    const BitReaderCreateInfo reader = readerRecord(nullptr);
    // The caller's block may start at any address, so alignment can cost up to alignof - 1 bytes.
    // With an alignment of 8 that is 7 bytes, and the bit reader's share still fits behind the
    // context.
    return sizeof(MP4VUnpackReader) + alignof(MP4VUnpackReader) - 1 + BitReader_ContextSize(&reader);
}

// Builds the context in the caller's block when info->memory is set, otherwise in an allocation of
// its own. *out is written only on success.
int MP4VUnpack_CreateReader(MP4VUnpackReader** out, const MP4VUnpackCreateInfo* info) {
    if (out == nullptr || !validRecord(info)) {
        return kMP4VFailed;
    }
    MP4VUnpackReader* c = nullptr;
    void* own = nullptr;
    void* readerMemory = nullptr;
    if (info->memory != nullptr) {
        // The caller's block must hold at least this many bytes, since all of them are cleared
        // before the context is placed.
        std::size_t space = MP4VUnpack_ContextSize(info);
        std::memset(info->memory, 0, space);
        void* raw = info->memory;
        void* place = std::align(alignof(MP4VUnpackReader), sizeof(MP4VUnpackReader), raw, space);
        c = new (place) MP4VUnpackReader{};
        c->externalMemory = 1;
        // The bit reader's memory begins directly behind the context, so the caller must keep the
        // whole block until the context is destroyed.
        readerMemory = c + 1;
    } else {
        own = std::calloc(1, sizeof(MP4VUnpackReader));
        if (own == nullptr) {
            return kMP4VFailed;
        }
        c = new (own) MP4VUnpackReader{};
        c->memoryToFree = own;
    }
    // These pointers refer to records inside the context itself, so a bytewise copy of the context
    // would still point into the original.
    c->sequence = &c->sequenceRecord;
    c->layer = &c->layerRecord;
    c->groupFlag = &c->groupFlagRecord;
    c->picture = &c->pictureRecord;
    c->shortHeader = &c->shortHeaderRecord;
    const BitReaderCreateInfo reader = readerRecord(readerMemory);
    if (BitReader_Create(&c->reader, &reader) != kBitReaderOk) {
        // With caller memory own is null and this frees nothing; that block stays the caller's.
        std::free(own);
        return kMP4VFailed;
    }
    c->geometryChanged = 1;
    // No valid source format is -1 (MP4VHeader_ReadShortHeader accepts 1 to 5), so the first
    // picture cannot match an earlier format.
    c->lastSourceFormat = -1;
    *out = c;
    return kMP4VOk;
}

// A null argument or an already cleared context counts as success, so a second call through the
// same pointer does nothing.
int MP4VUnpack_DestroyReader(MP4VUnpackReader** context) {
    if (context == nullptr || *context == nullptr) {
        return kMP4VOk;
    }
    MP4VUnpackReader* c = *context;
    // The bit reader goes first because its pointer is stored in the context freed below.
    BitReader_Destroy(&c->reader);
    if (c->externalMemory == 0) {
        std::free(c->memoryToFree);
    }
    *context = nullptr;
    return kMP4VOk;
}

// Moves past the stuffing before a start code, which is a 0 and then 1s up to the byte boundary.
// With the bits 011 left in a byte, the 0 is skipped and the alignment passes the two 1s. On a
// whole byte the stuffing is 0x7F, which is skipped the same way.
int MP4VHeader_NextStartCode(BitReader* r) {
    if (isStartCode(peek(r))) {
        return BitReader_ByteAlign(r);
    }
    if (!bit(peek(r), 31) && !skipBits(r, 1)) {  // the stuffing's zero bit
        return kMP4VFailed;
    }
    return BitReader_ByteAlign(r);
}

int MP4VHeader_IsSequenceStart(const BitReader* r) { return peek(r) == kVisualObjectSequence ? 1 : 0; }

// Passes any number of consecutive user data blocks and stops on the next other start code,
// leaving it unread. It moves in whole bytes, so the reader must be byte aligned on entry.
int MP4VHeader_SkipUserData(BitReader* r) {
    while (peek(r) == kUserData) {
        if (!skipBytes(r, 4)) {
            return kMP4VFailed;
        }
        while (!isStartCode(peek(r))) {
            if (!skipBits(r, 8)) {
                return kMP4VFailed;
            }
        }
    }
    return kMP4VOk;
}

// Searches byte by byte for a sequence or video object start code and fails when the data runs out
// first. A stream that begins with the video object is accepted too; the fields of s then keep
// their former values.
int MP4VHeader_ReadSequence(BitReader* r, MP4VSequenceInfo* s) {
    for (;;) {
        const std::uint32_t w = peek(r);
        if (w == kVisualObjectSequence || isVideoObject(w)) {
            break;
        }
        if (isShortHeaderStart(w)) {
            return kMP4VOk;  // a short-header stream has no sequence header
        }
        if (!skipBytes(r, 1)) {
            return kMP4VFailed;
        }
    }
    if (peek(r) == kVisualObjectSequence) {
        if (!skipBytes(r, 4)) {
            return kMP4VFailed;
        }
        s->profileAndLevelIndication = peek(r) >> 24;
        if (!skipBytes(r, 1) || MP4VHeader_SkipUserData(r) != kMP4VOk) {
            return kMP4VFailed;
        }
        if (peek(r) != kVisualObject || !skipBytes(r, 4)) {
            return kMP4VFailed;
        }
        std::uint32_t w = peek(r);
        // With the identifier the header takes 1 + 4 + 3 + 4 = 12 bits; without it the type
        // follows the flag at once, in 1 + 4 = 5 bits.
        s->isVisualObjectIdentifier = bit(w, 31) ? 1 : 0;
        if (s->isVisualObjectIdentifier) {
            s->visualObjectVerid = bits(w, 30, 27);
            s->visualObjectPriority = bits(w, 26, 24);
            s->visualObjectType = bits(w, 23, 20);
            if (!skipBits(r, 12)) {
                return kMP4VFailed;
            }
        } else {
            s->visualObjectType = bits(w, 30, 27);
            if (!skipBits(r, 5)) {
                return kMP4VFailed;
            }
        }
        if (s->visualObjectType != 1) {  // only video objects
            return kMP4VFailed;
        }
        w = peek(r);
        s->videoSignalType = bit(w, 31) ? 1 : 0;
        if (s->videoSignalType) {
            s->videoFormat = bits(w, 30, 28);
            s->videoRange = bits(w, 27, 27);
            s->colourDescription = bit(w, 26) ? 1 : 0;
            if (!skipBits(r, 6)) {
                return kMP4VFailed;
            }
            if (s->colourDescription) {
                std::uint32_t colour = 0;
                if (!getBits(r, 24, &colour)) {
                    return kMP4VFailed;
                }
                s->colourPrimaries = bits(colour, 31, 24);
                s->transferCharacteristics = bits(colour, 23, 16);
                s->matrixCoefficients = bits(colour, 15, 8);
            }
        } else if (!skipBits(r, 1)) {
            return kMP4VFailed;
        }
        if (MP4VHeader_NextStartCode(r) != kMP4VOk || MP4VHeader_SkipUserData(r) != kMP4VOk) {
            return kMP4VFailed;
        }
    }
    // Consuming this code puts the reader on the layer start code that MP4VHeader_ReadLayer
    // expects.
    if (!isVideoObject(peek(r)) || !skipBytes(r, 4)) {
        return kMP4VFailed;
    }
    return kMP4VOk;
}

namespace {

// The layer's identification: object type, version and priority, aspect ratio and the VOL control
// parameters (4:2:0 only).
int readLayerIdentification(BitReader* r, MP4VLayerInfo* l) {
    // Bit 31 is passed over without being kept. The layout is 1 + 8 + 1 bits, and 4 + 3 more when
    // an identifier follows, hence the skips of 10 and 17.
    std::uint32_t w = peek(r);
    l->videoObjectTypeIndication = bits(w, 30, 23);
    if (bit(w, 22)) {  // is_object_layer_identifier
        l->videoObjectLayerVerid = bits(w, 21, 18);
        const std::uint32_t verid = l->videoObjectLayerVerid;
        if (verid != 1 && verid != 2 && verid != 4 && verid != 5) {
            return kMP4VFailed;
        }
        l->videoObjectLayerPriority = bits(w, 17, 15);
        if (!skipBits(r, 17)) {
            return kMP4VFailed;
        }
    } else {
        l->videoObjectLayerVerid = 1;
        l->videoObjectLayerPriority = 1;
        if (!skipBits(r, 10)) {
            return kMP4VFailed;
        }
    }
    w = peek(r);
    l->aspectRatioInfo = bits(w, 31, 28);
    if (l->aspectRatioInfo == 15) {
        if (!skipBits(r, 20)) {  // with par_width and par_height
            return kMP4VFailed;
        }
    } else if (l->aspectRatioInfo >= 1 && l->aspectRatioInfo <= 5) {
        if (!skipBits(r, 4)) {
            return kMP4VFailed;
        }
    } else {
        return kMP4VFailed;
    }
    w = peek(r);
    if (bit(w, 31)) {                // vol_control_parameters
        if (bits(w, 30, 29) != 1) {  // chroma_format: 4:2:0 only
            return kMP4VFailed;
        }
        if (bit(w, 27)) {  // vbv_parameters: 79 bits after the 5 of the flags
            // The four skips total 84 bits: the 5 flag bits and the 79 of the parameters.
            if (!skipBits(r, 22) || !skipBits(r, 22) || !skipBits(r, 22) || !skipBits(r, 18)) {
                return kMP4VFailed;
            }
        } else if (!skipBits(r, 5)) {
            return kMP4VFailed;
        }
    } else if (!skipBits(r, 1)) {
        return kMP4VFailed;
    }
    return kMP4VOk;
}

// Shape (rectangular only), the time base and the picture size, with their marker bits.
int readLayerTimingAndSize(BitReader* r, MP4VLayerInfo* l) {
    std::uint32_t w = peek(r);
    if (bits(w, 31, 30) != 0) {  // video_object_layer_shape: rectangular only
        return kMP4VFailed;
    }
    if (!bit(w, 29)) {
        return kMP4VMarkerError;
    }
    l->vopTimeIncrementResolution = bits(w, 28, 13);
    if (l->vopTimeIncrementResolution == 0) {
        return kMP4VFailed;
    }
    if (!bit(w, 12)) {
        return kMP4VMarkerError;
    }
    // Increments run from 0 to the resolution minus 1. A resolution of 25 gives bitLength(24) = 5
    // bits, and 30000 gives bitLength(29999) = 15. MP4VHeader_ReadPicture needs this width to find
    // the fields after the increment.
    l->timeIncrementBits = bitLength(l->vopTimeIncrementResolution - 1);
    l->fixedVopRate = bit(w, 11) ? 1 : 0;
    if (!skipBits(r, 21)) {
        return kMP4VFailed;
    }
    if (l->fixedVopRate) {
        std::uint32_t increment = 0;
        if (l->timeIncrementBits > 0 && !getBits(r, l->timeIncrementBits, &increment)) {
            return kMP4VFailed;
        }
        // The value is moved down from the top of the window. A width of 0 is handled apart
        // because a shift by 32 is undefined.
        l->fixedVopTimeIncrement = l->timeIncrementBits > 0 ? increment >> (32 - l->timeIncrementBits) : 0;
        if (l->fixedVopTimeIncrement == 0) {
            return kMP4VFailed;
        }
    }
    // The 15 bits are a marker, 13 bits of width and a marker; the 14 bits read next are 13 bits
    // of height and a marker.
    if (!getBits(r, 15, &w)) {
        return kMP4VFailed;
    }
    if (!bit(w, 31)) {
        return kMP4VMarkerError;
    }
    l->width = bits(w, 30, 18);
    if (l->width == 0) {
        return kMP4VFailed;
    }
    if (!bit(w, 17)) {
        return kMP4VMarkerError;
    }
    if (!getBits(r, 14, &w)) {
        return kMP4VFailed;
    }
    l->height = bits(w, 31, 19);
    if (l->height == 0) {
        return kMP4VFailed;
    }
    if (!bit(w, 18)) {
        return kMP4VMarkerError;
    }
    return kMP4VOk;
}

// The coding tools: interlacing, sprites (none), quantisation, complexity estimation (disabled),
// resync and data partitioning, and no scalability.
int readLayerCodingTools(BitReader* r, MP4VLayerInfo* l) {
    std::uint32_t w = peek(r);
    if (!bit(w, 31) && !bit(w, 30)) {  // neither interlaced nor obmc_disable
        return kMP4VFailed;
    }
    // The sprite field is one bit wide in version 1 and two bits in the others, so the version
    // must have been read before this point.
    if (l->videoObjectLayerVerid == 1) {
        l->spriteEnable = bits(w, 29, 29);
        if (l->spriteEnable != 0 || !skipBits(r, 3)) {
            return kMP4VFailed;
        }
    } else {
        l->spriteEnable = bits(w, 29, 28);
        if (l->spriteEnable != 0 || !skipBits(r, 4)) {
            return kMP4VFailed;
        }
    }
    w = peek(r);
    if (bit(w, 31)) {  // not_8_bit
        return kMP4VFailed;
    }
    // Since other sample depths were refused just above, the quantiser is 5 bits wide.
    l->quantPrecision = 5;
    l->quantType = bit(w, 30) ? 1 : 0;
    if (l->quantType) {
        if (bit(w, 29)) {  // load_intra_quant_mat
            // The 11 bits are the three flags at the top of w and the matrix's first 8-bit value;
            // the second matrix below needs 9, its own flag and first value.
            if (!skipBits(r, 11) || !skipMatrixRest(r)) {
                return kMP4VFailed;
            }
        } else if (!skipBits(r, 3)) {
            return kMP4VFailed;
        }
        if (bit(peek(r), 31)) {  // load_nonintra_quant_mat
            if (!skipBits(r, 9) || !skipMatrixRest(r)) {
                return kMP4VFailed;
            }
        } else if (!skipBits(r, 1)) {
            return kMP4VFailed;
        }
    } else if (!skipBits(r, 2)) {
        return kMP4VFailed;
    }
    if (l->videoObjectLayerVerid != 1) {
        // This bit exists only in the later versions. It is read to keep the position right, and
        // its value is not kept.
        std::uint32_t quarterSample = 0;
        if (!getBits(r, 1, &quarterSample)) {
            return kMP4VFailed;
        }
    }
    w = peek(r);
    if (!bit(w, 31)) {  // complexity_estimation_disable
        return kMP4VFailed;
    }
    // The stream's bit disables the markers, so it is stored inverted.
    l->resyncMarkers = bit(w, 30) ? 0 : 1;
    l->dataPartitioned = bit(w, 29) ? 1 : 0;
    if (l->dataPartitioned) {
        l->reversibleVlc = bit(w, 28) ? 1 : 0;
        if (!skipBits(r, 4)) {
            return kMP4VFailed;
        }
    } else {
        l->reversibleVlc = 0;
        if (!skipBits(r, 3)) {
            return kMP4VFailed;
        }
    }
    if (l->videoObjectLayerVerid != 1) {
        w = peek(r);
        if (bit(w, 31) || bit(w, 30)) {  // newpred_enable, reduced_resolution_vop_enable
            return kMP4VFailed;
        }
        if (!skipBits(r, 2)) {
            return kMP4VFailed;
        }
    }
    if (!getBits(r, 1, &w)) {
        return kMP4VFailed;
    }
    if (bit(w, 31)) {  // scalability
        return kMP4VFailed;
    }
    return kMP4VOk;
}

}  // namespace

// Returns marker errors from the parts below unchanged, so the caller can tell them from other
// failures. On failure l may be partly filled.
int MP4VHeader_ReadLayer(BitReader* r, MP4VLayerInfo* l) {
    std::uint32_t w = peek(r);
    if (isShortHeaderStart(w)) {
        l->shortHeader = 1;
        return kMP4VOk;
    }
    if (!isVideoObjectLayer(w)) {
        return kMP4VFailed;
    }
    l->shortHeader = 0;
    if (!skipBytes(r, 4)) {
        return kMP4VFailed;
    }
    // The order is that of the stream, and the coding tools also depend on the version stored by
    // the identification.
    int result = readLayerIdentification(r, l);
    if (result == kMP4VOk) {
        result = readLayerTimingAndSize(r, l);
    }
    if (result == kMP4VOk) {
        result = readLayerCodingTools(r, l);
    }
    if (result != kMP4VOk) {
        return result;
    }
    if (MP4VHeader_NextStartCode(r) != kMP4VOk || MP4VHeader_SkipUserData(r) != kMP4VOk) {
        return kMP4VFailed;
    }
    return kMP4VOk;
}

// Stops on a group or picture start code without consuming it, so MP4VHeader_ReadGroup and then
// MP4VHeader_ReadPicture can test for their own. It ends in failure when the data runs out.
int MP4VHeader_FindPicture(BitReader* r) {
    for (;;) {
        const std::uint32_t w = peek(r);
        if (w == kGroupOfVops || w == kVop) {
            return kMP4VOk;
        }
        if (!skipBytes(r, 1)) {
            return kMP4VFailed;
        }
    }
}

// A missing group is not an error: *present becomes 0 and the reader does not move.
int MP4VHeader_ReadGroup(BitReader* r, std::uint8_t* present) {
    if (peek(r) != kGroupOfVops) {
        *present = 0;
        return kMP4VOk;
    }
    if (!skipBytes(r, 4)) {
        return kMP4VFailed;
    }
    *present = 1;
    std::uint32_t w = 0;
    if (!getBits(r, 20, &w)) {  // time_code, closed_gov, broken_link
        return kMP4VFailed;
    }
    // Five bits of hours and six of minutes occupy bits 31 to 21, which puts the marker at bit 20.
    if (!bit(w, 20)) {  // the marker inside the time code
        return kMP4VMarkerError;
    }
    if (MP4VHeader_NextStartCode(r) != kMP4VOk || MP4VHeader_SkipUserData(r) != kMP4VOk) {
        return kMP4VFailed;
    }
    return kMP4VOk;
}

// The caller must set p->timeIncrementBits and p->quantPrecision from the layer before the call;
// they are used here but never set. If no picture starts here, present becomes 0 and the reader
// does not move.
int MP4VHeader_ReadPicture(BitReader* r, MP4VPictureInfo* p) {
    if (peek(r) != kVop) {
        p->present = 0;
        return kMP4VOk;
    }
    if (!skipBytes(r, 4)) {
        return kMP4VFailed;
    }
    p->present = 1;
    std::uint32_t w = 0;
    if (!getBits(r, 2, &w)) {
        return kMP4VFailed;
    }
    p->vopCodingType = w >> 30;
    if (p->vopCodingType == 3) {  // sprite
        return kMP4VFailed;
    }
    // modulo_time_base: a run of 1s ended by a 0.
    const auto ones = static_cast<std::uint32_t>(std::countl_one(peek(r)));
    if (!skipBits(r, ones)) {
        return kMP4VFailed;
    }
    const std::uint32_t b = p->timeIncrementBits;
    // The second marker is at bit 29 - b of a single window, so a wider increment would give a
    // negative index.
    if (b > 29) {
        return kMP4VFailed;
    }
    w = peek(r);
    // With b = 5, the closing 0 is bit 31, the first marker bit 30, the increment bits 29 to 25
    // and the second marker bit 24; the skip is then 8 bits.
    if (!bit(w, 30) || !bit(w, 29 - static_cast<int>(b))) {
        return kMP4VMarkerError;
    }
    if (!skipBits(r, b + 3)) {  // the 0, a marker, vop_time_increment, a marker
        return kMP4VFailed;
    }
    p->vopCoded = bit(peek(r), 31) ? 1 : 0;
    if (!p->vopCoded) {
        if (!skipBits(r, 1)) {
            return kMP4VFailed;
        }
        p->vopCodingType = 1;  // a VOP not coded repeats the last picture, as a P picture
        return kMP4VOk;
    }
    if (!skipBits(r, p->vopCodingType == 1 ? 2 : 1)) {  // vop_coded, and vop_rounding_type for P
        return kMP4VFailed;
    }
    if (!skipBits(r, p->quantPrecision + 3)) {  // intra_dc_vlc_thr and vop_quant
        return kMP4VFailed;
    }
    // Intra pictures carry no fcode, P pictures one and B pictures two. The values are passed
    // over, not kept.
    if (p->vopCodingType != 0) {
        if (!getBits(r, 3, &w)) {  // vop_fcode_forward
            return kMP4VFailed;
        }
        if (p->vopCodingType == 2 && !getBits(r, 3, &w)) {  // vop_fcode_backward
            return kMP4VFailed;
        }
    }
    return kMP4VOk;
}

// Reads one short-header picture header, after an optional end-of-sequence code, and leaves the
// reader behind the last extra-information flag.
int MP4VHeader_ReadShortHeader(BitReader* r, MP4VShortHeaderInfo* s) {
    if (BitReader_ByteAlign(r) != kBitReaderOk) {
        return kMP4VFailed;
    }
    // The code is 22 bits long: 16 zeros and six 1s, so the window's top 22 bits equal 63.
    if ((peek(r) >> 10) == 63) {  // end of sequence
        if (!skipBits(r, 22) || BitReader_ByteAlign(r) != kBitReaderOk) {
            return kMP4VFailed;
        }
    }
    if (!isShortHeaderStart(peek(r)) || !skipBits(r, 22)) {
        return kMP4VFailed;
    }
    std::uint32_t w = 0;
    if (!getBits(r, 21, &w)) {  // temporal reference and picture type
        return kMP4VFailed;
    }
    // Eight bits of temporal reference come first, so the marker is bit 23 and the bit after it
    // must be 0.
    if (!bit(w, 23)) {
        return kMP4VMarkerError;
    }
    if (bit(w, 22)) {
        return kMP4VFailed;
    }
    s->pictureCodingType = bits(w, 15, 15);
    s->sourceFormat = bits(w, 18, 16);
    if (s->sourceFormat < 1 || s->sourceFormat > 5) {
        return kMP4VFailed;
    }
    if (!getBits(r, 6, &w)) {  // vop_quant and a zero bit
        return kMP4VFailed;
    }
    if (bit(w, 26)) {
        return kMP4VFailed;
    }
    // Each 1 announces one more byte, so the loop moves 9 bits at a time; the 0 that ends the run
    // is consumed by the return below.
    while (bit(peek(r), 31)) {  // pei, then eight bits of psupp
        if (!skipBits(r, 9)) {
            return kMP4VFailed;
        }
    }
    return skipBits(r, 1) ? kMP4VOk : kMP4VFailed;
}
