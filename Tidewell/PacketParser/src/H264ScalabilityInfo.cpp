/*
 * Walks a scalability_info payload bit by bit and reduces it to a layer count per temporal id and
 * three highest ids. Nothing in the message gives the length of a layer entry, so every field has
 * to be read in syntax order, even those whose value is dropped, or the fields after it would be
 * taken from the wrong bits. Failures are sticky: the reader keeps its overrun and malformed
 * marks, the parser adds its own flag for counts over their limit, and the status is settled at
 * the end. The summary is built in a local and copied out only on success.
 */
#include "H264ScalabilityInfo.h"

#include <algorithm>

namespace QNTR {

namespace {

// Largest values the syntax allows for the counts that drive loops; a larger one is malformed.
constexpr std::uint32_t kMaxLayersMinus1 = 2047;
constexpr std::uint32_t kMaxDependentLayers = 255;
// Applied to the plain and the subset sequence sets separately, so one layer may list 32 of each.
constexpr std::uint32_t kMaxSequenceParameterSets = 32;
// The limits named Minus1 bound the coded value, not the number of entries: a coded 255 is
// accepted and stands for 256 ids.
constexpr std::uint32_t kMaxPictureParameterSetsMinus1 = 255;
constexpr std::uint32_t kMaxConversionType = 2;
constexpr std::uint32_t kMaxPriorityDependencyIdsMinus1 = 7;
constexpr std::uint32_t kMaxPriorityIdsMinus1 = 63;

// Reads `count` ue(v) values; stops early once the payload is exhausted, so a huge count in a
// short payload costs nothing.
void skipUE(H264BitReader& r, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count && !r.overrun() && !r.malformed(); ++i) {
        H264_ReadUE(r);
    }
}

}  // namespace

// Counts ids in use, which can differ from highestTemporalId + 1 when ids are skipped: counts of
// {2, 0, 1, 0, ...} give 2, though the highest id is 2.
std::uint32_t H264ScalabilityInfo::temporalLayerCount() const {
    return static_cast<std::uint32_t>(
        std::count_if(layersPerTemporalId.begin(), layersPerTemporalId.end(), [](std::int32_t n) { return n > 0; }));
}

// Each bit is shifted in from the right, so three bits from the start of byte 0xB0 (1011 0000)
// build up as 1, 2, 5. A field cut off by the end of the data gives 0, not its partial value, and
// leaves the position at the end, so the next read of one or more bits overruns too. A count above
// 32 would push the first bits out of the result.
std::uint32_t H264BitReader::bits(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (position_ >= data_.size() * 8) {
            overrun_ = true;
            return 0;
        }
        const std::uint8_t byte = data_[position_ / 8];
        value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1u);
        ++position_;
    }
    return value;
}

std::uint32_t H264_ReadUE(H264BitReader& reader) {
    unsigned zeros = 0;
    while (reader.bits(1) == 0) {
        // An overrun read also returns 0, just like a real zero bit; without this test the end of
        // the data would be counted as more leading zeros.
        if (reader.overrun()) {
            return 0;
        }
        if (++zeros > 31) {
            reader.malformed_ = true;
            return 0;
        }
    }
    // With n leading zeros the value is 2^n - 1 plus the next n bits: 00101 has two zeros and the
    // suffix 01, so 3 + 1 = 4. At the longest prefix allowed, 31 zeros, the largest result is 2^32
    // - 2, which still fits the 32-bit return.
    const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + reader.bits(zeros);
    return static_cast<std::uint32_t>(value);
}

H264ScalabilityStatus H264_ParseScalabilityInfo(std::span<const std::uint8_t> payload, H264ScalabilityInfo* info) {
    H264BitReader r(payload);
    bool malformed = false;
    // True only while the value is within its limit and no earlier read has failed. The limit
    // itself passes.
    auto bounded = [&](std::uint32_t value, std::uint32_t limit) {
        if (value > limit) {
            malformed = true;
        }
        return !malformed && !r.overrun() && !r.malformed();
    };

    r.bits(1);  // temporal_id_nesting_flag
    const bool priorityLayerInfo = r.bits(1) != 0;
    const bool priorityIdSetting = r.bits(1) != 0;
    const std::uint32_t layersMinus1 = H264_ReadUE(r);
    H264ScalabilityInfo out;
    if (!bounded(layersMinus1, kMaxLayersMinus1)) {
        // Overrun is tested first because a code cut off in its suffix still returns 2^n - 1,
        // which may exceed the limit and set malformed as well; the short payload is the real
        // cause.
        return r.overrun() ? H264ScalabilityStatus::Truncated : H264ScalabilityStatus::Malformed;
    }
    out.layers = layersMinus1 + 1;
    for (std::uint32_t i = 0; i <= layersMinus1 && !r.overrun() && !malformed && !r.malformed(); ++i) {
        H264_ReadUE(r);  // layer_id
        r.bits(6);       // priority_id
        r.bits(1);       // discardable_flag
        const std::uint32_t dependencyId = r.bits(3);
        const std::uint32_t qualityId = r.bits(4);
        const std::uint32_t temporalId = r.bits(3);
        const bool subPicLayer = r.bits(1) != 0;
        const bool subRegionLayer = r.bits(1) != 0;
        const bool iroiDivision = r.bits(1) != 0;
        const bool profileLevel = r.bits(1) != 0;
        const bool bitrate = r.bits(1) != 0;
        const bool frameRate = r.bits(1) != 0;
        const bool frameSize = r.bits(1) != 0;
        const bool layerDependency = r.bits(1) != 0;
        const bool parameterSets = r.bits(1) != 0;
        const bool bitstreamRestriction = r.bits(1) != 0;
        r.bits(1);  // exact_inter_layer_pred_flag
        // Presence depends on flags read earlier in the same entry, which is why those are kept in
        // locals while other fields are discarded.
        if (subPicLayer || iroiDivision) {
            r.bits(1);  // exact_sample_value_match_flag
        }
        const bool layerConversion = r.bits(1) != 0;
        r.bits(1);  // layer_output_flag
        if (profileLevel) {
            r.bits(24);  // layer_profile_level_idc
        }
        if (bitrate) {
            // Two 16-bit fields are passed over in one read, as neither value is used.
            r.bits(32);  // avg_bitrate, max_bitrate_layer
            r.bits(32);  // max_bitrate_layer_representation, max_bitrate_calc_window
        }
        if (frameRate) {
            r.bits(2);   // constant_frm_rate_idc
            r.bits(16);  // avg_frm_rate
        }
        if (frameSize || iroiDivision) {
            skipUE(r, 2);  // frm_width_in_mbs_minus1, frm_height_in_mbs_minus1
        }
        if (subRegionLayer) {
            H264_ReadUE(r);        // base_region_layer_id
            if (r.bits(1) == 0) {  // dynamic_rect_flag
                r.bits(32);        // horizontal_offset, vertical_offset
                r.bits(32);        // region_width, region_height
            }
        }
        if (subPicLayer) {
            H264_ReadUE(r);  // roi_id
        }
        if (iroiDivision) {
            if (r.bits(1) != 0) {  // iroi_grid_flag
                skipUE(r, 2);      // grid_width_in_mbs_minus1, grid_height_in_mbs_minus1
            } else {
                const std::uint32_t roisMinus1 = H264_ReadUE(r);
                // Three codes per region. The region count has no limit of its own, so the product
                // is formed in 64 bits, where it cannot wrap; skipUE ends at the payload's end.
                skipUE(r, 3 * (std::uint64_t{roisMinus1} + 1));  // first_mb_in_roi, roi width and height
            }
        }
        if (layerDependency) {
            const std::uint32_t dependent = H264_ReadUE(r);
            // Leaving the loop here is enough: the flag behind the refusal stays set, so both
            // optional sections below are passed over and the final checks return the status.
            if (!bounded(dependent, kMaxDependentLayers)) {
                break;
            }
            skipUE(r, dependent);  // directly_dependent_layer_id_delta_minus1
        } else {
            // Without a list of its own the layer carries one code in its place, so one of the two
            // branches must always consume bits; the parameter sets below follow the same pattern.
            H264_ReadUE(r);  // layer_dependency_info_src_layer_id_delta
        }
        if (parameterSets) {
            const std::uint32_t sequenceSets = H264_ReadUE(r);
            if (!bounded(sequenceSets, kMaxSequenceParameterSets)) {
                break;
            }
            skipUE(r, sequenceSets);  // seq_parameter_set_id_delta
            const std::uint32_t subsetSets = H264_ReadUE(r);
            if (!bounded(subsetSets, kMaxSequenceParameterSets)) {
                break;
            }
            skipUE(r, subsetSets);  // subset_seq_parameter_set_id_delta
            const std::uint32_t pictureSetsMinus1 = H264_ReadUE(r);
            if (!bounded(pictureSetsMinus1, kMaxPictureParameterSetsMinus1)) {
                break;
            }
            skipUE(r, std::uint64_t{pictureSetsMinus1} + 1);  // pic_parameter_set_id_delta
        } else {
            H264_ReadUE(r);  // parameter_sets_info_src_layer_id_delta
        }
        if (bitstreamRestriction) {
            r.bits(1);     // motion_vectors_over_pic_boundaries_flag
            skipUE(r, 6);  // max_bytes_per_pic_denom to max_dec_frame_buffering
        }
        if (layerConversion) {
            if (!bounded(H264_ReadUE(r), kMaxConversionType)) {  // conversion_type_idc
                break;
            }
            for (int j = 0; j < 2; ++j) {
                if (r.bits(1) != 0) {  // rewriting_info_flag
                    r.bits(24);        // rewriting_profile_level_idc
                    r.bits(32);        // rewriting_avg_bitrate, rewriting_max_bitrate
                }
            }
        }
        // temporalId comes from a 3-bit read, so it is 0 to 7 and always within the eight-element
        // array.
        ++out.layersPerTemporalId[temporalId];
        // The three maxima are independent and may come from different layers: dependency/quality
        // pairs 0/2 and 1/0 give 1 and 2, a combination neither layer has.
        out.highestDependencyId = std::max(out.highestDependencyId, dependencyId);
        out.highestQualityId = std::max(out.highestQualityId, qualityId);
        out.highestTemporalId = std::max(out.highestTemporalId, temporalId);
    }
    if (priorityLayerInfo && !r.overrun() && !malformed && !r.malformed()) {
        const std::uint32_t dependencyIdsMinus1 = H264_ReadUE(r);
        if (bounded(dependencyIdsMinus1, kMaxPriorityDependencyIdsMinus1)) {
            for (std::uint32_t i = 0; i <= dependencyIdsMinus1 && !r.overrun() && !malformed; ++i) {
                r.bits(3);  // pr_dependency_id
                const std::uint32_t idsMinus1 = H264_ReadUE(r);
                if (!bounded(idsMinus1, kMaxPriorityIdsMinus1)) {
                    break;
                }
                for (std::uint32_t j = 0; j <= idsMinus1 && !r.overrun(); ++j) {
                    H264_ReadUE(r);  // pr_id
                    r.bits(24);      // pr_profile_level_idc
                    r.bits(32);      // pr_avg_bitrate, pr_max_bitrate
                }
            }
        }
    }
    // The string has no length field. A read past the end returns 0 and so ends the loop as a
    // terminator would, but it also marks the overrun, so a string without its zero byte is
    // reported as Truncated.
    if (priorityIdSetting && !r.overrun() && !malformed && !r.malformed()) {
        // priority_id_setting_uri: a NUL-terminated string.
        while (r.bits(8) != 0 && !r.overrun()) {
        }
    }
    if (r.overrun()) {
        return H264ScalabilityStatus::Truncated;
    }
    if (malformed || r.malformed()) {
        return H264ScalabilityStatus::Malformed;
    }
    out.bitsRead = r.bitPosition();
    *info = out;
    return H264ScalabilityStatus::Ok;
}

}  // namespace QNTR
