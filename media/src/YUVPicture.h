// One decoded picture as the view keeps it: either its planes copied out of the caller's buffers
// with the padding at the end of each row dropped (each plane then ends with kPlanePadding zero
// bytes after its last row), or a reference to the decoder's own frame, held instead of copied.
// Readers take the planes through plane(), which gives each plane's row-to-row distance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct AVFrame;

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

struct FrameRelease {
    void operator()(AVFrame* frame) const;
};

struct YUVPicture {
    static constexpr int kMaxSide = 8192;
    // Zero bytes after each plane's last row: swscale's vector code reads whole vectors and may
    // read up to this far past the last sample of a plane.
    static constexpr int kPlanePadding = 64;

    int width = 0;
    int height = 0;
    int pixelFormat = pixel_format::kYUV420P;
    int chromaWidth = 0;                // samples per chroma row (rounded up for odd widths)
    int chromaHeight = 0;               // chroma rows (rounded up for odd heights in 4:2:0)
    bool interleavedChroma = false;     // NV12: `u` holds chromaWidth U,V pairs per row, `v` is empty
    std::vector<std::uint8_t> y, u, v;  // the copies assign() makes
    // The decoder's frame reference() holds; the copies above are then empty.
    std::unique_ptr<AVFrame, FrameRelease> frame;
    // The time handed over with the picture (a recording's time), which the view reports in the
    // pass that shows it; neither assign() nor reference() changes it.
    std::optional<std::int64_t> time;

    // Where plane `index` (0 luma, 1 U or the UV pairs, 2 V) starts and its row-to-row distance;
    // no data for a plane the picture has not.
    PlaneSource plane(int index) const;

    // Copies the planes in, row by row; on an error the picture is left as it was.
    // For NV12 `planes[1]` is the UV plane and `planes[2]` is not read.
    PictureError assign(int width, int height, int pixelFormat, const PlaneSource (&planes)[3]);
    // Holds a new reference to a decoded frame instead of copying it: a picture then costs no
    // copy. FFmpeg writes into none of a frame's buffers while another reference holds them, so
    // the planes stay as decoded for as long as this picture keeps them. The same checks as
    // assign(); a frame whose buffers end less than kPlanePadding bytes after a plane's last
    // row (the readers' vector code reads that far) is copied instead. On an error the picture
    // is left as it was.
    PictureError reference(const AVFrame& decoded);
};

}  // namespace media
