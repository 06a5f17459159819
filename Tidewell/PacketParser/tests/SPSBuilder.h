// Builds H.264 and H.265 sequence parameter sets field by field for the tests, with the
// emulation prevention an encoder adds.
#pragma once

#include "BitWriter.h"

#include <cstdint>
#include <vector>

struct H264SPSFields {
    std::uint32_t profile = 66;
    std::uint32_t constraints = 0xC0;
    std::uint32_t level = 40;
    std::uint32_t id = 0;
    std::uint32_t chromaFormat = 1;  // high profiles only
    std::uint32_t separateColourPlane = 0;
    bool scalingMatrix = false;  // high profiles only: every list present
    std::uint32_t pocType = 0;
    std::vector<std::int32_t> pocCycle;  // pocType 1
    std::uint32_t widthInMbs = 120;
    std::uint32_t heightInMapUnits = 68;
    std::uint32_t frameMbsOnly = 1;
    bool crop = true;
    std::uint32_t cropLeft = 0;
    std::uint32_t cropRight = 0;
    std::uint32_t cropTop = 0;
    std::uint32_t cropBottom = 4;
    std::vector<std::uint8_t> tail;  // bytes after the fields (VUI stand-in)
};

inline bool isHighProfileForTest(std::uint32_t p) {
    return p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 || p == 118 || p == 128;
}

// The SPS payload (after the NAL header), before emulation prevention.
inline std::vector<std::uint8_t> h264SPSPayload(const H264SPSFields& f) {
    BitWriter w;
    w.put(f.profile, 8).put(f.constraints, 8).put(f.level, 8).ue(f.id);
    if (isHighProfileForTest(f.profile)) {
        w.ue(f.chromaFormat);
        if (f.chromaFormat == 3) {
            w.putBit(static_cast<int>(f.separateColourPlane));
        }
        w.ue(0).ue(0).putBit(0).putBit(f.scalingMatrix ? 1 : 0);
        if (f.scalingMatrix) {
            const int lists = f.chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                w.putBit(1);
                const int size = i < 6 ? 16 : 64;
                if (i == 2) {
                    w.se(-8);  // next scale 0 at once: the default list, nothing more to read
                    continue;
                }
                for (int j = 0; j < size; ++j) {
                    w.se(j % 3 == 0 ? 3 : -1);
                }
            }
        }
    }
    w.ue(0).ue(f.pocType);
    if (f.pocType == 0) {
        w.ue(2);
    } else if (f.pocType == 1) {
        w.putBit(0).se(-2).se(1).ue(f.pocCycle.size());
        for (std::int32_t v : f.pocCycle) {
            w.se(v);
        }
    }
    w.ue(1).putBit(0).ue(f.widthInMbs - 1).ue(f.heightInMapUnits - 1).putBit(static_cast<int>(f.frameMbsOnly));
    if (f.frameMbsOnly == 0) {
        w.putBit(1);
    }
    w.putBit(1).putBit(f.crop ? 1 : 0);
    if (f.crop) {
        w.ue(f.cropLeft).ue(f.cropRight).ue(f.cropTop).ue(f.cropBottom);
    }
    w.putBit(0).trailing();  // no VUI
    std::vector<std::uint8_t> out = w.data();
    out.insert(out.end(), f.tail.begin(), f.tail.end());
    return out;
}

// The SPS NAL unit: header 0x67 and the escaped payload.
inline std::vector<std::uint8_t> h264SPS(const H264SPSFields& f, std::uint8_t header = 0x67) {
    std::vector<std::uint8_t> nal{header};
    const std::vector<std::uint8_t> payload = escapeRBSP(h264SPSPayload(f));
    nal.insert(nal.end(), payload.begin(), payload.end());
    return nal;
}

inline const std::vector<std::uint8_t> kStartCode4{0, 0, 0, 1};
inline const std::vector<std::uint8_t> kStartCode3{0, 0, 1};
inline const std::vector<std::uint8_t> kPPS{0x68, 0xCE, 0x3C, 0x80};
inline const std::vector<std::uint8_t> kIDRStart{0x65, 0x88, 0x84, 0x00, 0x33};

// A key frame the way cameras send it: SPS and PPS after four-byte start codes, then the slice.
inline std::vector<std::uint8_t> h264AccessUnit(const std::vector<std::uint8_t>& sps) {
    return concat({kStartCode4, sps, kStartCode4, kPPS, kStartCode3, kIDRStart});
}

struct HEVCSPSFields {
    std::uint32_t subLayers = 0;              // sps_max_sub_layers_minus1
    std::vector<int> subLayerProfilePresent;  // per sub-layer
    std::vector<int> subLayerLevelPresent;
    std::uint32_t chromaFormat = 1;
    std::uint32_t separateColourPlane = 0;
    std::uint32_t width = 1920;
    std::uint32_t height = 1088;
    bool window = true;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t top = 0;
    std::uint32_t bottom = 4;
    std::uint32_t bitDepthLumaMinus8 = 0;
};

// The SPS NAL unit with its two-byte header (type 33).
inline std::vector<std::uint8_t> hevcSPS(const HEVCSPSFields& f) {
    BitWriter w;
    w.put(0, 4).put(f.subLayers, 3).putBit(1);
    // general profile_tier_level: Main profile, level 4.1
    w.put(0x01, 8).put(0x60000000, 32).put(0x90, 8).put(0, 40).put(123, 8);
    for (std::uint32_t i = 0; i < f.subLayers; ++i) {
        w.putBit(f.subLayerProfilePresent.at(i)).putBit(f.subLayerLevelPresent.at(i));
    }
    if (f.subLayers > 0) {
        for (std::uint32_t i = f.subLayers; i < 8; ++i) {
            w.put(0, 2);
        }
    }
    for (std::uint32_t i = 0; i < f.subLayers; ++i) {
        if (f.subLayerProfilePresent.at(i)) {
            w.put(0x01, 8).put(0x60000000, 32).put(0x90, 8).put(0, 40);
        }
        if (f.subLayerLevelPresent.at(i)) {
            w.put(90, 8);
        }
    }
    w.ue(0).ue(f.chromaFormat);
    if (f.chromaFormat == 3) {
        w.putBit(static_cast<int>(f.separateColourPlane));
    }
    w.ue(f.width).ue(f.height).putBit(f.window ? 1 : 0);
    if (f.window) {
        w.ue(f.left).ue(f.right).ue(f.top).ue(f.bottom);
    }
    w.ue(f.bitDepthLumaMinus8).ue(f.bitDepthLumaMinus8).ue(4).trailing();
    std::vector<std::uint8_t> nal{0x42, 0x01};
    const std::vector<std::uint8_t> payload = escapeRBSP(w.data());
    nal.insert(nal.end(), payload.begin(), payload.end());
    return nal;
}
