/*
 * Carries the client's messages to the device in three ways over a common base that dials,
 * composes, writes and reports. Messages given before the connection is ready are queued and sent
 * from onConnect; later ones are written at once, except in the kind that opens a connection per
 * message, where each waits for the one before it. The long-lived kind writes messages raw behind
 * a single header and also reads once for a refusal, while the other two wrap each message in its
 * own POST. The session is told when each non-empty message that was taken up is done with, which
 * keeps its count of waiting bytes right.
 */
#include "TunnelPostHttp.h"

#include "HTTPRequest.h"
#include "HTTPTunnel.h"
#include "TidewellLog.h"

#include <charconv>
#include <string_view>
#include <utility>

namespace QNTR::Network::HTTP {

// --- common ---

BasePostHttp::BasePostHttp(HTTPTunnelSession& session)
    : session_(session), dialer_(session.worker(), session.guard(), session.tls()) {}

BasePostHttp::~BasePostHttp() = default;

int BasePostHttp::start(Request* /*composer*/) { return -1; }

int BasePostHttp::close() {
    closed_ = true;
    dialer_.close();
    return 0;
}

int BasePostHttp::send(TunnelMessage /*message*/) { return -1; }

void BasePostHttp::onConnect(int /*result*/) {}

void BasePostHttp::onWrite(std::intptr_t /*code*/) {}

void BasePostHttp::dial() {
    if (closed_) {
        return;
    }
    std::string host;
    std::string port;
    {
        // Host and port are copied so that the composer's lock is not held while dialing.
        auto lock = session_.lockComposer();
        host = session_.composer().connectHost();
        port = session_.composer().connectPort();
    }
    dialer_.dial(host, port, kDialDefaultConnectSeconds, [this](int result) {
        // Runs outside the completions of the sockets set aside: they can go now.
        dialer_.reap();
        onConnect(result);
    });
}

// Setting the body and composing happen under one lock, because the GET half uses the same
// composer and could otherwise compose with this body. The text is copied out before the lock
// ends. A failure gives null, which write() treats as a write that could not start.
TunnelMessage BasePostHttp::composePost(const TunnelMessage& body) {
    auto lock = session_.lockComposer();
    Request& composer = session_.composer();
    const bool bodySet = body ? composer.setBody(true, body->data(), static_cast<std::uint32_t>(body->size())) == 0
                              : composer.setBody(true, nullptr, 0) == 0;
    if (!bodySet) {
        return nullptr;
    }
    const std::span<const std::uint8_t> text = composer.compose();
    if (text.empty()) {
        return nullptr;
    }
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// `message` counts the caller's bytes only: a 500-byte message inside an 800-byte POST is settled
// as 500. The completion holds `bytes`, so the memory lasts as long as the write.
bool BasePostHttp::write(TunnelMessage bytes, std::size_t message) {
    ISocket* const socket = dialer_.socket();
    const bool started =
        bytes && socket != nullptr &&
        socket->asyncWrite(bytes->data(), bytes->size(),
                           CloseGuard_Wrap(session_.guard(),
                                           [this, socket, bytes, message](std::intptr_t code, std::size_t) {
                                               // Done with the bytes on whichever socket they went.
                                               if (message != 0) {
                                                   session_.onMessageDone(message);
                                               }
                                               // A write that ends on a replaced socket still
                                               // settles its message above, but must not drive the
                                               // state of the current connection.
                                               if (socket == dialer_.socket()) {
                                                   onWrite(code);
                                               }
                                           }),
                           false) == kSocketOK;
    // No completion is expected for a write that did not start, so its message is settled here.
    // The caller reports the failure.
    if (!started && message != 0) {
        session_.onMessageDone(message);
    }
    return started;
}

void BasePostHttp::report(t_tunnelinfo_status_code code) {
    if (code == ePostFailed) {
        // The level depends on result(), so a refusal's code must be stored before this is called.
        // The kinds that do not override result() log every failure as an error.
        TDWL_LOG(TunnelResult_RefusesTransport(result()) ? QNTR::Log::kNotice : QNTR::Log::kError,
                 "TDWL2::HTTPClient: the tunnel's POST half failed");
    }
    session_.onPostStatus(code);
}

// --- type 0: one long-lived POST ---

int TunnelPostHttp::start(Request* /*composer*/) {
    dial();
    return 0;
}

void TunnelPostHttp::onConnect(int result) {
    if (result != kDialConnected) {
        report(ePostFailed);
        return;
    }
    // The header belongs to no message, hence the 0. It has to be written first, since all later
    // bytes are the body of this one POST.
    if (!write(composePost(nullptr), 0)) {
        report(ePostFailed);
        return;
    }
    watchReply();
    // The socket writes in order: what waited goes out behind the header.
    open_ = true;
    session_.onPostReady();
    while (!waiting_.empty()) {
        TunnelMessage message = std::move(waiting_.front());
        waiting_.pop_front();
        // Taken before the move, which leaves `message` null.
        const std::size_t size = message->size();
        if (!write(std::move(message), size)) {
            report(ePostFailed);
        }
    }
}

int TunnelPostHttp::send(TunnelMessage message) {
    if (!open_) {
        waiting_.push_back(std::move(message));
        return 0;
    }
    const std::size_t size = message->size();
    if (!write(std::move(message), size)) {
        // The caller still gets 0: a failed write is made known through the status callback alone.
        report(ePostFailed);
    }
    return 0;
}

// The header's own write ends here too, so the first ePostSent can come before any message was
// sent.
void TunnelPostHttp::onWrite(std::intptr_t code) { report(code == kSocketOK ? ePostSent : ePostFailed); }

void TunnelPostHttp::watchReply() {
    ISocket* const socket = dialer_.socket();
    if (socket == nullptr) {
        return;
    }
    // Reads once, at most 255 bytes, and does not read again, so only what this read brings is
    // judged.
    socket->asyncReadSome(reply_->data(), reply_->size() - 1,
                          CloseGuard_Wrap(session_.guard(),
                                          [this, socket, buffer = reply_](std::intptr_t code, std::size_t count) {
                                              if (socket == dialer_.socket()) {
                                                  onReply(code, count);
                                              }
                                          }),
                          0, false);
}

void TunnelPostHttp::onReply(std::intptr_t code, std::size_t count) {
    // A closed connection without a reply is left to the next write, which reports it; bytes
    // that are not a status line are not a refusal.
    if (code != kSocketOK || count == 0) {
        return;
    }
    const std::string_view text(reinterpret_cast<const char*>(reply_->data()), count);
    int status = 0;
    if (text.starts_with("HTTP/") && text.find(' ') != std::string_view::npos) {
        // In "HTTP/1.1 404 Not Found" the space is at index 8, so the three characters from index
        // 9 give 404. If no digits follow the space, `status` stays 0 and the reply is not taken
        // as a refusal.
        const std::string_view number = text.substr(text.find(' ') + 1, 3);
        std::from_chars(number.data(), number.data() + number.size(), status);
    }
    // Some devices confirm the POST with a 2xx line; only a refusal ends the tunnel.
    if (status < 300) {
        return;
    }
    switch (status) {
    case 401:
        result_.store(kTunnelResultUnauthorized);
        break;
    case 404:
        result_.store(kTunnelResultNotFound);
        break;
    case 407:
        result_.store(kTunnelResultProxyAuth);
        break;
    case 503:
        result_.store(kTunnelResultUnavailable);
        break;
    // Redirects land here as well as codes such as 403 or 500; they give 124, which counts as
    // refusing the transport and is logged as a notice.
    default:
        result_.store(kTunnelResultOther);
        break;
    }
    TDWL_LOG(TunnelResult_RefusesTransport(result_.load()) ? QNTR::Log::kNotice : QNTR::Log::kError,
             "TDWL2::HTTPClient: the device answered the tunnel's POST with status %d", status);
    report(ePostFailed);
}

// --- type 1: one POST per message, each on a new connection ---

int NormalPostHttp::start(Request* /*composer*/) {
    // Every message dials its own connection, bounded by the connect time-out.
    session_.onPostReady();
    // Nothing has been written yet; the event tells the owner that this half can be used, as a
    // finished connect does for the kept-open kind.
    report(ePostSent);
    return 0;
}

int NormalPostHttp::send(TunnelMessage message) {
    queue_.push_back(std::move(message));
    // The front of the queue is the message being sent, so only a message that finds the queue
    // empty dials. With A in progress, B and C bring the size to 2 and 3 and wait for next().
    if (queue_.size() == 1) {
        dial();
    }
    return 0;
}

void NormalPostHttp::onConnect(int result) {
    if (queue_.empty()) {
        return;
    }
    // This refers to the queue's own element, which next() removes, so it must not be used after
    // that call.
    const TunnelMessage& message = queue_.front();
    if (result != kDialConnected) {
        // write() was not reached, so the message is settled here. In the branch below write() has
        // already done it, and a second call would count the message twice.
        session_.onMessageDone(message->size());
        report(ePostFailed);
        next();
    } else if (!write(composePost(message), message->size())) {
        report(ePostFailed);
        next();
    }
}

void NormalPostHttp::onWrite(std::intptr_t code) {
    report(code == kSocketOK ? ePostSent : ePostFailed);
    next();
}

// Done with the head message, whatever became of it: its connection is closed and set aside, and
// the next message (if any) goes on a new one.
void NormalPostHttp::next() {
    dialer_.retire();
    if (!queue_.empty()) {
        // The sent message leaves the queue only now. If that empties it, the next send() brings
        // the size back to 1 and dials again.
        queue_.pop_front();
    }
    if (!queue_.empty()) {
        dial();
    }
}

// --- type 2: one POST per message on a kept-open connection ---

int NormalPostKeepalive::start(Request* /*composer*/) {
    dial();
    return 0;
}

void NormalPostKeepalive::onConnect(int result) {
    if (result != kDialConnected) {
        report(ePostFailed);
        return;
    }
    open_ = true;
    session_.onPostReady();
    // No header is sent on connecting, so this reports the connection itself; each POST's write
    // brings its own event later.
    report(ePostSent);
    while (!waiting_.empty()) {
        TunnelMessage message = std::move(waiting_.front());
        waiting_.pop_front();
        post(message);
    }
}

int NormalPostKeepalive::send(TunnelMessage message) {
    if (!open_) {
        waiting_.push_back(std::move(message));
    } else {
        post(message);
    }
    return 0;
}

void NormalPostKeepalive::post(const TunnelMessage& message) {
    // Each message is composed as a full POST at the moment it is written, and is settled by its
    // own size without the header. After a failure the connection is kept, and later messages are
    // still tried on it.
    if (!write(composePost(message), message->size())) {
        report(ePostFailed);
    }
}

void NormalPostKeepalive::onWrite(std::intptr_t code) { report(code == kSocketOK ? ePostSent : ePostFailed); }

}  // namespace QNTR::Network::HTTP
