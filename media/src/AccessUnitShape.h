// What one coded picture (an Annex B access unit of H.264 or H.265) says about how it can be
// decoded in parallel: its slices, and whether its rows decode as wavefronts.
#pragma once

#include <cstdint>
#include <span>

namespace media {

struct AccessUnitShape {
    // Slice NAL units of the picture (H.264: coded slices, IDR or not; H.265: slice segments).
    int slices = 0;
    // H.265: a picture parameter set in the unit turns entropy coding sync on (wavefronts), so
    // rows of the picture decode side by side.
    bool wavefronts = false;
};

// The codecs it reads.
enum class AnnexBCodec { h264, h265 };

// Reads the NAL unit headers of `unit` (start codes 00 00 01 or 00 00 00 01) and, for H.265,
// the picture parameter sets up to their wavefront flag. Never reads past the span; a unit cut
// short or broken gives what its intact part says.
AccessUnitShape shapeOfAccessUnit(AnnexBCodec codec, std::span<const std::uint8_t> unit);

}  // namespace media
