// The base of the Velk negotiation states: each state is one step of the control protocol,
// executed by its channel on the Worker.
#pragma once

namespace QNTR {

class ControlChannel;

class State {
public:
    explicit State(ControlChannel& channel) : channel_(channel) {}
    virtual ~State() = default;

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Runs the step: 0 on success, -1 on failure.
    virtual int execute() { return 0; }

protected:
    ControlChannel& channel_;
};

}  // namespace QNTR
