// The socket server: a locally bound UDP socket (the RTP and RTCP client ports of RTSP over UDP)
// that takes datagrams from the device it serves and sends datagrams to one peer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "CloseGuard.h"
#include "ISocket.h"

namespace QNTR {

class Worker;

// Datagrams: once the owner has named the device's address with setAllowedSource, a datagram
// from any other address is dropped and the receive is armed again with the same buffer and
// handler; only datagrams from that address complete a receive. (An IPv4 address also matches
// its IPv4-mapped IPv6 form, as a dual-stack socket reports it.) Until then every sender is
// taken.
//
// Peer: setPeer fixes the peer of asyncSendTo; later datagrams do not move it. Without setPeer
// the peer is the sender of the last datagram taken (the RTCP port answers whoever reports).
//
// Ownership and threads
//
// Buffers: the caller's receive or send buffer must stay valid and untouched from the request
// until its completion, or until the server has been destroyed. The sender endpoint that asio
// fills is a member of the server.
//
// Lifetime: the server is owned by whoever called FactoryCreateSocketServer. Every completion
// carries a copy of the close guard (and the server's address) and runs only while the server
// is alive; the destructor marks the guard closed (waiting for a completion that runs), then
// closes and frees the sockets, which takes their pending operations out of the reactor.
//
// Threads: completions run on the Worker's run thread, one at a time. Requests may come from any
// thread; a caller keeps at most one receive and one send outstanding. Peer and source filter
// are locked and may be set from anywhere. close() closes on the run thread (directly when
// called there, else posted). Never destroy a server from inside one of its own completions.
//
// The completion is a plain SocketIoHandler argument rather than a type-erased holder: a holder
// of the wrong type could only fail at completion time.
class SocketAsioServer final : public ISocketServer {
public:
    explicit SocketAsioServer(Worker& worker);
    ~SocketAsioServer() override;

    static constexpr int kUdpReceiveBufferBytes = 0x80000;

    std::intptr_t openTCP(const SocketEndpoint& local) override;
    std::intptr_t openUDP(const SocketEndpoint& local) override;
    std::intptr_t setPeer(const SocketEndpoint& peer) override;
    std::intptr_t setAllowedSource(const boost::asio::ip::address& address) override;
    std::intptr_t asyncReceiveFrom(void* data, std::size_t length, SocketIoHandler handler) override;
    std::intptr_t asyncSendTo(const void* data, std::size_t length, SocketIoHandler handler) override;
    std::intptr_t receiveSync(void* data, std::size_t length) override;
    std::intptr_t sendSync(const void* data, std::size_t length) override;
    std::intptr_t close() override;
    int nativeHandle() override;

private:
    void startReceive(void* data, std::size_t length, SocketIoHandler handler);
    void HDReceiveFrom(void* data, std::size_t length, const SocketIoHandler& handler,
                       const boost::system::error_code& ec, std::size_t bytes);
    void doClose();
    bool acceptSender(const boost::asio::ip::udp::endpoint& sender);
    boost::asio::ip::udp::endpoint currentPeer();

    Worker& worker_;
    CloseGuard guard_;
    std::unique_ptr<boost::asio::ip::tcp::socket> tcpSocket_;
    std::unique_ptr<boost::asio::ip::udp::socket> udpSocket_;
    boost::asio::ip::udp::endpoint sender_;  // filled by the receive in flight

    std::mutex peerMutex_;
    boost::asio::ip::udp::endpoint peer_;  // IPv4 any, port 0 until set
    bool peerFixed_ = false;
    std::optional<boost::asio::ip::address> allowedSource_;

    std::atomic<bool> closing_{false};
    std::atomic<int> nativeHandle_{-1};
};

}  // namespace QNTR
