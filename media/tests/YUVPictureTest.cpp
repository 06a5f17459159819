/*
 * Checks that YUVPicture takes its pixels in two ways: assign() copies planes into tight rows, and
 * reference() holds a decoder's AVFrame or falls back to copying it. Source planes are filled with
 * values derived from row and column, so a copy is compared against the formula instead of a
 * stored image. The refusal tests load a good picture first, then feed bad input to the same
 * object and check the error code and that the earlier picture is still there. The frame tests
 * release the decoder's frame before reading the picture, which shows who keeps the memory alive.
 */
#include "YUVPicture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace media {
namespace {

// A plane whose rows carry `padding` bytes of 0xEE after `row` meaningful bytes; each meaningful
// byte holds its row and column, so a shear or a padding byte shows in the copy.
struct Plane {
    std::vector<std::uint8_t> bytes;
    int lineSize = 0;
    // The buffer is first filled with 0xEE (238), and the meaningful values stay below 200, so a
    // padding byte can't pass for a sample. Row 2, column 3 holds 2 * 7 + 3 = 17.
    Plane(int row, int rows, int padding)
        : bytes(static_cast<std::size_t>((row + padding) * rows), 0xEE), lineSize(row + padding) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < row; ++c) {
                bytes[static_cast<std::size_t>(r * lineSize + c)] = static_cast<std::uint8_t>((r * 7 + c) % 200);
            }
        }
    }
    // The result only points into `bytes`, so the Plane has to outlive the call that reads it.
    PlaneSource source() const { return {bytes.data(), lineSize}; }
};

// Expects rows laid end to end, then kPlanePadding zero bytes. The ASSERT macros return from this
// helper alone, so after a failure the calling test goes on to its next check.
void expectPacked(const std::vector<std::uint8_t>& out, int row, int rows) {
    ASSERT_EQ(out.size(), static_cast<std::size_t>(row * rows + YUVPicture::kPlanePadding));
    for (std::size_t i = static_cast<std::size_t>(row * rows); i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0) << "padding byte " << i;
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < row; ++c) {
            // Had the source padding been copied too, row 1 would start with 0xEE instead of 7,
            // and the later rows would be shifted further.
            ASSERT_EQ(out[static_cast<std::size_t>(r * row + c)], (r * 7 + c) % 200) << "row " << r << " column " << c;
        }
    }
}

TEST(YUVPictureAssign, DropsRowPaddingOfEveryPlaneAndRoundsChromaUp) {
    struct Case {
        const char* name;
        int width, height, format;
        int chromaWidth, chromaHeight;
    };
    // Halved sides round up: 63x47 needs (63 + 1) / 2 = 32 by (47 + 1) / 2 = 24 chroma samples.
    // 4:2:2 halves the width only, so 7x5 gives 4x5.
    const Case cases[] = {
        {"4:2:0 even", 64, 48, pixel_format::kYUV420P, 32, 24},
        {"4:2:0 odd width and height", 63, 47, pixel_format::kYUV420P, 32, 24},
        {"full-range 4:2:0", 5, 3, pixel_format::kYUVJ420P, 3, 2},
        {"full-range 4:2:2 keeps every chroma row", 7, 5, pixel_format::kYUVJ422P, 4, 5},
        {"one pixel", 1, 1, pixel_format::kYUV420P, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each plane gets a different padding, so stepping one plane by another's line size gives
        // wrong bytes.
        const Plane y(c.width, c.height, 64);
        const Plane u(c.chromaWidth, c.chromaHeight, 17);
        const Plane v(c.chromaWidth, c.chromaHeight, 3);
        YUVPicture picture;
        ASSERT_EQ(picture.assign(c.width, c.height, c.format, {y.source(), u.source(), v.source()}),
                  PictureError::kNone);
        EXPECT_EQ(picture.chromaWidth, c.chromaWidth);
        EXPECT_EQ(picture.chromaHeight, c.chromaHeight);
        EXPECT_FALSE(picture.interleavedChroma);
        expectPacked(picture.y, c.width, c.height);
        expectPacked(picture.u, c.chromaWidth, c.chromaHeight);
        expectPacked(picture.v, c.chromaWidth, c.chromaHeight);
    }
}

TEST(YUVPictureAssign, NV12KeepsTheInterleavedPlaneAndReadsNoThirdPlane) {
    const Plane y(9, 5, 7);
    const Plane uv(10, 3, 6);  // 5 U,V pairs per row, 3 rows
    YUVPicture picture;
    // The third source is empty on purpose: NV12 must not report a missing plane for it. A width
    // of 9 rounds up to 5 pairs, so the second plane has 10 bytes a row.
    ASSERT_EQ(picture.assign(9, 5, pixel_format::kNV12, {y.source(), uv.source(), PlaneSource{}}), PictureError::kNone);
    EXPECT_TRUE(picture.interleavedChroma);
    EXPECT_EQ(picture.chromaWidth, 5);
    EXPECT_TRUE(picture.v.empty());
    expectPacked(picture.u, 10, 3);
}

TEST(YUVPictureAssign, RefusesWhatCannotBeDrawnAndKeepsThePreviousPicture) {
    const Plane y(16, 8, 0);
    const Plane c(8, 4, 0);
    YUVPicture picture;
    ASSERT_EQ(picture.assign(16, 8, pixel_format::kYUV420P, {y.source(), c.source(), c.source()}), PictureError::kNone);
    // A copy, because a refused assign() must leave the luma bytes as they are, not just the
    // recorded size.
    const std::vector<std::uint8_t> before = picture.y;

    struct Case {
        const char* name;
        int width, height, format;
        PlaneSource planes[3];
        PictureError expected;
    };
    // Each row breaks one rule against a 16x8 picture. The luma line of 15 is one byte short of
    // the width, and the NV12 row passes a chroma line of 8 bytes where 8 pairs need 16. The
    // oversized width also exceeds the line size, so kBadSize there shows that the size is judged
    // before the lines.
    const Case cases[] = {
        {"width 0", 0, 8, 0, {y.source(), c.source(), c.source()}, PictureError::kBadSize},
        {"height 0", 16, 0, 0, {y.source(), c.source(), c.source()}, PictureError::kBadSize},
        {"negative width", -16, 8, 0, {y.source(), c.source(), c.source()}, PictureError::kBadSize},
        {"beyond the largest side",
         YUVPicture::kMaxSide + 1,
         8,
         0,
         {y.source(), c.source(), c.source()},
         PictureError::kBadSize},
        {"no V plane", 16, 8, 0, {y.source(), c.source(), PlaneSource{}}, PictureError::kMissingPlane},
        {"no Y plane", 16, 8, 0, {PlaneSource{}, c.source(), c.source()}, PictureError::kMissingPlane},
        {"no UV plane for NV12",
         16,
         8,
         pixel_format::kNV12,
         {y.source(), PlaneSource{}, PlaneSource{}},
         PictureError::kMissingPlane},
        {"luma line shorter than the width",
         16,
         8,
         0,
         {{y.bytes.data(), 15}, c.source(), c.source()},
         PictureError::kShortLine},
        {"negative chroma line", 16, 8, 0, {y.source(), {c.bytes.data(), -8}, c.source()}, PictureError::kShortLine},
        {"NV12 line shorter than its pairs",
         16,
         8,
         pixel_format::kNV12,
         {y.source(), c.source(), PlaneSource{}},
         PictureError::kShortLine},
        {"packed RGB", 16, 8, 2, {y.source(), c.source(), c.source()}, PictureError::kUnsupportedFormat},
        {"4:4:4", 16, 8, 5, {y.source(), c.source(), c.source()}, PictureError::kUnsupportedFormat},
    };
    // The same picture goes through every refusal without being reloaded, so damage done by one
    // case also shows in those after it.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(picture.assign(k.width, k.height, k.format, k.planes), k.expected);
        EXPECT_EQ(picture.width, 16);
        EXPECT_EQ(picture.height, 8);
        EXPECT_EQ(picture.y, before);
    }
}

// ---- a decoder's frame, held ---------------------------------------------------------------

struct FrameFree {
    // av_frame_free() takes the address of a pointer in order to null it; here it nulls the
    // parameter, and unique_ptr gives up its own copy.
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// A frame as a decoder gives it (FFmpeg's own buffers, rows padded to 64), each sample holding
// its plane, row and column.
Frame decodedFrame(int width, int height, int format) {
    Frame frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = format;
    // Size and format must be set before this call, since FFmpeg works out the plane layout from
    // them. On failure the unique_ptr frees the empty frame and the caller gets null.
    if (av_frame_get_buffer(frame.get(), 64) != 0)
        return nullptr;
    // Stops at the first absent plane, so NV12 fills two planes and packed RGB one.
    for (int plane = 0; plane < 3 && frame->data[plane] != nullptr; ++plane) {
        // Luma and 4:2:2 chroma have a row for each picture row; the other chroma planes are
        // filled for half the rows, rounded up: 47 gives 24.
        const int rows = plane == 0 || format == AV_PIX_FMT_YUVJ422P ? height : (height + 1) / 2;
        // The whole line is written, alignment bytes included, and the sum wraps at 256. Plane 1,
        // row 0, column 1 holds 50 + 0 + 1 = 51.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < frame->linesize[plane]; ++c)
                frame->data[plane][r * frame->linesize[plane] + c] = static_cast<std::uint8_t>(plane * 50 + r * 3 + c);
    }
    return frame;
}

TEST(YUVPictureReference, HoldsTheDecodersFrameAndReadsItsRowsWhereTheyLie) {
    struct Case {
        const char* name;
        int width, height, avFormat, format, chromaWidth, chromaHeight;
        bool interleaved;
    };
    const Case cases[] = {
        {"4:2:0", 64, 48, AV_PIX_FMT_YUV420P, pixel_format::kYUV420P, 32, 24, false},
        {"odd 4:2:0", 63, 47, AV_PIX_FMT_YUV420P, pixel_format::kYUV420P, 32, 24, false},
        {"full-range 4:2:0", 70, 30, AV_PIX_FMT_YUVJ420P, pixel_format::kYUVJ420P, 35, 15, false},
        {"full-range 4:2:2", 64, 48, AV_PIX_FMT_YUVJ422P, pixel_format::kYUVJ422P, 32, 48, false},
        {"NV12 in FFmpeg's numbering", 64, 48, AV_PIX_FMT_NV12, pixel_format::kNV12, 32, 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame = decodedFrame(c.width, c.height, c.avFormat);
        ASSERT_NE(frame, nullptr);
        YUVPicture picture;
        ASSERT_EQ(picture.reference(*frame), PictureError::kNone);
        ASSERT_NE(picture.frame, nullptr) << "held, not copied";
        EXPECT_TRUE(picture.y.empty());
        EXPECT_EQ(picture.pixelFormat, c.format);
        EXPECT_EQ(picture.chromaWidth, c.chromaWidth);
        EXPECT_EQ(picture.chromaHeight, c.chromaHeight);
        EXPECT_EQ(picture.interleavedChroma, c.interleaved);
        // Read now because the frame is gone after the reset. For 64x48 the last luma sample is 47
        // * 3 + 63 = 204.
        const std::uint8_t lastLuma = frame->data[0][(c.height - 1) * frame->linesize[0] + c.width - 1];
        // The decoder lets go of its own reference: the picture's planes stay as they were.
        frame.reset();
        // The samples are still readable here only because the picture holds its own reference to
        // the frame's buffers.
        const PlaneSource y = picture.plane(0);
        ASSERT_NE(y.data, nullptr);
        EXPECT_GE(y.lineSize, c.width);
        EXPECT_EQ(y.data[(c.height - 1) * y.lineSize + c.width - 1], lastLuma);
        // The second byte of the second plane is 51 in planar and interleaved frames alike, as
        // decodedFrame() fills by byte and not by sample.
        EXPECT_EQ(picture.plane(1).data[1], 50 + 1);
        EXPECT_EQ(picture.plane(2).data == nullptr, c.interleaved);
        // A copied picture after it lets the frame go and reads its own tight rows.
        const Plane p(c.width, c.height, 0);
        // An interleaved row carries a U and a V byte per chroma sample, so NV12 with 32 samples
        // needs 64 bytes.
        const Plane q(c.interleaved ? 2 * c.chromaWidth : c.chromaWidth, c.chromaHeight, 0);
        ASSERT_EQ(picture.assign(c.width, c.height, c.format, {p.source(), q.source(), q.source()}),
                  PictureError::kNone);
        // The held frame must go once a copy is made, or plane() could go on serving the old rows.
        EXPECT_EQ(picture.frame, nullptr);
        EXPECT_EQ(picture.plane(0).lineSize, c.width);
        EXPECT_EQ(picture.plane(0).data, picture.y.data());
    }
}

TEST(YUVPictureReference, FrameWithoutTheReadersPaddingIsCopiedAndOneThatCannotBeDrawnIsRefused) {
    // Planes in memory the frame does not pad: the readers' vector code could read past it.
    const int width = 32;
    const int height = 16;
    std::vector<std::uint8_t> luma(width * height, 90);
    // 32 / 2 * 16 / 2 is 128 bytes, exactly 16 by 8 samples with nothing after them.
    std::vector<std::uint8_t> chroma(width / 2 * height / 2, 128);
    Frame frame(av_frame_alloc());
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    // Wraps the vector's memory as a reference-counted buffer of exactly 512 bytes. The release
    // callback does nothing because the vector still owns the bytes.
    frame->buf[0] = av_buffer_create(
        luma.data(), luma.size(), [](void*, std::uint8_t*) {}, nullptr, 0);
    frame->data[0] = luma.data();
    frame->linesize[0] = width;
    frame->data[1] = frame->data[2] = chroma.data();
    frame->linesize[1] = frame->linesize[2] = width / 2;
    YUVPicture picture;
    ASSERT_EQ(picture.reference(*frame), PictureError::kNone);
    EXPECT_EQ(picture.frame, nullptr) << "copied";
    // The copy supplies the padding that the source lacked: 512 luma bytes plus kPlanePadding.
    ASSERT_EQ(picture.y.size(), luma.size() + YUVPicture::kPlanePadding);
    EXPECT_EQ(std::count(picture.y.begin(), picture.y.begin() + static_cast<std::ptrdiff_t>(luma.size()), 90),
              static_cast<std::ptrdiff_t>(luma.size()));
    frame.reset();

    // Refused, the picture as it was.
    Frame good = decodedFrame(16, 16, AV_PIX_FMT_YUV420P);
    // From here the picture shares the buffers of `good`, so comparing data pointers below shows
    // that this very frame is still held.
    ASSERT_EQ(picture.reference(*good), PictureError::kNone);
    const struct {
        const char* name;
        int width, height, format;
        PictureError error;
    } refusals[] = {
        {"RGB", 16, 16, AV_PIX_FMT_RGB24, PictureError::kUnsupportedFormat},
        {"4:4:4", 16, 16, AV_PIX_FMT_YUV444P, PictureError::kUnsupportedFormat},
        {"too wide", YUVPicture::kMaxSide + 2, 2, AV_PIX_FMT_YUV420P, PictureError::kBadSize},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        Frame bad = decodedFrame(r.width, r.height, r.format);
        ASSERT_NE(bad, nullptr);
        EXPECT_EQ(picture.reference(*bad), r.error);
        EXPECT_EQ(picture.width, 16);
        EXPECT_EQ(picture.frame->data[0], good->data[0]);
    }
    Frame missing = decodedFrame(16, 16, AV_PIX_FMT_YUV420P);
    // Clearing the plane pointer leaks nothing: the memory belongs to the frame's buffer
    // references, not to `data`.
    missing->data[2] = nullptr;
    EXPECT_EQ(picture.reference(*missing), PictureError::kMissingPlane);
    Frame flipped = decodedFrame(16, 16, AV_PIX_FMT_YUV420P);
    // FFmpeg uses a negative line size for images stored bottom-up; the picture must refuse it
    // rather than step backwards through memory.
    flipped->linesize[0] = -flipped->linesize[0];
    EXPECT_EQ(picture.reference(*flipped), PictureError::kShortLine);
    EXPECT_EQ(picture.frame->data[0], good->data[0]);
}

}  // namespace
}  // namespace media
