// The start request and the stream report.
#include "StateStartAV.h"

#include "ControlChannel.h"
#include "ControlSocket.h"
#include "MediaSocket.h"

namespace QNTR {

int StateStartAV::execute() {
    MediaSocket* audio = channel_.audioSocket();
    MediaSocket* video = channel_.videoSocket();
    ControlSocket* control = channel_.controlSocket();
    const t_velklink_info* link = channel_.linkInfo();
    if (audio == nullptr || video == nullptr || control == nullptr || link == nullptr) {
        channel_.end();
        return -1;
    }
    if (audio->startReceive() != 0 || video->startReceive() != 0) {
        return -1;  // the media socket has moved the channel to End
    }
    message_ = Velk::buildStart(link->remoteId);
    if (control->send(message_.data(), message_.size()) != 0) {
        channel_.end();
        return -1;
    }
    information_ = t_StreamInformation{};
    information_.mediaFlags = 3;
    information_.streamerValue = static_cast<std::uint32_t>(video->transport());
    information_.portWord =
        static_cast<std::uint32_t>(link->videoPort) | (static_cast<std::uint32_t>(link->audioPort) << 16);
    information_.videoCodec = channel_.videoCodec();
    information_.audioCodec = channel_.audioCodec();
    information_.extraValue = 0;
    // The state changes before the connect is reported, so that a caller who asks for a
    // force-intra as soon as it hears of the connect finds the channel ready for it.
    channel_.changeState(eVelkState_ReceiveControl);
    channel_.report(eOnConnected, reinterpret_cast<std::uintptr_t>(&information_), 0);
    return channel_.execute();
}

}  // namespace QNTR
