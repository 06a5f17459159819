// The connect request.
#include "StateConnect.h"

#include "ControlChannel.h"
#include "ControlSocket.h"

namespace QNTR {

int StateConnect::execute() {
    ControlSocket* control = channel_.controlSocket();
    const t_velklink_info* link = channel_.linkInfo();
    if (control == nullptr || link == nullptr) {
        channel_.end();
        return -1;
    }
    // The tick watches the connect request's write from here: a device that takes no byte of it
    // ends the set-up instead of holding it for ever.
    if (channel_.registerKeepAlive() != 0) {
        channel_.end();
        return -1;
    }
    channel_.changeState(eVelkState_Accept);
    message_ = Velk::buildConnect(link->remoteId, link->letter,
                                  static_cast<std::uint8_t>(link->connectFlagA | link->connectFlagB));
    if (control->send(message_.data(), message_.size()) != 0) {
        channel_.end();
        return -1;
    }
    return 0;
}

}  // namespace QNTR
