// The HTTP tunnel: a bidirectional byte stream carried by two HTTP connections to one device - a
// GET half whose reply body brings the device's bytes, and a POST half that takes the client's
// bytes - paired by the "x-sessioncookie" header (as RTSP over HTTP tunnels them).
#pragma once

#include "CloseGuard.h"
#include "HTTPRequest.h"
#include "ITunnelInfo.h"
#include "ITunnelObject.h"
#include "TunnelReplyReader.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/steady_timer.hpp>

namespace QNTR {
class Worker;
}

namespace QNTR::Network::HTTP {

class HTTPTunnelSession;
class TunnelGetHttp;
class BasePostHttp;

// What the protocol holds: the bytes of the delivery in progress, and the way to send.
class TunnelObject final : public ITunnelObject {
public:
    TunnelObject() = default;

    std::uint8_t* data() override { return data_; }
    std::uint32_t length() override { return length_; }
    int send(const std::uint8_t* data, std::uint32_t length) override;
    int sendDroppable(const std::uint8_t* data, std::uint32_t length) override;
    std::size_t queuedBytes() const override;
    int close() override;

    void setSession(HTTPTunnelSession* session) { session_ = session; }
    void setCurrent(std::uint8_t* data, std::uint32_t length) {
        data_ = data;
        length_ = length;
    }

private:
    std::uint8_t* data_ = nullptr;
    std::uint32_t length_ = 0;
    HTTPTunnelSession* session_ = nullptr;
};

// The two halves of one tunnel and what they report.
//
// Ownership and threads: the HTTP client owns the session and the tunnel object; the session
// owns its two halves, and each half owns its sockets (through its dialer) and its buffers; the
// composer is the client's, shared under the client's composer mutex; the info is the protocol's.
// The session, the halves and every completion of their sockets and timers run on the client's
// Worker thread, wrapped with the client's close guard: none runs once the client's destructor
// has closed it, and the session is destroyed only after that. Calls from other threads - send,
// close, pause and resume - are posted to the Worker (or run at once when made on it); send copies
// the caller's bytes first, so the caller's buffer is free when send returns. The result and the
// GET socket's native handle may be read from any thread. The status callback runs on the Worker,
// one event at a time; it may call send and close.
//
// The POST half's waiting bytes are counted from the moment send takes them (any thread, atomic)
// until their write completes or fails (Worker), so the bound of sendDroppable holds however far
// the Worker is behind. Once the POST half is connected, a stall timer on the Worker (wrapped
// with the guard like every completion) watches the waiting bytes: when none has been written for
// the info's stall time-out, the POST half is closed, ePostFailed is delivered once and nothing
// the POST half reports afterwards reaches the protocol.
class HTTPTunnelSession {
public:
    HTTPTunnelSession(Worker& worker, CloseGuard guard, TunnelObject& object, bool tls);
    ~HTTPTunnelSession();

    HTTPTunnelSession(const HTTPTunnelSession&) = delete;
    HTTPTunnelSession& operator=(const HTTPTunnelSession&) = delete;

    // 0 when the GET half was set off (its failures are reported as events); -1 when the
    // composer or the info is null, the POST type is not 0, 1 or 2, the info's path is missing or
    // holds a line break, or no session cookie can be made.
    int open(Request* composer, std::mutex* composerMutex, ITunnelInfo* info, TunnelStatusCallback callback);
    // -1 without a POST half or once it has ended, else 0: the bytes are copied and written on
    // the Worker, in order. An empty send sends nothing. send takes the bytes whatever waits;
    // sendDroppable refuses them (kTunnelSendRefused) past kTunnelPostQueueLimit waiting bytes.
    int send(const std::uint8_t* data, std::uint32_t length);
    int sendDroppable(const std::uint8_t* data, std::uint32_t length);
    // Bytes taken by send and not yet written or failed. Any thread.
    std::size_t queuedBytes() const { return queued_.load(); }
    // -1 unless both halves exist; the first call closes the GET half; 0.
    int close();
    // Closes the GET half (the client's disconnect).
    void closeGet();
    void pauseReceive();
    void resumeReceive();
    // The GET half's result, or the POST half's when the GET half has none: 1 (200, or no
    // reply yet), 120 (401), 121 (404), 122 (407), 123 (503), 124 (any other status).
    int result() const;
    int getNativeHandle() const;

    // The halves' reports (Worker thread).
    void onPostStatus(t_tunnelinfo_status_code code);
    void onGetData(t_tunnelinfo_status_code code, std::uint8_t* data, std::uint32_t length);
    // The POST half is connected (the stall watch may start) / is done with a message's bytes,
    // written or not.
    void onPostReady();
    void onMessageDone(std::size_t bytes);

    // For the halves.
    Worker& worker() { return worker_; }
    const CloseGuard& guard() const { return guard_; }
    bool tls() const { return tls_; }
    Request& composer() { return *composer_; }
    std::unique_lock<std::mutex> lockComposer() { return std::unique_lock<std::mutex>(*composerMutex_); }
    void runOnWorker(std::function<void()> work);

private:
    int enqueue(const std::uint8_t* data, std::uint32_t length, bool droppable);
    // Worker: the message's bytes wait from now on.
    void onMessageQueued(std::size_t bytes);
    void watchStall();
    void onStallTimer();
    void deliver(t_tunnelinfo_status_code code, std::uint8_t* data, std::uint32_t length);
    void checkReply(t_tunnelinfo_status_code code, std::uint8_t* data, std::uint32_t length);

    Worker& worker_;
    CloseGuard guard_;
    TunnelObject& object_;
    const bool tls_;
    std::unique_ptr<TunnelGetHttp> get_;
    std::unique_ptr<BasePostHttp> post_;
    Request* composer_ = nullptr;
    std::mutex* composerMutex_ = nullptr;
    ITunnelInfo* info_ = nullptr;
    TunnelStatusCallback callback_;
    bool firstData_ = false;
    bool replyChecked_ = false;
    bool opened_ = false;
    std::atomic<bool> closing_{false};
    TunnelReplyAssembler assembler_;

    std::atomic<std::size_t> queued_{0};
    std::atomic<bool> postEnded_{false};
    std::int32_t stallSeconds_ = kTunnelPostStallSeconds;
    // Worker only: bytes the POST half holds, whether it is connected, when it last wrote (or
    // bytes began to wait), and whether the stall timer is armed.
    std::size_t held_ = 0;
    bool postReady_ = false;
    std::chrono::steady_clock::time_point progressAt_{};
    bool stallArmed_ = false;
    std::unique_ptr<boost::asio::steady_timer> stallTimer_;
};

}  // namespace QNTR::Network::HTTP
