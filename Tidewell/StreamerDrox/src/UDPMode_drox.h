// The Drox media mode over UDP: the control dialogue on the WXM/1.0 tunnel, then video and audio
// as datagrams from the two device ports named in the SETUP reply. Each socket first sends the
// SID so that the device learns where to send.
#pragma once

#include "BaseMode_drox.h"
#include "ISocket.h"

#include <array>

namespace QNTR::Network {

// See BaseMode_Drox for ownership and threads. The mode owns its two UDP sockets (made at
// construction, closed by disconnect, destroyed by the destructor after the guard is closed) and
// their receive buffers, into which at most one read each is outstanding; a datagram is handed to
// the data callback in place and the next read starts after the callback returned.
class UDPMode_drox final : public BaseMode_Drox {
public:
    static constexpr std::size_t kReceiveSize = kDroxMaxPacket;

    UDPMode_drox(t_droxmode_info& info, StreamerDataCallback data, StatusCallback status);
    ~UDPMode_drox() override;

    int disconnect() override;

protected:
    void onTunnelCreated() override;
    void onTunnelData() override;
    void startMedia() override;
    void onStartStreamSent() override;

private:
    struct Channel {
        ISocket* socket = nullptr;
        std::array<std::uint8_t, kReceiveSize> buffer{};
        bool video = false;
        bool started = false;
    };

    void open(Channel& channel, const std::string& port);
    void read(Channel& channel);
    void onRead(Channel& channel, std::intptr_t code, std::size_t bytes);
    void failConnect(const char* what);

    StreamerDataCallback data_;
    Channel video_;
    Channel audio_;
    std::array<std::uint8_t, 4> sidDatagram_{};
};

}  // namespace QNTR::Network
