/*
 * Carries video and audio datagrams from the device to the data callback, one socket per channel.
 * The tunnel's creation sends the setup. startMedia then takes each wanted socket through resolve,
 * connect and one write of the SID, each step begun in the completion of the one before. Reading
 * begins separately in onStartStreamSent, after which read and onRead call each other until a
 * failure or a stop. Completions are wrapped with the guard, which the destructor closes before it
 * destroys the sockets.
 */
#include "UDPMode_drox.h"

#include "SocketAsio.h"
#include "TidewellLog.h"

#include <utility>

namespace QNTR::Network {

UDPMode_drox::UDPMode_drox(t_droxmode_info& info, StreamerDataCallback data, StatusCallback status)
    : BaseMode_Drox(info, std::move(status)), data_(std::move(data)) {
    // onRead uses this flag to choose the byte counter and to feed the loss counter; audio_ keeps
    // the default false.
    video_.video = true;
    // Without a Worker both sockets stay null: open then fails the connection, read returns at
    // once, and disconnect and the destructor skip them.
    if (info.worker != nullptr) {
        TDWL2::FactoryCreateSocket(&video_.socket, TDWL2::kSocketTypeUDP, info.worker, true);
        TDWL2::FactoryCreateSocket(&audio_.socket, TDWL2::kSocketTypeUDP, info.worker, true);
    }
}

UDPMode_drox::~UDPMode_drox() {
    closeGuard();
    if (video_.socket != nullptr) {
        TDWL2::FactoryDestroySocket(&video_.socket);
    }
    if (audio_.socket != nullptr) {
        TDWL2::FactoryDestroySocket(&audio_.socket);
    }
}

void UDPMode_drox::onTunnelCreated() {
    TDWL_LOG(Log::kInfo, "TDWL2:StreamerDrox:UDP %s Create Tunnel OK", host());
    report(eDroxTunnelCreated);
    sendSetup();
}

void UDPMode_drox::onTunnelData() { mediaTunnelData(kDroxStopUDPNoTunnel, kDroxStopUDPOverflow, "UDP"); }

// The text is used as the log format with the host as its one argument, so it must hold exactly
// one %s.
void UDPMode_drox::failConnect(const char* what) {
    TDWL_LOG(Log::kError, what, host());
    stopWith(kDroxStopUDPConnectFailed);
}

void UDPMode_drox::startMedia() {
    // Filled before either socket opens, because both send these same four bytes once they are
    // connected.
    sidDatagram_ = Drox_SidDatagram(sid_);
    if (info_.channel == kDroxChannelVideo || info_.channel == kDroxChannelBoth) {
        open(video_, videoPort_);
    }
    if (info_.channel == kDroxChannelAudio || info_.channel == kDroxChannelBoth) {
        open(audio_, audioPort_);
    }
}

void UDPMode_drox::open(Channel& channel, const std::string& port) {
    if (channel.socket == nullptr) {
        failConnect("TDWL2:StreamerDrox:UDP %s HDResolve Fail");
        return;
    }
    const std::intptr_t started = channel.socket->asyncResolveUDP(
        info_.host.c_str(), port.c_str(),
        CloseGuard_Wrap(guard_, [this, &channel](std::intptr_t code, const SocketEndpointList& endpoints) {
            // An empty list counts as a failure even with code 0, since the next step takes the
            // first endpoint.
            if (code != 0 || endpoints.empty()) {
                failConnect("TDWL2:StreamerDrox:UDP %s HDResolve Fail");
                return;
            }
            const std::intptr_t connecting = channel.socket->asyncConnectEndpointUDP(
                endpoints.front(), CloseGuard_Wrap(guard_, [this, &channel](std::intptr_t result) {
                    if (result != 0) {
                        failConnect("TDWL2:StreamerDrox:UDP %s HDConnect Fail");
                        return;
                    }
                    const std::intptr_t writing = channel.socket->asyncWrite(
                        sidDatagram_.data(), sidDatagram_.size(),
                        CloseGuard_Wrap(guard_,
                                        [this](std::intptr_t written, std::size_t /*bytes*/) {
                                            if (written != 0) {
                                                TDWL_LOG(Log::kError,
                                                         "TDWL2:StreamerDrox: %s HDWriteResponse: SCODE=%d", host(),
                                                         static_cast<int>(written));
                                                // A failed SID write stores its own stop code and
                                                // reports at once, without going through stopWith as
                                                // the connect failures do.
                                                stopCode_.store(kDroxStopSidWriteFailed);
                                                report(eDroxSidWriteFailed, kDroxStopSidWriteFailed, 0);
                                            }
                                        }),
                        false);
                    if (writing != 0) {
                        stopCode_.store(kDroxStopSidWriteFailed);
                        report(eDroxSidWriteFailed, kDroxStopSidWriteFailed, 0);
                    }
                }));
            // A non-zero return means the step did not start, so it is handled here as well as in
            // the completion.
            if (connecting != 0) {
                failConnect("TDWL2:StreamerDrox:UDP %s HDConnect Fail");
            }
        }));
    if (started != 0) {
        failConnect("TDWL2:StreamerDrox:UDP %s HDResolve Fail");
    }
}

// Uses the same channel test as startMedia, so a socket that was not opened is not read.
void UDPMode_drox::onStartStreamSent() {
    if (info_.channel == kDroxChannelVideo || info_.channel == kDroxChannelBoth) {
        read(video_);
    }
    if (info_.channel == kDroxChannelAudio || info_.channel == kDroxChannelBoth) {
        read(audio_);
    }
}

void UDPMode_drox::read(Channel& channel) {
    // This check ends the read loop: when the mode was stopped during the data callback, the
    // following call starts nothing.
    if (channel.socket == nullptr || state_.load() == kDroxStateStopped) {
        return;
    }
    channel.started = true;
    const std::intptr_t started = channel.socket->asyncReadSome(
        channel.buffer.data(), channel.buffer.size(),
        CloseGuard_Wrap(guard_,
                        [this, &channel](std::intptr_t code, std::size_t bytes) { onRead(channel, code, bytes); }),
        0, false);
    if (started != 0) {
        // A read that could not start takes the path of a failed one, so both stop the mode with
        // the same code.
        onRead(channel, kSocketError, 0);
    }
}

void UDPMode_drox::onRead(Channel& channel, std::intptr_t code, std::size_t bytes) {
    if (code != 0) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox:UDP %s HDGetStreamPacketData Fail", host());
        stopWith(kDroxStopUDPReadFailed);
        return;
    }
    // The packet's own length field decides, not the datagram's size: 20 bytes with the field 12
    // hand on 12. Zero means refused, which is logged and does not end the loop.
    const std::uint32_t length = Drox_DatagramLength({channel.buffer.data(), bytes});
    if (length == 0) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox:UDP %s packet length refused (%zu bytes received)", host(), bytes);
    } else {
        if (channel.video) {
            // Byte 3 is the low byte of the sequence number; it is present because an accepted
            // length is at least 5.
            loss_.add(channel.buffer[3]);
            videoBytes_.fetch_add(length);
        } else {
            audioBytes_.fetch_add(length);
        }
        if (data_) {
            data_(&record_, channel.buffer.data(), length, 0);
        }
    }
    read(channel);
}

int UDPMode_drox::disconnect() {
    // Stopped first: the failures the closing causes on the Worker find the mode stopped.
    const bool stopping = enterStopped();
    // The exchange gives true to one caller only, even when two threads disconnect together.
    const bool first = !clientClosed_.exchange(true);
    closeControl(first);
    if (video_.socket != nullptr) {
        video_.socket->close();
        report(eDroxVideoSocketClosed);
    }
    if (audio_.socket != nullptr) {
        audio_.socket->close();
        report(eDroxAudioSocketClosed);
    }
    // Uses the result enterStopped gave at the start, and comes last so that a stop status follows
    // those of the sockets.
    reportStop(stopping, kDroxStopUDPDisconnect);
    return 0;
}

}  // namespace QNTR::Network
