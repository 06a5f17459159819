// The RTSP transport mode that keeps the RTSP dialogue on a TCP connection to the device and
// receives each medium's RTP and RTCP on a pair of local UDP ports (RFC 2326 section 12.39,
// "client_port="), with RTCP receiver reports (RFC 3550 section 6.4.2) sent back from the
// medium's RTCP port.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "BaseMode.h"
#include "RTSPStopCodes.h"

namespace QNTR {
class ISocketServer;
}

namespace QNTR::Network::RTSP {

// States of the mode: Streaming once PLAY is sent; Stopped is terminal (stopped or failed,
// reported once).
enum : std::int32_t {
    kUDPStateCreated,
    kUDPStateDescribe,
    kUDPStateSetupVideo,
    kUDPStateSetupAudio,
    kUDPStateSetupMetadata,
    kUDPStateStreaming,
    kUDPStateStopped
};

// Sizes of the per-medium datagram areas.
inline constexpr std::size_t kUDPRtpBufferSize = 65536;
inline constexpr std::size_t kUDPRtcpBufferSize = 512;
// What each client port sends to its server port before receiving, to open a NAT mapping.
inline constexpr std::uint8_t kUDPNatOpener[4] = {0x7E, 0x92, 0x62, 0x00};
// How long the connection is kept after the mode went, for a TEARDOWN (owed, or sent just
// before) to be written on the Worker.
inline constexpr int kUDPTeardownWaitMs = 1000;
// Once the server closed the RTSP connection while streaming, how long the media may be silent
// before the stream is taken as ended with it.
inline constexpr std::uint32_t kUDPLostConnectionSilenceMs = 3000;

// The server's RTP and RTCP ports from the "server_port=" parameter of a SETUP reply's Transport
// header: two decimal numbers of one to five digits, 1 to 65535, joined by "-". False (ports left
// alone) when the reply has no such parameter or it does not read so.
bool UDPMode_ParseServerPorts(std::string_view reply, std::uint16_t* rtpPort, std::uint16_t* rtcpPort);

// The CSeq of the reply at the start of the text; -1 without a readable one (RTSPReply_CSeq).
inline std::int32_t UDPMode_ReplyCSeq(std::string_view reply) { return RTSPReply_CSeq(reply); }

// Ownership and threads
//
// The mode belongs to its RTSPClientImp and is created, connected, stopped and destroyed on the
// owner's thread. Every socket completion, socket-server completion and every task the mode
// posts or dispatches runs on the option record's Worker under the mode's close guard (BaseMode),
// one at a time, and captures only `this`, which the guard keeps valid: the destructor closes the
// guard first and waits for a running one. Events are raised inside the handler that detects them
// on the Worker thread - except for stopStreaming outside an orderly TEARDOWN, which reports on
// the caller's thread.
//
// The six socket servers (RTP and RTCP of video, audio and metadata) are owned by the mode. Their
// slots are written on the Worker (the port allocator fills them at each SETUP) and closed there
// (stopStreaming dispatches the close); only the destructor, after the guard is closed, destroys
// them. Each server receives into its own fixed area of the mode; a datagram is handed to the
// media callback in place and is valid only during the call, and the next receive is armed on the
// same area after it. A server takes datagrams only from the address the RTSP connection reached
// and, once the SETUP reply named them, only from the server's ports (the socket is connected to
// its peer, so the kernel drops anything else).
//
// Being connected, a server also hears when the server's host refused a datagram of ours (an ICMP
// port unreachable): the opener sent to a port the server opens only at PLAY, a receiver report
// to a server that never listens for RTCP. That is news about what we sent, not a failure of the
// receive, nor lost media: it is counted, logged once per port, and the receive is armed again,
// before PLAY and after it alike. Whether the media stop coming is the owner's streaming time-out
// to judge, as for any silent stream.
//
// The RTSP connection: after DESCRIBE one read is always outstanding on it, and every reply is
// matched to its request by CSeq (the pending list), so a keep-alive's reply is consumed as such
// and never taken for a later request's. Requests and reports leave through the base's write
// queue; a receiver report leaves through its RTCP server from a per-medium area that is not
// reused while its send is outstanding.
//
// `state_` (the base's) is read from other threads (stopStreaming, streamingAction, the
// destructor): it is atomic. Every failure or stop passes the base's one gate, which makes the
// mode terminal and lets only the first report through, so a session reports exactly one end.
//
// The TEARDOWN is handed to the socket directly, with a completion of its own that holds its bytes.
// The destructor leaves the connection to the Worker, which writes a TEARDOWN still owed (or sees
// the one sent just before written) and then ends the connection: an owner that deletes the
// client right after stopStreaming(0) still ends the session on the server, and waits for
// nothing.
class UDPMode : public BaseMode {
public:
    UDPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction);
    ~UDPMode() override;

    int connect() override;
    int streamingAction(const t_RTSPStreamAction& action) override { return dispatchAction(action); }
    int stopStreaming(int reason) override;

    // The local port of a medium's RTP (or RTCP) server (medium 1 video, 2 audio, 3 metadata);
    // 0 while it has none. Read it on the Worker, or once the session is streaming.
    std::uint16_t clientPort(std::uint32_t medium, bool rtcp) const;
    // Datagrams of ours the server's host refused (ICMP port unreachable), on every port so far.
    // Any thread.
    std::uint64_t refusedDatagrams() const { return refusedDatagrams_.load(); }

private:
    struct Medium {
        QNTR::ISocketServer* rtp = nullptr;
        QNTR::ISocketServer* rtcp = nullptr;
        std::uint16_t serverRtpPort = 0;  // 0 while the SETUP reply did not name them
        std::uint16_t serverRtcpPort = 0;
        bool reportInFlight = false;
        // A refusal on each server is logged once; the ones after it only counted.
        bool rtpRefusalLogged = false;
        bool rtcpRefusalLogged = false;
        std::array<std::uint8_t, kUDPRtpBufferSize> rtpBuffer{};
        std::array<std::uint8_t, kUDPRtcpBufferSize> rtcpBuffer{};
        std::array<std::uint8_t, kRTSPReportArea> reportBuffer{};
    };

    // Connection and the dialogue's transport (UDPMode.cpp).
    void HDConnect(std::intptr_t code);
    bool learnServerAddress();
    bool dialogueGoesOn() const override { return !stopped() && !stopRequested_.load(); }
    void afterDescribe(std::size_t length) override;
    // Takes a port pair for the medium and sends its SETUP; reports the table's code when no
    // pair was free.
    void sendSetupFor(std::uint32_t medium, bool first) override;
    bool takeTransport(std::uint32_t medium, std::string_view reply) override;
    void sendPlayRequest() override;
    bool actionsAllowed() const override { return state_.load() == kUDPStateStreaming && !stopRequested_.load(); }
    bool transmitRequest(std::string request, RTSPRequestKind kind) override;
    void armReplyRead();
    void HDRTSPRead(std::intptr_t code, std::size_t count);
    void handleReply(std::string_view reply);
    void HDPlayReply(std::string_view reply);
    void HDStop();
    void sendTeardown();

    // Media (UDPModeMedia.cpp).
    int connectMediaPorts(std::uint32_t medium);
    void armRtpReceive(std::uint32_t medium);
    void armRtcpReceive(std::uint32_t medium);
    void HDGetMedia(std::uint32_t medium, std::intptr_t code, std::size_t count);
    void HDGetRTCP(std::uint32_t medium, std::intptr_t code, std::size_t count);
    // Notes a datagram of ours that the server's host refused on the medium's RTP or RTCP port.
    void noteRefusal(std::uint32_t medium, bool rtcp, const char* where);
    void sendReportFor(std::uint32_t medium) override;
    void onTick() override;
    void sendKeepAlive();
    void sendKeepAliveNow() override { sendKeepAlive(); }
    void onTeardownUnanswered() override { HDStop(); }
    // The RTSP connection ended while streaming: true when the stream goes on without it.
    bool outliveConnection();
    void closeMediaServers();

    Medium& medium(std::uint32_t m) { return *media_[m - 1]; }

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> teardownSent_{false};
    // rtspConnectionLost_ for stopStreaming, which may run on another thread.
    std::atomic<bool> connectionGone_{false};
    std::atomic<std::uint64_t> refusedDatagrams_{0};
    bool playReplied_ = false;
    bool ipv4_ = true;
    boost::asio::ip::address serverAddress_;
    std::int32_t clientPort_ = 3400;  // RTCP port of the last pair tried
    std::array<std::unique_ptr<Medium>, 3> media_;
    std::size_t buffered_ = 0;
    bool readArmed_ = false;
    std::uint32_t lastTimeoutKeepAlive_ = 0;
    // When the last RTP datagram arrived (Worker).
    std::chrono::steady_clock::time_point lastMediaAt_{};
};

}  // namespace QNTR::Network::RTSP
