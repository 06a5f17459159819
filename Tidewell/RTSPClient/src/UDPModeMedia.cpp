// The UDP mode's media: the server's ports from a SETUP reply, the client port pairs connected to
// them, RTP and RTCP received on each, the receiver reports sent back from the RTCP port, the
// keep-alives that follow the session time-out, and closing the ports.
#include "UDPMode.h"

#include "ISocket.h"
#include "SocketAsio.h"
#include "TidewellLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <span>

namespace QNTR::Network::RTSP {

namespace {

constexpr std::uint32_t kVideo = kRTSPMediumVideo;
constexpr std::uint32_t kAudio = kRTSPMediumAudio;
constexpr std::uint32_t kMetadata = kRTSPMediumMetadata;

// A decimal number of one to five digits, 1 to 65535, at the start of the text; its length in
// *used, 0 when there is none.
std::uint16_t readPort(std::string_view text, std::size_t* used) {
    std::size_t n = 0;
    std::uint32_t value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        if (n == 5) {
            *used = 0;
            return 0;  // six digits or more: no port number
        }
        value = value * 10 + static_cast<std::uint32_t>(text[n] - '0');
        ++n;
    }
    if (n == 0 || value == 0 || value > 65535) {
        *used = 0;
        return 0;
    }
    *used = n;
    return static_cast<std::uint16_t>(value);
}

// The address at the other end of a connected socket; false when it cannot be read.
bool peerAddress(int handle, boost::asio::ip::address* address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (handle < 0 || ::getpeername(handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return false;
    }
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        *address = boost::asio::ip::address_v4(ntohl(v4->sin_addr.s_addr));
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
        const boost::asio::ip::address_v6 a(bytes, v6->sin6_scope_id);
        if (a.is_v4_mapped()) {
            *address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a);
        } else {
            *address = a;
        }
        return true;
    }
    return false;
}

// Connects a datagram socket to its peer, so that the kernel hands it only that peer's datagrams.
bool connectDatagramSocket(int handle, const boost::asio::ip::address& address, std::uint16_t port) {
    if (handle < 0) {
        return false;
    }
    if (address.is_v4()) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(address.to_v4().to_uint());
        return ::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    }
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    peer.sin6_port = htons(port);
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(peer.sin6_addr.s6_addr, bytes.data(), bytes.size());
    peer.sin6_scope_id = address.to_v6().scope_id();
    return ::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

std::uint16_t localPort(int handle) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (handle < 0 || ::getsockname(handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return 0;
    }
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return 0;
}

}  // namespace

bool UDPMode_ParseServerPorts(std::string_view reply, std::uint16_t* rtpPort, std::uint16_t* rtcpPort) {
    std::string_view transport;
    if (!RTSPReply_HeaderValue(reply, "Transport", &transport)) {
        return false;
    }
    constexpr std::string_view kKey = "server_port=";
    // The parameter, not a longer name that ends in it.
    std::size_t at = 0;
    while ((at = transport.find(kKey, at)) != std::string_view::npos) {
        if (at == 0 || transport[at - 1] == ';' || transport[at - 1] == ' ') {
            break;
        }
        at += kKey.size();
    }
    if (at == std::string_view::npos) {
        return false;
    }
    std::string_view rest = transport.substr(at + kKey.size());
    std::size_t used = 0;
    const std::uint16_t first = readPort(rest, &used);
    if (used == 0 || used >= rest.size() || rest[used] != '-') {
        return false;
    }
    rest.remove_prefix(used + 1);
    const std::uint16_t second = readPort(rest, &used);
    if (used == 0 || (used < rest.size() && rest[used] != ';' && rest[used] != ',' && rest[used] != ' ')) {
        return false;
    }
    if (rtpPort != nullptr) {
        *rtpPort = first;
    }
    if (rtcpPort != nullptr) {
        *rtcpPort = second;
    }
    return true;
}

std::uint16_t UDPMode::clientPort(std::uint32_t m, bool rtcp) const {
    if (m < kVideo || m > kMetadata) {
        return 0;
    }
    QNTR::ISocketServer* server = rtcp ? media_[m - 1]->rtcp : media_[m - 1]->rtp;
    return server != nullptr ? localPort(server->nativeHandle()) : 0;
}

bool UDPMode::learnServerAddress() {
    // The media come from the address the RTSP connection reached: the host as resolved for it
    // (or the RTSP proxy, which relays them).
    boost::asio::ip::address address;
    if (socket_ == nullptr || !peerAddress(socket_->nativeHandle(), &address)) {
        return false;
    }
    serverAddress_ = address;
    ipv4_ = address.is_v4();
    return true;
}

int UDPMode::connectMediaPorts(std::uint32_t m) {
    Medium& md = medium(m);
    if (md.rtp == nullptr || md.rtcp == nullptr) {
        return -1;
    }
    struct Half {
        QNTR::ISocketServer* server;
        std::uint16_t port;
    };
    for (const Half& half : {Half{md.rtp, md.serverRtpPort}, Half{md.rtcp, md.serverRtcpPort}}) {
        // Only the device's address is heard; once its ports are known, only those (the kernel
        // filters a connected datagram socket), and the opener goes to them.
        half.server->setAllowedSource(serverAddress_);
        if (half.port == 0) {
            continue;  // the reply named no ports: receive from the address, send nothing first
        }
        SocketEndpoint peer;
        peer.address = serverAddress_;
        peer.port = half.port;
        half.server->setPeer(peer);
        if (!connectDatagramSocket(half.server->nativeHandle(), serverAddress_, half.port)) {
            return -1;
        }
        const bool rtcp = half.server == md.rtcp;
        const std::intptr_t sent = half.server->asyncSendTo(
            kUDPNatOpener, sizeof kUDPNatOpener, guarded([this, m, rtcp](std::intptr_t code, std::size_t /*bytes*/) {
                if (code == kSocketDatagramRefused) {
                    noteRefusal(m, rtcp, "opener");  // an earlier datagram's refusal, still pending
                    return;
                }
                if (code != 0 && !stopRequested_.load()) {
                    stopWith(eRTSPEventStopped, kRTSPStopWriteFailed);
                    MODE_LOG(QNTR::Log::kError, "HDWriteResponse: SCODE=%d", static_cast<int>(code));
                }
            }));
        if (sent != 0) {
            return -1;
        }
    }
    armRtpReceive(m);
    armRtcpReceive(m);
    return 0;
}

void UDPMode::armRtpReceive(std::uint32_t m) {
    Medium& md = medium(m);
    if (md.rtp != nullptr) {
        md.rtp->asyncReceiveFrom(md.rtpBuffer.data(), md.rtpBuffer.size(),
                                 guarded([this, m](std::intptr_t c, std::size_t n) { HDGetMedia(m, c, n); }));
    }
}

void UDPMode::armRtcpReceive(std::uint32_t m) {
    Medium& md = medium(m);
    if (md.rtcp != nullptr) {
        md.rtcp->asyncReceiveFrom(md.rtcpBuffer.data(), md.rtcpBuffer.size(),
                                  guarded([this, m](std::intptr_t c, std::size_t n) { HDGetRTCP(m, c, n); }));
    }
}

void UDPMode::HDGetMedia(std::uint32_t m, std::intptr_t code, std::size_t count) {
    static constexpr const char* kNames[] = {"", "HDGetVideo", "HDGetAudio", "HDGetMetaData"};
    if (code == kSocketDatagramRefused) {
        // The opener met a port the server opens only at PLAY (or never): our datagram was
        // refused, none of the server's was lost.
        if (stopRequested_.load() || state_.load() == kUDPStateStopped) {
            return;
        }
        noteRefusal(m, false, kNames[m]);
        armRtpReceive(m);
        return;
    }
    if (code != 0) {
        if (!stopRequested_.load() && state_.load() != kUDPStateStopped) {
            stopWith(eRTSPEventStopped, m == kVideo   ? kUDPStopVideoReceive
                                        : m == kAudio ? kUDPStopAudioReceive
                                                      : kUDPStopMetadataReceive);
            MODE_LOG(QNTR::Log::kError, "%s: SCODE=%d", kNames[m], static_cast<int>(code));
        }
        return;
    }
    if (stopRequested_.load() || state_.load() == kUDPStateStopped) {
        return;
    }
    Medium& md = medium(m);
    const std::uint8_t* data = md.rtpBuffer.data();
    lastMediaAt_ = std::chrono::steady_clock::now();
    rtcp_.stampTime();  // arrival time of the jitter estimate
    raiseEvent(eRTSPEventStreamData, 0, 0);
    // The statistics read the header also from datagrams that are not handed on.
    const auto length = static_cast<std::int32_t>(count);
    setPacket(data, length, length, m);
    if (playReplied_ && mediaCallback_ != nullptr) {
        mediaCallback_(owner_, nullptr, &packet_, length, length);
    }
    if (count >= 12) {
        rtcp_.updateReceiveStats(statsOf(m), packet_);
        noteRtpSource(statsOf(m));
    }
    if (stopRequested_.load() || state_.load() == kUDPStateStopped) {
        return;  // stopped from the callback or an event
    }
    armRtpReceive(m);
}

void UDPMode::onTick() {
    BaseMode::onTick();
    if (stopped() || state_.load() != kUDPStateStreaming || stopRequested_.load()) {
        return;
    }
    if (rtspConnectionLost_) {
        // Without the connection nothing can keep the session: the stream lasts while its media
        // come, and its silence ends it as the connection's end would have.
        if (std::chrono::steady_clock::now() - lastMediaAt_ >= std::chrono::milliseconds(kUDPLostConnectionSilenceMs)) {
            stopWith(eRTSPEventStopped, kUDPStopReplyRead);
            MODE_LOG(QNTR::Log::kError, "no media for %u ms since the server closed the RTSP connection",
                     static_cast<unsigned>(kUDPLostConnectionSilenceMs));
            closeMediaServers();
        }
        return;
    }
    // Nothing else reaches the server's RTSP session while the media come over UDP: a keep-alive
    // at half the session's time-out (RFC 2326 section 12.37) keeps it, whether RTP arrives or
    // not (a paused session); the devices that want one every 10 s get it that often.
    const std::uint32_t now = wallClockMs();
    const bool quirk = keepAliveDue(now);
    if (quirk || static_cast<std::uint32_t>(now - lastTimeoutKeepAlive_) >= sessionTimeoutMs() / 2) {
        lastTimeoutKeepAlive_ = now;
        sendKeepAlive();
    }
}

void UDPMode::sendKeepAlive() {
    if (!roomForOptional()) {
        return;
    }
    if (rtspConnectionLost_ || teardownSent_.load()) {
        return;
    }
    sendDialogueRequest(composeKeepAlive(), RTSPRequestKind::KeepAlive);
    MODE_LOG(QNTR::Log::kNotice, "Send Keep Alive!");
}

void UDPMode::HDGetRTCP(std::uint32_t m, std::intptr_t code, std::size_t count) {
    static constexpr const char* kNames[] = {"", "HDGetVideoRTCP", "HDGetAudioRTCP", "HDGetMetaDataRTCP"};
    static constexpr const char* kMedia[] = {"", "video", "audio", "meta"};
    if (code == kSocketDatagramRefused) {
        // The server's RTCP port is not open (some open it only at PLAY, some never): RTCP is the
        // server's to offer, and the media go on without it.
        if (stopRequested_.load() || state_.load() == kUDPStateStopped) {
            return;
        }
        noteRefusal(m, true, kNames[m]);
        armRtcpReceive(m);
        return;
    }
    if (code != 0) {
        if (!stopRequested_.load() && state_.load() != kUDPStateStopped) {
            stopWith(eRTSPEventStopped, m == kVideo   ? kUDPStopVideoRTCPReceive
                                        : m == kAudio ? kUDPStopAudioRTCPReceive
                                                      : kUDPStopMetadataRTCPReceive);
            MODE_LOG(QNTR::Log::kError, "%s: SCODE=%d", kNames[m], static_cast<int>(code));
        }
        return;
    }
    if (stopRequested_.load() || state_.load() == kUDPStateStopped) {
        return;
    }
    Medium& md = medium(m);
    // Every medium's sender report is timed, so each report's delay since it is right.
    rtcp_.stampTime();
    t_RTCPStreamStats& stats = statsOf(m);
    const int result = rtcp_.parseCompound(stats, std::span<const std::uint8_t>(md.rtcpBuffer.data(), count));
    if (result == kRTCPBye) {
        MODE_LOG(QNTR::Log::kNotice, "parse BYE packet in %s RTCP. The connection will be disconnected.", kMedia[m]);
        stopStreaming(4);
        return;
    }
    if (result == kRTCPParsed) {
        raiseSenderReport(stats, m);
        if (stopRequested_.load() || state_.load() == kUDPStateStopped) {
            return;
        }
        // At most one report per interval, however many sender reports arrive.
        if (reportDue(m)) {
            sendReportFor(m);
        }
    } else {
        MODE_LOG(QNTR::Log::kNotice, "%s: malformed RTCP packet skipped", kNames[m]);
    }
    armRtcpReceive(m);
}

void UDPMode::noteRefusal(std::uint32_t m, bool rtcp, const char* where) {
    static constexpr const char* kMedia[] = {"", "video", "audio", "meta"};
    ++refusedDatagrams_;
    Medium& md = medium(m);
    bool& logged = rtcp ? md.rtcpRefusalLogged : md.rtpRefusalLogged;
    if (logged) {
        return;  // a server without RTCP refuses every report: one line says it
    }
    logged = true;
    MODE_LOG(QNTR::Log::kNotice,
             "%s: the server refused our datagram to its %s %s port %u (not open, or not yet); receiving goes on",
             where, kMedia[m], rtcp ? "RTCP" : "RTP",
             static_cast<unsigned>(rtcp ? md.serverRtcpPort : md.serverRtpPort));
}

void UDPMode::sendReportFor(std::uint32_t m) {
    Medium& md = medium(m);
    if (md.rtcp == nullptr || md.reportInFlight) {
        return;  // the area still belongs to the report on its way
    }
    std::int32_t length = static_cast<std::int32_t>(md.reportBuffer.size());
    rtcp_.composeReceiverReport(statsOf(m), md.reportBuffer.data(), &length);
    if (length <= 0 || static_cast<std::size_t>(length) > md.reportBuffer.size()) {
        return;
    }
    md.reportInFlight = true;
    ++reportsSent_;
    const std::intptr_t started = md.rtcp->asyncSendTo(
        md.reportBuffer.data(), static_cast<std::size_t>(length), guarded([this, m](std::intptr_t code, std::size_t) {
            medium(m).reportInFlight = false;
            if (code == kSocketDatagramRefused) {
                noteRefusal(m, true, "receiver report");
            } else if (code != 0) {
                MODE_LOG(QNTR::Log::kNotice, "receiver report not sent: SCODE=%d", static_cast<int>(code));
            }
        }));
    if (started != 0) {
        md.reportInFlight = false;
    }
}

void UDPMode::closeMediaServers() {
    for (auto& m : media_) {
        if (m->rtp != nullptr) {
            m->rtp->close();
        }
        if (m->rtcp != nullptr) {
            m->rtcp->close();
        }
    }
}

}  // namespace QNTR::Network::RTSP
