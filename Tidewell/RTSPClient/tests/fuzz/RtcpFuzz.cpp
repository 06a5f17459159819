// libFuzzer target: the RTCP compound reader and the receiver report that follows it.
#include "RtcpParser.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace QNTR::Network::RTSP;
    RtcpParser rtcp;
    rtcp.stampTime(1'700'000'000'000ULL);
    t_RTCPStreamStats stats;
    RtcpParser::initStats(stats);
    rtcp.parseCompound(stats, std::span<const std::uint8_t>(data, size));
    std::uint8_t area[512];
    std::int32_t length = sizeof area;
    rtcp.composeReceiverReport(stats, area, &length);
    return 0;
}
