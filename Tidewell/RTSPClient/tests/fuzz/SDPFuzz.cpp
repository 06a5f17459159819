// libFuzzer target: the SDP reader over a whole DESCRIBE reply.
#include "RTSPRequestComposer.h"
#include "SDPParser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace QNTR::Network::RTSP;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SDPParser sdp(text, [](std::uint64_t, std::uint64_t, std::uint64_t) {});
    if (!RTSPRequestComposer_IsLineSafe(sdp.aggregateURL())) {
        __builtin_trap();
    }
    return 0;
}
