// The Drox media mode over HTTP: the control dialogue on the WXM/1.0 tunnel, then the media as
// one endless HTTP response from "/cgi-bin/downstream.cgi?SID=", cut into packets.
#pragma once

#include "BaseMode_drox.h"

#include <memory>

namespace QNTR::Network {

// See BaseMode_Drox for ownership and threads. The downstream request runs on a second HTTP
// client of the mode's own: the client that carries the tunnel takes no further request. The
// media buffer and the data callback belong to the Worker; each packet is handed to the data
// callback in place, as (media buffer record, packet, length, 0).
class HTTPMode_drox final : public BaseMode_Drox {
public:
    HTTPMode_drox(t_droxmode_info& info, StreamerDataCallback data, StatusCallback status);
    ~HTTPMode_drox() override;

    int disconnect() override;

    // The media handler of the downstream response (Worker; public for the tests).
    void onMedia(std::uint32_t status, const std::uint8_t* data, std::uint32_t length, std::intptr_t code);

protected:
    void onTunnelCreated() override;
    void onTunnelData() override;
    void startMedia() override;

private:
    void deliver(std::uint8_t* packet, std::uint32_t length);

    StreamerDataCallback data_;
    std::unique_ptr<HTTPClientObj> media_;
    DroxMediaBuffer buffer_;
    DroxMediaBuffer::Sink sink_;
};

}  // namespace QNTR::Network
