/*
 * Runs the control side of a media session over an HTTP tunnel. connect() and forceIntra() only
 * post to the Worker, where the set-up, the tunnel events and the keep-alive tick do their work.
 * Bytes from the tunnel gather in one buffer: first a text header, then length-prefixed messages,
 * each handled according to state_, which moves from set-up through media request and stream start
 * to the location reply. state_ is atomic and advances only by compare-and-swap, so a stop from
 * another thread is not overwritten. Results and failures leave through the status callback.
 */
#include "BaseMode_drox.h"

#include "TidewellLog.h"
#include "Worker.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace QNTR::Network {

BaseMode_Drox::BaseMode_Drox(t_droxmode_info& info, StatusCallback status)
    : info_(info),
      status_(std::move(status)),
      worker_(info.worker),
      guard_(CloseGuard_Reset()),
      client_(std::make_unique<HTTPClientObj>(info.worker, false)) {}

BaseMode_Drox::~BaseMode_Drox() {
    // The guard closes first, because the posted set-up, the tunnel handler and the timer callback
    // all capture this and must not run while the members below are taken apart.
    closeGuard();
    // Taking the index out with an exchange means that the destructor and closeControl() cannot
    // both unregister the same timer; -1 stands for none.
    const int index = timerIndex_.exchange(-1);
    if (index >= 0 && worker_ != nullptr) {
        worker_->unregisterTimer(index);
    }
    if (HTTP::ITunnelObject* tunnel = tunnel_.exchange(nullptr)) {
        tunnel->close();
    }
    if (client_) {
        client_->disconnect();
        client_.reset();
    }
    // Released after the tunnel and the client, because the tunnel was created with a raw pointer
    // to it.
    tunnelInfo_.reset();
}

void BaseMode_Drox::report(e_streamerdrox_status_code code, std::uintptr_t a, std::uintptr_t b) {
    if (status_) {
        status_(code, a, b);
    }
}

// True only for the call that made the change. When two threads stop at the same moment, the
// exchange lets just one of them see a state other than stopped, and that one reports.
bool BaseMode_Drox::enterStopped() { return state_.exchange(kDroxStateStopped) != kDroxStateStopped; }

void BaseMode_Drox::stopWith(std::int32_t code) { reportStop(enterStopped(), code); }

// Kept apart from enterStopped() so that a caller can change the state first and report later. The
// code is stored before the callback runs, so it is already in place for whatever the callback
// reads.
void BaseMode_Drox::reportStop(bool first, std::int32_t code) {
    if (first) {
        stopCode_.store(code);
        report(eDroxStopped, static_cast<std::uintptr_t>(code), 0);
    }
}

// Fails when the state is no longer from. If another thread has stopped the mode, a step from
// set-up to media request returns false and the stopped state stays.
bool BaseMode_Drox::advance(std::int32_t from, std::int32_t to) { return state_.compare_exchange_strong(from, to); }

int BaseMode_Drox::connect() {
    if (worker_ == nullptr) {
        return -1;
    }
    // A result of 0 from connect() means only that the set-up was queued; how it went comes later
    // through the status callback.
    worker_->post(CloseGuard_Wrap(guard_, [this] { setUp(); }));
    return 0;
}

void BaseMode_Drox::setUp() {
    if (state_.load() == kDroxStateStopped) {
        return;  // stopped before the set-up ran
    }
    if (client_->connect(info_.host.c_str(), info_.user.c_str(), info_.password.c_str(), info_.port) != 0) {
        TDWL_LOG(Log::kError, "TDWL2::StreamDrox %s-%s, connect fail.: ", info_.proxyHost.c_str(), host());
        stopCode_.store(kDroxStopClientSetupFailed);
        report(eDroxClientSetupFailed, kDroxStopClientSetupFailed, 0);
    }
    // The handler holds its own copy of the guard, so checking it does not go through this, which
    // may be gone by then.
    const CloseGuard guard = guard_;
    HTTP::TunnelStatusCallback handler = [this, guard](HTTP::t_tunnelinfo_status_code code) {
        auto call = [this, code] { onTunnelStatus(code); };
        CloseGuard_Call(guard, call);
    };
    tunnelInfo_ = std::make_unique<TunnelInfo_drox>(tunnelBuffer_.data(), kDroxTunnelSizeLimit, handler);
    HTTP::ITunnelObject* tunnel = nullptr;
    // The tunnel's events come on this (the Worker) thread, so none runs before tunnel_ is set.
    if (client_->createTunnelObject(tunnelInfo_.get(), handler, &tunnel) != 0 || tunnel == nullptr) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s Create Tunnel Fail", host());
        stopCode_.store(kDroxStopTunnelCreateFailed);
        report(eDroxTunnelCreateFailed, kDroxStopTunnelCreateFailed, 0);
    } else {
        tunnel_.store(tunnel);
    }
    int index = -1;
    // Here 1 means success, unlike the two client calls above, where it is 0. The index is kept
    // only then, so timerIndex_ stays at -1 without a timer.
    if (worker_->registerTimer(CloseGuard_Wrap(guard_, [this] { onKeepAliveTick(); }), &index) == 1) {
        timerIndex_.store(index);
    }
    if (state_.load() == kDroxStateStopped) {
        // A disconnect on another thread overtook the set-up: undo what it could not see.
        closeControl(false);
    }
}

int BaseMode_Drox::forceIntra() {
    if (worker_ == nullptr) {
        return -1;
    }
    worker_->post(CloseGuard_Wrap(guard_, [this] { sendForceIntra(); }));
    return 0;
}

void BaseMode_Drox::getTrafficCounters(std::uint32_t* video, std::uint32_t* audio) {
    // Reading and resetting are one atomic step, so bytes counted on another thread in between are
    // not lost. Each call gives the bytes since the last one, and both counters restart even when
    // a pointer is null.
    const std::uint32_t v = videoBytes_.exchange(0);
    const std::uint32_t a = audioBytes_.exchange(0);
    if (video != nullptr) {
        *video = v;
    }
    if (audio != nullptr) {
        *audio = a;
    }
}

// May run more than once: the exchanges hand the tunnel and the timer index to a single caller,
// and a later run finds null and -1. With reportClient false, the client is disconnected without a
// status.
void BaseMode_Drox::closeControl(bool reportClient) {
    if (HTTP::ITunnelObject* tunnel = tunnel_.exchange(nullptr)) {
        tunnel->close();
        report(eDroxTunnelClosed);
    }
    if (client_) {
        client_->disconnect();
        if (reportClient) {
            report(eDroxClientClosed);
        }
    }
    const int index = timerIndex_.exchange(-1);
    if (index >= 0) {
        worker_->unregisterTimer(index);
    }
}

// ---- Worker side ---------------------------------------------------------------------------

void BaseMode_Drox::onTunnelStatus(HTTP::t_tunnelinfo_status_code code) {
    switch (code) {
    case HTTP::eTunnelOpened:
        onTunnelCreated();
        return;
    case HTTP::ePostSent:
        return;
    case HTTP::eGetData:
        onTunnelData();
        return;
    case HTTP::ePostFailed:
    case HTTP::eGetFailed:
    case HTTP::eTunnelClosed:
        // One failure may bring several of these events, such as a failed GET followed by the
        // close. Both branches go through enterStopped(), so only the first is reported. Talk ends
        // with a status of its own and no stop code.
        if (isTalk()) {
            if (enterStopped()) {
                report(eDroxTalkEnded);
            }
        } else {
            stopWith(code == HTTP::ePostFailed  ? kDroxStopPostFailed
                     : code == HTTP::eGetFailed ? kDroxStopGetFailed
                                                : kDroxStopTunnelClosed);
        }
        return;
    default:
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox HDGetStreamData error state, error status:%d", stopCode_.load());
        return;
    }
}

void BaseMode_Drox::onKeepAliveTick() {
    onTick();
    // onTick() runs on every tick, but the part below only on each kDroxKeepAliveTicks-th one,
    // after which the count starts over.
    if (++keepAliveTicks_ < kDroxKeepAliveTicks) {
        return;
    }
    keepAliveTicks_ = 0;
    const std::uint8_t lossValue = loss_.take();
    // The value is in 256ths, so anything above 100 means a loss of more than about 39 percent.
    if (!isTalk() && lossValue > 100) {
        TDWL_LOG(Log::kInfo, "TDWL2:StreamerDrox: %s packet loss %u/256", host(), static_cast<unsigned>(lossValue));
    }
    if (sendMessage(kDroxKeepAliveText, true) == 0) {
        TDWL_LOG(Log::kInfo, "TDWL2:StreamerDrox: %s Write KEEP_ALIVE", host());
    }
}

// Returns 0 when the tunnel took the message, -2 when the tunnel refused it, and -1 without a
// tunnel, for a text that does not fit a frame or for another send error. The keep-alive and the
// force-intra request pass droppable, since a later one can stand in for a lost one.
int BaseMode_Drox::sendMessage(std::string_view text, bool droppable) {
    HTTP::ITunnelObject* tunnel = tunnel_.load();
    if (tunnel == nullptr) {
        return -1;
    }
    const std::vector<std::uint8_t> framed = Drox_FrameMessage(text);
    if (framed.empty()) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s request too long for the message area", host());
        return -1;
    }
    const auto length = static_cast<std::uint32_t>(framed.size());
    const int sent = droppable ? tunnel->sendDroppable(framed.data(), length) : tunnel->send(framed.data(), length);
    if (sent == HTTP::kTunnelSendRefused) {
        // Logged at the first refusal and then at every hundredth, not at every one.
        if (droppedMessages_++ % 100 == 0) {
            TDWL_LOG(Log::kNotice, "TDWL2:StreamerDrox: %s control message dropped: %zu bytes wait on the tunnel",
                     host(), tunnel->queuedBytes());
        }
        return -2;
    }
    return sent == 0 ? 0 : -1;
}

int BaseMode_Drox::sendSetup() {
    // Built from info_ on every call, so the repeat after the channel fallback in
    // mediaTunnelData() asks for the narrowed channel.
    return sendMessage(isTalk() ? Drox_TalkSetupText() : Drox_MediaSetupText(info_.kind, info_.channel));
}

int BaseMode_Drox::sendStartStream() {
    const std::string text = Drox_StartStreamText(sessionLine_, isTalk());
    // sendMessage() answers -1 to a text that is too long, the same as to a missing tunnel. Trying
    // the frame here first gives the caller a separate -2, on which it stops the mode.
    if (Drox_FrameMessage(text).empty()) {
        return -2;  // refused: the session line does not fit the message area
    }
    return sendMessage(text);
}

int BaseMode_Drox::sendGetLocation() { return sendMessage(kDroxGetLocationText); }

int BaseMode_Drox::sendForceIntra() { return sendMessage(kDroxForceIntraText, true); }

bool BaseMode_Drox::appendControl(const std::uint8_t* data, std::uint32_t length) {
    // One byte stays free for the terminating zero. On overflow nothing is copied, so the bytes
    // already held remain intact.
    if (static_cast<std::size_t>(held_) + length > kDroxControlBuffer - 1) {
        return false;
    }
    // An empty delivery may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length != 0) {
        std::memcpy(control_.data() + held_, data, length);
    }
    held_ += length;
    control_[held_] = 0;
    return true;
}

bool BaseMode_Drox::takeTunnelHeader() {
    const std::string_view text(reinterpret_cast<const char*>(control_.data()), held_);
    const std::size_t end = text.find("\r\n\r\n");
    // The header may arrive in pieces. Until its blank line is there nothing is removed, and the
    // next delivery is added behind what is held.
    if (end == std::string_view::npos) {
        return false;
    }
    advance(kDroxStateWaitHeader, kDroxStateSetupSent);
    const DroxTunnelReply reply = Drox_ParseTunnelReply(text.substr(0, end + 4));
    sid_ = reply.sid;
    if (reply.hasAudioMode) {
        audioMode_ = reply.audioMode;
    }
    for (const auto& [code, value] : reply.statuses) {
        report(static_cast<e_streamerdrox_status_code>(code), static_cast<std::uintptr_t>(value), 0);
    }
    if (reply.endedWithoutLineFeed) {
        TDWL_LOG(Log::kError, "TDWL2::StreamDrox %s-%s, parser SID fail: no line feed", info_.proxyHost.c_str(),
                 host());
    }
    if (sid_.empty()) {
        // Without a SID no media channel can be opened: the mode ends here, so the device's
        // answers to the SETUP already sent cannot report a connection after this failure. The
        // streamer reports the stop with the error.
        enterStopped();
        stopCode_.store(kDroxStopNoSid);
        report(eDroxNoSid, kDroxStopNoSid, 0);
        TDWL_LOG(Log::kError, "TDWL2::StreamDrox %s-%s, parserSession fail: can't find SID", info_.proxyHost.c_str(),
                 host());
    }
    const std::size_t removed = end + 4;
    // Bytes behind the header already belong to the first message and move to the front. With the
    // blank line at 116 and 150 bytes held, 120 are removed and 30 remain. The ranges can overlap,
    // hence memmove.
    std::memmove(control_.data(), control_.data() + removed, held_ - removed);
    held_ -= static_cast<std::uint32_t>(removed);
    control_[held_] = 0;
    return true;
}

bool BaseMode_Drox::frontMessage(std::string_view* text) {
    // Needed before the subtraction below: held_ is unsigned, and held_ - 2 would wrap to a huge
    // number with fewer than two bytes.
    if (held_ < 2) {
        return false;
    }
    const std::uint32_t length = Drox_Be16(control_.data());
    // The length does not count its own two bytes. With a length of 5 and 6 bytes held, only 4
    // belong to the text, so the message waits for more. A length of 0 is a complete message with
    // empty text.
    if (held_ - 2 < length) {
        return false;
    }
    *text = std::string_view(reinterpret_cast<const char*>(control_.data() + 2), length);
    return true;
}

// Call only after frontMessage() returned true; otherwise held_ - total could wrap. The move
// overwrites the bytes that the returned text points to, so that view is dead afterwards.
void BaseMode_Drox::dropFrontMessage() {
    const std::uint32_t total = 2 + Drox_Be16(control_.data());
    std::memmove(control_.data(), control_.data() + total, held_ - total);
    held_ -= total;
    control_[held_] = 0;
}

void BaseMode_Drox::parseSetupReply(std::string_view text) {
    const DroxSetupReply reply = Drox_ParseSetupReply(text);
    // Only what the reply contains is taken over. A field it lacks keeps its earlier value, such
    // as the audio mode from the tunnel header.
    if (!reply.sessionLine.empty()) {
        sessionLine_ = reply.sessionLine;
    }
    if (reply.hasAudioMode) {
        audioMode_ = reply.audioMode;
    }
    if (!reply.audioCodecName.empty()) {
        audioCodecName_ = reply.audioCodecName;
    }
    if (!reply.videoCodecName.empty()) {
        videoCodecName_ = reply.videoCodecName;
    }
    if (reply.transportUnreadable) {
        TDWL_LOG(Log::kError, "TDWL2::StreamDrox %s-%s, parser session fail: can't find ,", info_.proxyHost.c_str(),
                 host());
    }
    if (reply.hasTransport && !reply.transportUnreadable) {
        audioPort_ = reply.audioPort;
        videoPort_ = reply.videoPort;
        // The first status belongs to the audio port and the next to the video port, which is why
        // the index picks the log text.
        for (std::size_t i = 0; i < reply.portStatuses.size(); ++i) {
            if (reply.portStatuses[i] == eDroxPortMissing) {
                TDWL_LOG(Log::kNotice,
                         i == 0 ? "TDWL2::StreamDrox %s-%s, parser session fail: can't find Transport: aport="
                                : "TDWL2::StreamDrox %s-%s, parser session fail: can't find vport=",
                         info_.proxyHost.c_str(), host());
            }
            report(static_cast<e_streamerdrox_status_code>(reply.portStatuses[i]));
        }
    }
}

void BaseMode_Drox::mediaTunnelData(std::int32_t noTunnelCode, std::int32_t overflowCode, const char* tag) {
    HTTP::ITunnelObject* tunnel = tunnel_.load();
    if (tunnel == nullptr) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox:%s %s Tunnel Object is null", tag, host());
        stopCode_.store(noTunnelCode);
        report(eDroxStopped, static_cast<std::uintptr_t>(noTunnelCode), 0);
        return;
    }
    if (!appendControl(tunnel->data(), tunnel->length())) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox:%s %s Tunnel Buffer Overflow", tag, host());
        stopCode_.store(overflowCode);
        report(eDroxStopped, static_cast<std::uintptr_t>(overflowCode), 0);
        return;
    }
    // Until the header is taken off, the buffer does not start with a length, so it must not be
    // read as messages.
    if (state_.load() == kDroxStateWaitHeader) {
        takeTunnelHeader();
        return;
    }
    std::string_view text;
    // One delivery can hold several messages or end inside one; an incomplete rest stays for the
    // next call. The state is read again for each message, so a step made by one already applies
    // to the next.
    while (frontMessage(&text)) {
        switch (state_.load()) {
        case kDroxStateSetupSent:
            parseSetupReply(text);
            // The device offers no audio to receive, so the set-up is sent again for video alone.
            // The state stays as it is and the new reply lands in this same case, but the channel
            // is no longer both, so this happens once.
            if ((audioMode_ == "Talk Only" || audioMode_ == "None") && info_.channel == kDroxChannelBoth) {
                info_.channel = kDroxChannelVideo;
                report(eDroxChannelsFallback);
                sendSetup();
                break;
            }
            info_.videoCodec = Drox_VideoCodec(videoCodecName_);
            info_.audioCodec = Drox_AudioCodec(audioCodecName_);
            // When the mode was stopped in the meantime the step fails, and neither the report nor
            // the media start follows.
            if (advance(kDroxStateSetupSent, kDroxStateMediaRequested)) {
                report(eDroxSetupAccepted, reinterpret_cast<std::uintptr_t>(&info_), 0);
                startMedia();
            }
            break;
        case kDroxStateMediaRequested:
            // The text is not looked at: the arrival of a message in this state is enough to send
            // START_STREAM. The next state works the same way for the location request.
            if (advance(kDroxStateMediaRequested, kDroxStateStartSent)) {
                if (sendStartStream() == -2) {
                    TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s START_STREAM refused: session line too long", host());
                    stopWith(kDroxStopRequestTooLong);
                    break;
                }
                report(eDroxStartStreamSent);
                onStartStreamSent();
            }
            break;
        case kDroxStateStartSent:
            if (advance(kDroxStateStartSent, kDroxStateLocationSent)) {
                sendGetLocation();
            }
            break;
        case kDroxStateLocationSent:
            // Other messages in this state are dropped unread.
            if (text.find("GET_LOCATION_ACK") != std::string_view::npos) {
                const std::size_t at = text.find("Location: ");
                if (at == std::string_view::npos) {
                    TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s TunnelGetData: can't find location", host());
                    return;  // the message stays
                }
                const std::size_t end = text.find("\r\n\r\n", at);
                if (end == std::string_view::npos) {
                    TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s TunnelGetData: can't find location end", host());
                    return;
                }
                // Skips the 10 characters of "Location: ". With the label at 20 and the blank line
                // at 50, the 20 characters from 30 on are copied. The copy supplies the
                // terminating zero and lives only to the end of this block, so a callback that
                // needs the text longer must copy it.
                const std::string location(text.substr(at + 10, end - at - 10));
                report(eDroxLocation, reinterpret_cast<std::uintptr_t>(location.c_str()), 0);
            }
            break;
        default:
            break;
        }
        // Reached by every case that ends in break, including messages that arrive after a stop,
        // so handled and ignored messages alike leave the buffer.
        dropFrontMessage();
    }
}

}  // namespace QNTR::Network
