// One decoded picture as the view keeps it: its planes copied out of the decoder's buffers with
// the padding at the end of each row dropped, so the textures made from it never shear (each
// plane ends with kPlanePadding zero bytes after its last row).
#pragma once

#include <cstdint>
#include <vector>

namespace media {

// The decoder's pixel format numbers the view accepts.
namespace pixel_format {
inline constexpr int kYUV420P = 0;    // 4:2:0, three planes
inline constexpr int kYUVJ420P = 12;  // 4:2:0 full range, three planes
inline constexpr int kYUVJ422P = 13;  // 4:2:2 full range, three planes
inline constexpr int kNV12 = 25;      // 4:2:0, a Y plane and one interleaved UV plane
}  // namespace pixel_format

// Why a picture was refused; the view keeps showing the previous one.
enum class PictureError {
    kNone,
    kBadSize,            // width or height not above 0, or larger than kMaxSide
    kMissingPlane,       // a plane the format needs is null
    kShortLine,          // a line size smaller than the plane's row (or negative)
    kUnsupportedFormat,  // not one of pixel_format; drawing it would give wrong colours
};

struct PlaneSource {
    const std::uint8_t* data = nullptr;
    int lineSize = 0;  // bytes from one row to the next
};

struct YUVPicture {
    static constexpr int kMaxSide = 8192;
    // Zero bytes after each plane's last row: swscale's vector code reads whole vectors and may
    // read up to this far past the last sample of a plane.
    static constexpr int kPlanePadding = 64;

    int width = 0;
    int height = 0;
    int pixelFormat = pixel_format::kYUV420P;
    int chromaWidth = 0;             // samples per chroma row (rounded up for odd widths)
    int chromaHeight = 0;            // chroma rows (rounded up for odd heights in 4:2:0)
    bool interleavedChroma = false;  // NV12: `u` holds chromaWidth U,V pairs per row, `v` is empty
    std::vector<std::uint8_t> y, u, v;

    // Copies the planes in, row by row; on an error the picture is left as it was.
    // For NV12 `planes[1]` is the UV plane and `planes[2]` is not read.
    PictureError assign(int width, int height, int pixelFormat, const PlaneSource (&planes)[3]);
};

}  // namespace media
