// libFuzzer target: every detector of the size-detection handle and the bit readers under it.
// Seed it with all the vectors of tests/data.
#include "../CodecReaderEntries.h"

int SizeDetectFuzzOne(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    codecentries::runSizeDetectors(input);
    codecentries::runBitReaders(input);
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return SizeDetectFuzzOne(data, size);
}
#endif
