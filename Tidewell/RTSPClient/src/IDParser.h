// Reads the interleaved channel pair of a SETUP reply's Transport header (RFC 2326 section
// 12.39, "interleaved=<rtp>-<rtcp>").
#pragma once

#include <string>
#include <string_view>

namespace QNTR::Network::RTSP {

// Built on the reply text; both id texts are empty when missing. Only the given text is read; a
// text that fills the whole receive buffer (or more) is not read at all.
class IDParser {
public:
    explicit IDParser(std::string_view reply);

    // The RTP channel: the text between "interleaved=" and the next "-", trimmed.
    const std::string& rtpId() const { return rtpId_; }
    // The RTCP channel: the text between that "-" and the next ";" (or, without one, the next
    // LF), trimmed.
    const std::string& rtcpId() const { return rtcpId_; }

private:
    std::string rtpId_;
    std::string rtcpId_;
};

}  // namespace QNTR::Network::RTSP
