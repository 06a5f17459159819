// The RTSP transport mode that carries the RTSP dialogue and the RTP and RTCP packets of every
// medium on one TCP connection, framed as RFC 2326 section 10.12 interleaved data; RTCP receiver
// reports (RFC 3550 section 6.4.2) go back on the same connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "BaseMode.h"
#include "RTSPStopCodes.h"

namespace QNTR::Network::RTSP {

// States of the mode; Stopped is terminal: stopped or failed, reported once.
enum : std::int32_t {
    kTCPStateCreated,
    kTCPStateDescribe,
    kTCPStateSetupVideo,
    kTCPStateSetupAudio,
    kTCPStateSetupMetadata,
    kTCPStateStreaming,
    kTCPStateStopped = 8
};

// How long the connection is kept after the mode went, for a TEARDOWN (owed, or sent just
// before) to be written on the Worker.
inline constexpr int kTCPTeardownWaitMs = 1000;

// Ownership and threads
//
// The mode belongs to its RTSPClientImp and is created, connected, stopped and destroyed on the
// owner's thread. Every socket completion and every piece of work the mode posts or dispatches
// runs on the option record's Worker under the mode's close guard (BaseMode), one at a time;
// they capture only `this`, which the guard keeps valid: the destructor closes the guard first
// and waits for a running one. Events are raised inside the handler that detects them, on the
// Worker thread - except for stopStreaming with a non-zero reason, which reports on the caller's
// thread. The dialogue, its one gate and the interleaved receiver are the base's.
//
// The receive buffer (BaseMode) holds the unconsumed bytes from its first byte on; one read into
// it is outstanding at a time, armed at the end of those bytes. Media packets are handed to the
// media callback in place and are valid only during the call. Writes go through the base's
// queue, which owns their bytes.
//
// The TEARDOWN is handed to the socket directly rather than through the base's write queue, with
// a completion of its own that holds its bytes and a "written" flag (TeardownWrite, shared with
// the destructor), so the destructor can wait for it to be written before it closes the socket:
// an owner that deletes the client right after stopStreaming(0) still ends the session.
class TCPMode : public BaseMode {
public:
    TCPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction);
    // Closes the guard and leaves the connection to the Worker, which writes a TEARDOWN still
    // owed (stopStreaming(0) while streaming, or destruction while streaming) or sees one sent
    // before written, within kTCPTeardownWaitMs, and then ends the connection. Waits for
    // nothing but a handler of the mode that runs.
    ~TCPMode() override;

    int connect() override;
    int streamingAction(const t_RTSPStreamAction& action) override { return dispatchAction(action); }
    int stopStreaming(int reason) override;
    int PauseSocketReceive() override;
    int ResumeSocketReceive() override;

private:
    // Connection and SETUP replies (TCPMode.cpp).
    void HDConnect(std::intptr_t code);
    static void CallbackMgr(void* context, std::intptr_t code, std::size_t count);
    void dispatchRead(std::intptr_t code, std::size_t count);
    void HDSetUp(std::uint32_t medium, std::intptr_t code, std::size_t count);
    void sendSetupFor(std::uint32_t medium, bool first) override;
    void sendPlayRequest() override;
    bool takeTransport(std::uint32_t medium, std::string_view reply) override;
    bool transmitRequest(std::string request, RTSPRequestKind kind) override;
    bool actionsAllowed() const override { return state_.load() == kTCPStateStreaming; }
    void sendTeardown();

    // Stream receive (TCPModeInterleave.cpp).
    void HDGetHeader(std::intptr_t code, std::size_t count);
    void continueReading();
    void sendInterleaved(const std::uint8_t* data, std::size_t length) override;
    void sendReportFor(std::uint32_t medium) override { sendInterleavedReport(medium); }
    void afterInterleavedFrame() override;
    void endFromStream(std::uint64_t event, std::int32_t stopCode) override;
    void playRefusedInStream(int status) override;

    std::atomic<bool> stopRequested_{false};
    bool synchronised_ = false;
    std::size_t bufferedLength_ = 0;
    bool readPending_ = false;
    // Bytes of a SETUP reply collected so far (a reply may come in more than one read).
    std::size_t setupBytes_ = 0;
    std::atomic<bool> teardownSent_{false};
};

}  // namespace QNTR::Network::RTSP
