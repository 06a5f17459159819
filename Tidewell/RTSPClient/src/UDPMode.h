// The RTSP transport mode that keeps the RTSP dialogue on a TCP connection to the device and
// receives each medium's RTP and RTCP on a pair of local UDP ports (RFC 2326 section 12.39,
// "client_port="), with RTCP receiver reports (RFC 3550 section 6.4.2) sent back from the
// medium's RTCP port.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "BaseMode.h"

namespace QNTR {
class ISocketServer;
}

namespace QNTR::Network::RTSP {

// States of the mode.
inline constexpr std::int32_t kUDPStateCreated = 0;
inline constexpr std::int32_t kUDPStateDescribe = 1;
inline constexpr std::int32_t kUDPStateSetupVideo = 2;
inline constexpr std::int32_t kUDPStateSetupAudio = 3;
inline constexpr std::int32_t kUDPStateSetupMetadata = 4;
inline constexpr std::int32_t kUDPStateStreaming = 5;  // PLAY sent
inline constexpr std::int32_t kUDPStateStopped = 7;    // terminal: stopped or failed, reported once

// Stop codes of the mode (values of events 12 to 16).
inline constexpr std::int32_t kUDPStopNoVideoTrack = 6;
inline constexpr std::int32_t kUDPStopSession = 16;
inline constexpr std::int32_t kUDPStopDescribeRead = 19;
inline constexpr std::int32_t kUDPStopSetupVideo = 24;
inline constexpr std::int32_t kUDPStopSetupAudio = 25;
inline constexpr std::int32_t kUDPStopSetupMetadata = 26;
inline constexpr std::int32_t kUDPStopDescribeStatus = 30;
inline constexpr std::int32_t kUDPStopPlayStatus = 37;
inline constexpr std::int32_t kUDPStopConnect = 43;
inline constexpr std::int32_t kUDPStopUnavailable = 47;
inline constexpr std::int32_t kUDPStopDescribeTooLong = 67;
inline constexpr std::int32_t kUDPStopNormal = 81;
inline constexpr std::int32_t kUDPStopReason2 = 82;
inline constexpr std::int32_t kUDPStopReplyRead = 83;
inline constexpr std::int32_t kUDPStopReplyStatus = 84;
inline constexpr std::int32_t kUDPStopNoVideoPorts = 86;
inline constexpr std::int32_t kUDPStopNoAudioPorts = 88;
inline constexpr std::int32_t kUDPStopNoAudioPortsAfterVideo = 89;
inline constexpr std::int32_t kUDPStopNoMetadataPorts = 90;
inline constexpr std::int32_t kUDPStopNoMetadataPortsAfterSetup = 91;
inline constexpr std::int32_t kUDPStopMediaPorts = 92;
inline constexpr std::int32_t kUDPStopPlayRead = 94;
inline constexpr std::int32_t kUDPStopVideoReceive = 95;
inline constexpr std::int32_t kUDPStopAudioReceive = 96;
inline constexpr std::int32_t kUDPStopMetadataReceive = 97;
inline constexpr std::int32_t kUDPStopVideoRTCPReceive = 98;
inline constexpr std::int32_t kUDPStopAudioRTCPReceive = 99;
inline constexpr std::int32_t kUDPStopMetadataRTCPReceive = 100;
inline constexpr std::int32_t kUDPStopAuthFailed = 101;
inline constexpr std::int32_t kUDPStopReason3 = 105;
inline constexpr std::int32_t kUDPStopBye = 109;
inline constexpr std::int32_t kUDPStopReason5 = 112;

// Sizes of the per-medium datagram areas.
inline constexpr std::size_t kUDPRtpBufferSize = 65536;
inline constexpr std::size_t kUDPRtcpBufferSize = 512;
// What each client port sends to its server port before receiving, to open a NAT mapping.
inline constexpr std::uint8_t kUDPNatOpener[4] = {0x7E, 0x92, 0x62, 0x00};
// How long the destructor waits for a TEARDOWN (owed, or sent just before) to be written.
inline constexpr int kUDPTeardownWaitMs = 1000;

// The server's RTP and RTCP ports from the "server_port=" parameter of a SETUP reply's Transport
// header: two decimal numbers of one to five digits, 1 to 65535, joined by "-". False (ports left
// alone) when the reply has no such parameter or it does not read so.
bool UDPMode_ParseServerPorts(std::string_view reply, std::uint16_t* rtpPort, std::uint16_t* rtcpPort);

// The CSeq of the reply at the start of the text; -1 without a readable one.
std::int32_t UDPMode_ReplyCSeq(std::string_view reply);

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
// The RTSP connection: after DESCRIBE one read is always outstanding on it, and every reply is
// matched to its request by CSeq (the pending list), so a keep-alive's reply is consumed as such
// and never taken for a later request's. Requests and reports leave through the base's write
// queue; a receiver report leaves through its RTCP server from a per-medium area that is not
// reused while its send is outstanding.
//
// `state_` is read from other threads (stopStreaming, streamingAction, the destructor): it is
// atomic. Every failure or stop event (codes 12 to 16), the base's included, passes one gate that
// makes the mode terminal and lets only the first through, so a session reports exactly one end.
//
// The TEARDOWN is handed to the socket directly, with a completion of its own that holds its bytes
// and a "written" flag shared with the destructor, which waits for it (up to kUDPTeardownWaitMs)
// before it closes the socket: an owner that deletes the client right after stopStreaming(0)
// still ends the session on the server.
class UDPMode : public BaseMode {
public:
    UDPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction);
    ~UDPMode() override;

    int connect() override;
    int streamingAction(const t_RTSPStreamAction& action) override;
    int stopStreaming(int reason) override;
    int getSocketInfo(std::int32_t* info) override;

    std::int32_t state() const { return state_.load(); }
    // The local port of a medium's RTP (or RTCP) server (medium 1 video, 2 audio, 3 metadata);
    // 0 while it has none. Read it on the Worker, or once the session is streaming.
    std::uint16_t clientPort(std::uint32_t medium, bool rtcp) const;

private:
    enum class Pending { SetupVideo, SetupAudio, SetupMetadata, Play, Action, KeepAlive, Teardown };
    struct PendingRequest {
        std::int32_t cseq;
        Pending kind;
    };
    struct Medium {
        QNTR::ISocketServer* rtp = nullptr;
        QNTR::ISocketServer* rtcp = nullptr;
        std::uint16_t serverRtpPort = 0;  // 0 while the SETUP reply did not name them
        std::uint16_t serverRtcpPort = 0;
        bool reportInFlight = false;
        std::array<std::uint8_t, kUDPRtpBufferSize> rtpBuffer{};
        std::array<std::uint8_t, kUDPRtcpBufferSize> rtcpBuffer{};
        std::array<std::uint8_t, kRTSPReportArea> reportBuffer{};
    };

    // Connection and DESCRIBE.
    void HDConnect(std::intptr_t code);
    void HDParseSDP(std::intptr_t code, std::size_t count);
    bool learnServerAddress();

    // SETUP chain and PLAY.
    void selectFirstSetup();
    // Takes a port pair for the medium and sends its SETUP; false (after reporting the stop code
    // unless stopped) when no pair was free.
    bool setupMedium(std::uint32_t medium, std::int32_t noPortsCode, const char* noPortsLog);
    void afterSetup(std::uint32_t medium);
    void sendPlay();
    int connectMediaPorts(std::uint32_t medium);

    // The RTSP connection after DESCRIBE.
    bool sendRequest(std::string request, Pending kind);
    void armReplyRead();
    void HDRTSPRead(std::intptr_t code, std::size_t count);
    void handleReply(std::string_view reply);
    void HDSetUp(std::uint32_t medium, std::string_view reply);
    void HDPlayReply(std::string_view reply);
    void HDRTSPResponse(std::string_view reply);
    void HDStop();

    // Media.
    void armRtpReceive(std::uint32_t medium);
    void armRtcpReceive(std::uint32_t medium);
    void HDGetMedia(std::uint32_t medium, std::intptr_t code, std::size_t count);
    void HDGetRTCP(std::uint32_t medium, std::intptr_t code, std::size_t count);
    void sendReceiverReport(std::uint32_t medium);
    void keepAliveCheck(std::uint32_t medium);
    void sendKeepAlive();

    void onStreamingAction(std::int32_t action);
    void sendTeardown();
    void closeMediaServers();

    // The one gate of every failure or stop event (installed around the event function).
    void gateEvent(std::uint64_t code, std::uint64_t value, std::uint64_t extra);
    // Makes the mode terminal and reports the event, unless a stop was reported already.
    void fail(std::uint64_t event, std::int32_t stopCode, std::uint64_t extra = 0);
    bool stopReported() const { return stopReported_.load(); }

    Medium& medium(std::uint32_t m) { return *media_[m - 1]; }
    t_RTCPStreamStats& statsOf(std::uint32_t m);

    void* owner_;
    RTSPMediaCallback mediaCallback_;
    RTSPEventFunction outerEvent_;
    std::atomic<std::int32_t> state_{kUDPStateCreated};
    std::atomic<bool> stopReported_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> teardownSent_{false};
    bool playReplied_ = false;
    bool ipv4_ = true;
    boost::asio::ip::address serverAddress_;
    std::int32_t clientPort_ = 3400;  // RTCP port of the last pair tried
    std::array<std::unique_ptr<Medium>, 3> media_;
    std::deque<PendingRequest> pending_;
    std::size_t buffered_ = 0;
    bool readArmed_ = false;
    std::uint32_t lastTimeoutKeepAlive_ = 0;
};

}  // namespace QNTR::Network::RTSP
