// libFuzzer target: the MPEG-4 video header reader (sequence, layer, group, picture and
// short-header pictures) and the frame-size detector's video object layer path. Seed it with
// the .m4v and .h263 vectors of tests/data.
#include "../CodecReaderEntries.h"

int MP4VHeaderFuzzOne(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    codecentries::runMP4VReaders(input);
    SizeDetectHandle* handle = nullptr;
    const SizeDetectCreateInfo info{kSizeDetectCallerTag, kSizeDetectMPEG4, nullptr};
    if (SizeDetect_Create(&handle, &info) == kSizeDetectOk) {
        SizeDetectFrameSize frameSize{};
        codecentries::detectOnce(handle, input, &frameSize);
        SizeDetect_Destroy(&handle);
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return MP4VHeaderFuzzOne(data, size);
}
#endif
