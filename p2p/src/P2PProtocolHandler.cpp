/*
 * Runs one request-and-reply exchange with a P2P server over a datagram connection, in small steps
 * that do not wait. A handler starts out sending, moves to receiving once its request has left,
 * and ends as done, failed or timed out, when its delegate is told the result. A per-thread list
 * owns the handlers added to it. That list moves only when updateProtocolHandlersInList() is
 * called on the same thread, so it must be called repeatedly.
 */
#include "P2PProtocolHandler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "MonotonicClock.h"
#include "P2PClient.h"
#include "P2PProtocolLog.h"
#include "ProxyLog.h"

P2PProtocolHandler::P2PProtocolHandler(P2PProtocolHandlerDelegate* delegate,
                                       std::unique_ptr<ProxyConnection> connection, int requestType)
    : startMs_(QNTR::MonotonicClock::nowMs()),
      requestType_(requestType),
      delegate_(delegate),
      connection_(std::move(connection)) {}

P2PProtocolHandler::~P2PProtocolHandler() = default;

void P2PProtocolHandler::update() {
    if (state_ == kDone || state_ == kFailed || state_ == kTimedOut) {
        return;
    }
    if (state_ == kSending) {
        handleStateSending();
    } else {
        handleStateReceiving();
    }
    // Checked after the step, so a reply read in this same call wins over the deadline. The time
    // counts from construction and so includes any wait for a writable connection.
    if ((state_ == kSending || state_ == kReceiving) && QNTR::MonotonicClock::nowMs() - startMs_ >= kTimeoutMs) {
        finish(kTimedOut);
        P2P_LOG("P2PProtocolHandler::update", "timeout!!");
    }
}

void P2PProtocolHandler::handleStateSending() {
    // Composed and sealed once; later calls that find the connection not yet writable reuse the
    // bytes in buffer_. The delegate is needed only here, for the request's context.
    if (!composed_) {
        if (delegate_ == nullptr) {
            fail();
            return;
        }
        const int composed = composeRequestJSON(requestType_, std::span<char>(buffer_.data(), kP2PDatagramBufferSize),
                                                delegate_->requestContext());
        // Sealing sets the tighter size limit: 1020 leaves 1016 hex digits, room for 31 cipher
        // blocks (992 digits). A 495-byte JSON text pads to 496 bytes and fits; 496 bytes pad to
        // 512, need 1024 digits and fail.
        const int sealed = composed < 0 ? -1 : sealFrame(std::span<char>(buffer_.data(), 1020));
        if (sealed < 0) {
            P2P_LOG("P2PProtocolHandler::handleStateSending", "request not composed");
            fail();
            return;
        }
        length_ = static_cast<std::uint32_t>(sealed);
        composed_ = true;
    }
    if (!connection_ || !connection_->isWritable()) {
        return;
    }
    const int attempts = requestType_ == eP2PRequestInvite ? kInviteCopies : 1;
    bool sent = false;
    for (int i = 0; i < attempts; ++i) {
        const int n = connection_->write(buffer_.data(), static_cast<int>(length_));
        if (n > 0) {
            sent = true;
        } else if (n == 0) {
            P2P_LOG("P2PProtocolHandler::handleStateSending", "send return 0");
        } else if (!connection_->wouldBlock()) {
            fail();
            return;
        }
    }
    // One copy sent is enough. If every attempt returned 0 or would block, the exchange fails here
    // and is not tried again.
    if (!sent) {
        fail();
        return;
    }
    // A reject gets no reply, so it is done once sent and the delegate receives a null reply.
    if (requestType_ == eP2PRequestReject) {
        finish(kDone);
        return;
    }
    offset_ = 0;
    length_ = 0;
    state_ = kReceiving;
}

void P2PProtocolHandler::handleStateReceiving() {
    if (!connection_ || !connection_->isReadable()) {
        return;
    }
    connection_->setReadable(false);
    // A datagram is one whole reply: each read starts the buffer afresh.
    const int n = connection_->read(buffer_.data(), static_cast<int>(kP2PDatagramBufferSize));
    if (n < 0) {
        if (!connection_->wouldBlock()) {
            fail();
        }
        return;
    }
    const auto bytes = std::span<const char>(buffer_.data(), static_cast<std::size_t>(n));
    // Quoted before openFrame(), which decrypts in place and would overwrite the received bytes.
    const std::string quoted = quoteDatagram(bytes);
    // The server's address can be forged: what opening and parsing say about a bad datagram is
    // written only with the datagram's own line.
    P2PLogHold held;
    const int plain = openFrame(std::span<char>(buffer_.data(), buffer_.size()), bytes.size(),
                                "P2PProtocolHandler::handleStateReceiving");
    std::unique_ptr<P2PProtocolInfo> reply;
    if (plain >= 0) {
        // The extra byte is the terminating zero, which the parser demands room for: a plain
        // length of 100 gives a span of 105.
        const auto frame =
            std::span<const char>(buffer_.data(), kP2PLengthWordSize + static_cast<std::size_t>(plain) + 1);
        // An invite can be answered by either notice, so acceptance is tried first, then
        // rejection.
        if (requestType_ == eP2PRequestInvite) {
            reply = parseResponseMessage(eP2PTagAcceptNotify, frame);
            if (!reply) {
                reply = parseResponseMessage(eP2PTagRejectNotify, frame);
            }
        } else {
            reply = parseResponseMessage(requestType_, frame);
        }
    }
    if (!reply) {
        // Whatever else reaches the socket is dropped; the exchange waits on for its reply.
        if (unexpectedLog_.admit()) {
            held.release();
            P2P_LOG("P2PProtocolHandler::handleStateReceiving", "unexpected datagram dropped, %s", quoted.c_str());
        }
        return;
    }
    reply_ = std::move(reply);
    finish(kDone);
}

void P2PProtocolHandler::fail() {
    if (connection_) {
        connection_->close();
    }
    finish(kFailed);
}

// The state is set before the delegate is called, and the pointer is cleared first, so the
// delegate is told at most once. The reply stays owned by the handler.
void P2PProtocolHandler::finish(int state) {
    state_ = state;
    if (P2PProtocolHandlerDelegate* delegate = std::exchange(delegate_, nullptr)) {
        delegate->protocolHandlerDidFinish(this, reply_.get());
    }
}

P2PProtocolHandlerList& protocolHandlerList() {
    thread_local P2PProtocolHandlerList list;
    return list;
}

void addProtocolHandlerToList(std::unique_ptr<P2PProtocolHandler> handler) {
    if (handler) {
        protocolHandlerList().push_back(std::move(handler));
    }
}

// A handler that finishes during update() stays in the list until the next pass, so it is not
// destroyed while its own call is running.
void updateProtocolHandlersInList() {
    P2PProtocolHandlerList& list = protocolHandlerList();
    for (auto it = list.begin(); it != list.end();) {
        const int state = (*it)->getState();
        if (state == P2PProtocolHandler::kDone || state == P2PProtocolHandler::kFailed ||
            state == P2PProtocolHandler::kTimedOut) {
            it = list.erase(it);
            P2P_LOG("updateProtocolHandlersInList", "remove a ProtocolHandler, total =%zu", list.size());
        } else {
            (*it)->update();
            ++it;
        }
    }
}

// Drops this thread's handlers in whatever state they are, without running them to a result.
void clearProtocolHandlerList() {
    P2PProtocolHandlerList& list = protocolHandlerList();
    while (!list.empty()) {
        list.front()->detachDelegate();
        list.pop_front();
        P2P_LOG("clearProtocolHandlerList", "remove a ProtocolHandler, total =%zu", list.size());
    }
}
