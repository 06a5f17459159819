// The UDP mode's connection and the transport of its dialogue: connect, DESCRIBE, one SETUP per
// medium with a client port pair each, PLAY, the replies of the RTSP connection matched by CSeq,
// the requests of the actions and the stop. The media are received in UDPModeMedia.cpp.
#include "UDPMode.h"

#include "ISocket.h"
#include "SocketAsio.h"
#include "TidewellLog.h"
#include "UDPPortAllocator.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace QNTR::Network::RTSP {

UDPMode::UDPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction)
    : BaseMode(option, std::move(eventFunction), ModeTable_For(ModeKind::UDP)) {
    owner_ = owner;
    mediaCallback_ = callback;
    for (auto& m : media_) {
        m = std::make_unique<Medium>();
    }
}

UDPMode::~UDPMode() {
    const bool involved = socket_ != nullptr && (teardownSent_.load() || state_.load() == kUDPStateStreaming);
    if (involved) {
        endSessionOnWorker(kUDPTeardownWaitMs, [this] { sendTeardown(); });
    }
    closeAndDestroySocket();  // no handler of the mode runs from here on
    for (auto& m : media_) {
        if (m->rtp != nullptr) {
            TDWL2::FactoryDestroySocketServer(&m->rtp);
        }
        if (m->rtcp != nullptr) {
            TDWL2::FactoryDestroySocketServer(&m->rtcp);
        }
    }
}

int UDPMode::connect() {
    return openConnection([this](std::intptr_t code) { HDConnect(code); });
}

void UDPMode::HDConnect(std::intptr_t code) {
    if (!connectionMade(code)) {
        return;
    }
    if (!learnServerAddress()) {
        stopWith(eRTSPEventConnectFailed, kUDPStopConnect);
        MODE_LOG(QNTR::Log::kError, "HDConnect: no peer address");
        return;
    }
    setState(kUDPStateDescribe);
    beginDescribe();
}

void UDPMode::afterDescribe(std::size_t length) {
    // Bytes behind the reply (none from a sound server) stay for the reply reader.
    const std::size_t total = describeByteCount();
    buffered_ = total > length ? total - length : 0;
    if (buffered_ != 0) {
        std::memmove(receiveArea(), receiveArea() + length, buffered_);
    }
    startSetups();
    armReplyRead();
}

void UDPMode::sendSetupFor(std::uint32_t m, bool first) {
    // The stop code of a medium without a free port pair: its own at the first SETUP, another
    // once a SETUP went before.
    static constexpr std::int32_t kFirst[] = {kUDPStopNoVideoPorts, kUDPStopNoAudioPorts, kUDPStopNoMetadataPorts};
    static constexpr std::int32_t kLater[] = {kUDPStopNoVideoPorts, kUDPStopNoAudioPortsAfterVideo,
                                              kUDPStopNoMetadataPortsAfterSetup};
    static constexpr std::int32_t kStates[] = {kUDPStateSetupVideo, kUDPStateSetupAudio, kUDPStateSetupMetadata};
    Medium& md = medium(m);
    if (UDPPortAllocator::instance().allocatePair(option_->worker, &md.rtp, &md.rtcp, &clientPort_, ipv4_) != 0) {
        stopWith(eRTSPEventStopped, first ? kFirst[m - 1] : kLater[m - 1]);
        MODE_LOG(QNTR::Log::kError, "SETUP of medium %u: no free UDP port pair", static_cast<unsigned>(m));
        return;
    }
    setState(kStates[m - 1]);
    sendDialogueRequest(composer().setup(controlOf(m), kRTSPSetupUDP, clientPort_ - 1), setupKind(m));
}

bool UDPMode::takeTransport(std::uint32_t m, std::string_view reply) {
    Medium& md = medium(m);
    if (!UDPMode_ParseServerPorts(reply, &md.serverRtpPort, &md.serverRtcpPort)) {
        md.serverRtpPort = md.serverRtcpPort = 0;
        MODE_LOG(QNTR::Log::kError, "SETUP of medium %u: no server_port in the Transport header",
                 static_cast<unsigned>(m));
    }
    if (connectMediaPorts(m) != 0) {
        stopWith(eRTSPEventStopped, kUDPStopMediaPorts);
        MODE_LOG(QNTR::Log::kError, "SETUP of medium %u: the client ports cannot reach the server's",
                 static_cast<unsigned>(m));
        return false;
    }
    mediumSetUp_[m - 1] = true;
    return true;
}

void UDPMode::sendPlayRequest() {
    setState(kUDPStateStreaming);
    lastTimeoutKeepAlive_ = wallClockMs();
    // No Range header: the stream starts where the server is.
    if (sendDialogueRequest(composer().play(&customPlay_, false), RTSPRequestKind::Play)) {
        startTick();
    }
}

bool UDPMode::transmitRequest(std::string request, RTSPRequestKind /*kind*/) {
    write(std::move(request));
    return true;
}

void UDPMode::armReplyRead() {
    if (readArmed_ || socket_ == nullptr || stopped()) {
        return;
    }
    if (buffered_ >= kRTSPReceiveBufferSize) {
        stopWith(eRTSPEventStopped, kUDPStopReplyStatus);
        MODE_LOG(QNTR::Log::kError, "reply at stream offset %zu longer than the receive buffer", streamOffset_);
        return;
    }
    readArmed_ = true;
    const std::intptr_t started =
        socket_->asyncReadSome(receiveArea() + buffered_, kRTSPReceiveBufferSize - buffered_,
                               guarded([this](std::intptr_t c, std::size_t n) { HDRTSPRead(c, n); }), 0, false);
    if (started != 0) {
        readArmed_ = false;
        stopWith(eRTSPEventStopped, kUDPStopReplyRead);
        MODE_LOG(QNTR::Log::kError, "reply read not started");
    }
}

void UDPMode::HDRTSPRead(std::intptr_t code, std::size_t count) {
    readArmed_ = false;
    if (code == 0 && count == 0) {
        code = kSocketPeerClosed;
    }
    if (code != 0) {
        if (stopped()) {
            return;
        }
        if (teardownSent_.load()) {
            HDStop();  // the server closed instead of answering the TEARDOWN: the session is over
            return;
        }
        if (outliveConnection()) {
            MODE_LOG(QNTR::Log::kNotice,
                     "the server closed the RTSP connection (SCODE=%d); the media go on while they come",
                     static_cast<int>(code));
            return;
        }
        if (awaiting(RTSPRequestKind::SetupVideo) || awaiting(RTSPRequestKind::SetupAudio) ||
            awaiting(RTSPRequestKind::SetupMetadata)) {
            const std::uint32_t m = awaiting(RTSPRequestKind::SetupVideo)   ? kRTSPMediumVideo
                                    : awaiting(RTSPRequestKind::SetupAudio) ? kRTSPMediumAudio
                                                                            : kRTSPMediumMetadata;
            stopWith(eRTSPEventSetupFailed, table_.setupFailed[m - 1]);
        } else {
            stopWith(eRTSPEventStopped, awaiting(RTSPRequestKind::Play) ? kUDPStopPlayRead : kUDPStopReplyRead);
        }
        MODE_LOG(QNTR::Log::kError, "reply read failed at stream offset %zu: SCODE=%d", streamOffset_ + buffered_,
                 static_cast<int>(code));
        return;
    }
    if (stopped()) {
        return;
    }
    buffered_ = std::min(buffered_ + count, kRTSPReceiveBufferSize);
    while (buffered_ != 0) {
        const std::string_view text = received(buffered_);
        const RTSPReplyExtent extent = RTSPReply_Measure(text);
        if (extent.state == RTSPReplyState::NeedMore) {
            break;
        }
        if (extent.state == RTSPReplyState::Invalid) {
            if (awaiting(RTSPRequestKind::SetupVideo) || awaiting(RTSPRequestKind::SetupAudio) ||
                awaiting(RTSPRequestKind::SetupMetadata)) {
                const std::uint32_t m = awaiting(RTSPRequestKind::SetupVideo)   ? kRTSPMediumVideo
                                        : awaiting(RTSPRequestKind::SetupAudio) ? kRTSPMediumAudio
                                                                                : kRTSPMediumMetadata;
                stopWith(eRTSPEventSetupFailed, table_.setupFailed[m - 1],
                         static_cast<std::uint64_t>(readStatus(text)));
            } else {
                stopWith(eRTSPEventStopped, kUDPStopReplyStatus);
            }
            lastFailureOffset_ = streamOffset_ + extent.errorOffset;
            MODE_LOG(QNTR::Log::kError, "unreadable rtsp response at stream offset %zu", lastFailureOffset_);
            return;
        }
        handleReply(text.substr(0, extent.totalLength));
        if (stopped()) {
            return;
        }
        streamOffset_ += extent.totalLength;
        buffered_ -= extent.totalLength;
        if (buffered_ != 0) {
            std::memmove(receiveArea(), receiveArea() + extent.totalLength, buffered_);
        }
    }
    armReplyRead();
}

void UDPMode::handleReply(std::string_view reply) {
    if (reply.substr(0, 5) != "RTSP/") {
        MODE_LOG(QNTR::Log::kNotice, "request from the server ignored");
        return;
    }
    RTSPRequestKind kind = RTSPRequestKind::Action;
    if (!matchReply(reply, &kind)) {
        MODE_LOG(QNTR::Log::kNotice, "reply to no request (CSeq %d) ignored", static_cast<int>(RTSPReply_CSeq(reply)));
        return;
    }
    switch (kind) {
    case RTSPRequestKind::SetupVideo:
    case RTSPRequestKind::SetupAudio:
    case RTSPRequestKind::SetupMetadata:
        if (!stopRequested_.load()) {
            takeSetupReply(kind == RTSPRequestKind::SetupVideo   ? kRTSPMediumVideo
                           : kind == RTSPRequestKind::SetupAudio ? kRTSPMediumAudio
                                                                 : kRTSPMediumMetadata,
                           reply);
        }
        return;
    case RTSPRequestKind::Play:
        return HDPlayReply(reply);
    case RTSPRequestKind::KeepAlive:
        return takeKeepAliveReply(reply);
    case RTSPRequestKind::Teardown:
        return HDStop();
    default:
        return takeActionReply(kind, readStatus(reply));
    }
}

void UDPMode::HDPlayReply(std::string_view reply) {
    playReplied_ = true;
    const int status = readStatus(reply);
    if (status != 200) {
        reportRefusal(kUDPStopPlayStatus, status);
        MODE_LOG(QNTR::Log::kError, "PLAY refused with status %d", status);
        return;
    }
    MODE_LOG(QNTR::Log::kInfo, "HDPlayReply: OK");
    raiseEvent(eRTSPEventActionAccepted, 0, 0);
}

int UDPMode::stopStreaming(int reason) {
    stopRequested_ = true;
    // Without the connection (the server closed it) there is no TEARDOWN to send: the stop is
    // reported at once, as after an answered one.
    if (reason == 0 && state_.load() == kUDPStateStreaming && socket_ != nullptr && !connectionGone_.load()) {
        dispatchGuarded([this] { sendTeardown(); });
        MODE_LOG(QNTR::Log::kInfo, "stopStreaming: normal in streaming");
        return 0;
    }
    // Reported before the socket closes: the read that the close ends must not report first.
    stopWith(eRTSPEventStopped, stopCodeForReason(reason));
    if (socket_ != nullptr) {
        socket_->close();
    }
    // The servers' slots belong to the Worker: they are closed there, right after any handler
    // of the mode that runs now.
    dispatchGuarded([this] { closeMediaServers(); });
    MODE_LOG(QNTR::Log::kInfo, "stop streaming(UDP), reason %d", reason);
    return 0;
}

void UDPMode::sendTeardown() {
    if (state_.load() != kUDPStateStreaming || teardownSent_.exchange(true)) {
        return;  // stopped or failed meanwhile: nothing to end
    }
    if (rtspConnectionLost_) {
        HDStop();  // no connection to carry it: the session ends here
        return;
    }
    // Its reply (or the connection's end) comes to HDRTSPRead; without either, the tick ends
    // the session once the answer is overdue.
    if (startTeardown() == kTeardownNotComposed) {
        sendDialogueRequest(std::string(), RTSPRequestKind::Teardown);  // reports the failure
        return;
    }
    noteTeardownSent();
}

bool UDPMode::outliveConnection() {
    // Before PLAY was answered there is no stream to go on with; a request the owner made
    // (an action) is lost with the connection, the stream is not.
    if (state_.load() != kUDPStateStreaming || !playReplied_ || stopRequested_.load()) {
        return false;
    }
    rtspConnectionLost_ = true;
    connectionGone_ = true;
    lastMediaAt_ = std::chrono::steady_clock::now();  // the media get their full grace from here
    return true;
}

void UDPMode::HDStop() {
    stopWith(eRTSPEventStopped, kUDPStopNormal);
    if (socket_ != nullptr) {
        socket_->close();
    }
    closeMediaServers();
    MODE_LOG(QNTR::Log::kInfo, "HDStop: OK");
}

}  // namespace QNTR::Network::RTSP
