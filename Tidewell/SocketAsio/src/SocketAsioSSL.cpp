#include "SocketAsioSSL.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "SocketAsioImp.h"
#include "TLSPinCheck.h"
#include "TLSPinStore.h"
#include "TidewellLog.h"
#include "Worker.h"

namespace QNTR {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kCloseWaitStep = std::chrono::microseconds(16000);

// What the certificate check of one connection needs and what it found.
struct VerifyState {
    std::string host;  // the host text the application connects to: server name and pin key
    std::uint16_t port = 0;
    bool refused = false;  // the certificate differs from the pinned one
};

int verifyStateIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The sockets' certificate check (TLSPinCheck): the full check first, the pin of the host and
// port where it fails.
int verifyCertificate(X509_STORE_CTX* store, void* /*unused*/) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* state = ssl != nullptr ? static_cast<VerifyState*>(SSL_get_ex_data(ssl, verifyStateIndex())) : nullptr;
    if (state == nullptr) {
        return X509_verify_cert(store);
    }
    const TLSPinCheck check = checkCertificateOrPin(store, state->host, state->port);
    switch (check.outcome) {
    case TLSPinCheck::Outcome::kPinned:
        TDWL_LOG(QNTR::Log::kNotice,
                 "SocketAsioSSL: certificate of %s:%u not verified (%s); trusted on first use, sha256 %s",
                 state->host.c_str(), static_cast<unsigned>(state->port), check.reason, check.fingerprint.c_str());
        break;
    case TLSPinCheck::Outcome::kChanged:
        state->refused = true;
        // Said once for each certificate refused: a device that keeps offering it is tried
        // again now and then, and the application tells the user of it.
        if (check.repeatedRefusal) {
            break;
        }
        TDWL_LOG(QNTR::Log::kError,
                 "SocketAsioSSL: certificate of %s:%u differs from the pinned one (sha256 %s, %s); refused",
                 state->host.c_str(), static_cast<unsigned>(state->port), check.fingerprint.c_str(), check.reason);
        break;
    default:
        break;
    }
    return check.verifyResult;
}

bool isEndOfStream(const error_code& ec) { return ec == asio::error::eof || ec == asio::error::shut_down; }

// The peer closed the TCP connection without a TLS close notification.
bool isTruncated(const error_code& ec) {
    if (ec == ssl::error::stream_truncated) {
        return true;
    }
    if (ec.category() != asio::error::get_ssl_category()) {
        return false;
    }
    const auto code = static_cast<unsigned long>(static_cast<unsigned int>(ec.value()));
    if (ERR_GET_LIB(code) != ERR_LIB_SSL) {
        return false;
    }
#ifdef SSL_R_SHORT_READ
    if (ERR_GET_REASON(code) == SSL_R_SHORT_READ) {
        return true;
    }
#endif
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
    if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return true;
    }
#endif
    return false;
}

}  // namespace

// One connection: the TLS stream over its TCP socket and what belongs to it. Shared by the
// socket and every asio operation running on it.
struct SocketAsioSSL::Connection {
    enum class Phase { kHandshakePending, kHandshaking, kReady, kFailed };

    Connection(asio::io_context& io, std::shared_ptr<ssl::context> tlsContext)
        : context(std::move(tlsContext)), stream(io, *context) {}

    // Sets the certificate check and the server name for host and port.
    void prepare(const std::string& host, std::uint16_t port) {
        verify.host = host;
        verify.port = port;
        SSL* ssl = stream.native_handle();
        SSL_set_ex_data(ssl, verifyStateIndex(), &verify);
        error_code ec;
        std::string literal = host;
        const std::size_t zone = literal.find('%');
        if (zone != std::string::npos) {
            literal.erase(zone);
        }
        asio::ip::make_address(literal, ec);
        if (!ec) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), literal.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, host.c_str());
            SSL_set1_host(ssl, host.c_str());
        }
    }

    std::shared_ptr<ssl::context> context;  // the TLS object refers to it
    ssl::stream<tcp::socket> stream;
    Phase phase = Phase::kHandshakePending;
    VerifyState verify;
    std::vector<std::uint8_t> readBuffer;
    // A TLS read requested while the handshake runs starts when it has finished.
    bool readDeferred = false;
    void* deferredData = nullptr;
    std::size_t deferredLength = 0;
};

namespace {

// The client context every TLS socket of the process shares. Loading the system trust store
// costs 20-30 ms of CPU, which a context per socket paid for every connection; the context is
// not changed after it is made (the per-connection check state hangs on each TLS object), and
// OpenSSL lets many threads make TLS objects from one context.
std::shared_ptr<ssl::context> sharedClientContext() {
    static const std::shared_ptr<ssl::context> context = [] {
        auto made = std::make_shared<ssl::context>(ssl::context::sslv23_client);
        SSL_CTX* ctx = made->native_handle();
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
            // Without a trust store every certificate goes through the pins.
            TDWL_LOG(QNTR::Log::kError, "SocketAsioSSL: no system trust store");
            ERR_clear_error();
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(ctx, &verifyCertificate, nullptr);
        return made;
    }();
    return context;
}

}  // namespace

SocketAsioSSL::SocketAsioSSL(Worker& worker)
    : worker_(worker),
      guard_(CloseGuard_Reset()),
      context_(sharedClientContext()),
      resolver_(std::make_shared<tcp::resolver>(worker.ioService())) {
    connection_ = std::make_shared<Connection>(worker_.ioService(), context_);
}

SocketAsioSSL::~SocketAsioSSL() {
    closing_.store(true);
    CloseGuard_WaitClose(guard_);
    // No guarded work of this socket runs any more. asio's TLS operations continue on the run
    // thread without the guard, so the TCP socket under them is closed there as well; the
    // connection itself lives on in the operations that still hold it.
    auto finalClose = [connection = std::move(connection_), resolver = std::move(resolver_)] {
        error_code ignored;
        if (connection) {
            connection->stream.lowest_layer().close(ignored);
        }
        if (resolver) {
            resolver->cancel();
        }
    };
    if (onRunThread()) {
        finalClose();
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    worker_.post([finalClose, done] {
        finalClose();
        done->store(true);
    });
    while (!done->load()) {
        std::this_thread::sleep_for(kCloseWaitStep);
    }
}

bool SocketAsioSSL::onRunThread() const { return worker_.runThread() == std::this_thread::get_id(); }

template <typename Handler>
void SocketAsioSSL::postGuarded(Handler handler) {
    worker_.post(CloseGuard_Wrap(guard_, std::move(handler)));
}

std::intptr_t SocketAsioSSL::open() { return kSocketError; }
std::intptr_t SocketAsioSSL::shutdown() { return kSocketError; }
std::intptr_t SocketAsioSSL::asyncResolveUDP(const char*, const char*, SocketResolveHandler) { return kSocketError; }
std::intptr_t SocketAsioSSL::asyncConnectEndpointUDP(const SocketEndpoint&, SocketResultHandler) {
    return kSocketError;
}
std::intptr_t SocketAsioSSL::sendSync(const void*, std::size_t) { return kSocketError; }
std::intptr_t SocketAsioSSL::receiveSync(void*, std::size_t) { return kSocketError; }
std::intptr_t SocketAsioSSL::asyncWriteAll(asio::streambuf&, SocketIoHandler) { return kSocketError; }
std::intptr_t SocketAsioSSL::asyncRead(asio::streambuf&, SocketIoHandler) { return kSocketError; }
std::intptr_t SocketAsioSSL::asyncJoinMulticast(void*, std::size_t, const char*, const char*, std::uint16_t,
                                                SocketIoHandler) {
    return kSocketError;
}
std::intptr_t SocketAsioSSL::asyncReceiveDatagram(void*, std::size_t, SocketIoHandler) { return kSocketError; }
bool SocketAsioSSL::hasFixedPeer() { return false; }
int SocketAsioSSL::nativeHandle() { return nativeHandle_.load(); }
void SocketAsioSSL::queueDeferred(std::function<void()> handler, const void* ownerKey) {
    worker_.queueDeferred(std::move(handler), ownerKey);
}
void SocketAsioSSL::cancelDeferred(const void* ownerKey) { worker_.cancelDeferred(ownerKey); }
TLSError SocketAsioSSL::lastTLSError() const { return lastError_.load(); }

// --- close ---

std::intptr_t SocketAsioSSL::close() {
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

void SocketAsioSSL::doClose() {
    if (connection_) {
        error_code ignored;
        connection_->stream.lowest_layer().close(ignored);
        abandonDeferredRead(*connection_);
    }
    failQueuedWrites(true, false);
    // The next connect and write handshake again, on a fresh TLS object.
    connection_ = std::make_shared<Connection>(worker_.ioService(), context_);
    nativeHandle_.store(-1);
}

// --- resolution and connection ---

std::intptr_t SocketAsioSSL::asyncResolve(const char* host, const char* service, SocketResolveHandler handler) {
    if (!resolver_ || host == nullptr) {
        return kSocketError;
    }
    closing_.store(false);
    resolveHandler_ = std::move(handler);
    host_ = host;
    resolver_->async_resolve(
        host_, service != nullptr ? service : "", socketResolveFlags(host_),
        CloseGuard_Wrap(guard_, [this](const error_code& ec, tcp::resolver::results_type r) { HDResolve(ec, r); }));
    return kSocketOK;
}

void SocketAsioSSL::HDResolve(const error_code& ec, const tcp::resolver::results_type& results) {
    SocketResolveHandler handler = resolveHandler_;
    if (!handler) {
        return;
    }
    if (ec) {
        handler(kSocketError, SocketEndpointList{});
        return;
    }
    SocketEndpointList list;
    for (const auto& entry : results) {
        list.push_back(SocketEndpoint{entry.endpoint().address(), entry.endpoint().port()});
    }
    handler(kSocketOK, list);
}

std::intptr_t SocketAsioSSL::asyncConnectEndpoint(const SocketEndpoint& endpoint, SocketResultHandler handler,
                                                  int /*timeoutSeconds*/) {
    closing_.store(false);
    connectHandler_ = std::move(handler);
    postGuarded([this, host = host_, endpoint] { startConnect(host, endpoint); });
    return kSocketOK;
}

void SocketAsioSSL::startConnect(const std::string& host, const SocketEndpoint& endpoint) {
    if (connection_) {
        error_code ignored;
        connection_->stream.lowest_layer().close(ignored);
        abandonDeferredRead(*connection_);
    }
    auto connection = std::make_shared<Connection>(worker_.ioService(), context_);
    connection_ = connection;
    lastError_.store(TLSError::kNone);
    connection->prepare(host.empty() ? endpoint.address.to_string() : host, endpoint.port);
    connection->stream.lowest_layer().async_connect(
        tcp::endpoint(endpoint.address, endpoint.port),
        CloseGuard_Wrap(guard_, [this, connection](const error_code& ec) { HDConnect(connection, ec); }));
}

void SocketAsioSSL::HDConnect(const std::shared_ptr<Connection>& connection, const error_code& ec) {
    if (!ec) {
        nativeHandle_.store(connection->stream.lowest_layer().native_handle());
    }
    SocketResultHandler handler = connectHandler_;
    if (handler) {
        handler(ec ? kSocketError : kSocketOK);
    }
}

// --- writes ---

std::intptr_t SocketAsioSSL::asyncWrite(const void* data, std::size_t length, SocketIoHandler handler, bool raw) {
    auto write = std::make_shared<PendingWrite>();
    if (length > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        write->bytes.assign(bytes, bytes + length);
    }
    write->handler = std::move(handler);
    write->raw = raw;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        writes_.push_back(std::move(write));
        if (writing_) {
            return kSocketOK;
        }
        writing_ = true;
    }
    postGuarded([this] { pumpWrites(); });
    return kSocketOK;
}

// Starts the front write (or the handshake it needs). Runs on the run thread, posted by the
// request that found the queue idle or by the completion of the write before.
void SocketAsioSSL::pumpWrites() {
    WritePtr front;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (writes_.empty()) {
            writing_ = false;
            return;
        }
        front = writes_.front();
    }
    const std::shared_ptr<Connection> connection = connection_;
    auto completion = CloseGuard_Wrap(
        guard_, [this, connection, front](const error_code& ec, std::size_t n) { HDWrite(front, ec, n); });
    if (front->raw) {
        asio::async_write(connection->stream.next_layer(), asio::buffer(front->bytes), std::move(completion));
        return;
    }
    switch (connection->phase) {
    case Connection::Phase::kHandshakePending:
        connection->phase = Connection::Phase::kHandshaking;
        connection->stream.async_handshake(
            ssl::stream_base::client,
            CloseGuard_Wrap(guard_, [this, connection](const error_code& ec) { HDHandshake(connection, ec); }));
        return;
    case Connection::Phase::kHandshaking:
        return;  // HDHandshake goes on
    case Connection::Phase::kFailed:
        HDWrite(front, asio::error::connection_aborted, 0);
        return;
    case Connection::Phase::kReady:
        asio::async_write(connection->stream, asio::buffer(front->bytes), std::move(completion));
        return;
    }
}

void SocketAsioSSL::HDHandshake(const std::shared_ptr<Connection>& connection, const error_code& ec) {
    if (connection != connection_) {
        // Closed or replaced while the handshake ran: the write that waited for it belonged to
        // that connection and fails; the writes behind it go to the current one.
        WritePtr front;
        {
            std::lock_guard<std::mutex> lock(writeMutex_);
            if (!writes_.empty()) {
                front = writes_.front();
            } else {
                writing_ = false;
            }
        }
        if (front) {
            HDWrite(front, asio::error::operation_aborted, 0);
        }
        return;
    }
    if (!ec) {
        connection->phase = Connection::Phase::kReady;
        pumpWrites();
        if (connection->readDeferred) {
            connection->readDeferred = false;
            if (connection == connection_) {
                startRead(connection->deferredData, connection->deferredLength, false);
            }
        }
        return;
    }
    connection->phase = Connection::Phase::kFailed;
    lastError_.store(connection->verify.refused ? TLSError::kCertificateChanged : TLSError::kHandshakeFailed);
    // Every TLS write waiting for this handshake fails; raw writes behind them still go out.
    failQueuedWrites(false, true);
    if (connection->readDeferred) {
        connection->readDeferred = false;
        deliverRead(ec, 0);
    }
}

void SocketAsioSSL::HDWrite(const WritePtr& write, const error_code& ec, std::size_t bytes) {
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        const auto it = std::find(writes_.begin(), writes_.end(), write);
        if (it != writes_.end()) {
            writes_.erase(it);
        }
        more = !writes_.empty();
        writing_ = more;
    }
    if (more) {
        postGuarded([this] { pumpWrites(); });
    }
    if (write->handler) {
        if (ec) {
            write->handler(kSocketError, 0);
        } else {
            write->handler(kSocketOK, bytes);
        }
    }
}

// Takes writes out of the queue and completes them with (-1, 0), each in its own posted
// completion: keepFront leaves the write that is on the wire, keepRaw leaves raw writes.
void SocketAsioSSL::failQueuedWrites(bool keepFront, bool keepRaw) {
    std::vector<WritePtr> failed;
    bool restart = false;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        std::deque<WritePtr> kept;
        for (std::size_t i = 0; i < writes_.size(); ++i) {
            const WritePtr& write = writes_[i];
            if ((keepFront && i == 0) || (keepRaw && write->raw)) {
                kept.push_back(write);
            } else {
                failed.push_back(write);
            }
        }
        writes_.swap(kept);
        if (!keepFront) {
            // Nothing of this queue is on the wire: go on with what is left, if anything.
            writing_ = !writes_.empty();
            restart = writing_;
        }
    }
    for (const WritePtr& write : failed) {
        if (write->handler) {
            postGuarded([write] { write->handler(kSocketError, 0); });
        }
    }
    if (restart) {
        postGuarded([this] { pumpWrites(); });
    }
}

// --- reads ---

std::intptr_t SocketAsioSSL::asyncReadSome(void* data, std::size_t length, SocketIoHandler handler, int /*ignored*/,
                                           bool raw) {
    readHandler_ = std::move(handler);
    postGuarded([this, data, length, raw] { startRead(data, length, raw); });
    return kSocketOK;
}

std::intptr_t SocketAsioSSL::asyncReadSomeDirect(void* data, std::size_t length, void* context,
                                                 SocketReadCallback function, int /*ignored*/, bool raw) {
    directContext_ = context;
    directFunction_ = function;
    postGuarded([this, data, length, raw] { startRead(data, length, raw); });
    return kSocketOK;
}

void SocketAsioSSL::startRead(void* data, std::size_t length, bool raw) {
    const std::shared_ptr<Connection> connection = connection_;
    if (!raw && (connection->phase == Connection::Phase::kHandshakePending ||
                 connection->phase == Connection::Phase::kHandshaking)) {
        connection->readDeferred = true;
        connection->deferredData = data;
        connection->deferredLength = length;
        return;
    }
    if (!raw && connection->phase == Connection::Phase::kFailed) {
        deliverRead(asio::error::connection_aborted, 0);
        return;
    }
    const std::size_t chunk = std::min(length, kReadChunk);
    if (connection->readBuffer.size() < chunk) {
        connection->readBuffer.resize(chunk);
    }
    auto completion = CloseGuard_Wrap(
        guard_, [this, connection, data](const error_code& ec, std::size_t n) { HDRead(connection, data, ec, n); });
    const asio::mutable_buffer target(connection->readBuffer.data(), chunk);
    if (raw) {
        connection->stream.next_layer().async_read_some(target, std::move(completion));
    } else {
        connection->stream.async_read_some(target, std::move(completion));
    }
}

// A TLS read that waited for a handshake on a connection that is closed or replaced completes
// as cancelled (posted: close() may run inside the caller's own call).
void SocketAsioSSL::abandonDeferredRead(Connection& connection) {
    if (!connection.readDeferred) {
        return;
    }
    connection.readDeferred = false;
    postGuarded([this] { deliverRead(asio::error::operation_aborted, 0); });
}

void SocketAsioSSL::HDRead(const std::shared_ptr<Connection>& connection, void* data, const error_code& ec,
                           std::size_t bytes) {
    if (!ec && bytes > 0) {
        std::memcpy(data, connection->readBuffer.data(), bytes);
    }
    deliverRead(ec, bytes);
}

void SocketAsioSSL::deliverRead(const error_code& ec, std::size_t bytes) {
    if (directFunction_ != nullptr) {
        if (!ec) {
            directFunction_(directContext_, kSocketOK, bytes);
        } else if (isEndOfStream(ec)) {
            directFunction_(directContext_, kSocketPeerClosed, 0);
        } else if (ec == asio::error::operation_aborted) {
            directFunction_(directContext_, kSocketClosedLocally, 0);
        } else {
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
    } else if (isEndOfStream(ec) || isTruncated(ec)) {
        handler(kSocketPeerClosed, 0);
    } else if (ec == asio::error::operation_aborted) {
        handler(kSocketClosedLocally, 0);
    } else {
        handler(kSocketError, 0);
    }
}

}  // namespace QNTR
