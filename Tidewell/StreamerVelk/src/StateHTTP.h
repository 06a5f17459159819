// The HTTP fall-back: the play path as one HTTP response whose pieces go to the packet parser as
// they arrive (the first piece holds the reply head too, and goes on unchanged).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "IStreamer.h"
#include "PacketParser.h"
#include "State.h"

namespace QNTR {

class HTTPClientObj;

class StateHTTP : public State {
public:
    StateHTTP(ControlChannel& channel, PacketParser* parser);
    ~StateHTTP() override;

    void setParser(PacketParser* parser) { parser_ = parser; }
    // Replaces the client and starts the stream request; -1 when it cannot start.
    int execute() override;
    // Ends the request in progress without a report (stop).
    void disconnect();
    // Bytes of stream received since the last call.
    std::uint32_t takeByteCount() { return byteCount_.exchange(0); }

private:
    static void onStream(void* user, std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                         std::intptr_t code);
    void handleStream(std::uint32_t status, const std::uint8_t* data, std::uint32_t length);

    std::unique_ptr<HTTPClientObj> client_;
    PacketParser* parser_;
    bool connectedReported_ = false;  // per request: the first piece sets the parser's frame mode
    t_streamermedia_buffer record_{};
    t_RTPView view_{};  // no packet information in stream mode: left zero
    t_StreamInformation information_{};
    std::atomic<std::uint32_t> byteCount_{0};
};

}  // namespace QNTR
