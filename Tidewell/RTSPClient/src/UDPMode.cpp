// The UDP mode: connect, DESCRIBE, one SETUP per medium with a client port pair each, PLAY, the
// replies of the RTSP connection matched by CSeq, RTP and RTCP on the client ports, receiver
// reports, keep-alives, the streaming actions and the stop.
#include "UDPMode.h"

#include "ISocket.h"
#include "SocketAsio.h"
#include "TidewellLog.h"
#include "UDPPortAllocator.h"
#include "Worker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <future>
#include <span>
#include <thread>
#include <utility>

namespace QNTR::Network::RTSP {

#define UDP_LOG(level, format, ...)                                                                         \
    TDWL_LOG((level), "TDWL2:RTSPClient: %s%s " format, option_->host.c_str(),                             \
             option_->requestPath.c_str() __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr std::uint32_t kVideo = kRTSPMediumVideo;
constexpr std::uint32_t kAudio = kRTSPMediumAudio;
constexpr std::uint32_t kMetadata = kRTSPMediumMetadata;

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

const char* setupName(std::uint32_t medium) {
    return medium == kVideo ? "HDSetUpVideo" : medium == kAudio ? "HDSetUpAudio" : "HDSetUpMetaData";
}

std::int32_t setupStopCode(std::uint32_t medium) {
    return medium == kVideo ? kUDPStopSetupVideo : medium == kAudio ? kUDPStopSetupAudio : kUDPStopSetupMetadata;
}

// A decimal number of one to five digits, 1 to 65535, at the start of the text; its length in
// *used, 0 when there is none.
std::uint16_t readPort(std::string_view text, std::size_t* used) {
    std::size_t n = 0;
    std::uint32_t value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        if (n == 5) {
            *used = 0;
            return 0;  // six digits or more: no port number
        }
        value = value * 10 + static_cast<std::uint32_t>(text[n] - '0');
        ++n;
    }
    if (n == 0 || value == 0 || value > 65535) {
        *used = 0;
        return 0;
    }
    *used = n;
    return static_cast<std::uint16_t>(value);
}

// The session's time-out in seconds from the Session header's "timeout=" text; 0 without one.
std::uint32_t timeoutSeconds(const std::string& text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || last == text.data() || value > 86400) {
        return 0;
    }
    return value;
}

// The address at the other end of a connected socket; false when it cannot be read.
bool peerAddress(int handle, boost::asio::ip::address* address) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (handle < 0 || ::getpeername(handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return false;
    }
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        *address = boost::asio::ip::address_v4(ntohl(v4->sin_addr.s_addr));
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
        const boost::asio::ip::address_v6 a(bytes, v6->sin6_scope_id);
        if (a.is_v4_mapped()) {
            *address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a);
        } else {
            *address = a;
        }
        return true;
    }
    return false;
}

// Connects a datagram socket to its peer, so that the kernel hands it only that peer's datagrams.
bool connectDatagramSocket(int handle, const boost::asio::ip::address& address, std::uint16_t port) {
    if (handle < 0) {
        return false;
    }
    if (address.is_v4()) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(address.to_v4().to_uint());
        return ::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    }
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    peer.sin6_port = htons(port);
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(peer.sin6_addr.s6_addr, bytes.data(), bytes.size());
    peer.sin6_scope_id = address.to_v6().scope_id();
    return ::connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
}

std::uint16_t localPort(int handle) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (handle < 0 || ::getsockname(handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return 0;
    }
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return 0;
}

}  // namespace

bool UDPMode_ParseServerPorts(std::string_view reply, std::uint16_t* rtpPort, std::uint16_t* rtcpPort) {
    std::string_view transport;
    if (!RTSPReply_HeaderValue(reply, "Transport", &transport)) {
        return false;
    }
    constexpr std::string_view kKey = "server_port=";
    // The parameter, not a longer name that ends in it.
    std::size_t at = 0;
    while ((at = transport.find(kKey, at)) != std::string_view::npos) {
        if (at == 0 || transport[at - 1] == ';' || transport[at - 1] == ' ') {
            break;
        }
        at += kKey.size();
    }
    if (at == std::string_view::npos) {
        return false;
    }
    std::string_view rest = transport.substr(at + kKey.size());
    std::size_t used = 0;
    const std::uint16_t first = readPort(rest, &used);
    if (used == 0 || used >= rest.size() || rest[used] != '-') {
        return false;
    }
    rest.remove_prefix(used + 1);
    const std::uint16_t second = readPort(rest, &used);
    if (used == 0 || (used < rest.size() && rest[used] != ';' && rest[used] != ',' && rest[used] != ' ')) {
        return false;
    }
    if (rtpPort != nullptr) {
        *rtpPort = first;
    }
    if (rtcpPort != nullptr) {
        *rtcpPort = second;
    }
    return true;
}

std::int32_t UDPMode_ReplyCSeq(std::string_view reply) {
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

UDPMode::UDPMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback,
                 RTSPEventFunction eventFunction)
    : BaseMode(option, std::move(eventFunction)), owner_(owner), mediaCallback_(callback) {
    // Every event, the base's included, passes the gate: one end per session.
    outerEvent_ = std::move(eventFunction_);
    eventFunction_ = [this](std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
        gateEvent(code, value, extra);
    };
    for (auto& m : media_) {
        m = std::make_unique<Medium>();
    }
}

UDPMode::~UDPMode() {
    const bool involved = socket_ != nullptr && (teardownSent_.load() || state_.load() == kUDPStateStreaming);
    if (involved && !awaitTeardown(kUDPTeardownWaitMs, [this] { sendTeardown(); })) {
        UDP_LOG(QNTR::Log::kError, "~UDPMode: TEARDOWN not written within %d ms", kUDPTeardownWaitMs);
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

void UDPMode::gateEvent(std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
    if (code >= eRTSPEventStopped && code <= eRTSPEventSetupFailed) {
        state_.store(kUDPStateStopped);
        if (stopReported_.exchange(true)) {
            return;
        }
    }
    if (outerEvent_) {
        outerEvent_(code, value, extra);
    }
}

void UDPMode::fail(std::uint64_t event, std::int32_t stopCode, std::uint64_t extra) {
    if (stopReported_.load()) {
        state_.store(kUDPStateStopped);
        return;
    }
    failWith(event, stopCode, extra);
}

t_RTCPStreamStats& UDPMode::statsOf(std::uint32_t m) {
    return m == kVideo ? videoStats_ : m == kAudio ? audioStats_ : metadataStats_;
}

std::uint16_t UDPMode::clientPort(std::uint32_t m, bool rtcp) const {
    if (m < kVideo || m > kMetadata) {
        return 0;
    }
    QNTR::ISocketServer* server = rtcp ? media_[m - 1]->rtcp : media_[m - 1]->rtp;
    return server != nullptr ? localPort(server->nativeHandle()) : 0;
}

int UDPMode::connect() {
    const std::intptr_t result = connectSocket([this](std::intptr_t code) { HDConnect(code); });
    UDP_LOG(QNTR::Log::kInfo, "connect: SCODE=%d", static_cast<int>(result));
    if (result == 0) {
        return 0;
    }
    // No completion follows a request that failed at once: report it now.
    fail(eRTSPEventConnectFailed, socket_ == nullptr ? kRTSPStopConnectNotStarted : kRTSPStopResolveFailed);
    return -1;
}

bool UDPMode::learnServerAddress() {
    // The media come from the address the RTSP connection reached: the host as resolved for it
    // (or the RTSP proxy, which relays them).
    boost::asio::ip::address address;
    if (socket_ == nullptr || !peerAddress(socket_->nativeHandle(), &address)) {
        return false;
    }
    serverAddress_ = address;
    ipv4_ = address.is_v4();
    return true;
}

void UDPMode::HDConnect(std::intptr_t code) {
    if (code != 0) {
        fail(eRTSPEventConnectFailed, kUDPStopConnect);
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient(UDPMode): %s%s HDConnect: SCODE=%d", option_->host.c_str(),
                 option_->requestPath.c_str(), static_cast<int>(code));
        return;
    }
    if (state_.load() == kUDPStateStopped || stopRequested_.load()) {
        return;
    }
    if (!learnServerAddress()) {
        fail(eRTSPEventConnectFailed, kUDPStopConnect);
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient(UDPMode): %s%s HDConnect: no peer address",
                 option_->host.c_str(), option_->requestPath.c_str());
        return;
    }
    state_ = kUDPStateDescribe;
    startDescribe([this](std::intptr_t c, std::size_t n) { HDParseSDP(c, n); });
    UDP_LOG(QNTR::Log::kInfo, "HDConnect: OK");
}

void UDPMode::HDParseSDP(std::intptr_t code, std::size_t count) {
    if (state_.load() == kUDPStateStopped) {
        return;
    }
    if (code != 0) {
        fail(eRTSPEventSetupFailed, kUDPStopDescribeRead);
        UDP_LOG(QNTR::Log::kError, "HDParseSDP: SCODE=%d", static_cast<int>(code));
        return;
    }
    std::size_t length = 0;
    // The reply is measured with its Content-Length header in any letter case.
    switch (collectDescribeReply(count, &length)) {
    case DescribeProgress::NeedMore:
        if (readMoreDescribe([this](std::intptr_t c, std::size_t n) { HDParseSDP(c, n); }) != 0) {
            fail(eRTSPEventSetupFailed, kUDPStopDescribeRead);
            UDP_LOG(QNTR::Log::kError, "HDParseSDP: read not started");
        }
        return;
    case DescribeProgress::TooLong:
        fail(eRTSPEventStopped, kUDPStopDescribeTooLong);
        UDP_LOG(QNTR::Log::kError, "HDParseSDP: parse SDP fail. The SDP length is over than %s bytes.", "65536");
        return;
    case DescribeProgress::Malformed:
        fail(eRTSPEventSetupFailed, kUDPStopDescribeStatus,
             static_cast<std::uint64_t>(readStatus(received(describeByteCount()))));
        UDP_LOG(QNTR::Log::kError, "HDParseSDP: return code error");
        return;
    case DescribeProgress::Complete:
        break;
    }
    int status = 0;
    const int result =
        handleDescribeReply(length, [this](std::intptr_t c, std::size_t n) { HDParseSDP(c, n); }, &status);
    switch (result) {
    case kDescribeRetrySent:
        return;
    case kDescribeAuthFailed:
        fail(eRTSPEventAuthFailed, kUDPStopAuthFailed);
        UDP_LOG(QNTR::Log::kError, "HDParseSDP: authenticate connect fail");
        return;
    case kDescribeUnavailable:
        fail(eRTSPEventServiceUnavailable, kUDPStopUnavailable);
        UDP_LOG(QNTR::Log::kError, "HDParseSDP: not enough bandwidth");
        return;
    case kDescribeSDPRead:
        break;
    default:
        fail(eRTSPEventSetupFailed, kUDPStopDescribeStatus, static_cast<std::uint64_t>(status));
        UDP_LOG(QNTR::Log::kError, "HDParseSDP: return code error");
        return;
    }
    raiseEvent(eRTSPEventSDP, reinterpret_cast<std::uintptr_t>(receiveArea()), length);
    raiseEvent(eRTSPEventVideoClockRate, static_cast<std::uint64_t>(videoClockRate_), 0);
    raiseEvent(eRTSPEventAudioClockRate, static_cast<std::uint64_t>(audioClockRate_), 0);
    raiseEvent(eRTSPEventMetadataClockRate, static_cast<std::uint64_t>(metadataClockRate_), 0);
    if (state_.load() == kUDPStateStopped || stopRequested_.load()) {
        return;  // the owner stopped the session from one of those events
    }
    // Bytes behind the reply (none from a sound server) stay for the reply reader.
    const std::size_t total = describeByteCount();
    buffered_ = total > length ? total - length : 0;
    if (buffered_ != 0) {
        std::memmove(receiveArea(), receiveArea() + length, buffered_);
    }
    applyAggregateURL();  // only a non-empty aggregate URL replaces the path
    selectFirstSetup();
    armReplyRead();
}

bool UDPMode::setupMedium(std::uint32_t m, std::int32_t noPortsCode, const char* noPortsLog) {
    Medium& md = medium(m);
    if (UDPPortAllocator::instance().allocatePair(option_->worker, &md.rtp, &md.rtcp, &clientPort_, ipv4_) != 0) {
        fail(eRTSPEventStopped, noPortsCode);
        UDP_LOG(QNTR::Log::kError, "%s", noPortsLog);
        return false;
    }
    const std::string& control = m == kVideo ? videoControl() : m == kAudio ? audioControl() : metadataControl();
    state_ = m == kVideo ? kUDPStateSetupVideo : m == kAudio ? kUDPStateSetupAudio : kUDPStateSetupMetadata;
    const Pending kind = m == kVideo ? Pending::SetupVideo : m == kAudio ? Pending::SetupAudio : Pending::SetupMetadata;
    return sendRequest(composer().setup(control, kRTSPSetupUDP, clientPort_ - 1), kind);
}

void UDPMode::selectFirstSetup() {
    const std::int32_t mask = option_->mediaMask;
    const bool video = (mask & kRTSPMediaVideo) != 0;
    const bool audio = (mask & kRTSPMediaAudio) != 0;
    const bool metadata = (mask & kRTSPMediaMetadata) != 0;
    if (video) {
        if (videoControl().empty()) {
            fail(eRTSPEventSetupFailed, kUDPStopNoVideoTrack);
            UDP_LOG(QNTR::Log::kError, "HDParseSDP: can't get video track ID");
            return;
        }
        if (!setupMedium(kVideo, kUDPStopNoVideoPorts, "HDParseSDP: can't find suitable video UDP port")) {
            return;
        }
    } else if (audio) {
        if (!audioControl().empty()) {
            if (!setupMedium(kAudio, kUDPStopNoAudioPorts, "HDParseSDP: can't find suitable audio UDP port")) {
                return;
            }
        } else if (metadata) {
            raiseEvent(eRTSPEventNoAudio, 0, 0);
            UDP_LOG(QNTR::Log::kNotice, "HDParseSDP: can't get audio track ID");
            if (metadataControl().empty()) {
                state_ = kUDPStateStopped;
                raiseEvent(eRTSPEventNoMetadata, 0, 0);
                UDP_LOG(QNTR::Log::kNotice, "HDParseSDP: can't get meta data track ID");
                return;
            }
            if (state_.load() == kUDPStateStopped) {
                return;  // stopped from the event
            }
            setupMedium(kMetadata, kUDPStopNoVideoPorts, "HDSetUpVideo: can't find suitable meta data UDP port");
            return;
        } else {
            state_ = kUDPStateStopped;
            raiseEvent(eRTSPEventNoAudio, 0, 0);
            UDP_LOG(QNTR::Log::kNotice, "HDParseSDP: can't get audio track ID");
            return;
        }
    } else if (metadata) {
        if (metadataControl().empty()) {
            state_ = kUDPStateStopped;
            raiseEvent(eRTSPEventNoMetadata, 0, 0);
            UDP_LOG(QNTR::Log::kNotice, "HDParseSDP: can't get meta data track ID");
            return;
        }
        if (!setupMedium(kMetadata, kUDPStopNoMetadataPorts, "HDParseSDP: can't find suitable meta data UDP port")) {
            return;
        }
    }
    UDP_LOG(QNTR::Log::kInfo, "HDParseSDP: OK");
}

bool UDPMode::sendRequest(std::string request, Pending kind) {
    if (request.empty()) {
        // The composer refused to write it (it logged why): the step cannot go on.
        fail(eRTSPEventStopped, kRTSPStopWriteFailed);
        return false;
    }
    pending_.push_back({composer().cseq() - 1, kind});
    write(std::move(request));
    return true;
}

void UDPMode::armReplyRead() {
    if (readArmed_ || socket_ == nullptr || state_.load() == kUDPStateStopped) {
        return;
    }
    if (buffered_ >= kRTSPReceiveBufferSize) {
        fail(eRTSPEventStopped, kUDPStopReplyStatus);
        UDP_LOG(QNTR::Log::kError, "HDRTSPResponse: rtsp response longer than the receive buffer");
        return;
    }
    readArmed_ = true;
    const std::intptr_t started =
        socket_->asyncReadSome(receiveArea() + buffered_, kRTSPReceiveBufferSize - buffered_,
                               guarded([this](std::intptr_t c, std::size_t n) { HDRTSPRead(c, n); }), 0, false);
    if (started != 0) {
        readArmed_ = false;
        fail(eRTSPEventStopped, kUDPStopReplyRead);
        UDP_LOG(QNTR::Log::kError, "HDRTSPResponse: read not started");
    }
}

void UDPMode::HDRTSPRead(std::intptr_t code, std::size_t count) {
    readArmed_ = false;
    if (code == 0 && count == 0) {
        code = kSocketPeerClosed;
    }
    if (code != 0) {
        if (state_.load() == kUDPStateStopped) {
            return;
        }
        if (teardownSent_.load()) {
            HDStop();  // the server closed instead of answering the TEARDOWN: the session is over
            return;
        }
        const Pending oldest = pending_.empty() ? Pending::KeepAlive : pending_.front().kind;
        switch (oldest) {
        case Pending::SetupVideo:
        case Pending::SetupAudio:
        case Pending::SetupMetadata: {
            const std::uint32_t m = oldest == Pending::SetupVideo ? kVideo : oldest == Pending::SetupAudio ? kAudio : kMetadata;
            fail(eRTSPEventSetupFailed, setupStopCode(m));
            UDP_LOG(QNTR::Log::kError, "%s: SCODE=%d", setupName(m), static_cast<int>(code));
            return;
        }
        case Pending::Play:
            fail(eRTSPEventStopped, kUDPStopPlayRead);
            break;
        default:
            fail(eRTSPEventStopped, kUDPStopReplyRead);
            break;
        }
        UDP_LOG(QNTR::Log::kError, "HDRTSPResponse: SCODE=%d", static_cast<int>(code));
        return;
    }
    if (state_.load() == kUDPStateStopped) {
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
            const Pending oldest = pending_.empty() ? Pending::KeepAlive : pending_.front().kind;
            if (oldest == Pending::SetupVideo || oldest == Pending::SetupAudio || oldest == Pending::SetupMetadata) {
                const std::uint32_t m =
                    oldest == Pending::SetupVideo ? kVideo : oldest == Pending::SetupAudio ? kAudio : kMetadata;
                fail(eRTSPEventSetupFailed, setupStopCode(m), static_cast<std::uint64_t>(readStatus(text)));
            } else {
                fail(eRTSPEventStopped, kUDPStopReplyStatus);
            }
            UDP_LOG(QNTR::Log::kError, "HDRTSPResponse: unreadable rtsp response");
            return;
        }
        handleReply(text.substr(0, extent.totalLength));
        if (state_.load() == kUDPStateStopped) {
            return;
        }
        buffered_ -= extent.totalLength;
        if (buffered_ != 0) {
            std::memmove(receiveArea(), receiveArea() + extent.totalLength, buffered_);
        }
    }
    armReplyRead();
}

void UDPMode::handleReply(std::string_view reply) {
    if (reply.substr(0, 5) != "RTSP/") {
        UDP_LOG(QNTR::Log::kNotice, "HDRTSPResponse: request from the server ignored");
        return;
    }
    const std::int32_t cseq = UDPMode_ReplyCSeq(reply);
    auto it = pending_.begin();
    if (cseq >= 0) {
        it = std::find_if(pending_.begin(), pending_.end(), [cseq](const PendingRequest& p) { return p.cseq == cseq; });
    }
    if (it == pending_.end()) {
        UDP_LOG(QNTR::Log::kNotice, "HDRTSPResponse: reply to no request (CSeq %d) ignored", static_cast<int>(cseq));
        return;
    }
    const Pending kind = it->kind;
    pending_.erase(it);
    switch (kind) {
    case Pending::SetupVideo:
        return HDSetUp(kVideo, reply);
    case Pending::SetupAudio:
        return HDSetUp(kAudio, reply);
    case Pending::SetupMetadata:
        return HDSetUp(kMetadata, reply);
    case Pending::Play:
        return HDPlayReply(reply);
    case Pending::Action:
        return HDRTSPResponse(reply);
    case Pending::KeepAlive:
        if (const int status = readStatus(reply); status != 200) {
            UDP_LOG(QNTR::Log::kNotice, "sendKeepAlive: return code %d", status);
        }
        return;
    case Pending::Teardown:
        return HDStop();
    }
}

void UDPMode::HDSetUp(std::uint32_t m, std::string_view reply) {
    const char* name = setupName(m);
    if (stopRequested_.load()) {
        return;
    }
    const int status = readStatus(reply);
    if (status != 200) {
        fail(eRTSPEventSetupFailed, setupStopCode(m), static_cast<std::uint64_t>(status));
        UDP_LOG(QNTR::Log::kError, "%s: return code error", name);
        return;
    }
    if (readSession(reply) == 0 || composer().setSession(sessionId()) != 0) {
        fail(eRTSPEventSetupFailed, kUDPStopSession);
        UDP_LOG(QNTR::Log::kError, "%s: parse session fail", name);
        return;
    }
    Medium& md = medium(m);
    if (!UDPMode_ParseServerPorts(reply, &md.serverRtpPort, &md.serverRtcpPort)) {
        md.serverRtpPort = md.serverRtcpPort = 0;
        UDP_LOG(QNTR::Log::kError, "parseUDPPort:  can't find suitable UDP port");
    }
    if (connectMediaPorts(m) != 0) {
        fail(eRTSPEventStopped, kUDPStopMediaPorts);
        UDP_LOG(QNTR::Log::kError, "%s",
                m == kVideo   ? "HDSetUpVideo:  can't connect to video port"
                : m == kAudio ? "HDSetUpAudio:  connect UDP socket failed"
                              : "HDSetUpMetaData:  can't cannot to meta data port");
        return;
    }
    afterSetup(m);
}

void UDPMode::afterSetup(std::uint32_t m) {
    const std::int32_t mask = option_->mediaMask;
    const bool audio = (mask & kRTSPMediaAudio) != 0;
    const bool metadata = (mask & kRTSPMediaMetadata) != 0;
    bool absent = false;
    if (m == kVideo && audio) {
        if (!audioControl().empty()) {
            if (setupMedium(kAudio, kUDPStopNoAudioPortsAfterVideo, "HDSetUpVideo: can't find suitable audio UDP port")) {
                UDP_LOG(QNTR::Log::kInfo, "HDSetUpVideo: OK");
            }
            return;
        }
        raiseEvent(eRTSPEventNoAudio, 0, 0);
        UDP_LOG(QNTR::Log::kNotice, "HDSetUpVideo: can't get audio track ID");
        absent = true;
    }
    if (m != kMetadata && metadata) {
        if (!metadataControl().empty()) {
            if (state_.load() == kUDPStateStopped) {
                return;
            }
            const char* log = m == kVideo ? "HDSetUpVideo: can't find suitable meta data UDP port"
                                          : "HDSetUpAudio: can't find suitable meta data UDP port";
            if (setupMedium(kMetadata, kUDPStopNoMetadataPortsAfterSetup, log) && !absent) {
                UDP_LOG(QNTR::Log::kInfo, "%s: OK", setupName(m));
            }
            return;
        }
        raiseEvent(eRTSPEventNoMetadata, 0, 0);
        UDP_LOG(QNTR::Log::kError, "%s: can't get meta data track ID", setupName(m));
        absent = true;
    }
    if (state_.load() == kUDPStateStopped || stopRequested_.load()) {
        return;  // stopped from one of the events
    }
    sendPlay();
    if (!absent) {
        UDP_LOG(QNTR::Log::kInfo, "%s: OK", setupName(m));
    }
}

void UDPMode::sendPlay() {
    state_ = kUDPStateStreaming;
    lastTimeoutKeepAlive_ = wallClockMs();
    // No Range header: the stream starts where the server is.
    sendRequest(composer().play(&customPlay_, false), Pending::Play);
}

int UDPMode::connectMediaPorts(std::uint32_t m) {
    Medium& md = medium(m);
    if (md.rtp == nullptr || md.rtcp == nullptr) {
        return -1;
    }
    struct Half {
        QNTR::ISocketServer* server;
        std::uint16_t port;
    };
    for (const Half& half : {Half{md.rtp, md.serverRtpPort}, Half{md.rtcp, md.serverRtcpPort}}) {
        // Only the device's address is heard; once its ports are known, only those (the kernel
        // filters a connected datagram socket), and the opener goes to them.
        half.server->setAllowedSource(serverAddress_);
        if (half.port == 0) {
            continue;  // the reply named no ports: receive from the address, send nothing first
        }
        SocketEndpoint peer;
        peer.address = serverAddress_;
        peer.port = half.port;
        half.server->setPeer(peer);
        if (!connectDatagramSocket(half.server->nativeHandle(), serverAddress_, half.port)) {
            return -1;
        }
        const std::intptr_t sent = half.server->asyncSendTo(
            kUDPNatOpener, sizeof kUDPNatOpener, guarded([this](std::intptr_t code, std::size_t /*bytes*/) {
                if (code != 0 && !stopRequested_.load()) {
                    fail(eRTSPEventStopped, kRTSPStopWriteFailed);
                    UDP_LOG(QNTR::Log::kError, "HDWriteResponse: SCODE=%d", static_cast<int>(code));
                }
            }));
        if (sent != 0) {
            return -1;
        }
    }
    armRtpReceive(m);
    armRtcpReceive(m);
    return 0;
}

void UDPMode::armRtpReceive(std::uint32_t m) {
    Medium& md = medium(m);
    if (md.rtp != nullptr) {
        md.rtp->asyncReceiveFrom(md.rtpBuffer.data(), md.rtpBuffer.size(),
                                 guarded([this, m](std::intptr_t c, std::size_t n) { HDGetMedia(m, c, n); }));
    }
}

void UDPMode::armRtcpReceive(std::uint32_t m) {
    Medium& md = medium(m);
    if (md.rtcp != nullptr) {
        md.rtcp->asyncReceiveFrom(md.rtcpBuffer.data(), md.rtcpBuffer.size(),
                                  guarded([this, m](std::intptr_t c, std::size_t n) { HDGetRTCP(m, c, n); }));
    }
}

void UDPMode::HDGetMedia(std::uint32_t m, std::intptr_t code, std::size_t count) {
    static constexpr const char* kNames[] = {"", "HDGetVideo", "HDGetAudio", "HDGetMetaData"};
    if (code != 0) {
        if (!stopRequested_.load() && state_.load() != kUDPStateStopped) {
            fail(eRTSPEventStopped, m == kVideo   ? kUDPStopVideoReceive
                                    : m == kAudio ? kUDPStopAudioReceive
                                                  : kUDPStopMetadataReceive);
            UDP_LOG(QNTR::Log::kError, "%s: SCODE=%d", kNames[m], static_cast<int>(code));
        }
        return;
    }
    if (stopRequested_.load() || state_.load() == kUDPStateStopped) {
        return;
    }
    Medium& md = medium(m);
    const std::uint8_t* data = md.rtpBuffer.data();
    rtcp_.stampTime();  // arrival time of the jitter estimate
    raiseEvent(eRTSPEventStreamData, 0, 0);
    // The statistics read the header also from datagrams that are not handed on.
    if (count >= 12) {
        rtpHeader_.marker = static_cast<std::uint8_t>(data[1] >> 7);
        rtpHeader_.sequence = static_cast<std::uint16_t>((data[2] << 8) | data[3]);
        rtpHeader_.timestamp = (static_cast<std::uint32_t>(data[4]) << 24) | (static_cast<std::uint32_t>(data[5]) << 16) |
                               (static_cast<std::uint32_t>(data[6]) << 8) | data[7];
        rtpHeader_.extension = static_cast<std::uint8_t>((data[0] >> 4) & 1);
    }
    const auto length = static_cast<std::int32_t>(count);
    setPacket(data, length, length);
    if (playReplied_ && mediaCallback_ != nullptr) {
        mediaCallback_(owner_, nullptr, &packet_, length, length);
    }
    if (count >= 12) {
        rtcp_.updateReceiveStats(statsOf(m), packet_);
    }
    if (stopRequested_.load() || state_.load() == kUDPStateStopped) {
        return;  // stopped from the callback or an event
    }
    keepAliveCheck(m);
    armRtpReceive(m);
}

void UDPMode::keepAliveCheck(std::uint32_t m) {
    if (state_.load() != kUDPStateStreaming) {
        return;
    }
    const std::uint32_t now = wallClockMs();
    // The devices that need it get one every 10 s while video arrives.
    bool due = m == kVideo && keepAliveDue(now);
    // A session with an announced time-out gets one every half time-out (RFC 2326 section 12.37).
    if (const std::uint32_t seconds = timeoutSeconds(sessionTimeout()); seconds != 0) {
        if (static_cast<std::uint32_t>(now - lastTimeoutKeepAlive_) >= seconds * 500u) {
            due = true;
        }
    }
    if (due) {
        lastTimeoutKeepAlive_ = now;
        sendKeepAlive();
    }
}

void UDPMode::sendKeepAlive() {
    if (state_.load() != kUDPStateStreaming || stopRequested_.load()) {
        return;
    }
    sendRequest(composer().setParameter(), Pending::KeepAlive);
    TDWL_LOG(QNTR::Log::kNotice, "TDWL2:RTSPClient(UDP): %s%s  Send Keep Alive! ", option_->host.c_str(),
             option_->requestPath.c_str());
}

void UDPMode::HDGetRTCP(std::uint32_t m, std::intptr_t code, std::size_t count) {
    static constexpr const char* kNames[] = {"", "HDGetVideoRTCP", "HDGetAudioRTCP", "HDGetMetaDataRTCP"};
    static constexpr const char* kMedia[] = {"", "video", "audio", "meta"};
    if (code != 0) {
        if (!stopRequested_.load() && state_.load() != kUDPStateStopped) {
            fail(eRTSPEventStopped, m == kVideo   ? kUDPStopVideoRTCPReceive
                                    : m == kAudio ? kUDPStopAudioRTCPReceive
                                                  : kUDPStopMetadataRTCPReceive);
            UDP_LOG(QNTR::Log::kError, "%s: SCODE=%d", kNames[m], static_cast<int>(code));
        }
        return;
    }
    if (stopRequested_.load() || state_.load() == kUDPStateStopped) {
        return;
    }
    Medium& md = medium(m);
    // Every medium's sender report is timed, so each report's delay since it is right.
    rtcp_.stampTime();
    t_RTCPStreamStats& stats = statsOf(m);
    const int result = rtcp_.parseCompound(stats, std::span<const std::uint8_t>(md.rtcpBuffer.data(), count));
    if (result == kRTCPBye) {
        UDP_LOG(QNTR::Log::kNotice, "parse BYE packet in %s RTCP. The connection will be disconnected.", kMedia[m]);
        stopStreaming(4);
        return;
    }
    if (result == kRTCPParsed) {
        raiseSenderReport(stats, m);
        if (stopRequested_.load() || state_.load() == kUDPStateStopped) {
            return;
        }
        sendReceiverReport(m);
    } else {
        UDP_LOG(QNTR::Log::kNotice, "%s: malformed RTCP packet skipped", kNames[m]);
    }
    armRtcpReceive(m);
}

void UDPMode::sendReceiverReport(std::uint32_t m) {
    Medium& md = medium(m);
    if (md.rtcp == nullptr || md.reportInFlight) {
        return;  // the area still belongs to the report on its way
    }
    std::int32_t length = static_cast<std::int32_t>(md.reportBuffer.size());
    rtcp_.composeReceiverReport(statsOf(m), md.reportBuffer.data(), &length);
    if (length <= 0 || static_cast<std::size_t>(length) > md.reportBuffer.size()) {
        return;
    }
    md.reportInFlight = true;
    const std::intptr_t started = md.rtcp->asyncSendTo(
        md.reportBuffer.data(), static_cast<std::size_t>(length), guarded([this, m](std::intptr_t code, std::size_t) {
            medium(m).reportInFlight = false;
            if (code != 0) {
                UDP_LOG(QNTR::Log::kNotice, "receiver report not sent: SCODE=%d", static_cast<int>(code));
            }
        }));
    if (started != 0) {
        md.reportInFlight = false;
    }
}

void UDPMode::HDPlayReply(std::string_view reply) {
    playReplied_ = true;
    const int status = readStatus(reply);
    if (status != 200) {
        fail(eRTSPEventSetupFailed, kUDPStopPlayStatus, static_cast<std::uint64_t>(status));
        UDP_LOG(QNTR::Log::kError, "HDPlayReply: return code error");
        return;
    }
    UDP_LOG(QNTR::Log::kInfo, "HDPlayReply: OK");
    raiseEvent(eRTSPEventActionAccepted, 0, 0);
}

void UDPMode::HDRTSPResponse(std::string_view reply) {
    const int status = readStatus(reply);
    if (status != 200) {
        // A refused action leaves the stream as it was (as on the other transports).
        UDP_LOG(QNTR::Log::kError, "HDRTSPResponse: return code error (%d), streaming goes on", status);
        return;
    }
    raiseEvent(eRTSPEventActionAccepted, 0, 0);
    UDP_LOG(QNTR::Log::kInfo, "HDRTSPResponse: OK");
}

int UDPMode::streamingAction(const t_RTSPStreamAction& action) {
    const t_RTSPStreamAction copy = action;
    if (copy.action == eRTSPActionScale) {
        // PAUSE now, the PLAY with the new scale 100 ms later.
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

void UDPMode::onStreamingAction(std::int32_t action) {
    const char* name = actionName(action);
    if (name == nullptr) {
        UDP_LOG(QNTR::Log::kError, "streamingAction: not implement, ERTSP_STREAM_ACTION:%d", static_cast<int>(action));
        return;
    }
    if (state_.load() != kUDPStateStreaming || stopRequested_.load()) {
        UDP_LOG(QNTR::Log::kNotice, "streamingAction: %s ignored outside streaming, ERTSP_STREAM_ACTION:%d", name,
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
    UDP_LOG(QNTR::Log::kNotice, "streamingAction: %s, ERTSP_STREAM_ACTION:%d", name, static_cast<int>(action));
    sendRequest(std::move(request), Pending::Action);
}

int UDPMode::stopStreaming(int reason) {
    stopRequested_ = true;
    if (reason == 0 && state_.load() == kUDPStateStreaming && socket_ != nullptr) {
        dispatchGuarded([this] { sendTeardown(); });
        UDP_LOG(QNTR::Log::kInfo, "stopStreaming: normal in streaming");
        return 0;
    }
    std::int32_t code = kUDPStopNormal;
    switch (reason) {
    case 2:
        code = kUDPStopReason2;
        break;
    case 3:
        code = kUDPStopReason3;
        break;
    case 4:
        code = kUDPStopBye;
        break;
    case 5:
        code = kUDPStopReason5;
        break;
    default:
        break;
    }
    // Reported before the socket closes: the read that the close ends must not report first.
    fail(eRTSPEventStopped, code);
    if (socket_ != nullptr) {
        socket_->close();
    }
    // The servers' slots belong to the Worker: they are closed there, right after any handler
    // of the mode that runs now.
    dispatchGuarded([this] { closeMediaServers(); });
    UDP_LOG(QNTR::Log::kInfo, "stop streaming(UDP)!");
    return 0;
}

void UDPMode::sendTeardown() {
    if (state_.load() != kUDPStateStreaming || teardownSent_.exchange(true)) {
        return;  // stopped or failed meanwhile: nothing to end
    }
    std::string request = composer().teardown();
    if (request.empty() || socket_ == nullptr) {
        sendRequest(std::string(), Pending::Teardown);  // reports the failure
        return;
    }
    pending_.push_back({composer().cseq() - 1, Pending::Teardown});
    // Its reply (or the connection's end) comes to HDRTSPRead.
    const std::intptr_t started = writeTeardown(std::move(request));
    if (started != 0) {
        UDP_LOG(QNTR::Log::kError, "sendTeardown: write not started: SCODE=%d", static_cast<int>(started));
    }
}

void UDPMode::HDStop() {
    fail(eRTSPEventStopped, kUDPStopNormal);
    if (socket_ != nullptr) {
        socket_->close();
    }
    closeMediaServers();
    UDP_LOG(QNTR::Log::kInfo, "HDStop: OK");
}

void UDPMode::closeMediaServers() {
    for (auto& m : media_) {
        if (m->rtp != nullptr) {
            m->rtp->close();
        }
        if (m->rtcp != nullptr) {
            m->rtcp->close();
        }
    }
}

int UDPMode::getSocketInfo(std::int32_t* info) {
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
