// Connecting one socket to an HTTP server for the client and the tunnel halves: the host is
// resolved for both address families and each address is tried in turn, each attempt bounded by
// a connect time-out.
#pragma once

#include "CloseGuard.h"
#include "ISocket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace QNTR {
class Worker;
}

namespace QNTR::Network::HTTP {

// Results of a dial.
inline constexpr int kDialConnected = 0;
inline constexpr int kDialResolveFailed = 1;  // the name gave no address
inline constexpr int kDialConnectFailed = 2;  // no address took the connection (or no socket)

// Seconds a connect attempt may take when the caller names no time-out.
inline constexpr int kDialDefaultConnectSeconds = 5;

// Resolution: a TLS socket resolves through its own asyncResolve (it needs the host for the
// server name and the certificate pin, and resolves both families). For TCP the dialer resolves
// itself with no family given - a dot in a host name says nothing about the family - and makes a
// socket of each address's family; numeric addresses (loopback included) are taken as they are,
// without the address-configured filter, so 127.0.0.1 and ::1 work in a network namespace that
// has nothing but a loopback. The socket factory cannot do this: its TCP socket resolves the one
// family it was opened for.
//
// Ownership and threads: the dialer belongs to one owner (the client or a tunnel half) and is
// used on the owner's Worker thread only, except nativeHandle() which any thread may call. It
// owns every socket it made: the current one, and the ones set aside (by a new dial, a failed
// address, or retire()) that stay open to the end of their completions and are destroyed by
// reap() or the destructor. Its completions (resolver, connect, connect timer) are wrapped with
// the owner's close guard, so none runs once the owner's destructor has closed it; each also
// carries the number of its dial, so that a completion of an earlier dial is dropped. Call reap()
// and the destructor outside the completions of the sockets being destroyed (a socket waits for
// its own running completion when destroyed); the destructor runs with the guard closed.
class HTTPDialer {
public:
    using DoneHandler = std::function<void(int result)>;

    HTTPDialer(Worker& worker, CloseGuard guard, bool tls);
    ~HTTPDialer();

    HTTPDialer(const HTTPDialer&) = delete;
    HTTPDialer& operator=(const HTTPDialer&) = delete;

    // Sets the current socket aside, then resolves and connects a new one. done follows once,
    // from a completion (never inline), unless a later dial or cancel() comes first.
    void dial(const std::string& host, const std::string& port, int connectTimeoutSeconds, DoneHandler done);
    // Drops the dial in progress (its done never follows) and closes the current socket.
    void cancel();

    // The socket of the last dial (connected once done reported kDialConnected), or null.
    ISocket* socket() const { return socket_; }
    // Closes the current socket; its pending operations complete with their cancellation codes.
    void close();
    // Closes the current socket and sets it aside; socket() is null afterwards.
    void retire();
    // Destroys the sockets set aside.
    void reap();
    // The native handle of the current socket, -1 without one. Any thread.
    int nativeHandle() const;

private:
    void startResolve(std::uint64_t dial);
    void onResolved(std::uint64_t dial, std::intptr_t code, const SocketEndpointList& endpoints);
    void connectNext(std::uint64_t dial);
    void onConnected(std::uint64_t dial, ISocket* socket, std::intptr_t code);
    void finish(std::uint64_t dial, int result);
    void setSocket(ISocket* socket);

    Worker& worker_;
    CloseGuard guard_;
    const bool tls_;
    std::unique_ptr<boost::asio::ip::tcp::resolver> resolver_;
    std::unique_ptr<boost::asio::steady_timer> connectTimer_;

    std::uint64_t dial_ = 0;  // number of the dial in progress (0: none)
    std::string host_;
    std::string port_;
    int connectSeconds_ = kDialDefaultConnectSeconds;
    DoneHandler done_;
    SocketEndpointList endpoints_;
    std::size_t next_ = 0;

    mutable std::mutex socketMutex_;  // the current socket pointer, for nativeHandle()
    ISocket* socket_ = nullptr;
    std::vector<ISocket*> retired_;
};

}  // namespace QNTR::Network::HTTP
