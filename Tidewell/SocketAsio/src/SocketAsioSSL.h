// The TLS client implementation of ISocket (HTTPS requests and tunnels): OpenSSL through
// boost.asio's TLS stream over TCP, with a raw mode in which single reads and writes bypass TLS.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "CloseGuard.h"
#include "ISocket.h"

namespace boost::asio::ssl {
class context;
}

namespace QNTR {

class Worker;

// Certificates: the server's certificate is checked against the system's trust store and the
// host given to asyncResolve (the server name is sent for host names, not for address
// literals; an address literal is checked as an IP address). A certificate that fails that check
// is trusted on first use through TLSPinStore: pinned when nothing is pinned for the host and
// port, accepted when it equals the pin, refused when it differs. A refusal fails the handshake:
// the writes waiting for it complete with (-1, 0) and lastTLSError() is kCertificateChanged.
// OpenSSL's default protocol floor and security level apply; no protection is switched off.
//
// The handshake starts with the first write without the raw flag after each connect; writes and
// TLS reads issued before it has finished wait for it and go out after it succeeded, or fail
// with -1 when it failed (a TLS read armed before the first write waits for that write's
// handshake). Raw writes and reads go straight to the TCP socket.
//
// Ownership and threads
//
// Buffers: a write copies the caller's bytes into the socket's queue at the request, so the
// caller's buffer is free once asyncWrite has returned. A read lands in a buffer of the
// connection and is copied into the caller's buffer inside the guarded completion: the caller's
// read buffer must stay valid until the completion, or until the socket has been destroyed (no
// byte is written into it after that).
//
// Lifetime: each connect makes a new connection record (the TLS stream, its TCP socket, its
// read buffer and certificate state) held by shared pointer; every asio operation holds the
// record it works on, so asio's TLS state machine never runs on freed memory, and the record is
// freed with the last operation that used it. Completions also carry a copy of the close guard
// and only run while the socket is alive. The destructor marks the guard closed (waiting for a
// completion that runs), then has the TCP socket closed on the Worker's run thread and waits for
// that. From another thread it therefore needs the run thread to be running (a Worker with its
// own thread, or a thread that keeps polling).
//
// Threads: every stream operation (connect, handshake, reads, writes, close) is started and
// completed on the Worker's run thread, because asio's TLS stream continues its operations there
// without the guard; requests from any thread are posted to it. Completions run on the run thread,
// one at a time. The stored read, connect and resolve handlers follow the one-request-per-kind
// rule of ISocket; the write queue is locked and takes writes from any thread, each completing
// to its own handler, one on the wire at a time.
class SocketAsioSSL final : public ISocket {
public:
    // Throws when the TLS context cannot be made.
    explicit SocketAsioSSL(Worker& worker);
    ~SocketAsioSSL() override;

    // Bytes of one TLS or raw read at most (a TLS record holds at most 16384).
    static constexpr std::size_t kReadChunk = 65536;

    std::intptr_t open() override;
    std::intptr_t shutdown() override;
    std::intptr_t close() override;
    std::intptr_t asyncResolve(const char* host, const char* service, SocketResolveHandler handler) override;
    std::intptr_t asyncResolveUDP(const char* host, const char* service, SocketResolveHandler handler) override;
    std::intptr_t asyncConnectEndpoint(const SocketEndpoint& endpoint, SocketResultHandler handler,
                                       int timeoutSeconds) override;
    std::intptr_t asyncConnectEndpointUDP(const SocketEndpoint& endpoint, SocketResultHandler handler) override;
    std::intptr_t sendSync(const void* data, std::size_t length) override;
    std::intptr_t receiveSync(void* data, std::size_t length) override;
    std::intptr_t asyncWrite(const void* data, std::size_t length, SocketIoHandler handler, bool raw) override;
    std::intptr_t asyncWriteAll(boost::asio::streambuf& buffer, SocketIoHandler handler) override;
    std::intptr_t asyncReadSome(void* data, std::size_t length, SocketIoHandler handler, int ignored,
                                bool raw) override;
    std::intptr_t asyncReadSomeDirect(void* data, std::size_t length, void* context, SocketReadCallback function,
                                      int ignored, bool raw) override;
    std::intptr_t asyncRead(boost::asio::streambuf& buffer, SocketIoHandler handler) override;
    std::intptr_t asyncJoinMulticast(void* data, std::size_t length, const char* localAddress, const char* groupAddress,
                                     std::uint16_t port, SocketIoHandler handler) override;
    std::intptr_t asyncReceiveDatagram(void* data, std::size_t length, SocketIoHandler handler) override;
    bool hasFixedPeer() override;
    int nativeHandle() override;
    void queueDeferred(std::function<void()> handler, const void* ownerKey) override;
    void cancelDeferred(const void* ownerKey) override;
    TLSError lastTLSError() const override;

private:
    struct Connection;

    struct PendingWrite {
        std::vector<std::uint8_t> bytes;
        SocketIoHandler handler;
        bool raw = false;
    };
    using WritePtr = std::shared_ptr<PendingWrite>;

    bool onRunThread() const;
    template <typename Handler>
    void postGuarded(Handler handler);

    void HDResolve(const boost::system::error_code& ec, const boost::asio::ip::tcp::resolver::results_type& results);
    void startConnect(const std::string& host, const SocketEndpoint& endpoint);
    void HDConnect(const std::shared_ptr<Connection>& connection, const boost::system::error_code& ec);
    void pumpWrites();
    void HDHandshake(const std::shared_ptr<Connection>& connection, const boost::system::error_code& ec);
    void HDWrite(const WritePtr& write, const boost::system::error_code& ec, std::size_t bytes);
    void startRead(void* data, std::size_t length, bool raw);
    void HDRead(const std::shared_ptr<Connection>& connection, void* data, const boost::system::error_code& ec,
                std::size_t bytes);
    void deliverRead(const boost::system::error_code& ec, std::size_t bytes);
    void abandonDeferredRead(Connection& connection);
    void doClose();
    void failQueuedWrites(bool keepFront, bool keepRaw);

    Worker& worker_;
    CloseGuard guard_;
    std::shared_ptr<boost::asio::ssl::context> context_;
    std::shared_ptr<boost::asio::ip::tcp::resolver> resolver_;
    std::shared_ptr<Connection> connection_;  // used on the run thread only

    SocketResolveHandler resolveHandler_;
    SocketResultHandler connectHandler_;
    SocketIoHandler readHandler_;
    void* directContext_ = nullptr;
    SocketReadCallback directFunction_ = nullptr;
    std::string host_;  // of the last asyncResolve: server name and pin key

    std::mutex writeMutex_;
    std::deque<WritePtr> writes_;  // the front one is on the wire (or waits for the handshake)
    bool writing_ = false;

    std::atomic<bool> closing_{false};
    std::atomic<int> nativeHandle_{-1};
    std::atomic<TLSError> lastError_{TLSError::kNone};
};

}  // namespace QNTR
