// Starts the media reads, sends the start request, reports the stream and moves to ReceiveControl.
#pragma once

#include "State.h"
#include "IStreamer.h"
#include "VelkProtocol.h"

namespace QNTR {

class StateStartAV : public State {
public:
    explicit StateStartAV(ControlChannel& channel) : State(channel) {}

    int execute() override;

private:
    Velk::Message message_{};
    t_StreamInformation information_{};  // value a of event 0; lives as long as the state
};

}  // namespace QNTR
