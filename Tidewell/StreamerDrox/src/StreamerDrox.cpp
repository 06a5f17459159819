/*
 * Joins one media mode and a replaceable talk mode into a single streamer and translates their
 * reports into streamer events. Options fill mediaInfo_ first, connect then builds the UDP or HTTP
 * mode from it, and whatever happens afterwards arrives through onModeStatus on the reporting
 * thread. mediaMode_ is a plain pointer to the mode that media_ owns, kept for calls from other
 * threads. talk_ changes hands only under talkMutex_, and the calls that may wait, such as a
 * mode's connect and disconnect, are made after the lock is released.
 */
#include "StreamerDrox.h"

#include "HTTPMode_drox.h"
#include "PacketParser.h"
#include "TalkMode_drox.h"
#include "TidewellLog.h"
#include "UDPMode_drox.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace QNTR {

using namespace Network;

// With a valid out, *out is cleared before the record is checked, so a refused record never leaves
// an old pointer behind.
int StreamerDrox_Create(IStreamer** out, const t_StreamerCreateInfo& info) {
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (info.size != kStreamerCreateInfoSize || info.host.empty()) {
        return -1;
    }
    auto* streamer = new (std::nothrow)
        StreamerDrox(info.worker, info.host, info.port, info.user, info.password, info.statusCallback, info.parser);
    if (streamer == nullptr) {
        return -1;
    }
    *out = streamer;
    return 0;
}

StreamerDrox::StreamerDrox(Worker* worker, const std::string& host, std::uint32_t port, const std::string& user,
                           const std::string& password, StreamerStatusCallback status, PacketParser* parser)
    : parser_(parser) {
    // Both records get the same device and login, but they stay separate because each mode works
    // on its own. UDP with both channels is the media default until setOptions changes it.
    for (t_droxmode_info* info : {&mediaInfo_, &talkInfo_}) {
        info->host = host;
        info->user = user;
        info->password = password;
        info->port = static_cast<std::int32_t>(port);
        info->worker = worker;
    }
    mediaInfo_.kind = kDroxKindUDP;
    mediaInfo_.channel = kDroxChannelBoth;
    talkInfo_.kind = kDroxKindTalk;
    statusCallback_ = std::move(status);
}

StreamerDrox::~StreamerDrox() {
    // disconnect returns at once if it already ran, so the talk mode is taken out again below in
    // case one was put in place since then.
    disconnect(kStreamerDisconnectUser);
    std::unique_ptr<BaseMode_Drox> talk;
    {
        std::lock_guard lock(talkMutex_);
        talk = std::move(talk_);
    }
    talk.reset();
    // Cleared before the mode is deleted, so a later load finds null and not a pointer to freed
    // memory.
    mediaMode_.store(nullptr);
    media_.reset();
}

int StreamerDrox::setOptions(const t_StreamerOption& options) {
    if (options.size != kStreamerOptionSize) {
        return -1;
    }
    // 3 selects both channels and 2 video; every other value, 0 included, selects audio.
    mediaInfo_.channel = options.mediaMode == 3   ? kDroxChannelBoth
                         : options.mediaMode == 2 ? kDroxChannelVideo
                                                  : kDroxChannelAudio;
    // An unknown transport is logged and leaves the kind as it was, and the call still returns 0.
    // With transport 1 on a new streamer, for example, the kind stays UDP.
    if (options.transport == 0) {
        mediaInfo_.kind = kDroxKindHTTP;
    } else if (options.transport == 2) {
        mediaInfo_.kind = kDroxKindUDP;
    } else {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox Set protocol type error state");
    }
    // The length is capped at 128, so a host that fills its field without a terminating zero is
    // still read within bounds.
    mediaInfo_.proxyHost.assign(options.proxy.host, strnlen(options.proxy.host, 128));
    return 0;
}

// A record with the wrong size changes nothing, yet the result is 0 as well. A media mode that
// already exists is not rebuilt, so a new transport does not switch it.
int StreamerDrox::updateOptions(const t_StreamerOption& options) {
    setOptions(options);
    return 0;
}

int StreamerDrox::setDataCallback(StreamerDataCallback callback) {
    data_ = std::move(callback);
    return 0;
}

int StreamerDrox::setSocketCallback(StreamerSocketCallback callback) {
    socketCallback_ = std::move(callback);
    return 0;
}

// Works once per streamer: media_ stays set until the destructor, so a second call gives -1 even
// after a disconnect. The 0 only says that the attempt began; its outcome comes as events.
int StreamerDrox::connect() {
    if (media_ || stopped_.load()) {
        return -1;
    }
    BaseMode_Drox::StatusCallback status = [this](e_streamerdrox_status_code code, std::uintptr_t a, std::uintptr_t b) {
        onModeStatus(code, a, b);
    };
    if (mediaInfo_.kind == kDroxKindUDP) {
        media_ = std::make_unique<UDPMode_drox>(mediaInfo_, data_, std::move(status));
    } else {
        // The HTTP mode takes the data callback by value, so setDataCallback must come before
        // connect to have an effect on it.
        media_ = std::make_unique<HTTPMode_drox>(mediaInfo_, data_, std::move(status));
    }
    // Published before the mode connects, so that forceIFrame, getTrafficCounters and disconnect
    // can reach it while the connection is still being made.
    mediaMode_.store(media_.get());
    media_->connect();
    return 0;
}

int StreamerDrox::forceIFrame() {
    BaseMode_Drox* mode = mediaMode_.load();
    if (mode == nullptr) {
        return -1;
    }
    mode->forceIntra();
    return 0;
}

int StreamerDrox::disconnect(int /*reason*/) {
    if (stopped_.load()) {
        return 0;
    }
    stopTalk();
    // The media mode is only stopped here, not deleted, because other threads may still hold the
    // pointer they loaded from mediaMode_.
    if (BaseMode_Drox* mode = mediaMode_.load()) {
        mode->disconnect();
    }
    std::unique_ptr<BaseMode_Drox> talk;
    {
        // The talk mode is moved out under the lock and deleted outside it; from then on
        // sendTalkData finds no mode and returns -1.
        std::lock_guard lock(talkMutex_);
        talk = std::move(talk_);
    }
    if (talk) {
        talk->disconnect();
        talk.reset();
    }
    stopped_.store(true);
    return 0;
}

int StreamerDrox::startTalk(const t_TalkBlock& /*talk*/, StreamerTalkPump pump, std::uint32_t /*value*/) {
    std::unique_ptr<BaseMode_Drox> old;
    {
        // Until the new mode is stored below, talk_ is empty and sendTalkData returns -1, so no
        // frame reaches the mode being replaced.
        std::lock_guard lock(talkMutex_);
        old = std::move(talk_);
    }
    BaseMode_Drox::StatusCallback status = [this](e_streamerdrox_status_code code, std::uintptr_t a, std::uintptr_t b) {
        onModeStatus(code, a, b);
    };
    auto fresh = std::make_unique<TalkMode_drox>(talkInfo_, std::move(status), std::move(pump));
    BaseMode_Drox* mode = fresh.get();
    // The pause of 500 ms is taken only when a talk mode is replaced; a first startTalk connects
    // at once.
    if (old) {
        old->disconnect();
        old.reset();
        std::this_thread::sleep_for(kTalkRestartPause);
    }
    {
        std::lock_guard lock(talkMutex_);
        talk_ = std::move(fresh);
    }
    mode->connect();
    return 0;
}

int StreamerDrox::sendTalkData(const t_TalkFrame& frame) {
    // The lock is held through sendAudio, which keeps the mode alive: whoever wants to delete it
    // must first move it out under the same lock.
    std::lock_guard lock(talkMutex_);
    return talk_ ? talk_->sendAudio(&frame) : -1;
}

// The stopped mode stays in talk_ until the next startTalk or disconnect. sendTalkData still
// reaches it meanwhile, but gets -1 because the mode is no longer in the talking state.
int StreamerDrox::stopTalk() {
    BaseMode_Drox* mode = nullptr;
    {
        std::lock_guard lock(talkMutex_);
        mode = talk_.get();
    }
    if (mode == nullptr) {
        return -1;
    }
    // Outside the lock: disconnect joins the sender thread, which may be waiting for it.
    mode->disconnect();
    return 0;
}

int StreamerDrox::getTrafficCounters(std::uint32_t* video, std::uint32_t* audio) {
    BaseMode_Drox* mode = mediaMode_.load();
    if (mode == nullptr) {
        return -1;
    }
    mode->getTrafficCounters(video, audio);
    return 0;
}

void StreamerDrox::otherError(std::uintptr_t value) {
    TDWL_LOG(Log::kError, "TDWL2:StreamerDrox HDOtherError error state: %d", static_cast<int>(value));
    raise(eOnOtherError);
    raise(eOnStopped, value, 0);
}

// Only raises events and changes no mode. A failure over HTTP has no other transport to offer and
// becomes an other-error event; with UDP the event carries the old and the proposed kind, (2, 3).
void StreamerDrox::protocolNotSupported() {
    const std::int32_t kind = mediaInfo_.kind;
    if (kind == kDroxKindHTTP) {
        raise(eOnOtherError);
        return;
    }
    if (kind != kDroxKindUDP && kind != kDroxKindTalk) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox HDProtocolNotSupport error state");
    }
    raise(eOnProtocolChanged, static_cast<std::uintptr_t>(kind), kDroxKindHTTP);
}

// The meaning of a depends on the code: a pointer to the mode's information for an accepted SETUP,
// a text pointer for a location, otherwise a plain number where it is used.
void StreamerDrox::onModeStatus(e_streamerdrox_status_code code, std::uintptr_t a, std::uintptr_t /*b*/) {
    switch (static_cast<std::int32_t>(code)) {
    case eDroxSetupAccepted: {
        const auto* info = reinterpret_cast<const t_droxmode_info*>(a);
        t_StreamInformation stream{};
        if (info != nullptr) {
            stream.mediaFlags = static_cast<std::uint32_t>(info->channel) & 0x3;
            stream.streamerValue = static_cast<std::uint32_t>(info->kind);
            stream.videoCodec = static_cast<std::uint32_t>(info->videoCodec);
            stream.audioCodec = static_cast<std::uint32_t>(info->audioCodec);
        }
        // The event carries the address of a local record, so a receiver must copy what it needs
        // before it returns.
        raise(eOnConnected, reinterpret_cast<std::uintptr_t>(&stream), 0);
        return;
    }
    case eDroxTunnelClosed:
    case eDroxClientClosed:
    case eDroxAudioSocketClosed:
    case eDroxVideoSocketClosed:
    case 18:
        raise(static_cast<e_streamer_status>(3));
        return;
    case eDroxTunnelCreateFailed:
    case eDroxClientSetupFailed:
    case 6:
    case eDroxSidWriteFailed:
    case eDroxNoSid:
    case 13:
    case eDroxNoTunnelInfo:
        otherError(a);
        return;
    case eDroxStartStreamSent:
        raise(eOnStartStreamSent);
        return;
    case eDroxStopped:
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox HDStopped error state: %d", static_cast<int>(a));
        raise(eOnStopped, a, 0);
        return;
    case eDroxPortFound:
    case eDroxTunnelCreated:
        return;
    case eDroxPortMissing:
    case 17:
        protocolNotSupported();
        return;
    case 19:
    case 20:
    case 21:
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox HDOtherError error state: %d", static_cast<int>(a));
        raise(eOnStreamEnd);
        raise(eOnStopped, a, 0);
        return;
    case 23:
        raise(eOnAuthFailed);
        return;
    case eDroxTalkStarted:
        raise(static_cast<e_streamer_status>(17));
        return;
    case eDroxTalkEnded:
        raise(static_cast<e_streamer_status>(18));
        return;
    case eDroxTalkRefused:
        raise(static_cast<e_streamer_status>(15));
        return;
    case eDroxLocation: {
        const char* text = reinterpret_cast<const char*>(a);
        // The parser gets the text before the event is raised, so a receiver of the event finds it
        // already set there.
        if (parser_ != nullptr) {
            parser_->setAppData(text, 1);
        }
        raise(eOnAppData, a, 0);
        return;
    }
    case eDroxAudioMode:
        raise(static_cast<e_streamer_status>(12), a, 0);
        return;
    case eDroxChannelsFallback:
        raise(eOnChangeMediaType, 1, 0);
        return;
    case eDroxPrivilege:
        raise(static_cast<e_streamer_status>(16), a, 0);
        return;
    default:
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox HDStreamerDroxStatus error state: %d", static_cast<int>(a));
        return;
    }
}

}  // namespace QNTR
