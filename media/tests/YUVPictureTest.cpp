#include "YUVPicture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace media {
namespace {

// A plane whose rows carry `padding` bytes of 0xEE after `row` meaningful bytes; each meaningful
// byte holds its row and column, so a shear or a padding byte shows in the copy.
struct Plane {
    std::vector<std::uint8_t> bytes;
    int lineSize = 0;
    Plane(int row, int rows, int padding)
        : bytes(static_cast<std::size_t>((row + padding) * rows), 0xEE), lineSize(row + padding) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < row; ++c) {
                bytes[static_cast<std::size_t>(r * lineSize + c)] = static_cast<std::uint8_t>((r * 7 + c) % 200);
            }
        }
    }
    PlaneSource source() const { return {bytes.data(), lineSize}; }
};

void expectPacked(const std::vector<std::uint8_t>& out, int row, int rows) {
    ASSERT_EQ(out.size(), static_cast<std::size_t>(row * rows + YUVPicture::kPlanePadding));
    for (std::size_t i = static_cast<std::size_t>(row * rows); i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0) << "padding byte " << i;
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < row; ++c) {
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
    const Case cases[] = {
        {"4:2:0 even", 64, 48, pixel_format::kYUV420P, 32, 24},
        {"4:2:0 odd width and height", 63, 47, pixel_format::kYUV420P, 32, 24},
        {"full-range 4:2:0", 5, 3, pixel_format::kYUVJ420P, 3, 2},
        {"full-range 4:2:2 keeps every chroma row", 7, 5, pixel_format::kYUVJ422P, 4, 5},
        {"one pixel", 1, 1, pixel_format::kYUV420P, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
    const std::vector<std::uint8_t> before = picture.y;

    struct Case {
        const char* name;
        int width, height, format;
        PlaneSource planes[3];
        PictureError expected;
    };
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
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(picture.assign(k.width, k.height, k.format, k.planes), k.expected);
        EXPECT_EQ(picture.width, 16);
        EXPECT_EQ(picture.height, 8);
        EXPECT_EQ(picture.y, before);
    }
}

}  // namespace
}  // namespace media
