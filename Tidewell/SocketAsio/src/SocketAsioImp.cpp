#include "SocketAsioImp.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/socket_base.hpp>

#include "TidewellLog.h"
#include "Worker.h"

#include <sys/socket.h>

namespace QNTR {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// asyncRead asks the stream buffer for at most this much room per read.
constexpr std::size_t kStreamReadChunk = 65536;

template <typename Results>
SocketEndpointList toEndpointList(const Results& results) {
    SocketEndpointList list;
    list.reserve(results.size());
    for (const auto& entry : results) {
        list.push_back(SocketEndpoint{entry.endpoint().address(), entry.endpoint().port()});
    }
    return list;
}

}  // namespace

asio::ip::resolver_base::flags socketResolveFlags(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    if (!ec) {
        return asio::ip::resolver_base::numeric_host;
    }
    return asio::ip::resolver_base::address_configured;
}

SocketAsio::SocketAsio(Worker& worker, bool udpMode, bool ipv4)
    : worker_(worker),
      udpMode_(udpMode),
      ipv4_(ipv4),
      guard_(CloseGuard_Reset()),
      senderEndpoint_(udp::v4(), 0),
      boundRead_(guard_, ReadThunk{this}),
      boundReadable_(guard_, ReadableThunk{this}),
      boundBatchDeadline_(guard_, BatchDeadlineThunk{this}) {
    asio::io_context& io = worker_.ioService();
    if (udpMode_) {
        udpSocket_ = std::make_unique<udp::socket>(io);
        udpResolver_ = std::make_unique<udp::resolver>(io);
        udpSocket_->open(ipv4_ ? udp::v4() : udp::v6());
        recordNativeHandle();
        udpSocket_->set_option(asio::socket_base::receive_buffer_size(kUdpReceiveBufferBytes));
    } else {
        tcpSocket_ = std::make_unique<tcp::socket>(io);
        tcpResolver_ = std::make_unique<tcp::resolver>(io);
        tcpSocket_->open(ipv4_ ? tcp::v4() : tcp::v6());
        recordNativeHandle();
    }
}

SocketAsio::~SocketAsio() {
    close();
    TDWL_LOG(QNTR::Log::kInfo, "SocketAsio: destructor start: this=%p", static_cast<void*>(this));
    CloseGuard_WaitClose(guard_);
    // Closing takes the pending operations out of the reactor, so no caller buffer is used once
    // this returns; their cancelled completions find the guard closed.
    error_code ignored;
    if (tcpSocket_) {
        tcpSocket_->close(ignored);
    }
    if (udpSocket_) {
        udpSocket_->close(ignored);
    }
    batchDeadline_.reset();
    tcpSocket_.reset();
    udpSocket_.reset();
    tcpResolver_.reset();
    udpResolver_.reset();
    TDWL_LOG(QNTR::Log::kInfo, "SocketAsio: destructor start end: this=%p", static_cast<void*>(this));
}

bool SocketAsio::onRunThread() const { return worker_.runThread() == std::this_thread::get_id(); }

template <typename Handler>
void SocketAsio::postGuarded(Handler handler) {
    worker_.post(CloseGuard_Wrap(guard_, std::move(handler)));
}

void SocketAsio::recordNativeHandle() {
    if (udpSocket_ && udpSocket_->is_open()) {
        nativeHandle_.store(udpSocket_->native_handle());
    } else if (tcpSocket_ && tcpSocket_->is_open()) {
        nativeHandle_.store(tcpSocket_->native_handle());
    }
}

std::intptr_t SocketAsio::open() { return kSocketOK; }

std::intptr_t SocketAsio::shutdown() { return kSocketError; }

std::intptr_t SocketAsio::close() {
    if (closing_.exchange(true)) {
        return kSocketOK;
    }
    if (onRunThread()) {
        doClose();
    } else {
        postGuarded([this] { doClose(); });
    }
    return kSocketOK;
}

void SocketAsio::doClose() {
    error_code ec;
    if (udpSocket_) {
        udpSocket_->close(ec);
        if (ec) {
            return;
        }
    }
    if (tcpSocket_) {
        tcpSocket_->close(ec);
    }
    nativeHandle_.store(-1);
    failQueuedWrites();
}

// --- resolution and connection ---

std::intptr_t SocketAsio::asyncResolve(const char* host, const char* service, SocketResolveHandler handler) {
    if (!tcpResolver_ || host == nullptr) {
        return kSocketError;
    }
    closing_.store(false);
    resolveHandler_ = std::move(handler);
    const std::string hostText(host);
    tcpResolver_->async_resolve(
        ipv4_ ? tcp::v4() : tcp::v6(), hostText, service != nullptr ? service : "", socketResolveFlags(hostText),
        CloseGuard_Wrap(guard_, [this](const error_code& ec, tcp::resolver::results_type r) { HDResolve(ec, r); }));
    return kSocketOK;
}

std::intptr_t SocketAsio::asyncResolveUDP(const char* host, const char* service, SocketResolveHandler handler) {
    if (!udpResolver_ || host == nullptr) {
        return kSocketError;
    }
    closing_.store(false);
    udpResolveHandler_ = std::move(handler);
    const std::string hostText(host);
    udpResolver_->async_resolve(
        ipv4_ ? udp::v4() : udp::v6(), hostText, service != nullptr ? service : "", socketResolveFlags(hostText),
        CloseGuard_Wrap(guard_, [this](const error_code& ec, udp::resolver::results_type r) { HDResolveUDP(ec, r); }));
    return kSocketOK;
}

void SocketAsio::HDResolve(const error_code& ec, const tcp::resolver::results_type& results) {
    SocketResolveHandler handler = resolveHandler_;
    if (!handler) {
        return;
    }
    if (ec) {
        handler(kSocketError, SocketEndpointList{});
    } else {
        handler(kSocketOK, toEndpointList(results));
    }
}

void SocketAsio::HDResolveUDP(const error_code& ec, const udp::resolver::results_type& results) {
    SocketResolveHandler handler = udpResolveHandler_;
    if (!handler) {
        return;
    }
    if (ec) {
        handler(kSocketError, SocketEndpointList{});
    } else {
        handler(kSocketOK, toEndpointList(results));
    }
}

std::intptr_t SocketAsio::asyncConnectEndpoint(const SocketEndpoint& endpoint, SocketResultHandler handler,
                                               int /*timeoutSeconds*/) {
    if (udpMode_) {
        return kSocketWrongKind;
    }
    if (!tcpSocket_) {
        return kSocketError;
    }
    closing_.store(false);
    connectHandler_ = std::move(handler);
    const tcp::endpoint target(endpoint.address, endpoint.port);
    if (!tcpSocket_->is_open()) {
        // Closed by close(): open again for the endpoint's family.
        error_code ec;
        tcpSocket_->open(target.protocol(), ec);
        if (ec) {
            postGuarded([this, ec] { HDConnect(ec); });
            return kSocketOK;
        }
        recordNativeHandle();
        // A new connection starts with the kernel's defaults; its reader asks for batching again.
        lowWaterSet_ = 1;
        batchLowWater_ = 0;
    }
    tcpSocket_->async_connect(target, CloseGuard_Wrap(guard_, [this](const error_code& ec) { HDConnect(ec); }));
    return kSocketOK;
}

std::intptr_t SocketAsio::asyncConnectEndpointUDP(const SocketEndpoint& endpoint, SocketResultHandler handler) {
    if (!udpMode_) {
        return kSocketWrongKind;
    }
    if (!udpSocket_) {
        return kSocketError;
    }
    closing_.store(false);
    connectHandler_ = std::move(handler);
    const udp::endpoint target(endpoint.address, endpoint.port);
    if (!udpSocket_->is_open()) {
        error_code ec;
        udpSocket_->open(target.protocol(), ec);
        if (!ec) {
            recordNativeHandle();
            udpSocket_->set_option(asio::socket_base::receive_buffer_size(kUdpReceiveBufferBytes), ec);
        }
        if (ec) {
            postGuarded([this, ec] { HDConnect(ec); });
            return kSocketOK;
        }
    }
    udpSocket_->async_connect(target, CloseGuard_Wrap(guard_, [this](const error_code& ec) { HDConnect(ec); }));
    return kSocketOK;
}

void SocketAsio::HDConnect(const error_code& ec) {
    SocketResultHandler handler = connectHandler_;
    if (ec) {
        // A peer that is not there is an outcome its owner hears of (kSocketError) and judges.
        TDWL_LOG(QNTR::Log::kNotice, "SocketAsio: HDConnect error: %s , %d, this=%p", ec.message().c_str(), ec.value(),
                 static_cast<void*>(this));
        if (handler) {
            handler(kSocketError);
        }
        return;
    }
    if (handler) {
        handler(kSocketOK);
    }
}

// --- blocking transfers ---

std::intptr_t SocketAsio::sendSync(const void* data, std::size_t length) {
    if (udpMode_) {
        if (!udpSocket_) {
            return kSocketError;
        }
        udpSocket_->send(asio::buffer(data, length));  // a failure throws boost::system::system_error
        return kSocketOK;
    }
    if (!tcpSocket_) {
        return kSocketError;
    }
    error_code ec;
    tcpSocket_->send(asio::buffer(data, length), 0, ec);
    return ec ? kSocketSendFailed : kSocketOK;
}

std::intptr_t SocketAsio::receiveSync(void* data, std::size_t length) {
    if (udpMode_) {
        if (!udpSocket_) {
            return kSocketError;
        }
        udpSocket_->receive(asio::buffer(data, length));  // a failure throws boost::system::system_error
        return kSocketOK;
    }
    if (!tcpSocket_) {
        return kSocketError;
    }
    error_code ec;
    tcpSocket_->receive(asio::buffer(data, length), 0, ec);
    return ec ? kSocketReceiveFailed : kSocketOK;
}

// --- writes ---

std::intptr_t SocketAsio::asyncWrite(const void* data, std::size_t length, SocketIoHandler handler, bool /*raw*/) {
    if (!tcpSocket_ && !udpSocket_) {
        return kSocketError;
    }
    PendingWrite write;
    write.data = static_cast<const std::uint8_t*>(data);
    write.length = length;
    write.handler = std::move(handler);
    return queueWrite(std::move(write));
}

std::intptr_t SocketAsio::asyncWriteAll(asio::streambuf& buffer, SocketIoHandler handler) {
    if (udpMode_) {
        return kSocketWrongKind;
    }
    if (!tcpSocket_) {
        return kSocketError;
    }
    PendingWrite write;
    write.length = buffer.size();
    write.streambuf = &buffer;
    write.handler = std::move(handler);
    return queueWrite(std::move(write));
}

std::intptr_t SocketAsio::queueWrite(PendingWrite write) {
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        writes_.push_back(std::move(write));
        if (writing_) {
            return kSocketOK;  // started when the writes ahead of it are done
        }
        writing_ = true;
    }
    startFrontWrite();
    return kSocketOK;
}

// Sends what is left of the front write. Called by the request that found the queue idle, or
// from HDWrite (under the guard) for the rest of a write or the next one.
void SocketAsio::startFrontWrite() {
    asio::const_buffer remaining;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        const PendingWrite& front = writes_.front();
        if (front.streambuf != nullptr) {
            remaining = asio::buffer(front.streambuf->data(), front.length - front.written);
        } else {
            remaining = asio::buffer(front.data + front.written, front.length - front.written);
        }
    }
    auto completion = CloseGuard_Wrap(guard_, [this](const error_code& ec, std::size_t n) { HDWrite(ec, n); });
    if (udpSocket_) {
        udpSocket_->async_send(remaining, std::move(completion));
    } else {
        tcpSocket_->async_write_some(remaining, std::move(completion));
    }
}

void SocketAsio::HDWrite(const error_code& ec, std::size_t bytes) {
    PendingWrite done;
    bool more = false;
    error_code result = ec;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (writes_.empty()) {
            writing_ = false;
            return;
        }
        PendingWrite& front = writes_.front();
        if (!result) {
            front.written += bytes;
            if (front.streambuf != nullptr) {
                front.streambuf->consume(bytes);
            }
            const bool unfinished = front.written < front.length;
            if (unfinished && bytes == 0) {
                result = asio::error::connection_aborted;  // no progress: never report it as success
            } else if (unfinished && !udpSocket_) {
                more = true;
            }
        }
        if (!more) {
            done = std::move(front);
            writes_.pop_front();
            more = !writes_.empty();
            writing_ = more;
        }
    }
    // The next write goes out before the handler runs, so a handler that throws does not stall
    // the queue.
    if (more) {
        startFrontWrite();
    }
    if (!done.handler && !result) {
        return;  // the front write is not finished yet
    }
    if (result) {
        TDWL_LOG(QNTR::Log::kError, "SocketAsio: HDWrite error: %s this=%p", result.message().c_str(),
                 static_cast<void*>(this));
        if (done.handler) {
            done.handler(kSocketError, 0);
        }
        return;
    }
    done.handler(kSocketOK, done.written);
}

// Writes queued behind the one on the wire fail when the socket closes; the one on the wire
// completes with the cancellation.
void SocketAsio::failQueuedWrites() {
    std::deque<PendingWrite> dropped;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (writes_.size() <= 1) {
            return;
        }
        dropped.assign(std::make_move_iterator(writes_.begin() + 1), std::make_move_iterator(writes_.end()));
        writes_.erase(writes_.begin() + 1, writes_.end());
    }
    for (PendingWrite& write : dropped) {
        if (write.handler) {
            postGuarded([handler = std::move(write.handler)] { handler(kSocketError, 0); });
        }
    }
}

// --- reads ---

void SocketAsio::startRead(void* data, std::size_t length) {
    if (udpSocket_) {
        udpSocket_->async_receive(asio::buffer(data, length), boundRead_);
    } else if (batchLowWater_ > 1 && length > 0) {
        startBatchedRead(data, length);
    } else {
        tcpSocket_->async_read_some(asio::buffer(data, length), boundRead_);
    }
}

std::intptr_t SocketAsio::setReadBatching(std::size_t lowWater, int maxWaitMs) {
    if (udpMode_ || !tcpSocket_) {
        return kSocketError;
    }
    if (lowWater <= 1) {
        batchLowWater_ = 0;
        setLowWater(1);  // else asio's reads would wait for the last batched read's mark
        return kSocketOK;
    }
    // Each read lowers the mark to its own room; the cap only keeps the kernel's int in range.
    batchLowWater_ = std::min<std::size_t>(lowWater, std::numeric_limits<std::uint16_t>::max());
    batchMaxWait_ = std::chrono::milliseconds(std::max(maxWaitMs, 0));
    if (!batchDeadline_) {
        batchDeadline_ = std::make_unique<asio::steady_timer>(worker_.ioService());
    }
    return kSocketOK;
}

void SocketAsio::setLowWater(int bytes) {
    if (bytes == lowWaterSet_) {
        return;
    }
    error_code ec;
    tcpSocket_->set_option(asio::socket_base::receive_low_watermark(bytes), ec);
    // Where the mark cannot be set, the read simply completes on the first byte, as before.
    lowWaterSet_ = ec ? 1 : bytes;
    if (ec) {
        batchLowWater_ = 0;
    }
}

// The wait has no speculative receive: asio's read tries one before waiting, which on a stream
// that arrives in bursts mostly finds nothing. The kernel wakes the wait only when the mark is
// reached (or at the end of the stream, or on an error), so a lone small piece such as a
// delimiter ahead of a picture waits for the rest instead of waking the reader by itself.
void SocketAsio::startBatchedRead(void* data, std::size_t length) {
    batchData_ = data;
    batchLength_ = length;
    setLowWater(static_cast<int>(std::min(batchLowWater_, std::max<std::size_t>(length, 1))));
    batchDeadline_->expires_after(batchMaxWait_);
    waitReadableUnderDeadline();
}

void SocketAsio::waitReadableUnderDeadline() {
    // The deadline first: once the wait is in the reactor its completion may run on the worker
    // (a request may come from another thread), and that completion cancels the deadline.
    batchDeadline_->async_wait(boundBatchDeadline_);
    tcpSocket_->async_wait(tcp::socket::wait_read, boundReadable_);
}

void SocketAsio::HDReadable(const error_code& ec) {
    batchDeadline_->cancel();
    if (ec) {
        HDRead(ec, 0);
        return;
    }
    for (;;) {
        const ssize_t got = ::recv(tcpSocket_->native_handle(), batchData_, batchLength_, MSG_DONTWAIT);
        if (got > 0) {
            HDRead(error_code(), static_cast<std::size_t>(got));
            return;
        }
        if (got == 0) {
            HDRead(asio::error::eof, 0);
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Reported readable and then nothing to take: wait again under the same deadline.
            waitReadableUnderDeadline();
            return;
        }
        HDRead(error_code(errno, boost::system::system_category()), 0);
        return;
    }
}

// The bound has passed with too little waiting: the mark drops to one byte, which makes the
// kernel report the socket readable at once if anything waits, and else at the first byte.
void SocketAsio::HDBatchDeadline(const error_code& ec) {
    if (ec || batchDeadline_->expiry() > asio::steady_timer::clock_type::now()) {
        return;  // cancelled by the read's completion, or a later read's deadline
    }
    setLowWater(1);
}

std::intptr_t SocketAsio::asyncReadSome(void* data, std::size_t length, SocketIoHandler handler, int /*ignored*/,
                                        bool /*raw*/) {
    if (!tcpSocket_ && !udpSocket_) {
        return kSocketError;
    }
    readHandler_ = std::move(handler);
    startRead(data, length);
    return kSocketOK;
}

std::intptr_t SocketAsio::asyncReadSomeDirect(void* data, std::size_t length, void* context,
                                              SocketReadCallback function, int /*ignored*/, bool /*raw*/) {
    if (!tcpSocket_ && !udpSocket_) {
        return kSocketError;
    }
    directContext_ = context;
    directFunction_ = function;
    startRead(data, length);
    return kSocketOK;
}

std::intptr_t SocketAsio::asyncRead(asio::streambuf& buffer, SocketIoHandler handler) {
    if (udpMode_) {
        return kSocketWrongKind;
    }
    if (!tcpSocket_) {
        return kSocketError;
    }
    const std::size_t room = std::min(kStreamReadChunk, buffer.max_size() - buffer.size());
    if (room == 0) {
        return kSocketError;  // a full stream buffer can take no byte
    }
    readHandler_ = std::move(handler);
    tcpSocket_->async_read_some(buffer.prepare(room),
                                CloseGuard_Wrap(guard_, [this, &buffer](const error_code& ec, std::size_t n) {
                                    if (!ec) {
                                        buffer.commit(n);
                                    }
                                    HDRead(ec, n);
                                }));
    return kSocketOK;
}

void SocketAsio::HDRead(const error_code& ec, std::size_t bytes) {
    void* const self = static_cast<void*>(this);
    if (directFunction_ != nullptr) {
        if (!ec) {
            directFunction_(directContext_, kSocketOK, bytes);
        } else if (ec == asio::error::eof) {
            // The peer closing is an outcome its owner hears of (kSocketPeerClosed) and judges: an
            // HTTP answer ends so, a stream may end so.
            TDWL_LOG(QNTR::Log::kNotice, "SocketAsio: HDRead: the peer closed, socket asio error code:%d this=%p",
                     ec.value(), self);
            directFunction_(directContext_, kSocketPeerClosed, 0);
        } else if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
            TDWL_LOG(QNTR::Log::kNotice, "SocketAsio: HDRead: Socket has been close, socket asio error code:%d this=%p",
                     ec.value(), self);
            directFunction_(directContext_, kSocketClosedLocally, 0);
        } else {
            TDWL_LOG(QNTR::Log::kError, "SocketAsio: HDRead error: %s, socket asio error code:%d this=%p",
                     ec.message().c_str(), ec.value(), self);
            directFunction_(directContext_, kSocketError, 0);
        }
        return;
    }
    SocketIoHandler handler = readHandler_;
    if (!handler) {
        return;
    }
    if (!ec) {
        handler(kSocketOK, bytes);
        return;
    }
    if (ec == asio::error::eof) {
        TDWL_LOG(QNTR::Log::kNotice, "SocketAsio: HDRead: the peer closed, this=%p", self);
        handler(kSocketPeerClosed, 0);
    } else if (ec == asio::error::operation_aborted) {
        TDWL_LOG(QNTR::Log::kNotice, "SocketAsio: HDRead: closed locally, this=%p", self);
        handler(kSocketClosedLocally, 0);
    } else {
        TDWL_LOG(QNTR::Log::kError, "SocketAsio: HDRead error: %s, this=%p", ec.message().c_str(), self);
        handler(kSocketError, 0);
    }
}

// --- datagrams ---

std::intptr_t SocketAsio::asyncJoinMulticast(void* data, std::size_t length, const char* localAddress,
                                             const char* groupAddress, std::uint16_t port, SocketIoHandler handler) {
    if (!udpMode_) {
        return kSocketWrongKind;
    }
    if (!udpSocket_ || localAddress == nullptr || groupAddress == nullptr) {
        return kSocketError;
    }
    void* const self = static_cast<void*>(this);
    datagramHandler_ = std::move(handler);

    error_code ec;
    const asio::ip::address local = asio::ip::make_address(localAddress, ec);
    if (ec) {
        TDWL_LOG(QNTR::Log::kError, "SocketAsio: asyncJoinMulticast: bad local address %s, this=%p", localAddress,
                 self);
        return kSocketError;
    }
    const asio::ip::address group = asio::ip::make_address(groupAddress, ec);
    if (ec) {
        TDWL_LOG(QNTR::Log::kError, "SocketAsio: asyncJoinMulticast: bad group address %s, this=%p", groupAddress,
                 self);
        return kSocketError;
    }
    // Bound to the group rather than to the local address: the system delivers a multicast
    // datagram only to sockets bound to its destination (the group) or to the any address, so a
    // socket bound to the interface's own address would receive nothing. The interface is chosen
    // by the membership below. A local address that is not IPv4 keeps its family for the bind.
    const asio::ip::address bindAddress = (group.is_v4() && group.is_multicast()) ? group : local;
    const udp::endpoint bindEndpoint(bindAddress, port);
    if (!udpSocket_->is_open()) {
        udpSocket_->open(bindEndpoint.protocol(), ec);
        if (!ec) {
            recordNativeHandle();
        }
    }
    if (!ec) {
        udpSocket_->set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        udpSocket_->bind(bindEndpoint, ec);
    }
    if (ec) {
        TDWL_LOG(QNTR::Log::kError, "SocketAsio: asyncJoinMulticast: bind to %s:%u failed: %s, this=%p",
                 bindAddress.to_string().c_str(), static_cast<unsigned>(port), ec.message().c_str(), self);
        return kSocketError;
    }
    if (!group.is_v4() || !local.is_v4()) {
        TDWL_LOG(QNTR::Log::kError,
                 "SocketAsio: asyncJoinMulticast: only IPv4 groups can be joined (%s on %s), this=%p", groupAddress,
                 localAddress, self);
        return kSocketError;
    }
    udpSocket_->set_option(asio::ip::multicast::join_group(group.to_v4(), local.to_v4()), ec);
    if (ec) {
        TDWL_LOG(QNTR::Log::kError, "SocketAsio: asyncJoinMulticast: join %s on %s failed: %s, this=%p", groupAddress,
                 localAddress, ec.message().c_str(), self);
        return kSocketError;
    }
    udpSocket_->async_receive_from(
        asio::buffer(data, length), senderEndpoint_,
        CloseGuard_Wrap(guard_, [this](const error_code& e, std::size_t n) { HDReceiveFrom(e, n); }));
    return kSocketOK;
}

std::intptr_t SocketAsio::asyncReceiveDatagram(void* data, std::size_t length, SocketIoHandler handler) {
    if (!udpMode_) {
        return kSocketWrongKind;
    }
    if (!udpSocket_) {
        return kSocketError;
    }
    datagramHandler_ = std::move(handler);
    udpSocket_->async_receive_from(
        asio::buffer(data, length), senderEndpoint_,
        CloseGuard_Wrap(guard_, [this](const error_code& e, std::size_t n) { HDReceiveFrom(e, n); }));
    return kSocketOK;
}

void SocketAsio::HDReceiveFrom(const error_code& ec, std::size_t bytes) {
    SocketIoHandler handler = datagramHandler_;
    if (!handler) {
        return;
    }
    if (!ec) {
        handler(kSocketOK, bytes);
    } else if (ec == asio::error::eof) {
        handler(kSocketPeerClosed, 0);
    } else {
        handler(kSocketError, 0);
    }
}

// --- the rest ---

bool SocketAsio::hasFixedPeer() { return false; }

int SocketAsio::nativeHandle() { return nativeHandle_.load(); }

void SocketAsio::queueDeferred(std::function<void()> handler, const void* ownerKey) {
    worker_.queueDeferred(std::move(handler), ownerKey);
}

void SocketAsio::cancelDeferred(const void* ownerKey) { worker_.cancelDeferred(ownerKey); }

}  // namespace QNTR
