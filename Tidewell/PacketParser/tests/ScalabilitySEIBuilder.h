// Builds scalability information SEI messages of scalable H.264 (payload type 24) field by field,
// with any of the optional per-layer structures, and the SEI NAL unit that carries one.
#pragma once

#include "BitWriter.h"
#include "SEIBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace svctest {

using Bytes = std::vector<std::uint8_t>;

struct Layer {
    std::uint32_t dependencyId = 0;
    std::uint32_t qualityId = 0;
    std::uint32_t temporalId = 0;
    // Optional structures (each sets its presence flag).
    bool subPicture = false;  // roi_id
    bool subRegion = false;   // base region and a fixed rectangle
    bool iroiRois = false;    // interactive ROI division by a list of two ROIs
    bool iroiGrid = false;    // with iroiRois: by a grid instead
    bool profileLevel = false;
    bool bitrate = false;
    bool frameRate = false;
    bool frameSize = false;
    std::vector<std::uint32_t> dependsOn;  // layer_dependency_info_present_flag when not empty
    bool parameterSets = false;            // one SPS, one subset SPS, two PPS ids
    bool bitstreamRestriction = false;
    bool conversion = false;  // conversion_type_idc 1, both rewritings
};

struct Description {
    std::vector<Layer> layers;
    bool priorityLayerInfo = false;  // two dependency ids with two priority ids each
    std::string priorityUri;         // priority_id_setting_uri when not empty
};

inline Layer layer(std::uint32_t dependencyId, std::uint32_t qualityId, std::uint32_t temporalId) {
    Layer l;
    l.dependencyId = dependencyId;
    l.qualityId = qualityId;
    l.temporalId = temporalId;
    return l;
}

inline Description describe(std::vector<Layer> layers) {
    Description d;
    d.layers = std::move(layers);
    return d;
}

// The message payload (no type, size or trailing bits), padded to a byte with zero bits; *bits
// receives the length of its fields.
inline Bytes scalabilityPayload(const Description& d, std::size_t* bits = nullptr) {
    BitWriter w;
    w.putBit(0);  // temporal_id_nesting_flag
    w.putBit(d.priorityLayerInfo ? 1 : 0);
    w.putBit(d.priorityUri.empty() ? 0 : 1);
    w.ue(d.layers.size() - 1);
    for (std::size_t i = 0; i < d.layers.size(); ++i) {
        const Layer& l = d.layers[i];
        w.ue(i);             // layer_id
        w.put(i & 0x3F, 6);  // priority_id
        w.putBit(0);         // discardable_flag
        w.put(l.dependencyId, 3);
        w.put(l.qualityId, 4);
        w.put(l.temporalId, 3);
        w.putBit(l.subPicture);
        w.putBit(l.subRegion);
        w.putBit(l.iroiRois);
        w.putBit(l.profileLevel);
        w.putBit(l.bitrate);
        w.putBit(l.frameRate);
        w.putBit(l.frameSize);
        w.putBit(!l.dependsOn.empty());
        w.putBit(l.parameterSets);
        w.putBit(l.bitstreamRestriction);
        w.putBit(1);  // exact_inter_layer_pred_flag
        if (l.subPicture || l.iroiRois) {
            w.putBit(1);  // exact_sample_value_match_flag
        }
        w.putBit(l.conversion);
        w.putBit(1);  // layer_output_flag
        if (l.profileLevel) {
            w.put(0xA5C3E1, 24);
        }
        if (l.bitrate) {
            w.put(0xBEEF, 16).put(0xC0DE, 16).put(0xF00D, 16).put(0x7A57, 16);
        }
        if (l.frameRate) {
            w.put(3, 2).put(0x6A5F, 16);
        }
        if (l.frameSize || l.iroiRois) {
            w.ue(119).ue(67);
        }
        if (l.subRegion) {
            w.ue(5);
            w.putBit(0);  // dynamic_rect_flag: a fixed rectangle follows
            w.put(0x9A9B, 16).put(0xB9B8, 16).put(0xE1E3, 16).put(0xF7F5, 16);
        }
        if (l.subPicture) {
            w.ue(6);  // roi_id
        }
        if (l.iroiRois) {
            w.putBit(l.iroiGrid);
            if (l.iroiGrid) {
                w.ue(13).ue(6);  // grid width and height
            } else {
                w.ue(1);  // num_rois_minus1
                w.ue(37).ue(5).ue(3);
                w.ue(91).ue(9).ue(12);
            }
        }
        if (!l.dependsOn.empty()) {
            w.ue(l.dependsOn.size());
            for (std::uint32_t delta : l.dependsOn) {
                w.ue(delta);
            }
        } else {
            w.ue(0);  // layer_dependency_info_src_layer_id_delta
        }
        if (l.parameterSets) {
            w.ue(1).ue(2);        // one SPS id delta
            w.ue(1).ue(5);        // one subset SPS id delta
            w.ue(1).ue(3).ue(6);  // two PPS id deltas
        } else {
            w.ue(0);  // parameter_sets_info_src_layer_id_delta
        }
        if (l.bitstreamRestriction) {
            w.putBit(1);
            w.ue(2).ue(1).ue(13).ue(11).ue(3).ue(5);
        }
        if (l.conversion) {
            w.ue(1);
            for (int j = 0; j < 2; ++j) {
                w.putBit(1);
                w.put(0x4DC01F, 24).put(0xAB12, 16).put(0xCD34, 16);
            }
        }
    }
    if (d.priorityLayerInfo) {
        w.ue(1);  // pr_num_dId_minus1
        for (std::uint32_t dependency = 0; dependency < 2; ++dependency) {
            w.put(dependency, 3);
            w.ue(1);  // pr_num_minus1
            for (std::uint32_t id = 0; id < 2; ++id) {
                w.ue(id + 5).put(0x64C033, 24).put(0x8F8F, 16).put(0x9E9E, 16);
            }
        }
    }
    if (!d.priorityUri.empty()) {
        for (char c : d.priorityUri) {
            w.put(static_cast<std::uint8_t>(c), 8);
        }
        w.put(0, 8);
    }
    if (bits != nullptr) {
        *bits = w.bitCount();
    }
    w.align(0);
    return w.data();
}

// An SEI NAL unit holding one message of the given type.
inline Bytes seiNAL(std::uint32_t type, const Bytes& payload) {
    return seitest::seiNAL({seitest::seiMessage(type, payload)});
}

inline Bytes scalabilitySEI(const Description& d) { return seiNAL(24, scalabilityPayload(d)); }

// Layers D0 and D1 (spatial) at each of the temporal ids 0 to temporalIds - 1.
inline Description twoSpatialLayers(std::uint32_t temporalIds) {
    Description d;
    for (std::uint32_t t = 0; t < temporalIds; ++t) {
        d.layers.push_back(layer(0, 0, t));
        d.layers.push_back(layer(1, 0, t));
        d.layers.back().dependsOn = {1};
    }
    return d;
}

}  // namespace svctest
