// Prepares both media sockets for the mode (UDP or TCP), sends the probe requests on them and
// waits for the device's channel reply on the control socket.
#pragma once

#include "State.h"
#include "VelkProtocol.h"

namespace QNTR {

class StateProbe : public State {
public:
    explicit StateProbe(ControlChannel& channel) : State(channel) {}

    // kVelkMediaUDP (2) or kVelkMediaTCP (1), set by changeState.
    void setMode(int mode) { mode_ = mode; }
    int mode() const { return mode_; }

    int execute() override;

private:
    int mode_ = 2;
    Velk::Message message_{};
};

}  // namespace QNTR
