/*
 * Binds a local TCP socket, a UDP socket or both on the Worker's io service and moves datagrams
 * through the UDP one. A received datagram passes the source filter before its handler sees it,
 * and an accepted sender becomes the target of later sends unless a peer was set by hand. The
 * filter and the peer share one mutex, while asynchronous completions run under the close guard,
 * so none of them touches the object once the destructor has closed the guard. A socket must be
 * opened before any transfer, otherwise the call returns kSocketError.
 */
#include "SocketAsioServer.h"

#include <thread>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/socket_base.hpp>

#include "Worker.h"

namespace QNTR {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

// An IPv4-mapped IPv6 address as its IPv4 address, anything else as it is.
asio::ip::address plain(const asio::ip::address& address) {
    // Both sides of the source comparison go through here, because an IPv6 socket can report an
    // IPv4 sender in mapped form and asio treats that as unequal to the plain IPv4 address.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

// The completion code of a datagram operation: the kernel's report that an earlier datagram was
// refused (an ICMP destination-unreachable that a connected UDP socket hears of) is told apart
// from a failure of the socket itself.
std::intptr_t datagramCode(const error_code& ec) {
    if (!ec) {
        return kSocketOK;
    }
    if (ec == asio::error::connection_refused || ec == asio::error::host_unreachable ||
        ec == asio::error::network_unreachable) {
        return kSocketDatagramRefused;
    }
    return kSocketError;
}

}  // namespace

// The peer starts as the unspecified IPv4 address with port 0, a placeholder until setPeer or the
// first accepted datagram replaces it.
SocketAsioServer::SocketAsioServer(Worker& worker) : worker_(worker), guard_(CloseGuard_Reset()), peer_(udp::v4(), 0) {}

SocketAsioServer::~SocketAsioServer() {
    close();
    // After this wait no guarded completion can run, so a doClose that close() posted may never
    // execute. The sockets are therefore closed directly below.
    CloseGuard_WaitClose(guard_);
    error_code ignored;
    if (udpSocket_) {
        udpSocket_->close(ignored);
    }
    if (tcpSocket_) {
        tcpSocket_->close(ignored);
    }
    udpSocket_.reset();
    tcpSocket_.reset();
}

std::intptr_t SocketAsioServer::openTCP(const SocketEndpoint& local) {
    if (tcpSocket_) {
        return kSocketError;
    }
    const tcp::endpoint endpoint(local.address, local.port);
    // The socket stays in a local until open and bind have succeeded, so after an exception
    // tcpSocket_ is still null and openTCP can be tried again.
    auto socket = std::make_unique<tcp::socket>(worker_.ioService());
    socket->open(endpoint.protocol());  // failures throw and leave no socket
    socket->bind(endpoint);
    nativeHandle_.store(socket->native_handle());
    tcpSocket_ = std::move(socket);
    closing_.store(false);
    return kSocketOK;
}

std::intptr_t SocketAsioServer::openUDP(const SocketEndpoint& local) {
    if (udpSocket_) {
        return kSocketError;
    }
    const udp::endpoint endpoint(local.address, local.port);
    auto socket = std::make_unique<udp::socket>(worker_.ioService());
    socket->open(endpoint.protocol());  // failures throw and leave no socket
    socket->bind(endpoint);
    socket->set_option(asio::socket_base::receive_buffer_size(kUdpReceiveBufferBytes));
    nativeHandle_.store(socket->native_handle());
    udpSocket_ = std::move(socket);
    // Rearms close(), which does its work only while this flag is false.
    closing_.store(false);
    return kSocketOK;
}

std::intptr_t SocketAsioServer::setPeer(const SocketEndpoint& peer) {
    std::lock_guard<std::mutex> lock(peerMutex_);
    peer_ = udp::endpoint(peer.address, peer.port);
    // From here on incoming datagrams no longer change the send target, but they are still
    // delivered from any source the filter allows.
    peerFixed_ = true;
    return kSocketOK;
}

std::intptr_t SocketAsioServer::setAllowedSource(const asio::ip::address& address) {
    std::lock_guard<std::mutex> lock(peerMutex_);
    allowedSource_ = plain(address);
    return kSocketOK;
}

// Decides whether a datagram counts and, as a side effect, learns the reply address. Without a
// fixed peer, accepting A and then B makes the next send go to B; a rejected sender leaves the
// peer unchanged.
bool SocketAsioServer::acceptSender(const udp::endpoint& sender) {
    std::lock_guard<std::mutex> lock(peerMutex_);
    if (allowedSource_ && plain(sender.address()) != *allowedSource_) {
        return false;
    }
    if (!peerFixed_) {
        peer_ = sender;
    }
    return true;
}

udp::endpoint SocketAsioServer::currentPeer() {
    std::lock_guard<std::mutex> lock(peerMutex_);
    return peer_;
}

std::intptr_t SocketAsioServer::asyncReceiveFrom(void* data, std::size_t length, SocketIoHandler handler) {
    if (!udpSocket_) {
        return kSocketError;
    }
    startReceive(data, length, std::move(handler));
    return kSocketOK;
}

void SocketAsioServer::startReceive(void* data, std::size_t length, SocketIoHandler handler) {
    // asio writes the source address into the member sender_, which HDReceiveFrom reads
    // afterwards, so only one receive may be pending at a time. The caller's buffer must stay
    // valid until the handler is called.
    udpSocket_->async_receive_from(asio::buffer(data, length), sender_,
                                   CloseGuard_Wrap(guard_, [this, data, length, handler = std::move(handler)](
                                                               const error_code& ec, std::size_t n) {
                                       HDReceiveFrom(data, length, handler, ec, n);
                                   }));
}

void SocketAsioServer::HDReceiveFrom(void* data, std::size_t length, const SocketIoHandler& handler,
                                     const error_code& ec, std::size_t bytes) {
    // An error ends the receive, even a mere kSocketDatagramRefused; the caller has to call
    // asyncReceiveFrom again to go on listening.
    if (ec) {
        if (handler) {
            handler(datagramCode(ec), 0);
        }
        return;
    }
    if (!acceptSender(sender_)) {
        // The handler is copied into the new operation because the reference belongs to the
        // completion now running. The rejected bytes are already in the caller's buffer and the
        // next datagram overwrites them.
        startReceive(data, length, handler);  // not from the device: dropped, wait for the next
        return;
    }
    if (handler) {
        handler(kSocketOK, bytes);
    }
}

std::intptr_t SocketAsioServer::asyncSendTo(const void* data, std::size_t length, SocketIoHandler handler) {
    if (!udpSocket_) {
        return kSocketError;
    }
    // The target is read when the send is started, so a later peer change does not redirect it.
    // asio does not copy the data, which must stay valid until completion.
    udpSocket_->async_send_to(
        asio::buffer(data, length), currentPeer(),
        CloseGuard_Wrap(guard_, [handler = std::move(handler)](const error_code& ec, std::size_t n) {
            if (handler) {
                handler(datagramCode(ec), ec ? 0 : n);
            }
        }));
    return kSocketOK;
}

// With both sockets open the choice would be ambiguous, so the call is refused. For UDP it blocks
// until a datagram passes the filter, and the result is a status code, not the number of bytes.
std::intptr_t SocketAsioServer::receiveSync(void* data, std::size_t length) {
    if (tcpSocket_ && udpSocket_) {
        return kSocketError;
    }
    if (udpSocket_) {
        udp::endpoint sender;
        do {
            udpSocket_->receive_from(asio::buffer(data, length), sender);  // a failure throws
        } while (!acceptSender(sender));
        return kSocketOK;
    }
    return tcpSocket_ ? kSocketOK : kSocketError;
}

// The two transports report failure differently: TCP returns kSocketSendFailed, UDP throws.
std::intptr_t SocketAsioServer::sendSync(const void* data, std::size_t length) {
    if (tcpSocket_ && udpSocket_) {
        return kSocketError;
    }
    if (tcpSocket_) {
        error_code ec;
        tcpSocket_->send(asio::buffer(data, length), 0, ec);
        return ec ? kSocketSendFailed : kSocketOK;
    }
    if (udpSocket_) {
        udpSocket_->send_to(asio::buffer(data, length), currentPeer());  // a failure throws
        return kSocketOK;
    }
    return kSocketError;
}

std::intptr_t SocketAsioServer::close() {
    // Only the first call after an open gets past this exchange; repeated calls return at once.
    if (closing_.exchange(true)) {
        return kSocketOK;
    }
    if (worker_.runThread() == std::this_thread::get_id()) {
        doClose();
    } else {
        // Off the run thread the close is only queued, so the sockets may still be open when
        // close() returns.
        worker_.post(CloseGuard_Wrap(guard_, [this] { doClose(); }));
    }
    return kSocketOK;
}

// Closing cancels pending operations, whose handlers then get kSocketError and 0 bytes if the
// guard is still open. The socket objects are kept, so a later openUDP or openTCP for the same
// transport still returns kSocketError.
void SocketAsioServer::doClose() {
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
}

int SocketAsioServer::nativeHandle() { return nativeHandle_.load(); }

}  // namespace QNTR
