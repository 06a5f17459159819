// The base of the RTSP transport modes: one RTSP 1.0 session (RFC 2326) whatever the transport -
// the RTSP connection and its receive buffer, the write queue, the request composer, the DESCRIBE
// reply with its authentication retry (Basic, Digest, NTLM, Negotiate), the Session header, the
// interleaved channel ids, the RTCP statistics and the events raised to the owner.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "CloseGuard.h"
#include "ISocket.h"
#include "RTSPClientOption.h"
#include "RTSPReply.h"
#include "RTSPRequestComposer.h"
#include "RtcpParser.h"
#include "SDPParser.h"

namespace QNTR::Network::RTSP {

// Stop code of a failed write.
inline constexpr std::int32_t kRTSPStopWriteFailed = 48;
// Stop codes of the connection steps.
inline constexpr std::int32_t kRTSPStopResolveFailed = 38;
inline constexpr std::int32_t kRTSPStopConnectNotStarted = 39;

// Results of handleDescribeReply.
inline constexpr int kDescribeSDPRead = 0;
inline constexpr int kDescribeFailed = 1;
inline constexpr int kDescribeAuthFailed = 2;
inline constexpr int kDescribeRetrySent = 3;
inline constexpr int kDescribeUnavailable = 4;

// Progress of a DESCRIBE reply being collected in the receive buffer.
enum class DescribeProgress {
    Complete,  // the reply (header and Content-Length bytes of body) is whole
    NeedMore,  // read more at receiveArea() + describeByteCount
    TooLong,   // the reply cannot end before the receive buffer does
    Malformed, // the Content-Length header is not a number
};

// Seconds of the connect time-out handed to the socket.
inline constexpr int kRTSPConnectTimeoutSeconds = 5;
// Milliseconds between two in-band keep-alives.
inline constexpr std::uint32_t kRTSPKeepAliveIntervalMs = 10000;
// Send area of the receiver reports, after the receive area.
inline constexpr std::size_t kRTSPReportArea = 512;

// Ownership and threads
//
// A mode belongs to its RTSPClientImp and is created and destroyed on the owner's thread. Every
// handler of a mode runs on the Worker of the option record: socket completions, and the work
// the mode posts or dispatches. Each of them is wrapped with the mode's close guard, so none runs
// once the destructor has closed the guard; the destructor waits for one that is running. Work
// dispatched from inside a guarded handler runs at once in it (dispatchGuarded).
//
// The socket is owned by the mode (created by connectSocket, destroyed by the destructor). The
// receive buffer belongs to the mode; at most one read into it is outstanding. Writes go through
// the write queue, which owns each request's bytes until the socket has written all of them; one
// write is on the socket at a time, so a receiver report and a request never interleave. After
// a failed write (event 12, stop code 48) later writes are dropped.
//
// The option record is the owner's and outlives the mode; the mode writes the codecs into it.
class BaseMode {
public:
    BaseMode(t_RTSPClientOption* option, RTSPEventFunction eventFunction);
    virtual ~BaseMode();

    BaseMode(const BaseMode&) = delete;
    BaseMode& operator=(const BaseMode&) = delete;

    // Starts the RTSP session; 0 when started, -1 when the first step failed at once.
    virtual int connect() { return -1; }
    virtual int streamingAction(const t_RTSPStreamAction& /*action*/) { return -1; }
    virtual int stopStreaming(int /*reason*/) { return -1; }
    virtual int PauseSocketReceive() { return -1; }
    virtual int ResumeSocketReceive() { return -1; }
    // Writes {1, native handle of the socket} and returns 0; -1 when there is none.
    virtual int getSocketInfo(std::int32_t* /*info*/) { return -1; }

    // Reads both traffic counters and sets them to 0.
    int getTrafficCounters(std::int32_t* first, std::int32_t* second);
    // Bits per second over the elapsed time; 0 before a second has elapsed.
    int getBitrate(float* bitrate) const;

    // Creates the TCP socket on the Worker and resolves the host (or the RTSP proxy); the
    // handler receives the connect result. 0 when resolving started, -1 when the socket could not
    // be created, else the socket's asyncResolve result.
    std::intptr_t connectSocket(SocketResultHandler handler);

    // Writes the plain DESCRIBE; once it is written, one read into the receive buffer completes
    // to the handler.
    void startDescribe(SocketIoHandler handler);
    // Writes the request and at once arms one read into the receive buffer.
    std::intptr_t sendAndRead(std::string request, SocketIoHandler handler);
    // Writes the request; with a function, arms a direct read into the receive buffer.
    void send(std::string request, SocketReadCallback function, void* context);
    // A direct read (function and context take every read completion from then on).
    std::intptr_t readDirect(SocketReadCallback function, void* context, std::uint8_t* area, std::size_t length,
                             int value);
    // Queues bytes for the socket (requests, interleaved receiver reports).
    void write(std::string bytes);

    // DESCRIBE reply collection: adds count received bytes and tells whether the reply is whole;
    // *length receives the reply's length once it is. The reply ends at its header's end plus
    // Content-Length; a reply that would need the whole receive buffer is TooLong.
    DescribeProgress collectDescribeReply(std::size_t count, std::size_t* length);
    // Arms a read of the rest of the DESCRIBE reply behind the bytes collected so far.
    std::intptr_t readMoreDescribe(SocketIoHandler handler);

    // Evaluates the whole DESCRIBE reply at the start of the receive buffer: kDescribeSDPRead,
    // kDescribeFailed, kDescribeAuthFailed, kDescribeRetrySent (the retry's reply goes to
    // retryHandler) or kDescribeUnavailable. *status receives the RTSP status.
    int handleDescribeReply(std::size_t length, SocketIoHandler retryHandler, int* status);

    // The RTSP status of a reply; 0 without one or when the text fills the receive buffer.
    int readStatus(std::string_view text) const;
    // Session id (and "timeout=" value) of the reply's Session header; 1 when an id was found.
    int readSession(std::string_view text);
    // Both interleaved channel ids of the reply for that medium; 1 when found.
    int readVideoIds(std::string_view text);
    int readAudioIds(std::string_view text);
    int readMetadataIds(std::string_view text);

    void raiseEvent(std::uint64_t code, std::uint64_t value, std::uint64_t extra);
    // Event 1 with the medium and the last sender report of the statistics.
    void raiseSenderReport(const t_RTCPStreamStats& stats, std::uint32_t medium);
    void setPacket(const std::uint8_t* data, std::int32_t length, std::int32_t size);

    // The in-band keep-alive rule: with the quirk set, true (and the mark moved) when more than
    // 10000 ms passed since the last keep-alive. nowMs is wall-clock milliseconds in 32 bits.
    bool keepAliveDue(std::uint32_t nowMs);
    static std::uint32_t wallClockMs();

    // Runs the handler on the Worker under the close guard: posted, or (dispatch) at once when
    // called on the Worker's thread - inside a guarded handler of this mode it simply runs.
    void postGuarded(std::function<void()> handler);
    void dispatchGuarded(std::function<void()> handler);

    // Replaces the option record's request path with the aggregate URL, when there is one.
    void applyAggregateURL();

    std::uint8_t* receiveArea() { return receiveBuffer_.data(); }
    std::uint8_t* reportArea() { return receiveBuffer_.data() + kRTSPReceiveBufferSize; }
    std::string_view received(std::size_t length) const {
        return {reinterpret_cast<const char*>(receiveBuffer_.data()), length};
    }

    RTSPRequestComposer& composer() { return composer_; }
    std::int32_t stopCode() const { return stopCode_; }
    const std::string& sessionId() const { return sessionId_; }
    const std::string& sessionTimeout() const { return sessionTimeout_; }
    const std::string& videoControl() const { return videoControl_; }
    const std::string& audioControl() const { return audioControl_; }
    const std::string& metadataControl() const { return metadataControl_; }
    const std::string& aggregateURL() const { return aggregateURL_; }
    const std::array<std::uint8_t, 6>& channelIds() const { return channelIds_; }
    bool keepAliveQuirk() const { return keepAliveQuirk_; }
    bool live() const { return live_; }
    const t_RTSPCustomPlay& customPlay() const { return customPlay_; }
    std::size_t describeByteCount() const { return describeByteCount_; }
    QNTR::ISocket* socket() const { return socket_; }

protected:
    // Guards a socket completion with the mode's close guard.
    template <typename Handler>
    auto guarded(Handler handler) {
        return CloseGuard_Wrap(closeGuard_, std::move(handler));
    }
    void failWith(std::uint64_t event, std::int32_t stopCode, std::uint64_t extra = 0);
    // Closes the guard (waiting for a running handler), then closes and destroys the socket.
    // Derived destructors call it first; the base destructor calls it again harmlessly.
    void closeAndDestroySocket();

    // A TEARDOWN handed to the socket: its bytes (which must live until the write completes,
    // even past the mode) and whether its write has completed.
    struct TeardownWrite {
        std::string bytes;
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        void complete();
        // True when the write completed before the deadline.
        bool waitUntil(std::chrono::steady_clock::time_point deadline);
    };
    // Hands the TEARDOWN straight to the socket (after what is already on it) with a completion
    // of its own that holds the bytes and touches nothing of the mode, and keeps it as
    // teardownWrite_. Returns the socket's result; a write that did not start counts as done.
    std::intptr_t writeTeardown(std::string request);
    // For destructors, on the owner's thread: runs sendOwed on the Worker (under the guard) and
    // waits, up to waitMs in all, until the TEARDOWN it leaves in teardownWrite_ is written.
    // Returns false when the wait ran out; true when written or when nothing could be waited
    // for (no Worker, or called on the Worker thread itself).
    bool awaitTeardown(int waitMs, std::function<void()> sendOwed);

    QNTR::ISocket* socket_ = nullptr;
    RTSPEventFunction eventFunction_;
    t_RTSPPacket packet_{};
    t_RTSPRtpHeader rtpHeader_{};
    t_RTSPClientOption* option_;
    std::array<std::uint8_t, kRTSPReceiveBufferSize + kRTSPReportArea> receiveBuffer_{};
    RTSPRequestComposer composer_;
    std::int32_t stopCode_ = 1;
    // Set on the Worker by writeTeardown; destructors read it through awaitTeardown.
    std::shared_ptr<TeardownWrite> teardownWrite_;
    std::string sessionId_;
    std::string sessionTimeout_;
    std::string videoControl_;
    std::string audioControl_;
    std::string metadataControl_;
    std::string aggregateURL_;
    bool retryAllowed_ = true;
    // video RTP, video RTCP, audio RTP, audio RTCP, metadata RTP, metadata RTCP
    std::array<std::uint8_t, 6> channelIds_{};
    std::int32_t videoClockRate_ = 0;
    std::int32_t audioClockRate_ = 0;
    std::int32_t metadataClockRate_ = 0;
    RtcpParser rtcp_;
    t_RTCPStreamStats videoStats_{};
    t_RTCPStreamStats audioStats_{};
    t_RTCPStreamStats metadataStats_{};
    bool receiveEnabled_ = true;
    std::uint32_t elapsedMs_ = 0;
    std::uint32_t byteCount_ = 0;
    std::atomic<std::int32_t> trafficCounters_[2] = {0, 0};
    CloseGuard closeGuard_;
    std::int32_t frameRateLevel_ = 0;
    std::size_t describeByteCount_ = 0;
    SocketIoHandler firstReadHandler_;
    bool live_ = false;
    std::uint32_t lastKeepAlive_ = 0;
    bool keepAliveQuirk_ = false;
    std::uint32_t adRetryCount_ = 0;
    t_RTSPCustomPlay customPlay_{};
    // What the last DESCRIBE reply gave; events 19 and 20 point here.
    SDPPayloadMap payloadMap_;
    t_RTSPG726Description g726Description_{};

private:
    struct PendingWrite {
        std::string bytes;
        std::size_t written = 0;
        bool armsFirstRead = false;
    };

    void queueWrite(std::string bytes, bool armsFirstRead);
    void writeNext();
    void HDResolve(std::intptr_t code, const SocketEndpointList& endpoints, SocketResultHandler handler);
    void HDWriteResponse(std::intptr_t code, std::size_t bytes);
    bool authenticationRetry(std::string_view reply, const SocketIoHandler& retryHandler);
    bool readIds(std::string_view text, std::size_t firstId);
    static void directRead(void* context, std::intptr_t code, std::size_t bytes);

    std::deque<PendingWrite> writeQueue_;
    bool writeInFlight_ = false;
    bool writeFailed_ = false;
    SocketReadCallback directFunction_ = nullptr;
    void* directContext_ = nullptr;
    std::uint32_t senderReportMedium_ = 0;
    std::uint64_t senderReportValues_[3] = {0, 0, 0};
};

}  // namespace QNTR::Network::RTSP
