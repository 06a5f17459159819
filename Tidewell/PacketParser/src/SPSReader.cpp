/*
 * Finds the picture width and height in an H.264 or H.265 sequence parameter set. The
 * GetPictureSize functions walk a byte stream to the first matching NAL unit, the Parse functions
 * remove its header, and an SPSReader then serves the payload bit by bit from a cache refilled
 * through a filter chain. Every read consumes bits, so fields must be read in stream order,
 * including those whose values are not used. Running out of data or meeting an overlong code
 * throws, and the entry points turn that exception into kSPSFailed.
 */
#include "SPSReader.h"

#include <array>
#include <bit>
#include <limits>

namespace {

// Crop units by chroma_format_idc (H.264 Table 6-1, the same for H.265).
constexpr std::array<std::int64_t, 4> kCropUnitX{1, 2, 2, 1};
// With index 1 (4:2:0) one crop step is 2 samples across and 2 down; with index 2 (4:2:2) it is 2
// across and 1 down.
constexpr std::array<std::int64_t, 4> kCropUnitY{1, 2, 1, 1};

// These profiles carry the chroma format, bit depths and scaling lists in the SPS. A wrong answer
// here shifts every later read, and the size would come from the wrong bits.
bool isHighProfile(std::uint32_t profile) {
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
        return true;
    default:
        return false;
    }
}

bool isBaselineToHigh(std::uint32_t profile) {
    return profile == 66 || profile == 77 || profile == 88 || profile == 100;
}

void skipScalingList(SPSReader& r, int size) {
    std::int64_t last = 8;
    std::int64_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const std::int64_t delta = SPSReader_ReadSE(r);
            // The second modulo is needed because % of a negative number is negative in C++: last
            // 8 and delta -10 give -2, then 254. A delta of -8 gives 0, which means the list has
            // no further deltas in the stream.
            next = ((last + delta) % 256 + 256) % 256;
            if (next == 0) {
                return;
            }
        }
        last = next;
    }
}

// Writes both outputs or neither, so a failed parse leaves the caller's values as they were.
bool storeSize(std::int64_t w, std::int64_t h, std::int32_t* width, std::int32_t* height) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (w <= 0 || h <= 0 || w > kMax || h > kMax) {
        return false;
    }
    *width = static_cast<std::int32_t>(w);
    *height = static_cast<std::int32_t>(h);
    return true;
}

int parseH264(SPSReader& r, H264SPSProfiles profiles, std::int32_t* width, std::int32_t* height) {
    const std::uint32_t profile = SPSReader_ReadBits(r, 8);
    if (profiles == H264SPSProfiles::BaselineToHigh && !isBaselineToHigh(profile)) {
        return kSPSFailed;
    }
    SPSReader_ReadBits(r, 8);  // constraint flags and reserved bits
    SPSReader_ReadBits(r, 8);  // level_idc
    SPSReader_ReadUE(r);       // seq_parameter_set_id
    // Profiles that do not code a chroma format use 4:2:0, hence the default of 1.
    std::uint32_t chromaFormat = 1;
    std::uint32_t separateColourPlane = 0;
    if (isHighProfile(profile)) {
        chromaFormat = SPSReader_ReadUE(r);
        // Also keeps the later index into the four-entry crop tables in range.
        if (chromaFormat > 3) {
            return kSPSFailed;
        }
        if (chromaFormat == 3) {
            separateColourPlane = SPSReader_ReadBit(r);
        }
        SPSReader_ReadUE(r);              // bit_depth_luma_minus8
        SPSReader_ReadUE(r);              // bit_depth_chroma_minus8
        SPSReader_ReadBit(r);             // qpprime_y_zero_transform_bypass_flag
        if (SPSReader_ReadBit(r) != 0) {  // seq_scaling_matrix_present_flag
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (SPSReader_ReadBit(r) != 0) {
                    // The first six lists are 4x4 (16 entries), the rest 8x8 (64 entries).
                    skipScalingList(r, i < 6 ? 16 : 64);
                }
            }
        }
    }
    SPSReader_ReadUE(r);  // log2_max_frame_num_minus4
    const std::uint32_t pocType = SPSReader_ReadUE(r);
    if (pocType == 0) {
        SPSReader_ReadUE(r);  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        SPSReader_ReadBit(r);  // delta_pic_order_always_zero_flag
        SPSReader_ReadSE(r);   // offset_for_non_ref_pic
        SPSReader_ReadSE(r);   // offset_for_top_to_bottom_field
        const std::uint32_t cycle = SPSReader_ReadUE(r);
        for (std::uint32_t i = 0; i < cycle; ++i) {  // each read takes at least one bit
            SPSReader_ReadSE(r);
        }
    }
    SPSReader_ReadUE(r);   // max_num_ref_frames
    SPSReader_ReadBit(r);  // gaps_in_frame_num_value_allowed_flag
    const std::int64_t widthInMbs = std::int64_t{SPSReader_ReadUE(r)} + 1;
    const std::int64_t heightInMapUnits = std::int64_t{SPSReader_ReadUE(r)} + 1;
    const std::int64_t frameMbsOnly = SPSReader_ReadBit(r);
    if (frameMbsOnly == 0) {
        SPSReader_ReadBit(r);  // mb_adaptive_frame_field_flag
    }
    SPSReader_ReadBit(r);  // direct_8x8_inference_flag
    std::int64_t left = 0;
    std::int64_t right = 0;
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    if (SPSReader_ReadBit(r) != 0) {
        left = SPSReader_ReadUE(r);
        right = SPSReader_ReadUE(r);
        top = SPSReader_ReadUE(r);
        bottom = SPSReader_ReadUE(r);
    }
    // Separately coded colour planes are cropped like monochrome, in single samples.
    const std::size_t unit = separateColourPlane != 0 ? 0 : chromaFormat;
    // 1 for frame-only streams, otherwise 2, as a map unit then covers two macroblock rows of the
    // frame.
    const std::int64_t fieldFactor = 2 - frameMbsOnly;
    // Example for 4:2:0, frame only: 120 by 68 macroblocks give 1920 x 1088, and a bottom crop of
    // 4 removes 4 * 1 * 2 = 8 rows, leaving 1080. With fields, 34 map units and a bottom crop of 2
    // give the same height. The 64-bit type keeps the largest coded values from overflowing.
    const std::int64_t w = widthInMbs * 16 - (left + right) * kCropUnitX[unit];
    const std::int64_t h = heightInMapUnits * 16 * fieldFactor - (top + bottom) * fieldFactor * kCropUnitY[unit];
    // A crop as large as the picture or larger is malformed: no size rather than a negative one.
    return storeSize(w, h, width, height) ? kSPSOk : kSPSFailed;
}

int parseHEVC(SPSReader& r, std::int32_t* width, std::int32_t* height) {
    SPSReader_ReadBits(r, 4);  // sps_video_parameter_set_id
    // Three bits, so at most 7, which fits the eight-entry arrays below. The value is the number
    // of sub-layers minus one.
    const std::uint32_t subLayers = SPSReader_ReadBits(r, 3);
    SPSReader_ReadBit(r);  // sps_temporal_id_nesting_flag
    // profile_tier_level: the general part
    SPSReader_ReadBits(r, 32);
    SPSReader_ReadBits(r, 32);
    SPSReader_ReadBits(r, 32);
    std::array<std::uint32_t, 8> profilePresent{};
    std::array<std::uint32_t, 8> levelPresent{};
    for (std::uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = SPSReader_ReadBit(r);
        levelPresent[i] = SPSReader_ReadBit(r);
    }
    // The flag pairs are padded to eight whenever there is at least one: 2 sub-layers have 2 real
    // pairs and 6 padding pairs, 16 bits in all.
    if (subLayers > 0) {
        for (std::uint32_t i = subLayers; i < 8; ++i) {
            SPSReader_ReadBits(r, 2);  // reserved_zero_2bits
        }
    }
    for (std::uint32_t i = 0; i < subLayers; ++i) {
        // A sub-layer's profile part takes 88 bits and its level 8, each present only if its flag
        // was set.
        if (profilePresent[i] != 0) {
            SPSReader_ReadBits(r, 32);
            SPSReader_ReadBits(r, 32);
            SPSReader_ReadBits(r, 24);
        }
        if (levelPresent[i] != 0) {
            SPSReader_ReadBits(r, 8);
        }
    }
    SPSReader_ReadUE(r);  // sps_seq_parameter_set_id
    const std::uint32_t chromaFormat = SPSReader_ReadUE(r);
    if (chromaFormat > 3) {
        return kSPSFailed;
    }
    std::uint32_t separateColourPlane = 0;
    if (chromaFormat == 3) {
        separateColourPlane = SPSReader_ReadBit(r);
    }
    const std::int64_t codedWidth = SPSReader_ReadUE(r);
    const std::int64_t codedHeight = SPSReader_ReadUE(r);
    std::int64_t left = 0;
    std::int64_t right = 0;
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    if (SPSReader_ReadBit(r) != 0) {
        left = SPSReader_ReadUE(r);
        right = SPSReader_ReadUE(r);
        top = SPSReader_ReadUE(r);
        bottom = SPSReader_ReadUE(r);
    }
    // Read past the cropping window because the alignment of the left edge depends on it.
    const std::uint32_t bitDepthLumaMinus8 = SPSReader_ReadUE(r);
    const std::size_t unit = separateColourPlane != 0 ? 0 : chromaFormat;
    // The decoder keeps the output window's left edge aligned, as decoders do for direct
    // rendering: 32 samples at 8 bits, 16 at higher depths.
    std::int64_t cropLeft = left * kCropUnitX[unit];
    // Rounds the left crop down, so the reported width can exceed the exact window: a crop of 20
    // samples becomes 0 at 8 bits and 16 at 10 bits.
    cropLeft &= bitDepthLumaMinus8 == 0 ? ~std::int64_t{0x1F} : ~std::int64_t{0x0F};
    const std::int64_t cropRight = right * kCropUnitX[unit];
    const std::int64_t cropTop = top * kCropUnitY[unit];
    const std::int64_t cropBottom = bottom * kCropUnitY[unit];
    std::int64_t w = codedWidth;
    std::int64_t h = codedHeight;
    // Unlike the H.264 path, a window that leaves nothing does not fail; the coded size is
    // reported instead.
    if (cropLeft + cropRight < codedWidth && cropTop + cropBottom < codedHeight) {
        w = codedWidth - cropRight - cropLeft;
        h = codedHeight - cropTop - cropBottom;
    }
    return storeSize(w, h, width, height) ? kSPSOk : kSPSFailed;
}

// Walks the NAL units of an Annex B byte stream and parses the first one `isSPS` accepts.
template <typename IsSPS, typename Parse>
int findAndParse(std::span<const std::uint8_t> data, IsSPS isSPS, Parse parse) {
    const std::uint8_t* const end = data.data() + data.size();
    const std::uint8_t* p = NAL_FindStartCode(data.data(), end);
    while (p != end) {
        // p may stand on the extra zero of a four-byte start code, so all zeros are skipped, then
        // the 0x01, leaving p on the NAL header byte.
        while (p != end && *p == 0x00) {
            ++p;
        }
        if (p != end && *p == 0x01) {
            ++p;
        }
        if (p == end) {
            break;
        }
        const std::uint8_t* next = NAL_FindStartCode(p, end);
        if (isSPS(*p)) {
            // The first accepted unit decides the result: if it fails to parse, later ones are not
            // tried.
            return parse(std::span<const std::uint8_t>(p, next));
        }
        p = next;
    }
    return kSPSFailed;
}

}  // namespace

SPSReader::SPSReader(std::span<const std::uint8_t> nalPayload) {
    static const char kEmpty = 0;
    // An empty span may have a null data pointer, so the source gets a valid address with length
    // 0. The bytes are not copied, so the payload must outlive the reader.
    const char* begin = nalPayload.empty() ? &kEmpty : reinterpret_cast<const char*>(nalPayload.data());
    // The filter goes in before the source, because pushing the source completes the chain.
    in_.push(NALUtoRBSP{});
    in_.push(boost::iostreams::array_source(begin, nalPayload.size()));
}

void SPSReader::refill() {
    int c = in_.get();
    // Throws only if not even one byte could be added. Data that ends later in the loop just
    // leaves the cache shorter.
    if (c == std::char_traits<char>::eof()) {
        throw NALUParserException("SPS data ended");
    }
    while (c != std::char_traits<char>::eof()) {
        cache_ = (cache_ << 8) | static_cast<unsigned char>(c);
        bits_ += 8;
        // Stops once another byte would no longer fit into 64 bits: with 5 bits left over, seven
        // bytes bring the cache to 61.
        if (bits_ > 56) {
            return;
        }
        c = in_.get();
    }
}

std::uint32_t SPSReader_ReadBits(SPSReader& reader, unsigned count) {
    if (count < 1 || count > 32) {
        throw NALUParserException("bit count out of range");
    }
    // A loop, since near the end of the data one refill may bring fewer bits than are needed.
    while (reader.bits_ < count) {
        reader.refill();
    }
    reader.bits_ -= count;
    // Bits already consumed stay above the unread ones, so they are masked off. With 10110011
    // cached, reading 3 bits leaves 5 unread and returns 179 >> 5 = 5. The 64-bit shift makes a
    // count of 32 work.
    const std::uint64_t mask = (std::uint64_t{1} << count) - 1;
    return static_cast<std::uint32_t>((reader.cache_ >> reader.bits_) & mask);
}

std::uint32_t SPSReader_ReadBit(SPSReader& reader) { return SPSReader_ReadBits(reader, 1); }

std::uint32_t SPSReader_PeekBit(SPSReader& reader) {
    if (reader.bits_ == 0) {
        reader.refill();
    }
    return static_cast<std::uint32_t>((reader.cache_ >> (reader.bits_ - 1)) & 1u);
}

namespace {

// Stops in front of the first 1 bit without consuming it, as both callers read it as the top bit
// of their value. The limit of 31 keeps zeros + 1 within the 32 bits ReadBits allows.
unsigned countLeadingZeros(SPSReader& reader) {
    unsigned zeros = 0;
    while (SPSReader_PeekBit(reader) == 0) {
        SPSReader_ReadBit(reader);
        if (++zeros > 31) {
            throw NALUParserException("Exp-Golomb code too long");
        }
    }
    return zeros;
}

}  // namespace

std::uint32_t SPSReader_ReadUE(SPSReader& reader) {
    const unsigned zeros = countLeadingZeros(reader);
    // Example: 00101 has 2 zeros, the next 3 bits are 101 = 5, and the result is 4.
    return SPSReader_ReadBits(reader, zeros + 1) - 1;
}

std::int64_t SPSReader_ReadSE(SPSReader& reader) {
    const unsigned zeros = countLeadingZeros(reader);
    // The value is the code without its last bit, which is the sign: 00101 gives 10 = 2 and sign
    // 1, so -2, while 00100 gives 2. For the one-bit code there is nothing to read before the
    // sign, and ReadBits would throw on a count of 0.
    const std::int64_t value = zeros == 0 ? 0 : SPSReader_ReadBits(reader, zeros);
    const std::uint32_t sign = SPSReader_ReadBit(reader);
    return sign != 0 ? -value : value;
}

const std::uint8_t* NAL_FindStartCode(const std::uint8_t* from, const std::uint8_t* end) {
    if (from == nullptr || end == nullptr || end < from) {
        return end;
    }
    for (const std::uint8_t* p = from; end - p >= 3; ++p) {
        if (p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01) {
            // Includes a zero byte in front, so a four-byte start code is returned whole and does
            // not end up in the preceding NAL unit. The p > from test keeps the look-back inside
            // the range.
            return p > from && p[-1] == 0x00 ? p - 1 : p;
        }
    }
    return end;
}

int H264SPS_ParsePayload(std::span<const std::uint8_t> payload, H264SPSProfiles profiles, std::int32_t* width,
                         std::int32_t* height) {
    if (width == nullptr || height == nullptr) {
        return kSPSFailed;
    }
    try {
        SPSReader reader(payload);
        return parseH264(reader, profiles, width, height);
    } catch (const NALUParserException&) {
        return kSPSFailed;
    }
}

int H264SPS_Parse(std::span<const std::uint8_t> nal, std::int32_t* width, std::int32_t* height) {
    // The low five bits hold the NAL type, so 0x67 gives 7. Null outputs are caught in
    // H264SPS_ParsePayload.
    if (nal.empty() || (nal[0] & 0x1F) != 7) {
        return kSPSFailed;
    }
    return H264SPS_ParsePayload(nal.subspan(1), H264SPSProfiles::All, width, height);
}

int HEVCSPS_Parse(std::span<const std::uint8_t> nal, std::int32_t* width, std::int32_t* height) {
    if (width == nullptr || height == nullptr || nal.size() < 2) {
        return kSPSFailed;
    }
    try {
        // Skips the two-byte H.265 NAL header without checking its type; HEVCSPS_GetPictureSize
        // does that check.
        SPSReader reader(nal.subspan(2));
        return parseHEVC(reader, width, height);
    } catch (const NALUParserException&) {
        return kSPSFailed;
    }
}

int H264SPS_GetPictureSize(std::span<const std::uint8_t> data, std::int32_t* width, std::int32_t* height) {
    return findAndParse(
        data, [](std::uint8_t header) { return (header & 0x1F) == 7; },
        [&](std::span<const std::uint8_t> nal) { return H264SPS_Parse(nal, width, height); });
}

int HEVCSPS_GetPictureSize(std::span<const std::uint8_t> data, std::int32_t* width, std::int32_t* height) {
    // The type sits in bits 1 to 6 of the first byte: 0x42 is 33 shifted left by one, the SPS
    // type.
    return findAndParse(
        data, [](std::uint8_t header) { return (header & 0x7E) == 0x42; },
        [&](std::span<const std::uint8_t> nal) { return HEVCSPS_Parse(nal, width, height); });
}
