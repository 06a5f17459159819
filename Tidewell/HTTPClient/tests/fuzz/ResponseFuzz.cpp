// libFuzzer target: the HTTP reply readers - the head, the body in every framing (decoded in
// place), and the tunnel's GET-half reader - fed the input in pieces whose sizes the input's
// first byte chooses, as TCP could cut it.
#include "HTTPResponseReader.h"
#include "TunnelReplyReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

int ResponseFuzzOne(const std::uint8_t* data, std::size_t size) {
    using namespace QNTR::Network::HTTP;
    if (size == 0) {
        return 0;
    }
    const std::size_t step = 1 + data[0] % 64;
    ++data;
    --size;

    // The head, from bytes given cumulatively, then the body decoded in place.
    ResponseHeadReader head(4096);
    std::size_t seen = 0;
    ReadProgress progress = ReadProgress::kNeedMore;
    while (seen < size && progress == ReadProgress::kNeedMore) {
        seen = std::min(size, seen + step);
        progress = head.examine({data, seen});
    }
    if (progress == ReadProgress::kComplete) {
        if (head.head().length > seen) {
            __builtin_trap();
        }
        BodyReader body;
        body.start(head.head());
        std::vector<std::uint8_t> piece;
        for (std::size_t at = head.head().length; at < size; at += step) {
            const std::size_t n = std::min(step, size - at);
            piece.assign(data + at, data + at + n);
            const BodyReader::Result result = body.decode(piece);
            if (result.length > n) {
                __builtin_trap();
            }
        }
        body.atClose();
    }

    // The GET half's reader, reads landing in its own area.
    TunnelGetReader reader;
    reader.reset();
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min({step, size - at, reader.readRoom()});
        std::memcpy(reader.readArea(), data + at, n);
        at += n;
        if (reader.onRead(n) == TunnelGetReader::Result::kInvalid) {
            break;
        }
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ResponseFuzzOne(data, size);
}
#endif
