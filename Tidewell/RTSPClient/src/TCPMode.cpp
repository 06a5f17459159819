// The TCP mode's connection and dialogue: connect, DESCRIBE, one SETUP per medium, PLAY, the
// streaming actions and the stop. The stream itself is read in TCPModeInterleave.cpp.
#include "TCPMode.h"

#include "SocketAsio.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace QNTR::Network::RTSP {

#define TCP_LOG(level, format, ...)                                                                         \
    TDWL_LOG((level), "TDWL2:RTSPClient: %s%s " format, option_->host.c_str(),                             \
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

}  // namespace

TCPMode::TCPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback,
                 RTSPEventFunction eventFunction)
    : BaseMode(option, std::move(eventFunction)), owner_(owner), mediaCallback_(callback) {}

TCPMode::~TCPMode() {
    const bool involved = socket_ != nullptr && (teardownSent_.load() || state_.load() == kTCPStateStreaming);
    if (involved && !awaitTeardown(kTCPTeardownWaitMs, [this] { sendTeardown(); })) {
        TCP_LOG(QNTR::Log::kError, "~TCPMode: TEARDOWN not written within %d ms", kTCPTeardownWaitMs);
    }
    closeAndDestroySocket();
}

bool TCPMode::enterStopped() {
    // A failed write has been reported by the base already (stop code 48).
    return state_.exchange(kTCPStateStopped) != kTCPStateStopped && stopCode_ != kRTSPStopWriteFailed;
}

void TCPMode::fail(std::uint64_t event, std::int32_t stopCode, std::uint64_t extra) {
    if (enterStopped()) {
        failWith(event, stopCode, extra);
    }
}

bool TCPMode::sendRequest(std::string request, bool read) {
    if (request.empty()) {
        // The composer refused to write it (it logged why): the step cannot go on.
        fail(eRTSPEventStopped, kRTSPStopWriteFailed);
        return false;
    }
    send(std::move(request), read ? &TCPMode::CallbackMgr : nullptr, this);
    return true;
}

int TCPMode::connect() {
    const std::intptr_t result = connectSocket([this](std::intptr_t code) { HDConnect(code); });
    TCP_LOG(QNTR::Log::kInfo, "port:%d connect: SCODE=%d", option_->rtspPort, static_cast<int>(result));
    if (result == 0) {
        return 0;
    }
    // No completion follows a request that failed at once: report it now rather than leave the
    // owner to its time-out.
    fail(eRTSPEventConnectFailed, socket_ == nullptr ? kRTSPStopConnectNotStarted : kRTSPStopResolveFailed);
    return -1;
}

void TCPMode::HDConnect(std::intptr_t code) {
    if (code != 0) {
        fail(eRTSPEventConnectFailed, kTCPStopConnect);
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient(TCPMode): %s%s port:%d HDConnect: SCODE=%d",
                 option_->host.c_str(), option_->requestPath.c_str(), option_->rtspPort, static_cast<int>(code));
        return;
    }
    if (state_.load() == kTCPStateStopped) {
        return;
    }
    state_ = kTCPStateDescribe;
    startDescribe([this](std::intptr_t c, std::size_t n) { HDParseSDP(c, n); });
    TCP_LOG(QNTR::Log::kInfo, "port:%d HDConnect: OK", option_->rtspPort);
}

void TCPMode::HDParseSDP(std::intptr_t code, std::size_t count) {
    if (state_.load() == kTCPStateStopped) {
        return;
    }
    if (code != 0) {
        fail(eRTSPEventSetupFailed, kTCPStopDescribeRead);
        TCP_LOG(QNTR::Log::kError, "HDParseSDP Fail: SCODE=%d", static_cast<int>(code));
        return;
    }
    std::size_t length = 0;
    switch (collectDescribeReply(count, &length)) {
    case DescribeProgress::NeedMore:
        if (readMoreDescribe([this](std::intptr_t c, std::size_t n) { HDParseSDP(c, n); }) != 0) {
            fail(eRTSPEventSetupFailed, kTCPStopDescribeRead);
            TCP_LOG(QNTR::Log::kError, "HDParseSDP Fail: read not started");
        }
        return;
    case DescribeProgress::TooLong:
        fail(eRTSPEventStopped, kTCPStopDescribeTooLong);
        TCP_LOG(QNTR::Log::kError, "HDParseSDP: parse SDP fail. The SDP length is over than %s bytes.", "65536");
        return;
    case DescribeProgress::Malformed:
        fail(eRTSPEventSetupFailed, kTCPStopDescribeStatus,
             static_cast<std::uint64_t>(readStatus(received(describeByteCount()))));
        TCP_LOG(QNTR::Log::kError, "HDParseSDP: return code error");
        return;
    case DescribeProgress::Complete:
        break;
    }
    int status = 0;
    const int result =
        handleDescribeReply(length, [this](std::intptr_t c, std::size_t n) { HDParseSDP(c, n); }, &status);
    switch (result) {
    case kDescribeRetrySent:
        return;  // the new reply comes here again
    case kDescribeAuthFailed:
        fail(eRTSPEventAuthFailed, kTCPStopAuthFailed);
        TCP_LOG(QNTR::Log::kError, "HDParseSDP: authenticate connect fail");
        return;
    case kDescribeUnavailable:
        fail(eRTSPEventServiceUnavailable, kTCPStopUnavailable);
        TCP_LOG(QNTR::Log::kError, "HDParseSDP: not enough bandwidth");
        return;
    case kDescribeSDPRead:
        break;
    default:
        fail(eRTSPEventSetupFailed, kTCPStopDescribeStatus, static_cast<std::uint64_t>(status));
        TCP_LOG(QNTR::Log::kError, "HDParseSDP: return code error");
        return;
    }
    raiseEvent(eRTSPEventSDP, reinterpret_cast<std::uintptr_t>(receiveArea()), length);
    raiseEvent(eRTSPEventVideoClockRate, static_cast<std::uint64_t>(videoClockRate_), 0);
    raiseEvent(eRTSPEventAudioClockRate, static_cast<std::uint64_t>(audioClockRate_), 0);
    raiseEvent(eRTSPEventMetadataClockRate, static_cast<std::uint64_t>(metadataClockRate_), 0);
    if (state_.load() == kTCPStateStopped) {
        return;  // the owner stopped the session from one of those events
    }
    applyAggregateURL();
    selectFirstSetup();
}

bool TCPMode::sendSetup(std::int32_t state, const std::string& control) {
    state_ = state;
    setupBytes_ = 0;
    return sendRequest(composer().setup(control, kRTSPSetupTCP, 0), true);
}

void TCPMode::selectFirstSetup() {
    const std::int32_t mask = option_->mediaMask;
    const bool video = (mask & kRTSPMediaVideo) != 0;
    const bool audio = (mask & kRTSPMediaAudio) != 0;
    const bool metadata = (mask & kRTSPMediaMetadata) != 0;
    if (video) {
        if (videoControl().empty()) {
            fail(eRTSPEventSetupFailed, kTCPStopNoVideoTrack);
            TCP_LOG(QNTR::Log::kError, "HDParseSDP: Can't Get Video Track ID");
            return;
        }
        sendSetup(kTCPStateSetupVideo, videoControl());
    } else if (audio) {
        if (!audioControl().empty()) {
            sendSetup(kTCPStateSetupAudio, audioControl());
        } else if (metadata) {
            raiseEvent(eRTSPEventNoAudio, 0, 0);
            if (!metadataControl().empty()) {
                sendSetup(kTCPStateSetupMetadata, metadataControl());
            } else {
                enterStopped();
                raiseEvent(eRTSPEventNoMetadata, 0, 0);
                TCP_LOG(QNTR::Log::kNotice, "HDParseSDP: can't get meta data track ID");
                return;
            }
        } else {
            enterStopped();
            raiseEvent(eRTSPEventNoAudio, 0, 0);
            TCP_LOG(QNTR::Log::kNotice, "HDParseSDP: Can't Get Audio Track ID");
            return;
        }
    } else if (metadata) {
        if (metadataControl().empty()) {
            enterStopped();
            raiseEvent(eRTSPEventNoMetadata, 0, 0);
            TCP_LOG(QNTR::Log::kNotice, "HDParseSDP: Can't Get Meta Data Track ID");
            return;
        }
        sendSetup(kTCPStateSetupMetadata, metadataControl());
    }
    TCP_LOG(QNTR::Log::kInfo, "HDParseSDP: OK");
}

void TCPMode::CallbackMgr(void* context, std::intptr_t code, std::size_t count) {
    static_cast<TCPMode*>(context)->dispatchRead(code, count);
}

void TCPMode::dispatchRead(std::intptr_t code, std::size_t count) {
    switch (state_.load()) {
    case kTCPStateSetupVideo:
        return HDSetUp(kMediumVideo, code, count);
    case kTCPStateSetupAudio:
        return HDSetUp(kMediumAudio, code, count);
    case kTCPStateSetupMetadata:
        return HDSetUp(kMediumMetadata, code, count);
    case kTCPStateStreaming:
        return HDGetHeader(code, count);
    case kTCPStateStopped:
        return;
    default:
        fail(eRTSPEventStopped, kTCPStopBadState);
        TCP_LOG(QNTR::Log::kError, "CallbackMgr: error status");
        return;
    }
}

void TCPMode::HDSetUp(std::int32_t medium, std::intptr_t code, std::size_t count) {
    static constexpr const char* kNames[] = {"", "HDSetUpVideo", "HDSetUpAudio", "HDSetUpMetaData"};
    static constexpr const char* kIdFailures[] = {"", "Check Video ID Fail", "Check Audio ID Fail",
                                                  "Check MetaData ID Fail"};
    static constexpr std::int32_t kStopCodes[] = {0, kTCPStopSetupVideo, kTCPStopSetupAudio, kTCPStopSetupMetadata};
    const char* name = kNames[medium];
    if (code != 0) {
        fail(eRTSPEventSetupFailed, kStopCodes[medium]);
        TCP_LOG(QNTR::Log::kError, "%s: SCODE=%d", name, static_cast<int>(code));
        return;
    }
    // A reply may arrive in pieces: it is collected until its header (and body) are whole.
    setupBytes_ += count;
    const RTSPReplyExtent extent = RTSPReply_Measure(received(setupBytes_));
    if (extent.state == RTSPReplyState::NeedMore) {
        if (readDirect(&TCPMode::CallbackMgr, this, receiveArea() + setupBytes_,
                       kRTSPReceiveBufferSize - setupBytes_, 0) != 0) {
            fail(eRTSPEventSetupFailed, kStopCodes[medium]);
            TCP_LOG(QNTR::Log::kError, "%s: SCODE=%d", name, -1);
        }
        return;
    }
    if (extent.state == RTSPReplyState::Invalid) {
        fail(eRTSPEventSetupFailed, kTCPStopSetupStatus, static_cast<std::uint64_t>(readStatus(received(setupBytes_))));
        TCP_LOG(QNTR::Log::kError, "%s: Return Code Error", name);
        return;
    }
    const std::string_view reply = received(extent.totalLength);
    const int status = readStatus(reply);
    if (status != 200) {
        fail(eRTSPEventSetupFailed, kTCPStopSetupStatus, static_cast<std::uint64_t>(status));
        TCP_LOG(QNTR::Log::kError, "%s: Return Code Error", name);
        return;
    }
    if (readSession(reply) == 0 || composer().setSession(sessionId()) != 0) {
        fail(eRTSPEventSetupFailed, kTCPStopSession);
        TCP_LOG(QNTR::Log::kError, "%s: Session Fail", name);
        return;
    }
    const int ids = medium == kMediumVideo   ? readVideoIds(reply)
                    : medium == kMediumAudio ? readAudioIds(reply)
                                             : readMetadataIds(reply);
    if (ids == 0) {
        fail(eRTSPEventSetupFailed, kStopCodes[medium]);
        TCP_LOG(QNTR::Log::kError, "%s: %s", name, kIdFailures[medium]);
        return;
    }
    (medium == kMediumVideo ? videoSetUp_ : medium == kMediumAudio ? audioSetUp_ : metadataSetUp_) = true;
    afterSetup(medium);
}

void TCPMode::afterSetup(std::int32_t medium) {
    const std::int32_t mask = option_->mediaMask;
    const bool audio = (mask & kRTSPMediaAudio) != 0;
    const bool metadata = (mask & kRTSPMediaMetadata) != 0;
    bool absent = false;
    if (medium == kMediumVideo && audio) {
        if (!audioControl().empty()) {
            sendSetup(kTCPStateSetupAudio, audioControl());
            TCP_LOG(QNTR::Log::kInfo, "HDSetUpVideo: OK");
            return;
        }
        raiseEvent(eRTSPEventNoAudio, 0, 0);
        TCP_LOG(QNTR::Log::kNotice, "HDSetUpVideo: Can't Get Audio Track ID");
        absent = true;
    }
    if (medium != kMediumMetadata && metadata) {
        if (!metadataControl().empty()) {
            sendSetup(kTCPStateSetupMetadata, metadataControl());
            if (!absent) {
                TCP_LOG(QNTR::Log::kInfo, "%s: OK", medium == kMediumVideo ? "HDSetUpVideo" : "HDSetUpAudio");
            }
            return;
        }
        raiseEvent(eRTSPEventNoMetadata, 0, 0);
        TCP_LOG(QNTR::Log::kNotice, "HDParseSDP: Can't Get Meta Data Track ID");
        absent = true;
    }
    if (state_.load() == kTCPStateStopped) {
        return;  // stopped from one of the events
    }
    sendPlay();
    if (!absent) {
        TCP_LOG(QNTR::Log::kInfo, "%s: OK",
                medium == kMediumVideo   ? "HDSetUpVideo"
                : medium == kMediumAudio ? "HDSetUpAudio"
                                         : "HDSetUpMetaData");
    }
}

void TCPMode::sendPlay() {
    state_ = kTCPStateStreaming;
    bufferedLength_ = 0;
    std::string request = composer().play(&customPlay_, true);
    playCSeq_ = request.empty() ? -1 : lastCSeq();
    sendRequest(std::move(request), true);
}

int TCPMode::streamingAction(const t_RTSPStreamAction& action) {
    const t_RTSPStreamAction copy = action;
    if (copy.action == eRTSPActionScale) {
        // The scale is taken on the Worker (the PLAY that carries it is composed there): PAUSE
        // now, the PLAY with the new scale 100 ms later.
        dispatchGuarded([this, scale = copy.customPlay.scale] {
            customPlay_.scale = scale;
            onStreamingAction(eRTSPActionPause);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dispatchGuarded([this] { onStreamingAction(eRTSPActionScale); });
        return 0;
    }
    dispatchGuarded([this, copy] {
        if (copy.action == eRTSPActionCustomPlay) {
            customPlay_ = copy.customPlay;
        } else if (copy.action == eRTSPActionSetFrameRate) {
            frameRateLevel_ = copy.level;
        }
        onStreamingAction(copy.action);
    });
    return 0;
}

void TCPMode::onStreamingAction(std::int32_t action) {
    const char* name = actionName(action);
    if (name == nullptr) {
        TCP_LOG(QNTR::Log::kError, "streamingAction: not implement, ERTSP_STREAM_ACTION:%d", static_cast<int>(action));
        return;
    }
    if (state_.load() != kTCPStateStreaming) {
        // Before PLAY the reply would be taken for a SETUP's; after the stop there is no session.
        TCP_LOG(QNTR::Log::kNotice, "streamingAction: %s ignored outside streaming, ERTSP_STREAM_ACTION:%d", name,
                static_cast<int>(action));
        return;
    }
    std::string request;
    switch (action) {
    case eRTSPActionPause:
        request = composer().pause();
        break;
    case eRTSPActionForceIFrame:
        request = composer().forceIFrame();
        break;
    case eRTSPActionSetFrameRate:
        request = composer().frameLevel(frameRateLevel_);
        break;
    default:  // Resume, Scale, Custom Play
        request = composer().play(&customPlay_, false);
        break;
    }
    TCP_LOG(QNTR::Log::kNotice, "streamingAction: %s, ERTSP_STREAM_ACTION:%d", name, static_cast<int>(action));
    sendRequest(std::move(request), false);
}

int TCPMode::stopStreaming(int reason) {
    if (reason != 0) {
        std::int32_t code = kTCPStopNormal;
        switch (reason) {
        case 2:
            code = kTCPStopReason2;
            break;
        case 3:
            code = kTCPStopReason3;
            break;
        case 4:
            code = kTCPStopBye;
            break;
        case 5:
            code = kTCPStopReason5;
            break;
        default:
            break;
        }
        // Terminal at once: the receive path stops walking, and a read that fails because of
        // this close is not reported a second time.
        const bool report = enterStopped();
        if (socket_ != nullptr) {
            socket_->close();
        }
        if (report) {
            failWith(eRTSPEventStopped, code);
        }
        TCP_LOG(QNTR::Log::kInfo, "stop streaming(TCP)!");
        return 0;
    }
    if (state_.load() == kTCPStateStreaming) {
        if (socket_ != nullptr) {
            stopRequested_ = true;
            dispatchGuarded([this] { sendTeardown(); });
        }
        TCP_LOG(QNTR::Log::kInfo, "stopStreaming: normal in streaming");
        return 0;
    }
    const bool report = enterStopped();
    if (socket_ != nullptr) {
        socket_->close();
    }
    if (report) {
        failWith(eRTSPEventStopped, kTCPStopNormal);
    }
    TCP_LOG(QNTR::Log::kInfo, "stopStreaming: stopStreaming: normal in connecting");
    return 0;
}

void TCPMode::sendTeardown() {
    if (state_.load() != kTCPStateStreaming || teardownSent_.exchange(true)) {
        return;  // stopped or failed meanwhile: nothing to end, nothing more to report
    }
    std::string request = composer().teardown();
    if (request.empty() || socket_ == nullptr) {
        sendRequest(std::string(), false);  // reports the failure
        return;
    }
    teardownCSeq_ = lastCSeq();
    // A failed write needs no report of its own: the read that follows on the broken connection
    // reports the end of the session.
    const std::intptr_t started = writeTeardown(std::move(request));
    if (started != 0) {
        TCP_LOG(QNTR::Log::kError, "sendTeardown: write not started: SCODE=%d", static_cast<int>(started));
    }
}

int TCPMode::getSocketInfo(std::int32_t* info) {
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

}  // namespace QNTR::Network::RTSP
