// The TCP mode's connection and the transport of its dialogue: connect, DESCRIBE, one SETUP per
// medium (its reply read off the connection), PLAY, the requests of the actions and the stop.
// The dialogue itself is the base's; the stream is read in TCPModeInterleave.cpp.
#include "TCPMode.h"

#include "SocketAsio.h"
#include "TidewellLog.h"

#include <utility>

namespace QNTR::Network::RTSP {

TCPMode::TCPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction)
    : BaseMode(option, std::move(eventFunction), ModeTable_For(ModeKind::TCP)) {
    owner_ = owner;
    mediaCallback_ = callback;
}

TCPMode::~TCPMode() {
    const bool involved = socket_ != nullptr && (teardownSent_.load() || state_.load() == kTCPStateStreaming);
    if (involved) {
        endSessionOnWorker(kTCPTeardownWaitMs, [this] { sendTeardown(); });
    }
    closeAndDestroySocket();
}

bool TCPMode::transmitRequest(std::string request, RTSPRequestKind kind) {
    const bool setup = kind == RTSPRequestKind::SetupVideo || kind == RTSPRequestKind::SetupAudio ||
                       kind == RTSPRequestKind::SetupMetadata;
    // A SETUP's reply is read off the connection right behind it; the PLAY's and every later
    // reply come in the interleaved stream, whose read the PLAY arms.
    send(std::move(request), setup || kind == RTSPRequestKind::Play ? &TCPMode::CallbackMgr : nullptr, this);
    return true;
}

int TCPMode::connect() {
    return openConnection([this](std::intptr_t code) { HDConnect(code); });
}

void TCPMode::HDConnect(std::intptr_t code) {
    if (!connectionMade(code)) {
        return;
    }
    setState(kTCPStateDescribe);
    beginDescribe();
}

void TCPMode::sendSetupFor(std::uint32_t medium, bool /*first*/) {
    static constexpr std::int32_t kStates[] = {kTCPStateSetupVideo, kTCPStateSetupAudio, kTCPStateSetupMetadata};
    setState(kStates[medium - 1]);
    setupBytes_ = 0;
    sendDialogueRequest(composer().setup(controlOf(medium), kRTSPSetupTCP, 0), setupKind(medium));
}

void TCPMode::sendPlayRequest() {
    setState(kTCPStateStreaming);
    bufferedLength_ = 0;
    if (sendDialogueRequest(composer().play(&customPlay_, true), RTSPRequestKind::Play)) {
        startTick();
    }
}

void TCPMode::CallbackMgr(void* context, std::intptr_t code, std::size_t count) {
    static_cast<TCPMode*>(context)->dispatchRead(code, count);
}

void TCPMode::dispatchRead(std::intptr_t code, std::size_t count) {
    switch (state_.load()) {
    case kTCPStateSetupVideo:
        return HDSetUp(kRTSPMediumVideo, code, count);
    case kTCPStateSetupAudio:
        return HDSetUp(kRTSPMediumAudio, code, count);
    case kTCPStateSetupMetadata:
        return HDSetUp(kRTSPMediumMetadata, code, count);
    case kTCPStateStreaming:
        return HDGetHeader(code, count);
    case kTCPStateStopped:
        return;
    default:
        stopWith(eRTSPEventStopped, kTCPStopBadState);
        MODE_LOG(QNTR::Log::kError, "CallbackMgr: error status");
        return;
    }
}

void TCPMode::HDSetUp(std::uint32_t medium, std::intptr_t code, std::size_t count) {
    const std::int32_t failed = medium == kRTSPMediumVideo   ? kTCPStopSetupVideo
                                : medium == kRTSPMediumAudio ? kTCPStopSetupAudio
                                                             : kTCPStopSetupMetadata;
    if (code != 0) {
        stopWith(eRTSPEventSetupFailed, failed);
        MODE_LOG(QNTR::Log::kError, "SETUP of medium %u: read failed: SCODE=%d", static_cast<unsigned>(medium),
                 static_cast<int>(code));
        return;
    }
    // A reply may arrive in pieces: it is collected until its header (and body) are whole.
    setupBytes_ += count;
    if (!takeCollectedSetupReply(medium, &setupBytes_) &&
        readDirect(&TCPMode::CallbackMgr, this, receiveArea() + setupBytes_, kRTSPReceiveBufferSize - setupBytes_, 0) !=
            0) {
        stopWith(eRTSPEventSetupFailed, failed);
        MODE_LOG(QNTR::Log::kError, "SETUP of medium %u: read not started", static_cast<unsigned>(medium));
    }
}

bool TCPMode::takeTransport(std::uint32_t medium, std::string_view reply) {
    const int ids = medium == kRTSPMediumVideo   ? readVideoIds(reply)
                    : medium == kRTSPMediumAudio ? readAudioIds(reply)
                                                 : readMetadataIds(reply);
    if (ids == 0) {
        stopWith(eRTSPEventSetupFailed, table_.setupFailed[medium - 1]);
        MODE_LOG(QNTR::Log::kError, "SETUP of medium %u: no interleaved channel ids", static_cast<unsigned>(medium));
        return false;
    }
    mediumSetUp_[medium - 1] = true;
    return true;
}

int TCPMode::stopStreaming(int reason) {
    if (reason == 0 && state_.load() == kTCPStateStreaming) {
        if (socket_ != nullptr) {
            stopRequested_ = true;
            dispatchGuarded([this] { sendTeardown(); });
        }
        MODE_LOG(QNTR::Log::kInfo, "stopStreaming: normal in streaming");
        return 0;
    }
    // Terminal at once: the receive path stops walking, and a read that fails because of this
    // close is not reported a second time.
    const bool report = enterStopped();
    if (socket_ != nullptr) {
        socket_->close();
    }
    if (report) {
        failWith(eRTSPEventStopped, stopCodeForReason(reason));
    }
    MODE_LOG(QNTR::Log::kInfo, "stop streaming(TCP), reason %d", reason);
    return 0;
}

void TCPMode::sendTeardown() {
    if (state_.load() != kTCPStateStreaming || teardownSent_.exchange(true)) {
        return;  // stopped or failed meanwhile: nothing to end, nothing more to report
    }
    // A failed write needs no report of its own: the read that follows on the broken connection
    // reports the end of the session.
    if (startTeardown() == kTeardownNotComposed) {
        sendDialogueRequest(std::string(), RTSPRequestKind::Teardown);  // reports the failure
        return;
    }
    // A server that never answers, or takes none of our bytes, is not waited on past the bound.
    noteTeardownSent();
}

}  // namespace QNTR::Network::RTSP
