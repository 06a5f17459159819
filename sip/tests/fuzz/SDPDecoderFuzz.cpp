// libFuzzer target: one SDP text as a camera's answer carries it, read from an exact-size copy
// so a read past its length is caught; then the questions the client asks of the record.
#include "SDPDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

bool known(int result) {
    const auto code = static_cast<std::uint32_t>(result);
    return result == SDP_OK || result == SDP_ERR_LINE_TYPE_UNKNOWN || result == SDP_ERR_TEXT_TOO_LONG ||
           (code >= 0x80010101u && code <= 0x80010197u);
}

}  // namespace

int SDPDecoderFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) {
        return 0;
    }
    static SDPDescription* sdp = [] {
        SDPDescription* created = nullptr;
        SDPDecoder_Create(&created, SDPDECODER_VERSION);
        return created;
    }();
    const std::vector<char> text(data, data + size);
    const char* source = size != 0 ? text.data() : "";
    const int result = SDPDecoder_Parse(source, static_cast<int>(text.size()), sdp, SDP_SOURCE_TEXT);
    if (!known(result)) {
        std::abort();
    }
    SDPMediaInfo info{};
    SDPDecoder_GetMediaInfo(sdp, &info);
    for (int kind = 0; kind <= 2; ++kind) {
        int direction = -1;
        if (SDPDecoder_GetDirection(sdp, kind, &direction) != 0 || direction < 0 || direction > 3) {
            std::abort();
        }
    }
    if (sdp->audio.formatCount > SDP_MAX_FORMATS || sdp->videoSlot > SDP_MAX_SLOTS || sdp->audioSlot > SDP_MAX_SLOTS) {
        std::abort();
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return SDPDecoderFuzzOne(data, size);
}
#endif
