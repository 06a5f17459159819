/*
 * Checks SizeDetect handles and the detectors behind them on streams built in memory, comparing
 * result codes and the reported width and height. The Detector fixture owns one handle, gives it
 * an exact-size copy of the bytes, then asks either the handle or a bare detector function for the
 * size. JPEG segments and kind 3 headers are built by helpers here, while the H.263, MPEG-4 and
 * H.264 streams come from the included builders. A handle carries its size and its kept SPS from
 * one run to the next, so the table tests make a fresh Detector for each case, and the tests about
 * that state reuse one.
 */
#include "SizeDetect.h"

#include "CodecTestSupport.h"
#include "MP4VBuilder.h"
#include "SPSBuilder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A handle of one kind that is fed exact-size copies.
class Detector {
public:
    // GoogleTest's ASSERT macros return from a void function, so they can't be used in a
    // constructor or in the int-returning runs below; EXPECT records the failure and goes on.
    explicit Detector(std::uint32_t kind) {
        const SizeDetectCreateInfo info{kSizeDetectCallerTag, kind, nullptr};
        EXPECT_EQ(SizeDetect_Create(&handle_, &info), kSizeDetectOk);
    }
    // The handle is destroyed in the destructor body, before input_ is released, so the bytes it
    // was given outlive it. The unique_ptr member also makes the class non-copyable, which keeps
    // two objects from destroying the same handle.
    ~Detector() { SizeDetect_Destroy(&handle_); }

    // Goes through the public calls, so the result is what a caller of the library would see. With
    // no size argument the answer lands in a local, for tests that only look at the result.
    int run(const std::vector<std::uint8_t>& bytes, SizeDetectFrameSize* size = nullptr) {
        // The previous buffer is freed by this assignment, so SetInput has to follow before the
        // handle reads again. The new buffer is a member because GetFrameSize gets no data of its
        // own and reads what SetInput was given.
        input_ = std::make_unique<ExactBuffer>(bytes);
        const SizeDetectInput in{kSizeDetectInputMemory, input_->data(), input_->size()};
        EXPECT_EQ(SizeDetect_SetInput(handle_, &in), kSizeDetectOk);
        SizeDetectFrameSize ignored{};
        return SizeDetect_GetFrameSize(handle_, size != nullptr ? size : &ignored);
    }
    // Runs only the detector (the handle turns every failure into -1).
    template <typename Fn>
    int runDetector(const std::vector<std::uint8_t>& bytes, Fn detector) {
        input_ = std::make_unique<ExactBuffer>(bytes);
        const SizeDetectInput in{kSizeDetectInputMemory, input_->data(), input_->size()};
        EXPECT_EQ(SizeDetect_SetInput(handle_, &in), kSizeDetectOk);
        // GetFrameSize is bypassed here, so the reader has to be primed by hand, after the new
        // input is set and before the detector asks for bits.
        EXPECT_EQ(BitReader_Prime(handle_->reader), kBitReaderOk);
        // Gives back the detector's own code, which lets a test tell kSizeDetectMarkerError from
        // kSizeDetectFailed.
        return detector(handle_->reader, handle_);
    }
    SizeDetectHandle* operator->() const { return handle_; }
    SizeDetectHandle* get() const { return handle_; }

private:
    SizeDetectHandle* handle_ = nullptr;
    std::unique_ptr<ExactBuffer> input_;
};

TEST(SizeDetectHandle, CreateChecksTheTagAndUsesCallerMemory) {
    SizeDetectHandle* handle = nullptr;
    // A wrong tag must stop both entry points: Create fails and leaves the handle null, and
    // ContextSize reports 0 bytes.
    const SizeDetectCreateInfo wrongTag{0x2000002, kSizeDetectH264, nullptr};
    EXPECT_EQ(SizeDetect_Create(&handle, &wrongTag), kSizeDetectFailed);
    EXPECT_EQ(SizeDetect_ContextSize(&wrongTag), 0u);
    EXPECT_EQ(handle, nullptr);

    // These two kinds are used because they lead to different reader modes, stuffed for JPEG and
    // plain linear for MPEG-4.
    for (const std::uint32_t kind : {kSizeDetectJPEG, kSizeDetectMPEG4}) {
        SizeDetectCreateInfo info{kSizeDetectCallerTag, kind, nullptr};
        const std::size_t size = SizeDetect_ContextSize(&info);
        // The caller's block has to hold the handle and its reader together, with further space
        // beyond the two structures.
        ASSERT_GT(size, sizeof(SizeDetectHandle) + sizeof(BitReader));
        // Odd address, memory ending exactly after `size` bytes.
        auto block = std::make_unique<std::uint8_t[]>(size + 1);
        // The array comes back aligned, so one byte further is an odd address. The extra byte in
        // the allocation pays for this shift and leaves exactly `size` usable bytes.
        info.memory = block.get() + 1;
        ASSERT_EQ(SizeDetect_Create(&handle, &info), kSizeDetectOk);
        EXPECT_EQ(handle->externalMemory, 1u);
        EXPECT_EQ(handle->reader->externalMemory, 1);
        EXPECT_EQ(handle->reader->mode, kind == kSizeDetectJPEG ? kBitReaderLinearStuffed : kBitReaderLinear);
        const ExactBuffer picture(h263Picture({}));
        const SizeDetectInput in{kSizeDetectInputMemory, picture.data(), picture.size()};
        ASSERT_EQ(SizeDetect_SetInput(handle, &in), kSizeDetectOk);
        SizeDetectFrameSize frame{};
        // The result is not checked, as an H.263 picture is not what a JPEG or MPEG-4 handle looks
        // for. The call is there to make the detector work inside the caller's block.
        SizeDetect_GetFrameSize(handle, &frame);
        // Destroy must leave the memory alone: `block` still owns it, and the handle points one
        // byte past the start of the allocation. The handle has to be null again before the next
        // pass creates into it.
        ASSERT_EQ(SizeDetect_Destroy(&handle), kSizeDetectOk);
        EXPECT_EQ(handle, nullptr);
    }
}

TEST(SizeDetectHandle, InputMustBeAMemoryBufferAndKindKnown) {
    Detector d(kSizeDetectH263);
    const std::uint8_t byte = 0;
    const SizeDetectInput wrongType{2, &byte, 1};
    EXPECT_EQ(SizeDetect_SetInput(d.get(), &wrongType), kSizeDetectFailed);
    const SizeDetectInput nullData{kSizeDetectInputMemory, nullptr, 10};
    EXPECT_EQ(SizeDetect_SetInput(d.get(), &nullData), kSizeDetectFailed);
    // Empty input is accepted by SetInput, which run() expects to succeed, and fails only when the
    // size is asked for.
    EXPECT_EQ(d.run({}), kSizeDetectFailed);

    // An unknown kind does not stop creation, as the constructor expects success. The failure
    // shows up in GetFrameSize.
    Detector unknown(6);
    EXPECT_EQ(unknown.run(h263Picture({})), kSizeDetectFailed);
}

// ---- JPEG ----

std::vector<std::uint8_t> segment(std::uint8_t marker, std::vector<std::uint8_t> body) {
    // The length field of a JPEG segment counts its own two bytes but not the marker: the 15-byte
    // body from frameHeader gives 17, written as 00 11.
    const auto length = static_cast<std::uint16_t>(body.size() + 2);
    std::vector<std::uint8_t> out{0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length & 0xFF)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A JPEG frame header stores the height before the width, the reverse of the parameter order. For
// 640 x 480 the bytes after the precision 8 are 01 E0 02 80.
std::vector<std::uint8_t> frameHeader(std::uint8_t marker, std::uint16_t width, std::uint16_t height) {
    return segment(marker, {8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                            static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 3, 1, 0x22, 0, 2,
                            0x11, 1, 3, 0x11, 1});
}

TEST(SizeDetectJPEG, ReadsTheBaselineFrameHeaderAfterOtherSegments) {
    const std::vector<std::uint8_t> soi{0xFF, 0xD8};
    const std::vector<std::uint8_t> app0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
    const std::vector<std::uint8_t> dqt = segment(0xDB, std::vector<std::uint8_t>(65, 0x10));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int result;
        std::int32_t width;
        std::int32_t height;
    };
    // The two damaged inputs fail at different places. Length 0x1000 claims 4096 bytes, its own
    // two included, where only 20 follow it. The cut header stops after 02, the high byte of a
    // width, so the height is complete but the width is not.
    const Case cases[] = {
        {"APP0 and DQT before SOF0", concat({soi, app0, dqt, frameHeader(0xC0, 640, 480), segment(0xDA, {1, 2, 3})}),
         kSizeDetectOk, 640, 480},
        {"SOF0 right after SOI", concat({soi, frameHeader(0xC0, 1920, 1080)}), kSizeDetectOk, 1920, 1080},
        {"progressive (SOF2) only", concat({soi, app0, frameHeader(0xC2, 640, 480), segment(0xDA, {1, 2, 3})}),
         kSizeDetectFailed, 0, 0},
        {"segment longer than the input", concat({soi, {0xFF, 0xE1, 0x10, 0x00}, std::vector<std::uint8_t>(20, 1)}),
         kSizeDetectFailed, 0, 0},
        {"cut inside the width", std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0x01, 0xE0, 0x02},
         kSizeDetectFailed, 0, 0},
        {"empty", {}, kSizeDetectFailed, 0, 0},
    };
    for (const Case& c : cases) {
        // Adds the case name to the message of a failed check, since all rows share the same
        // lines.
        SCOPED_TRACE(c.name);
        Detector d(kSizeDetectJPEG);
        SizeDetectFrameSize size{};
        ASSERT_EQ(d.run(c.bytes, &size), c.result);
        // The size is compared only on success; the zeros in the failing rows are placeholders.
        if (c.result == kSizeDetectOk) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
        }
    }
}

// ---- H.263 ----

TEST(SizeDetectH263, SourceFormatGivesTheSize) {
    struct Case {
        std::uint32_t format;
        int result;
        std::int32_t width;
        std::int32_t height;
    };
    const Case cases[] = {
        {1, kSizeDetectOk, 128, 96},  {2, kSizeDetectOk, 176, 144},   {3, kSizeDetectOk, 352, 288},
        {4, kSizeDetectOk, 704, 576}, {5, kSizeDetectOk, 1408, 1152}, {0, kSizeDetectFailed, 0, 0},
        {6, kSizeDetectFailed, 0, 0}, {7, kSizeDetectFailed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The other header fields keep their defaults, so only the source format decides between a
        // size and a failure.
        H263Fields f;
        f.sourceFormat = c.format;
        Detector d(kSizeDetectH263);
        SizeDetectFrameSize size{};
        // Bytes before the picture start code are searched past.
        ASSERT_EQ(d.run(concat({{0x12, 0x34}, h263Picture(f)}), &size), c.result);
        if (c.result == kSizeDetectOk) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
        }
    }
}

TEST(SizeDetectH263, PictureTypeBitsAndMissingStartCode) {
    Detector d(kSizeDetectH263);
    H263Fields noMarker;
    noMarker.marker = 0;
    // The same picture is run both ways: the bare detector names the marker error, and the handle
    // reports the general failure instead.
    EXPECT_EQ(d.runDetector(h263Picture(noMarker), SizeDetect_H263), kSizeDetectMarkerError);
    EXPECT_EQ(d.run(h263Picture(noMarker)), kSizeDetectFailed);
    H263Fields h261;
    h261.h261Bit = 1;
    EXPECT_EQ(d.run(h263Picture(h261)), kSizeDetectFailed);
    // The byte 0x55 has no two zero bits in a row, so no start code can turn up at any bit
    // position.
    EXPECT_EQ(d.run(std::vector<std::uint8_t>(64, 0x55)), kSizeDetectFailed);
    // The start code and nothing after it.
    EXPECT_EQ(d.run({0x00, 0x00, 0x80}), kSizeDetectFailed);
}

// ---- kind 3 ----

struct Kind3Fields {
    // The cases below fill this struct by position, so {6, false, true, 5} means code 6, no
    // skipped fields, extended, sub-code 5. Reordering the members would silently change those
    // cases.
    std::uint32_t code = 3;
    bool firstWindowSet = false;  // makes the reader skip two 18-bit fields after the first window
    bool extended = false;
    // Written as three bits, so 0 to 7, and only when `extended` is set.
    std::uint32_t subCode = 0;
};

// Writes the header bit by bit in the order the detector reads it. The optional parts change its
// length: 21 bytes for a plain header, 28 with both the skipped fields and the extension.
std::vector<std::uint8_t> kind3Header(const Kind3Fields& f) {
    BitWriter w;
    w.put(0x20, 22).put(0, 21).put(0, 17).put(0xFFFF, 16);
    // These 20 bits and the 76 above fill exactly 12 bytes, so the nine zero bits that follow
    // start on a byte boundary and their first eight form a whole zero byte.
    w.put(0, 5).put(f.code, 3).put(0xABC, 12);
    w.put(0, 9);  // its first eight bits, a zero byte, end the byte scan
    w.put(f.firstWindowSet ? 0x7F : 0x01, 7);
    if (f.firstWindowSet) {
        w.put(0x3FFFF, 18).put(0x3FFFF, 18);
    }
    // Three more 7-bit groups. The last one tells the reader whether the extension follows: 0x40
    // has its top bit set, 0x01 has it clear.
    w.put(0x01, 7).put(0x01, 7).put(f.extended ? 0x40 : 0x01, 7);
    if (f.extended) {
        // The sub-code sits between 12 and 3 filler bits, so a reader that skips the wrong number
        // of bits picks up ones or zeros instead of the code.
        w.put(0xFFF, 12).put(f.subCode, 3).put(0, 3);
    }
    w.align(0);
    w.bytes({0x11, 0x22, 0x33, 0x44});
    return w.data();
}

TEST(SizeDetectKind3, SizeCodeTables) {
    struct Case {
        const char* name;
        Kind3Fields fields;
        int result;
        std::int32_t width;
        std::int32_t height;
    };
    // The sub-code matters only together with code 7: sub-code 5 gives 640 x 240 there, while code
    // 6 with the same sub-code stays at 320 x 240. The row for extended 3 also sets the skipped
    // fields, to check both options in one header.
    const Case cases[] = {
        {"code 1", {1}, kSizeDetectOk, 176, 120},
        {"code 2", {2}, kSizeDetectOk, 176, 144},
        {"code 3", {3}, kSizeDetectOk, 352, 288},
        {"code 4", {4}, kSizeDetectOk, 352, 240},
        {"code 5", {5}, kSizeDetectOk, 160, 120},
        {"code 6", {6}, kSizeDetectOk, 320, 240},
        {"code 7, plain table", {7}, kSizeDetectOk, 704, 480},
        {"code 6 after the skipped fields", {6, true}, kSizeDetectOk, 320, 240},
        {"code 6, extended table", {6, false, true, 5}, kSizeDetectOk, 320, 240},
        {"code 7, extended 0", {7, false, true, 0}, kSizeDetectOk, 704, 480},
        {"code 7, extended 1", {7, false, true, 1}, kSizeDetectOk, 704, 240},
        {"code 7, extended 2", {7, false, true, 2}, kSizeDetectOk, 704, 576},
        {"code 7, extended 3", {7, true, true, 3}, kSizeDetectOk, 704, 288},
        {"code 7, extended 4", {7, false, true, 4}, kSizeDetectOk, 640, 480},
        {"code 7, extended 5", {7, false, true, 5}, kSizeDetectOk, 640, 240},
        {"code 7, extended 6", {7, false, true, 6}, kSizeDetectFailed, 0, 0},
        {"code 7, extended 7", {7, false, true, 7}, kSizeDetectFailed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Detector d(kSizeDetectKind3);
        SizeDetectFrameSize size{};
        ASSERT_EQ(d.run(kind3Header(c.fields), &size), c.result);
        if (c.result == kSizeDetectOk) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
        }
    }
}

TEST(SizeDetectKind3, CodeZeroKeepsTheLastSize) {
    // Both runs must share this handle, because code 0 carries no size and relies on the one found
    // before it.
    Detector d(kSizeDetectKind3);
    SizeDetectFrameSize size{};
    ASSERT_EQ(d.run(kind3Header({4}), &size), kSizeDetectOk);
    Kind3Fields zero;
    zero.code = 0;
    ASSERT_EQ(d.run(kind3Header(zero), &size), kSizeDetectOk);
    EXPECT_EQ(size.width, 352);
    EXPECT_EQ(size.height, 240);
}

TEST(SizeDetectKind3, CutShortFails) {
    const std::vector<std::uint8_t> header = kind3Header({7, true, true, 4});
    // With both options on, the sub-code ends 184 bits in, at byte 23. The longest cut here has 19
    // bytes, so the reader runs out before it has the sub-code that code 7 needs.
    for (std::size_t length = 0; length < 20; ++length) {
        SCOPED_TRACE(length);
        Detector d(kSizeDetectKind3);
        EXPECT_EQ(
            d.run(std::vector<std::uint8_t>(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(length))),
            kSizeDetectFailed);
    }
}

// ---- MPEG-4 video object layer ----

TEST(SizeDetectMP4V, ReadsTheLayerSize) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int detectorResult;
        std::int32_t width;
        std::int32_t height;
    };
    // Starts from the default layer, 704 x 480, and lets each case change only the fields it is
    // about.
    auto vol = [](auto change) {
        VOLFields f;
        change(f);
        return volHeader(f);
    };
    const std::vector<std::uint8_t> vo{0x00, 0x00, 0x01, 0x00};
    // The failing rows keep two kinds of error apart: a cleared marker bit gives
    // kSizeDetectMarkerError, while a bad value or a missing layer gives kSizeDetectFailed. With
    // resolution 1 the only possible increment is 0, which takes no bits, so a reader that still
    // consumed one would misread the width.
    const Case cases[] = {
        {"plain 704 x 480", concat({vo, vol([](VOLFields&) {})}), kSizeDetectOk, 704, 480},
        {"extended aspect ratio and VBV parameters", concat({vo, vol([](VOLFields& f) {
                                                                 f.aspect = 15;
                                                                 f.volControl = true;
                                                                 f.vbv = true;
                                                                 f.width = 640;
                                                                 f.height = 480;
                                                             })}),
         kSizeDetectOk, 640, 480},
        {"layer identifier and fixed rate", vol([](VOLFields& f) {
             f.objectLayerIdentifier = true;
             f.verid = 2;
             f.fixedRate = true;
             f.width = 1280;
             f.height = 720;
         }),
         kSizeDetectOk, 1280, 720},
        {"resolution 1: no increment bits", vol([](VOLFields& f) {
             f.resolution = 1;
             f.fixedRate = true;
             f.fixedIncrement = 0;
         }),
         kSizeDetectOk, 704, 480},
        {"stuffing byte before the start code", concat({{0x7F}, vol([](VOLFields&) {})}), kSizeDetectOk, 704, 480},
        {"aspect ratio 0", vol([](VOLFields& f) { f.aspect = 0; }), kSizeDetectFailed, 0, 0},
        {"aspect ratio 6", vol([](VOLFields& f) { f.aspect = 6; }), kSizeDetectFailed, 0, 0},
        {"marker after the shape", vol([](VOLFields& f) { f.markerAfterShape = 0; }), kSizeDetectMarkerError, 0, 0},
        {"resolution 0", vol([](VOLFields& f) { f.resolution = 0; }), kSizeDetectFailed, 0, 0},
        {"marker after the resolution", vol([](VOLFields& f) { f.markerAfterResolution = 0; }), kSizeDetectMarkerError,
         0, 0},
        {"marker before the width", vol([](VOLFields& f) { f.markerBeforeWidth = 0; }), kSizeDetectMarkerError, 0, 0},
        {"marker after the width", vol([](VOLFields& f) { f.markerAfterWidth = 0; }), kSizeDetectMarkerError, 0, 0},
        {"no layer start code", concat({vo, {0x00, 0x00, 0x01, 0xB6, 0x10}}), kSizeDetectFailed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Detector d(kSizeDetectMPEG4);
        EXPECT_EQ(d.runDetector(c.bytes, SizeDetect_MP4V), c.detectorResult);
        SizeDetectFrameSize size{};
        // The second run sets the same bytes again from the start. Through the handle, a marker
        // error has to come out as the general failure.
        ASSERT_EQ(d.run(c.bytes, &size), c.detectorResult == kSizeDetectOk ? kSizeDetectOk : kSizeDetectFailed);
        if (c.detectorResult == kSizeDetectOk) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
        }
    }
}

TEST(SizeDetectMP4V, EveryCutShortLayerFails) {
    VOLFields f;
    // The optional fields lengthen the header ahead of the size, so the cuts also fall inside
    // them.
    f.aspect = 15;
    f.volControl = true;
    f.vbv = true;
    const std::vector<std::uint8_t> header = volHeader(f);
    // The height ends 22 bytes in; anything shorter cannot give the size.
    for (std::size_t length = 0; length < 22; ++length) {
        SCOPED_TRACE(length);
        // A new handle for each length, so no size from an earlier run can stand in for the
        // missing bits.
        Detector d(kSizeDetectMPEG4);
        EXPECT_EQ(
            d.run(std::vector<std::uint8_t>(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(length))),
            kSizeDetectFailed);
    }
}

// ---- H.264 ----

TEST(SizeDetectH264, KeyFrameWithSPSAndPPS) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int result;
        std::int32_t width;
        std::int32_t height;
    };
    auto sps = [](auto change) {
        H264SPSFields f;
        change(f);
        return h264SPS(f);
    };
    const std::vector<std::uint8_t> hd = h264SPS({});
    // Sizes are macroblocks times 16, less the crop. For frames, 68 x 16 = 1088 rows and a bottom
    // crop of 4 removes 4 x 2, leaving 1080. Interlaced, 34 map units count twice and give 1088
    // again, but each crop step is 4 rows, leaving 1072. A bottom crop of 600 would remove 1200 of
    // 1088 rows and is refused. Bad units placed after a complete access unit still fail the whole
    // input.
    const Case cases[] = {
        {"1080p: 120 x 68 macroblocks, bottom crop 4", h264AccessUnit(hd), kSizeDetectOk, 1920, 1080},
        {"main profile", h264AccessUnit(sps([](H264SPSFields& f) { f.profile = 77; })), kSizeDetectOk, 1920, 1080},
        {"extended profile", h264AccessUnit(sps([](H264SPSFields& f) { f.profile = 88; })), kSizeDetectOk, 1920, 1080},
        {"high profile with scaling lists", h264AccessUnit(sps([](H264SPSFields& f) {
             f.profile = 100;
             f.scalingMatrix = true;
         })),
         kSizeDetectOk, 1920, 1080},
        {"interlaced: 34 map units, bottom crop 4", h264AccessUnit(sps([](H264SPSFields& f) {
             f.frameMbsOnly = 0;
             f.heightInMapUnits = 34;
         })),
         kSizeDetectOk, 1920, 1072},
        {"profile 110", h264AccessUnit(sps([](H264SPSFields& f) { f.profile = 110; })), kSizeDetectFailed, 0, 0},
        {"profile 244", h264AccessUnit(sps([](H264SPSFields& f) { f.profile = 244; })), kSizeDetectFailed, 0, 0},
        {"PPS before SPS", concat({kStartCode4, kPPS, kStartCode4, hd, kStartCode3, kIDRStart}), kSizeDetectFailed, 0,
         0},
        {"no PPS", concat({kStartCode4, hd, kStartCode3, kIDRStart}), kSizeDetectFailed, 0, 0},
        {"no SPS", concat({kStartCode4, kPPS, kStartCode3, kIDRStart}), kSizeDetectFailed, 0, 0},
        {"SPS with nal_ref_idc 0", h264AccessUnit(h264SPS({}, 0x07)), kSizeDetectFailed, 0, 0},
        {"forbidden bit", concat({h264AccessUnit(hd), kStartCode3, {0xE5}}), kSizeDetectFailed, 0, 0},
        {"SEI with nal_ref_idc 1", concat({kStartCode3, {0x26, 0x01}, h264AccessUnit(hd)}), kSizeDetectFailed, 0, 0},
        {"IDR slice with nal_ref_idc 0", concat({h264AccessUnit(hd), kStartCode3, {0x05, 0x88}}), kSizeDetectFailed, 0,
         0},
        {"SEI and delimiter without reference are fine",
         concat({kStartCode4, {0x09, 0x10}, kStartCode4, {0x06, 0x05, 0x01}, h264AccessUnit(hd)}), kSizeDetectOk, 1920,
         1080},
        {"PPS straight after the SPS header", concat({kStartCode3, {0x67}, kStartCode3, kPPS}), kSizeDetectFailed, 0,
         0},
        {"crop larger than the picture", h264AccessUnit(sps([](H264SPSFields& f) { f.cropBottom = 600; })),
         kSizeDetectFailed, 0, 0},
        {"empty", {}, kSizeDetectFailed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Detector d(kSizeDetectH264);
        SizeDetectFrameSize size{};
        ASSERT_EQ(d.run(c.bytes, &size), c.result);
        if (c.result == kSizeDetectOk) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
        }
        // Holds even where the SPS itself is good, as in the case without a PPS: an SPS is kept
        // only when the whole input succeeds.
        if (c.result != kSizeDetectOk) {
            EXPECT_EQ(d->cachedSPSLength, 0u);
        }
    }
}

TEST(SizeDetectH264, EmulationPreventionBytesAreRemovedBeforeParsing) {
    H264SPSFields f;
    f.constraints = 0x00;
    f.level = 0;
    // With constraints and level 0, the SPS has two zero bytes before the id. The Exp-Golomb code
    // of 127 is seven zeros and then 128 in binary, so its first byte is 01. The sequence 00 00 01
    // would read as a start code, so a 03 goes in before the 01.
    f.id = 127;  // puts 00 00 03 01 into the SPS
    f.widthInMbs = 80;
    f.heightInMapUnits = 45;
    f.crop = false;
    const std::vector<std::uint8_t> sps = h264SPS(f);
    // Guards the test itself: if the builder stopped producing the escape, the size check below
    // would pass without testing its removal.
    ASSERT_EQ(std::vector<std::uint8_t>(sps.begin() + 2, sps.begin() + 6), (std::vector<std::uint8_t>{0, 0, 3, 1}));
    Detector d(kSizeDetectH264);
    SizeDetectFrameSize size{};
    ASSERT_EQ(d.run(h264AccessUnit(sps), &size), kSizeDetectOk);
    EXPECT_EQ(size.width, 1280);
    EXPECT_EQ(size.height, 720);
}

TEST(SizeDetectH264, RepeatedSPSIsAnsweredFromTheKeptCopy) {
    Detector d(kSizeDetectH264);
    const std::vector<std::uint8_t> frame = h264AccessUnit(h264SPS({}));
    SizeDetectFrameSize size{};
    ASSERT_EQ(d.run(frame, &size), kSizeDetectOk);
    // The kept length covers the whole SPS unit, its header byte included.
    ASSERT_EQ(d->cachedSPSLength, h264SPS({}).size());
    // A parse would give 1920 x 1080 again; the kept copy answers with the handle's size as it is.
    d->width = 11;
    d->height = 22;
    // The frame is a new copy at this point, so the match has to come from comparing bytes and not
    // from the buffer's address.
    ASSERT_EQ(d.run(frame, &size), kSizeDetectOk);
    EXPECT_EQ(size.width, 11);
    EXPECT_EQ(size.height, 22);
    // A different SPS is parsed.
    H264SPSFields hd720;
    hd720.widthInMbs = 80;
    hd720.heightInMapUnits = 45;
    hd720.crop = false;
    ASSERT_EQ(d.run(h264AccessUnit(h264SPS(hd720)), &size), kSizeDetectOk);
    EXPECT_EQ(size.width, 1280);
    EXPECT_EQ(size.height, 720);
}

TEST(SizeDetectH264, AnSPSThatFailsIsNeverKept) {
    Detector d(kSizeDetectH264);
    SizeDetectFrameSize size{};
    const std::vector<std::uint8_t> good = h264AccessUnit(h264SPS({}));
    H264SPSFields badFields;
    // Cropping 2000 steps of 2 columns would remove 4000 from a picture 1920 wide, so the parse
    // has to fail.
    badFields.cropRight = 2000;
    const std::vector<std::uint8_t> bad = h264AccessUnit(h264SPS(badFields));
    ASSERT_EQ(d.run(good, &size), kSizeDetectOk);
    // The bad SPS fails, and fails again: it must not come back with the last good size.
    EXPECT_EQ(d.run(bad, &size), kSizeDetectFailed);
    // The second attempt is the telling one: had the first stored the SPS before rejecting it, the
    // bytes would now match and return 1920 x 1080 as a success.
    EXPECT_EQ(d.run(bad, &size), kSizeDetectFailed);
    // A failed parse leaves the handle's size as it was.
    EXPECT_EQ(d->width, 1920);
    ASSERT_EQ(d.run(good, &size), kSizeDetectOk);
    EXPECT_EQ(size.width, 1920);
    EXPECT_EQ(size.height, 1080);
}

TEST(SizeDetectH264, SPSLengthBounds) {
    // The SPS may be padded with bytes the parse never reaches (as a VUI would be).
    auto padded = [](std::size_t total) {
        H264SPSFields f;
        const std::size_t plain = h264SPS(f).size();
        f.tail.assign(total - plain, 0x5A);
        return h264SPS(f);
    };
    Detector d(kSizeDetectH264);
    SizeDetectFrameSize size{};
    const std::vector<std::uint8_t> longest = padded(kSizeDetectMaxSPS);
    ASSERT_EQ(longest.size(), kSizeDetectMaxSPS);
    ASSERT_EQ(d.run(h264AccessUnit(longest), &size), kSizeDetectOk);
    EXPECT_EQ(d->cachedSPSLength, kSizeDetectMaxSPS);
    // One byte longer (and different, so that the kept copy does not answer): refused, and
    // nothing is kept.
    std::vector<std::uint8_t> tooLong = padded(kSizeDetectMaxSPS + 1);
    tooLong[100] = 0x5B;
    EXPECT_EQ(d.run(h264AccessUnit(tooLong), &size), kSizeDetectFailed);
    // The refusal also drops the longest SPS, which was kept just before.
    EXPECT_EQ(d->cachedSPSLength, 0u);
    // A handle with no earlier SPS shows that the length limit alone causes the refusal.
    Detector fresh(kSizeDetectH264);
    EXPECT_EQ(fresh.run(h264AccessUnit(tooLong), &size), kSizeDetectFailed);
    EXPECT_EQ(fresh->cachedSPSLength, 0u);
}

TEST(SizeDetectH264, KeptSPSIsNotComparedPastTheInput) {
    Detector d(kSizeDetectH264);
    const std::vector<std::uint8_t> sps = h264SPS({});
    ASSERT_EQ(d.run(h264AccessUnit(sps)), kSizeDetectOk);
    // A frame that ends inside a copy of the kept SPS: the comparison must stop at the end.
    for (std::size_t cut = 1; cut < sps.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<std::uint8_t> frame = concat(
            {kStartCode4, std::vector<std::uint8_t>(sps.begin(), sps.begin() + static_cast<std::ptrdiff_t>(cut))});
        EXPECT_EQ(d.run(frame), kSizeDetectFailed);
    }
}

}  // namespace
