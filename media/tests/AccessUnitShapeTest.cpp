#include "AccessUnitShape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecTestSupport.h"

namespace media {
namespace {

using codectest::Bytes;

// The first access unit (a key frame with its parameter sets) of a short clip coded with
// `encode`.
Bytes firstUnit(const std::string& name, const std::string& encode, AVCodecID codec) {
    const auto coded = codectest::workDir() / (name + ".es");
    codectest::run("ffmpeg -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 2 " + encode + " " + coded.string());
    const auto frames = codectest::splitFrames(codec, codectest::readFile(coded));
    return frames.empty() ? Bytes{} : frames.front();
}

std::string fileName(std::string name) {
    for (char& ch : name) {
        ch = ch == ' ' ? '_' : ch;
    }
    return name;
}

struct Case {
    const char* name;
    AnnexBCodec codec;
    const char* encode;
    int slices;
    bool wavefronts;
};
const Case kCases[] = {
    {"h264 one slice", AnnexBCodec::h264, "-c:v libx264 -preset ultrafast -x264-params slices=1 -f h264", 1, false},
    {"h264 four slices", AnnexBCodec::h264, "-c:v libx264 -preset ultrafast -x264-params slices=4 -f h264", 4, false},
    {"hevc one slice", AnnexBCodec::h265,
     "-c:v libx265 -preset ultrafast -x265-params wpp=0:slices=1:log-level=error -f hevc", 1, false},
    {"hevc wavefronts", AnnexBCodec::h265,
     "-c:v libx265 -preset ultrafast -x265-params wpp=1:slices=1:log-level=error -f hevc", 1, true},
    {"hevc three slices", AnnexBCodec::h265,
     "-c:v libx265 -preset ultrafast -x265-params wpp=1:slices=3:log-level=error -f hevc", 3, true},
};

// The slices and the wavefront flag of a key frame as the encoder was told to code it.
TEST(AccessUnitShape, SlicesAndWavefrontsOfAKeyFrame) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes unit =
            firstUnit(fileName(c.name), c.encode, c.codec == AnnexBCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
        ASSERT_FALSE(unit.empty());
        const AccessUnitShape shape = shapeOfAccessUnit(c.codec, unit);
        EXPECT_EQ(shape.slices, c.slices);
        EXPECT_EQ(shape.wavefronts, c.wavefronts);
    }
}

// A unit cut at every length, or with bytes overwritten, is read within its bounds (the sanitizer
// watches) and never gives more slices than the whole unit has.
TEST(AccessUnitShape, CutOrBrokenUnitsStayWithinTheirBytes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes unit =
            firstUnit(fileName(c.name), c.encode, c.codec == AnnexBCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
        ASSERT_FALSE(unit.empty());
        // Every length up to the end of the parameter sets and the first slice's header, then in
        // steps: the slice data is not read.
        for (std::size_t length = 0; length <= unit.size(); length += length < 400 ? 1 : 97) {
            const Bytes cut(unit.begin(), unit.begin() + static_cast<long>(length));
            const AccessUnitShape shape = shapeOfAccessUnit(c.codec, cut);
            EXPECT_LE(shape.slices, c.slices) << "cut at " << length;
        }
        for (std::size_t at = 0; at < std::min<std::size_t>(unit.size(), 200); ++at) {
            Bytes broken = unit;
            broken[at] ^= 0xFF;
            (void)shapeOfAccessUnit(c.codec, broken);
            broken.resize(at + 1);
            (void)shapeOfAccessUnit(c.codec, broken);
        }
    }
    const Bytes zeros(64, 0);
    EXPECT_EQ(shapeOfAccessUnit(AnnexBCodec::h265, zeros).slices, 0);
    const Bytes startsOnly = {0, 0, 1, 0, 0, 1, 0x44, 0x01, 0, 0, 1};
    EXPECT_FALSE(shapeOfAccessUnit(AnnexBCodec::h265, startsOnly).wavefronts);
    EXPECT_EQ(shapeOfAccessUnit(AnnexBCodec::h264, {}).slices, 0);
}

}  // namespace
}  // namespace media
