/*
 * Checks how the detector turns frame records into a picture size. A key frame is handed to a
 * handle made for its codec, and other frames get the size found last. A change of codec replaces
 * the handle and drops that size with it. The fixture builds the records, keeps their bytes alive
 * and redirects the log so that error messages can be compared.
 */
#include "MySizeDetect.h"

#include "CodecTestSupport.h"
#include "MP4VBuilder.h"
#include "SPSBuilder.h"
#include "TidewellLog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

// Holds the format string as passed, without its arguments filled in, so tests compare against the
// literal format.
struct LogLine {
    int level;
    std::string format;
};

std::mutex gLogMutex;
std::vector<LogLine> gLog;

// The lock lets the hook be called from several threads. The argument list is left unread.
void captureLog(const char*, int level, const char* format, va_list) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.push_back({level, format});
}

class MySizeDetectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before the hook is installed, so each test starts counting log lines at zero.
        // TearDown puts the previous hook back, which keeps later tests from logging into this
        // list.
        gLog.clear();
        previous_ = TidewellLog_SetHook(captureLog);
    }
    void TearDown() override { TidewellLog_SetHook(previous_); }

    // A frame record: a 16-byte frame header, then the payload.
    TMediaDataPacketInfo frame(std::uint32_t mediaType, const std::vector<std::uint8_t>& payload,
                               std::uint32_t frameType = 0) {
        // The 0xEE filler is no valid start of a stream, so a detector that failed to skip the
        // header would not find the expected data at the front.
        std::vector<std::uint8_t> bytes(16, 0xEE);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        buffers_.push_back(std::make_unique<ExactBuffer>(bytes));
        TMediaDataPacketInfo record{};
        // The record merely borrows the bytes. buffers_ owns them until the test ends, and holding
        // them by unique_ptr keeps each buffer in place when the vector grows.
        record.data = const_cast<std::uint8_t*>(buffers_.back()->data());
        record.headerLength = 16;
        record.payloadLength = static_cast<std::uint32_t>(payload.size());
        record.mediaType = mediaType;
        record.frameType = frameType;
        record.recordSize = kTidewellMediaPacketInfoSize;
        return record;
    }

    TidewellLogHook previous_ = nullptr;
    std::vector<std::unique_ptr<ExactBuffer>> buffers_;
};

VOLFields layer(std::uint32_t width, std::uint32_t height) {
    VOLFields f;
    f.width = width;
    f.height = height;
    return f;
}

TEST_F(MySizeDetectTest, StartsWithoutHandleOrSize) {
    QNTR::MySizeDetect detector;
    EXPECT_EQ(detector.mediaType(), kTidewellMediaVideoPlaceholder);
    // Starting at -1 shows that detect() really writes the zeros. A return of 1 therefore does not
    // promise a usable size: before any key frame it comes with 0 by 0.
    std::int32_t w = -1;
    std::int32_t h = -1;
    // A frame that is not a key frame gets the (still empty) last size.
    ASSERT_EQ(detector.detect(frame(kTidewellMediaH264, {0x00}, 1), &w, &h), 1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(MySizeDetectTest, PlaceholderVideoLogsTheInitErrorAndGivesNoSize) {
    QNTR::MySizeDetect detector;
    std::int32_t w = 0;
    std::int32_t h = 0;
    EXPECT_EQ(detector.detect(frame(kTidewellMediaVideoPlaceholder, h264AccessUnit(h264SPS({}))), &w, &h), 0);
    ASSERT_EQ(gLog.size(), 1u);
    EXPECT_EQ(gLog[0].level, 2);
    EXPECT_EQ(gLog[0].format, "TDWL2::MySizeDetect internalInit error type");
    // H.265 has no detector here either.
    EXPECT_EQ(detector.internalInit(kTidewellMediaH265), 0);
    EXPECT_EQ(gLog.size(), 2u);
}

// Audio is turned away before any handle is made, so the media type stays at the placeholder and,
// unlike the placeholder video case, nothing is logged.
TEST_F(MySizeDetectTest, AudioFramesAreNotSized) {
    QNTR::MySizeDetect detector;
    std::int32_t w = 0;
    std::int32_t h = 0;
    EXPECT_EQ(detector.detect(frame(kTidewellMediaAAC, {1, 2, 3}), &w, &h), 0);
    EXPECT_EQ(detector.mediaType(), kTidewellMediaVideoPlaceholder);
    EXPECT_TRUE(gLog.empty());
}

TEST_F(MySizeDetectTest, KeyFramesAreSizedAndOtherFramesGetTheLastSize) {
    QNTR::MySizeDetect detector;
    std::int32_t w = 0;
    std::int32_t h = 0;
    ASSERT_EQ(detector.detect(frame(kTidewellMediaH264, h264AccessUnit(h264SPS({}))), &w, &h), 1);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(detector.mediaType(), kTidewellMediaH264);
    // Zeroed so that the values checked next must come from the detector's stored size, as this
    // frame carries none.
    w = h = 0;
    ASSERT_EQ(detector.detect(frame(kTidewellMediaH264, {0x00, 0x00, 0x01, 0x41}, 1), &w, &h), 1);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    // A key frame without a size: no answer, and the next key frame is tried again.
    EXPECT_EQ(detector.detect(frame(kTidewellMediaH264, {0x00, 0x00, 0x01, 0x65, 0x88}), &w, &h), 0);
    H264SPSFields hd720;
    // H.264 counts in macroblocks of 16 pixels: 80 * 16 = 1280 and 45 * 16 = 720. Both are exact,
    // so no cropping is needed, whereas a height of 1080 is not a multiple of 16.
    hd720.widthInMbs = 80;
    hd720.heightInMapUnits = 45;
    hd720.crop = false;
    ASSERT_EQ(detector.detect(frame(kTidewellMediaH264, h264AccessUnit(h264SPS(hd720))), &w, &h), 1);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

TEST_F(MySizeDetectTest, SwitchingCodecRemakesTheHandle) {
    QNTR::MySizeDetect detector;
    std::int32_t w = 0;
    std::int32_t h = 0;
    ASSERT_EQ(detector.detect(frame(kTidewellMediaMPEG4, concat({{0, 0, 1, 0}, volHeader(layer(640, 480))})), &w, &h),
              1);
    EXPECT_EQ(detector.mediaType(), kTidewellMediaMPEG4);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    ASSERT_EQ(detector.detect(frame(kTidewellMediaH264, h264AccessUnit(h264SPS({}))), &w, &h), 1);
    EXPECT_EQ(detector.mediaType(), kTidewellMediaH264);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    // Back to MPEG-4: the H.264 size is gone with the H.264 handle.
    EXPECT_EQ(detector.detect(frame(kTidewellMediaMPEG4, {0x00, 0x00, 0x01, 0xB6}), &w, &h), 0);
    EXPECT_EQ(detector.mediaType(), kTidewellMediaMPEG4);
    // A frame type other than 0 asks for the last size. It is 0 by 0 here, neither the H.264 size
    // nor the earlier 640 by 480.
    ASSERT_EQ(detector.detect(frame(kTidewellMediaMPEG4, {0x00}, 2), &w, &h), 1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(MySizeDetectTest, H263FramesGoThroughTheKind3Reader) {
    QNTR::MySizeDetect detector;
    ASSERT_EQ(detector.internalInit(kTidewellMediaH263), 1);
    // A kind-3 header with size code 6.
    BitWriter b;
    // Each put takes a value and its width in bits. The fields add up to 133 bits, which align
    // pads to 136, or 17 whole bytes, before the four data bytes follow.
    b.put(0x20, 22).put(0, 21).put(0, 17).put(0, 16).put(0, 5).put(6, 3).put(0, 12);
    b.put(0, 9).put(1, 7).put(1, 7).put(1, 7).put(1, 7).align(0);
    b.bytes({1, 2, 3, 4});
    std::int32_t w = 0;
    std::int32_t h = 0;
    ASSERT_EQ(detector.detect(frame(kTidewellMediaH263, b.data()), &w, &h), 1);
    // Size code 6 stands for a fixed 320 by 240, so no explicit dimensions appear in the header.
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

TEST_F(MySizeDetectTest, JPEGKeyFrame) {
    QNTR::MySizeDetect detector;
    // After the start marker comes a baseline frame header (0xFF 0xC0) of length 17 with 8-bit
    // samples. Height precedes width in it: 0x02D0 is 720 and 0x0500 is 1280.
    const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x02, 0xD0, 0x05, 0x00,
                                         0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    std::int32_t w = 0;
    std::int32_t h = 0;
    ASSERT_EQ(detector.detect(frame(kTidewellMediaJPEG, jpeg), &w, &h), 1);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

}  // namespace
