/*
 * Checks the hardware decoder where no decompression session can be made: setup fails and is
 * logged, the parameter sets are still kept, and decoding is refused without a picture reaching
 * the delegate. The test that picks out coded slices is static and is checked without a decoder.
 */
#include "HWDecoder.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CountingDelegate : HWDecoderDelegate {
    int pictures = 0;
    void didDecodeWithImageBuffer(const HWImageBuffer&) override { ++pictures; }
};

TEST(HWDecoder, HasNoSessionOnThisPlatformAndKeepsTheParameterSets) {
    HWDecoder decoder;
    CountingDelegate delegate;
    decoder.setDelegate(&delegate);
    const std::vector<std::uint8_t> sps = {0x67, 0x42, 0x00, 0x1e};
    const std::vector<std::uint8_t> pps = {0x68, 0xce, 0x38, 0x80};

    testsupport::LogCapture log;
    EXPECT_FALSE(decoder.setupFormatWithSPSData(sps, pps));
    const std::string firstLog = log.text();
    EXPECT_NE(firstLog.find("Creating Video Decompression Session: failed."), std::string::npos);
    EXPECT_EQ(decoder.spsData(), sps);
    EXPECT_EQ(decoder.ppsData(), pps);

    // The same parameter sets again change nothing.
    log.clear();
    // Still false, but silent: the kept sets are recognised, so no second attempt is logged.
    EXPECT_FALSE(decoder.setupFormatWithSPSData(sps, pps));
    EXPECT_TRUE(log.text().empty());

    // A coded slice by its header, so it is not its type that gets it refused.
    const std::vector<std::uint8_t> idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    EXPECT_FALSE(decoder.decodeWithBytes(idr.data(), idr.size()));
    EXPECT_FALSE(decoder.decodeWithBytes(nullptr, 0));
    decoder.internalRelease();
    EXPECT_EQ(delegate.pictures, 0);
}

TEST(HWDecoder, OnlyCodedSlicesAreTaken) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool slice;
    };
    // The type is the low five bits of the byte after the start code: 0x65 gives 5, 0x41 gives 1,
    // 0x67 gives 7.
    const Case cases[] = {
        {"IDR slice, 4-byte start code", {0, 0, 0, 1, 0x65, 0x88}, true},
        {"non-IDR slice, 3-byte start code", {0, 0, 1, 0x41, 0x9a}, true},
        {"sequence parameter set", {0, 0, 0, 1, 0x67, 0x42}, false},
        {"picture parameter set", {0, 0, 0, 1, 0x68, 0xce}, false},
        {"SEI", {0, 0, 0, 1, 0x06, 0x05}, false},
        {"start code without header", {0, 0, 0, 1}, false},
        {"empty", {}, false},
        {"two bytes", {0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HWDecoder::isCodedSlice(c.bytes.data(), c.bytes.size()), c.slice);
    }
}

}  // namespace
