// The RTSP transport mode that tunnels the RTSP session through HTTP: a GET half whose reply body
// brings every RTSP reply and every interleaved RTP and RTCP packet (RFC 2326 section 10.12), and
// a POST half that takes the requests and the receiver reports as Base64 text. The two halves and
// their pairing cookie belong to the HTTP client; this mode drives the RTSP dialogue over them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "BaseMode.h"
#include "RTSPStopCodes.h"
#include "HTTPClientObj.h"
#include "InterleaveSplitter.h"
#include "RTSPTunnelInfo.h"

namespace QNTR::Network::RTSP {

// States of the mode: Opening while the tunnel is asked for, Describe once DESCRIBE is sent, one
// state per SETUP sent, Streaming once PLAY is sent; Stopped is terminal (reported once).
enum : std::int32_t {
    kHTTPStateCreated,
    kHTTPStateOpening,
    kHTTPStateDescribe,
    kHTTPStateSetupVideo,
    kHTTPStateSetupAudio,
    kHTTPStateSetupMetadata,
    kHTTPStateStreaming,
    kHTTPStateStopped = 8
};

// Sizes: the stream buffer holds two of the largest interleaved frames; the tunnel hands over at
// most kHTTPTunnelChunk bytes at a time; a request's Base64 text must fit kHTTPBase64Area.
inline constexpr std::size_t kHTTPStreamBufferSize = 131072;
inline constexpr std::size_t kHTTPTunnelChunk = 1600;
inline constexpr std::size_t kHTTPBase64Area = 2000;
// How long the tunnel is kept after the mode went for a TEARDOWN to be written on the POST half
// and answered on the GET half (the server reads the TEARDOWN only while the GET half is open).
inline constexpr int kHTTPTeardownWaitMs = 2000;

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
// The dialogue, its one gate (exactly one failure or stop is reported, whichever thread sees it
// first) and the interleaved receiver are the base's.
//
// The TEARDOWN's write is followed through the POST half's reports: every message handed to the
// tunnel after it opened gets one report (ePostSent or ePostFailed), in order. The destructor
// waits for nothing but a handler of the mode that runs: when the session is streaming it sends
// the TEARDOWN still owed and, while the TEARDOWN is not yet written, hands the client and the
// tunnel to a TunnelLingering on the Worker, which the tunnel's events then reach. It closes the
// tunnel once the GET half brings the TEARDOWN's answer (or ends), or after kHTTPTeardownWaitMs -
// an owner that deletes the client right after stopStreaming(0) still ends the session on the
// server.
class HTTPMode : public BaseMode {
public:
    HTTPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction);
    ~HTTPMode() override;

    int connect() override;
    int streamingAction(const t_RTSPStreamAction& action) override { return dispatchAction(action); }
    int stopStreaming(int reason) override;
    int PauseSocketReceive() override;
    int ResumeSocketReceive() override;
    int getSocketInfo(std::int32_t* info) override;
    // Bytes handed to the POST half and not yet reported written (or failed). Any thread.
    std::size_t queuedBytes() const override { return postBytes_.load(); }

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

    // The dialogue's transport.
    void sendFirstDescribe();
    void onDescribeChunk(const std::uint8_t* data, std::size_t length);
    bool readMoreOfDescribe() override { return true; }
    bool sendDescribeRetry(std::string request, const SocketIoHandler& handler) override;
    void sendSetupFor(std::uint32_t medium, bool first) override;
    void onSetupChunk(const std::uint8_t* data, std::size_t length);
    bool takeTransport(std::uint32_t medium, std::string_view reply) override;
    void sendPlayRequest() override;
    bool actionsAllowed() const override { return state_.load() == kHTTPStateStreaming && !stopping_.load(); }
    bool transmitRequest(std::string request, RTSPRequestKind kind) override;
    void sendTeardown();

    // The stream.
    void onStreamChunk(const std::uint8_t* data, std::size_t length);
    void sendInterleaved(const std::uint8_t* data, std::size_t length) override;
    void sendReportFor(std::uint32_t medium) override { sendInterleavedReport(medium); }

    // Encodes the bytes and hands them to the tunnel. Bytes whose Base64 text does not fit the
    // area fail the session.
    bool sendBytes(const std::uint8_t* data, std::size_t length);

    // Closes the tunnel's GET half (the POST half stays until the client goes).
    void onStopped() override;
    void closeTunnel();
    // One report of the POST half (written or failed) for the oldest message handed to it.
    void postReported();

    // Where the tunnel's events go: to the mode, and once it went, to the lingering end of the
    // session. Shared with the callbacks the client and the tunnel description hold.
    struct EventRoute;
    struct TunnelLingering;
    std::shared_ptr<EventRoute> route_;

    std::unique_ptr<QNTR::HTTPClientObj> client_;
    std::unique_ptr<RTSPTunnelInfo> info_;
    HTTP::ITunnelObject* tunnel_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::uint32_t setupMedium_ = 0;
    std::size_t setupBytes_ = 0;
    std::array<std::uint8_t, kHTTPStreamBufferSize> stream_{};
    std::size_t streamFill_ = 0;
    std::array<char, kHTTPBase64Area> base64_{};
    std::atomic<bool> teardownSent_{false};

    // The bytes handed to the POST half and not yet reported, and the messages handed to it
    // (Worker only, and the destructor once the guard is closed); the TEARDOWN's number among
    // them. route_ counts the reports.
    std::deque<std::size_t> postSizes_;
    std::atomic<std::size_t> postBytes_{0};
    std::uint64_t messagesSent_ = 0;
    std::uint64_t teardownMessage_ = 0;
};

}  // namespace QNTR::Network::RTSP
