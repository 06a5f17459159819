// The multicast mode's receiving: the replies on the RTSP connection after PLAY, the joins and
// the datagrams of each track, the keep-alive from the Worker's tick, and the actions (pause and
// resume are the client's own; force I frame asks the server).
#include "MulticastMode.h"

#include "HTTPClientObj.h"
#include "RTSPReply.h"
#include "SocketAsio.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <cstring>
#include <utility>

namespace QNTR::Network::RTSP {

#define MCAST_LOG MODE_LOG

namespace {

constexpr const char* kTrackNames[] = {"video", "audio", "meta"};
// The medium of each track's socket, as the media callback names it.
constexpr std::uint32_t kTrackMedium[] = {kRTSPMediumVideo, kRTSPMediumAudio, kRTSPMediumMetadata};
static_assert(kMcastTrackVideo == 0 && kMcastTrackAudio == 1 && kMcastTrackMetadata == 2);

// atoi of a port text, kept to 16 bits.
std::uint16_t portNumber(const std::string& text) {
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = (value * 10 + static_cast<std::uint32_t>(c - '0')) & 0xFFFFu;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// --- replies after PLAY ------------------------------------------------------------------------

void MulticastMode::armControlRead() {
    if (socket_ == nullptr || replyBytes_ >= kRTSPReceiveBufferSize) {
        return;
    }
    if (socket_->asyncReadSome(receiveArea() + replyBytes_, kRTSPReceiveBufferSize - replyBytes_,
                               guarded([this](std::intptr_t c, std::size_t n) { HDControlRead(c, n); }), 0,
                               false) != 0) {
        MCAST_LOG(QNTR::Log::kError, "HDControlRead: read not started");
    }
}

void MulticastMode::HDControlRead(std::intptr_t code, std::size_t count) {
    if (stopped()) {
        return;
    }
    if (code != 0) {
        if (teardownSent_.load()) {
            // The server closed the connection after TEARDOWN: the session has ended.
            finishStop(kMcastStopNormal);
            return;
        }
        // The groups may well go on; without the connection the session cannot be kept or
        // ended, and the owner's streaming time-out takes over once the data stops. Nothing is
        // written to it any more (a write would fail and end the stream).
        rtspConnectionLost_ = true;
        MCAST_LOG(QNTR::Log::kError, "HDControlRead: RTSP connection lost: SCODE=%d", static_cast<int>(code));
        return;
    }
    replyBytes_ += count;
    std::size_t position = 0;
    while (!stopped()) {
        const RTSPReplyExtent extent = RTSPReply_Measure(received(replyBytes_).substr(position));
        if (extent.state == RTSPReplyState::NeedMore) {
            break;
        }
        if (extent.state == RTSPReplyState::Invalid) {
            MCAST_LOG(QNTR::Log::kError, "HDControlRead: unreadable reply dropped");
            position = replyBytes_;
            break;
        }
        handleControlReply(received(replyBytes_).substr(position, extent.totalLength));
        position += extent.totalLength;
    }
    if (stopped()) {
        return;
    }
    const std::size_t rest = replyBytes_ - position;
    if (position != 0 && rest != 0) {
        std::memmove(receiveArea(), receiveArea() + position, rest);
    }
    replyBytes_ = rest;
    armControlRead();
}

void MulticastMode::handleControlReply(std::string_view reply) {
    const int status = readStatus(reply);
    RTSPRequestKind kind = RTSPRequestKind::KeepAlive;
    const bool matched = matchReply(reply, &kind);
    if (matched && kind == RTSPRequestKind::Teardown) {
        MCAST_LOG(QNTR::Log::kInfo, "HDStop: OK");
        finishStop(kMcastStopNormal);
        return;
    }
    if (matched && kind == RTSPRequestKind::KeepAlive) {
        takeKeepAliveReply(reply);
        return;
    }
    if (matched && kind == RTSPRequestKind::Action) {
        if (status == 200) {
            MCAST_LOG(QNTR::Log::kInfo, "HDRTSPResponse: OK");
        } else {
            MCAST_LOG(QNTR::Log::kError, "HDRTSPResponse: can't find 200OK. Return code error");
            stopWith(eRTSPEventStopped, kMcastStopForceIFrameStatus);
        }
        return;
    }
    if (status != 200) {
        MCAST_LOG(QNTR::Log::kNotice, "HDControlRead: return code %d for CSeq %d", status,
                  static_cast<int>(RTSPReply_CSeq(reply)));
    }
}

// --- joining and receiving ---------------------------------------------------------------------

void MulticastMode::join(int track) {
    if (stopped() || trackSockets_[track] == nullptr) {
        return;
    }
    const std::string& group = groups_[track];
    const std::uint16_t port = portNumber(ports_[track]);
    const std::intptr_t result = trackSockets_[track]->asyncJoinMulticast(
        areas_[track].data(), kMcastReceiveArea, option_->localInterfaceAddress.c_str(), group.c_str(), port,
        guarded([this, track](std::intptr_t c, std::size_t n) { HDGetStreamData(track, c, n); }));
    if (result != 0) {
        // No datagram can ever come: that is the end of the stream, not a silence to wait out.
        MCAST_LOG(QNTR::Log::kError, "join: %s group %s port %u on %s fail: SCODE=%d", kTrackNames[track],
                  group.c_str(), static_cast<unsigned>(port), option_->localInterfaceAddress.c_str(),
                  static_cast<int>(result));
        stopWith(eRTSPEventStopped, kMcastStopReceive);
        return;
    }
    MCAST_LOG(QNTR::Log::kInfo, "join: %s group %s port %u on %s", kTrackNames[track], group.c_str(),
              static_cast<unsigned>(port), option_->localInterfaceAddress.c_str());
}

void MulticastMode::HDGetStreamData(int track, std::intptr_t code, std::size_t count) {
    if (code != 0) {
        if (!stopped()) {
            MCAST_LOG(QNTR::Log::kError, "HDGetStreamData: : SCODE=%d", static_cast<int>(code));
        }
        stopWith(eRTSPEventStopped, kMcastStopReceive);
        return;  // this track receives no more
    }
    if (stopped()) {
        return;  // stopped: a datagram still queued is dropped
    }
    std::uint8_t* area = areas_[track].data();
    const auto length = static_cast<std::int32_t>(count);
    setPacket(area, length, length, kTrackMedium[track]);
    if (!paused_ && mediaCallback_ != nullptr) {
        mediaCallback_(owner_, nullptr, &packet_, length, length);
    }
    if (track != kMcastTrackMetadata && packet_.headerState != QNTR::e_RTPHeaderState::NotDecoded) {
        lastSequence_[track] = rtpHeader_.sequence;
    }
    if (stopped()) {
        return;  // stopped from the callback
    }
    if (trackSockets_[track]->asyncReceiveDatagram(
            area, kMcastReceiveArea,
            guarded([this, track](std::intptr_t c, std::size_t n) { HDGetStreamData(track, c, n); })) != 0) {
        MCAST_LOG(QNTR::Log::kError, "HDGetStreamData: : SCODE=%d", -1);
        stopWith(eRTSPEventStopped, kMcastStopReceive);
    }
}

// --- keep-alive and actions --------------------------------------------------------------------

void MulticastMode::startKeepAlive() {
    keepAliveIntervalMs_ = sessionTimeoutMs() / 2;
    if (keepAliveQuirk() && keepAliveIntervalMs_ > kRTSPKeepAliveIntervalMs) {
        keepAliveIntervalMs_ = kRTSPKeepAliveIntervalMs;
    }
    if (keepAliveIntervalMs_ < kMcastMinKeepAliveMs) {
        keepAliveIntervalMs_ = kMcastMinKeepAliveMs;
    }
    lastKeepAlive_ = std::chrono::steady_clock::now();
    startTick();
}

void MulticastMode::onTick() {
    BaseMode::onTick();
    onKeepAliveTick();
}

void MulticastMode::onKeepAliveTick() {
    if (stopped() || phase() != Phase::Streaming || teardownSent_.load() || stopPending()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The tick comes once a second: a keep-alive goes when the next tick would be too late.
    if (now - lastKeepAlive_ + std::chrono::milliseconds(kMcastMinKeepAliveMs) <
        std::chrono::milliseconds(keepAliveIntervalMs_)) {
        return;
    }
    lastKeepAlive_ = now;
    sendKeepAliveNow();
}

void MulticastMode::sendKeepAliveNow() {
    if (rtspConnectionLost_ || teardownSent_.load() || !roomForOptional()) {
        return;
    }
    std::string request = composeKeepAlive();
    if (request.empty()) {
        return;
    }
    expectReply(RTSPRequestKind::KeepAlive);
    write(std::move(request));
    MCAST_LOG(QNTR::Log::kNotice, "Send Keep Alive!");
}

int MulticastMode::streamingAction(const t_RTSPStreamAction& action) {
    const t_RTSPStreamAction copy = action;
    dispatchGuarded([this, copy] {
        if (copy.action == eRTSPActionCustomPlay || copy.action == eRTSPActionScale) {
            customPlay_ = copy.customPlay;
        } else if (copy.action == eRTSPActionSetFrameRate) {
            frameRateLevel_ = copy.level;
        }
        onStreamingAction(copy.action);
    });
    return 0;
}

void MulticastMode::onStreamingAction(std::int32_t action) {
    // Only these three exist here: pause and resume are the client's own, without a request.
    const bool known = action == eRTSPActionPause || action == eRTSPActionResume || action == eRTSPActionForceIFrame;
    const char* name = known ? actionName(action) : nullptr;
    if (name == nullptr) {
        MCAST_LOG(QNTR::Log::kError, "streamingAction: not implement, ERTSP_STREAM_ACTION:%d",
                  static_cast<int>(action));
        return;
    }
    MCAST_LOG(QNTR::Log::kNotice, "streamingAction: %s, ERTSP_STREAM_ACTION:%d", name, static_cast<int>(action));
    switch (action) {
    case eRTSPActionPause:
        paused_ = true;
        raiseEvent(eRTSPEventActionAccepted, 0, 0);
        break;
    case eRTSPActionResume:
        paused_ = false;
        raiseEvent(eRTSPEventActionAccepted, 0, 0);
        break;
    default:  // force I frame: only over the RTSP connection, once PLAY was answered
        if (describedOverHTTP_.load() || phase() != Phase::Streaming || stopped() || teardownSent_.load()) {
            MCAST_LOG(QNTR::Log::kNotice, "streamingAction: %s ignored without an RTSP session", name);
            return;
        }
        if (std::string request = composer().forceIFrame(); !request.empty()) {
            expectReply(RTSPRequestKind::Action);
            write(std::move(request));
        } else {
            stopWith(eRTSPEventStopped, kMcastStopForceIFrameExchange);
        }
        break;
    }
}

}  // namespace QNTR::Network::RTSP
