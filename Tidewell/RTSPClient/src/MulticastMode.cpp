// The multicast mode: the description over HTTP, the transport of the base's RTSP dialogue with
// multicast transports (each reply read right behind its request), and the stop. The groups are
// joined and received in MulticastModeReceive.cpp.
#include "MulticastMode.h"

#include "HTTPClientObj.h"
#include "HTTPRequest.h"
#include "RTSPReply.h"
#include "SDPParser.h"
#include "SocketAsio.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <cstring>
#include <utility>

namespace QNTR::Network::RTSP {

#define MCAST_LOG MODE_LOG

MulticastMode::MulticastMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback,
                             RTSPEventFunction eventFunction)
    : BaseMode(option, std::move(eventFunction), ModeTable_For(ModeKind::Multicast)), areas_(3) {
    owner_ = owner;
    mediaCallback_ = callback;
    bool filledNow = false;
    const std::vector<t_MulticastInterface>& table = MulticastMode_InterfaceTable(&filledNow);
    const std::string local = MulticastMode_LocalAddressFor(table, MulticastMode_ResolveIPv4(option_->host));
    if (local.empty()) {
        TDWL_LOG(QNTR::Log::kError, filledNow ? "TDWL2::MulticastMode: Can't get same domain local IP"
                                              : "TDWL2::Jask: Can't get same domain local IP");
    }
    option_->localInterfaceAddress = local;
    http_ = std::make_unique<QNTR::HTTPClientObj>(option_->worker, option_->tlsFlag != 0);
}

MulticastMode::~MulticastMode() {
    const bool owed =
        socket_ != nullptr && (teardownSent_.load() || phase() == Phase::Streaming) && !describedOverHTTP_.load();
    // The TEARDOWN still owed (or the one just sent) must reach the socket before it closes.
    if (owed) {
        endSessionOnWorker(kMcastTeardownWaitMs, [this] { sendTeardown(); });
    }
    // The guard first: no completion of the mode runs after this, so the sockets can go.
    closeAndDestroySocket();
    for (QNTR::ISocket*& socket : trackSockets_) {
        if (socket != nullptr) {
            socket->close();
            TDWL2::FactoryDestroySocket(&socket);
        }
    }
    http_.reset();
}

int MulticastMode::connect() {
    if (option_->localInterfaceAddress.empty()) {
        // The event carries no value here; the stop code is kept all the same.
        if (enterStopped()) {
            stopCode_ = kMcastStopNoInterface;
            raiseEvent(eRTSPEventConnectFailed, 0, 0);
        }
        return -1;
    }
    // The groups are IPv4 groups, joined on an IPv4 interface: the track sockets are IPv4
    // whatever the host's name looks like.
    for (QNTR::ISocket*& socket : trackSockets_) {
        if (socket == nullptr &&
            (TDWL2::FactoryCreateSocket(&socket, TDWL2::kSocketTypeUDP, option_->worker, true) != 0 ||
             socket == nullptr)) {
            MCAST_LOG(QNTR::Log::kError, "connect: FactoryCreateSocket Fail");
            return -1;
        }
    }
    if (http_->connect(option_->host.c_str(), option_->userName.c_str(), option_->password.c_str(),
                       option_->rtspPort) != 0) {
        MCAST_LOG(QNTR::Log::kError, "connect: HTTP Client connect fail");
        return -1;
    }
    Network::HTTP::t_httprequest_option options{};
    options.size = Network::HTTP::kHTTPRequestOptionSize;
    options.flags[0] = 1;
    options.flags[1] = 0;
    options.flags[2] = 1;
    options.streamMode = 0;
    options.useHTTP10 = 0;
    // Bounded, so that a server that never answers the GET still gets the RTSP dialogue.
    options.timeoutSeconds = kMcastDescriptionTimeoutSeconds;
    setPhase(Phase::Describing);
    auto completion = guarded([this](std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                                     std::intptr_t code) { HDParseSDP(status, data, length, code); });
    if (http_->asyncRequest(option_->requestPath.c_str(), nullptr, 0, completion, &options, false) != 0) {
        setPhase(Phase::Created);
        MCAST_LOG(QNTR::Log::kError, "connect: HTTP Client asyncRequest fail");
        return -1;
    }
    MCAST_LOG(QNTR::Log::kInfo, "connect: OK");
    return 0;
}

void MulticastMode::HDParseSDP(std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                               std::intptr_t code) {
    if (stopped()) {
        return;
    }
    // The one request of the mode is answered. The server may keep its connection open for more
    // (HTTP/1.1 does, and an RTSP server answering the GET with an error may too): closed here,
    // it holds neither a socket of ours nor a slot of the server's for the whole session.
    std::string description;
    if (status == 200 && data != nullptr && code == QNTR::kHTTPCodeData) {
        description.assign(reinterpret_cast<const char*>(data), length);
    }
    http_->disconnect();
    if (status != 200 || data == nullptr || code != QNTR::kHTTPCodeData) {
        // Most servers answer a plain GET on their RTSP port with an error (or not at all): the
        // groups then come from the RTSP dialogue.
        MCAST_LOG(QNTR::Log::kNotice, "HDParseSDP: no description over HTTP (status %u), trying RTSP",
                  static_cast<unsigned>(status));
        fallBackToRTSP();
        return;
    }
    // The report counts the terminating NUL the client adds behind the body.
    std::string_view text(description);
    while (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    const SDPParser sdp(
        text, [this](std::uint64_t c, std::uint64_t v, std::uint64_t e) { raiseEvent(c, v, e); }, SDPControls::unused);
    groups_[kMcastTrackVideo] = sdp.groupAddress();
    groups_[kMcastTrackAudio] = sdp.groupAddress();
    groups_[kMcastTrackMetadata] = sdp.groupAddress();
    ports_[kMcastTrackVideo] = sdp.videoPort();
    ports_[kMcastTrackAudio] = sdp.audioPort();
    ports_[kMcastTrackMetadata] = sdp.metadataPort();
    takeCodecs(sdp);
    if (stopped()) {
        return;  // stopped from one of the events
    }
    const std::string& group = sdp.groupAddress();
    if (group.empty() || group == "0.0.0.0") {
        fallBackToRTSP();
        return;
    }
    raiseEvent(eRTSPEventSDP, reinterpret_cast<std::uintptr_t>(text.data()), text.size());
    raiseEvent(eRTSPEventVideoClockRate, static_cast<std::uint64_t>(sdp.videoClockRate()), 0);
    raiseEvent(eRTSPEventAudioClockRate, static_cast<std::uint64_t>(sdp.audioClockRate()), 0);
    raiseEvent(eRTSPEventMetadataClockRate, static_cast<std::uint64_t>(sdp.metadataClockRate()), 0);
    if (stopped()) {
        return;
    }
    joinFromDescription();
}

void MulticastMode::joinFromDescription() {
    const std::int32_t mask = option_->mediaMask;
    const bool video = (mask & kRTSPMediaVideo) != 0;
    const bool audio = (mask & kRTSPMediaAudio) != 0;
    const bool metadata = (mask & kRTSPMediaMetadata) != 0;
    setPhase(Phase::Streaming);
    if (video) {
        if (!ports_[kMcastTrackVideo].empty()) {
            join(kMcastTrackVideo);
        } else {
            MCAST_LOG(QNTR::Log::kError, "HDParseSDP: can't get video rtp port");
            if (mask == kRTSPMediaVideo) {
                stopWith(eRTSPEventSetupFailed, kMcastStopNoVideoPort);
                return;
            }
        }
    }
    if (audio && !stopped()) {
        if (!ports_[kMcastTrackAudio].empty()) {
            join(kMcastTrackAudio);
        } else {
            MCAST_LOG(QNTR::Log::kNotice, "HDParseSDP: can't get audio track ID");
            if (mask == kRTSPMediaAudio) {
                stopWith(eRTSPEventSetupFailed, kMcastStopNoAudioPort);
                return;
            }
            raiseEvent(eRTSPEventNoAudio, 0, 0);
        }
    }
    if (metadata && !stopped()) {
        if (!ports_[kMcastTrackMetadata].empty()) {
            join(kMcastTrackMetadata);
        } else {
            MCAST_LOG(QNTR::Log::kError, "HDParseSDP: can't get meta rtp port");
            if (mask == kRTSPMediaMetadata) {
                stopWith(eRTSPEventSetupFailed, kMcastStopNoMetadataPort);
                return;
            }
        }
    }
    MCAST_LOG(QNTR::Log::kInfo, "HDParseSDP: OK");
}

void MulticastMode::fallBackToRTSP() {
    describedOverHTTP_ = false;
    if (stopPending()) {
        // Stopped while the description was being fetched: nothing to tear down yet.
        finishStop(kMcastStopNormal);
        return;
    }
    setPhase(Phase::Connecting);
    if (connectSocket([this](std::intptr_t code) { HDConnect(code); }) != 0) {
        MCAST_LOG(QNTR::Log::kError, "connect: BaseMode connect fail");
        stopWith(eRTSPEventConnectFailed, kMcastStopConnect);
        return;
    }
    MCAST_LOG(QNTR::Log::kInfo, "connect: OK");
}

// --- the RTSP dialogue's transport --------------------------------------------------------------

void MulticastMode::HDConnect(std::intptr_t code) {
    if (stopped() || !connectionMade(code) || haltIfStopping()) {
        return;
    }
    setPhase(Phase::Describe);
    beginDescribe();
}

bool MulticastMode::haltIfStopping() {
    if (!stopPending()) {
        return false;
    }
    // Stopped during the dialogue: nothing to tear down yet.
    finishStop(kMcastStopNormal);
    return true;
}

void MulticastMode::sendSetupFor(std::uint32_t medium, bool /*first*/) {
    static constexpr Phase kPhases[] = {Phase::SetupVideo, Phase::SetupAudio, Phase::SetupMetadata};
    setPhase(kPhases[medium - 1]);
    replyBytes_ = 0;
    std::string request = composer().setup(controlOf(medium), kRTSPSetupMulticast, 0);
    if (!request.empty()) {
        expectReply(setupKind(medium));
    }
    sendAndRead(std::move(request), [this, medium](std::intptr_t c, std::size_t n) { HDSetUp(medium, c, n); });
}

bool MulticastMode::collectReply(std::size_t count, RTSPRequestKind expected, const SocketIoHandler& again,
                                 std::string_view* reply, bool* invalid) {
    *invalid = false;
    replyBytes_ += count;
    if (replyBytes_ > kRTSPReceiveBufferSize) {
        replyBytes_ = kRTSPReceiveBufferSize;
    }
    RTSPReplyExtent extent = RTSPReply_Measure(received(replyBytes_));
    while (extent.state == RTSPReplyState::Complete) {
        const std::string_view whole = received(extent.totalLength);
        RTSPRequestKind kind = expected;
        if (matchReply(whole, &kind) && kind == expected) {
            streamOffset_ += extent.totalLength;
            *reply = whole;
            return true;
        }
        // A reply that answers another request (an unsolicited one) is skipped; ours may follow.
        MCAST_LOG(QNTR::Log::kNotice, "reply with CSeq %d at stream offset %zu skipped",
                  static_cast<int>(RTSPReply_CSeq(whole)), streamOffset_);
        const std::size_t rest = replyBytes_ - extent.totalLength;
        if (rest != 0) {
            std::memmove(receiveArea(), receiveArea() + extent.totalLength, rest);
        }
        replyBytes_ = rest;
        streamOffset_ += extent.totalLength;
        extent = RTSPReply_Measure(received(replyBytes_));
    }
    if (extent.state == RTSPReplyState::Invalid || socket_ == nullptr ||
        socket_->asyncReadSome(receiveArea() + replyBytes_, kRTSPReceiveBufferSize - replyBytes_, guarded(again), 0,
                               false) != 0) {
        *invalid = true;
    }
    return false;
}

void MulticastMode::HDSetUp(std::uint32_t medium, std::intptr_t code, std::size_t count) {
    if (stopped()) {
        return;
    }
    if (code != 0) {
        MCAST_LOG(QNTR::Log::kError, "SETUP of medium %u: read failed: SCODE=%d", static_cast<unsigned>(medium),
                  static_cast<int>(code));
        stopWith(eRTSPEventSetupFailed, kMcastStopSetup);
        return;
    }
    std::string_view reply;
    bool invalid = false;
    if (!collectReply(
            count, setupKind(medium), [this, medium](std::intptr_t c, std::size_t n) { HDSetUp(medium, c, n); }, &reply,
            &invalid)) {
        if (invalid) {
            MCAST_LOG(QNTR::Log::kError, "SETUP of medium %u: unreadable reply", static_cast<unsigned>(medium));
            stopWith(eRTSPEventSetupFailed, kMcastStopSetup,
                     static_cast<std::uint64_t>(readStatus(received(replyBytes_))));
        }
        return;
    }
    takeSetupReply(medium, reply);
}

bool MulticastMode::takeTransport(std::uint32_t medium, std::string_view reply) {
    const int track = static_cast<int>(medium) - 1;
    const t_MulticastTransport transport = MulticastMode_ReadTransport(reply);
    groups_[track] = transport.destination;
    ports_[track] = transport.port;
    secondPorts_[track] = transport.secondPort;
    // Joined now, before the next SETUP or the PLAY goes out: a server may send its first packets,
    // the stream's key frame among them, as soon as it has the PLAY, and a join that came later
    // (a loaded machine running other handlers first) heard the group only from the middle.
    join(track);
    if (stopped()) {
        return false;
    }
    if (stopPending()) {
        // Stopped during the dialogue: the session exists now, so it is ended on the server.
        replyBytes_ = 0;
        setPhase(Phase::Streaming);
        sendTeardown();
        armControlRead();
        return false;
    }
    return true;
}

void MulticastMode::sendPlayRequest() {
    setPhase(Phase::Play);
    replyBytes_ = 0;
    std::string request = composer().play(&customPlay_, true);
    if (!request.empty()) {
        expectReply(RTSPRequestKind::Play);
    }
    sendAndRead(std::move(request), [this](std::intptr_t c, std::size_t n) { HDPlayReply(c, n); });
}

void MulticastMode::HDPlayReply(std::intptr_t code, std::size_t count) {
    if (stopped()) {
        return;
    }
    if (code != 0) {
        MCAST_LOG(QNTR::Log::kError, "HDPlayReply: SCODE=%d", static_cast<int>(code));
        stopWith(eRTSPEventStopped, kMcastStopPlayExchange);
        return;
    }
    std::string_view reply;
    bool invalid = false;
    if (!collectReply(
            count, RTSPRequestKind::Play, [this](std::intptr_t c, std::size_t n) { HDPlayReply(c, n); }, &reply,
            &invalid)) {
        if (invalid) {
            MCAST_LOG(QNTR::Log::kError, "HDPlayReply: return code error");
            stopWith(eRTSPEventSetupFailed, kMcastStopPlayStatus,
                     static_cast<std::uint64_t>(readStatus(received(replyBytes_))));
        }
        return;
    }
    const int status = readStatus(reply);
    if (status != 200) {
        MCAST_LOG(QNTR::Log::kError, "HDPlayReply: return code error");
        reportRefusal(kMcastStopPlayStatus, status);
        return;
    }
    MCAST_LOG(QNTR::Log::kInfo, "HDPlayReply: OK");
    // Bytes behind the PLAY reply (rare) belong to the next reply.
    const std::size_t rest = replyBytes_ - reply.size();
    if (rest != 0) {
        std::memmove(receiveArea(), receiveArea() + reply.size(), rest);
    }
    replyBytes_ = rest;
    setPhase(Phase::Streaming);
    startKeepAlive();  // its tick also bounds the wait for a TEARDOWN's answer
    if (stopPending()) {
        sendTeardown();
    }
    armControlRead();
}

// --- stopping ----------------------------------------------------------------------------------

int MulticastMode::stopStreaming(int reason) {
    if (reason != 0) {
        // Terminal first, so that the completions the closes cancel report nothing more.
        const bool report = enterStopped();
        closeAll();
        if (report) {
            failWith(eRTSPEventStopped, stopCodeForReason(reason));
        }
        MCAST_LOG(QNTR::Log::kInfo, "stop streaming(Multicast)!");
        return 0;
    }
    if (!describedOverHTTP_.load()) {
        stopRequested_ = true;
        dispatchGuarded([this] {
            if (stopped()) {
                return;
            }
            switch (phase()) {
            case Phase::Streaming:
                sendTeardown();
                break;
            case Phase::Created:
                finishStop(kMcastStopNormal);
                break;
            default:
                break;  // the reply on its way sees the stop: TEARDOWN once a session exists
            }
        });
        MCAST_LOG(QNTR::Log::kInfo, "stopStreaming: normal in streaming");
        return 0;
    }
    stopRequested_ = true;
    const bool report = enterStopped();
    closeAll();
    if (report) {
        failWith(eRTSPEventStopped, kMcastStopDescribedOverHTTP);
    }
    MCAST_LOG(QNTR::Log::kInfo, "stopStreaming: time out");
    return 0;
}

void MulticastMode::sendTeardown() {
    if (stopped() || teardownSent_.exchange(true)) {
        return;
    }
    // Without the connection (the server closed it) there is nothing to carry it; a failed
    // write shows as the end of the connection; an answer that never comes is bounded by the
    // tick.
    if (rtspConnectionLost_ || startTeardown() != 0) {
        finishStop(kMcastStopNormal);
        return;
    }
    noteTeardownSent();
}

void MulticastMode::closeAll() {
    if (socket_ != nullptr) {
        socket_->close();
    }
    for (QNTR::ISocket* socket : trackSockets_) {
        if (socket != nullptr) {
            socket->close();
        }
    }
    if (http_ != nullptr) {
        http_->disconnect();
    }
}

void MulticastMode::finishStop(std::int32_t stopCode) {
    closeAll();
    stopWith(eRTSPEventStopped, stopCode);
}

int MulticastMode::getSocketInfo(std::int32_t* info) {
    // A description over HTTP leaves no RTSP connection to report.
    return describedOverHTTP_.load() ? -1 : BaseMode::getSocketInfo(info);
}

}  // namespace QNTR::Network::RTSP
