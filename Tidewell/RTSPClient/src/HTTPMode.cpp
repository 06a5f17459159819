// The HTTP-tunnel mode: the tunnel's events, and the transport of the base's RTSP dialogue over
// it - requests as Base64 text on the POST half, the replies and the interleaved stream from the
// GET half's deliveries - the streaming actions and the stop.
#include "HTTPMode.h"

#include "Base64.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace QNTR::Network::RTSP {

namespace {
// A tunnel half answered with 404 or another refusal (400, 405, 501 ...): the device has no tunnel
// (or its HTTP server is not its RTSP server), which refuses the transport, not the stream.
bool refusesTunnel(int result) { return result == 121 || result == 124; }
}  // namespace

struct HTTPMode::EventRoute {
    // Held while an event is delivered, so that a change of target from another thread waits for
    // the delivery to the old one: the mode may be gone right after the change. Recursive: the
    // owner may delete the client from inside an event (the destructor then changes the target
    // on the Worker thread, inside the delivery, which goes on with its own copy).
    std::recursive_mutex mutex;
    HTTP::TunnelStatusCallback to;
    // The POST half's reports (written or failed) delivered so far, whoever took them: the n-th
    // message handed to the tunnel is written once this reaches n.
    std::atomic<std::uint64_t> reports{0};
    void set(HTTP::TunnelStatusCallback target) {
        std::lock_guard lock(mutex);
        to = std::move(target);
    }
    // Worker thread, one event at a time.
    void deliver(HTTP::t_tunnelinfo_status_code code) {
        if (code == HTTP::ePostSent || code == HTTP::ePostFailed) {
            reports.fetch_add(1);
        }
        std::lock_guard lock(mutex);
        const HTTP::TunnelStatusCallback target = to;
        if (target) {
            target(code);
        }
    }
};

// The client and the tunnel of a mode that went before its TEARDOWN was written: it waits for the
// POST half's reports up to the TEARDOWN's, then for the server's answer on the GET half - the
// server reads what the POST half brings only while the GET half is open - and then closes the
// tunnel and destroys the client, from a task of its own (never inside the client's callback).
// Worker thread, but for the shutdown handler, which runs once nothing runs on the Worker.
struct HTTPMode::TunnelLingering : std::enable_shared_from_this<TunnelLingering> {
    Worker* worker = nullptr;
    std::unique_ptr<QNTR::HTTPClientObj> client;
    std::unique_ptr<RTSPTunnelInfo> info;
    HTTP::ITunnelObject* tunnel = nullptr;
    std::shared_ptr<EventRoute> route;
    std::uint64_t teardownMessage = 0;  // the TEARDOWN's number among the messages handed over
    std::string tail;                   // the last bytes of the GET half, for an answer split in two
    std::unique_ptr<boost::asio::steady_timer> deadline;
    bool closing = false;

    void start(int waitMs) {
        worker->queueAtShutdown(
            [weak = weak_from_this()] {
                if (const auto self = weak.lock()) {
                    self->release();
                }
            },
            this);
        worker->post([self = shared_from_this(), waitMs] {
            if (self->closing) {
                return;
            }
            self->deadline = std::make_unique<boost::asio::steady_timer>(self->worker->ioService(),
                                                                         std::chrono::milliseconds(waitMs));
            self->deadline->async_wait(
                [weak = std::weak_ptr<TunnelLingering>(self)](const boost::system::error_code& error) {
                    if (const auto lingering = weak.lock(); lingering != nullptr && !error) {
                        TDWL_LOG(QNTR::Log::kNotice, "TDWL2:RTSPClient: tunnel TEARDOWN not answered in time; closing");
                        lingering->finish();
                    }
                });
        });
    }
    // Inside the client's callback.
    void onEvent(HTTP::t_tunnelinfo_status_code code) {
        switch (code) {
        case HTTP::eGetData:
            if (route->reports.load() >= teardownMessage && tunnel != nullptr && tunnel->data() != nullptr) {
                tail.append(reinterpret_cast<const char*>(tunnel->data()), tunnel->length());
                if (tail.find("RTSP/1.0 ") != std::string::npos) {
                    finish();
                    return;
                }
                tail.erase(0, tail.size() > 8 ? tail.size() - 8 : 0);
            }
            return;
        case HTTP::ePostFailed:
        case HTTP::eGetFailed:
        case HTTP::eTunnelClosed:
            finish();
            return;
        default:
            return;
        }
    }
    void finish() {
        if (closing) {
            return;
        }
        closing = true;
        worker->post([self = shared_from_this()] {
            self->worker->cancelAtShutdown(self.get());
            self->release();
        });
    }
    void release() {
        closing = true;
        if (deadline) {
            deadline->cancel();
        }
        if (client) {
            if (tunnel != nullptr) {
                tunnel->close();
            }
            client->disconnect();
            client.reset();
        }
        tunnel = nullptr;
        info.reset();
        if (route) {
            route->set(nullptr);  // the route held this
        }
    }
};

HTTPMode::HTTPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction)
    : BaseMode(option, std::move(eventFunction), ModeTable_For(ModeKind::Tunnel)) {
    owner_ = owner;
    mediaCallback_ = callback;
    route_ = std::make_shared<EventRoute>();
    route_->set([this](HTTP::t_tunnelinfo_status_code code) { onTunnelEvent(code); });
    if (option_ != nullptr && option_->worker != nullptr) {
        client_ = std::make_unique<QNTR::HTTPClientObj>(option_->worker, option_->tlsFlag != 0);
        client_->setUseADAuth(option_->adFlag != 0 ? 1 : 0);
    }
}

HTTPMode::~HTTPMode() {
    Worker* worker = option_ != nullptr ? option_->worker : nullptr;
    // No handler of the mode runs from here on: the mode is this thread's alone.
    closeAndDestroySocket();
    if (client_ && tunnel_ != nullptr && worker != nullptr) {
        // A destructor reports nothing (the owner is deleting the client).
        eventFunction_ = nullptr;
        sendTeardown();  // when still owed; the tunnel writes it on the Worker
        if (teardownMessage_ != 0 && state_.load() == kHTTPStateStreaming) {
            auto lingering = std::make_shared<TunnelLingering>();
            lingering->worker = worker;
            lingering->route = route_;
            lingering->teardownMessage = teardownMessage_;
            lingering->client = std::move(client_);
            lingering->info = std::move(info_);
            lingering->tunnel = std::exchange(tunnel_, nullptr);
            route_->set([lingering](HTTP::t_tunnelinfo_status_code code) { lingering->onEvent(code); });
            lingering->start(kHTTPTeardownWaitMs);
            return;
        }
    }
    // Then the client (which waits for its own) and last the description it reads.
    if (client_) {
        if (tunnel_ != nullptr) {
            tunnel_->close();
        }
        client_->disconnect();
        client_.reset();
    }
    tunnel_ = nullptr;
    info_.reset();
}

void HTTPMode::onStopped() { closeTunnel(); }

void HTTPMode::closeTunnel() {
    if (tunnel_ != nullptr) {
        tunnel_->close();
    }
}

int HTTPMode::connect() {
    if (!client_) {
        MODE_LOG(QNTR::Log::kError, "connect: no worker");
        return -1;
    }
    if (option_->authenticationPreset != 0 && option_->authenticationPreset != 1) {
        // Nothing could be sent as the first DESCRIBE: say so now rather than wait for the
        // connection's time-out.
        MODE_LOG(QNTR::Log::kError, "connect: unknown authentication preset %d",
                 static_cast<int>(option_->authenticationPreset));
        stopWith(eRTSPEventSetupFailed, kHTTPStopBadPreset);
        return -1;
    }
    const int result = client_->connect(option_->host.c_str(), option_->userName.c_str(), option_->password.c_str(),
                                        option_->rtspPort);
    if (result != 0) {
        MODE_LOG(QNTR::Log::kError, "connect: SCODE=%d", result);
        return -1;
    }
    HTTP::TunnelStatusCallback callback = [route = route_](HTTP::t_tunnelinfo_status_code code) {
        route->deliver(code);
    };
    info_ = std::make_unique<RTSPTunnelInfo>(nullptr, 0, callback, option_->requestPath,
                                             RTSPTunnelInfo_PostType(option_->tunnelPostType));
    setState(kHTTPStateOpening);
    if (client_->createTunnelObject(info_.get(), std::move(callback), &tunnel_) != 0 || tunnel_ == nullptr) {
        MODE_LOG(QNTR::Log::kError, "connect: create tunnel fail");
        return -1;
    }
    MODE_LOG(QNTR::Log::kInfo, "connect: OK");
    return 0;
}

// The client calls on its Worker; the event goes on under the mode's guard (at once: a report
// made while one of the mode's own handlers runs - a send that fails at once - runs inside it).
void HTTPMode::onTunnelEvent(HTTP::t_tunnelinfo_status_code code) {
    dispatchGuarded([this, code] {
        std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        if (code == HTTP::eGetData && tunnel_ != nullptr) {
            data = tunnel_->data();
            length = tunnel_->length();
        }
        onTunnelStatus(code, data, length);
    });
}

void HTTPMode::onTunnelStatus(HTTP::t_tunnelinfo_status_code code, std::uint8_t* data, std::uint32_t length) {
    switch (code) {
    case HTTP::eTunnelOpened: {
        std::int32_t expected = kHTTPStateOpening;
        if (state_.compare_exchange_strong(expected, kHTTPStateDescribe)) {
            MODE_LOG(QNTR::Log::kInfo, "HDGetStreamData: create tunnel success");
            sendFirstDescribe();
        }
        return;
    }
    case HTTP::ePostSent:
        postReported();
        MODE_LOG(QNTR::Log::kInfo, "HDGetStreamData: post data success");
        return;
    case HTTP::eGetData:
        onChunk(data, length);
        return;
    case HTTP::ePostFailed:
        postReported();
        onTunnelFailure(code);
        return;
    case HTTP::eGetFailed:
    case HTTP::eTunnelClosed:
        onTunnelFailure(code);
        return;
    default:
        MODE_LOG(QNTR::Log::kError, "HDGetStreamData error state");
        return;
    }
}

void HTTPMode::onTunnelFailure(HTTP::t_tunnelinfo_status_code code) {
    // A refusal of either half says why: its status reaches the owner as such.
    const int result = client_ ? client_->tunnelResult() : 1;
    switch (code) {
    case HTTP::ePostFailed:
        // A refused tunnel is a notice: the owner goes on over the next transport.
        MODE_LOG(refusesTunnel(result) ? QNTR::Log::kNotice : QNTR::Log::kError, "HDGetStreamData: post data fail");
        if (!failWithRefusal(result)) {
            stopWith(eRTSPEventStopped, kHTTPStopPostFailed);
        }
        return;
    case HTTP::eGetFailed:
        MODE_LOG(refusesTunnel(result) ? QNTR::Log::kNotice : QNTR::Log::kError, "HDGetStreamData: get data fail");
        if (!failWithRefusal(result)) {
            stopWith(eRTSPEventStopped, kHTTPStopGetFailed);
        }
        return;
    default:
        MODE_LOG(QNTR::Log::kNotice, "HDGetStreamData: tunnel close");
        stopWith(eRTSPEventStopped, kHTTPStopTunnelClosed);
        return;
    }
}

bool HTTPMode::failWithRefusal(int result) {
    switch (result) {
    case 120:  // 401
    case 122:  // 407
        stopWith(eRTSPEventAuthFailed, result);
        return true;
    case 123:  // 503
        stopWith(eRTSPEventServiceUnavailable, result);
        return true;
    default:
        if (refusesTunnel(result)) {
            // 404 or any other status: the owner may ask over another transport.
            stopWith(eRTSPEventStopped, kRTSPStopTunnelRefused);
            return true;
        }
        return false;
    }
}

void HTTPMode::onChunk(std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr) {
        return;
    }
    if (length > kHTTPTunnelChunk) {
        MODE_LOG(QNTR::Log::kError, "HDGetStreamData: Tunnel Buffer overflow");
        return;
    }
    data[length] = 0;
    switch (state_.load()) {
    case kHTTPStateDescribe:
        onDescribeChunk(data, length);
        return;
    case kHTTPStateSetupVideo:
    case kHTTPStateSetupAudio:
    case kHTTPStateSetupMetadata:
        onSetupChunk(data, length);
        return;
    case kHTTPStateStreaming:
        onStreamChunk(data, length);
        return;
    default:
        return;  // the GET reply head (state 1), or after the end
    }
}

bool HTTPMode::sendBytes(const std::uint8_t* data, std::size_t length) {
    const int encoded = Base64_Encode(data, length, base64_.data(), base64_.size());
    if (encoded < 0) {
        // A cut text would be a different request: refuse it.
        MODE_LOG(QNTR::Log::kError, "send: %zu bytes do not fit the Base64 area", length);
        stopWith(eRTSPEventStopped, kHTTPStopRequestTooLarge);
        return false;
    }
    if (tunnel_ == nullptr || tunnel_->send(reinterpret_cast<const std::uint8_t*>(base64_.data()),
                                            static_cast<std::uint32_t>(encoded)) != 0) {
        stopWith(eRTSPEventStopped, kHTTPStopPostFailed);
        return false;
    }
    ++messagesSent_;
    if (postSizes_.empty()) {
        writeProgressed();  // bytes wait on the POST half from now on
    }
    postSizes_.push_back(static_cast<std::size_t>(encoded));
    postBytes_ += static_cast<std::size_t>(encoded);
    return true;
}

void HTTPMode::postReported() {
    if (!postSizes_.empty()) {
        postBytes_ -= postSizes_.front();
        postSizes_.pop_front();
    }
    writeProgressed();
}

bool HTTPMode::transmitRequest(std::string request, RTSPRequestKind /*kind*/) {
    return sendBytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
}

void HTTPMode::sendInterleaved(const std::uint8_t* data, std::size_t length) { sendBytes(data, length); }

// --- the dialogue's transport ---

void HTTPMode::sendFirstDescribe() {
    describeByteCount_ = 0;
    std::string request = option_->authenticationPreset == 1
                              ? composer().describeBasic(option_->userName, option_->password)
                              : composer().describe();
    noteDescribeSent();
    if (request.empty()) {
        stopWith(eRTSPEventStopped, kRTSPStopWriteFailed);
        return;
    }
    sendBytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
}

bool HTTPMode::sendDescribeRetry(std::string request, const SocketIoHandler& /*handler*/) {
    // Its reply comes as the next deliveries of the GET half.
    return sendBytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
}

void HTTPMode::onDescribeChunk(const std::uint8_t* data, std::size_t length) {
    if (describeByteCount_ + length >= kRTSPReceiveBufferSize) {
        stopWith(eRTSPEventStopped, kHTTPStopDescribeTooLong);
        MODE_LOG(QNTR::Log::kError, "DESCRIBE: the reply at stream offset %zu is over %zu bytes", streamOffset_,
                 kRTSPReceiveBufferSize);
        return;
    }
    std::memcpy(receiveArea() + describeByteCount_, data, length);
    takeDescribeBytes(0, length);
}

void HTTPMode::sendSetupFor(std::uint32_t medium, bool /*first*/) {
    static constexpr std::int32_t kStates[] = {kHTTPStateSetupVideo, kHTTPStateSetupAudio, kHTTPStateSetupMetadata};
    setState(kStates[medium - 1]);
    setupMedium_ = medium;
    setupBytes_ = 0;
    sendDialogueRequest(composer().setup(controlOf(medium), kRTSPSetupTCP, 0), setupKind(medium));
}

void HTTPMode::onSetupChunk(const std::uint8_t* data, std::size_t length) {
    if (setupBytes_ + length >= kRTSPReceiveBufferSize) {
        stopWith(eRTSPEventSetupFailed, kHTTPStopSetupStatus);
        MODE_LOG(QNTR::Log::kError, "SETUP: reply at stream offset %zu longer than the receive buffer", streamOffset_);
        return;
    }
    std::memcpy(receiveArea() + setupBytes_, data, length);
    setupBytes_ += length;
    takeCollectedSetupReply(setupMedium_, &setupBytes_);  // or more follows in the next delivery
}

bool HTTPMode::takeTransport(std::uint32_t medium, std::string_view reply) {
    // Without ids the channels keep theirs (0 to 5 in SETUP order), as the server assigns them.
    if (medium == kRTSPMediumVideo) {
        readVideoIds(reply);
    } else if (medium == kRTSPMediumAudio) {
        readAudioIds(reply);
    } else {
        readMetadataIds(reply);
    }
    mediumSetUp_[medium - 1] = true;
    return true;
}

void HTTPMode::sendPlayRequest() {
    setState(kHTTPStateStreaming);
    streamFill_ = 0;
    if (sendDialogueRequest(composer().play(&customPlay_, true), RTSPRequestKind::Play)) {
        startTick();
    }
}

int HTTPMode::stopStreaming(int reason) {
    const std::int32_t state = state_.load();
    if (reason == 0 && state == kHTTPStateStreaming) {
        stopping_ = true;
        dispatchGuarded([this] { sendTeardown(); });
        MODE_LOG(QNTR::Log::kInfo, "stopStreaming: normal in streaming");
        return 0;
    }
    const bool report = enterStopped();
    if (client_) {
        client_->disconnect();
    }
    if (report) {
        failWith(eRTSPEventStopped, stopCodeForReason(reason));
    }
    MODE_LOG(QNTR::Log::kInfo, "stop streaming(HTTP), reason %d, state %d", reason, static_cast<int>(state));
    return 0;
}

void HTTPMode::sendTeardown() {
    if (state_.load() != kHTTPStateStreaming || teardownSent_.exchange(true)) {
        return;  // stopped or failed meanwhile, or sent already
    }
    stopping_ = true;
    if (sendDialogueRequest(composer().teardown(), RTSPRequestKind::Teardown)) {
        teardownMessage_ = messagesSent_;
        noteTeardownSent();  // the tick ends the session should the answer not come in time
    }
}

int HTTPMode::PauseSocketReceive() {
    dispatchGuarded([this] {
        if (client_) {
            client_->pauseReceive();
        }
    });
    MODE_LOG(QNTR::Log::kInfo, "PauseSocketReceive");
    return 0;
}

int HTTPMode::ResumeSocketReceive() {
    dispatchGuarded([this] {
        if (client_) {
            client_->resumeReceive();
        }
    });
    MODE_LOG(QNTR::Log::kInfo, "ResumeSocketReceive");
    return 0;
}

int HTTPMode::getSocketInfo(std::int32_t* info) {
    if (!client_ || info == nullptr) {
        return -1;
    }
    const int handle = client_->tunnelNativeHandle();
    if (handle == -1) {
        return -1;
    }
    info[0] = 1;
    info[1] = handle;
    return 0;
}

// --- the stream ---

void HTTPMode::onStreamChunk(const std::uint8_t* data, std::size_t length) {
    if (streamFill_ + length > kHTTPStreamBufferSize) {
        stopWith(eRTSPEventStopped, kHTTPStopBufferOverflow);
        MODE_LOG(QNTR::Log::kError, "stream: buffer overflow at stream offset %zu", streamOffset_ + streamFill_);
        return;
    }
    std::memcpy(stream_.data() + streamFill_, data, length);
    streamFill_ += length;
    const std::size_t position = walkInterleaved(stream_.data(), streamFill_);
    if (position == kStreamEnded) {
        return;
    }
    const std::size_t rest = streamFill_ - position;
    if (position != 0 && rest != 0) {
        std::memmove(stream_.data(), stream_.data() + position, rest);
    }
    streamFill_ = rest;
}

}  // namespace QNTR::Network::RTSP
