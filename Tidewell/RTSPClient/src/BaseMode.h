// The base of the RTSP transport modes: one RTSP 1.0 session (RFC 2326) whatever the transport.
// It holds the dialogue every mode shares - the DESCRIBE reply with its authentication retry
// (Basic, Digest, NTLM, Negotiate), the SETUP order, PLAY, the streaming actions, replies matched
// to their requests by CSeq, the one gate every end of the session passes and the stop code each
// failure reports (a table per mode) - and the interleaved receiver of the TCP mode and the HTTP
// tunnel (RFC 2326 section 10.12). Besides: the RTSP connection and its receive buffer, the
// bounded write queue, the request composer, the RTCP statistics and the events to the owner.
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
#include "InterleaveSplitter.h"
#include "RTSPClientOption.h"
#include "RTSPReply.h"
#include "RTSPRequestComposer.h"
#include "RTSPStopCodes.h"
#include "RtcpParser.h"
#include "SDPParser.h"
#include "TidewellLog.h"

// Logs with the session's host and path in front (never its credentials).
#define MODE_LOG(level, format, ...)                                           \
    TDWL_LOG((level), "TDWL2:RTSPClient: %s%s " format, option_->host.c_str(), \
             option_->requestPath.c_str() __VA_OPT__(, ) __VA_ARGS__)

namespace QNTR::Network::RTSP {

// Results of handleDescribeReply: the SDP was read; refused or unreadable; the credentials were
// refused; the answer to a challenge was sent; 453 or 503.
enum : int { kDescribeSDPRead = 0, kDescribeFailed, kDescribeAuthFailed, kDescribeRetrySent, kDescribeUnavailable };

// Progress of a DESCRIBE reply being collected in the receive buffer.
enum class DescribeProgress {
    Complete,   // the reply (header and Content-Length bytes of body) is whole
    NeedMore,   // read more at receiveArea() + describeByteCount
    TooLong,    // the reply cannot end before the receive buffer does
    Malformed,  // the Content-Length header is not a number
};

// What one transport mode reports for each failure of the shared dialogue (the value its events
// 12 to 16 carry), and the few choices in which the modes differ. One constant table per mode.
struct ModeTable {
    std::int32_t stoppedState = -1;    // the mode's terminal state; -1: no gate (the base alone)
    std::int32_t noVideoTrack = 0;     // video asked for, the description names no video control
    std::int32_t describeRead = 0;     // the DESCRIBE reply could not be read
    std::int32_t describeStatus = 0;   // DESCRIBE refused or unreadable (the status as extra)
    std::int32_t describeTooLong = 0;  // the DESCRIBE reply cannot end within the receive buffer
    std::int32_t unavailable = 0;      // 453 or 503
    std::int32_t authFailed = 0;
    std::int32_t connect = 0;  // the RTSP connection could not be made
    // By medium (video, audio, metadata): a SETUP refused (the status as extra), a SETUP reply
    // without a usable Session header, a SETUP that could not be read or named no ids.
    std::int32_t setupRefused[3] = {};
    std::int32_t sessionMissing[3] = {};
    std::int32_t setupFailed[3] = {};
    std::int32_t playRefused = 0;  // PLAY refused (the status as extra)
    // A SETUP refused for its transport: 461 on every transport, and 400 where
    // badRequestRefusesTransport is set. Another transport may still work.
    std::int32_t transportRefused = 0;
    // stopStreaming(reason) for reasons 0 to 5; any other reason reports stopReasons[1].
    std::int32_t stopReasons[6] = {};
    // The interleaved receiver (TCP and tunnel): a frame or an in-band reply that cannot fit the
    // buffer, a reply with a malformed Content-Length, no start word after a frame, after a reply
    // and before anything, the TEARDOWN answered or refused.
    std::int32_t frameTooLong = 0, replyTooLong = 0, replyMalformed = 0;
    std::int32_t noStartAfterFrame = 0, noStartAfterReply = 0, noStartFirst = 0;
    std::int32_t teardownAnswered = 0, teardownRefused = 0;
    // A live description starts PLAY at "npt=now-" unless the owner gave a range.
    bool defaultLiveRange = true;
    // A refused SETUP or PLAY reports 401 and 407 as authentication failed and 453 and 503 as
    // service unavailable; otherwise every refusal is a failed step with its status.
    bool refusalsByStatus = false;
    // A 401 whose challenges name no scheme the client answers (no Basic, no Digest; NTLM or
    // Negotiate without the AD account) reports authentication failed rather than the refused
    // DESCRIBE. A Basic or Digest challenge that cannot be used reports the refused DESCRIBE on
    // every transport.
    bool schemeRefusalIsAuthFailure = false;
    // Scale is a PAUSE whose "200 OK" sends the PLAY with the new scale; otherwise PAUSE now and
    // the PLAY 100 ms later.
    bool scaleAfterPauseReply = false;
    // The SETUP asks for interleaving (TCP and tunnel): servers that do not interleave answer it
    // "400 Bad Request" as often as "461 Unsupported Transport", so a 400 refuses the transport.
    bool badRequestRefusesTransport = false;
};

// The transport modes, the columns of the table of stop codes (ModeTables.cpp).
enum class ModeKind { TCP, UDP, Tunnel, Multicast };
const ModeTable& ModeTable_For(ModeKind kind);

// The requests whose replies the dialogue waits for, matched by CSeq.
enum class RTSPRequestKind { SetupVideo, SetupAudio, SetupMetadata, Play, Action, KeepAlive, Teardown, ScalePause };

// Seconds of the connect time-out handed to the socket.
inline constexpr int kRTSPConnectTimeoutSeconds = 5;
// Milliseconds between two in-band keep-alives.
inline constexpr std::uint32_t kRTSPKeepAliveIntervalMs = 10000;
// Send area of the receiver reports, after the receive area.
inline constexpr std::size_t kRTSPReportArea = 512;
// Bytes the write queue may hold. Past it, receiver reports and keep-alives are dropped (a
// request the dialogue needs is queued still); a peer that takes none of our bytes for the
// session time-out ends the stream.
inline constexpr std::size_t kRTSPWriteQueueLimit = 65536;
// How long a TEARDOWN may wait for its answer (checked on the once-a-second tick, so the stop
// comes between this and a second later): a server that never answers, or a peer that takes no
// more of our bytes, still gets its session ended and the owner its one stop.
inline constexpr std::uint32_t kRTSPTeardownAnswerWaitMs = 1500;
// Session time-out assumed when the Session header names none (RFC 2326 section 12.37).
inline constexpr std::uint32_t kRTSPDefaultSessionTimeoutMs = 60000;
// The RTCP report interval of a receiver (RFC 3550 section 6.2, its minimum of 5 seconds): at
// most one receiver report per medium in it, however many sender reports arrive.
inline constexpr std::uint32_t kRTSPReportIntervalMs = 5000;

// Ownership and threads
//
// A mode belongs to its RTSPClientImp and is created and destroyed on the owner's thread (or,
// when the owner lets go from a handler of its own, on the Worker thread). Every handler of a
// mode runs on the Worker of the option record: socket completions, the Worker's tick (from
// startTick until closeAndDestroySocket), and the work the mode posts or dispatches. Each of them
// is wrapped with the mode's close guard, so none runs once the destructor has closed the guard;
// the destructor waits for one that is running. Work dispatched from inside a guarded handler
// runs at once in it (dispatchGuarded).
//
// The socket is owned by the mode (created by connectSocket, destroyed by the destructor; one
// made for the wrong address family is destroyed by a task posted from its resolve completion).
// The receive buffer belongs to the mode; at most one read into it is outstanding. Writes go
// through the write queue, which owns each request's bytes until the socket has written all of
// them; one write is on the socket at a time, so a receiver report and a request never
// interleave. The queue is bounded for what the session can do without (reports, keep-alives:
// writeIfRoom); a peer that takes none of its bytes for the session time-out ends the session.
// After a failed write (event 12, stop code 48) later writes are dropped.
//
// `state_` is read from any thread; every end of the session passes the one gate (enterStopped),
// an exchange, so exactly one stop or failure is reported whichever thread sees it first.
//
// The option record is the owner's and outlives the mode; the mode writes the codecs into it.
class BaseMode {
public:
    BaseMode(t_RTSPClientOption* option, RTSPEventFunction eventFunction, const ModeTable& table = ModeTable{});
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
    virtual int getSocketInfo(std::int32_t* info);

    // The mode's state (its own numbering; ModeTable::stoppedState is terminal).
    std::int32_t state() const { return state_.load(); }
    // Bytes waiting to be written (the write queue; the tunnel's POST half). Any thread.
    virtual std::size_t queuedBytes() const { return queuedBytes_.load(); }
    // The stream position (bytes of the RTSP connection or tunnel stream) where the last failure
    // of a reply or interleaved item was found. Read it once the session has ended.
    std::size_t lastFailureOffset() const { return lastFailureOffset_; }
    // Receiver reports sent, and reports or keep-alives dropped at the queue's bound. Any thread.
    std::uint64_t reportsSent() const { return reportsSent_.load(); }
    std::uint64_t writesDropped() const { return writesDropped_.load(); }
    // Keep-alives answered "200 OK", and answered otherwise (a refused one, or 454 for a session
    // the server no longer knows). Any thread.
    std::uint64_t keepAlivesAnswered() const { return keepAlivesAnswered_.load(); }
    std::uint64_t keepAlivesRefused() const { return keepAlivesRefused_.load(); }

    // Reads both traffic counters and sets them to 0.
    int getTrafficCounters(std::int32_t* first, std::int32_t* second);
    // Bits per second over the elapsed time; 0 before a second has elapsed.
    int getBitrate(float* bitrate) const;

    // Creates the TCP socket on the Worker and resolves the host (or the RTSP proxy); the
    // handler receives the connect result. The socket's address family is that of the endpoint
    // the host resolves to, not a guess from the host's text. 0 when resolving started, -1
    // when the socket could not be created, else the socket's asyncResolve result.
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
    // Fills the packet record for the media callback; medium is the kRTSPMedium* it came in on.
    void setPacket(const std::uint8_t* data, std::int32_t length, std::int32_t size, std::uint32_t medium);

    // The in-band keep-alive rule: with the quirk set, true (and the mark moved) when more than
    // 10000 ms passed since the last keep-alive. nowMs is wall-clock milliseconds in 32 bits.
    bool keepAliveDue(std::uint32_t nowMs);
    static std::uint32_t wallClockMs();

    // Runs the handler on the Worker under the close guard: posted, or (dispatch) at once when
    // called on the Worker's thread - inside a guarded handler of this mode it simply runs.
    void postGuarded(std::function<void()> handler);
    void dispatchGuarded(std::function<void()> handler);

    // Takes the codecs of a description into the option record and raises its payload map (and
    // G.726 description) events.
    void takeCodecs(const SDPParser& sdp);

    // Replaces the option record's request path with the aggregate URL, when there is one.
    void applyAggregateURL();

    std::uint8_t* receiveArea() { return receiveBuffer_->data(); }
    std::uint8_t* reportArea() { return receiveBuffer_->data() + kRTSPReceiveBufferSize; }
    std::string_view received(std::size_t length) const {
        return {reinterpret_cast<const char*>(receiveBuffer_->data()), length};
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
    // --- the one gate (BaseModeDialogue.cpp) ---
    // Moves the mode into its terminal state; true for the one caller that made the move (and
    // reports the end, if it has one to report). Every end of the session passes here.
    bool enterStopped();
    bool stopped() const { return state_.load() == table_.stoppedState; }
    // Moves to a state of the dialogue unless the mode is terminal (a stop on another thread wins).
    void setState(std::int32_t state);
    // enterStopped, then the event with the stop code when this call made the move.
    void stopWith(std::uint64_t event, std::int32_t stopCode, std::uint64_t extra = 0);
    // What the mode does once it became terminal through the gate (close what it must).
    virtual void onStopped() {}
    // True while the dialogue may go on: not terminal and not being stopped by the owner.
    virtual bool dialogueGoesOn() const { return !stopped(); }
    // Where a stop asked for during the dialogue takes effect once a reply arrives: true when the
    // mode ended the session there (the multicast mode ends it from its replies).
    virtual bool haltIfStopping() { return false; }
    // The stop code of stopStreaming(reason).
    std::int32_t stopCodeForReason(int reason) const;

    // --- the connection ---
    // Starts the RTSP connection (connectSocket); the handler gets the connect result. 0 when
    // started; a failure at once is reported now, rather than left to the owner's time-out, -1.
    int openConnection(SocketResultHandler handler);
    // The connect result: false (after reporting a failure with the table's code) when the
    // dialogue cannot start.
    bool connectionMade(std::intptr_t code);

    // --- the DESCRIBE reply (BaseModeReplies.cpp, with the SETUP reply readers) ---
    // Takes `count` more bytes of the DESCRIBE reply behind those collected so far (a read's, or
    // a tunnel delivery copied there) and acts on the reply once it is whole: a reply with the
    // CSeq of another request is skipped, a challenge is answered once, and the SDP read leads
    // to the first SETUP. Failures report the table's codes.
    void takeDescribeBytes(std::intptr_t code, std::size_t count);
    // Starts the plain DESCRIBE on the connection; its reply goes to takeDescribeBytes.
    void beginDescribe();
    // Notes the DESCRIBE just composed: its reply is the one with this CSeq.
    void noteDescribeSent() { describeCSeq_ = composer_.cseq() - 1; }
    // Arms the read of the rest of the reply; false when it could not be armed. The tunnel reads
    // nothing (the next delivery comes on its own).
    virtual bool readMoreOfDescribe();
    // Sends the DESCRIBE that answers a challenge; its reply goes to `handler` (a socket mode) or
    // comes as the next deliveries (the tunnel). False when it could not be sent.
    virtual bool sendDescribeRetry(std::string request, const SocketIoHandler& handler);
    // After the SDP was read and its events raised: by default the SETUP order starts.
    virtual void afterDescribe(std::size_t length);

    // --- SETUP order, PLAY, actions ---
    // Sends the SETUP of the first medium asked for (then each next one after setupDone), and
    // PLAY after the last. A medium asked for whose control the description lacks raises
    // NoAudio or NoMetadata; video without one fails. Nothing asked for that exists: the session
    // ends without a stop code of its own.
    void startSetups();
    void setupDone(std::uint32_t medium);
    // A SETUP reply collected in the receive buffer's first *filled bytes: false while it is not
    // whole; once it is, it is matched by CSeq and taken (takeSetupReply), or an unreadable one
    // fails. A reply that answers no SETUP is skipped (*filled shrinks by it).
    bool takeCollectedSetupReply(std::uint32_t medium, std::size_t* filled);
    // The control URL of a medium's track, and the kind of its SETUP.
    const std::string& controlOf(std::uint32_t medium) const;
    static RTSPRequestKind setupKind(std::uint32_t medium);
    // Hands the TEARDOWN to the socket (writeTeardown), awaiting its reply: the socket's result,
    // or kTeardownNotComposed when there is none to send (no socket, or the composer refused).
    static constexpr std::intptr_t kTeardownNotComposed = -2;
    std::intptr_t startTeardown();
    // The medium whose SETUP follows `after` (0 before the first), raising NoAudio or NoMetadata
    // for one asked for without a control; 0 when none is left, -1 for video without a control.
    std::int32_t nextSetup(std::uint32_t after);
    virtual void sendSetupFor(std::uint32_t /*medium*/, bool /*first*/) {}
    virtual void sendPlayRequest() {}
    // Reads a whole SETUP reply of the medium: its status, its Session header, then the mode's
    // transport (takeTransport), then the next step. Failures report the table's codes.
    void takeSetupReply(std::uint32_t medium, std::string_view reply);
    // The transport parameters of a SETUP reply (ids, ports, group); false when the mode ended
    // the session (it reported why).
    virtual bool takeTransport(std::uint32_t /*medium*/, std::string_view /*reply*/) { return true; }
    // A refused SETUP or PLAY, as the table says.
    void reportRefusal(std::int32_t stopCode, int status);

    // The streaming actions: their names for the logs, and the request of each.
    static const char* actionName(std::int32_t action);
    // Takes the action's arguments and runs it on the Worker.
    int dispatchAction(const t_RTSPStreamAction& action);
    void runAction(std::int32_t action);
    // Whether an action may go now (only while streaming, before the stop).
    virtual bool actionsAllowed() const { return false; }
    // Hands a request of the dialogue to the transport, expecting a reply of that kind; false
    // (after reporting) when it could not be sent. An empty request (the composer refused it, and
    // logged why) fails the session with kRTSPStopWriteFailed: the step cannot go on.
    bool sendDialogueRequest(std::string request, RTSPRequestKind kind);
    // How the transport sends a request of the dialogue (not empty); false when it reported a
    // failure.
    virtual bool transmitRequest(std::string /*request*/, RTSPRequestKind /*kind*/) { return false; }

    // --- replies matched by CSeq ---
    // Notes the request composed last as waiting for its reply.
    void expectReply(RTSPRequestKind kind);
    // Takes the request the reply answers: by its CSeq, or (a reply without a readable CSeq) the
    // TEARDOWN, else the PLAY, else the oldest. False when it answers none.
    bool matchReply(std::string_view reply, RTSPRequestKind* kind);
    bool awaiting(RTSPRequestKind kind) const;
    // A reply to an action or keep-alive: "200 OK" raises ActionAccepted (and sends the PLAY of a
    // scale change); a refusal leaves the stream as it was.
    void takeActionReply(RTSPRequestKind kind, int status);

    // --- the session keep-alive and the TEARDOWN's bound (BaseModeSchedule.cpp) ---
    // The keep-alive of a session whose media come outside the RTSP connection (UDP, multicast):
    // SET_PARAMETER for the devices the quirk marks (they want that request); otherwise
    // GET_PARAMETER once the server's "Public" listed it and it has not been refused, else
    // OPTIONS with the session. Some servers refuse SET_PARAMETER and close the connection;
    // some keep the session on GET_PARAMETER only (not on OPTIONS), whose "Public" says so.
    // Empty when the composer refused; the reply goes to takeKeepAliveReply.
    std::string composeKeepAlive();
    // The reply to a keep-alive: counted, and its "Public" read. An OPTIONS whose "Public" lists
    // GET_PARAMETER is followed by a GET_PARAMETER at once (through sendKeepAliveNow); a refused
    // GET_PARAMETER falls back to OPTIONS. A refusal never ends the stream.
    void takeKeepAliveReply(std::string_view reply);
    // Sends a keep-alive now (the mode's way: queued, its reply awaited as a KeepAlive).
    virtual void sendKeepAliveNow() {}
    // Notes that the TEARDOWN went out: receiver reports stop, and from kRTSPTeardownAnswerWaitMs
    // on the tick ends the session with onTeardownUnanswered.
    void noteTeardownSent();
    bool teardownStarted() const { return teardownAt_ != std::chrono::steady_clock::time_point{}; }
    // The end of a session whose TEARDOWN got no answer in time: as if it had been answered
    // (the mode closes what it must and reports its normal stop).
    virtual void onTeardownUnanswered() { endFromStream(eRTSPEventStopped, table_.teardownAnswered); }
    enum class KeepAliveMethod { Options, GetParameter, SetParameter };
    KeepAliveMethod keepAliveSent_ = KeepAliveMethod::Options;
    bool getParameterListed_ = false;
    bool getParameterRefused_ = false;
    std::atomic<std::uint64_t> keepAlivesAnswered_{0};
    std::atomic<std::uint64_t> keepAlivesRefused_{0};
    std::chrono::steady_clock::time_point teardownAt_{};
    // The server closed the RTSP connection while the media went on outside it (UDP,
    // multicast): nothing more can be asked, the stream plays while its media come (Worker).
    bool rtspConnectionLost_ = false;

    // --- writes the dialogue can do without, the tick, the reports (BaseModeSchedule.cpp) ---
    // Queues bytes the session can do without (a receiver report, a keep-alive) only while the
    // write queue is under kRTSPWriteQueueLimit; false (and counted) when they were dropped.
    bool writeIfRoom(std::string bytes);
    bool roomForOptional();
    // Notes that the writes made progress (or that bytes now wait where none did).
    void writeProgressed() { progressAt_ = std::chrono::steady_clock::now(); }
    // The Worker's tick (once a second) runs onTick under the close guard from startTick on
    // (after PLAY); closeAndDestroySocket ends it.
    void startTick();
    void stopTick();
    // By default: ends a session whose peer took none of our bytes for the session time-out,
    // then sends the receiver reports that are due.
    virtual void onTick();
    // The session's time-out: the Session header's "timeout=", else the default.
    std::uint32_t sessionTimeoutMs() const;
    // The end of a session whose writes made no progress for the session time-out.
    virtual void onWriteStalled();
    // Whether a receiver report of the medium may go now (one per kRTSPReportIntervalMs); when it
    // may, the interval starts again.
    bool reportDue(std::uint32_t medium);
    // Sends the receiver report of every medium set up that has RTP and whose report is due.
    void sendDueReports();
    // Sends a receiver report for the medium now (the mode's way).
    virtual void sendReportFor(std::uint32_t /*medium*/) {}
    // Takes the SSRC of the packet just received (its header as setPacket decoded it) as the source
    // a report speaks of, until a sender report or SDES names one: a server that never sends one
    // still gets meaningful reports.
    void noteRtpSource(t_RTCPStreamStats& stats) const;
    t_RTCPStreamStats& statsOf(std::uint32_t medium);

    // --- the interleaved receiver (BaseModeInterleave.cpp) ---
    // Walks the interleaved frames and in-band replies in bytes [0, fill) of `area` (whose first
    // byte starts an item): RTP to the media callback, RTCP to the statistics, replies to the
    // requests they answer. Returns the bytes consumed (the rest is an item not yet whole), or
    // kStreamEnded once the session ended. A failure is logged with its stream position.
    static constexpr std::size_t kStreamEnded = static_cast<std::size_t>(-1);
    std::size_t walkInterleaved(std::uint8_t* area, std::size_t fill);
    bool routeFrame(std::uint8_t channel, std::span<const std::uint8_t> payload);
    bool takeInbandReply(const InterleaveItem& reply);
    // A receiver report of the medium on its interleaved RTCP channel (dropped at the bound).
    void sendInterleavedReport(std::uint32_t medium);
    // Interleaved bytes (a receiver report, its frame header included) to the transport.
    virtual void sendInterleaved(const std::uint8_t* /*data*/, std::size_t /*length*/) {}
    // Runs after every interleaved frame (the TCP mode's in-band keep-alive).
    virtual void afterInterleavedFrame() {}
    // The end of the session from the interleaved stream: the mode closes what it must.
    virtual void endFromStream(std::uint64_t event, std::int32_t stopCode) { stopWith(event, stopCode); }
    // A refused PLAY seen in the stream.
    virtual void playRefusedInStream(int status) { reportRefusal(table_.playRefused, status); }
    // Bytes of the RTSP connection (or the tunnel's stream) consumed before the receive buffer's
    // first byte: the stream position a failure is logged with.
    std::size_t streamOffset_ = 0;
    std::size_t lastFailureOffset_ = 0;
    // Counted for the tests and logs (Worker writes, any thread reads).
    std::atomic<std::uint64_t> reportsSent_{0};
    std::atomic<std::uint64_t> writesDropped_{0};
    // When the writes last made progress (Worker only).
    std::chrono::steady_clock::time_point progressAt_{};
    // The mode's table (a copy) and state (Worker; read from any thread).
    const ModeTable table_;
    std::atomic<std::int32_t> state_{0};
    // The media of the interleaved channels that were set up, and the callback of RTP.
    bool mediumSetUp_[3] = {false, false, false};
    void* owner_ = nullptr;
    RTSPMediaCallback mediaCallback_ = nullptr;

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
    // even past the mode), whether its write has completed, and what runs then.
    struct TeardownWrite {
        std::string bytes;
        std::mutex mutex;
        bool done = false;
        std::function<void()> then;
        void complete();
        // Runs next (on the Worker) when the write completes; false, running nothing, when it
        // already has.
        bool thenOnCompletion(std::function<void()> next);
    };
    // Hands the TEARDOWN straight to the socket (after what is already on it) with a completion
    // of its own that holds the bytes and touches nothing of the mode, and keeps it as
    // teardownWrite_. Returns the socket's result; a write that did not start counts as done.
    std::intptr_t writeTeardown(std::string request);
    // For destructors, which call it before closeAndDestroySocket when the session may still
    // need its TEARDOWN: sendOwed composes and sends it if it is still owed. The socket and every
    // buffer its operations use then outlive the mode (Lingering) on the Worker, which writes
    // the TEARDOWN (or sees the one already on the socket written), ends its side of the
    // connection, reads what the server still sends until the server closes (a connection
    // closed with unread bytes is reset, and the server may drop the TEARDOWN with it) and then
    // closes it: for waitMs at most before the TEARDOWN is written, a second at most after.
    // On the Worker thread the TEARDOWN is queued at once; on another thread the guard is
    // closed first (waiting for a handler that runs), and nothing else is waited for. A Worker
    // destroyed before it got there writes the TEARDOWN on its way out.
    void endSessionOnWorker(int waitMs, const std::function<void()>& sendOwed);
    bool teardownNow_ = false;
    // writeTeardown keeps the TEARDOWN for the Worker instead of writing it (a destructor off
    // the Worker).
    bool teardownDeferred_ = false;
    int teardownNowWaitMs_ = 0;
    // A TEARDOWN already on the socket whose write the Worker is still to see complete.
    std::shared_ptr<TeardownWrite> teardownOnSocket_;

    QNTR::ISocket* socket_ = nullptr;
    RTSPEventFunction eventFunction_;
    t_RTSPPacket packet_{};
    t_RTSPRtpHeader rtpHeader_{};
    t_RTSPClientOption* option_;
    // On the heap: a read outstanding when the mode goes may have to outlive it (Lingering).
    using ReceiveArea = std::array<std::uint8_t, kRTSPReceiveBufferSize + kRTSPReportArea>;
    std::unique_ptr<ReceiveArea> receiveBuffer_ = std::make_unique<ReceiveArea>();
    RTSPRequestComposer composer_;
    std::int32_t stopCode_ = 1;
    // Set on the Worker by writeTeardown; destructors read it through endSessionOnWorker.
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
    // The context of the socket's direct reads: it outlives the mode with the socket, and its
    // copy of the close guard keeps a late completion from touching the mode.
    struct ReadRelay {
        BaseMode* mode;
        CloseGuard guard;
    };
    struct Lingering;
    std::shared_ptr<ReadRelay> readRelay_;
    // Set by a TEARDOWN queued on the Worker thread in a destructor, or left to the Worker by
    // one on another thread; closeAndDestroySocket hands it the socket and the buffers instead of
    // closing at once.
    std::shared_ptr<Lingering> lingering_;

    struct PendingWrite {
        std::string bytes;
        std::size_t written = 0;
        bool armsFirstRead = false;
    };

    void queueWrite(std::string bytes, bool armsFirstRead);
    void writeNext();
    void HDResolve(std::intptr_t code, const SocketEndpointList& endpoints, SocketResultHandler handler);
    // Replaces the socket (made for a guessed family) with one of the endpoint's family.
    void reopenSocketFor(bool ipv4);
    void HDWriteResponse(std::intptr_t code, std::size_t bytes);
    bool authenticationRetry(std::string_view reply, const SocketIoHandler& retryHandler);
    bool readIds(std::string_view text, std::size_t firstId);
    static void directRead(void* context, std::intptr_t code, std::size_t bytes);

    // CSeq of the DESCRIBE whose reply is awaited; the requests awaiting theirs (Worker only).
    std::int32_t describeCSeq_ = -1;
    struct AwaitedReply {
        std::int32_t cseq;
        RTSPRequestKind kind;
    };
    std::deque<AwaitedReply> awaited_;

    std::deque<PendingWrite> writeQueue_;
    std::atomic<std::size_t> queuedBytes_{0};
    // The family of the socket connectSocket made (Unknown for one given to the mode).
    enum class SocketFamily { Unknown, IPv4, IPv6 };
    SocketFamily ownSocketFamily_ = SocketFamily::Unknown;
    std::chrono::steady_clock::time_point lastReport_[3] = {};
    int tickSlot_ = -1;
    bool writeInFlight_ = false;
    bool writeFailed_ = false;
    SocketReadCallback directFunction_ = nullptr;
    void* directContext_ = nullptr;
    std::uint32_t senderReportMedium_ = 0;
    std::uint64_t senderReportValues_[3] = {0, 0, 0};
};

}  // namespace QNTR::Network::RTSP
