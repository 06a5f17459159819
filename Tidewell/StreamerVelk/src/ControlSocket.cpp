// The control connection: set-up, the write queue, the reply reads and the keep-alive.
#include "ControlSocket.h"

#include "ControlChannel.h"
#include "SocketAsio.h"
#include "TidewellLog.h"

#include <cstring>

namespace QNTR {

// Carries the control dialogue with the device over one TCP socket: fixed-size messages go out
// through a queue and replies come back into one receive buffer. open has to make the socket
// before connect can use it, and a successful connect makes the Connect state current and runs it.
// From there send, sendKeepAlive and sendForceIntra feed enqueue, writeNext and onWrite drain the
// queue one message at a time, and onRead runs the channel's current state on a reply. A failure
// inside a completion ends the channel, while open, connect and send answer a call they refuse
// with -1.
#define VELK_CONTROL_LOG(text) TDWL_LOG(Log::kError, "StreamerVelk: " text ": %s", channel_.host().c_str())

ControlSocket::ControlSocket(ControlChannel& channel) : channel_(channel) {}

ControlSocket::~ControlSocket() {
    if (!closed_ && socket_ != nullptr) {
        socket_->close();
    }
    destroySocket();
}

// Frees through the channel's socketFactory_, which the channel declares after its sockets. The
// channel must therefore free this object in its destructor's body: left to member destruction,
// the factory would be gone first.
void ControlSocket::destroySocket() {
    if (socket_ != nullptr) {
        channel_.socketFactory().destroy(&socket_);
        socket_ = nullptr;
    }
}

int ControlSocket::open() {
    // close leaves the socket object in place with closed_ set, so reopening replaces it here; a
    // socket that is still open is kept.
    if (socket_ != nullptr && closed_) {
        destroySocket();
    }
    if (socket_ == nullptr) {
        ISocket* s = nullptr;
        if (channel_.socketFactory().create(&s, TDWL2::kSocketTypeTCP, channel_.worker(), true) != 0 || s == nullptr) {
            return -1;
        }
        socket_ = s;
    }
    // Leftovers of an earlier attempt must not reach the new connection: a stale writing_ would
    // make writeNext return without writing, and a stale readPending_ would make startRead skip
    // the read.
    clearQueue();
    writing_ = false;
    readPending_ = false;
    received_ = 0;
    closed_ = false;
    return 0;
}

int ControlSocket::connect(const std::string& host, std::uint16_t port) {
    if (socket_ == nullptr) {
        return -1;
    }
    const std::string service = std::to_string(port);
    ControlChannel& channel = channel_;
    const std::intptr_t rc = socket_->asyncResolve(
        host.c_str(), service.c_str(), [this, &channel](std::intptr_t code, const SocketEndpointList& endpoints) {
            channel.guarded([&] {
                if (code != kSocketOK || endpoints.empty() || socket_ == nullptr) {
                    VELK_CONTROL_LOG("control socket resolve error");
                    channel_.end();
                    return;
                }
                // Only the first resolved endpoint is tried; when it fails the channel ends.
                const std::intptr_t started = socket_->asyncConnectEndpoint(
                    endpoints.front(),
                    [this, &channel](std::intptr_t result) {
                        channel.guarded([&] {
                            if (result != kSocketOK) {
                                VELK_CONTROL_LOG("control socket connect error");
                                channel_.end();
                                return;
                            }
                            // The index has to change before execute, which runs whatever state is
                            // current.
                            channel_.changeState(eVelkState_Connect);
                            if (channel_.execute() != 0) {
                                VELK_CONTROL_LOG("ControlSocket HDConnect notify error");
                                channel_.end();
                            }
                        });
                    },
                    kVelkControlTimeoutSeconds);
                if (started != kSocketOK) {
                    VELK_CONTROL_LOG("control socket connect error");
                    channel_.end();
                }
            });
        });
    if (rc != kSocketOK) {
        return -1;
    }
    closed_ = false;
    return 0;
}

int ControlSocket::send(const std::uint8_t* message, std::size_t length) {
    if (socket_ == nullptr || message == nullptr || length != Velk::kMessageSize) {
        return -1;
    }
    // The copy lets the caller reuse its buffer at once, although the message may wait behind
    // others.
    Velk::Message bytes{};
    std::memcpy(bytes.data(), message, Velk::kMessageSize);
    enqueue(bytes, true, false, false);
    return 0;
}

void ControlSocket::sendKeepAlive() {
    const t_velklink_info* link = channel_.linkInfo();
    if (socket_ == nullptr || link == nullptr) {
        return;
    }
    // The front message may already be partly on the wire, so a keep-alive there does not count as
    // waiting. At most two are queued at a time: one at the front and one behind it.
    for (const Pending& p : queue_) {
        if (p.keepAlive && &p != &queue_.front()) {
            return;  // one still waits its turn: a second would say nothing new
        }
    }
    enqueue(Velk::buildKeepAlive(link->remoteId), false, true, true);
}

void ControlSocket::sendForceIntra() {
    const t_velklink_info* link = channel_.linkInfo();
    if (socket_ == nullptr || link == nullptr) {
        return;
    }
    enqueue(Velk::buildForceIntra(link->remoteId), true, false, true);
}

void ControlSocket::enqueue(const Velk::Message& bytes, bool readReply, bool keepAlive, bool optional) {
    const std::size_t queued = queuedBytes_.load(std::memory_order_relaxed);
    // With 1010 bytes queued another 10 make 1020 and still fit under 1024; with 1020 queued the
    // sum is 1030 and the optional message is dropped.
    if (optional && queued + Velk::kMessageSize > kVelkControlQueueBound) {
        // The counter is not reset by open, so the log line appears once in the life of this
        // object.
        if (dropped_.fetch_add(1, std::memory_order_relaxed) == 0) {
            TDWL_LOG(Log::kError, "StreamerVelk: control socket queue full (%zu bytes), %s dropped: %s", queued,
                     keepAlive ? "keep-alive" : "force-intra", channel_.host().c_str());
        }
        return;
    }
    // Without this the first message after a quiet spell would be measured from the last write,
    // and stalled could report it at once.
    if (queue_.empty()) {
        progressAt_ = std::chrono::steady_clock::now();  // bytes wait from now on
    }
    queuedBytes_.store(queued + Velk::kMessageSize, std::memory_order_relaxed);
    Pending p;
    p.bytes = bytes;
    p.readReply = readReply;
    p.keepAlive = keepAlive;
    queue_.push_back(p);
    writeNext();
}

void ControlSocket::writeNext() {
    if (writing_ || queue_.empty() || socket_ == nullptr) {
        return;
    }
    writing_ = true;
    // deque::push_back keeps references to the front valid while this write is in flight.
    const Pending& front = queue_.front();
    ControlChannel& channel = channel_;
    // written_ is the offset into the front message: after a short write of 4 bytes the next call
    // starts at byte 4 and asks for the remaining 6.
    const std::intptr_t rc = socket_->asyncWrite(
        front.bytes.data() + written_, Velk::kMessageSize - written_,
        [this, &channel](std::intptr_t code, std::size_t bytes) { channel.guarded([&] { onWrite(code, bytes); }); },
        false);
    if (rc != kSocketOK) {
        writing_ = false;
        VELK_CONTROL_LOG("control socket write error");
        channel_.end();
    }
}

void ControlSocket::onWrite(std::intptr_t code, std::size_t bytes) {
    writing_ = false;
    if (queue_.empty()) {
        return;
    }
    // Read before clearQueue, which destroys the front message.
    const bool keepAlive = queue_.front().keepAlive;
    if (code != kSocketOK) {
        if (keepAlive) {
            VELK_CONTROL_LOG("control socket write alive error");
        } else {
            VELK_CONTROL_LOG("control socket write error");
        }
        clearQueue();
        channel_.end();
        return;
    }
    // A write of 0 bytes would be repeated without progress, and a count above the remainder would
    // make the later subtractions wrap around.
    if (bytes == 0 || bytes > Velk::kMessageSize - written_) {
        VELK_CONTROL_LOG("control socket write error, size not match");
        clearQueue();
        channel_.end();
        return;
    }
    written_ += bytes;
    queuedBytes_.fetch_sub(bytes, std::memory_order_relaxed);
    progressAt_ = std::chrono::steady_clock::now();
    if (written_ < Velk::kMessageSize) {
        if (keepAlive) {
            TDWL_LOG(Log::kError, "StreamerVelk: %s control socket write alive, but only write %d byte",
                     channel_.host().c_str(), static_cast<int>(bytes));
        }
        writeNext();  // the rest of the same message
        return;
    }
    const bool readReply = queue_.front().readReply;
    queue_.pop_front();
    written_ = 0;
    // The read is started before the next message goes out. When it cannot start, startRead has
    // already ended the channel, so the queue is not continued.
    if (readReply && startRead() != 0) {
        return;
    }
    writeNext();
}

int ControlSocket::startRead() {
    // Messages written while a read is pending share that read, so the receive buffer is never
    // handed to two reads.
    if (readPending_) {
        return 0;
    }
    if (socket_ == nullptr) {
        VELK_CONTROL_LOG("control socket async_read error");
        channel_.end();
        return -1;
    }
    readPending_ = true;
    received_ = 0;
    ControlChannel& channel = channel_;
    const std::intptr_t rc = socket_->asyncReadSome(
        receive_.data(), receive_.size(),
        [this, &channel](std::intptr_t code, std::size_t bytes) { channel.guarded([&] { onRead(code, bytes); }); }, 0,
        false);
    if (rc != kSocketOK) {
        readPending_ = false;
        VELK_CONTROL_LOG("control socket async_read error");
        channel_.end();
        return -1;
    }
    return 0;
}

void ControlSocket::onRead(std::intptr_t code, std::size_t bytes) {
    // Cleared before execute, because the state it runs may send again and need a new read.
    readPending_ = false;
    if (code != kSocketOK) {
        VELK_CONTROL_LOG("control socket read error");
        channel_.end();
        return;
    }
    received_ = bytes;
    if (bytes < Velk::kMessageSize) {
        VELK_CONTROL_LOG("control socket read error, size not match");
        channel_.end();
        return;
    }
    if (channel_.execute() != 0) {
        VELK_CONTROL_LOG("ControlSocket HDReadt notify error");
        channel_.end();
    }
}

void ControlSocket::clearQueue() {
    // written_ belongs to the front message, so it is reset together with the queue.
    queue_.clear();
    written_ = 0;
    queuedBytes_.store(0, std::memory_order_relaxed);
}

bool ControlSocket::stalled(std::chrono::steady_clock::time_point now) const {
    // An empty queue is never stalled, however old progressAt_ is. With bytes waiting and the last
    // progress at second 10, the result is false at 14.9 and true from 15 on.
    return !queue_.empty() && now - progressAt_ >= std::chrono::seconds(kVelkControlTimeoutSeconds);
}

int ControlSocket::close() {
    if (!closed_) {
        closed_ = true;
        if (socket_ != nullptr) {
            socket_->close();
        }
    }
    return 0;
}

}  // namespace QNTR
