/*
 * Runs the GET half as a chain of completions on the Worker thread: dial, write the composed
 * request, read until the reply head is whole, then hand the body to the session piece by piece. A
 * 401 or 407 whose challenge the composer accepts leads back to start() on a new connection.
 * Completions carry the socket they were started on and are dropped when the dialer has moved to
 * another. Four flags decide whether another read may start, and one read at most is outstanding
 * on the current socket.
 */
#include "TunnelGetHttp.h"

#include "HTTPTunnel.h"
#include "TidewellLog.h"

#include <memory>
#include <string_view>
#include <vector>

namespace QNTR::Network::HTTP {

TunnelGetHttp::TunnelGetHttp(HTTPTunnelSession& session)
    : session_(session), dialer_(session.worker(), session.guard(), session.tls()) {}

TunnelGetHttp::~TunnelGetHttp() = default;

void TunnelGetHttp::start() {
    if (closed_) {
        return;
    }
    // An authentication retry also comes through here, so the refused reply's head must be
    // forgotten before the new one is parsed.
    reader_.reset();
    readPending_ = false;
    std::string host;
    std::string port;
    {
        // The block ends the lock before dialing; host and port are copied because they are used
        // after it.
        auto lock = session_.lockComposer();
        host = session_.composer().connectHost();
        port = session_.composer().connectPort();
    }
    dialer_.dial(host, port, kDialDefaultConnectSeconds, [this](int result) { onDialed(result); });
}

void TunnelGetHttp::close() {
    closed_ = true;
    dialer_.cancel();
}

void TunnelGetHttp::pause() { receiving_ = false; }

void TunnelGetHttp::resume() {
    if (receiving_) {
        return;
    }
    receiving_ = true;
    // pause() does not hold back the reads that complete the head, so before the data phase there
    // is nothing to restart and setting the flag is enough.
    if (reader_.inData()) {
        readOn();
    }
}

void TunnelGetHttp::failed(t_tunnelinfo_status_code code) {
    // Keeps a later resume() from reading again on a half that has already failed.
    ended_ = true;
    session_.onGetData(code, nullptr, 0);
}

void TunnelGetHttp::onDialed(int result) {
    if (closed_) {
        return;
    }
    if (result != kDialConnected) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: the tunnel's GET half cannot connect");
        // A failed resolution or connection is reported as closed, not as eGetFailed, which covers
        // the steps after connecting.
        failed(eTunnelClosed);
        return;
    }
    // The socket an authentication retry replaced is released now that the new one connected.
    dialer_.reap();
    // The request is copied under the lock because the POST half composes with the same composer.
    // The completion shares ownership, which keeps the bytes alive until the write ends. An empty
    // composition leaves the pointer null and ends as eGetFailed below.
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    {
        auto lock = session_.lockComposer();
        const std::span<const std::uint8_t> text = session_.composer().compose();
        if (!text.empty()) {
            bytes = std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
        }
    }
    ISocket* const socket = dialer_.socket();
    if (!bytes || socket == nullptr ||
        socket->asyncWrite(
            bytes->data(), bytes->size(),
            CloseGuard_Wrap(session_.guard(),
                            [this, socket, bytes](std::intptr_t code, std::size_t) { onWritten(socket, code); }),
            false) != kSocketOK) {
        failed(eGetFailed);
    }
}

void TunnelGetHttp::onWritten(ISocket* socket, std::intptr_t code) {
    if (closed_ || socket != dialer_.socket()) {
        return;
    }
    if (code != kSocketOK) {
        failed(eGetFailed);
        return;
    }
    read();
}

void TunnelGetHttp::read() {
    ISocket* const socket = dialer_.socket();
    if (socket == nullptr) {
        return;
    }
    // Set before the read starts so that its completion finds it set. A read that fails to start
    // clears it again.
    readPending_ = true;
    const std::intptr_t started = socket->asyncReadSome(
        reader_.readArea(), reader_.readRoom(),
        CloseGuard_Wrap(session_.guard(),
                        [this, socket](std::intptr_t code, std::size_t bytes) { onRead(socket, code, bytes); }),
        0, false);
    if (started != kSocketOK) {
        readPending_ = false;
        failed(eGetFailed);
    }
}

void TunnelGetHttp::readOn() {
    // Checked after a delivery because the session's callback may have closed or paused this half,
    // or resumed it and so started a read already. A second read would write into the same area.
    if (!closed_ && !ended_ && receiving_ && !readPending_) {
        read();
    }
}

void TunnelGetHttp::onRead(ISocket* socket, std::intptr_t code, std::size_t bytes) {
    // This test comes before the flag is cleared: a late completion from a replaced socket must
    // not mark the current socket's read as finished.
    if (socket != dialer_.socket()) {
        return;
    }
    readPending_ = false;
    if (closed_ || code == kSocketClosedLocally) {
        return;
    }
    if (code == kSocketPeerClosed) {
        failed(eTunnelClosed);
        return;
    }
    if (code != kSocketOK) {
        failed(eGetFailed);
        return;
    }
    switch (reader_.onRead(bytes)) {
    case TunnelGetReader::Result::kNeedMore:
        // Calls read() and not readOn(), so an incomplete head is read to its end even while
        // paused.
        read();
        return;
    case TunnelGetReader::Result::kInvalid:
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: the tunnel's GET reply is not an HTTP reply");
        failed(eGetFailed);
        return;
    case TunnelGetReader::Result::kHeader:
        onHeader();
        return;
    case TunnelGetReader::Result::kData:
        // The piece lies in the receive area, so the next read waits until the session has
        // returned.
        deliver(reader_.data());
        readOn();
        return;
    }
}

void TunnelGetHttp::onHeader() {
    switch (reader_.head().status) {
    case 200: {
        result_.store(kTunnelResultOK);
        // The head and the bytes after it go as two deliveries; the receiver may overwrite the
        // byte after the head (a terminator), which is the first byte after it, so it is kept.
        const std::span<std::uint8_t> header = reader_.header();
        const std::span<std::uint8_t> after = reader_.afterHeader();
        const std::uint8_t first = header.data()[header.size()];
        deliver(header);
        header.data()[header.size()] = first;
        // Delivering the head runs the session's callback, which may have closed this half; the
        // rest is then dropped.
        if (!after.empty() && !closed_) {
            deliver(after);
        }
        readOn();
        return;
    }
    case 401:
        result_.store(kTunnelResultUnauthorized);
        // When a retry starts, no failure is reported. The stored 120 stays visible through
        // result() until the next reply's status replaces it.
        if (retryAuthentication(false)) {
            return;
        }
        break;
    case 407:
        result_.store(kTunnelResultProxyAuth);
        if (retryAuthentication(true)) {
            return;
        }
        break;
    case 404:
        result_.store(kTunnelResultNotFound);
        break;
    case 503:
        result_.store(kTunnelResultUnavailable);
        break;
    default:
        result_.store(kTunnelResultOther);
        break;
    }
    // A 404 or an unlisted status such as 500 is logged as a notice, since the owner can change
    // transport; 401, 407 and 503 are logged as errors.
    TDWL_LOG(TunnelResult_RefusesTransport(result_.load()) ? QNTR::Log::kNotice : QNTR::Log::kError,
             "TDWL2::HTTPClient: the tunnel's GET was refused with %d", reader_.head().status);
    failed(eGetFailed);
}

bool TunnelGetHttp::retryAuthentication(bool proxy) {
    // This view points into the reader's area, so the challenge has to be parsed before start()
    // resets the reader.
    const std::span<std::uint8_t> header = reader_.header();
    const std::string_view text(reinterpret_cast<const char*>(header.data()), header.size());
    {
        auto lock = session_.lockComposer();
        Request& composer = session_.composer();
        // A non-zero answer ends the retries and lets the caller report the refusal; attempts are
        // not counted here. The lock is released before start(), which takes it again.
        if ((proxy ? composer.parseProxyChallenge(text) : composer.parseChallenge(text)) != 0) {
            return false;
        }
    }
    start();  // a new connection (the dialer sets this one aside) with the authorization line
    return true;
}

void TunnelGetHttp::deliver(std::span<std::uint8_t> piece) {
    piece.data()[piece.size()] = 0;  // the receive area has a byte after every piece
    session_.onGetData(eGetData, piece.data(), static_cast<std::uint32_t>(piece.size()));
}

}  // namespace QNTR::Network::HTTP
