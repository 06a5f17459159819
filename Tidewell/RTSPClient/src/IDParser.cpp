/*
 * Cuts the two channel numbers out of a SETUP reply in one forward pass. The constructor does all
 * the work and returns at the first piece it cannot find, so the accessors give empty texts for
 * what was not reached.
 */
#include "IDParser.h"

#include "DepSysInfo.h"
#include "RTSPReply.h"
#include "TidewellLog.h"

namespace QNTR::Network::RTSP {

IDParser::IDParser(std::string_view reply) {
    if (reply.size() >= kRTSPReceiveBufferSize) {
        return;
    }
    const std::size_t at = reply.find("interleaved=");
    if (at == std::string_view::npos) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: parse: can't find %s.", "interleaved=");
        return;
    }
    // The 12 is the length of "interleaved=". For "interleaved=2-3;" the rest starts at "2-3;",
    // dash is 1 and afterDash starts at "3;".
    const std::string_view rest = reply.substr(at + 12);
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || DepSysInfo_FindValue(rest, "", "-", &rtpId_, false, true, true) == 0) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: parse: can't find transport ID.(RTP ID)");
        return;
    }
    const std::string_view afterDash = rest.substr(dash + 1);
    // The line end is tried only when no ";" closes the number, as when the channel pair is the
    // last parameter.
    if (DepSysInfo_FindValue(afterDash, "", ";", &rtcpId_, false, true, true) == 0 &&
        DepSysInfo_FindValue(afterDash, "", "\n", &rtcpId_, false, true, true) == 0) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: parse: can't find transport ID.(RTCP ID)");
    }
}

}  // namespace QNTR::Network::RTSP
