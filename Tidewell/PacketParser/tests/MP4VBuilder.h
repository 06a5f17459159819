// Builds MPEG-4 Part 2 headers (video object layer, VOP, group of VOPs) and H.263 picture
// headers field by field for the tests.
#pragma once

#include "BitWriter.h"

#include <cstdint>
#include <vector>

struct VOLFields {
    bool objectLayerIdentifier = false;
    std::uint32_t verid = 1;
    std::uint32_t aspect = 1;
    bool volControl = false;
    std::uint32_t chromaFormat = 1;
    bool vbv = false;
    std::uint32_t shape = 0;
    std::uint32_t markerAfterShape = 1;
    std::uint32_t resolution = 30000;
    std::uint32_t markerAfterResolution = 1;
    bool fixedRate = false;
    std::uint32_t fixedIncrement = 1001;
    std::uint32_t markerBeforeWidth = 1;
    std::uint32_t width = 704;
    std::uint32_t markerAfterWidth = 1;
    std::uint32_t height = 480;
    std::uint32_t markerAfterHeight = 1;
    std::uint32_t interlaced = 0;
    std::uint32_t obmcDisable = 1;
    std::uint32_t spriteEnable = 0;
    std::uint32_t not8Bit = 0;
    std::uint32_t quantType = 0;
    std::vector<std::uint8_t> intraMatrix;  // quantType 1: loaded when not empty
    std::vector<std::uint8_t> nonIntraMatrix;
    std::uint32_t complexityEstimationDisable = 1;
    std::uint32_t resyncMarkerDisable = 1;
    std::uint32_t dataPartitioned = 0;
    std::uint32_t reversibleVlc = 0;
    std::uint32_t newpred = 0;
    std::uint32_t scalability = 0;
};

inline std::uint32_t bitLengthForTest(std::uint32_t v) {
    std::uint32_t n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Writes MPEG-4 stuffing: a 0 and 1s up to the byte boundary (a whole 0x7F when aligned).
inline void nextStartCodeStuffing(BitWriter& w) {
    w.putBit(0);
    w.align(1);
}

// A video object layer, start code 0x120 included, followed by stuffing to the byte boundary.
inline std::vector<std::uint8_t> volHeader(const VOLFields& f) {
    BitWriter w;
    w.put(0x00000120, 32);
    w.putBit(0).put(1, 8).putBit(f.objectLayerIdentifier ? 1 : 0);
    if (f.objectLayerIdentifier) {
        w.put(f.verid, 4).put(1, 3);
    }
    w.put(f.aspect, 4);
    if (f.aspect == 15) {
        w.put(12, 8).put(11, 8);
    }
    w.putBit(f.volControl ? 1 : 0);
    if (f.volControl) {
        w.put(f.chromaFormat, 2).putBit(1).putBit(f.vbv ? 1 : 0);
        if (f.vbv) {
            w.put(0x1234, 15).putBit(1).put(0x2345, 15).putBit(1).put(0x3456, 15).putBit(1).put(5, 3);
            w.put(0x123, 11).putBit(1).put(0x4567, 15).putBit(1);
        }
    }
    w.put(f.shape, 2).putBit(static_cast<int>(f.markerAfterShape)).put(f.resolution, 16);
    w.putBit(static_cast<int>(f.markerAfterResolution)).putBit(f.fixedRate ? 1 : 0);
    if (f.fixedRate) {
        w.put(f.fixedIncrement, static_cast<int>(bitLengthForTest(f.resolution - 1)));
    }
    w.putBit(static_cast<int>(f.markerBeforeWidth)).put(f.width, 13).putBit(static_cast<int>(f.markerAfterWidth));
    w.put(f.height, 13).putBit(static_cast<int>(f.markerAfterHeight));
    w.putBit(static_cast<int>(f.interlaced)).putBit(static_cast<int>(f.obmcDisable));
    w.put(f.spriteEnable, f.verid == 1 ? 1 : 2);
    w.putBit(static_cast<int>(f.not8Bit)).putBit(static_cast<int>(f.quantType));
    if (f.quantType != 0) {
        w.putBit(f.intraMatrix.empty() ? 0 : 1);
        for (std::uint8_t v : f.intraMatrix) {
            w.put(v, 8);
        }
        w.putBit(f.nonIntraMatrix.empty() ? 0 : 1);
        for (std::uint8_t v : f.nonIntraMatrix) {
            w.put(v, 8);
        }
    }
    if (f.verid != 1) {
        w.putBit(0);  // quarter_sample
    }
    w.putBit(static_cast<int>(f.complexityEstimationDisable)).putBit(static_cast<int>(f.resyncMarkerDisable));
    w.putBit(static_cast<int>(f.dataPartitioned));
    if (f.dataPartitioned != 0) {
        w.putBit(static_cast<int>(f.reversibleVlc));
    }
    if (f.verid != 1) {
        w.putBit(static_cast<int>(f.newpred)).putBit(0);
    }
    w.putBit(static_cast<int>(f.scalability));
    nextStartCodeStuffing(w);
    return w.data();
}

// A VOP header (start code 0x1B6 included) with `timeBits` bits of vop_time_increment.
inline std::vector<std::uint8_t> vopHeader(std::uint32_t codingType, std::uint32_t timeBits, bool coded = true,
                                           std::uint32_t moduloOnes = 0, std::uint32_t secondMarker = 1) {
    BitWriter w;
    w.put(0x000001B6, 32).put(codingType, 2);
    for (std::uint32_t i = 0; i < moduloOnes; ++i) {
        w.putBit(1);
    }
    w.putBit(0).putBit(1).put(5, static_cast<int>(timeBits)).putBit(static_cast<int>(secondMarker));
    w.putBit(coded ? 1 : 0);
    if (coded) {
        if (codingType == 1) {
            w.putBit(0);  // rounding
        }
        w.put(0, 3).put(7, 5);  // intra_dc_vlc_thr, vop_quant
        if (codingType != 0) {
            w.put(1, 3);
        }
        if (codingType == 2) {
            w.put(1, 3);
        }
    }
    w.align(0);
    w.bytes({0xAB, 0xCD, 0xEF, 0x12});  // macroblock data
    return w.data();
}

// An H.263 picture header: start code, temporal reference, picture type with the source
// format, quantiser, CPM and `pei` extra-information bytes.
struct H263Fields {
    std::uint32_t marker = 1;   // picture type bit 1
    std::uint32_t h261Bit = 0;  // picture type bit 2
    std::uint32_t sourceFormat = 3;
    std::uint32_t inter = 0;
    std::uint32_t cpm = 0;
    int pei = 0;
};

inline std::vector<std::uint8_t> h263Picture(const H263Fields& f) {
    BitWriter w;
    w.put(0x20, 22).put(0x2A, 8);
    w.putBit(static_cast<int>(f.marker)).putBit(static_cast<int>(f.h261Bit)).put(0, 3).put(f.sourceFormat, 3);
    w.putBit(static_cast<int>(f.inter)).put(0, 4);
    w.put(10, 5).putBit(static_cast<int>(f.cpm));
    for (int i = 0; i < f.pei; ++i) {
        w.putBit(1).put(0x5A, 8);
    }
    w.putBit(0);
    w.put(0x1F, 5).put(0x3C, 8);  // the first group of blocks' data
    w.align(0);
    w.bytes({0x99, 0x88, 0x77, 0x66});
    return w.data();
}
