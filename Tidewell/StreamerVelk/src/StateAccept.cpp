// The accept reply.
#include "StateAccept.h"

#include "ControlChannel.h"
#include "ControlSocket.h"
#include "TidewellLog.h"

namespace QNTR {

// Checks the last control message, copies the device's ID and media ports into the channel's link
// info, derives the codecs from its flag bits and runs the next step at once. A missing socket,
// missing link info or wrong length returns -1, while a wrong first byte or a refusal ends the
// channel but returns 0.
int StateAccept::execute() {
    ControlSocket* control = channel_.controlSocket();
    t_velklink_info* link = channel_.linkInfo();
    if (control == nullptr || link == nullptr || control->lastLength() != Velk::kMessageSize) {
        channel_.end();
        return -1;
    }
    const Velk::Message& reply = control->lastMessage();
    if (reply[0] != Velk::kAcceptReply) {
        TDWL_LOG(Log::kError, "StreamerVelk: not an accept reply (%u): %s", reply[0], channel_.host().c_str());
        channel_.end();
        return 0;
    }
    const Velk::AcceptReply accept = Velk::parseAccept(reply);
    link->remoteId = accept.id;
    link->audioPort = accept.audioPort;
    link->videoPort = accept.videoPort;
    if ((accept.flags & Velk::kAcceptRefused) != 0) {
        TDWL_LOG(Log::kError, "StreamerVelk: the device refused the connection: %s", channel_.host().c_str());
        channel_.end();
        return 0;
    }
    // Overwrites the letter in the link info, so this flag wins even over a link set to TCP.
    if ((accept.flags & Velk::kAcceptUseHTTP) != 0) {
        link->letter = Velk::kLetterHTTP;
    }
    // With both video bits set H.263 wins; with neither, 0 is passed on. Audio works alike,
    // G.722.1 first.
    std::uint32_t video = 0;
    if ((accept.flags & Velk::kAcceptVideoH263) != 0) {
        video = kVelkVideoH263;
    } else if ((accept.flags & Velk::kAcceptVideoMPEG4) != 0) {
        video = kVelkVideoMPEG4;
    }
    std::uint32_t audio = 0;
    if ((accept.flags & Velk::kAcceptAudioG7221) != 0) {
        audio = kVelkAudioG7221;
    } else if ((accept.flags & Velk::kAcceptAudioG729A) != 0) {
        audio = kVelkAudioG729A;
    }
    channel_.setCodecs(video, audio);
    int next = eVelkState_ProbeUDP;
    if (link->letter == Velk::kLetterHTTP) {
        next = eVelkState_HTTP;
    } else if (link->letter == Velk::kLetterTCP) {
        next = eVelkState_ProbeTCP;
    }
    channel_.changeState(next);
    return channel_.execute();
}

}  // namespace QNTR
