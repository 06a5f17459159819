// libFuzzer target: the RTSP reply reader (extent, status, headers, Session and Transport ids).
#include "IDParser.h"
#include "RTSPReply.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Results of the header and status calls are dropped on purpose: they run on every input, complete
// or not, to let the sanitizers watch them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace QNTR::Network::RTSP;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const RTSPReplyExtent extent = RTSPReply_Measure(text);
    // A complete reply must end within the input, for instance totalLength 120 from 100 bytes
    // traps.
    if (extent.state == RTSPReplyState::Complete && extent.totalLength > size) {
        __builtin_trap();
    }
    RTSPReply_Status(text);
    std::string_view value;
    RTSPReply_HeaderValue(text, "Content-Base", &value);
    RTSPReply_HeaderValue(text, "Session", &value);
    const IDParser ids(text);
    return 0;
}
