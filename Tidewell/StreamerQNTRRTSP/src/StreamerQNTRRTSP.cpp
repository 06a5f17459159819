// The RTSP streamer: option record, slots, media callback and the client-event table.
#include "StreamerQNTRRTSP.h"

#include "PacketParser.h"
#include "SDPParser.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <cstring>
#include <new>
#include <utility>

namespace QNTR {

using namespace Network::RTSP;

namespace {

// The custom-play block travels whole between the streamer options and the client's record.
static_assert(sizeof(t_StreamerCustomPlay) == sizeof(t_RTSPCustomPlay), "custom-play blocks are 140 bytes");
// Option 8 takes the 24-byte audio parameter block; the client's G.726 description is that block.
constexpr std::uint32_t kAudioParameterBlockSize = 24;
static_assert(sizeof(t_RTSPG726Description) == kAudioParameterBlockSize);

t_RTSPCustomPlay toClientBlock(const t_StreamerCustomPlay& block) {
    t_RTSPCustomPlay play{};
    std::memcpy(&play, &block, sizeof(play));
    play.range[kRTSPRangeMaxLength] = '\0';
    return play;
}

template <std::size_t N>
std::string boundedText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Client events whose value or extra value is a pointer valid only during the call.
bool carriesPointer(std::uint64_t code) {
    switch (code) {
    case eRTSPEventSDP:
    case eRTSPEventSenderReport:
    case eRTSPEventMP4VConfig:
    case eRTSPEventAACConfig:
    case eRTSPEventH264Config:
    case eRTSPEventHEVCConfig:
    case eRTSPEventPayloadMap:
    case eRTSPEventG726Description:
        return true;
    default:
        return false;
    }
}

// The container parser's name for the client's medium of a packet (0 stays unknown).
std::uint32_t parserMedium(std::uint32_t medium) {
    switch (medium) {
    case kRTSPMediumVideo:
        return kJaskComponentVideo;
    case kRTSPMediumAudio:
        return kJaskComponentAudio;
    case kRTSPMediumMetadata:
        return kJaskComponentMetadata;
    default:
        return 0;
    }
}

// Client events that end an attempt.
bool endsAttempt(std::uint64_t code) { return code >= eRTSPEventStopped && code <= eRTSPEventSetupFailed; }

}  // namespace

#define JASK_LOG(level, format, ...) \
    TDWL_LOG((level), "TDWL2::Jask: " format, option_.host.c_str(), logPath() __VA_OPT__(, ) __VA_ARGS__)

int StreamerQNTRRTSP_Create(IStreamer** out, const t_StreamerCreateInfo& info) {
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (info.size != kStreamerCreateInfoSize || info.host.empty()) {
        return -1;
    }
    auto* streamer = new (std::nothrow)
        StreamerQNTRRTSP(info.worker, info.host, info.port, info.user, info.password, info.statusCallback);
    if (streamer == nullptr) {
        return -1;
    }
    *out = streamer;
    return 0;
}

StreamerQNTRRTSP::StreamerQNTRRTSP(Worker* worker, const std::string& host, std::uint32_t port, const std::string& user,
                                   const std::string& password, StreamerStatusCallback status)
    : status_(std::move(status)), worker_(worker), closeGuard_(CloseGuard_Reset()) {
    option_.transport = eRTSPModeTCP;
    option_.mediaMask = kRTSPMediaAudio | kRTSPMediaVideo;
    option_.worker = worker;
    option_.host = host;
    option_.httpPort = static_cast<std::int32_t>(port);
    option_.userName = user;
    option_.password = password;
}

StreamerQNTRRTSP::~StreamerQNTRRTSP() {
    JASK_LOG(Log::kInfo, "destructor start: %s-%s");
    // Deferred reports still queued are dropped: nobody is left to receive them.
    CloseGuard_WaitClose(closeGuard_);
    disconnect(kStreamerDisconnectUser);
    JASK_LOG(Log::kInfo, "destructor end disconnect: %s-%s");
    if (RTSPClient* c = client_.exchange(nullptr); c != nullptr) {
        RTSPClient::destroy(c);
    }
    JASK_LOG(Log::kInfo, "destructor end: %s-%s");
}

const char* StreamerQNTRRTSP::logPath() const {
    // The mode may replace the record's path on the Worker; elsewhere the path set last is used.
    if (worker_ != nullptr && worker_->runThread() == std::this_thread::get_id()) {
        return option_.requestPath.c_str();
    }
    return requestPath_.c_str();
}

int StreamerQNTRRTSP::setOptions(const t_StreamerOption& options) {
    if (options.size != kStreamerOptionSize) {
        return -1;
    }
    option_.transport = static_cast<std::int32_t>(options.transport);
    option_.mediaMask = static_cast<std::int32_t>(options.mediaMode);
    mediaMask_.store(option_.mediaMask);
    option_.requestPath = options.mediaPath;
    option_.query = options.query;
    option_.rtspPort = static_cast<std::int32_t>(options.streamPort);
    option_.tlsFlag = options.https;
    option_.ioContext = reinterpret_cast<std::uintptr_t>(options.ioContext);
    option_.httpProxyEnabled = options.proxy.enable;
    option_.httpProxyHost = boundedText(options.proxy.host);
    option_.httpProxyPort = static_cast<std::int32_t>(options.proxy.port);
    option_.httpProxyUser = boundedText(options.proxy.user);
    option_.httpProxyPassword = boundedText(options.proxy.password);
    option_.rtspProxyEnabled = options.rtspFlag;
    option_.rtspProxyHost = boundedText(options.rtspText);
    option_.rtspProxyPort = static_cast<std::int32_t>(options.rtspValue);
    option_.adFlag = options.ntlm;
    option_.customPlay = toClientBlock(options.customPlay);
    option_.tunnelPostType = static_cast<std::int32_t>(options.lastWord);
    requestPath_ = options.mediaPath;
    if (options.proxy.enable != 0) {
        TDWL_LOG(Log::kInfo, "TDWL2::Jask: enable HTTP proxy %s %d: %s-%s", option_.httpProxyHost.c_str(),
                 option_.httpProxyPort, option_.host.c_str(), requestPath_.c_str());
    } else {
        TDWL_LOG(Log::kInfo, "TDWL2::Jask: disable HTTP proxy %s %d: %s-%s", option_.httpProxyHost.c_str(),
                 option_.httpProxyPort, option_.host.c_str(), requestPath_.c_str());
    }
    return 0;
}

int StreamerQNTRRTSP::updateOptions(const t_StreamerOption& options) { return setOptions(options); }

int StreamerQNTRRTSP::setDataCallback(StreamerDataCallback /*callback*/) {
    // Packets go to the parser set by setPacketParser.
    return 0;
}

int StreamerQNTRRTSP::setPacketParser(PacketParser* parser) {
    parser_.store(parser);
    return 0;
}

int StreamerQNTRRTSP::setSocketCallback(StreamerSocketCallback /*callback*/) { return -1; }

int StreamerQNTRRTSP::connect() {
    RTSPClient* c = client_.load();
    if (c == nullptr) {
        if (RTSPClient::create(&c) != 0 || c == nullptr) {
            return -1;
        }
        client_.store(c);
    }
    c->setOptions(&option_);
    // Cleared before the session starts: its first packet may arrive before connect returns.
    stopped_.store(false);
    connectedReported_.store(false);
    deferred_.clear();
    connectingThread_.store(std::this_thread::get_id());
    // The client reads the path and query from the option record.
    const int result = c->connect(
        nullptr, this, &StreamerQNTRRTSP::onMedia,
        [this](std::uint64_t code, std::uint64_t value, std::uint64_t extra) { onEvent(code, value, extra); });
    connectingThread_.store(std::thread::id{});
    std::vector<std::uint64_t> events = std::move(deferred_);
    deferred_.clear();
    bool reported = false;
    for (std::size_t i = 0; i < events.size(); i += 3) {
        reported = reported || endsAttempt(events[i]);
    }
    if (result != 0 && !reported) {
        // Refused at once and nothing said why (no mode for the transport, say): the attempt
        // failed to connect, which asks for the next transport as a refused connection does.
        TDWL_LOG(Log::kError, "TDWL2::Jask: connect refused at once, SCODE=%d: %s-%s", result, option_.host.c_str(),
                 requestPath_.c_str());
        events.insert(events.end(), {eRTSPEventConnectFailed, 0, 0});
    }
    if (!events.empty()) {
        postDeferred(std::move(events));
    }
    return 0;
}

void StreamerQNTRRTSP::postDeferred(std::vector<std::uint64_t> events) {
    auto replay = [this, events = std::move(events)] {
        for (std::size_t i = 0; i + 2 < events.size(); i += 3) {
            handleEvent(events[i], events[i + 1], events[i + 2]);
        }
    };
    if (worker_ == nullptr) {
        // Without a Worker nothing would ever run it; a late report beats a lost one.
        replay();
        return;
    }
    worker_->post(CloseGuard_Wrap(closeGuard_, std::move(replay)));
}

int StreamerQNTRRTSP::action(std::int32_t actionCode, std::int32_t level, const t_RTSPCustomPlay* play) {
    RTSPClient* c = client();
    if (c == nullptr) {
        return -1;
    }
    t_RTSPStreamAction record{};
    record.action = actionCode;
    record.level = level;
    if (play != nullptr) {
        record.customPlay = *play;
    }
    return c->streamingAction(record);
}

int StreamerQNTRRTSP::pause() { return action(eRTSPActionPause, 0, nullptr) == -1 ? -1 : 0; }

int StreamerQNTRRTSP::resume() { return action(eRTSPActionResume, 0, nullptr) == -1 ? -1 : 0; }

int StreamerQNTRRTSP::forceIFrame() { return action(eRTSPActionForceIFrame, 0, nullptr) == -1 ? -1 : 0; }

int StreamerQNTRRTSP::setScale(float scale) {
    t_RTSPCustomPlay play{};
    play.scale = scale;
    return action(eRTSPActionScale, 0, &play) == -1 ? -1 : 0;
}

int StreamerQNTRRTSP::setFrameRate(std::uint32_t value) {
    return action(eRTSPActionSetFrameRate, static_cast<std::int32_t>(value), nullptr) == -1 ? -1 : 0;
}

int StreamerQNTRRTSP::customPlay(const t_StreamerCustomPlay& block) {
    const t_RTSPCustomPlay play = toClientBlock(block);
    return action(eRTSPActionCustomPlay, 0, &play);
}

int StreamerQNTRRTSP::clientStopReason(int reason) {
    switch (reason) {
    case kStreamerDisconnectTimeOut:
        return 2;
    case kStreamerDisconnectUser:
    case kStreamerDisconnectUserServer:
        // Whatever the server type, a disconnect the user asked for ends the session on the
        // server (TEARDOWN while streaming): otherwise it goes on sending until its own time-out.
        return 0;
    case kStreamerDisconnectQueueOverflow:
        return 3;
    case kStreamerDisconnectOutOfMemory:
        return 5;
    default:
        return -1;
    }
}

int StreamerQNTRRTSP::disconnect(int reason) {
    stopTalk();
    RTSPClient* c = client();
    if (c == nullptr) {
        return 0;
    }
    // One stop per connect, whichever thread asks first.
    if (stopped_.exchange(true)) {
        return 0;
    }
    const int clientReason = clientStopReason(reason);
    if (clientReason >= 0) {
        c->stopStreaming(clientReason);
    }
    return 0;
}

int StreamerQNTRRTSP::startTalk(const t_TalkBlock& /*talk*/, StreamerTalkPump /*pump*/, std::uint32_t /*value*/) {
    return -1;  // no talk channel over RTSP
}

int StreamerQNTRRTSP::sendTalkData(const t_TalkFrame& /*frame*/) { return 0; }

int StreamerQNTRRTSP::stopTalk() { return 0; }

int StreamerQNTRRTSP::pauseReceive() {
    RTSPClient* c = client();
    return c == nullptr ? -1 : c->pauseSocketReceive();
}

int StreamerQNTRRTSP::resumeReceive() {
    RTSPClient* c = client();
    return c == nullptr ? -1 : c->resumeSocketReceive();
}

int StreamerQNTRRTSP::getTrafficCounters(std::uint32_t* received, std::uint32_t* sent) {
    RTSPClient* c = client();
    if (c == nullptr) {
        return -1;
    }
    std::int32_t first = 0;
    std::int32_t second = 0;
    const int result = c->getTrafficCounters(&first, &second);
    if (received != nullptr) {
        *received = static_cast<std::uint32_t>(first);
    }
    if (sent != nullptr) {
        *sent = static_cast<std::uint32_t>(second);
    }
    return result;
}

int StreamerQNTRRTSP::getBitrate(float* bitsPerSecond) {
    RTSPClient* c = client();
    return c == nullptr ? -1 : c->getBitrate(bitsPerSecond);
}

int StreamerQNTRRTSP::getSocketInfo(t_StreamerSocketInfo* info) {
    RTSPClient* c = client();
    if (c == nullptr || info == nullptr) {
        return -1;
    }
    std::int32_t pair[2] = {0, 0};
    const int result = c->getSocketInfo(pair);
    if (result == 0) {
        info->kind = static_cast<std::uint32_t>(pair[0]);
        info->handle = pair[1];
    }
    return result;
}

void StreamerQNTRRTSP::onMedia(void* owner, void* reserved, t_RTSPPacket* packet, std::int32_t length,
                               std::int32_t /*size*/) {
    if (owner == nullptr || reserved != nullptr) {
        return;
    }
    static_cast<StreamerQNTRRTSP*>(owner)->handleMedia(packet, length);
}

void StreamerQNTRRTSP::handleMedia(t_RTSPPacket* packet, std::int32_t length) {
    // A plain load first: the exchange (a locked write) is needed only for the first packet.
    if (!connectedReported_.load(std::memory_order_relaxed) && !connectedReported_.exchange(true)) {
        t_StreamInformation information{};
        information.mediaFlags = static_cast<std::uint32_t>(mediaMask_.load());
        information.streamerValue = static_cast<std::uint32_t>(option_.transport);
        information.portWord = 0;
        information.videoCodec = static_cast<std::uint32_t>(option_.videoCodec);
        information.audioCodec = static_cast<std::uint32_t>(option_.audioCodec);
        information.extraValue = static_cast<std::uint32_t>(option_.metadataCodec);
        raiseStatus(eOnConnected, reinterpret_cast<std::uintptr_t>(&information), 0);
    }
    if (packet == nullptr || packet->data == nullptr || length <= 0) {
        return;
    }
    t_RTPView view{};
    // The packet lies in the mode's own (writable) receive buffer for the duration of the call.
    view.packet = const_cast<std::uint8_t*>(packet->data);
    view.packetLength = static_cast<std::uint32_t>(length);
    // The mode decoded the header as the packet arrived; the parser takes it decoded. A packet no
    // mode has decoded is decoded here, once, for the receiver statistics and the parser alike; the
    // statistics get the fixed part also of a header the parser would refuse.
    t_RTSPRtpHeader own{};
    t_RTSPRtpHeader* header = packet->rtpHeader != nullptr ? packet->rtpHeader : &own;
    e_RTPHeaderState state = packet->rtpHeader != nullptr ? packet->headerState : e_RTPHeaderState::NotDecoded;
    if (state == e_RTPHeaderState::NotDecoded) {
        state = RTPHeader_Decode(std::span<const std::uint8_t>(packet->data, static_cast<std::size_t>(length)), header);
    }
    if (state == e_RTPHeaderState::Checked) {
        PacketParser::takeRTPHeader(&view, *header);
        view.headerParsed = 1;
    }
    PacketParser* parser = parser_.load();
    if (parser == nullptr) {
        return;  // the connection sets the parser before connecting; nothing to feed otherwise
    }
    t_streamermedia_buffer record{};
    record.unit = view.packet;
    record.payload = view.packet;
    record.rtp = &view;
    record.receivedLength = view.packetLength;
    record.payloadLength = view.packetLength;
    // The medium the packet came in on: the parser looks its payload type up in that medium's map.
    parser->inputPacket(&record, nullptr, view.packetLength, parserMedium(packet->medium));
    if (record.error != e_PacketError::None) {
        // The parser gives the reason; where it happened is ours to say: the stream and the
        // packet's RTP sequence number (from the fixed header when the header was refused).
        const unsigned sequence = state != e_RTPHeaderState::NotDecoded ? header->sequence
                                  : length >= 4 ? (static_cast<unsigned>(packet->data[2]) << 8) | packet->data[3]
                                                : 0u;
        TDWL_LOG(Log::kError, "TDWL2::Jask: RTP packet refused (%s), sequence %u: %s-%s",
                 PacketError_Name(record.error), sequence, option_.host.c_str(), logPath());
    }
}

void StreamerQNTRRTSP::onEvent(std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
    if (connectingThread_.load() == std::this_thread::get_id() && !carriesPointer(code)) {
        // Raised from inside connect: reported from the Worker once connect has returned.
        deferred_.insert(deferred_.end(), {code, value, extra});
        return;
    }
    handleEvent(code, value, extra);
}

void StreamerQNTRRTSP::raiseStatus(std::uint32_t code, std::uintptr_t a, std::uintptr_t b) {
    if (status_) {
        status_(static_cast<e_streamer_status>(code), a, b);
    }
}

void StreamerQNTRRTSP::setParserOption(std::uint32_t option, const void* value, std::uint32_t length) {
    if (PacketParser* parser = parser_.load(); parser != nullptr) {
        parser->setSDP(option, value, length);
    }
}

void StreamerQNTRRTSP::shrinkMediaMask(std::int32_t bit, std::uint32_t noneLeftEvent) {
    const std::int32_t mask = mediaMask_.fetch_and(~bit) & ~bit;
    option_.mediaMask = mask;  // the mode reads it on this thread (Worker)
    if (mask != 0) {
        JASK_LOG(Log::kNotice, "ChangeMediaType- send eOnChangeMediaType: %s-%s");
        raiseStatus(eOnChangeMediaType, static_cast<std::uintptr_t>(mask), 0);
    } else {
        raiseStatus(noneLeftEvent, 0, 0);
    }
}

void StreamerQNTRRTSP::handleEvent(std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
    const auto a = static_cast<std::uintptr_t>(value);
    const auto b = static_cast<std::uintptr_t>(extra);
    switch (code) {
    case eRTSPEventSDP:
        setParserOption(kJaskOptionSDP, reinterpret_cast<const void*>(a), static_cast<std::uint32_t>(extra));
        raiseStatus(eOnSDPText, a, b);
        JASK_LOG(Log::kInfo, "Set SDP to PacketParser: %s-%s");
        break;
    case eRTSPEventSenderReport: {
        if (parser_.load() == nullptr) {
            break;
        }
        raiseStatus(eOnMediaReceived, 0, 0);
        if (value == 0 || extra == 0) {
            break;
        }
        const std::uint32_t medium = *reinterpret_cast<const std::uint32_t*>(a);
        if (medium < kRTSPMediumVideo || medium > kRTSPMediumMetadata) {
            break;
        }
        // The client's record holds three 64-bit values; the parser's holds 32-bit words.
        const auto* values = reinterpret_cast<const std::uint64_t*>(b);
        senderReport_.ntpSeconds = static_cast<std::uint32_t>(values[0]);
        senderReport_.ntpFraction = static_cast<std::uint32_t>(values[1]);
        senderReport_.rtpTimestamp = static_cast<std::uint32_t>(values[2]);
        setParserOption(kJaskOptionVideoSenderReport + (medium - kRTSPMediumVideo), &senderReport_,
                        sizeof(senderReport_));
        break;
    }
    case eRTSPEventVideoClockRate:
        setParserOption(kJaskOptionVideoClockRate, reinterpret_cast<const void*>(a), 0);
        break;
    case eRTSPEventAudioClockRate:
        setParserOption(kJaskOptionAudioClockRate, reinterpret_cast<const void*>(a), 0);
        break;
    case eRTSPEventMetadataClockRate:
        setParserOption(kJaskOptionMetadataClockRate, reinterpret_cast<const void*>(a), 0);
        break;
    case eRTSPEventMP4VConfig:
        raiseStatus(24, a, b);
        JASK_LOG(Log::kInfo, "Sent MP4V Config: %s-%s");
        break;
    case eRTSPEventAACConfig:
        // A configuration too long for a number comes as bytes and their count: both go on.
        raiseStatus(25, a, b);
        JASK_LOG(Log::kInfo, "Sent MP4A Config: %s-%s");
        break;
    case eRTSPEventAMRClockRate:
        raiseStatus(26, a, 0);
        JASK_LOG(Log::kInfo, "Sent AMR Config: %s-%s");
        break;
    case eRTSPEventH264Config:
        raiseStatus(28, a, 0);
        JASK_LOG(Log::kInfo, "Sent H264 Config: %s-%s");
        break;
    case eRTSPEventHEVCConfig:
        raiseStatus(eOnHEVCConfig, a, b);
        JASK_LOG(Log::kInfo, "Sent HEVC Config: %s-%s");
        break;
    case eRTSPEventActionAccepted:
        raiseStatus(eOnServerActionReplied, 0, 0);
        JASK_LOG(Log::kInfo, "Sent RTSP Server Action Reply: %s-%s");
        break;
    case eRTSPEventNoAudio:
        shrinkMediaMask(kRTSPMediaAudio, eOnClose);
        break;
    case eRTSPEventNoMetadata:
        shrinkMediaMask(kRTSPMediaMetadata, eOnClosedByDevice);
        break;
    case eRTSPEventStopped:
        JASK_LOG(Log::kEvent, "StreamFail- send eOnStopped: %s-%s");
        raiseStatus(eOnStopped, a, 0);
        break;
    case eRTSPEventServiceUnavailable:
        TDWL_LOG(Log::kEvent, "TDWL2::Jask send eOnServiceUnavailable: %s-%s", option_.host.c_str(), logPath());
        raiseStatus(eOnServiceUnavailable, 0, 0);
        raiseStatus(eOnStopped, a, 0);
        break;
    case eRTSPEventAuthFailed:
        JASK_LOG(Log::kEvent, "AuthFail- send eOnAuthFailed: %s-%s");
        raiseStatus(eOnAuthFailed, a, 0);
        break;
    case eRTSPEventConnectFailed:
        JASK_LOG(Log::kEvent, "ConnectError- send eOnProtocolChanged: %s-%s");
        raiseStatus(eOnProtocolChanged, 1, 0);
        break;
    case eRTSPEventSetupFailed:
        JASK_LOG(Log::kEvent, "ChannelConnectFail- send eOnOtherError + eOnStopped: %s-%s");
        raiseStatus(eOnChannelConnectFailed, b, 0);
        raiseStatus(eOnStopped, a, 0);
        break;
    case eRTSPEventG726Rates:
        raiseStatus(27, a, b);
        JASK_LOG(Log::kInfo, "Sent G726 Config: %s-%s");
        break;
    case eRTSPEventPayloadMap: {
        if (value == 0) {
            break;
        }
        payloadMap_.clear();
        for (const auto& [type, entry] : *reinterpret_cast<const SDPPayloadMap*>(a)) {
            payloadMap_.emplace(type, t_JaskPayloadEntry{entry.kind, entry.name});
        }
        setParserOption(kJaskOptionPayloadMap, &payloadMap_, 0);
        break;
    }
    case eRTSPEventG726Description:
        if (value != 0) {
            setParserOption(kJaskOptionAudioParameters, reinterpret_cast<const void*>(a), kAudioParameterBlockSize);
        }
        break;
    case eRTSPEventStreamData:
        raiseStatus(eOnMediaReceived, 0, 0);
        break;
    default:
        JASK_LOG(Log::kEvent, "OtherError- send eOnOtherError + eOnStopped: %s-%s");
        raiseStatus(eOnOtherError, 0, 0);
        raiseStatus(eOnStopped, b, 0);
        break;
    }
}

}  // namespace QNTR
