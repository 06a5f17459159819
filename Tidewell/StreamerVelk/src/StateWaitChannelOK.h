// Reads the device's channel reply: start, probe again over TCP, use HTTP, or end.
#pragma once

#include "State.h"

namespace QNTR {

class StateWaitChannelOK : public State {
public:
    explicit StateWaitChannelOK(ControlChannel& channel) : State(channel) {}

    int execute() override;
};

}  // namespace QNTR
