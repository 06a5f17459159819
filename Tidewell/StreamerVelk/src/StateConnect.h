// Sends the connect request; the reply is read after the write and runs the accept step.
#pragma once

#include "State.h"
#include "VelkProtocol.h"

namespace QNTR {

class StateConnect : public State {
public:
    explicit StateConnect(ControlChannel& channel) : State(channel) {}

    int execute() override;

private:
    Velk::Message message_{};  // stays untouched until the write completes (the queue copies it)
};

}  // namespace QNTR
