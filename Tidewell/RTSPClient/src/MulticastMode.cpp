// The multicast mode: the choice of the local interface, the description over HTTP, the RTSP
// dialogue with multicast transports, the joins, the datagram receive, the keep-alive, the
// streaming actions and the stop.
#include "MulticastMode.h"

#include "HTTPClientObj.h"
#include "HTTPRequest.h"
#include "RTSPReply.h"
#include "SDPParser.h"
#include "SocketAsio.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace QNTR::Network::RTSP {

#define MCAST_LOG(level, format, ...)                                                                       \
    TDWL_LOG((level), "TDWL2:RTSPClient: %s%s " format, option_->host.c_str(),                             \
             option_->requestPath.c_str() __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr const char* kTrackNames[] = {"video", "audio", "meta"};
constexpr const char* kSetupNames[] = {"HDSetUpVideo", "HDSetUpAudio", "HDSetUpMetaData"};

const char* actionName(std::int32_t action) {
    switch (action) {
    case eRTSPActionPause:
        return "Pause";
    case eRTSPActionResume:
        return "Resume";
    case eRTSPActionForceIFrame:
        return "Force I frame";
    default:
        return nullptr;
    }
}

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

bool parseDotted(const char* text, std::uint32_t* value) {
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1) {
        return false;
    }
    *value = ntohl(address.s_addr);
    return true;
}

std::int32_t replyCSeq(std::string_view reply) {
    std::string_view value;
    if (!RTSPReply_HeaderValue(reply, "CSeq", &value) || value.empty() || value.size() > 9) {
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

// --- the helpers -------------------------------------------------------------------------------

t_MulticastTransport MulticastMode_ReadTransport(std::string_view reply) {
    constexpr std::string_view kTransport = "Transport:";
    constexpr std::string_view kDestination = "destination=";
    constexpr std::string_view kPort = "port=";
    t_MulticastTransport result;
    std::size_t start = 0;
    while (start < reply.size()) {
        std::size_t end = reply.find('\n', start);
        if (end == std::string_view::npos) {
            end = reply.size();
        }
        std::string_view line = reply.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.substr(0, kTransport.size()) != kTransport) {
            continue;
        }
        std::string_view rest = line.substr(kTransport.size());
        while (true) {
            const std::size_t semicolon = rest.find(';');
            std::string_view parameter = rest.substr(0, semicolon);
            while (!parameter.empty() && parameter.front() == ' ') {
                parameter.remove_prefix(1);
            }
            if (parameter.substr(0, kDestination.size()) == kDestination) {
                result.destination = std::string(parameter.substr(kDestination.size()));
            } else if (parameter.substr(0, kPort.size()) == kPort) {
                const std::string_view ports = parameter.substr(kPort.size());
                const std::size_t dash = ports.find('-');
                result.port = std::string(ports.substr(0, dash));
                result.secondPort = dash == std::string_view::npos ? std::string() : std::string(ports.substr(dash + 1));
            }
            if (semicolon == std::string_view::npos) {
                break;
            }
            rest = rest.substr(semicolon + 1);
        }
    }
    return result;
}

const std::vector<t_MulticastInterface>& MulticastMode_InterfaceTable(bool* filledNow) {
    static std::once_flag once;
    static std::vector<t_MulticastInterface> table;
    bool filled = false;
    std::call_once(once, [&filled] {
        filled = true;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            return;
        }
        for (const ifaddrs* entry = list; entry != nullptr && table.size() < kMcastInterfaceTableSize;
             entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || entry->ifa_addr->sa_family != AF_INET) {
                continue;
            }
            t_MulticastInterface item;
            in_addr address{};
            std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, sizeof address);
            in_addr netmask{};
            std::memcpy(&netmask, &reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr, sizeof netmask);
            item.address = ntohl(address.s_addr);
            item.netmask = ntohl(netmask.s_addr);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &address, text, sizeof text);
            item.text = text;
            table.push_back(std::move(item));
        }
        freeifaddrs(list);
    });
    if (filledNow != nullptr) {
        *filledNow = filled;
    }
    return table;
}

std::vector<std::uint32_t> MulticastMode_ResolveIPv4(const std::string& host) {
    std::vector<std::uint32_t> addresses;
    std::uint32_t value = 0;
    if (parseDotted(host.c_str(), &value)) {
        addresses.push_back(value);
        return addresses;
    }
    if (host.empty()) {
        return addresses;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
        return addresses;
    }
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
            continue;
        }
        in_addr address{};
        std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, sizeof address);
        addresses.push_back(ntohl(address.s_addr));
    }
    freeaddrinfo(result);
    return addresses;
}

std::string MulticastMode_LocalAddressFor(const std::vector<t_MulticastInterface>& table,
                                          const std::vector<std::uint32_t>& hostAddresses) {
    constexpr std::uint32_t kLoopback = 0x7F000001u;
    for (const t_MulticastInterface& entry : table) {
        if (entry.address == 0 || entry.netmask == 0 || entry.text.empty()) {
            continue;
        }
        for (const std::uint32_t host : hostAddresses) {
            if (host == kLoopback) {
                return "127.0.0.1";
            }
            if (((entry.address ^ host) & entry.netmask) == 0) {
                return entry.text;
            }
        }
    }
    return {};
}

// --- construction ------------------------------------------------------------------------------

MulticastMode::MulticastMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback,
                             RTSPEventFunction eventFunction)
    : BaseMode(option,
               [this](std::uint64_t code, std::uint64_t value, std::uint64_t extra) { onBaseEvent(code, value, extra); }),
      owner_(owner),
      mediaCallback_(callback),
      ownerEvent_(std::move(eventFunction)),
      areas_(3) {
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
    Worker* worker = option_->worker;
    const bool owed = socket_ != nullptr && (teardownSent_.load() || phase_.load() == Phase::Streaming) &&
                      !describedOverHTTP_.load();
    // The TEARDOWN still owed (or the one just sent) must reach the socket before it closes.
    if (owed && !awaitTeardown(kMcastTeardownWaitMs, [this] { sendTeardown(); })) {
        MCAST_LOG(QNTR::Log::kError, "~MulticastMode: TEARDOWN not written within %d ms", kMcastTeardownWaitMs);
    }
    if (timerSlot_ >= 0 && worker != nullptr) {
        worker->unregisterTimer(timerSlot_);
        timerSlot_ = -1;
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

// --- reporting ---------------------------------------------------------------------------------

bool MulticastMode::latch() { return latch_.exchange(1) == 0; }

void MulticastMode::fail(std::uint64_t event, std::int32_t stopCode, std::uint64_t value, std::uint64_t extra) {
    if (!latch()) {
        return;
    }
    phase_ = Phase::Stopped;
    stopCode_ = stopCode;
    if (ownerEvent_) {
        ownerEvent_(event, value, extra);
    }
}

void MulticastMode::onBaseEvent(std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
    if (code == eRTSPEventStopped || code == eRTSPEventConnectFailed) {
        // The base reports a failed write or resolve on its own: once, like every other end.
        if (!latch()) {
            return;
        }
        phase_ = Phase::Stopped;
    }
    if (ownerEvent_) {
        ownerEvent_(code, value, extra);
    }
}

// --- connect and the description over HTTP -----------------------------------------------------

int MulticastMode::connect() {
    if (option_->localInterfaceAddress.empty()) {
        fail(eRTSPEventConnectFailed, kMcastStopNoInterface, 0);
        return -1;
    }
    const bool ipv4 = option_->host.find('.') != std::string::npos;
    for (QNTR::ISocket*& socket : trackSockets_) {
        if (socket == nullptr &&
            (TDWL2::FactoryCreateSocket(&socket, TDWL2::kSocketTypeUDP, option_->worker, ipv4) != 0 ||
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
    phase_ = Phase::Describing;
    auto completion = guarded([this](std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                                     std::intptr_t code) { HDParseSDP(status, data, length, code); });
    if (http_->asyncRequest(option_->requestPath.c_str(), nullptr, 0, completion, &options, false) != 0) {
        phase_ = Phase::Created;
        MCAST_LOG(QNTR::Log::kError, "connect: HTTP Client asyncRequest fail");
        return -1;
    }
    MCAST_LOG(QNTR::Log::kInfo, "connect: OK");
    return 0;
}

void MulticastMode::HDParseSDP(std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                               std::intptr_t code) {
    if (latch_.load() != 0) {
        return;
    }
    if (status != 200 || data == nullptr || code != QNTR::kHTTPCodeData) {
        // Most servers answer a plain GET on their RTSP port with an error (or not at all): the
        // groups then come from the RTSP dialogue.
        MCAST_LOG(QNTR::Log::kNotice, "HDParseSDP: no description over HTTP (status %u), trying RTSP",
                  static_cast<unsigned>(status));
        fallBackToRTSP();
        return;
    }
    // The report counts the terminating NUL the client adds behind the body.
    std::string_view text(reinterpret_cast<const char*>(data), length);
    while (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    const SDPParser sdp(text, [this](std::uint64_t c, std::uint64_t v, std::uint64_t e) { raiseEvent(c, v, e); });
    groups_[kMcastTrackVideo] = sdp.groupAddress();
    groups_[kMcastTrackAudio] = sdp.groupAddress();
    groups_[kMcastTrackMetadata] = sdp.groupAddress();
    ports_[kMcastTrackVideo] = sdp.videoPort();
    ports_[kMcastTrackAudio] = sdp.audioPort();
    ports_[kMcastTrackMetadata] = sdp.metadataPort();
    option_->audioCodec = sdp.audioCodec();
    option_->videoCodec = sdp.videoCodec();
    option_->metadataCodec = sdp.metadataCodec();
    payloadMap_ = sdp.payloadMap();
    raiseEvent(eRTSPEventPayloadMap, reinterpret_cast<std::uintptr_t>(&payloadMap_), 0);
    if (const t_RTSPG726Description* g726 = sdp.g726Description(); g726 != nullptr) {
        g726Description_ = *g726;
        raiseEvent(eRTSPEventG726Description, reinterpret_cast<std::uintptr_t>(&g726Description_), 0);
    }
    if (latch_.load() != 0) {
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
    if (latch_.load() != 0) {
        return;
    }
    joinFromDescription();
}

void MulticastMode::joinFromDescription() {
    const std::int32_t mask = option_->mediaMask;
    const bool video = (mask & kRTSPMediaVideo) != 0;
    const bool audio = (mask & kRTSPMediaAudio) != 0;
    const bool metadata = (mask & kRTSPMediaMetadata) != 0;
    phase_ = Phase::Streaming;
    if (video) {
        if (!ports_[kMcastTrackVideo].empty()) {
            join(kMcastTrackVideo);
        } else {
            MCAST_LOG(QNTR::Log::kError, "HDParseSDP: can't get video rtp port");
            if (mask == kRTSPMediaVideo) {
                fail(eRTSPEventSetupFailed, kMcastStopNoVideoPort, kMcastStopNoVideoPort);
                return;
            }
        }
    }
    if (audio && latch_.load() == 0) {
        if (!ports_[kMcastTrackAudio].empty()) {
            join(kMcastTrackAudio);
        } else {
            MCAST_LOG(QNTR::Log::kNotice, "HDParseSDP: can't get audio track ID");
            if (mask == kRTSPMediaAudio) {
                fail(eRTSPEventSetupFailed, kMcastStopNoAudioPort, kMcastStopNoAudioPort);
                return;
            }
            raiseEvent(eRTSPEventNoAudio, 0, 0);
        }
    }
    if (metadata && latch_.load() == 0) {
        if (!ports_[kMcastTrackMetadata].empty()) {
            join(kMcastTrackMetadata);
        } else {
            MCAST_LOG(QNTR::Log::kError, "HDParseSDP: can't get meta rtp port");
            if (mask == kRTSPMediaMetadata) {
                fail(eRTSPEventSetupFailed, kMcastStopNoMetadataPort, kMcastStopNoMetadataPort);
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
    phase_ = Phase::Connecting;
    if (connectSocket([this](std::intptr_t code) { HDConnect(code); }) != 0) {
        MCAST_LOG(QNTR::Log::kError, "connect: BaseMode connect fail");
        fail(eRTSPEventConnectFailed, kMcastStopConnect, kMcastStopConnect);
        return;
    }
    MCAST_LOG(QNTR::Log::kInfo, "connect: OK");
}

// --- the RTSP dialogue -------------------------------------------------------------------------

void MulticastMode::HDConnect(std::intptr_t code) {
    if (latch_.load() != 0) {
        return;
    }
    if (code != 0) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient(MulticastMode): %s%s HDConnect: SCODE=%d",
                 option_->host.c_str(), option_->requestPath.c_str(), static_cast<int>(code));
        fail(eRTSPEventConnectFailed, kMcastStopConnect, kMcastStopConnect);
        return;
    }
    if (stopPending()) {
        finishStop(kMcastStopNormal);
        return;
    }
    phase_ = Phase::Describe;
    startDescribe([this](std::intptr_t c, std::size_t n) { HDRTSPParseSDP(c, n); });
    MCAST_LOG(QNTR::Log::kInfo, "HDConnect: OK");
}

void MulticastMode::HDRTSPParseSDP(std::intptr_t code, std::size_t count) {
    if (latch_.load() != 0) {
        return;
    }
    if (code != 0) {
        MCAST_LOG(QNTR::Log::kError, "HDRTSPParseSDP: SCODE=%d", static_cast<int>(code));
        fail(eRTSPEventSetupFailed, kMcastStopDescribeRead, kMcastStopDescribeRead);
        return;
    }
    std::size_t length = 0;
    switch (collectDescribeReply(count, &length)) {
    case DescribeProgress::NeedMore:
        // The room left is never zero here: a reply that cannot end within the buffer is TooLong.
        if (readMoreDescribe([this](std::intptr_t c, std::size_t n) { HDRTSPParseSDP(c, n); }) != 0) {
            MCAST_LOG(QNTR::Log::kError, "HDRTSPParseSDP: SCODE=%d", -1);
            fail(eRTSPEventSetupFailed, kMcastStopDescribeRead, kMcastStopDescribeRead);
        }
        return;
    case DescribeProgress::TooLong:
    case DescribeProgress::Malformed:
        MCAST_LOG(QNTR::Log::kError, "HDRTSPParseSDP: return code error");
        fail(eRTSPEventSetupFailed, kMcastStopDescribeStatus, kMcastStopDescribeStatus,
             static_cast<std::uint64_t>(readStatus(received(describeByteCount()))));
        return;
    case DescribeProgress::Complete:
        break;
    }
    if (stopPending()) {
        finishStop(kMcastStopNormal);
        return;
    }
    int status = 0;
    const int result =
        handleDescribeReply(length, [this](std::intptr_t c, std::size_t n) { HDRTSPParseSDP(c, n); }, &status);
    switch (result) {
    case kDescribeRetrySent:
        return;
    case kDescribeAuthFailed:
        fail(eRTSPEventAuthFailed, kMcastStopAuthFailed, kMcastStopAuthFailed);
        MCAST_LOG(QNTR::Log::kError, "HDRTSPParseSDP: authenticate connect fail");
        return;
    case kDescribeUnavailable:
        fail(eRTSPEventServiceUnavailable, kMcastStopUnavailable, kMcastStopUnavailable);
        MCAST_LOG(QNTR::Log::kError, "HDRTSPParseSDP: not enough bandwidth");
        return;
    case kDescribeSDPRead:
        break;
    default:
        fail(eRTSPEventSetupFailed, kMcastStopDescribeStatus, kMcastStopDescribeStatus,
             static_cast<std::uint64_t>(status));
        MCAST_LOG(QNTR::Log::kError, "HDRTSPParseSDP: return code error");
        return;
    }
    raiseEvent(eRTSPEventSDP, reinterpret_cast<std::uintptr_t>(receiveArea()), length);
    raiseEvent(eRTSPEventVideoClockRate, static_cast<std::uint64_t>(videoClockRate_), 0);
    raiseEvent(eRTSPEventAudioClockRate, static_cast<std::uint64_t>(audioClockRate_), 0);
    raiseEvent(eRTSPEventMetadataClockRate, static_cast<std::uint64_t>(metadataClockRate_), 0);
    if (latch_.load() != 0) {
        return;  // stopped from one of the events
    }
    applyAggregateURL();
    setupAfterDescribe();
}

void MulticastMode::setupAfterDescribe() {
    const std::int32_t mask = option_->mediaMask;
    const bool video = (mask & kRTSPMediaVideo) != 0;
    const bool audio = (mask & kRTSPMediaAudio) != 0;
    const bool metadata = (mask & kRTSPMediaMetadata) != 0;
    if (video) {
        if (videoControl().empty()) {
            fail(eRTSPEventSetupFailed, kMcastStopDescription, kMcastStopDescription);
            MCAST_LOG(QNTR::Log::kError, "HDParseSDP: can't get video track ID");
            return;
        }
        sendSetup(Phase::SetupVideo, kMcastTrackVideo, videoControl());
    } else if (audio && !audioControl().empty()) {
        sendSetup(Phase::SetupAudio, kMcastTrackAudio, audioControl());
    } else if (audio) {
        if (metadata && !metadataControl().empty()) {
            sendSetup(Phase::SetupMetadata, kMcastTrackMetadata, metadataControl());
        } else if (metadata) {
            if (latch()) {
                phase_ = Phase::Stopped;
                raiseEvent(eRTSPEventNoAudio, 0, 0);
                raiseEvent(eRTSPEventNoMetadata, 0, 0);
            }
            MCAST_LOG(QNTR::Log::kNotice, "HDParseSDP: can't get meta data track ID");
            return;
        } else {
            if (latch()) {
                phase_ = Phase::Stopped;
                raiseEvent(eRTSPEventNoAudio, 0, 0);
            }
            MCAST_LOG(QNTR::Log::kNotice, "HDParseSDP: can't get audio track ID");
            return;
        }
    } else if (metadata) {
        if (metadataControl().empty()) {
            if (latch()) {
                phase_ = Phase::Stopped;
                raiseEvent(eRTSPEventNoMetadata, 0, 0);
            }
            MCAST_LOG(QNTR::Log::kNotice, "HDParseSDP: can't get meta data track ID");
            return;
        }
        sendSetup(Phase::SetupMetadata, kMcastTrackMetadata, metadataControl());
    }
    MCAST_LOG(QNTR::Log::kInfo, "HDParseSDP: OK");
}

void MulticastMode::sendSetup(Phase phase, int track, const std::string& control) {
    phase_ = phase;
    replyBytes_ = 0;
    sendAndRead(composer().setup(control, kRTSPSetupMulticast, 0),
                [this, track](std::intptr_t c, std::size_t n) { HDSetUp(track, c, n); });
}

bool MulticastMode::collectReply(std::size_t count, const SocketIoHandler& again, std::string_view* reply,
                                 bool* invalid) {
    *invalid = false;
    replyBytes_ += count;
    if (replyBytes_ > kRTSPReceiveBufferSize) {
        replyBytes_ = kRTSPReceiveBufferSize;
    }
    const RTSPReplyExtent extent = RTSPReply_Measure(received(replyBytes_));
    if (extent.state == RTSPReplyState::Complete) {
        *reply = received(extent.totalLength);
        return true;
    }
    if (extent.state == RTSPReplyState::Invalid || socket_ == nullptr ||
        socket_->asyncReadSome(receiveArea() + replyBytes_, kRTSPReceiveBufferSize - replyBytes_, guarded(again), 0,
                               false) != 0) {
        *invalid = true;
    }
    return false;
}

void MulticastMode::HDSetUp(int track, std::intptr_t code, std::size_t count) {
    if (latch_.load() != 0) {
        return;
    }
    const char* name = kSetupNames[track];
    if (code != 0) {
        MCAST_LOG(QNTR::Log::kError, "%s: SCODE=%d", name, static_cast<int>(code));
        fail(eRTSPEventSetupFailed, kMcastStopSetup, kMcastStopSetup);
        return;
    }
    std::string_view reply;
    bool invalid = false;
    if (!collectReply(count, [this, track](std::intptr_t c, std::size_t n) { HDSetUp(track, c, n); }, &reply,
                      &invalid)) {
        if (invalid) {
            MCAST_LOG(QNTR::Log::kError, "%s: return code error", name);
            fail(eRTSPEventSetupFailed, kMcastStopSetup, kMcastStopSetup,
                 static_cast<std::uint64_t>(readStatus(received(replyBytes_))));
        }
        return;
    }
    const int status = readStatus(reply);
    if (status != 200) {
        MCAST_LOG(QNTR::Log::kError, "%s: return code error", name);
        fail(eRTSPEventSetupFailed, kMcastStopSetup, kMcastStopSetup, static_cast<std::uint64_t>(status));
        return;
    }
    if (readSession(reply) == 0 || composer().setSession(sessionId()) != 0) {
        MCAST_LOG(QNTR::Log::kError, "%s: parse session fail", name);
        const std::int32_t stop = track == kMcastTrackMetadata ? kMcastStopSetupMetadataSession : kMcastStopSetup;
        fail(eRTSPEventSetupFailed, stop, static_cast<std::uint64_t>(stop));
        return;
    }
    const t_MulticastTransport transport = MulticastMode_ReadTransport(reply);
    groups_[track] = transport.destination;
    ports_[track] = transport.port;
    secondPorts_[track] = transport.secondPort;
    postGuarded([this, track] { join(track); });
    if (stopPending()) {
        // Stopped during the dialogue: the session exists now, so it is ended on the server.
        replyBytes_ = 0;
        phase_ = Phase::Streaming;
        sendTeardown();
        armControlRead();
        return;
    }
    afterSetup(track);
}

void MulticastMode::afterSetup(int track) {
    const std::int32_t mask = option_->mediaMask;
    const bool audio = (mask & kRTSPMediaAudio) != 0;
    const bool metadata = (mask & kRTSPMediaMetadata) != 0;
    const char* name = kSetupNames[track];
    if (track == kMcastTrackVideo && audio) {
        if (!audioControl().empty()) {
            sendSetup(Phase::SetupAudio, kMcastTrackAudio, audioControl());
            MCAST_LOG(QNTR::Log::kInfo, "%s: OK", name);
            return;
        }
        raiseEvent(eRTSPEventNoAudio, 0, 0);
        MCAST_LOG(QNTR::Log::kNotice, "%s: can't get audio track ID", name);
    }
    if (track != kMcastTrackMetadata && metadata) {
        if (!metadataControl().empty()) {
            sendSetup(Phase::SetupMetadata, kMcastTrackMetadata, metadataControl());
            MCAST_LOG(QNTR::Log::kInfo, "%s: OK", name);
            return;
        }
        raiseEvent(eRTSPEventNoMetadata, 0, 0);
        MCAST_LOG(QNTR::Log::kError, "%s: can't get meta data track ID", name);
    }
    if (latch_.load() != 0) {
        return;  // stopped from one of the events
    }
    sendPlay();
    MCAST_LOG(QNTR::Log::kInfo, "%s: OK", name);
}

void MulticastMode::sendPlay() {
    phase_ = Phase::Play;
    replyBytes_ = 0;
    sendAndRead(composer().play(&customPlay_, true), [this](std::intptr_t c, std::size_t n) { HDPlayReply(c, n); });
}

void MulticastMode::HDPlayReply(std::intptr_t code, std::size_t count) {
    if (latch_.load() != 0) {
        return;
    }
    if (code != 0) {
        MCAST_LOG(QNTR::Log::kError, "HDPlayReply: SCODE=%d", static_cast<int>(code));
        fail(eRTSPEventStopped, kMcastStopPlayExchange, kMcastStopPlayExchange);
        return;
    }
    std::string_view reply;
    bool invalid = false;
    if (!collectReply(count, [this](std::intptr_t c, std::size_t n) { HDPlayReply(c, n); }, &reply, &invalid)) {
        if (invalid) {
            MCAST_LOG(QNTR::Log::kError, "HDPlayReply: return code error");
            fail(eRTSPEventSetupFailed, kMcastStopPlayStatus, kMcastStopPlayStatus,
                 static_cast<std::uint64_t>(readStatus(received(replyBytes_))));
        }
        return;
    }
    const int status = readStatus(reply);
    if (status != 200) {
        MCAST_LOG(QNTR::Log::kError, "HDPlayReply: return code error");
        fail(eRTSPEventSetupFailed, kMcastStopPlayStatus, kMcastStopPlayStatus, static_cast<std::uint64_t>(status));
        return;
    }
    MCAST_LOG(QNTR::Log::kInfo, "HDPlayReply: OK");
    // Bytes behind the PLAY reply (rare) belong to the next reply.
    const std::size_t rest = replyBytes_ - reply.size();
    if (rest != 0) {
        std::memmove(receiveArea(), receiveArea() + reply.size(), rest);
    }
    replyBytes_ = rest;
    phase_ = Phase::Streaming;
    if (stopPending()) {
        sendTeardown();
    } else {
        startKeepAlive();
    }
    armControlRead();
}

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
    if (latch_.load() != 0) {
        return;
    }
    if (code != 0) {
        if (teardownSent_.load()) {
            // The server closed the connection after TEARDOWN: the session has ended.
            finishStop(kMcastStopNormal);
            return;
        }
        // The groups may well go on; without the connection the session cannot be kept or
        // ended, and the owner's streaming time-out takes over once the data stops.
        MCAST_LOG(QNTR::Log::kError, "HDControlRead: RTSP connection lost: SCODE=%d", static_cast<int>(code));
        return;
    }
    replyBytes_ += count;
    std::size_t position = 0;
    while (latch_.load() == 0) {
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
    if (latch_.load() != 0) {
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
    const std::int32_t cseq = replyCSeq(reply);
    const int status = readStatus(reply);
    if (teardownSent_.load() && (cseq == teardownCSeq_ || cseq < 0)) {
        MCAST_LOG(QNTR::Log::kInfo, "HDStop: OK");
        finishStop(kMcastStopNormal);
        return;
    }
    if (forceIFrameCSeq_ >= 0 && cseq == forceIFrameCSeq_) {
        forceIFrameCSeq_ = -1;
        if (status == 200) {
            MCAST_LOG(QNTR::Log::kInfo, "HDRTSPResponse: OK");
        } else {
            MCAST_LOG(QNTR::Log::kError, "HDRTSPResponse: can't find 200OK. Return code error");
            fail(eRTSPEventStopped, kMcastStopForceIFrameStatus, kMcastStopForceIFrameStatus);
        }
        return;
    }
    if (status != 200) {
        MCAST_LOG(QNTR::Log::kNotice, "HDControlRead: return code %d for CSeq %d", status, static_cast<int>(cseq));
    }
}

// --- joining and receiving ---------------------------------------------------------------------

void MulticastMode::join(int track) {
    if (latch_.load() != 0 || trackSockets_[track] == nullptr) {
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
        fail(eRTSPEventStopped, kMcastStopReceive, kMcastStopReceive);
        return;
    }
    MCAST_LOG(QNTR::Log::kInfo, "join: %s group %s port %u on %s", kTrackNames[track], group.c_str(),
              static_cast<unsigned>(port), option_->localInterfaceAddress.c_str());
}

void MulticastMode::HDGetStreamData(int track, std::intptr_t code, std::size_t count) {
    if (code != 0) {
        if (latch_.load() == 0) {
            MCAST_LOG(QNTR::Log::kError, "HDGetStreamData: : SCODE=%d", static_cast<int>(code));
        }
        fail(eRTSPEventStopped, kMcastStopReceive, kMcastStopReceive);
        return;  // this track receives no more
    }
    if (latch_.load() != 0) {
        return;  // stopped: a datagram still queued is dropped
    }
    std::uint8_t* area = areas_[track].data();
    const auto length = static_cast<std::int32_t>(count);
    setPacket(area, length, length);
    if (!paused_ && mediaCallback_ != nullptr) {
        mediaCallback_(owner_, nullptr, &packet_, length, length);
    }
    if (track != kMcastTrackMetadata && count >= kMcastRtpHeaderSize) {
        lastSequence_[track] = static_cast<std::uint16_t>((area[2] << 8) | area[3]);
    }
    if (latch_.load() != 0) {
        return;  // stopped from the callback
    }
    if (trackSockets_[track]->asyncReceiveDatagram(
            area, kMcastReceiveArea,
            guarded([this, track](std::intptr_t c, std::size_t n) { HDGetStreamData(track, c, n); })) != 0) {
        MCAST_LOG(QNTR::Log::kError, "HDGetStreamData: : SCODE=%d", -1);
        fail(eRTSPEventStopped, kMcastStopReceive, kMcastStopReceive);
    }
}

// --- keep-alive and actions --------------------------------------------------------------------

void MulticastMode::startKeepAlive() {
    std::uint32_t timeoutMs = kMcastDefaultSessionTimeoutMs;
    if (const std::string& text = sessionTimeout(); !text.empty()) {
        std::uint32_t seconds = 0;
        bool number = true;
        for (const char c : text) {
            if (c < '0' || c > '9' || seconds > 100000) {
                number = false;
                break;
            }
            seconds = seconds * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (number && seconds > 0) {
            timeoutMs = seconds * 1000;
        }
    }
    keepAliveIntervalMs_ = timeoutMs / 2;
    if (keepAliveQuirk() && keepAliveIntervalMs_ > kRTSPKeepAliveIntervalMs) {
        keepAliveIntervalMs_ = kRTSPKeepAliveIntervalMs;
    }
    if (keepAliveIntervalMs_ < kMcastMinKeepAliveMs) {
        keepAliveIntervalMs_ = kMcastMinKeepAliveMs;
    }
    lastKeepAlive_ = std::chrono::steady_clock::now();
    if (option_->worker == nullptr || timerSlot_ >= 0) {
        return;
    }
    auto tick = guarded([this] { onKeepAliveTick(); });
    if (option_->worker->registerTimer([tick]() mutable { tick(); }, &timerSlot_) != 1) {
        timerSlot_ = -1;
        MCAST_LOG(QNTR::Log::kError, "keep-alive: no timer slot left; the session may expire");
    }
}

void MulticastMode::onKeepAliveTick() {
    if (latch_.load() != 0 || phase_.load() != Phase::Streaming || teardownSent_.load() || stopPending()) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The tick comes once a second: a keep-alive goes when the next tick would be too late.
    if (now - lastKeepAlive_ + std::chrono::milliseconds(kMcastMinKeepAliveMs) <
        std::chrono::milliseconds(keepAliveIntervalMs_)) {
        return;
    }
    lastKeepAlive_ = now;
    std::string request = composer().setParameter();
    if (request.empty()) {
        return;
    }
    write(std::move(request));
    TDWL_LOG(QNTR::Log::kNotice, "TDWL2:RTSPClient(Multicast): %s%s  Send Keep Alive! ", option_->host.c_str(),
             option_->requestPath.c_str());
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
    const char* name = actionName(action);
    if (name == nullptr) {
        MCAST_LOG(QNTR::Log::kError, "streamingAction: not implement, ERTSP_STREAM_ACTION:%d", static_cast<int>(action));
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
        if (describedOverHTTP_.load() || phase_.load() != Phase::Streaming || latch_.load() != 0 ||
            teardownSent_.load()) {
            MCAST_LOG(QNTR::Log::kNotice, "streamingAction: %s ignored without an RTSP session", name);
            return;
        }
        if (std::string request = composer().forceIFrame(); !request.empty()) {
            forceIFrameCSeq_ = lastCSeq();
            write(std::move(request));
        } else {
            fail(eRTSPEventStopped, kMcastStopForceIFrameExchange, kMcastStopForceIFrameExchange);
        }
        break;
    }
}

// --- stopping ----------------------------------------------------------------------------------

int MulticastMode::stopStreaming(int reason) {
    if (reason != 0) {
        const std::int32_t code = reason == 2   ? kMcastStopDescribedOverHTTP
                                  : reason == 3 ? kMcastStopReason3
                                                : kMcastStopNormal;
        // Latched first, so that the completions the closes cancel report nothing more.
        const bool report = latch();
        phase_ = Phase::Stopped;
        closeAll();
        if (report) {
            stopCode_ = code;
            if (ownerEvent_) {
                ownerEvent_(eRTSPEventStopped, static_cast<std::uint64_t>(code), 0);
            }
        }
        MCAST_LOG(QNTR::Log::kInfo, "stop streaming(Multicast)!");
        return 0;
    }
    if (!describedOverHTTP_.load()) {
        stopRequested_ = true;
        dispatchGuarded([this] {
            if (latch_.load() != 0) {
                return;
            }
            switch (phase_.load()) {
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
    const bool report = latch();
    phase_ = Phase::Stopped;
    closeAll();
    if (report) {
        stopCode_ = kMcastStopDescribedOverHTTP;
        if (ownerEvent_) {
            ownerEvent_(eRTSPEventStopped, kMcastStopDescribedOverHTTP, 0);
        }
    }
    MCAST_LOG(QNTR::Log::kInfo, "stopStreaming: time out");
    return 0;
}

void MulticastMode::sendTeardown() {
    if (latch_.load() != 0 || teardownSent_.exchange(true)) {
        return;
    }
    std::string request = composer().teardown();
    if (request.empty() || socket_ == nullptr) {
        finishStop(kMcastStopNormal);
        return;
    }
    teardownCSeq_ = lastCSeq();
    // A failed write shows as the end of the connection.
    if (writeTeardown(std::move(request)) != 0) {
        MCAST_LOG(QNTR::Log::kError, "sendTeardown: write not started");
        finishStop(kMcastStopNormal);
    }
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
    fail(eRTSPEventStopped, stopCode, static_cast<std::uint64_t>(stopCode));
}

int MulticastMode::getSocketInfo(std::int32_t* info) {
    if (socket_ == nullptr || info == nullptr || describedOverHTTP_.load()) {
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
