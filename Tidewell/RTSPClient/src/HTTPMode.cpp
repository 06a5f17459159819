// The HTTP-tunnel mode: the tunnel's events, the RTSP dialogue over it (DESCRIBE with its one
// authentication retry, one SETUP per medium, PLAY), the streaming actions and the stop.
#include "HTTPMode.h"

#include "TidewellLog.h"
#include "Base64.h"
#include "WWWAuthenticate.h"
#include "Worker.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace QNTR::Network::RTSP {

#define HTTP_LOG(level, format, ...)                                                                        \
    TDWL_LOG((level), "TDWL2:RTSPClient:HttpMode: %s%s " format, option_->host.c_str(),                    \
             option_->requestPath.c_str() __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr std::int32_t kMediumVideo = 1;
constexpr std::int32_t kMediumAudio = 2;
constexpr std::int32_t kMediumMetadata = 3;

const char* actionName(std::int32_t action) {
    switch (action) {
    case eRTSPActionPause:
        return "Pause";
    case eRTSPActionResume:
        return "Resume";
    case eRTSPActionForceIFrame:
        return "Force I frame";
    case eRTSPActionScale:
        return "Scale";
    case eRTSPActionSetFrameRate:
        return "Set frame rate";
    case eRTSPActionCustomPlay:
        return "Custom Play";
    default:
        return nullptr;
    }
}

// The CSeq of a reply header, -1 without a readable one.
std::int32_t replyCSeq(std::string_view header) {
    std::string_view value;
    if (!RTSPReply_HeaderValue(header, "CSeq", &value) || value.empty() || value.size() > 9) {
        return -1;
    }
    std::int32_t cseq = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return -1;
        }
        cseq = cseq * 10 + (c - '0');
    }
    return cseq;
}

}  // namespace

HTTPMode::HTTPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback,
                   RTSPEventFunction eventFunction)
    : BaseMode(option, std::move(eventFunction)), owner_(owner), mediaCallback_(callback) {
    if (option_ != nullptr && option_->worker != nullptr) {
        client_ = std::make_unique<QNTR::HTTPClientObj>(option_->worker, option_->tlsFlag != 0);
        client_->setUseADAuth(option_->adFlag != 0 ? 1 : 0);
    }
}

HTTPMode::~HTTPMode() {
    Worker* worker = option_ != nullptr ? option_->worker : nullptr;
    const bool owed = tunnel_ != nullptr && state_.load() == kHTTPStateStreaming;
    if (owed && worker != nullptr && worker->runThread() != std::this_thread::get_id()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHTTPTeardownWaitMs);
        postGuarded([this] { sendTeardown(); });
        std::unique_lock lock(teardownMutex_);
        if (!teardownChanged_.wait_until(
                lock, deadline, [this] { return teardownWritten_ || state_.load() == kHTTPStateStopped; })) {
            HTTP_LOG(QNTR::Log::kError, "~HTTPMode: TEARDOWN not written within %d ms", kHTTPTeardownWaitMs);
        }
    }
    // No handler of the mode runs from here on; then the client (which waits for its own) and
    // last the description it reads.
    closeAndDestroySocket();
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

bool HTTPMode::enterStopped() {
    const bool moved = state_.exchange(kHTTPStateStopped) != kHTTPStateStopped;
    if (moved) {
        // A destructor waiting for the TEARDOWN's write need wait no longer.
        std::lock_guard lock(teardownMutex_);
        teardownChanged_.notify_all();
    }
    return moved;
}

void HTTPMode::fail(std::uint64_t event, std::int32_t stopCode, std::uint64_t extra) {
    if (enterStopped()) {
        closeTunnel();
        failWith(event, stopCode, extra);
    }
}

void HTTPMode::failStatus(std::int32_t stopCode, int status) {
    switch (status) {
    case 401:
    case 407:
        fail(eRTSPEventAuthFailed, stopCode);
        return;
    case 453:
    case 503:
        fail(eRTSPEventServiceUnavailable, stopCode);
        return;
    default:
        fail(eRTSPEventSetupFailed, stopCode, static_cast<std::uint64_t>(status));
        return;
    }
}

void HTTPMode::closeTunnel() {
    if (tunnel_ != nullptr) {
        tunnel_->close();
    }
}

int HTTPMode::connect() {
    if (!client_) {
        HTTP_LOG(QNTR::Log::kError, "connect: no worker");
        return -1;
    }
    if (option_->authenticationPreset != 0 && option_->authenticationPreset != 1) {
        // Nothing could be sent as the first DESCRIBE: say so now rather than wait for the
        // connection's time-out.
        HTTP_LOG(QNTR::Log::kError, "connect: unknown authentication preset %d",
                 static_cast<int>(option_->authenticationPreset));
        fail(eRTSPEventSetupFailed, kHTTPStopBadPreset);
        return -1;
    }
    const int result = client_->connect(option_->host.c_str(), option_->userName.c_str(), option_->password.c_str(),
                                        option_->rtspPort);
    if (result != 0) {
        HTTP_LOG(QNTR::Log::kError, "connect: SCODE=%d", result);
        return -1;
    }
    HTTP::TunnelStatusCallback callback = [this](HTTP::t_tunnelinfo_status_code code) { onTunnelEvent(code); };
    info_ = std::make_unique<RTSPTunnelInfo>(nullptr, 0, callback, option_->requestPath,
                                             RTSPTunnelInfo_PostType(option_->tunnelPostType));
    state_ = kHTTPStateOpening;
    if (client_->createTunnelObject(info_.get(), std::move(callback), &tunnel_) != 0 || tunnel_ == nullptr) {
        HTTP_LOG(QNTR::Log::kError, "connect: create tunnel fail");
        return -1;
    }
    HTTP_LOG(QNTR::Log::kInfo, "connect: OK");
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
            HTTP_LOG(QNTR::Log::kInfo, "HDGetStreamData: create tunnel success");
            sendFirstDescribe();
        }
        return;
    }
    case HTTP::ePostSent:
        ++messagesReported_;
        noteTeardownWritten();
        HTTP_LOG(QNTR::Log::kInfo, "HDGetStreamData: post data success");
        return;
    case HTTP::eGetData:
        onChunk(data, length);
        return;
    case HTTP::ePostFailed:
        ++messagesReported_;
        noteTeardownWritten();
        onTunnelFailure(code);
        return;
    case HTTP::eGetFailed:
    case HTTP::eTunnelClosed:
        onTunnelFailure(code);
        return;
    default:
        TDWL_LOG(QNTR::Log::kError, "TDWL2::RTSPClient HDGetStreamData error state");
        return;
    }
}

void HTTPMode::noteTeardownWritten() {
    if (teardownMessage_ != 0 && messagesReported_ >= teardownMessage_) {
        std::lock_guard lock(teardownMutex_);
        teardownWritten_ = true;
        teardownChanged_.notify_all();
    }
}

void HTTPMode::onTunnelFailure(HTTP::t_tunnelinfo_status_code code) {
    // A refusal of either half says why: its status reaches the owner as such.
    const int result = client_ ? client_->tunnelResult() : 1;
    switch (code) {
    case HTTP::ePostFailed:
        HTTP_LOG(QNTR::Log::kError, "HDGetStreamData: post data fail");
        if (!failWithRefusal(result)) {
            fail(eRTSPEventStopped, kHTTPStopPostFailed);
        }
        return;
    case HTTP::eGetFailed:
        HTTP_LOG(QNTR::Log::kError, "HDGetStreamData: get data fail");
        if (!failWithRefusal(result)) {
            fail(eRTSPEventStopped, kHTTPStopGetFailed);
        }
        return;
    default:
        HTTP_LOG(QNTR::Log::kNotice, "HDGetStreamData: tunnel close");
        fail(eRTSPEventStopped, kHTTPStopTunnelClosed);
        return;
    }
}

bool HTTPMode::failWithRefusal(int result) {
    switch (result) {
    case 120:  // 401
    case 122:  // 407
        fail(eRTSPEventAuthFailed, result);
        return true;
    case 123:  // 503
        fail(eRTSPEventServiceUnavailable, result);
        return true;
    case 121:  // 404
        fail(eRTSPEventSetupFailed, result, 404);
        return true;
    case 124:  // any other status (the client does not keep which)
        fail(eRTSPEventSetupFailed, result, 0);
        return true;
    default:
        return false;
    }
}

void HTTPMode::onChunk(std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr) {
        return;
    }
    if (length > kHTTPTunnelChunk) {
        HTTP_LOG(QNTR::Log::kError, "HDGetStreamData: Tunnel Buffer overflow");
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
        HTTP_LOG(QNTR::Log::kError, "send: %zu bytes do not fit the Base64 area", length);
        fail(eRTSPEventStopped, kHTTPStopRequestTooLarge);
        return false;
    }
    if (tunnel_ == nullptr ||
        tunnel_->send(reinterpret_cast<const std::uint8_t*>(base64_.data()), static_cast<std::uint32_t>(encoded)) != 0) {
        fail(eRTSPEventStopped, kHTTPStopPostFailed);
        return false;
    }
    ++messagesSent_;
    return true;
}

bool HTTPMode::sendRequest(std::string_view request) {
    if (request.empty()) {
        // The composer refused to write it (it logged why): the step cannot go on.
        fail(eRTSPEventStopped, kRTSPStopWriteFailed);
        return false;
    }
    return sendBytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
}

void HTTPMode::sendFirstDescribe() {
    describeByteCount_ = 0;
    const std::string request = option_->authenticationPreset == 1
                                    ? composer().describeBasic(option_->userName, option_->password)
                                    : composer().describe();
    sendRequest(request);
}

void HTTPMode::onDescribeChunk(const std::uint8_t* data, std::size_t length) {
    if (describeByteCount_ + length >= kRTSPReceiveBufferSize) {
        fail(eRTSPEventStopped, kHTTPStopDescribeTooLong);
        HTTP_LOG(QNTR::Log::kError, "setUpVideo: the DESCRIBE reply is over %s bytes", "65536");
        return;
    }
    std::memcpy(receiveArea() + describeByteCount_, data, length);
    std::size_t replyLength = 0;
    switch (collectDescribeReply(length, &replyLength)) {
    case DescribeProgress::NeedMore:
        return;
    case DescribeProgress::TooLong:
        fail(eRTSPEventStopped, kHTTPStopDescribeTooLong);
        HTTP_LOG(QNTR::Log::kError, "setUpVideo: the DESCRIBE reply is over %s bytes", "65536");
        return;
    case DescribeProgress::Malformed:
        fail(eRTSPEventSetupFailed, kHTTPStopDescribeStatus,
             static_cast<std::uint64_t>(readStatus(received(describeByteCount()))));
        HTTP_LOG(QNTR::Log::kError, "setUpVideo: return code error");
        return;
    case DescribeProgress::Complete:
        break;
    }
    onDescribeReply(replyLength);
}

void HTTPMode::onDescribeReply(std::size_t length) {
    const std::string_view reply = received(length);
    const int status = readStatus(reply);
    if (status == 401) {
        const WWWAuthenticate challenge(reply, false);
        const int kind = WWWAuthenticate_SchemeKind(challenge);
        std::string request;
        if (retryAllowed_ && WWWAuthenticate_IsUsable(challenge)) {
            if (kind == kWWWAuthDigest) {
                request = composer().describeDigest(option_->userName, option_->password,
                                                    WWWAuthenticate_SecondValue(challenge),
                                                    WWWAuthenticate_FirstValue(challenge),
                                                    WWWAuthenticate_ThirdValue(challenge),
                                                    WWWAuthenticate_Opaque(challenge));
            } else if (kind == kWWWAuthBasic) {
                request = composer().describeBasic(option_->userName, option_->password);
            }
        }
        if (request.empty()) {
            // Already retried, or a scheme this mode cannot answer (NTLM, Negotiate, none): no
            // further request could change the answer.
            fail(eRTSPEventAuthFailed, kHTTPStopAuthFailed);
            HTTP_LOG(QNTR::Log::kError, "setUpVideo: return code error");
            return;
        }
        retryAllowed_ = false;
        describeByteCount_ = 0;
        sendRequest(request);
        return;
    }
    if (status != 200) {
        failStatus(status == 453 || status == 503 ? kHTTPStopUnavailable
                   : status == 401                ? kHTTPStopAuthFailed
                                                  : kHTTPStopDescribeStatus,
                   status);
        HTTP_LOG(QNTR::Log::kError, "setUpVideo: %s", status == 453 ? "not enough bandwidth" : "return code error");
        return;
    }
    // The SDP through the base; this mode sets no default play range.
    const t_RTSPCustomPlay play = customPlay_;
    int ignored = 0;
    handleDescribeReply(length, SocketIoHandler{}, &ignored);
    customPlay_ = play;
    raiseEvent(eRTSPEventSDP, reinterpret_cast<std::uintptr_t>(receiveArea()), length);
    raiseEvent(eRTSPEventVideoClockRate, static_cast<std::uint64_t>(videoClockRate_), 0);
    raiseEvent(eRTSPEventAudioClockRate, static_cast<std::uint64_t>(audioClockRate_), 0);
    raiseEvent(eRTSPEventMetadataClockRate, static_cast<std::uint64_t>(metadataClockRate_), 0);
    if (state_.load() == kHTTPStateStopped) {
        return;  // the owner stopped the session from one of those events
    }
    applyAggregateURL();
    selectFirstSetup();
}

void HTTPMode::sendSetup(std::int32_t state, const std::string& control) {
    state_ = state;
    lastSetupMedium_ = state == kHTTPStateSetupVideo ? kMediumVideo
                       : state == kHTTPStateSetupAudio ? kMediumAudio
                                                       : kMediumMetadata;
    setupBytes_ = 0;
    sendRequest(composer().setup(control, kRTSPSetupTCP, 0));
}

void HTTPMode::selectFirstSetup() {
    const std::int32_t mask = option_->mediaMask;
    const bool video = (mask & kRTSPMediaVideo) != 0;
    const bool audio = (mask & kRTSPMediaAudio) != 0;
    const bool metadata = (mask & kRTSPMediaMetadata) != 0;
    if (video) {
        if (videoControl().empty()) {
            fail(eRTSPEventSetupFailed, kHTTPStopNoVideoTrack);
            HTTP_LOG(QNTR::Log::kError, "setUpVideo: can't get video track ID");
            return;
        }
        sendSetup(kHTTPStateSetupVideo, videoControl());
        return;
    }
    if (audio) {
        if (!audioControl().empty()) {
            sendSetup(kHTTPStateSetupAudio, audioControl());
            return;
        }
        raiseEvent(eRTSPEventNoAudio, 0, 0);
        HTTP_LOG(QNTR::Log::kNotice, "setUpVideo: can't get audio track ID");
    }
    if (metadata) {
        if (!metadataControl().empty()) {
            sendSetup(kHTTPStateSetupMetadata, metadataControl());
            return;
        }
        raiseEvent(eRTSPEventNoMetadata, 0, 0);
    }
    if (audio || metadata) {
        // Nothing that was asked for exists: the session ends without a stop code of its own.
        if (enterStopped()) {
            closeTunnel();
        }
    }
    // Nothing selected: nothing is sent.
}

void HTTPMode::onSetupChunk(const std::uint8_t* data, std::size_t length) {
    if (setupBytes_ + length >= kRTSPReceiveBufferSize) {
        fail(eRTSPEventSetupFailed, kHTTPStopSetupStatus);
        HTTP_LOG(QNTR::Log::kError, "setUpAudio: return code error");
        return;
    }
    std::memcpy(receiveArea() + setupBytes_, data, length);
    setupBytes_ += length;
    const RTSPReplyExtent extent = RTSPReply_Measure(received(setupBytes_));
    switch (extent.state) {
    case RTSPReplyState::NeedMore:
        return;
    case RTSPReplyState::Invalid:
        fail(eRTSPEventSetupFailed, kHTTPStopSetupStatus,
             static_cast<std::uint64_t>(readStatus(received(setupBytes_))));
        HTTP_LOG(QNTR::Log::kError, "setUpAudio: return code error");
        return;
    case RTSPReplyState::Complete:
        break;
    }
    onSetupReply(received(extent.totalLength));
}

void HTTPMode::onSetupReply(std::string_view reply) {
    const bool last = state_.load() == kHTTPStateSetupMetadata ||
                      (lastSetupMedium_ == kMediumAudio && (option_->mediaMask & kRTSPMediaMetadata) == 0) ||
                      (lastSetupMedium_ == kMediumVideo &&
                       (option_->mediaMask & (kRTSPMediaAudio | kRTSPMediaMetadata)) == 0);
    const int status = readStatus(reply);
    if (status != 200) {
        failStatus(status == 401 ? kHTTPStopAuthFailed : kHTTPStopSetupStatus, status);
        HTTP_LOG(QNTR::Log::kError, "%s: return code error", last ? "play" : "setUpAudio");
        return;
    }
    if (readSession(reply) == 0 || composer().setSession(sessionId()) != 0) {
        fail(eRTSPEventSetupFailed, kHTTPStopSession);
        HTTP_LOG(QNTR::Log::kError, "%s: parse session fail", last ? "play" : "setUpAudio");
        return;
    }
    switch (lastSetupMedium_) {
    case kMediumVideo:
        readVideoIds(reply);
        videoSetUp_ = true;
        break;
    case kMediumAudio:
        readAudioIds(reply);
        audioSetUp_ = true;
        break;
    default:
        readMetadataIds(reply);
        metadataSetUp_ = true;
        break;
    }
    afterSetup(lastSetupMedium_);
}

void HTTPMode::afterSetup(std::int32_t medium) {
    const std::int32_t mask = option_->mediaMask;
    const bool audio = (mask & kRTSPMediaAudio) != 0;
    const bool metadata = (mask & kRTSPMediaMetadata) != 0;
    if (medium == kMediumVideo && audio) {
        if (!audioControl().empty()) {
            sendSetup(kHTTPStateSetupAudio, audioControl());
            return;
        }
        raiseEvent(eRTSPEventNoAudio, 0, 0);
        HTTP_LOG(QNTR::Log::kNotice, "setUpVideo: can't get audio track ID");
    }
    if (medium != kMediumMetadata && metadata) {
        if (!metadataControl().empty()) {
            sendSetup(kHTTPStateSetupMetadata, metadataControl());
            return;
        }
        raiseEvent(eRTSPEventNoMetadata, 0, 0);
        HTTP_LOG(QNTR::Log::kError, "setUpVideo: can't get meta data track ID");
    }
    if (state_.load() == kHTTPStateStopped) {
        return;  // stopped from one of the events
    }
    sendPlay();
    HTTP_LOG(QNTR::Log::kInfo, "play: OK");
}

void HTTPMode::sendPlay() {
    state_ = kHTTPStateStreaming;
    streamFill_ = 0;
    inSync_ = false;
    const std::string request = composer().play(&customPlay_, true);
    playCSeq_ = request.empty() ? -1 : composer().cseq() - 1;
    sendRequest(request);
}

int HTTPMode::streamingAction(const t_RTSPStreamAction& action) {
    const t_RTSPStreamAction copy = action;
    dispatchGuarded([this, copy] {
        if (copy.action == eRTSPActionCustomPlay) {
            customPlay_ = copy.customPlay;
        } else if (copy.action == eRTSPActionSetFrameRate) {
            frameRateLevel_ = copy.level;
        } else if (copy.action == eRTSPActionScale) {
            customPlay_.scale = copy.customPlay.scale;
        }
        onStreamingAction(copy.action);
    });
    return 0;
}

void HTTPMode::onStreamingAction(std::int32_t action) {
    const char* name = actionName(action);
    if (name == nullptr) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: %s%s streamingAction: not implement, ERTSP_STREAM_ACTION:%d",
                 option_->host.c_str(), option_->requestPath.c_str(), static_cast<int>(action));
        return;
    }
    TDWL_LOG(QNTR::Log::kNotice, "TDWL2:RTSPClient: %s%s streamingAction: %s, ERTSP_STREAM_ACTION:%d",
             option_->host.c_str(), option_->requestPath.c_str(), name, static_cast<int>(action));
    if (state_.load() != kHTTPStateStreaming || stopping_.load()) {
        // Before PLAY the reply would be taken for a SETUP's; after the stop there is no session.
        HTTP_LOG(QNTR::Log::kNotice, "streamingAction: %s ignored outside streaming", name);
        return;
    }
    switch (action) {
    case eRTSPActionPause:
        sendRequest(composer().pause());
        return;
    case eRTSPActionForceIFrame:
        sendRequest(composer().forceIFrame());
        return;
    case eRTSPActionSetFrameRate:
        sendRequest(composer().frameLevel(frameRateLevel_));
        return;
    case eRTSPActionScale:
        // The PLAY with the new scale follows the PAUSE's "200 OK".
        if (sendRequest(composer().pause())) {
            scalePending_ = true;
        }
        return;
    default:  // Resume, Custom Play
        sendRequest(composer().play(&customPlay_, false));
        return;
    }
}

int HTTPMode::stopStreaming(int reason) {
    if (reason != 0) {
        std::int32_t code = kHTTPStopOther;
        switch (reason) {
        case 2:
            code = kHTTPStopNormal;
            break;
        case 3:
            code = kHTTPStopReason3;
            break;
        case 4:
            code = kHTTPStopBye;
            break;
        case 5:
            code = kHTTPStopReason5;
            break;
        default:
            break;
        }
        const bool report = enterStopped();
        closeTunnel();
        if (client_) {
            client_->disconnect();
        }
        if (report) {
            failWith(eRTSPEventStopped, code);
        }
        HTTP_LOG(QNTR::Log::kInfo, "stop streaming(HTTP)!");
        return 0;
    }
    const std::int32_t state = state_.load();
    if (state == kHTTPStateStreaming) {
        stopping_ = true;
        dispatchGuarded([this] { sendTeardown(); });
        HTTP_LOG(QNTR::Log::kInfo, "stopStreaming: normal in streaming");
        return 0;
    }
    const bool report = enterStopped();
    closeTunnel();
    if (client_) {
        client_->disconnect();
    }
    if (report) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient http mode: %s%s stopStreaming: send streaming fail, status=%d",
                 option_->host.c_str(), option_->requestPath.c_str(), static_cast<int>(state));
        failWith(eRTSPEventStopped, kHTTPStopNormal);
    }
    HTTP_LOG(QNTR::Log::kInfo, "stopStreaming: no in streaming");
    return 0;
}

void HTTPMode::sendTeardown() {
    if (state_.load() != kHTTPStateStreaming || teardownSent_.exchange(true)) {
        return;  // stopped or failed meanwhile, or sent already
    }
    stopping_ = true;
    const std::string request = composer().teardown();
    teardownCSeq_ = request.empty() ? -1 : composer().cseq() - 1;
    if (sendRequest(request)) {
        teardownMessage_ = messagesSent_;
        noteTeardownWritten();
        return;
    }
    // Nothing will be written: the destructor need not wait.
    std::lock_guard lock(teardownMutex_);
    teardownWritten_ = true;
    teardownChanged_.notify_all();
}

int HTTPMode::PauseSocketReceive() {
    dispatchGuarded([this] {
        if (client_) {
            client_->pauseReceive();
        }
    });
    TDWL_LOG(QNTR::Log::kInfo, "TDWL2:RTSPClient:HttpMode:HttpMode: %s%s  PauseSocketReceive", option_->host.c_str(),
             option_->requestPath.c_str());
    return 0;
}

int HTTPMode::ResumeSocketReceive() {
    dispatchGuarded([this] {
        if (client_) {
            client_->resumeReceive();
        }
    });
    TDWL_LOG(QNTR::Log::kInfo, "TDWL2:RTSPClient:HttpMode:HttpMode: %s%s  ResumeSocketReceive", option_->host.c_str(),
             option_->requestPath.c_str());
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

#define STREAM_LOG(level, format, ...)                                                                      \
    TDWL_LOG((level), "TDWL2:RTSPClient:HttpMode:HttpMode: %s%s " format, option_->host.c_str(),           \
             option_->requestPath.c_str() __VA_OPT__(, ) __VA_ARGS__)

void HTTPMode::onStreamChunk(const std::uint8_t* data, std::size_t length) {
    if (streamFill_ + length > kHTTPStreamBufferSize) {
        fail(eRTSPEventStopped, kHTTPStopBufferOverflow);
        STREAM_LOG(QNTR::Log::kError, "getStreamData: packet buffer size error (over double packet size)");
        return;
    }
    std::memcpy(stream_.data() + streamFill_, data, length);
    streamFill_ += length;
    rtcp_.stampTime();
    raiseEvent(eRTSPEventStreamData, 0, 0);

    std::size_t position = 0;
    while (state_.load() != kHTTPStateStopped) {
        const InterleaveItem item = Interleave_Next(
            std::span<const std::uint8_t>(stream_.data() + position, streamFill_ - position), kRTSPReceiveBufferSize);
        if (item.result == InterleaveResult::NeedMore) {
            break;
        }
        if (item.result == InterleaveResult::Invalid) {
            switch (item.error) {
            case InterleaveError::FrameTooLong:
                fail(eRTSPEventStopped, kHTTPStopLength);
                STREAM_LOG(QNTR::Log::kError, "getStreamData: packet length error ");
                break;
            case InterleaveError::ReplyTooLong:
                fail(eRTSPEventStopped, kHTTPStopBufferOverflow);
                STREAM_LOG(QNTR::Log::kError, "getStreamData: rtsp response longer than %s bytes", "65536");
                break;
            case InterleaveError::ReplyMalformed:
                fail(eRTSPEventStopped, kHTTPStopReplyMalformed);
                STREAM_LOG(QNTR::Log::kError, "getStreamData: rtsp response with a malformed Content-Length");
                break;
            default:
                fail(eRTSPEventStopped, kHTTPStopStartWord);
                STREAM_LOG(QNTR::Log::kError, "getStreamData: can't find RTP or RTSP start word");
                break;
            }
            return;
        }
        position += item.length;
        const bool goOn = item.result == InterleaveResult::Frame ? parseAVPacket(item.channel, item.payload)
                                                                 : handleInbandReply(item);
        if (!goOn) {
            return;
        }
    }
    if (state_.load() == kHTTPStateStopped) {
        return;
    }
    const std::size_t rest = streamFill_ - position;
    if (position != 0 && rest != 0) {
        std::memmove(stream_.data(), stream_.data() + position, rest);
    }
    streamFill_ = rest;
}

bool HTTPMode::parseAVPacket(std::uint8_t channel, std::span<const std::uint8_t> payload) {
    const std::array<std::uint8_t, 6>& ids = channelIds();
    struct Route {
        bool setUp;
        std::uint8_t id;
        bool rtp;
        t_RTCPStreamStats* stats;
        std::uint32_t medium;
        const char* name;
    };
    const Route routes[] = {
        {videoSetUp_, ids[0], true, &videoStats_, kRTSPMediumVideo, "video"},
        {audioSetUp_, ids[2], true, &audioStats_, kRTSPMediumAudio, "audio"},
        {metadataSetUp_, ids[4], true, &metadataStats_, kRTSPMediumMetadata, "meta data"},
        {videoSetUp_, ids[1], false, &videoStats_, kRTSPMediumVideo, "video"},
        {audioSetUp_, ids[3], false, &audioStats_, kRTSPMediumAudio, "audio"},
        {metadataSetUp_, ids[5], false, &metadataStats_, kRTSPMediumMetadata, "meta data"},
    };
    const Route* route = nullptr;
    for (const Route& r : routes) {
        if (r.setUp && r.id == channel) {
            route = &r;
            break;
        }
    }
    if (route == nullptr) {
        // Skipped: the stream itself is sound, so this is no stop to report.
        STREAM_LOG(QNTR::Log::kError, "parseAVPacket:Can't find RTP or RTCP ID (channel %d)", static_cast<int>(channel));
        return true;
    }
    const auto length = static_cast<std::int32_t>(payload.size());
    if (route->rtp) {
        setPacket(payload.data(), length, length);
        if (mediaCallback_ != nullptr) {
            mediaCallback_(owner_, nullptr, &packet_, length, length);
        }
        rtcp_.updateReceiveStats(*route->stats, packet_);
    } else {
        const int result = rtcp_.parseCompound(*route->stats, payload);
        if (result == kRTCPBye) {
            TDWL_LOG(QNTR::Log::kNotice,
                     "TDWL2:RTSPClient: %s%s parse BYE packet in %s RTCP. The connection will be disconnected.",
                     option_->host.c_str(), option_->requestPath.c_str(), route->name);
            stopStreaming(4);
            return false;
        }
        if (result == kRTCPParsed) {
            raiseSenderReport(*route->stats, route->medium);
            if (state_.load() == kHTTPStateStopped) {
                return false;
            }
            sendReceiverReport(*route->stats, channel);
        }
    }
    return state_.load() != kHTTPStateStopped;
}

void HTTPMode::sendReceiverReport(t_RTCPStreamStats& stats, std::uint8_t channel) {
    std::int32_t reportLength = static_cast<std::int32_t>(kRTSPReportArea - kInterleaveHeaderSize);
    std::uint8_t* area = reportArea();
    rtcp_.composeReceiverReport(stats, area + kInterleaveHeaderSize, &reportLength);
    if (reportLength <= 0 || static_cast<std::size_t>(reportLength) > kRTSPReportArea - kInterleaveHeaderSize) {
        return;
    }
    const auto length = static_cast<std::size_t>(reportLength);
    area[0] = kInterleaveMagic;
    area[1] = channel;
    area[2] = static_cast<std::uint8_t>(length >> 8);
    area[3] = static_cast<std::uint8_t>(length & 0xFF);
    sendBytes(area, length + kInterleaveHeaderSize);
}

bool HTTPMode::handleInbandReply(const InterleaveItem& reply) {
    STREAM_LOG(QNTR::Log::kInfo, "getStreamData: get RTSP response");
    const std::int32_t cseq = replyCSeq(reply.header);
    const bool ok = reply.status == 200;
    if (teardownSent_.load() && (cseq == teardownCSeq_ || cseq < 0)) {
        // The reply to TEARDOWN ends the session.
        if (ok) {
            STREAM_LOG(QNTR::Log::kNotice, "getStreamData: HTTPMode: socket close");
            fail(eRTSPEventStopped, kHTTPStopEnded);
        } else {
            STREAM_LOG(QNTR::Log::kError, "getStreamData: HTTPMode: can't find 200OK");
            fail(eRTSPEventStopped, kHTTPStopReplyStatus);
        }
        return false;
    }
    if (!inSync_ && playCSeq_ >= 0 && (cseq == playCSeq_ || cseq < 0)) {
        // The reply to the PLAY that starts the stream: without it there is no stream.
        if (!ok) {
            failStatus(kHTTPStopPlayStatus, reply.status);
            return false;
        }
        inSync_ = true;
    } else if (!ok) {
        // A refused action leaves the stream as it was.
        STREAM_LOG(QNTR::Log::kNotice, "getStreamData: rtsp return code %d for CSeq %d, streaming goes on",
                   reply.status, static_cast<int>(cseq));
        return true;
    }
    if (scalePending_) {
        scalePending_ = false;
        sendRequest(composer().play(&customPlay_, false));
    }
    raiseEvent(eRTSPEventActionAccepted, 0, 0);
    return state_.load() != kHTTPStateStopped;
}

}  // namespace QNTR::Network::RTSP
