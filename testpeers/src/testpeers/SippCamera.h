// sipp (sipp_peer.py) in the parts of a camera's SIP side that the talk tests need: the camera
// answering a talk (the testpeers/sip/talk_uas*.xml scenarios), and a stranger calling the
// talk's own SIP port (stranger_uac.xml).
#pragma once

#include "testpeers/PeerProcess.h"

#include <cstdint>
#include <string>

namespace testpeers {

struct SippCameraOptions {
    int calls = 1;                       // sipp ends after this many calls, an OPTIONS counting as one
    std::string direction = "recvonly";  // the a= line of its SDP answer
    std::string camip = "127.0.0.1";     // the c= address of its SDP answer
    std::string trace{};                 // a file for every message, when set
};

// The camera of a talk; its SDP answer names rtpPort.
PeerProcess startSippCamera(const std::string& scenario, std::uint16_t rtpPort, const SippCameraOptions& options = {});
// A stranger's INVITE and BYE sent to target ("127.0.0.1:<port>").
PeerProcess startSippStranger(const std::string& target);
// True when sipp ended with exit code 0: every call of its scenario passed.
bool sippPassed(int waitStatus);

}  // namespace testpeers
