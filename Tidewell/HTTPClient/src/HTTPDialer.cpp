/*
 * Turns a host and port into one connected socket by walking through the resolved addresses until
 * one accepts. Control runs from dial() through startResolve(), onResolved() and connectNext() to
 * onConnected(), which either returns to connectNext() or ends in finish(). The steps share the
 * dial number, the endpoint list and its cursor; a completion whose number is no longer current
 * changes nothing. Replaced sockets are closed at once but destroyed later.
 */
#include "HTTPDialer.h"

#include "SocketAsio.h"
#include "SocketAsioImp.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <chrono>
#include <utility>

namespace QNTR::Network::HTTP {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

HTTPDialer::HTTPDialer(Worker& worker, CloseGuard guard, bool tls)
    : worker_(worker),
      guard_(std::move(guard)),
      tls_(tls),
      connectTimer_(std::make_unique<asio::steady_timer>(worker.ioService())) {
    if (!tls_) {
        resolver_ = std::make_unique<tcp::resolver>(worker.ioService());
    }
}

HTTPDialer::~HTTPDialer() {
    connectTimer_->cancel();
    if (resolver_) {
        resolver_->cancel();
    }
    // The pointers are taken out under the lock and destroyed after it is released, because
    // destroying a socket may wait for its running completion.
    std::vector<ISocket*> sockets;
    {
        std::lock_guard<std::mutex> lock(socketMutex_);
        sockets.swap(retired_);
        if (socket_ != nullptr) {
            sockets.push_back(socket_);
            socket_ = nullptr;
        }
    }
    for (ISocket* socket : sockets) {
        TDWL2::FactoryDestroySocket(&socket);
    }
}

// Overwrites the pointer without closing the old socket, so callers retire() that one first.
void HTTPDialer::setSocket(ISocket* socket) {
    std::lock_guard<std::mutex> lock(socketMutex_);
    socket_ = socket;
}

void HTTPDialer::dial(const std::string& host, const std::string& port, int connectTimeoutSeconds, DoneHandler done) {
    retire();
    connectTimer_->cancel();
    // From here on, completions of the previous dial fail their number check and cannot touch the
    // state set below.
    const std::uint64_t dial = ++dial_;
    host_ = host;
    port_ = port;
    connectSeconds_ = connectTimeoutSeconds > 0 ? connectTimeoutSeconds : kDialDefaultConnectSeconds;
    done_ = std::move(done);
    endpoints_.clear();
    next_ = 0;
    startResolve(dial);
}

void HTTPDialer::cancel() {
    // The number changes before the close, so the aborted connect is dropped instead of moving on
    // to the next address.
    ++dial_;
    done_ = nullptr;
    connectTimer_->cancel();
    close();
}

void HTTPDialer::startResolve(std::uint64_t dial) {
    if (!tls_) {
        resolver_->async_resolve(
            host_, port_, socketResolveFlags(host_),
            CloseGuard_Wrap(guard_, [this, dial](const error_code& ec, tcp::resolver::results_type r) {
                SocketEndpointList list;
                if (!ec) {
                    for (const auto& entry : r) {
                        list.push_back(SocketEndpoint{entry.endpoint().address(), entry.endpoint().port()});
                    }
                }
                onResolved(dial, ec ? kSocketError : kSocketOK, list);
            }));
        return;
    }
    ISocket* made = nullptr;
    if (TDWL2::FactoryCreateSocket(&made, TDWL2::kSocketTypeTLS, &worker_, false) != TDWL2::kFactoryOK) {
        // Posted rather than called, so that done never runs inside dial().
        worker_.post(CloseGuard_Wrap(guard_, [this, dial] { finish(dial, kDialConnectFailed); }));
        return;
    }
    setSocket(made);
    const std::intptr_t started =
        made->asyncResolve(host_.c_str(), port_.c_str(),
                           CloseGuard_Wrap(guard_, [this, dial](std::intptr_t code, const SocketEndpointList& list) {
                               onResolved(dial, code, list);
                           }));
    if (started != kSocketOK) {
        worker_.post(CloseGuard_Wrap(guard_, [this, dial] { finish(dial, kDialResolveFailed); }));
    }
}

void HTTPDialer::onResolved(std::uint64_t dial, std::intptr_t code, const SocketEndpointList& endpoints) {
    if (dial != dial_) {
        return;
    }
    if (code != kSocketOK || endpoints.empty()) {
        finish(dial, kDialResolveFailed);
        return;
    }
    endpoints_ = endpoints;
    next_ = 0;
    connectNext(dial);
}

// The cursor advances before each attempt, so every continue moves on and the loop ends. With two
// addresses, a failure of the first comes back here with next_ at 1; a failure of the second finds
// next_ at 2 and reports kDialConnectFailed. A TLS dial makes all its attempts on the socket that
// resolved the name.
void HTTPDialer::connectNext(std::uint64_t dial) {
    while (next_ < endpoints_.size()) {
        const SocketEndpoint endpoint = endpoints_[next_++];
        if (!tls_) {
            // A socket of this address's family; the one of a failed address is set aside.
            retire();
            ISocket* made = nullptr;
            if (TDWL2::FactoryCreateSocket(&made, TDWL2::kSocketTypeTCP, &worker_, endpoint.address.is_v4()) !=
                TDWL2::kFactoryOK) {
                continue;
            }
            setSocket(made);
        }
        // The attempt keeps its own pointer because the addresses of one TCP dial share a dial
        // number; the socket tells a late completion of an earlier address from the current one.
        ISocket* const socket = socket_;
        const std::intptr_t started = socket->asyncConnectEndpoint(
            endpoint,
            CloseGuard_Wrap(guard_, [this, dial, socket](std::intptr_t code) { onConnected(dial, socket, code); }),
            connectSeconds_);
        if (started != kSocketOK) {
            continue;
        }
        // The sockets apply no connect time-out of their own: an address that does not answer is
        // closed here, which fails its connect and moves on to the next address.
        connectTimer_->expires_after(std::chrono::seconds(connectSeconds_));
        connectTimer_->async_wait(CloseGuard_Wrap(guard_, [this, dial, socket](const error_code& ec) {
            // A cancelled wait arrives with ec set, but one that had already expired can still
            // arrive without an error, hence the other two checks.
            if (!ec && dial == dial_ && socket == socket_) {
                TDWL_LOG(QNTR::Log::kNotice, "TDWL2::HTTPClient: connect timed out after %d s", connectSeconds_);
                socket->close();
            }
        }));
        return;
    }
    finish(dial, kDialConnectFailed);
}

void HTTPDialer::onConnected(std::uint64_t dial, ISocket* socket, std::intptr_t code) {
    if (dial != dial_ || socket != socket_) {
        return;
    }
    connectTimer_->cancel();
    if (code != kSocketOK) {
        connectNext(dial);
        return;
    }
    finish(dial, kDialConnected);
}

void HTTPDialer::finish(std::uint64_t dial, int result) {
    if (dial != dial_) {
        return;
    }
    connectTimer_->cancel();
    // The handler is moved out before the call because it may start a new dial, which stores its
    // own handler in done_.
    DoneHandler done = std::move(done_);
    done_ = nullptr;
    if (done) {
        done(result);
    }
}

// Leaves the dial number alone: closing during a connect lets the dial go on to its next address,
// whereas cancel() ends it.
void HTTPDialer::close() {
    if (socket_ != nullptr) {
        socket_->close();
    }
}

// Does not destroy the socket, since connectNext() can call this from within that socket's own
// completion.
void HTTPDialer::retire() {
    if (socket_ == nullptr) {
        return;
    }
    socket_->close();
    std::lock_guard<std::mutex> lock(socketMutex_);
    retired_.push_back(socket_);
    socket_ = nullptr;
}

// Several sockets can be waiting: a TCP dial that connects on its third address leaves two here,
// plus the one dial() set aside.
void HTTPDialer::reap() {
    std::vector<ISocket*> sockets;
    {
        std::lock_guard<std::mutex> lock(socketMutex_);
        sockets.swap(retired_);
    }
    for (ISocket* socket : sockets) {
        TDWL2::FactoryDestroySocket(&socket);
    }
}

int HTTPDialer::nativeHandle() const {
    // Held through the call, so the socket cannot be set aside and destroyed while its handle is
    // read.
    std::lock_guard<std::mutex> lock(socketMutex_);
    return socket_ != nullptr ? socket_->nativeHandle() : -1;
}

}  // namespace QNTR::Network::HTTP
