// Streaming: the keep-alive runs on the Worker's tick; replies that come are read and ignored.
#pragma once

#include "State.h"

namespace QNTR {

class StateReceiveControl : public State {
public:
    explicit StateReceiveControl(ControlChannel& channel) : State(channel) {}

    // The first time: registers the keep-alive tick; later: nothing. -1 when the tick has no free
    // slot (the device would drop a session without keep-alives).
    int execute() override;
};

}  // namespace QNTR
