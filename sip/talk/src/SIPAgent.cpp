#include "SIPAgent.h"

#include "NetUtility.h"
#include "SIPLog.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

std::atomic<std::int64_t> gSerial{0};

bool safeHeaderText(const std::string& text) { return text.find_first_of("\r\n\"") == std::string::npos; }

// The address of this machine on the way to the camera: the source the system gives a datagram
// to it (127.0.0.1 for a camera on this machine). The SIP socket listens there alone, so it must
// be one the camera's answers reach. A name is resolved as the call client resolves it, through
// the first name server. Nothing is sent. 0 when the camera's address is not known or has no
// route.
std::uint32_t localAddressToward(const std::string& host, std::uint16_t port) {
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    if (NetUtility_IsValidIP(host.c_str(), static_cast<int>(host.size())) != 1 ||
        inet_pton(AF_INET, host.c_str(), &camera.sin_addr) != 1) {
        char server[16] = {};
        std::uint32_t resolved = 0;
        if (NetUtility_GetDNSServer(server, nullptr) != 0 ||
            NetUtility_DNSResolve(server, host.c_str(), 2, &resolved) != 0) {
            return 0;
        }
        camera.sin_addr.s_addr = resolved;
    }
    camera.sin_port = htons(port);
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0) {
        return 0;
    }
    sockaddr_in self{};
    socklen_t length = sizeof self;
    const bool routed = ::connect(probe, reinterpret_cast<const sockaddr*>(&camera), sizeof camera) == 0 &&
                        ::getsockname(probe, reinterpret_cast<sockaddr*>(&self), &length) == 0;
    ::close(probe);
    return routed ? self.sin_addr.s_addr : 0;
}

}  // namespace

SIPAgent::SIPAgent() : serial_(++gSerial) {
    audio_.buffer = buffer_;
    audio_.offset = kHeaderRoom;
}

SIPAgent::~SIPAgent() {
    closing_ = true;
    if (client_ != nullptr)
        SIPUAClient_Release(&client_);
}

int SIPAgent::open(const std::string& ip, const std::string& mac, std::uint16_t port, const std::string& user,
                   const std::string& password, int channel) {
    if (ip.size() > kMaxAddress || mac.size() > kMaxMAC || user.size() > kMaxCredential ||
        password.size() > kMaxCredential || !safeHeaderText(ip) || !safeHeaderText(mac) || !safeHeaderText(user)) {
        SIPLog("[SIPAgent::open] Refused a target or credential that is too long or could break a header");
        return -1;
    }
    SIPUAClientConfig config{};
    config.version = SIPUACLIENT_CONFIG_VERSION;
    config.localSipPort = 0;
    config.transport = 2;
    std::snprintf(config.uriName, sizeof config.uriName, "%08X", static_cast<unsigned>(std::random_device{}()));
    std::snprintf(config.uriDomain, sizeof config.uriDomain, "127.0.0.1");
    config.rtpAudioPort = 5556;
    ip_ = ip;
    mac_ = mac;
    user_ = user;
    password_ = password;
    port_ = port;
    channel_ = channel;
    if (port == 0 || ip.empty() || mac.empty())
        return -1;
    config.localAddress = localAddressToward(ip, port);
    if (config.localAddress == 0) {
        SIPLog("[SIPAgent::open] No route to the camera's address");
        return -1;
    }
    const int created = SIPUAClient_Initial(&client_, &config);
    if (created != 0)
        return created;
    if (SIPUAClient_SetCallback(client_, &SIPAgent::eventCallback, this) != 0) {
        SIPUAClient_Release(&client_);
        return -1;
    }
    const SIPUAClientURI uri = requestURI();
    const int sent = SIPUAClient_SendOptions(client_, &uri);
    if (sent != 0) {
        SIPUAClient_Release(&client_);
        return sent;
    }
    return 0;
}

SIPUAClientURI SIPAgent::requestURI() const {
    SIPUAClientURI uri{};
    if (channel_ != 0) {
        std::snprintf(uri.name, sizeof uri.name, "%s_c%d", mac_.c_str(), channel_);
    } else {
        std::snprintf(uri.name, sizeof uri.name, "%s", mac_.c_str());
    }
    std::snprintf(uri.domain, sizeof uri.domain, "%s", ip_.c_str());
    uri.port = port_;
    return uri;
}

void SIPAgent::dial() {
    // One INVITE per talk: a provisional OPTIONS answer and the final one that follows both
    // report "answered", and a second INVITE would leave a call the talk never ends.
    if (dialled_)
        return;
    dialled_ = true;
    const SIPUAClientMedia media{SIPUACLIENT_SENDONLY, 1, 0, 64000, 8000};
    const SIPUAClientURI uri = requestURI();
    SIPUAClientCredentials credentials{};
    std::snprintf(credentials.user, sizeof credentials.user, "%s", user_.c_str());
    std::snprintf(credentials.password, sizeof credentials.password, "%s", password_.c_str());
    SIPUAClient_Dial(client_, &uri, &media, &credentials);
}

int SIPAgent::sendAudio(const std::uint8_t* bytes, std::size_t count) {
    if (ended_)
        return 0;
    if (bytes != nullptr && audio_.length + count <= kAudioCapacity) {
        std::memcpy(buffer_ + kHeaderRoom + audio_.length, bytes, count);
        audio_.length += static_cast<std::uint32_t>(count);
    }
    // One step per captured buffer, and then more while the client has work at hand: an answer
    // the step took in is handled, and the request it calls for goes out, now rather than one
    // buffer (or one wait for the socket) later. Bounded, so the capture is never held for long.
    int result = SIPUAClient_Process(client_);
    for (int steps = 1; steps < kMaxStepsPerBuffer && !ended_ && SIPUAClient_HasWork(client_); ++steps)
        result = SIPUAClient_Process(client_);
    return result;
}

void SIPAgent::close() {
    if (client_ == nullptr) {
        // Never opened: nothing to hang up, and nothing will confirm an end.
        if (!ended_)
            postStatus(SIPStatusCallFail);
        return;
    }
    SIPUAClient_SetTransportWait(client_, 0);
    if (ended_) {
        // What the end left queued (the 200 to the camera's BYE) goes out before the client is
        // destroyed: two step cycles, without waiting.
        for (int i = 0; i < kDrainSteps; ++i)
            SIPUAClient_Process(client_);
        return;
    }
    if (!talking_)
        closing_ = true;
    SIPUAClient_HangUp(client_);
    if (ended_)
        return;
    for (int i = 0; i < kCloseSteps && !ended_; ++i) {
        SIPUAClient_Process(client_);
        if (ended_)
            break;
        SIPUAClient_Sleep(kCloseStepMs);
    }
    if (!ended_)
        postStatus(SIPStatusCallFail);
}

int SIPAgent::eventCallback(void* user, int event, void* out, void*, SIPUAClient_Handle) {
    if (user != nullptr)
        static_cast<SIPAgent*>(user)->onEvent(event, out);
    return event == esuacctGetAudioData && (user == nullptr || static_cast<SIPAgent*>(user)->audio_.length == 0) ? 1
                                                                                                                 : 0;
}

int SIPAgent::onEvent(int event, void* out) {
    switch (event) {
    case esuacctSIPDialogStarted:
        postStatus(SIPStatusCallUp);
        SIPLog("[SIPAgent] esuacctSIPDialogStarted");
        talking_ = true;
        break;
    case esuacctSIPDialogEnded:
        if (sdpFailed_) {
            // The BYE after an unusable answer: the talk already failed with statusCode 6.
            ended_ = true;
            SIPLog("[SIPAgent] sip stop %d", event);
            break;
        }
        [[fallthrough]];
    case esuacctSendFail:
    case esuacctCallFail:
        postStatus(event);
        ended_ = true;
        SIPLog("[SIPAgent] sip stop %d", event);
        break;
    case esuacctAuthFail:
        postStatus(SIPStatusAuthFail);
        ended_ = true;
        SIPLog("[SIPAgent] esuacctAuthFail");
        break;
    case esuacctOptionsResponse:
        SIPLog("[SIPAgent] esuacctOptionsResponse");
        if (!closing_)
            dial();
        break;
    case esuacctSDPExchangeFail:
        postStatus(SIPStatusSDPFail);
        sdpFailed_ = true;
        SIPLog("[SIPAgent] esuacctSDPExchangeFail");
        break;
    case esuacctGetAudioData:
        NetUtility_GetLocalTime(&audio_.seconds, &audio_.fraction);
        if (out != nullptr && audio_.length != 0)
            *static_cast<SIPUAClientAudioData**>(out) = &audio_;
        break;
    case esuacctAudioDataSent:
        audio_.length = 0;
        break;
    default:
        break;
    }
    return 0;
}

void SIPAgent::postStatus(int code) const {
    const std::int64_t talk = serial_;
    platform::MainQueue::main().post([code, talk] {
        platform::NotificationCenter::defaultCenter().post(
            kSIPStatusUpdateNotification, nullptr,
            platform::Dictionary{{kSIPStatusCodeKey, code}, {kSIPStatusTalkKey, talk}});
    });
}
