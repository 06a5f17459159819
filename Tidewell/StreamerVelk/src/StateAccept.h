// Reads the accept reply: remote ID, media ports, codecs, refusal or HTTP, then the media step.
#pragma once

#include "State.h"

namespace QNTR {

class StateAccept : public State {
public:
    explicit StateAccept(ControlChannel& channel) : State(channel) {}

    int execute() override;
};

}  // namespace QNTR
