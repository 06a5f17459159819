// The codec readers on headers made by real encoders (x264, x265, the MPEG-4 Part 2, H.263 and
// MJPEG encoders of FFmpeg, Xvid, and GStreamer's encoders): each reader must report the
// picture size that libavcodec (ffprobe) reported for the whole stream. The vectors and the
// reference sizes are made by tests/data/make_codec_vectors.py.
#include "CodecTestSupport.h"

#include "MP4VHeader.h"
#include "MySizeDetect.h"
#include "SPSReader.h"
#include "SizeDetect.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Compares picture sizes the codec readers report with reference sizes joined to a table of
// streams by file name. The fixture loads the sizes before each test, then forEach selects the
// streams of one codec and passes each one, with its size, to the test's lambda. Detector tests go
// through detect, which uses a new handle per call. The MPEG-4 and H.263 tests also drive the
// header reader by hand, where the calls share one bit reader and must follow stream order. The
// last test skips forEach and feeds whole packet records to one long-lived detector.
enum class Codec { H264, HEVC, MPEG4, H263, JPEG };

struct Vector {
    // Serves both as the file name to load and as the key into the reference sizes, so it must
    // match the first field in ffprobe-sizes.txt exactly.
    const char* name;
    Codec codec;
    // Only the H.264 detector test consults this; the MPEG-4, H.263 and JPEG tests demand a size
    // whatever it says, and the value on HEVC entries has no effect.
    bool frameSizeDetector;  // whether the frame-size detector reads this stream's size
};

// Every vector in tests/data. High 10 and High 4:4:4 are outside the profiles the frame-size
// detector knows.
const Vector kVectors[] = {
    {"x264-baseline-1080p.h264", Codec::H264, true},
    {"x264-baseline-720p.h264", Codec::H264, true},
    {"x264-main-1080p.h264", Codec::H264, true},
    {"x264-main-720p.h264", Codec::H264, true},
    {"x264-high-1080p.h264", Codec::H264, true},
    {"x264-high-720p.h264", Codec::H264, true},
    {"x264-interlaced-1080.h264", Codec::H264, true},
    {"x264-interlaced-720.h264", Codec::H264, true},
    {"x264-high-1366x768.h264", Codec::H264, true},
    {"x264-high10-1080p.h264", Codec::H264, false},
    {"x264-high10-720p.h264", Codec::H264, false},
    {"gst-x264-baseline-720p.h264", Codec::H264, true},
    {"gst-x264-high-1080p.h264", Codec::H264, true},
    {"gst-x264-interlaced-1080.h264", Codec::H264, true},
    {"gst-x264-high444-720p.h264", Codec::H264, false},
    {"x265-1080p.hevc", Codec::HEVC, false},
    {"x265-720p.hevc", Codec::HEVC, false},
    {"x265-main10-1366x768.hevc", Codec::HEVC, false},
    {"gst-x265-1080p.hevc", Codec::HEVC, false},
    {"mpeg4-704x480.m4v", Codec::MPEG4, true},
    {"mpeg4-640x480.m4v", Codec::MPEG4, true},
    {"mpeg4-1280x720.m4v", Codec::MPEG4, true},
    {"mpeg4-par-640x480.m4v", Codec::MPEG4, true},
    {"mpeg4-qpel-640x480.m4v", Codec::MPEG4, true},
    {"mpeg4-matrix-352x288.m4v", Codec::MPEG4, true},
    {"xvid-640x480.m4v", Codec::MPEG4, true},
    {"gst-mpeg4-352x288.m4v", Codec::MPEG4, true},
    {"h263-cif.h263", Codec::H263, true},
    {"h263-qcif.h263", Codec::H263, true},
    {"h263-sqcif.h263", Codec::H263, true},
    {"h263-4cif.h263", Codec::H263, true},
    {"gst-h263-cif.h263", Codec::H263, true},
    {"gst-h263-qcif.h263", Codec::H263, true},
    {"mjpeg-640x480.jpg", Codec::JPEG, true},
    {"gst-jpeg-640x480.jpg", Codec::JPEG, true},
};

int detect(std::uint32_t kind, const ExactBuffer& input, SizeDetectFrameSize* size) {
    SizeDetectHandle* handle = nullptr;
    const SizeDetectCreateInfo info{kSizeDetectCallerTag, kind, nullptr};
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and does
    // not compile in a function returning int.
    EXPECT_EQ(SizeDetect_Create(&handle, &info), kSizeDetectOk);
    const SizeDetectInput in{kSizeDetectInputMemory, input.data(), input.size()};
    EXPECT_EQ(SizeDetect_SetInput(handle, &in), kSizeDetectOk);
    const int result = SizeDetect_GetFrameSize(handle, size);
    SizeDetect_Destroy(&handle);
    return result;
}

// Maps the H.263 source format code to luma width and height, for example 2 to 176 by 144. Codes
// outside 1 to 5 give 0 by 0, which cannot match a real reference size, so the caller's comparison
// fails.
ProbeSize sourceFormatSize(std::uint32_t format) {
    switch (format) {
    case 1:
        return {128, 96};
    case 2:
        return {176, 144};
    case 3:
        return {352, 288};
    case 4:
        return {704, 576};
    case 5:
        return {1408, 1152};
    default:
        return {0, 0};
    }
}

class CodecVectors : public ::testing::Test {
protected:
    void SetUp() override {
        sizes_ = probeSizes();
        // A fatal failure here keeps gtest from running the test body. Without it, an empty map
        // would let EveryMeasuredVectorIsTested loop over nothing and pass.
        ASSERT_FALSE(sizes_.empty());
    }

    // Runs `check` on every vector of the codec with its bytes and its ffprobe size.
    template <typename Check>
    void forEach(Codec codec, Check check) {
        // Counts the vectors checked, so that a codec with no entries in the table fails instead
        // of passing with nothing tested.
        int seen = 0;
        for (const Vector& v : kVectors) {
            if (v.codec != codec) {
                continue;
            }
            SCOPED_TRACE(v.name);
            const auto it = sizes_.find(v.name);
            // Returns from forEach, so a vector without a reference size also ends the run for the
            // remaining vectors of that codec.
            ASSERT_NE(it, sizes_.end()) << "no ffprobe size for " << v.name;
            const ExactBuffer bytes(loadVector(v.name));
            ASSERT_GT(bytes.size(), 0u);
            // A fatal assertion inside the lambda leaves only the lambda; the loop still counts
            // this vector and goes on to the next.
            check(v, bytes, it->second);
            ++seen;
        }
        EXPECT_GT(seen, 0);
    }

    std::map<std::string, ProbeSize> sizes_;
};

// Covers one direction: a size with no table entry. The opposite, a table entry with no size, is
// caught by the lookup in forEach.
TEST_F(CodecVectors, EveryMeasuredVectorIsTested) {
    std::set<std::string> listed;
    for (const Vector& v : kVectors) {
        listed.insert(v.name);
    }
    for (const auto& [name, size] : sizes_) {
        EXPECT_TRUE(listed.count(name) == 1) << name << " has a reference size but no test";
    }
}

TEST_F(CodecVectors, H264SequenceParameterSetReaderGivesFfprobeSize) {
    forEach(Codec::H264, [](const Vector&, const ExactBuffer& bytes, ProbeSize expected) {
        std::int32_t w = 0;
        std::int32_t h = 0;
        // High 10 and High 4:4:4 streams get no exemption here, unlike in the detector test: this
        // reader must size them too.
        ASSERT_EQ(H264SPS_GetPictureSize(bytes.span(), &w, &h), kSPSOk);
        EXPECT_EQ(w, expected.width);
        // Cropping matters for this match: H.264 codes 1080 lines as 68 macroblock rows, or 1088
        // lines, so 8 must come off.
        EXPECT_EQ(h, expected.height);
    });
}

TEST_F(CodecVectors, FrameSizeDetectorGivesFfprobeSizeForH264UpToHighProfile) {
    forEach(Codec::H264, [](const Vector& v, const ExactBuffer& bytes, ProbeSize expected) {
        SizeDetectFrameSize size{};
        const int result = detect(kSizeDetectH264, bytes, &size);
        if (!v.frameSizeDetector) {
            EXPECT_EQ(result, kSizeDetectFailed);  // High 10, High 4:4:4: no size
            return;
        }
        ASSERT_EQ(result, kSizeDetectOk);
        EXPECT_EQ(size.width, expected.width);
        EXPECT_EQ(size.height, expected.height);
    });
}

TEST_F(CodecVectors, HEVCSequenceParameterSetReaderGivesFfprobeSize) {
    forEach(Codec::HEVC, [](const Vector&, const ExactBuffer& bytes, ProbeSize expected) {
        std::int32_t w = 0;
        std::int32_t h = 0;
        ASSERT_EQ(HEVCSPS_GetPictureSize(bytes.span(), &w, &h), kSPSOk);
        EXPECT_EQ(w, expected.width);
        EXPECT_EQ(h, expected.height);
        // An HEVC stream holds no H.264 SPS.
        EXPECT_EQ(H264SPS_GetPictureSize(bytes.span(), &w, &h), kSPSFailed);
    });
}

TEST_F(CodecVectors, FrameSizeDetectorGivesFfprobeSizeForMPEG4) {
    forEach(Codec::MPEG4, [](const Vector&, const ExactBuffer& bytes, ProbeSize expected) {
        SizeDetectFrameSize size{};
        ASSERT_EQ(detect(kSizeDetectMPEG4, bytes, &size), kSizeDetectOk);
        EXPECT_EQ(size.width, expected.width);
        EXPECT_EQ(size.height, expected.height);
    });
}

TEST_F(CodecVectors, MPEG4HeaderReaderReadsLayerSizeAndIntraPicture) {
    forEach(Codec::MPEG4, [](const Vector&, const ExactBuffer& bytes, ProbeSize expected) {
        MP4VUnpackReader* c = nullptr;
        const MP4VUnpackCreateInfo info{kSizeDetectCallerTag, 0, nullptr};
        ASSERT_EQ(MP4VUnpack_CreateReader(&c, &info), kMP4VOk);
        BitReader_Feed(c->reader, bytes.data(), bytes.size());
        ASSERT_EQ(BitReader_Prime(c->reader), kBitReaderOk);
        // The check must not use up the start code, since ReadSequence follows on the same reader
        // without a new Feed.
        EXPECT_EQ(MP4VHeader_IsSequenceStart(c->reader), 1);
        ASSERT_EQ(MP4VHeader_ReadSequence(c->reader, c->sequence), kMP4VOk);
        EXPECT_EQ(c->sequence->visualObjectType, 1u);
        ASSERT_EQ(MP4VHeader_ReadLayer(c->reader, c->layer), kMP4VOk);
        EXPECT_EQ(c->layer->shortHeader, 0);
        EXPECT_EQ(static_cast<std::int32_t>(c->layer->width), expected.width);
        EXPECT_EQ(static_cast<std::int32_t>(c->layer->height), expected.height);
        // The picture header does not state the widths of its own time increment and quantiser
        // fields; the layer header determines them. They must be copied before ReadPicture, or
        // later fields would be read from the wrong bits. A time resolution of 25, for example,
        // needs 5 bits for increments 0 to 24.
        c->picture->timeIncrementBits = c->layer->timeIncrementBits;
        c->picture->quantPrecision = c->layer->quantPrecision;
        ASSERT_EQ(MP4VHeader_FindPicture(c->reader), kMP4VOk);
        ASSERT_EQ(MP4VHeader_ReadGroup(c->reader, c->groupFlag), kMP4VOk);
        ASSERT_EQ(MP4VHeader_ReadPicture(c->reader, c->picture), kMP4VOk);
        EXPECT_EQ(c->picture->present, 1);
        EXPECT_EQ(c->picture->vopCoded, 1);
        // Coding type 0 is an intra picture in MPEG-4.
        EXPECT_EQ(c->picture->vopCodingType, 0u);
        MP4VUnpack_DestroyReader(&c);
        EXPECT_EQ(c, nullptr);
    });
}

TEST_F(CodecVectors, H263ReadersGiveFfprobeSize) {
    forEach(Codec::H263, [](const Vector&, const ExactBuffer& bytes, ProbeSize expected) {
        SizeDetectFrameSize size{};
        ASSERT_EQ(detect(kSizeDetectH263, bytes, &size), kSizeDetectOk);
        EXPECT_EQ(size.width, expected.width);
        EXPECT_EQ(size.height, expected.height);

        MP4VUnpackReader* c = nullptr;
        const MP4VUnpackCreateInfo info{kSizeDetectCallerTag, 0, nullptr};
        ASSERT_EQ(MP4VUnpack_CreateReader(&c, &info), kMP4VOk);
        BitReader_Feed(c->reader, bytes.data(), bytes.size());
        BitReader_Prime(c->reader);
        // The MPEG-4 reader sees a short-header stream and hands over to the picture reader.
        ASSERT_EQ(MP4VHeader_ReadSequence(c->reader, c->sequence), kMP4VOk);
        // Nothing is fed again between these calls, so the sequence and layer reads must leave the
        // picture header available to ReadShortHeader.
        ASSERT_EQ(MP4VHeader_ReadLayer(c->reader, c->layer), kMP4VOk);
        EXPECT_EQ(c->layer->shortHeader, 1);
        ASSERT_EQ(MP4VHeader_ReadShortHeader(c->reader, c->shortHeader), kMP4VOk);
        EXPECT_EQ(c->shortHeader->pictureCodingType, 0u);
        // The short header carries a format code instead of a width and height, so it is
        // translated before comparing: code 3 becomes 352 by 288.
        const ProbeSize formatSize = sourceFormatSize(c->shortHeader->sourceFormat);
        EXPECT_EQ(formatSize.width, expected.width);
        EXPECT_EQ(formatSize.height, expected.height);
        MP4VUnpack_DestroyReader(&c);
    });
}

TEST_F(CodecVectors, FrameSizeDetectorGivesFfprobeSizeForJPEG) {
    forEach(Codec::JPEG, [](const Vector&, const ExactBuffer& bytes, ProbeSize expected) {
        SizeDetectFrameSize size{};
        ASSERT_EQ(detect(kSizeDetectJPEG, bytes, &size), kSizeDetectOk);
        EXPECT_EQ(size.width, expected.width);
        EXPECT_EQ(size.height, expected.height);
    });
}

// The connection's path: a key frame record whose payload follows a frame header.
TEST_F(CodecVectors, MySizeDetectSizesKeyFramesOfEachDetectedType) {
    struct Case {
        const char* name;
        std::uint32_t mediaType;
    };
    const Case cases[] = {
        {"x264-high-1080p.h264", kTidewellMediaH264}, {"gst-x264-interlaced-1080.h264", kTidewellMediaH264},
        {"mpeg4-704x480.m4v", kTidewellMediaMPEG4},   {"xvid-640x480.m4v", kTidewellMediaMPEG4},
        {"mjpeg-640x480.jpg", kTidewellMediaJPEG},
    };
    // Shared by all the cases on purpose of coverage: it has to change type at the third and fifth
    // records, and report a new size when two MPEG-4 streams of different sizes follow each other.
    QNTR::MySizeDetect detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The length must equal headerLength below, which puts the payload at offset 40. The
        // filler contains no zero bytes, so it cannot form a start code.
        std::vector<std::uint8_t> frame(40, 0xEE);  // a frame header the detector must step over
        const std::vector<std::uint8_t> payload = loadVector(c.name);
        frame.insert(frame.end(), payload.begin(), payload.end());
        const ExactBuffer bytes(frame);
        TMediaDataPacketInfo record{};
        // The record takes a mutable pointer into the buffer, so bytes has to outlive the detect
        // call.
        record.data = const_cast<std::uint8_t*>(bytes.data());
        record.headerLength = 40;
        record.payloadLength = static_cast<std::uint32_t>(payload.size());
        record.mediaType = c.mediaType;
        record.frameType = 0;
        std::int32_t w = 0;
        std::int32_t h = 0;
        // This runs in the test body, not in a lambda, so a failure ends the test and skips the
        // remaining cases.
        ASSERT_EQ(detector.detect(record, &w, &h), 1);
        // Indexing a missing name inserts a 0 by 0 entry, so an absent reference size shows up as
        // a mismatch.
        EXPECT_EQ(w, sizes_[c.name].width);
        EXPECT_EQ(h, sizes_[c.name].height);
        EXPECT_EQ(detector.mediaType(), c.mediaType);
    }
}

}  // namespace
