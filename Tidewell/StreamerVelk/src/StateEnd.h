// The end of every failure: event 11 (stopped), once per start.
#pragma once

#include "State.h"

namespace QNTR {

class StateEnd : public State {
public:
    explicit StateEnd(ControlChannel& channel) : State(channel) {}

    int execute() override;
    // A new start may report its own stop.
    void reset() { done_ = false; }

private:
    bool done_ = false;
};

}  // namespace QNTR
