// The TCP and UDP implementation of ISocket on boost.asio, served by one Worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/ip/resolver_base.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "CloseGuard.h"
#include "ISocket.h"

namespace QNTR {

class Worker;

// The resolver flags for a host text: a numeric address (IPv4, IPv6, IPv6 with a zone) is taken
// as it is, without the address-configured filter (which hides the loopback addresses in a
// network namespace that has nothing else); a name is looked up for the address families the
// device has configured.
boost::asio::ip::resolver_base::flags socketResolveFlags(const std::string& host);

// Ownership and threads
//
// Buffers: a read or write buffer belongs to the caller, who keeps it valid and untouched from
// the request until its completion, or until the socket has been destroyed. Queued writes keep
// only the caller's pointer and length (and, for asyncWriteAll, the caller's stream buffer);
// asyncRead commits into the caller's stream buffer inside its completion. The endpoints that
// asio fills (the sender of a datagram) are members of the socket.
//
// Lifetime: the socket is owned by whoever called FactoryCreateSocket. Every completion that it
// hands to asio carries a copy of the close guard and the socket's address; the guard lets a
// completion run only while the socket is alive and no other completion of it is running. The
// destructor marks the guard closed (waiting for a completion that runs), then closes and frees
// the asio sockets, which cancels what is outstanding; the cancelled completions find the guard
// closed and never touch the socket. After the destructor has returned, asio no longer uses any
// caller buffer: closing a socket takes its pending operations out of the reactor first.
//
// Threads: every completion runs on the Worker's run thread, one at a time. Requests may come
// from any thread, but a caller issues a request of a kind only while no completion of that kind
// can run (from inside the previous completion, or before the first request): the stored handler
// of each kind is not locked. The write queue is locked, so writes may be issued from anywhere;
// a write that does not finish in one send is continued from its completion, under the guard, so
// no part of a write touches the socket after the destructor has begun. close() closes on the
// run thread (directly when called there, else posted). Never destroy a socket from inside one of
// its own completions: the destructor would wait for the completion that called it.
class SocketAsio final : public ISocket {
public:
    // Opens the socket for the address family (IPv4 when ipv4 is set, else IPv6); a UDP socket
    // asks for a 524288-byte receive buffer. Throws boost::system::system_error when the socket
    // cannot be opened or configured.
    SocketAsio(Worker& worker, bool udpMode, bool ipv4);
    ~SocketAsio() override;

    static constexpr int kUdpReceiveBufferBytes = 0x80000;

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
    std::intptr_t setReadBatching(std::size_t lowWater, int maxWaitMs) override;
    std::intptr_t asyncRead(boost::asio::streambuf& buffer, SocketIoHandler handler) override;
    std::intptr_t asyncJoinMulticast(void* data, std::size_t length, const char* localAddress, const char* groupAddress,
                                     std::uint16_t port, SocketIoHandler handler) override;
    std::intptr_t asyncReceiveDatagram(void* data, std::size_t length, SocketIoHandler handler) override;
    bool hasFixedPeer() override;
    int nativeHandle() override;
    void queueDeferred(std::function<void()> handler, const void* ownerKey) override;
    void cancelDeferred(const void* ownerKey) override;

private:
    // The read completion, bound to this socket once: every read passes a copy of it (a guard
    // copy and a pointer) instead of building a new callable.
    struct ReadThunk {
        SocketAsio* self;
        void operator()(const boost::system::error_code& ec, std::size_t bytes) const { self->HDRead(ec, bytes); }
    };

    // A batched read's two completions: the socket readable at its low-water mark, the bound
    // on the wait.
    struct ReadableThunk {
        SocketAsio* self;
        void operator()(const boost::system::error_code& ec) const { self->HDReadable(ec); }
    };
    struct BatchDeadlineThunk {
        SocketAsio* self;
        void operator()(const boost::system::error_code& ec) const { self->HDBatchDeadline(ec); }
    };

    // One queued write: the caller's bytes (or stream buffer), how much is on the wire already,
    // and the handler it completes to.
    struct PendingWrite {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        std::size_t written = 0;
        boost::asio::streambuf* streambuf = nullptr;
        SocketIoHandler handler;
    };

    void HDResolve(const boost::system::error_code& ec, const boost::asio::ip::tcp::resolver::results_type& results);
    void HDResolveUDP(const boost::system::error_code& ec, const boost::asio::ip::udp::resolver::results_type& results);
    void HDConnect(const boost::system::error_code& ec);
    void HDWrite(const boost::system::error_code& ec, std::size_t bytes);
    void HDRead(const boost::system::error_code& ec, std::size_t bytes);
    void HDReceiveFrom(const boost::system::error_code& ec, std::size_t bytes);
    void HDReadable(const boost::system::error_code& ec);
    void HDBatchDeadline(const boost::system::error_code& ec);
    void doClose();

    bool onRunThread() const;
    std::intptr_t queueWrite(PendingWrite write);
    void startFrontWrite();
    void failQueuedWrites();
    void recordNativeHandle();
    void startRead(void* data, std::size_t length);
    void startBatchedRead(void* data, std::size_t length);
    // Arms the batch deadline (at its set expiry) and then the wait for readability.
    void waitReadableUnderDeadline();
    void setLowWater(int bytes);
    template <typename Handler>
    void postGuarded(Handler handler);

    Worker& worker_;
    const bool udpMode_;
    const bool ipv4_;
    CloseGuard guard_;
    std::unique_ptr<boost::asio::ip::tcp::socket> tcpSocket_;
    std::unique_ptr<boost::asio::ip::udp::socket> udpSocket_;
    std::unique_ptr<boost::asio::ip::tcp::resolver> tcpResolver_;
    std::unique_ptr<boost::asio::ip::udp::resolver> udpResolver_;
    boost::asio::ip::udp::endpoint senderEndpoint_;
    std::atomic<bool> closing_{false};

    SocketResolveHandler resolveHandler_;
    SocketResolveHandler udpResolveHandler_;
    SocketResultHandler connectHandler_;
    SocketIoHandler readHandler_;
    SocketIoHandler datagramHandler_;

    void* directContext_ = nullptr;
    SocketReadCallback directFunction_ = nullptr;
    GuardedCompletion<ReadThunk> boundRead_;

    // Read batching (setReadBatching; TCP only). A batched read waits for readability (no
    // speculative receive) with the socket's receive low-water mark at batchLowWater_, under a
    // deadline; it then takes what waits with one non-blocking receive into batchData_.
    std::size_t batchLowWater_ = 0;  // 0: reads complete on the first byte, as asio's do
    std::chrono::milliseconds batchMaxWait_{0};
    int lowWaterSet_ = 1;  // the mark the kernel has now (its default is 1)
    void* batchData_ = nullptr;
    std::size_t batchLength_ = 0;
    std::unique_ptr<boost::asio::steady_timer> batchDeadline_;
    GuardedCompletion<ReadableThunk> boundReadable_;
    GuardedCompletion<BatchDeadlineThunk> boundBatchDeadline_;

    std::mutex writeMutex_;
    std::deque<PendingWrite> writes_;  // the front one is on the wire while writing_ is set
    bool writing_ = false;

    std::atomic<int> nativeHandle_{-1};
};

}  // namespace QNTR
