// The media probes.
#include "StateProbe.h"

#include "ControlChannel.h"
#include "ControlSocket.h"
#include "MediaSocket.h"

namespace QNTR {

// Prepares both media sockets before either probe goes out, sends audio then video, and leaves the
// channel waiting for the reply on the control socket.
int StateProbe::execute() {
    MediaSocket* audio = channel_.audioSocket();
    MediaSocket* video = channel_.videoSocket();
    ControlSocket* control = channel_.controlSocket();
    const t_velklink_info* link = channel_.linkInfo();
    if (audio == nullptr || video == nullptr || control == nullptr || link == nullptr || audio->prepare(mode_) != 0 ||
        video->prepare(mode_) != 0) {
        channel_.end();
        return -1;
    }
    message_ = Velk::buildProbe(link->remoteId, Velk::kChannelAudio);
    // No end() here: sendProbe itself moves the channel to End when it has no socket.
    if (audio->sendProbe(message_.data(), message_.size()) != 0) {
        return -1;
    }
    message_ = Velk::buildProbe(link->remoteId, Velk::kChannelVideo);
    if (video->sendProbe(message_.data(), message_.size()) != 0) {
        return -1;
    }
    // Set before the read starts, so the reply meets the right state.
    channel_.changeState(eVelkState_WaitChannelOK);
    return control->startRead();
}

}  // namespace QNTR
