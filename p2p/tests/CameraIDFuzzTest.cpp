// Runs the camera-ID search's fuzz entry (fuzz/CameraIDFuzz.cpp) over its seeds and a fixed
// stream of their mutations under AddressSanitizer, and replays the inputs kept from fuzzing.
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

int CameraIDFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

testsupport::Bytes seed(char step, const std::string& text) {
    testsupport::Bytes bytes{static_cast<std::uint8_t>(step)};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST(CameraIDFuzz, SeedsMutationsAndKeptInputs) {
    const std::vector<testsupport::Bytes> seeds{
        seed(63, "GET /?cameraID=0123456789ABCDEF&x HTTP/1.1\r\n"),
        seed(7, "GET /?cameraID=0123456789ABCDEF HTTP/1.1\r\n"),
        seed(0, "DESCRIBE rtsp://h/?cameraID=0123456789ABCDEF%20 RTSP/1.0\r\n"),
        seed(10, "GET /?cameraID=" + std::string(64, 'A')),
        seed(63, "cameraID=cameraID=ab\r"),
        seed(1, "cameraID"),
    };
    testsupport::runSeeds(CameraIDFuzzOne, seeds, "CameraIDFuzz");
    testsupport::runMutations(CameraIDFuzzOne, seeds, {.seed = 20261214, .rounds = 5000});
    testsupport::replayKeptInputs(CameraIDFuzzOne, "CameraIDFuzz");
}

}  // namespace
