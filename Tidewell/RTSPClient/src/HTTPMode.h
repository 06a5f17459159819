// The RTSP transport mode that tunnels the RTSP session through HTTP: a GET half whose reply body
// brings every RTSP reply and every interleaved RTP and RTCP packet (RFC 2326 section 10.12), and
// a POST half that takes the requests and the receiver reports as Base64 text. The two halves and
// their pairing cookie belong to the HTTP client; this mode drives the RTSP dialogue over them.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "BaseMode.h"
#include "HTTPClientObj.h"
#include "InterleaveSplitter.h"
#include "RTSPTunnelInfo.h"

namespace QNTR::Network::RTSP {

// States of the mode.
inline constexpr std::int32_t kHTTPStateCreated = 0;
inline constexpr std::int32_t kHTTPStateOpening = 1;        // tunnel asked for
inline constexpr std::int32_t kHTTPStateDescribe = 2;       // DESCRIBE sent, reply gathered
inline constexpr std::int32_t kHTTPStateSetupVideo = 3;     // video SETUP sent
inline constexpr std::int32_t kHTTPStateSetupAudio = 4;     // audio SETUP sent
inline constexpr std::int32_t kHTTPStateSetupMetadata = 5;  // metadata SETUP sent
inline constexpr std::int32_t kHTTPStateStreaming = 6;      // PLAY sent
inline constexpr std::int32_t kHTTPStateStopped = 8;        // terminal: stopped or failed, reported once

// Stop codes of the mode (the value of events 12 to 16).
inline constexpr std::int32_t kHTTPStopNoVideoTrack = 2;
inline constexpr std::int32_t kHTTPStopSession = 13;
inline constexpr std::int32_t kHTTPStopDescribeStatus = 27;
inline constexpr std::int32_t kHTTPStopSetupStatus = 31;
inline constexpr std::int32_t kHTTPStopPlayStatus = 34;
inline constexpr std::int32_t kHTTPStopUnavailable = 44;
inline constexpr std::int32_t kHTTPStopNormal = 49;  // a normal stop before streaming; reason 2
inline constexpr std::int32_t kHTTPStopTunnelClosed = 50;
inline constexpr std::int32_t kHTTPStopStartWord = 51;
inline constexpr std::int32_t kHTTPStopBufferOverflow = 53;
inline constexpr std::int32_t kHTTPStopLength = 54;
inline constexpr std::int32_t kHTTPStopReplyStatus = 55;
inline constexpr std::int32_t kHTTPStopEnded = 56;  // the TEARDOWN was answered
inline constexpr std::int32_t kHTTPStopGetFailed = 57;
inline constexpr std::int32_t kHTTPStopPostFailed = 58;
inline constexpr std::int32_t kHTTPStopRequestTooLarge = 59;  // its Base64 form does not fit the area
inline constexpr std::int32_t kHTTPStopBadPreset = 60;        // authentication preset not 0 or 1
inline constexpr std::int32_t kHTTPStopDescribeTooLong = 61;  // the DESCRIBE reply cannot fit its area
inline constexpr std::int32_t kHTTPStopReplyMalformed = 62;   // a reply's Content-Length is not a number
inline constexpr std::int32_t kHTTPStopAuthFailed = 101;
inline constexpr std::int32_t kHTTPStopOther = 102;
inline constexpr std::int32_t kHTTPStopReason3 = 106;
inline constexpr std::int32_t kHTTPStopBye = 110;
inline constexpr std::int32_t kHTTPStopReason5 = 112;

// Sizes: the stream buffer holds two of the largest interleaved frames; the tunnel hands over at
// most kHTTPTunnelChunk bytes at a time; a request's Base64 text must fit kHTTPBase64Area.
inline constexpr std::size_t kHTTPStreamBufferSize = 131072;
inline constexpr std::size_t kHTTPTunnelChunk = 1600;
inline constexpr std::size_t kHTTPBase64Area = 2000;
// How long the destructor waits for a TEARDOWN still owed to be written on the POST half.
inline constexpr int kHTTPTeardownWaitMs = 1000;

// Ownership and threads
//
// The mode belongs to its RTSPClientImp and is created, connected, stopped and destroyed on the
// owner's thread. It owns its HTTP client and the tunnel description; the tunnel object is the
// client's. Every tunnel event reaches the mode on the Worker of the option record, through the
// mode's close guard (BaseMode), as do the actions, the TEARDOWN and the pause and resume it
// dispatches; each captures only `this`, which the guard keeps valid: the destructor closes the
// guard, waiting for a running one, before it destroys the client (whose own destructor waits for
// the client's completions) and then the description the client reads.
//
// The bytes of a tunnel delivery are valid only during its event; they are copied into the
// DESCRIBE area (the base's receive buffer) or the stream buffer, both the mode's. RTP payloads
// go to the media callback in place in the stream buffer. Requests and reports are encoded into
// the Base64 area and handed to the tunnel, which copies them, on the Worker only.
//
// `state_` is read from other threads (stopStreaming, streamingAction, the destructor); it is
// atomic and the move into the terminal state is an exchange, so exactly one failure or stop is
// reported whichever thread sees it first.
//
// The TEARDOWN's write is followed through the POST half's reports: every message handed to the
// tunnel after it opened gets one report (ePostSent or ePostFailed), in order. The destructor,
// when the session is streaming, has the TEARDOWN sent (if still owed) and waits up to
// kHTTPTeardownWaitMs for its report before anything is closed - an owner that deletes the client
// right after stopStreaming(0) still ends the session on the server.
class HTTPMode : public BaseMode {
public:
    HTTPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction);
    ~HTTPMode() override;

    int connect() override;
    int streamingAction(const t_RTSPStreamAction& action) override;
    int stopStreaming(int reason) override;
    int PauseSocketReceive() override;
    int ResumeSocketReceive() override;
    int getSocketInfo(std::int32_t* info) override;

    std::int32_t state() const { return state_.load(); }

    // The tunnel's events (public for the tests that play the tunnel's part on the Worker):
    // onTunnelStatus takes the code and, for eGetData, the bytes of the delivery.
    void onTunnelStatus(HTTP::t_tunnelinfo_status_code code, std::uint8_t* data, std::uint32_t length);

private:
    void onTunnelEvent(HTTP::t_tunnelinfo_status_code code);
    void onChunk(std::uint8_t* data, std::uint32_t length);
    void onTunnelFailure(HTTP::t_tunnelinfo_status_code code);
    // Reports a refusal of the tunnel's GET or POST half by its status; false when the tunnel
    // result is not a refusal.
    bool failWithRefusal(int result);

    // Dialogue.
    void sendFirstDescribe();
    void onDescribeChunk(const std::uint8_t* data, std::size_t length);
    void onDescribeReply(std::size_t length);
    void selectFirstSetup();
    void sendSetup(std::int32_t state, const std::string& control);
    void onSetupChunk(const std::uint8_t* data, std::size_t length);
    void onSetupReply(std::string_view reply);
    void afterSetup(std::int32_t medium);
    void sendPlay();
    void onStreamingAction(std::int32_t action);
    void sendTeardown();

    // Stream.
    void onStreamChunk(const std::uint8_t* data, std::size_t length);
    bool parseAVPacket(std::uint8_t channel, std::span<const std::uint8_t> payload);
    bool handleInbandReply(const InterleaveItem& reply);
    void sendReceiverReport(t_RTCPStreamStats& stats, std::uint8_t channel);

    // Encodes the request (or report) and hands it to the tunnel. An empty request (the composer
    // refused it) or one whose Base64 text does not fit the area fails the session.
    bool sendRequest(std::string_view request);
    bool sendBytes(const std::uint8_t* data, std::size_t length);

    bool enterStopped();
    void fail(std::uint64_t event, std::int32_t stopCode, std::uint64_t extra = 0);
    // A refused reply before streaming: 401 (and 407) as authentication failed, 453 and 503 as
    // service unavailable, anything else as a failed step with the status.
    void failStatus(std::int32_t stopCode, int status);
    // Closes the tunnel's GET half (the POST half stays until the client goes).
    void closeTunnel();
    void noteTeardownWritten();

    void* owner_;
    RTSPMediaCallback mediaCallback_;
    std::unique_ptr<QNTR::HTTPClientObj> client_;
    std::unique_ptr<RTSPTunnelInfo> info_;
    HTTP::ITunnelObject* tunnel_ = nullptr;
    std::atomic<std::int32_t> state_{kHTTPStateCreated};
    bool inSync_ = false;
    std::atomic<bool> stopping_{false};
    bool scalePending_ = false;
    std::int32_t lastSetupMedium_ = 0;
    bool videoSetUp_ = false;
    bool audioSetUp_ = false;
    bool metadataSetUp_ = false;
    std::size_t setupBytes_ = 0;
    std::array<std::uint8_t, kHTTPStreamBufferSize> stream_{};
    std::size_t streamFill_ = 0;
    std::array<char, kHTTPBase64Area> base64_{};
    std::int32_t playCSeq_ = -1;
    std::int32_t teardownCSeq_ = -1;
    std::atomic<bool> teardownSent_{false};

    // The POST half's reports, counted against the messages handed to it (Worker only), and
    // whether the TEARDOWN's has come (read by the destructor).
    std::uint64_t messagesSent_ = 0;
    std::uint64_t messagesReported_ = 0;
    std::uint64_t teardownMessage_ = 0;
    std::mutex teardownMutex_;
    std::condition_variable teardownChanged_;
    bool teardownWritten_ = false;
};

}  // namespace QNTR::Network::RTSP
