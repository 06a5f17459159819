// The blocking exchange with the register server: one TCP connection (TLS in use), one sealed
// request, one reply frame read whole and opened, then the connection closed. It runs on the
// caller's thread and keeps no state between calls; it shares only the process-wide cipher and
// the certificate pins, both thread-safe.
#include "P2PProtocol.h"
#include "P2PProtocolLog.h"
#include "TLSPinCheck.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// ---- Resources ---------------------------------------------------------------------------------

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

struct ContextDeleter {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SessionDeleter {
    void operator()(SSL* s) const { SSL_free(s); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free_all(b); }
};

// A peer that closes early makes a write raise SIGPIPE; the exchange keeps it blocked on its own
// thread and takes a pending one away before unblocking, so the process never sees it.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~SigpipeBlock() {
        if (!blocked_) {
            return;
        }
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool wasPending_ = false;
    bool blocked_ = false;
};

// ---- Waiting -----------------------------------------------------------------------------------

enum class Wait { kReady, kTimeout, kError };

// Waits until fd is readable or writable, or the deadline passes.
Wait waitFor(int fd, bool forWrite, Clock::time_point deadline, const char* label) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            p2pLog(label, "select timeout.");
            return Wait::kTimeout;
        }
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) {
            return Wait::kReady;
        }
        if (n < 0 && errno != EINTR) {
            p2pLog(label, "select fail. errno = %d", errno);
            return Wait::kError;
        }
    }
}

// ---- Certificate check -------------------------------------------------------------------------

struct RegisterServerCheck {
    std::string host;
    std::uint16_t port = 0;
    bool refused = false;
};

int verifyStateIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The register server decides where every camera route points, so its certificate is checked as
// the library's TLS sockets check theirs (TLSPinCheck): the system trust store with the address
// as the certificate's IP identity first; a certificate that fails is pinned on first use, and
// one that differs from its pin is refused.
int verifyRegisterServer(X509_STORE_CTX* store, void* /*unused*/) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* state =
        ssl != nullptr ? static_cast<RegisterServerCheck*>(SSL_get_ex_data(ssl, verifyStateIndex())) : nullptr;
    if (state == nullptr) {
        return X509_verify_cert(store);
    }
    const QNTR::TLSPinCheck check = QNTR::checkCertificateOrPin(store, state->host, state->port);
    if (check.outcome == QNTR::TLSPinCheck::Outcome::kPinned) {
        // Trusting a first certificate is what the pins are for: a notice, not a failure.
        p2pLogAt(QNTR::Log::kNotice, "handshake",
                 "certificate of %s:%u not verified (%s); trusted on first use, sha256 %s", state->host.c_str(),
                 unsigned{state->port}, check.reason, check.fingerprint.c_str());
    } else if (check.outcome == QNTR::TLSPinCheck::Outcome::kChanged) {
        state->refused = true;
        p2pLog("handshake", "certificate of %s:%u differs from the pinned one (sha256 %s); refused",
               state->host.c_str(), unsigned{state->port}, check.fingerprint.c_str());
    }
    return check.verifyResult;
}

// ---- Steps -------------------------------------------------------------------------------------

bool createSocket(Socket& s, const in_addr& address, std::uint16_t port, std::chrono::milliseconds timeout) {
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0) {
        p2pLog("createSocket", "open socket fail");
        return false;
    }
    const int flags = ::fcntl(s.fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s.fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        p2pLog("createSocket", "ioctl fail. errno = %d", errno);
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr = address;
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        p2pLog("createSocket", "connect fail. errno = %d", errno);
        return false;
    }
    switch (waitFor(s.fd, true, Clock::now() + timeout, "createSocket")) {
    case Wait::kReady:
        break;
    case Wait::kTimeout:
        p2pLog("createSocket", "connect timeout.");
        return false;
    case Wait::kError:
        return false;
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        p2pLog("createSocket", "getsockopt fail. errno = %d", errno);
        return false;
    }
    if (pending != 0) {
        p2pLog("createSocket", "socket error: %d", pending);
        return false;
    }
    return true;
}

// Waits as the last TLS call asked; false when the step must end.
bool waitForTLS(SSL* ssl, int result, int fd, Clock::time_point deadline, const char* label) {
    const int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        return false;
    }
    return waitFor(fd, error == SSL_ERROR_WANT_WRITE, deadline, label) == Wait::kReady;
}

bool handshake(SSL* ssl, int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        if (result == 1) {
            return true;
        }
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const auto* state = static_cast<const RegisterServerCheck*>(SSL_get_ex_data(ssl, verifyStateIndex()));
            if (state == nullptr || !state->refused) {
                char reason[256] = {};
                ERR_error_string_n(ERR_peek_last_error(), reason, sizeof reason);
                p2pLog("handshake", "handshake fail. error = %d (%s)", error, reason);
            }
            return false;
        }
        if (Clock::now() >= deadline) {
            p2pLog("handshake", "timeout.");
            return false;
        }
        if (!waitForTLS(ssl, result, fd, deadline, "handshake")) {
            return false;
        }
    }
}

// Writes all `length` bytes; a stream that asks to retry is waited on until the step's time ends.
bool sendToBIO(BIO* bio, int fd, const char* data, std::size_t length, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < length) {
        const int n = BIO_write(bio, data + sent, static_cast<int>(length - sent));
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (!BIO_should_retry(bio)) {
            p2pLog("sendToBIO", "BIO_write fail. ");
            return false;
        }
        if (Clock::now() >= deadline) {
            p2pLog("sendToBIO", "timeout.");
            return false;
        }
        if (waitFor(fd, BIO_should_write(bio) != 0, deadline, "sendToBIO") != Wait::kReady) {
            return false;
        }
    }
    return true;
}

enum class Received { kWhole, kShort, kOversized, kFailed };

// Reads one frame: the length word, then exactly the L bytes it announces. The frame is whole
// only when all 4 + L bytes came; L must leave room for the zero an opened frame ends with.
Received recvFromBIO(BIO* bio, int fd, std::span<char> buffer, std::size_t& got, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t want = kP2PLengthWordSize;
    got = 0;
    while (got < want) {
        const int n = BIO_read(bio, buffer.data() + got, static_cast<int>(want - got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (want == kP2PLengthWordSize && got == kP2PLengthWordSize) {
                const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
                const std::uint64_t length =
                    (std::uint64_t{b[0]} << 24) | (std::uint64_t{b[1]} << 16) | (std::uint64_t{b[2]} << 8) | b[3];
                if (length > buffer.size() - kP2PLengthWordSize - 1) {
                    return Received::kOversized;
                }
                want += static_cast<std::size_t>(length);
            }
            continue;
        }
        if (!BIO_should_retry(bio)) {
            if (n == 0 || got > 0) {
                return Received::kShort;  // the peer ended the stream before the frame was whole
            }
            p2pLog("recvFromBIO", "BIO_read fail. ");
            return Received::kFailed;
        }
        if (Clock::now() >= deadline) {
            p2pLog("recvFromBIO", "timeout.");
            return Received::kFailed;
        }
        if (waitFor(fd, BIO_should_write(bio) != 0, deadline, "recvFromBIO") != Wait::kReady) {
            return Received::kFailed;
        }
    }
    return Received::kWhole;
}

void shutdownTLS(SSL* ssl, int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        ERR_clear_error();
        const int result = SSL_shutdown(ssl);
        if (result >= 0) {
            return;
        }
        const int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_SYSCALL) {
            return;
        }
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            p2pLog("shutdown", "SSL_shutdown fail. error = %d", error);
            return;
        }
        if (Clock::now() >= deadline) {
            p2pLog("shutdown", "timeout.");
            return;
        }
        if (!waitForTLS(ssl, result, fd, deadline, "shutdown")) {
            return;
        }
    }
}

bool parseHostAndPort(const char* host, int port, in_addr& address, const char* label) {
    if (host == nullptr || inet_pton(AF_INET, host, &address) != 1) {
        p2pLog(label, "host must be a dotted IPv4 address");
        return false;
    }
    if (port < 1 || port > 65535) {
        p2pLog(label, "port %d out of range 1-65535", port);
        return false;
    }
    return true;
}

}  // namespace

bool sendAndReceive(const char* host, int port, std::span<char> buffer, bool useTLS,
                    const P2PExchangeTimeouts& timeouts) {
    in_addr address{};
    if (!parseHostAndPort(host, port, address, "sendAndReceive")) {
        return false;
    }
    // Sealed before anything is opened: without a key nothing goes out.
    if (!installP2PSharedKey("sendAndReceive")) {
        return false;
    }
    const int frameSize = sealFrame(buffer);
    if (frameSize < 0) {
        p2pLog("sendAndReceive", "send fail");
        return false;
    }
    const SigpipeBlock noSigpipe;
    Socket socket;
    if (!createSocket(socket, address, static_cast<std::uint16_t>(port), timeouts.connect)) {
        return false;
    }

    std::unique_ptr<SSL_CTX, ContextDeleter> context;
    std::unique_ptr<SSL, SessionDeleter> session;
    RegisterServerCheck verify{host, static_cast<std::uint16_t>(port), false};
    std::unique_ptr<BIO, BioDeleter> stream;
    if (useTLS) {
        context.reset(SSL_CTX_new(TLS_client_method()));
        if (!context) {
            p2pLog("handshake", "SSL_CTX_new fail");
            return false;
        }
        SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
        if (SSL_CTX_set_default_verify_paths(context.get()) != 1) {
            ERR_clear_error();  // without a trust store every certificate goes through the pins
        }
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(context.get(), &verifyRegisterServer, nullptr);
        session.reset(SSL_new(context.get()));
        if (!session || SSL_set_fd(session.get(), socket.fd) != 1 ||
            SSL_set_ex_data(session.get(), verifyStateIndex(), &verify) != 1 ||
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session.get()), host) != 1) {
            p2pLog("handshake", "SSL_new fail");
            return false;
        }
        if (!handshake(session.get(), socket.fd, timeouts.step)) {
            return false;
        }
        stream.reset(BIO_new(BIO_f_ssl()));
        if (stream) {
            BIO_set_ssl(stream.get(), session.get(), BIO_NOCLOSE);
        }
    } else {
        stream.reset(BIO_new_socket(socket.fd, BIO_NOCLOSE));
    }
    if (!stream) {
        p2pLog("sendAndReceive", "BIO_new fail");
        return false;
    }
    BIO_set_nbio(stream.get(), 1);

    bool ok = sendToBIO(stream.get(), socket.fd, buffer.data(), static_cast<std::size_t>(frameSize), timeouts.step);
    if (!ok) {
        p2pLog("sendAndReceive", "send fail");
    } else {
        std::memset(buffer.data(), 0, buffer.size());
        std::size_t got = 0;
        switch (recvFromBIO(stream.get(), socket.fd, buffer, got, timeouts.step)) {
        case Received::kWhole:
            ok = openFrame(buffer, got, "sendAndReceive") >= 0;
            break;
        case Received::kShort:
            p2pLog("sendAndReceive",
                   got < kP2PLengthWordSize ? "invalid response" : "invalid response: reply cut short");
            ok = false;
            break;
        case Received::kOversized:
            p2pLog("sendAndReceive", "invalid response: length word past the buffer");
            ok = false;
            break;
        case Received::kFailed:
            p2pLog("sendAndReceive", "receive fail");
            ok = false;
            break;
        }
        if (!ok) {
            std::memset(buffer.data(), 0, buffer.size());
        }
    }
    stream.reset();
    // A session that failed may be in an error state where a shutdown is not allowed; the
    // socket is closed either way.
    if (session && ok) {
        shutdownTLS(session.get(), socket.fd, timeouts.step);
    }
    return ok;
}

namespace {

// Composes request `type`, runs the exchange and parses the reply as that kind; null with a log
// line under `label` on any failure or a reply other than "Success".
std::unique_ptr<P2PProtocolInfo> askRegisterServer(int type, const char* host, int port,
                                                   const P2PRequestContext& context, bool useTLS,
                                                   const P2PExchangeTimeouts& timeouts, const char* label,
                                                   const char* refusal) {
    char buffer[kP2PRegisterBufferSize] = {};
    if (composeRequestJSON(type, buffer, context) < 0) {
        p2pLog(label, "compose fail");
        return nullptr;
    }
    if (!sendAndReceive(host, port, buffer, useTLS, timeouts)) {
        return nullptr;
    }
    auto info = parseResponseMessage(type, buffer);
    if (!info) {
        p2pLog(label, "parse fail");
        return nullptr;
    }
    if (info->responseCode != eP2PResponseSuccess) {
        p2pLog(label, "%s", refusal);
        return nullptr;
    }
    return info;
}

}  // namespace

std::unique_ptr<t_P2PCameraInfo> getCameraInfo(const char* host, int port, const char* deviceID, bool useTLS,
                                               const P2PExchangeTimeouts& timeouts) {
    P2PRequestContext context;
    context.cameraID = deviceID;
    auto info = askRegisterServer(eP2PRequestGetCameraInfo, host, port, context, useTLS, timeouts, "getCameraInfo",
                                  "get camera info fail");
    if (!info) {
        return nullptr;
    }
    return std::move(static_cast<P2PProtocolInfoGetCameraInfo&>(*info).cameraInfo);
}

std::unique_ptr<t_P2PServerList> getP2PServerList(const char* host, int port, bool useTLS,
                                                  const P2PExchangeTimeouts& timeouts) {
    auto info = askRegisterServer(eP2PRequestGetP2PServerList, host, port, {}, useTLS, timeouts, "getP2PServerList",
                                  "get p2p server list fail");
    if (!info) {
        return nullptr;
    }
    return std::move(static_cast<P2PProtocolInfoGetP2PServerList&>(*info).serverList);
}
