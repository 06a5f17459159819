// The decode check must tell a whole picture from a damaged one, or the end-to-end tests that
// rely on it prove nothing.
#include "testpeers/AvDecodeCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One 64x48 JPEG picture made by ffmpeg.
std::vector<std::uint8_t> makeJpeg() {
    // mkstemp() replaces the X's in place, so the name has to be a writable array, not a pointer
    // to a literal.
    char path[] = "/tmp/avcheckXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    close(fd);
    // ffmpeg picks the output format from the extension, which the mkstemp() name lacks. The
    // reserved file only makes the name unique, so there are two files to remove at the end.
    const std::string out = std::string(path) + ".jpg";
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 " + out;
    std::vector<std::uint8_t> bytes;
    // When ffmpeg fails, bytes stays empty and the callers' size assertion stops the test.
    if (std::system(command.c_str()) == 0) {
        std::ifstream file(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::remove(out.c_str());
    std::remove(path);
    return bytes;
}

TEST(AvDecodeCheck, WholePictureDecodesWithItsSize) {
    const auto jpeg = makeJpeg();
    ASSERT_GT(jpeg.size(), 100u);
    testpeers::AvDecodeCheck check(testpeers::AvDecodeCheck::Codec::MJPEG);
    EXPECT_TRUE(check.decode(jpeg.data(), jpeg.size())) << check.firstError();
    EXPECT_TRUE(check.flush());
    EXPECT_EQ(check.errors(), 0);
    EXPECT_EQ(check.pictures(), 1);
    EXPECT_EQ(check.width(), 64);
    EXPECT_EQ(check.height(), 48);
}

TEST(AvDecodeCheck, CutPictureCountsAsAnError) {
    auto jpeg = makeJpeg();
    ASSERT_GT(jpeg.size(), 100u);
    // Half the file keeps the JPEG headers at the front but loses the rest of the scan data and
    // the end marker.
    jpeg.resize(jpeg.size() / 2);
    testpeers::AvDecodeCheck check(testpeers::AvDecodeCheck::Codec::MJPEG);
    check.decode(jpeg.data(), jpeg.size());
    check.flush();
    // Only the errors are checked: a decoder may still hand out a partly filled picture.
    EXPECT_GT(check.errors(), 0);
}

TEST(AvDecodeCheck, GarbageCountsAsAnError) {
    const std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x13, 0x37, 0x42};
    testpeers::AvDecodeCheck check(testpeers::AvDecodeCheck::Codec::H264);
    check.decode(garbage.data(), garbage.size());
    check.flush();
    // Read after flush(), so an error counts whether it shows up in decode() or while draining.
    EXPECT_GT(check.errors(), 0);
    EXPECT_EQ(check.pictures(), 0);
}

}  // namespace
