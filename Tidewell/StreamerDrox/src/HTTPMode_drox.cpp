/*
 * Runs a media session over HTTP: once the control tunnel stands it sends SETUP, and startMedia
 * then opens a second connection for the downstream response. Each chunk of that response goes
 * through onMedia into buffer_, which cuts it into packets and calls sink_, and deliver counts the
 * packet and passes it to the data callback. Failures before or during the stream go to stopWith,
 * while a length error only empties the buffer and the stream goes on.
 */
#include "HTTPMode_drox.h"

#include "TidewellLog.h"

#include <string>
#include <utility>

namespace QNTR::Network {

HTTPMode_drox::HTTPMode_drox(t_droxmode_info& info, StreamerDataCallback data, StatusCallback status)
    : BaseMode_Drox(info, std::move(status)),
      data_(std::move(data)),
      media_(std::make_unique<HTTPClientObj>(info.worker, false)) {
    sink_ = [this](std::uint8_t* packet, std::uint32_t length) { deliver(packet, length); };
}

// The guard is closed before the client goes, because the response handler reaches onMedia through
// that guard and uses members that are about to be destroyed.
HTTPMode_drox::~HTTPMode_drox() {
    closeGuard();
    if (media_) {
        media_->disconnect();
        media_.reset();
    }
}

void HTTPMode_drox::onTunnelCreated() {
    TDWL_LOG(Log::kInfo, "TDWL2:StreamerDrox:HTTP %s TunnelCreate OK", host());
    report(eDroxTunnelCreated);
    sendSetup();
}

void HTTPMode_drox::onTunnelData() {
    mediaTunnelData(kDroxStopHTTPNoTunnel, kDroxStopHTTPOverflow, "HTTP");
    // Still waiting here means the data so far did not complete the header; this is only logged,
    // and the next data gets another try.
    if (state_.load() == kDroxStateWaitHeader) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox::HTTP Parser SID fail. Can't find \\r\\n\\r\\n");
    }
}

void HTTPMode_drox::startMedia() {
    const std::string path = "/cgi-bin/downstream.cgi?SID=" + sid_;
    HTTP::t_httprequest_option options{};
    options.size = HTTP::kHTTPRequestOptionSize;
    options.flags[0] = 1;
    options.flags[1] = 0;
    options.flags[2] = 1;
    options.streamMode = 1;
    options.useHTTP10 = 0;
    options.timeoutSeconds = 0;
    const CloseGuard guard = guard_;
    HTTPResponseCallback handler = [this, guard](std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                                                 std::intptr_t code) {
        auto call = [&] { onMedia(status, data, length, code); };
        CloseGuard_Call(guard, call);
    };
    int result = media_->connect(info_.host.c_str(), info_.user.c_str(), info_.password.c_str(), info_.port);
    if (result == 0) {
        result = media_->asyncRequest(path.c_str(), nullptr, 0, std::move(handler), &options, false);
    }
    if (result != 0) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s getCGI: HTTP AsyncRequest Fail", host());
        stopWith(kDroxStopDownstreamNotStarted);
        return;
    }
    TDWL_LOG(Log::kInfo, "TDWL2:StreamerDrox: %s Downstream.cgi OK", host());
}

void HTTPMode_drox::onMedia(std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                            std::intptr_t /*code*/) {
    if (status != eHTTPStatusOK) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox:HTTP: %s HDParseCGI Fail", host());
        stopWith(kDroxStopDownstreamStatus);
        return;
    }
    if (state_.load() == kDroxStateStopped || data == nullptr) {
        return;
    }
    // After a false result the buffer is unsynchronised: later chunks are dropped until one starts
    // with a length between 5 and 1,999.
    if (!buffer_.feed({data, length}, sink_)) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox:HTTP: %s HDParseCGI Packet Length", host());
    }
}

void HTTPMode_drox::deliver(std::uint8_t* packet, std::uint32_t length) {
    // Byte 4 holds the kind: 0x20 gives (0x20 >> 4) & 3 = 2, video, and 0x10 gives 1, audio. Other
    // kinds are delivered uncounted. The byte counters include the 5-byte packet header.
    const std::uint32_t kind = Drox_PacketKind(packet);
    if (kind == 2) {
        videoBytes_.fetch_add(length);
        loss_.add(packet[3]);
    } else if (kind == 1) {
        audioBytes_.fetch_add(length);
    }
    if (data_) {
        data_(&record_, packet, length, 0);
    }
}

int HTTPMode_drox::disconnect() {
    // Stopped first: the failures the closing causes on the Worker find the mode stopped.
    const bool stopping = enterStopped();
    // The exchange yields true for the first call only, so closeControl can tell a repeated
    // disconnect from the first.
    const bool first = !clientClosed_.exchange(true);
    closeControl(first);
    if (media_) {
        media_->disconnect();
    }
    reportStop(stopping, kDroxStopHTTPDisconnect);
    return 0;
}

}  // namespace QNTR::Network
