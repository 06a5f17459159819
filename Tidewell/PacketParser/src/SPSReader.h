// Sequence parameter set readers: the displayed picture size of an H.264 stream (ITU-T H.264
// clause 7.3.2.1, cropping by Table 6-1) and of an H.265/HEVC stream (ITU-T H.265 clause
// 7.3.2.2, conformance window), read from the SPS NAL unit through the NALUtoRBSP filter and a
// bit reader with a 64-bit cache.
//
// Bounds: the readers take a span and never read past it; the end of the data raises
// NALUParserException inside, which the parse functions turn into -1.
#pragma once

#include "NALUtoRBSP.h"

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <cstdint>
#include <span>
#include <stdexcept>

// Raised by the SPS bit reader when the data ends before a read is satisfied, and for a field
// no stream can hold (an Exp-Golomb code longer than 32 bits).
class NALUParserException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the raw byte sequence payload of one NAL unit (given from the byte after its header)
// bit by bit, most significant first: the bytes pass through NALUtoRBSP into a 64-bit cache.
class SPSReader {
public:
    explicit SPSReader(std::span<const std::uint8_t> nalPayload);
    SPSReader(const SPSReader&) = delete;
    SPSReader& operator=(const SPSReader&) = delete;

private:
    friend std::uint32_t SPSReader_ReadBits(SPSReader& reader, unsigned count);
    friend std::uint32_t SPSReader_PeekBit(SPSReader& reader);
    void refill();

    boost::iostreams::filtering_istream in_;
    std::uint64_t cache_ = 0;  // valid bits in the low bits_ bits
    std::uint32_t bits_ = 0;
};

// The next count (1 to 32) bits as an unsigned value.
std::uint32_t SPSReader_ReadBits(SPSReader& reader, unsigned count);
std::uint32_t SPSReader_ReadBit(SPSReader& reader);
// The next bit, left in place.
std::uint32_t SPSReader_PeekBit(SPSReader& reader);
// Exp-Golomb ue(v) and se(v) (ITU-T H.264 clause 9.1).
std::uint32_t SPSReader_ReadUE(SPSReader& reader);
std::int64_t SPSReader_ReadSE(SPSReader& reader);

// The next start code (00 00 01) in [from, end): the address of its first zero, or of the zero
// before it when that zero is inside the range (a four-byte start code); end when there is none.
const std::uint8_t* NAL_FindStartCode(const std::uint8_t* from, const std::uint8_t* end);

// Results of the SPS readers.
inline constexpr int kSPSOk = 0;
inline constexpr int kSPSFailed = -1;

// Finds the first SPS NAL unit behind a start code in an Annex B byte stream and parses it.
int H264SPS_GetPictureSize(std::span<const std::uint8_t> data, std::int32_t* width, std::int32_t* height);
int HEVCSPS_GetPictureSize(std::span<const std::uint8_t> data, std::int32_t* width, std::int32_t* height);

// Parse one SPS NAL unit, given from its header (one byte for H.264, two for H.265). The H.264
// header's type must be 7. A crop or conformance window is applied as the standards say; an
// H.264 crop that leaves no picture is refused, an H.265 window that leaves none is ignored.
int H264SPS_Parse(std::span<const std::uint8_t> nal, std::int32_t* width, std::int32_t* height);
int HEVCSPS_Parse(std::span<const std::uint8_t> nal, std::int32_t* width, std::int32_t* height);

// Which H.264 profiles a parse accepts: every profile with the high-profile fields, or only
// Baseline, Main, Extended and High (66, 77, 88, 100), which is what the frame-size detector
// knows.
enum class H264SPSProfiles { All, BaselineToHigh };

// Parses the fields of an H.264 SPS given from the byte after its header.
int H264SPS_ParsePayload(std::span<const std::uint8_t> payload, H264SPSProfiles profiles, std::int32_t* width,
                         std::int32_t* height);
