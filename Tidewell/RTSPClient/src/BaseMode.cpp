#include "BaseMode.h"

#include "SocketAsio.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

namespace QNTR::Network::RTSP {

BaseMode::BaseMode(t_RTSPClientOption* option, RTSPEventFunction eventFunction, const ModeTable& table)
    : table_(table),
      eventFunction_(std::move(eventFunction)),
      option_(option),
      composer_(option),
      closeGuard_(CloseGuard_Reset()) {
    readRelay_ = std::make_shared<ReadRelay>(ReadRelay{this, closeGuard_});
    packet_.rtpHeader = &rtpHeader_;
    RtcpParser::initStats(videoStats_);
    RtcpParser::initStats(audioStats_);
    RtcpParser::initStats(metadataStats_);
    if (option_ != nullptr) {
        customPlay_ = option_->customPlay;
    }
}

BaseMode::~BaseMode() { closeAndDestroySocket(); }

t_RTCPStreamStats& BaseMode::statsOf(std::uint32_t medium) {
    return medium == kRTSPMediumVideo ? videoStats_ : medium == kRTSPMediumAudio ? audioStats_ : metadataStats_;
}

void BaseMode::TeardownWrite::complete() {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex);
        done = true;
        next = std::move(then);
    }
    if (next) {
        next();
    }
}

bool BaseMode::TeardownWrite::thenOnCompletion(std::function<void()> next) {
    std::lock_guard lock(mutex);
    if (done) {
        return false;
    }
    then = std::move(next);
    return true;
}

// What outlives a mode destroyed on the Worker thread while writes are on its socket, or on
// another thread (which waits for no TEARDOWN): the socket, the write queue whose front the
// socket is still writing, the TEARDOWN queued behind it, the receive area of an outstanding
// read and the read relay. Worker thread only, once handed over. The TEARDOWN's
// completion only means the kernel took it: behind a large write it may still wait in the send
// queue, and closing a socket with unread bytes (the peer's media goes on arriving) sends a reset
// that drops that queue. So the sending side ends first, what arrives is read and dropped, and
// the socket closes once the peer has ended its side too (or after kLingerAfterTeardownMs) -
// from a timer, never inside the socket's own completion. Against a peer that takes nothing the
// deadline closes at once. The buffers go only after the socket, whose destruction takes every
// operation out of the reactor. A Worker that stops before that closes the socket on its way out
// (its shutdown handler).
struct BaseMode::Lingering : std::enable_shared_from_this<Lingering> {
    static constexpr int kLingerAfterTeardownMs = 1000;
    static constexpr int kDrainIntervalMs = 10;

    QNTR::ISocket* socket = nullptr;
    Worker* worker = nullptr;
    std::string teardown;
    std::deque<PendingWrite> writes;
    std::unique_ptr<ReceiveArea> receive;
    std::shared_ptr<ReadRelay> relay;
    std::unique_ptr<boost::asio::steady_timer> deadline;
    std::unique_ptr<boost::asio::steady_timer> drain;
    std::chrono::steady_clock::time_point drainUntil{};
    bool ending = false;
    // The TEARDOWN's bytes went to the socket's write (or never can).
    bool teardownStarted = false;

    // Holds the socket and buffers for at most waitMs from now until the TEARDOWN is written.
    // Worker thread.
    void adopt(int waitMs) {
        closeAtShutdown();
        startDeadline(waitMs);
    }
    // From a destructor on another thread, the mode's guard closed: the Worker writes the
    // TEARDOWN (or, with onSocket, waits for the one already on the socket) when it gets here,
    // and then holds the socket as adopt() does, for waitMs from then.
    void handOver(int waitMs, std::shared_ptr<TeardownWrite> onSocket) {
        closeAtShutdown();
        worker->post([self = shared_from_this(), waitMs, onSocket = std::move(onSocket)] {
            if (self->socket == nullptr) {
                return;
            }
            self->startDeadline(waitMs);
            self->teardownStarted = true;
            if (onSocket != nullptr) {
                if (!onSocket->thenOnCompletion([self] { self->end(); })) {
                    self->end();
                }
                return;
            }
            if (self->socket->asyncWrite(
                    self->teardown.data(), self->teardown.size(), [self](std::intptr_t, std::size_t) { self->end(); },
                    false) != 0) {
                TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: TEARDOWN not queued on the Worker thread");
                self->ending = true;
                self->closeLater();
            }
        });
    }
    void closeAtShutdown() {
        worker->queueAtShutdown(
            [weak = weak_from_this()] {
                if (const auto self = weak.lock()) {
                    self->sendOwedAtShutdown();
                    self->closeSocket();
                }
            },
            this);
    }
    // A Worker destroyed before it got to the TEARDOWN handed over (its owner goes with the
    // session): nothing runs on the socket any more, so the bytes go to the kernel directly,
    // without waiting. A request the socket was still writing could be cut by them; the
    // connection ends right after either way.
    void sendOwedAtShutdown() {
        if (teardownStarted || teardown.empty() || socket == nullptr) {
            return;
        }
        teardownStarted = true;
        if (const int handle = socket->nativeHandle(); handle >= 0) {
            if (::send(handle, teardown.data(), teardown.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
                static_cast<ssize_t>(teardown.size())) {
                TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: TEARDOWN not written at the Worker's shutdown");
            }
            ::shutdown(handle, SHUT_WR);
        }
    }
    void startDeadline(int waitMs) {
        deadline = std::make_unique<boost::asio::steady_timer>(worker->ioService(), std::chrono::milliseconds(waitMs));
        deadline->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            if (const auto self = weak.lock(); self != nullptr && !error && !self->ending) {
                TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: TEARDOWN not written in time; closing");
                self->ending = true;
                self->closeLater();
            }
        });
    }
    // The TEARDOWN's completion.
    void end() {
        if (ending || socket == nullptr || worker == nullptr) {
            return;
        }
        ending = true;
        if (deadline) {
            deadline->cancel();
        }
        if (const int handle = socket->nativeHandle(); handle >= 0) {
            ::shutdown(handle, SHUT_WR);  // the peer reads the TEARDOWN before the end of the stream
        }
        drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerAfterTeardownMs);
        drain = std::make_unique<boost::asio::steady_timer>(worker->ioService());
        drainTick();
    }
    void drainTick() {
        if (socket == nullptr) {
            return;
        }
        if (drained() || std::chrono::steady_clock::now() >= drainUntil) {
            closeLater();
            return;
        }
        drain->expires_after(std::chrono::milliseconds(kDrainIntervalMs));
        // Nothing else holds this once the TEARDOWN's completion has run.
        drain->async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (!error) {
                self->drainTick();
            }
        });
    }
    // Reads and drops what has arrived (a bounded amount per tick, against a fast stream); true
    // once the peer ended its side or the socket failed.
    bool drained() {
        const int handle = socket->nativeHandle();
        if (handle < 0) {
            return true;
        }
        char scratch[4096];
        for (int reads = 0; reads < 64; ++reads) {
            const ssize_t got = ::recv(handle, scratch, sizeof scratch, MSG_DONTWAIT);
            if (got > 0) {
                continue;
            }
            if (got == 0) {
                return true;
            }
            return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
        return false;
    }
    void closeLater() {
        worker->post([self = shared_from_this()] {
            self->worker->cancelAtShutdown(self.get());
            self->closeSocket();
        });
    }
    // Worker thread, or the Worker's shutdown once nothing runs on it.
    void closeSocket() {
        if (QNTR::ISocket* closing = std::exchange(socket, nullptr)) {
            closing->close();
            TDWL2::FactoryDestroySocket(&closing);
        }
        if (deadline) {
            deadline->cancel();
        }
        if (drain) {
            drain->cancel();
        }
    }
};

std::intptr_t BaseMode::writeTeardown(std::string request) {
    if (teardownNow_) {
        // A destructor on the Worker thread: queued behind the write on the socket, with a
        // completion that touches nothing of the mode (closeAndDestroySocket hands lingering_
        // the socket).
        auto lingering = std::make_shared<Lingering>();
        lingering->teardown = std::move(request);
        lingering->worker = option_->worker;
        const std::intptr_t started = socket_ == nullptr
                                          ? -1
                                          : socket_->asyncWrite(
                                                lingering->teardown.data(), lingering->teardown.size(),
                                                [lingering](std::intptr_t, std::size_t) { lingering->end(); }, false);
        if (started == 0) {
            lingering->teardownStarted = true;
            lingering_ = std::move(lingering);
        } else {
            MODE_LOG(QNTR::Log::kError, "TEARDOWN not queued on the Worker thread");
        }
        return started;
    }
    if (teardownDeferred_) {
        // A destructor off the Worker: the Worker writes it, with the socket
        // closeAndDestroySocket hands over.
        if (socket_ == nullptr) {
            return -1;
        }
        lingering_ = std::make_shared<Lingering>();
        lingering_->teardown = std::move(request);
        lingering_->worker = option_->worker;
        return 0;
    }
    auto write = std::make_shared<TeardownWrite>();
    write->bytes = std::move(request);
    teardownWrite_ = write;
    // The completion may run after the destructor gave up waiting: it holds what it needs.
    const std::intptr_t started = socket_ == nullptr
                                      ? -1
                                      : socket_->asyncWrite(
                                            write->bytes.data(), write->bytes.size(),
                                            [write](std::intptr_t, std::size_t) { write->complete(); }, false);
    if (started != 0) {
        write->complete();
    }
    return started;
}

void BaseMode::endSessionOnWorker(int waitMs, const std::function<void()>& sendOwed) {
    Worker* worker = option_ != nullptr ? option_->worker : nullptr;
    if (worker == nullptr) {
        return;
    }
    teardownNowWaitMs_ = waitMs;
    if (worker->runThread() == std::this_thread::get_id()) {
        // Destroyed on the Worker thread: no completion of this mode can run meanwhile, and none
        // may be waited for. The TEARDOWN still owed is queued; the socket outlives the mode
        // until it is written (closeAndDestroySocket).
        teardownNow_ = true;
        sendOwed();
        return;
    }
    // Another thread: no handler of the mode runs once the guard is closed, so the mode is this
    // thread's alone. A TEARDOWN the Worker already handed to the socket is waited for there; one
    // still owed is composed here. Either way the Worker gets the socket (closeAndDestroySocket)
    // and ends the connection after the TEARDOWN, as for a destructor on its own thread; the
    // destructor waits for nothing.
    if (closeGuard_ && closeGuard_->load() != kCloseGuardClosed) {
        CloseGuard_WaitClose(closeGuard_);
    }
    if (socket_ == nullptr) {
        return;
    }
    if (teardownWrite_ != nullptr) {
        lingering_ = std::make_shared<Lingering>();
        lingering_->worker = worker;
        teardownOnSocket_ = teardownWrite_;
        return;
    }
    // writeTeardown keeps it in lingering_, unless nothing is owed any more. A destructor reports
    // nothing (the owner is deleting the client), not even a TEARDOWN that cannot be composed.
    eventFunction_ = nullptr;
    teardownDeferred_ = true;
    sendOwed();
    teardownDeferred_ = false;
}

void BaseMode::closeAndDestroySocket() {
    stopTick();
    if (closeGuard_ && closeGuard_->load() != kCloseGuardClosed) {
        CloseGuard_WaitClose(closeGuard_);
    }
    if (socket_ != nullptr) {
        socket_->cancelDeferred(this);
        if (lingering_ != nullptr) {
            // The TEARDOWN queued on the Worker thread: the socket closes after it, and what its
            // operations still use goes with it.
            lingering_->socket = std::exchange(socket_, nullptr);
            lingering_->writes = std::move(writeQueue_);  // moved whole: the front keeps its address
            lingering_->receive = std::move(receiveBuffer_);
            lingering_->relay = readRelay_;
            if (teardownNow_) {
                lingering_->adopt(teardownNowWaitMs_);
            } else {
                lingering_->handOver(teardownNowWaitMs_, std::exchange(teardownOnSocket_, nullptr));
            }
            lingering_.reset();
            return;
        }
        socket_->close();
        TDWL2::FactoryDestroySocket(&socket_);
    }
}

int BaseMode::getTrafficCounters(std::int32_t* first, std::int32_t* second) {
    const std::int32_t a = trafficCounters_[0].exchange(0);
    const std::int32_t b = trafficCounters_[1].exchange(0);
    if (first != nullptr) {
        *first = a;
    }
    if (second != nullptr) {
        *second = b;
    }
    return 0;
}

int BaseMode::getBitrate(float* bitrate) const {
    if (bitrate == nullptr) {
        return -1;
    }
    const std::uint32_t seconds = elapsedMs_ / 1000;
    if (byteCount_ == 0 || elapsedMs_ == 0 || seconds == 0) {
        *bitrate = 0.0f;
        return 0;
    }
    *bitrate = static_cast<float>(byteCount_ * 8u / seconds);
    return 0;
}

int BaseMode::getSocketInfo(std::int32_t* info) {
    if (socket_ == nullptr || info == nullptr) {
        return -1;
    }
    const int handle = socket_->nativeHandle();
    if (handle == -1) {
        return -1;
    }
    info[0] = 1;
    info[1] = handle;
    return 0;
}

void BaseMode::failWith(std::uint64_t event, std::int32_t stopCode, std::uint64_t extra) {
    stopCode_ = stopCode;
    raiseEvent(event, static_cast<std::uint64_t>(static_cast<std::int64_t>(stopCode)), extra);
}

std::intptr_t BaseMode::connectSocket(SocketResultHandler handler) {
    const bool proxy = option_->rtspProxyEnabled != 0;
    const std::string host = proxy ? option_->rtspProxyHost : option_->host;
    if (socket_ == nullptr) {
        // The family of an address literal is known now; a name's comes from its resolution
        // (HDResolve opens a socket of the other family when the endpoint needs it).
        boost::system::error_code error;
        const boost::asio::ip::address literal = boost::asio::ip::make_address(host, error);
        const bool ipv4 = error || literal.is_v4();
        if (TDWL2::FactoryCreateSocket(&socket_, TDWL2::kSocketTypeTCP, option_->worker, ipv4) != 0 ||
            socket_ == nullptr) {
            MODE_LOG(QNTR::Log::kError, "connect: create socket fail");
            return -1;
        }
        ownSocketFamily_ = ipv4 ? SocketFamily::IPv4 : SocketFamily::IPv6;
    }
    const std::string service = std::to_string(proxy ? option_->rtspProxyPort : option_->rtspPort);
    return socket_->asyncResolve(
        host.c_str(), service.c_str(),
        guarded([this, handler = std::move(handler)](std::intptr_t code, const SocketEndpointList& endpoints) {
            HDResolve(code, endpoints, handler);
        }));
}

void BaseMode::HDResolve(std::intptr_t code, const SocketEndpointList& endpoints, SocketResultHandler handler) {
    if (code != 0 || endpoints.empty()) {
        stopWith(eRTSPEventConnectFailed, kRTSPStopResolveFailed);
        MODE_LOG(QNTR::Log::kError, "HDResolve: fail");
        return;
    }
    const SocketEndpoint endpoint = socket_->hasFixedPeer() ? SocketEndpoint{} : endpoints.front();
    if (!socket_->hasFixedPeer() && ownSocketFamily_ != SocketFamily::Unknown &&
        endpoint.address.is_v4() != (ownSocketFamily_ == SocketFamily::IPv4)) {
        reopenSocketFor(endpoint.address.is_v4());
    }
    std::intptr_t started = -1;
    try {
        started = socket_->asyncConnectEndpoint(endpoint, guarded(std::move(handler)), kRTSPConnectTimeoutSeconds);
    } catch (...) {
        started = -1;
    }
    if (started != 0) {
        // No completion follows: the session would otherwise wait for nothing.
        stopWith(eRTSPEventConnectFailed, kRTSPStopConnectNotStarted);
        MODE_LOG(QNTR::Log::kError, "HDResolve: fail");
    }
}

void BaseMode::reopenSocketFor(bool ipv4) {
    QNTR::ISocket* fresh = nullptr;
    if (TDWL2::FactoryCreateSocket(&fresh, TDWL2::kSocketTypeTCP, option_->worker, ipv4) != 0 || fresh == nullptr) {
        MODE_LOG(QNTR::Log::kError, "connect: no socket of the endpoint's family");
        return;  // the connect on the old socket reports the failure
    }
    // This runs inside a completion of the old socket, which must not be destroyed from there:
    // it goes once this completion has returned (it has nothing else outstanding).
    QNTR::ISocket* old = socket_;
    socket_ = fresh;
    ownSocketFamily_ = ipv4 ? SocketFamily::IPv4 : SocketFamily::IPv6;
    option_->worker->post([old]() mutable {
        old->close();
        TDWL2::FactoryDestroySocket(&old);
    });
}

void BaseMode::write(std::string bytes) { queueWrite(std::move(bytes), false); }

void BaseMode::queueWrite(std::string bytes, bool armsFirstRead) {
    if (writeFailed_) {
        return;
    }
    if (bytes.empty() || socket_ == nullptr) {
        // The composer refused the request (it logged why), or there is no connection.
        MODE_LOG(QNTR::Log::kError, "HDWriteResponse: nothing can be written");
        writeFailed_ = true;
        writeQueue_.clear();
        queuedBytes_ = 0;
        stopWith(eRTSPEventStopped, kRTSPStopWriteFailed);
        return;
    }
    if (writeQueue_.empty()) {
        writeProgressed();  // bytes wait from now on
    }
    queuedBytes_ += bytes.size();
    writeQueue_.push_back(PendingWrite{std::move(bytes), 0, armsFirstRead});
    if (!writeInFlight_) {
        writeNext();
    }
}

void BaseMode::writeNext() {
    if (writeQueue_.empty() || writeInFlight_) {
        return;
    }
    PendingWrite& next = writeQueue_.front();
    writeInFlight_ = true;
    const std::intptr_t started = socket_->asyncWrite(
        next.bytes.data() + next.written, next.bytes.size() - next.written,
        guarded([this](std::intptr_t code, std::size_t bytes) { HDWriteResponse(code, bytes); }), false);
    if (started != 0) {
        HDWriteResponse(started, 0);
    }
}

void BaseMode::HDWriteResponse(std::intptr_t code, std::size_t bytes) {
    writeInFlight_ = false;
    if (writeQueue_.empty()) {
        return;
    }
    PendingWrite& front = writeQueue_.front();
    if (code == 0 && bytes == 0 && front.written < front.bytes.size()) {
        code = -1;  // no progress: the connection is gone
    }
    if (code != 0) {
        MODE_LOG(QNTR::Log::kError, "HDWriteResponse: SCODE=%d", static_cast<int>(code));
        writeFailed_ = true;
        writeQueue_.clear();
        queuedBytes_ = 0;
        stopWith(eRTSPEventStopped, kRTSPStopWriteFailed);
        return;
    }
    const std::size_t taken = bytes < front.bytes.size() - front.written ? bytes : front.bytes.size() - front.written;
    queuedBytes_ -= taken;
    writeProgressed();
    front.written += taken;
    if (front.written < front.bytes.size()) {
        writeNext();  // a short write: the rest follows before anything else
        return;
    }
    const bool armsFirstRead = front.armsFirstRead;
    writeQueue_.pop_front();
    if (armsFirstRead && firstReadHandler_) {
        socket_->asyncReadSome(receiveArea(), kRTSPReceiveBufferSize, guarded(firstReadHandler_), 0, false);
    }
    writeNext();
}

void BaseMode::startDescribe(SocketIoHandler handler) {
    firstReadHandler_ = std::move(handler);
    describeByteCount_ = 0;
    std::string request = composer_.describe();
    noteDescribeSent();
    queueWrite(std::move(request), true);
}

std::intptr_t BaseMode::sendAndRead(std::string request, SocketIoHandler handler) {
    if (request.empty()) {
        queueWrite(std::string(), false);  // reports the failure
        return -1;
    }
    queueWrite(std::move(request), false);
    if (writeFailed_ || socket_ == nullptr) {
        return -1;
    }
    return socket_->asyncReadSome(receiveArea(), kRTSPReceiveBufferSize, guarded(std::move(handler)), 0, false);
}

void BaseMode::send(std::string request, SocketReadCallback function, void* context) {
    const bool refused = request.empty();
    queueWrite(std::move(request), false);
    if (function != nullptr && !refused && !writeFailed_) {
        readDirect(function, context, receiveArea(), kRTSPReceiveBufferSize, 0);
    }
}

void BaseMode::directRead(void* context, std::intptr_t code, std::size_t bytes) {
    auto* relay = static_cast<ReadRelay*>(context);
    auto call = [mode = relay->mode, code, bytes]() {
        if (mode->directFunction_ != nullptr) {
            mode->directFunction_(mode->directContext_, code, bytes);
        }
    };
    const CloseGuard guard = relay->guard;
    CloseGuard_Call(guard, call);
}

std::intptr_t BaseMode::readDirect(SocketReadCallback function, void* context, std::uint8_t* area, std::size_t length,
                                   int value) {
    if (socket_ == nullptr) {
        return -1;
    }
    directFunction_ = function;
    directContext_ = context;
    return socket_->asyncReadSomeDirect(area, length, readRelay_.get(), &BaseMode::directRead, value, false);
}

void BaseMode::raiseEvent(std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
    if (eventFunction_) {
        eventFunction_(code, value, extra);
    }
}

void BaseMode::raiseSenderReport(const t_RTCPStreamStats& stats, std::uint32_t medium) {
    senderReportMedium_ = medium;
    senderReportValues_[0] = stats.lastSR.ntpSeconds;
    senderReportValues_[1] = stats.lastSR.ntpFraction;
    senderReportValues_[2] = stats.lastSR.rtpTimestamp;
    raiseEvent(eRTSPEventSenderReport, reinterpret_cast<std::uintptr_t>(&senderReportMedium_),
               reinterpret_cast<std::uintptr_t>(senderReportValues_));
}

void BaseMode::setPacket(const std::uint8_t* data, std::int32_t length, std::int32_t size, std::uint32_t medium) {
    packet_.flags = 0;
    packet_.data = data;
    packet_.medium = medium;
    packet_.length = length;
    packet_.size = size;
    packet_.counters[0] = packet_.counters[1] = packet_.counters[2] = 0;
    // The header is decoded once, here: the receiver statistics read it after the callback and the
    // callback's receiver takes the decoded header with the packet. A packet shorter than the fixed
    // header leaves the fields as they were.
    packet_.headerState =
        data != nullptr && length > 0
            ? RTPHeader_Decode(std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)), &rtpHeader_)
            : e_RTPHeaderState::NotDecoded;
}

bool BaseMode::keepAliveDue(std::uint32_t nowMs) {
    if (!keepAliveQuirk_) {
        return false;
    }
    if (static_cast<std::uint32_t>(nowMs - lastKeepAlive_) > kRTSPKeepAliveIntervalMs) {
        lastKeepAlive_ = nowMs;
        return true;
    }
    return false;
}

std::uint32_t BaseMode::wallClockMs() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                      static_cast<std::uint64_t>(now.tv_usec) / 1000);
}

void BaseMode::postGuarded(std::function<void()> handler) {
    if (option_->worker == nullptr) {
        return;
    }
    option_->worker->post(CloseGuard_Wrap(closeGuard_, std::move(handler)));
}

void BaseMode::dispatchGuarded(std::function<void()> handler) {
    if (option_->worker == nullptr) {
        return;
    }
    if (option_->worker->runThread() == std::this_thread::get_id()) {
        // On the Worker thread a running completion of this mode can only be the caller.
        if (closeGuard_->load() == kCloseGuardRunning) {
            handler();
        } else {
            CloseGuard_Call(closeGuard_, handler);
        }
        return;
    }
    postGuarded(std::move(handler));
}

void BaseMode::applyAggregateURL() {
    if (!aggregateURL_.empty()) {
        option_->requestPath = aggregateURL_;
    }
}

}  // namespace QNTR::Network::RTSP
