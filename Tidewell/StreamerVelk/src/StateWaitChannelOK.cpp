// The channel reply.
#include "StateWaitChannelOK.h"

#include "ControlChannel.h"
#include "ControlSocket.h"
#include "MediaSocket.h"
#include "StateProbe.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

// Picks the step that follows the probes from the first byte of the device's reply, and frees the
// media sockets on the paths that no longer use them.
void retireMedia(ControlChannel& channel) {
    if (MediaSocket* s = channel.audioSocket()) {
        s->retire();
    }
    if (MediaSocket* s = channel.videoSocket()) {
        s->retire();
    }
}

}  // namespace

int StateWaitChannelOK::execute() {
    ControlSocket* control = channel_.controlSocket();
    if (control == nullptr || control->lastLength() != Velk::kMessageSize) {
        retireMedia(channel_);
        channel_.end();
        return -1;
    }
    switch (control->lastMessage()[0]) {
    // The probed sockets are kept, as StateStartAV starts receiving on them.
    case Velk::kChannelStart:
        channel_.changeState(eVelkState_StartAV);
        break;
    // Nothing is retired here: StateProbe prepares both sockets again, which frees the UDP ones.
    case Velk::kChannelUseTCP:
        channel_.changeState(eVelkState_ProbeTCP);
        break;
    case Velk::kChannelUseHTTP:
        retireMedia(channel_);
        channel_.changeState(eVelkState_HTTP);
        break;
    default:
        TDWL_LOG(Log::kError, "StreamerVelk: channel reply %u ends the negotiation: %s", control->lastMessage()[0],
                 channel_.host().c_str());
        retireMedia(channel_);
        channel_.end();
        // Returns 0 although the channel has ended; only a missing or wrongly sized reply gives
        // -1.
        return 0;
    }
    return channel_.execute();
}

}  // namespace QNTR
