// The implementation behind QNTR::HTTPClientObj: the request exchange (resolve, connect, write,
// read the head, authenticate, read the body) and the tunnel it can make.
#pragma once

#include "ByteBuffer.h"
#include "CloseGuard.h"
#include "HTTPClientObj.h"
#include "HTTPDialer.h"
#include "HTTPRequest.h"
#include "HTTPResponseReader.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

namespace QNTR::Network::HTTP {

class HTTPTunnelSession;
class TunnelObject;

// Ownership and threads
//
// The implementation owns its dialer (and so every socket of its requests), the receive buffer
// (kHTTPReceiveBufferSize bytes and a NUL), the body buffer, the time-out timer, the composer and,
// once made, the tunnel session and tunnel object.
//
// Requests: asyncRequest checks its arguments on the caller's thread, numbers the request (its
// generation), marks the client busy and posts the start to the Worker. Everything after - the
// composer filled and read, sockets made, read and written, the timer, the buffers - happens on
// the Worker thread only. Every completion is wrapped with the close guard and carries the
// generation of its request; it acts only while that request is the current one and has not
// ended (generation and busy flag under stateMutex_), so a completion of an ended, cancelled or
// timed-out request never reaches a later one. A report ends the request (except stream pieces)
// and clears busy before the callback runs, so the callback may start the next request.
// Callbacks run without any lock of the client held.
//
// Buffers while I/O is in flight: the request bytes written are a copy owned by the write's
// completion; a read goes into the receive buffer, which is not touched otherwise until that read
// completes; a stream piece is handed to the callback straight from the receive buffer, and the
// next read starts only after the callback returned.
//
// Sockets are destroyed only in the posted start of the next request and in the destructor -
// never inside a completion of the socket itself. The composer is shared with the tunnel; its own
// mutex serialises the caller's thread (connect, createTunnelObject) with the Worker.
//
// The destructor closes the guard (waiting for a running completion), then frees the tunnel, the
// sockets and the timer. Never destroy the client from inside one of its own callbacks.
class Implement {
public:
    Implement(Worker& worker, bool tls);
    ~Implement();

    Implement(const Implement&) = delete;
    Implement& operator=(const Implement&) = delete;

    int connect(const char* host, const char* user, const char* password, int port);
    int disconnect();
    int asyncRequest(const char* path, const std::uint8_t* body, std::uint32_t bodyLength,
                     HTTPResponseCallback callback, const t_httprequest_option* options, bool post);
    int asyncRequestStream(const char* path, const std::uint8_t* body, std::uint32_t bodyLength, void* user,
                           HTTPStreamCallback callback, const t_httprequest_option* options, bool post);
    int createTunnelObject(ITunnelInfo* info, TunnelStatusCallback callback, ITunnelObject** tunnel);
    int pauseReceive();
    int resumeReceive();
    int nativeHandle() const;
    int tunnelNativeHandle() const;
    int setUseADAuth(int on);
    int tunnelResult() const;

private:
    // One request as the caller gave it.
    struct RequestSpec {
        std::string path;
        std::vector<std::uint8_t> body;
        t_httprequest_option options{};
        bool post = false;
        HTTPResponseCallback response;
        HTTPStreamCallback stream = nullptr;
        void* user = nullptr;
    };

    enum class ReadState { kStarted, kHead, kBody, kDone, kDrain };

    int startRequest(std::shared_ptr<RequestSpec> spec);
    // Worker side.
    void begin(std::uint32_t generation, const std::shared_ptr<RequestSpec>& spec);
    bool live(std::uint32_t generation) const;
    bool end(std::uint32_t generation);
    void dial(std::uint32_t generation);
    void onDialed(std::uint32_t generation, int result);
    void sendRequest(std::uint32_t generation);
    void onWritten(std::uint32_t generation, ISocket* socket, std::intptr_t code);
    void readHead(std::uint32_t generation);
    void onHeadRead(std::uint32_t generation, ISocket* socket, std::intptr_t code, std::size_t bytes);
    void onHead(std::uint32_t generation);
    bool retryAuthentication(std::uint32_t generation, bool proxy);
    void beginBody(std::uint32_t generation);
    void readBody(std::uint32_t generation);
    void onBodyRead(std::uint32_t generation, ISocket* socket, std::intptr_t code, std::size_t bytes);
    void drained(std::uint32_t generation, ReadProgress progress);
    void takeBody(std::uint32_t generation, std::uint8_t* piece, std::size_t length, bool withHead);
    void finish(std::uint32_t generation);
    void fail(std::uint32_t generation, std::uint32_t status, std::intptr_t code);
    void finalStatus(std::uint32_t generation, std::uint32_t status, std::intptr_t code);
    void onTimeout(std::uint32_t generation);
    void report(std::uint32_t status, const std::uint8_t* data, std::uint32_t length, std::intptr_t code);
    void runOnWorker(std::function<void()> work);

    Worker& worker_;
    const bool tls_;
    CloseGuard guard_;

    // Caller-visible request state.
    mutable std::mutex stateMutex_;
    std::uint32_t generation_ = 0;
    bool busy_ = false;
    bool tunnelMade_ = false;

    // The composer and the target, shared with the tunnel.
    std::mutex composerMutex_;
    std::unique_ptr<Request> composer_;
    bool adAuth_ = false;  // read by the Worker when a 401 comes; written under composerMutex_

    // Worker side.
    // The sockets read straight into receive_: it is declared before the dialer so that it
    // outlives the dialer's sockets, whose destruction ends any read still in the reactor.
    std::vector<std::uint8_t> receive_;  // kHTTPReceiveBufferSize + 1
    HTTPDialer dialer_;
    std::unique_ptr<boost::asio::steady_timer> timer_;
    std::shared_ptr<RequestSpec> spec_;
    std::uint32_t active_ = 0;  // generation the state below belongs to
    bool stream_ = false;
    bool reported_ = false;
    bool readPending_ = false;
    ReadState readState_ = ReadState::kDone;
    std::uint32_t httpStatus_ = eHTTPStatusOther;
    std::size_t received_ = 0;
    std::size_t headLength_ = 0;
    ResponseHeadReader head_{kHTTPReceiveBufferSize};
    BodyReader body_;
    ByteBuffer bodyBuffer_{};
    std::string host_;
    std::string port_;
    std::atomic<bool> paused_{false};

    // The tunnel (made once; lives as long as the client).
    std::unique_ptr<TunnelObject> tunnelObject_;
    std::unique_ptr<HTTPTunnelSession> tunnelSession_;
};

}  // namespace QNTR::Network::HTTP
