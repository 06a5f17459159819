// The first step: fetch "/main.html" for the control port and the remote ID, then open and
// connect the control socket.
#pragma once

#include <cstdint>
#include <memory>

#include "State.h"

namespace QNTR {

class HTTPClientObj;

class StateInitial : public State {
public:
    explicit StateInitial(ControlChannel& channel);
    ~StateInitial() override;

    // Requests the page (HTTP/1.0, body whole); failure leads to End.
    int execute() override;
    // Ends a page request in progress without a report (stop).
    void disconnect();

private:
    void onPage(std::uint32_t status, const std::uint8_t* body, std::uint32_t length);

    std::unique_ptr<HTTPClientObj> client_;
};

}  // namespace QNTR
