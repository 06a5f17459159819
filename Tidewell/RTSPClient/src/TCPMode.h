// The RTSP transport mode that carries the RTSP dialogue and the RTP and RTCP packets of every
// medium on one TCP connection, framed as RFC 2326 section 10.12 interleaved data; RTCP receiver
// reports (RFC 3550 section 6.4.2) go back on the same connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "BaseMode.h"
#include "InterleaveSplitter.h"

namespace QNTR::Network::RTSP {

// States of the mode.
inline constexpr std::int32_t kTCPStateCreated = 0;
inline constexpr std::int32_t kTCPStateDescribe = 1;
inline constexpr std::int32_t kTCPStateSetupVideo = 2;
inline constexpr std::int32_t kTCPStateSetupAudio = 3;
inline constexpr std::int32_t kTCPStateSetupMetadata = 4;
inline constexpr std::int32_t kTCPStateStreaming = 5;
inline constexpr std::int32_t kTCPStateStopped = 8;  // terminal: stopped or failed, reported once

// Stop codes of the mode (event 12 to 16 values).
inline constexpr std::int32_t kTCPStopNoVideoTrack = 5;
inline constexpr std::int32_t kTCPStopSession = 15;
inline constexpr std::int32_t kTCPStopDescribeRead = 18;
inline constexpr std::int32_t kTCPStopSetupVideo = 21;
inline constexpr std::int32_t kTCPStopSetupAudio = 22;
inline constexpr std::int32_t kTCPStopSetupMetadata = 23;
inline constexpr std::int32_t kTCPStopDescribeStatus = 29;
inline constexpr std::int32_t kTCPStopSetupStatus = 32;
inline constexpr std::int32_t kTCPStopConnect = 42;
inline constexpr std::int32_t kTCPStopUnavailable = 46;
inline constexpr std::int32_t kTCPStopDescribeTooLong = 67;
inline constexpr std::int32_t kTCPStopNormal = 68;
inline constexpr std::int32_t kTCPStopReason2 = 69;
inline constexpr std::int32_t kTCPStopStartWord = 71;
inline constexpr std::int32_t kTCPStopReadAborted = 72;
inline constexpr std::int32_t kTCPStopReadAfterStop = 73;
inline constexpr std::int32_t kTCPStopLength = 75;
inline constexpr std::int32_t kTCPStopReplyStatus = 76;
inline constexpr std::int32_t kTCPStopEnded = 77;
inline constexpr std::int32_t kTCPStopUnknownStart = 78;
inline constexpr std::int32_t kTCPStopUnknownChannel = 79;
inline constexpr std::int32_t kTCPStopBadState = 80;
inline constexpr std::int32_t kTCPStopAuthFailed = 101;
inline constexpr std::int32_t kTCPStopReason3 = 104;
inline constexpr std::int32_t kTCPStopBye = 108;
inline constexpr std::int32_t kTCPStopReason5 = 112;

// How long the destructor waits for a TEARDOWN (owed, or sent just before) to be written.
inline constexpr int kTCPTeardownWaitMs = 1000;

// Ownership and threads
//
// The mode belongs to its RTSPClientImp and is created, connected, stopped and destroyed on the
// owner's thread. Every socket completion and every piece of work the mode posts or dispatches
// runs on the option record's Worker under the mode's close guard (BaseMode), one at a time;
// they capture only `this`, which the guard keeps valid: the destructor closes the guard first
// and waits for a running one. Events are raised inside the handler that detects them, on the
// Worker thread - except for stopStreaming with a non-zero reason, which reports on the caller's
// thread.
//
// The receive buffer (BaseMode) holds the unconsumed bytes from its first byte on; one read into
// it is outstanding at a time, armed at the end of those bytes. Media packets are handed to the
// media callback in place and are valid only during the call. Writes go through the base's
// queue, which owns their bytes.
//
// `state_` is the one field read from other threads (stopStreaming, streamingAction, the
// destructor): it is atomic, and the move into the terminal state is an exchange, so that exactly
// one failure or stop is reported whichever thread sees it first.
//
// The TEARDOWN is handed to the socket directly rather than through the base's write queue, with
// a completion of its own that holds its bytes and a "written" flag (TeardownWrite, shared with
// the destructor). The socket keeps the writes handed to it in order, so it follows any request
// or report already on the socket (one still waiting in the base's queue goes after it, which a
// server answers or drops); and the destructor, which runs on the owner's thread, can wait for it
// to be written before it closes the socket - an owner that deletes the client right after
// stopStreaming(0) still ends the session on the server.
class TCPMode : public BaseMode {
public:
    TCPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction);
    // Sends a TEARDOWN still owed (stopStreaming(0) while streaming, or destruction while
    // streaming) on the Worker and waits until it - or one sent before - is written, up to
    // kTCPTeardownWaitMs in all; then closes the guard, the socket and destroys it. Called on the
    // Worker thread itself, it does not wait.
    ~TCPMode() override;

    int connect() override;
    int streamingAction(const t_RTSPStreamAction& action) override;
    int stopStreaming(int reason) override;
    int PauseSocketReceive() override;
    int ResumeSocketReceive() override;
    int getSocketInfo(std::int32_t* info) override;

    std::int32_t state() const { return state_.load(); }

private:
    // Connection and dialogue (TCPMode.cpp).
    void HDConnect(std::intptr_t code);
    void HDParseSDP(std::intptr_t code, std::size_t count);
    void selectFirstSetup();
    bool sendSetup(std::int32_t state, const std::string& control);
    void sendPlay();
    static void CallbackMgr(void* context, std::intptr_t code, std::size_t count);
    void dispatchRead(std::intptr_t code, std::size_t count);
    void HDSetUp(std::int32_t medium, std::intptr_t code, std::size_t count);
    void afterSetup(std::int32_t medium);
    void onStreamingAction(std::int32_t action);
    void sendTeardown();

    // Stream receive (TCPModeInterleave.cpp).
    void HDGetHeader(std::intptr_t code, std::size_t count);
    // False when the walk must end (the mode reached its terminal state).
    bool parseAVPacket(std::uint8_t channel, std::span<const std::uint8_t> payload);
    bool handleInbandReply(const InterleaveItem& reply);
    void sendReceiverReport(t_RTCPStreamStats& stats, std::uint8_t channel);
    void sendKeepAlive();
    void continueReading();

    // Moves to the terminal state; true for the caller that made the move (and must report).
    bool enterStopped();
    // enterStopped, then the event with the stop code when this call made the move.
    void fail(std::uint64_t event, std::int32_t stopCode, std::uint64_t extra = 0);
    // Writes a request, optionally arming a read with CallbackMgr at the buffer's start. An
    // empty request (the composer refused it) fails the session with the write stop code.
    bool sendRequest(std::string request, bool read);
    // The CSeq of the request composed last.
    std::int32_t lastCSeq() { return composer().cseq() - 1; }

    std::int32_t reportLength_ = static_cast<std::int32_t>(kRTSPReportArea);
    std::atomic<bool> stopRequested_{false};
    bool synchronised_ = false;
    std::uint32_t packetLength_ = 0;
    void* owner_;
    RTSPMediaCallback mediaCallback_;
    std::atomic<std::int32_t> state_{kTCPStateCreated};
    std::size_t bufferedLength_ = 0;
    bool readPending_ = false;
    // Bytes of a SETUP reply collected so far (a reply may come in more than one read).
    std::size_t setupBytes_ = 0;
    // Which media were set up: their channel ids are the only ones matched.
    bool videoSetUp_ = false;
    bool audioSetUp_ = false;
    bool metadataSetUp_ = false;
    // CSeq of the PLAY that starts the stream while its reply is outstanding, and of TEARDOWN.
    std::int32_t playCSeq_ = -1;
    std::int32_t teardownCSeq_ = -1;
    std::atomic<bool> teardownSent_{false};
};

}  // namespace QNTR::Network::RTSP
