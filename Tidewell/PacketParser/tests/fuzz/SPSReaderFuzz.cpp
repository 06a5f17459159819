// libFuzzer target: the H.264 and HEVC sequence parameter set readers and the frame-size
// detector's H.264 path. Seed it with the .h264 and .hevc vectors of tests/data.
#include "../CodecReaderEntries.h"

int SPSReaderFuzzOne(const std::uint8_t* data, std::size_t size) {
    codecentries::runSPSReaders(std::span<const std::uint8_t>(data, size));
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return SPSReaderFuzzOne(data, size);
}
#endif
