// The MPEG-4 video header reader: reads the headers of ISO/IEC 14496-2 (MPEG-4 Part 2 visual)
// streams (visual object sequence, visual object, video object layer, group of VOPs, video
// object plane; clauses 6.2.2 to 6.2.5) and of their short video header form (H.263 baseline
// pictures, clause 6.2.5.2) through a bit-stream reader, so that the depacketizer can tell a
// frame's coding type and notice geometry changes.
//
// Bounds: every function reads through the reader, whose moving operations fail at the end of
// its input; a failing move ends the function with -1 and leaves the reader where it stopped.
#pragma once

#include "BitReader.h"

#include <cstddef>
#include <cstdint>

// Results: 0, -1, or kMP4VMarkerError when a marker bit that must be 1 is 0.
inline constexpr int kMP4VOk = 0;
inline constexpr int kMP4VFailed = -1;
inline constexpr int kMP4VMarkerError = static_cast<int>(0x80010001u);

// Visual object sequence and visual object headers.
struct MP4VSequenceInfo {
    std::uint32_t profileAndLevelIndication;
    std::uint32_t visualObjectType;
    std::uint32_t visualObjectVerid;
    std::uint32_t visualObjectPriority;
    std::uint32_t videoFormat;
    std::uint32_t videoRange;
    std::uint32_t colourPrimaries;
    std::uint32_t transferCharacteristics;
    std::uint32_t matrixCoefficients;
    std::uint8_t videoSignalType;
    std::uint8_t colourDescription;
    std::uint8_t isVisualObjectIdentifier;
};

// Video object layer header.
struct MP4VLayerInfo {
    std::uint32_t videoObjectTypeIndication;
    std::uint32_t videoObjectLayerVerid;
    std::uint32_t videoObjectLayerPriority;
    std::uint32_t aspectRatioInfo;
    std::uint32_t vopTimeIncrementResolution;
    std::uint32_t timeIncrementBits;
    std::uint32_t fixedVopTimeIncrement;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t quantPrecision;
    std::uint32_t quantType;
    std::uint32_t spriteEnable;
    std::uint8_t shortHeader;
    std::uint8_t fixedVopRate;
    std::uint8_t resyncMarkers;
    std::uint8_t dataPartitioned;
    std::uint8_t reversibleVlc;
};

// Video object plane header. The four fields after the coding type come from the layer.
struct MP4VPictureInfo {
    std::uint32_t vopCodingType;  // 0 I, 1 P, 2 B
    std::uint32_t timeResolution;
    std::uint32_t timeIncrementBits;
    std::uint32_t quantPrecision;
    std::uint32_t macroblockNumberBits;
    std::uint8_t vopCoded;
    std::uint8_t present;
};

// Short video header picture.
struct MP4VShortHeaderInfo {
    std::uint32_t pictureCodingType;  // 0 intra, 1 inter
    std::uint32_t sourceFormat;       // 1 sub-QCIF ... 5 16CIF
};

struct MP4VUnpackCreateInfo {
    std::uint32_t tag;  // low 24 bits must be 1
    std::uint32_t kind;
    void* memory;  // caller memory of MP4VUnpack_ContextSize bytes, or null
};

// The reader context: the records, the bit-stream reader, and the geometry the depacketizer
// keeps (written when it updates the geometry).
struct MP4VUnpackReader {
    MP4VSequenceInfo* sequence;
    MP4VLayerInfo* layer;
    std::uint8_t* groupFlag;
    MP4VPictureInfo* picture;
    MP4VShortHeaderInfo* shortHeader;
    BitReader* reader;
    std::int32_t lastWidth;
    std::int32_t lastHeight;
    std::int32_t macroblockColumns;
    std::int32_t macroblockRows;
    std::int32_t macroblockCount;
    std::int32_t lastSourceFormat;  // -1 at creation
    void* memoryToFree;
    std::uint8_t externalMemory;
    std::uint8_t geometryChanged;  // 1 at creation
    MP4VSequenceInfo sequenceRecord;
    MP4VLayerInfo layerRecord;
    std::uint8_t groupFlagRecord;
    MP4VPictureInfo pictureRecord;
    MP4VShortHeaderInfo shortHeaderRecord;
};

// Bytes of caller memory a context needs (context and reader); 0 for a record that
// MP4VUnpack_CreateReader would refuse.
std::size_t MP4VUnpack_ContextSize(const MP4VUnpackCreateInfo* info);
int MP4VUnpack_CreateReader(MP4VUnpackReader** out, const MP4VUnpackCreateInfo* info);
// Frees reader and memory (unless in caller memory); clears *context.
int MP4VUnpack_DestroyReader(MP4VUnpackReader** context);

// Moves to the next byte boundary past MPEG-4 stuffing (a 0 and up to seven 1s).
int MP4VHeader_NextStartCode(BitReader* reader);
// 1 when the next 32 bits are the visual object sequence start code, else 0.
int MP4VHeader_IsSequenceStart(const BitReader* reader);
// Skips every user-data section that starts here.
int MP4VHeader_SkipUserData(BitReader* reader);
// Reads the visual object sequence and visual object headers up to and past the video object
// start code. Returns 0 without reading when a short-header picture comes first.
int MP4VHeader_ReadSequence(BitReader* reader, MP4VSequenceInfo* sequence);
// Reads the video object layer header; a short-header picture sets the short-header flag.
int MP4VHeader_ReadLayer(BitReader* reader, MP4VLayerInfo* layer);
// Moves to the next group-of-VOPs or VOP start code.
int MP4VHeader_FindPicture(BitReader* reader);
// Reads a group-of-VOPs header when one starts here (*present 1), else sets *present to 0.
int MP4VHeader_ReadGroup(BitReader* reader, std::uint8_t* present);
// Reads a VOP header when one starts here, else clears picture->present.
int MP4VHeader_ReadPicture(BitReader* reader, MP4VPictureInfo* picture);
// Reads a short video header picture header (after an end-of-sequence marker, if any).
int MP4VHeader_ReadShortHeader(BitReader* reader, MP4VShortHeaderInfo* shortHeader);
