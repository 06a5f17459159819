// The streaming library's asynchronous sockets: ISocket (TCP, UDP and TLS client, driven by a
// Worker) and ISocketServer (a locally bound UDP socket), their completion types and result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/streambuf.hpp>

namespace QNTR {

// Result codes of socket requests and completions (signed, pointer-sized).
inline constexpr std::intptr_t kSocketOK = 0;
// General failure: resolution, connection, read or write failed; operation not available.
inline constexpr std::intptr_t kSocketError = -1;
// The request belongs to the other socket kind (a TCP request on a UDP socket or the reverse).
inline constexpr std::intptr_t kSocketWrongKind = 0x81010004;
// A blocking send on a TCP socket failed.
inline constexpr std::intptr_t kSocketSendFailed = 0x81010005;
// A blocking receive on a TCP socket failed.
inline constexpr std::intptr_t kSocketReceiveFailed = 0x81010006;
// The peer closed the connection (end of stream).
inline constexpr std::intptr_t kSocketPeerClosed = 0x81010007;
// The socket was closed locally while the read was pending.
inline constexpr std::intptr_t kSocketClosedLocally = 0x81010008;
// A datagram sent earlier from this connected UDP socket was refused: the peer's host answered
// it with an ICMP destination-unreachable (nothing listens on that port, or the way is barred).
// It says nothing about what the peer sends to us, and the socket goes on working.
inline constexpr std::intptr_t kSocketDatagramRefused = 0x81010009;

// An IPv4 or IPv6 address with its port: an entry of a resolver's result list, the target of a
// connect, the peer of a socket server. The default is the IPv4 any address, port 0.
struct SocketEndpoint {
    boost::asio::ip::address address;
    std::uint16_t port = 0;

    friend bool operator==(const SocketEndpoint& a, const SocketEndpoint& b) {
        return a.address == b.address && a.port == b.port;
    }
};
using SocketEndpointList = std::vector<SocketEndpoint>;

// Completion of asyncResolve and asyncResolveUDP: (0, endpoints) or (-1, empty list).
using SocketResolveHandler = std::function<void(std::intptr_t code, const SocketEndpointList& endpoints)>;
// Completion of asyncConnectEndpoint and asyncConnectEndpointUDP: 0 or -1.
using SocketResultHandler = std::function<void(std::intptr_t code)>;
// Completion of every asynchronous read and write: (code, bytes); bytes is 0 on failure.
using SocketIoHandler = std::function<void(std::intptr_t code, std::size_t bytes)>;
// The plain function of asyncReadSomeDirect: (context, code, bytes).
using SocketReadCallback = void (*)(void* context, std::intptr_t code, std::size_t bytes);

// Why the last TLS handshake of a socket failed (kNone for sockets without TLS).
enum class TLSError : int {
    kNone = 0,
    // The handshake failed: protocol error, alert from the peer, connection lost.
    kHandshakeFailed = 1,
    // The server's certificate is not trusted by the system and differs from the certificate
    // pinned for this host and port: refused (see TLSPinStore).
    kCertificateChanged = 2,
};

// The asynchronous socket. Every asynchronous request returns 0 when it started the operation,
// whose completion then follows on the Worker's thread; a non-zero result means that no
// completion follows. Base operations return -1 (nothing is available).
class ISocket {
public:
    virtual ~ISocket() = default;

    ISocket(const ISocket&) = delete;
    ISocket& operator=(const ISocket&) = delete;

    virtual std::intptr_t open() { return kSocketError; }
    virtual std::intptr_t shutdown() { return kSocketError; }
    // Closes the socket on the Worker's thread (at once when called there, else posted);
    // outstanding operations complete with their cancellation codes.
    virtual std::intptr_t close() { return kSocketError; }
    virtual std::intptr_t asyncResolve(const char* /*host*/, const char* /*service*/,
                                       SocketResolveHandler /*handler*/) {
        return kSocketError;
    }
    virtual std::intptr_t asyncResolveUDP(const char* /*host*/, const char* /*service*/,
                                          SocketResolveHandler /*handler*/) {
        return kSocketError;
    }
    // The time-out is accepted and not applied: callers supervise their own time-outs.
    virtual std::intptr_t asyncConnectEndpoint(const SocketEndpoint& /*endpoint*/, SocketResultHandler /*handler*/,
                                               int /*timeoutSeconds*/) {
        return kSocketError;
    }
    virtual std::intptr_t asyncConnectEndpointUDP(const SocketEndpoint& /*endpoint*/, SocketResultHandler /*handler*/) {
        return kSocketError;
    }
    virtual std::intptr_t sendSync(const void* /*data*/, std::size_t /*length*/) { return kSocketError; }
    virtual std::intptr_t receiveSync(void* /*data*/, std::size_t /*length*/) { return kSocketError; }
    // Writes the whole buffer (a datagram on UDP); completion (0, length) or (-1, 0). Writes
    // are queued: one is on the wire at a time, each completes to the handler it came with.
    // The raw flag matters only to TLS (the bytes bypass TLS).
    virtual std::intptr_t asyncWrite(const void* /*data*/, std::size_t /*length*/, SocketIoHandler /*handler*/,
                                     bool /*raw*/) {
        return kSocketError;
    }
    // Writes the whole read area of the stream buffer and consumes what was written.
    virtual std::intptr_t asyncWriteAll(boost::asio::streambuf& /*buffer*/, SocketIoHandler /*handler*/) {
        return kSocketError;
    }
    // One receive of up to length bytes. The integer is ignored (callers pass 0).
    virtual std::intptr_t asyncReadSome(void* /*data*/, std::size_t /*length*/, SocketIoHandler /*handler*/,
                                        int /*ignored*/, bool /*raw*/) {
        return kSocketError;
    }
    // Stores context and function (which from then on take every read completion of the socket),
    // then one receive of up to length bytes.
    virtual std::intptr_t asyncReadSomeDirect(void* /*data*/, std::size_t /*length*/, void* /*context*/,
                                              SocketReadCallback /*function*/, int /*ignored*/, bool /*raw*/) {
        return kSocketError;
    }
    // TCP: from the next asyncReadSome or asyncReadSomeDirect on, a read completes only once at
    // least lowWater bytes are waiting, or once maxWaitMs have passed since it was issued and any
    // byte is waiting (after that time the first byte completes it); an end of stream or an error
    // completes it at once. The reader so wakes once per burst of a stream instead of once per
    // small piece of it. A lowWater of 0 (or 1) turns it off. Called like a read request (from
    // inside a completion, or before the first read); 0 when applied, -1 where not available.
    virtual std::intptr_t setReadBatching(std::size_t /*lowWater*/, int /*maxWaitMs*/) { return kSocketError; }
    // Reads until at least one byte has been added to the stream buffer's read area.
    virtual std::intptr_t asyncRead(boost::asio::streambuf& /*buffer*/, SocketIoHandler /*handler*/) {
        return kSocketError;
    }
    // UDP: binds to the group and port, joins the IPv4 group on the local interface address and
    // receives the first datagram. A request that fails at once (address text, bind, join)
    // returns -1 and logs why.
    virtual std::intptr_t asyncJoinMulticast(void* /*data*/, std::size_t /*length*/, const char* /*localAddress*/,
                                             const char* /*groupAddress*/, std::uint16_t /*port*/,
                                             SocketIoHandler /*handler*/) {
        return kSocketError;
    }
    virtual std::intptr_t asyncReceiveDatagram(void* /*data*/, std::size_t /*length*/, SocketIoHandler /*handler*/) {
        return kSocketError;
    }
    virtual bool hasFixedPeer() { return false; }
    virtual int nativeHandle() { return -1; }
    virtual void queueDeferred(std::function<void()> /*handler*/, const void* /*ownerKey*/) {}
    virtual void cancelDeferred(const void* /*ownerKey*/) {}
    // Why the last TLS handshake failed; kNone for sockets without TLS.
    virtual TLSError lastTLSError() const { return TLSError::kNone; }

protected:
    ISocket() = default;
};

// A locally bound socket: receives datagrams from the device it serves and sends datagrams to
// one peer. Base operations return -1.
class ISocketServer {
public:
    virtual ~ISocketServer() = default;

    ISocketServer(const ISocketServer&) = delete;
    ISocketServer& operator=(const ISocketServer&) = delete;

    // Open and bind; -1 when a socket of that kind exists; a failure to open or bind throws
    // boost::system::system_error and leaves no socket of that kind.
    virtual std::intptr_t openTCP(const SocketEndpoint& /*local*/) { return kSocketError; }
    virtual std::intptr_t openUDP(const SocketEndpoint& /*local*/) { return kSocketError; }
    // Fixes the peer of asyncSendTo; from then on a received datagram does not move it.
    virtual std::intptr_t setPeer(const SocketEndpoint& /*peer*/) { return kSocketError; }
    // Datagrams from any other address are dropped without completing the receive.
    virtual std::intptr_t setAllowedSource(const boost::asio::ip::address& /*address*/) { return kSocketError; }
    // One datagram into the buffer; completion (0, bytes) or (-1, 0), or (kSocketDatagramRefused,
    // 0) when the kernel reports a refusal of an earlier send instead. -1 without a UDP socket.
    virtual std::intptr_t asyncReceiveFrom(void* /*data*/, std::size_t /*length*/, SocketIoHandler /*handler*/) {
        return kSocketError;
    }
    // The buffer as one datagram to the peer; completion (0, bytes) or (-1, 0), or
    // (kSocketDatagramRefused, 0) when an earlier send's refusal was still pending. -1 without a
    // UDP socket.
    virtual std::intptr_t asyncSendTo(const void* /*data*/, std::size_t /*length*/, SocketIoHandler /*handler*/) {
        return kSocketError;
    }
    virtual std::intptr_t receiveSync(void* /*data*/, std::size_t /*length*/) { return kSocketError; }
    virtual std::intptr_t sendSync(const void* /*data*/, std::size_t /*length*/) { return kSocketError; }
    virtual std::intptr_t close() { return kSocketError; }
    virtual int nativeHandle() { return -1; }

protected:
    ISocketServer() = default;
};

}  // namespace QNTR
