#include "ConnectionOption.h"

#include "TidewellLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace QNTR {

namespace {

constexpr std::uint32_t kRTSPDefaultPort = 554;
constexpr std::uint32_t kHTTPSPort = 443;
constexpr std::uint32_t kHTTPPort = 80;
constexpr std::uint32_t kKeepWord = 0xFFFFFFFF;
constexpr std::uint32_t kVideoOverrideMask = 0x7;
constexpr std::uint32_t kAudioOverrideMask = 0x700;
constexpr double kFrameIntervalMax = 60000;
constexpr std::uint32_t kFrameMarkingMax = 9;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// A caller's text: at most `max` characters, never reading past them; null reads as empty.
std::string boundedText(const char* text, std::size_t max) {
    return text == nullptr ? std::string() : std::string(text, strnlen(text, max));
}

// A C text field of the library's own (always terminated).
std::string_view fieldText(const char* field, std::size_t capacity) {
    return std::string_view(field, strnlen(field, capacity));
}

template <std::size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return fieldText(field, N);
}

template <std::size_t N>
void copyField(char (&dest)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(dest, text.data(), n);
    std::memset(dest + n, 0, N - n);
}

// A text handed in as a parameter value (a pointer in the value word).
const char* parameterText(std::uintptr_t value) { return reinterpret_cast<const char*>(value); }

std::int32_t low32(std::uintptr_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The generation character of a model name: the names of the "MJPEG" and "Darwin" server types
// stand for generations 2 and 7.
char generationOf(std::string_view name) {
    if (name == kModelNameMJPEGServer) {
        return '2';
    }
    if (name == kModelNameDarwinServer) {
        return '7';
    }
    return name.size() >= 3 ? name[2] : '\0';
}

// A full URL: a scheme of four characters followed by "://".
bool isFullURL(std::string_view path) { return path.size() > 7 && path.substr(4, 3) == "://"; }

std::string_view replyText(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr) {
        return {};
    }
    const auto* text = reinterpret_cast<const char*>(data);
    // The client adds a NUL after the body; stop at the first one.
    return std::string_view(text, strnlen(text, length));
}

}  // namespace

std::size_t ConnectionOption_buildCodecList(std::uint32_t mask, const std::uint32_t (&order)[5],
                                            t_StreamerCodecEntry (&list)[5]) {
    std::fill(std::begin(list), std::end(list), t_StreamerCodecEntry{0, 0, 0});
    std::size_t count = 0;
    for (std::uint32_t codec : order) {
        if (count == kCodecListCount || mask == 0) {
            break;
        }
        if (codec != 0 && (codec & mask) != 0) {
            list[count++] = {codec, 0, 0};
            mask &= ~codec;
        }
    }
    for (std::uint32_t bit = 0; bit < 32 && count < kCodecListCount && mask != 0; ++bit) {
        const std::uint32_t value = 1u << bit;
        if ((mask & value) != 0) {
            list[count++] = {value, 0, 0};
            mask &= ~value;
        }
    }
    return count;
}

ConnectionOption::ConnectionOption(ConnectionOptionOwner& owner) : owner_(owner), probeFactory_(ProbeClient_CreateHTTP) {
    deviceInfo_.capVersion = -1;
    deviceInfo_.event = -1;
    deviceInfo_.cameraNumber = 1;
    deviceInfo_.motionDetectionMethod = 1;
    std::fill(std::begin(deviceInfo_.ptzEnabled), std::end(deviceInfo_.ptzEnabled), -1);
}

ConnectionOption::~ConnectionOption() { resetProbeClient(); }

void ConnectionOption::setProbeClientFactory(ProbeClientFactory factory) {
    std::lock_guard lock(lock_);
    probeFactory_ = std::move(factory);
}

void ConnectionOption::clearProbedTarget() {
    probed_ = Target{};
    probedVariant_ = 0;
}

int ConnectionOption::setOption(TConnectionOption* record, std::intptr_t unused, std::uint32_t rtspPort) {
    if (record == nullptr) {
        return static_cast<int>(kTidewellFail);
    }
    std::lock_guard lock(lock_);
    unusedValue_ = unused;
    channel_ = record->channel;
    quality_ = record->quality;
    port_ = record->port;
    recordPort_ = record->port;
    videoOverride_ = record->videoCodecMask;
    audioOverride_ = record->audioCodecMask;
    flags_ = record->flags;
    streamerOption_.customPlay.setScale(record->initialScale);
    if (https_) {
        port_ = kHTTPSPort;
    }

    if (record->host == nullptr) {
        record->host = "";
    }
    host_ = boundedText(record->host, kOptionHostMax);
    if (host_ == "localhost" || host_ == "LOCALHOST" || host_ == "LocalHost") {
        host_ = "127.0.0.1";
    }
    user_ = boundedText(record->user, kOptionCredentialMax);
    password_ = boundedText(record->password, kOptionCredentialMax);

    userTransport_ = record->protocol;
    recordMediaMode_ = record->mediaMode;
    userTarget_.rtspPort = rtspPort;

    if (record->serverType == nullptr) {
        record->serverType = "auto";
    }
    serverType_ = boundedText(record->serverType, kOptionServerTypeMax);
    if (serverType_ != userTarget_.modelName && serverType_ != "Darwin") {
        clearProbedTarget();
    }
    if (serverType_ == "Darwin") {
        serverFlag_ = true;
        userTarget_.modelName = kModelNameDarwinServer;
        if (rtspPort == 0) {
            userTarget_.rtspPort = kRTSPDefaultPort;
        }
    } else if (serverType_ == "MJPEG") {
        serverFlag_ = true;
        userTarget_.modelName = kModelNameMJPEGServer;
    } else {
        userTarget_.modelName = serverType_.substr(0, kOptionUserModelMax);
        serverFlag_ = false;
    }
    copyField(sizeText_, fieldText(record->sizeText));
    return 0;
}

int ConnectionOption::setParameter(std::uint32_t id, std::uintptr_t value, std::uintptr_t extra) {
    std::lock_guard lock(lock_);
    switch (id) {
        case kTidewellParamRTSPPort:
            userTarget_.rtspPort = static_cast<std::uint32_t>(value);
            break;
        case kTidewellParamDeviceInfo:
            if (value != 0) {
                std::memcpy(&deviceInfo_, reinterpret_cast<const DeviceInfoRecord*>(value), sizeof deviceInfo_);
                // The caller's text fields need not be terminated; ours are.
                deviceInfo_.model[kDeviceModelMax] = '\0';
                deviceInfo_.hostName[kDeviceHostNameMax] = '\0';
                deviceInfo_.rtspAccessName[kDeviceAccessNameMax] = '\0';
                for (auto& location : deviceInfo_.locations) {
                    location[kDeviceLocationMax] = '\0';
                }
            }
            break;
        case kTidewellParamProxyCredentials:
            proxyUser_ = boundedText(parameterText(value), kOptionCredentialMax);
            proxyPassword_ = boundedText(parameterText(extra), kOptionCredentialMax);
            break;
        case kTidewellParamStreamIndex:
            streamIndex_ = low32(value);
            clearProbedTarget();
            break;
        case kTidewellParamRTSPFlag:
            streamerOption_.rtspFlag = static_cast<std::uint8_t>(value != 0);
            break;
        case kTidewellParamRTSPText:
            if (value != 0) {
                copyField(streamerOption_.rtspText, boundedText(parameterText(value), 128));
            }
            streamerOption_.rtspValue = static_cast<std::uint32_t>(extra);
            break;
        case kTidewellParamTransport:
            if (static_cast<std::uint32_t>(value) != kKeepWord) {
                userTransport_ = low32(value);
            }
            if (static_cast<std::uint32_t>(extra) != kKeepWord) {
                recordMediaMode_ = low32(extra);
            }
            break;
        case kTidewellParamCredentials:
            user_ = boundedText(parameterText(value), kOptionCredentialMax);
            password_ = boundedText(parameterText(extra), kOptionCredentialMax);
            break;
        case kTidewellParamTalkOnly:
            talkOnly_ = low32(value) != 0;
            break;
        case kTidewellParamHTTPS:
            https_ = low32(value) != 0;
            break;
        case kTidewellParamForwardScale:
        case kTidewellParamBackwardScale: {
            const std::int32_t numerator = low32(value);
            const std::int32_t denominator = low32(extra);
            if (denominator == 0) {
                return -1;
            }
            // Both directions divide in floating point: 3/2 plays at 1.5, not 1.
            const double quotient = static_cast<double>(numerator) / static_cast<double>(denominator);
            streamerOption_.customPlay.setScale(
                static_cast<float>(id == kTidewellParamForwardScale ? quotient : -quotient));
            break;
        }
        case kTidewellParamFrameMarking:
            frameMarkingLevel_ = static_cast<std::uint32_t>(value);
            break;
        case kTidewellParamFrameInterval:
            frameInterval_ = static_cast<double>(low32(value));
            break;
        case kTidewellParamRTSPLastWord:
            streamerOption_.lastWord = low32(value) != 0 ? (low32(extra) != 0 ? 2u : 1u) : 0u;
            break;
        case kTidewellParamNTLM:
            ntlm_ = low32(value) != 0;
            streamerOption_.ntlm = static_cast<std::uint8_t>(ntlm_);
            break;
        case kTidewellParamParserFlag:
            parserFlag_ = low32(value) != 0;
            break;
        case kTidewellParamSkipSeamless:
            skipSeamless_ = low32(value) != 0;
            break;
        default:
            break;
    }
    return 0;
}

std::intptr_t ConnectionOption::setURL(const char* path, const char* query) {
    std::lock_guard lock(lock_);
    query_.clear();
    if (path != nullptr) {
        const std::size_t length = strnlen(path, kOptionMediaPathMax + 1);
        if (length > kOptionMediaPathMax) {
            return kTidewellInvalidArgument;
        }
        userTarget_.mediaPath.assign(path, length);
    }
    if (query != nullptr && query[0] != '\0') {
        query_ = query;
    }
    return 0;
}

void ConnectionOption::setPlaybackControl(const TPlaybackControl& control) {
    std::lock_guard lock(lock_);
    if (control.name != nullptr) {
        copyField(streamerOption_.customPlay.name, boundedText(control.name, 128));
    }
    streamerOption_.customPlay.scaleWord = control.scaleWord;
    streamerOption_.customPlay.speed = control.speed;
}

int ConnectionOption::needSysInfo() {
    std::lock_guard lock(lock_);
    return needSysInfoLocked();
}

int ConnectionOption::needSysInfoLocked() {
    useProbed_ = true;
    const std::string& name = userTarget_.modelName;
    if (name.empty() || equalsNoCase(name, "Auto")) {
        return 1;
    }
    if (equalsNoCase(name, "Darwin") || equalsNoCase(name, "AxisH264") || equalsNoCase(name, "ONVIF") ||
        startsWithNoCase(name, kModelPrefixRTSPOnly)) {
        useProbed_ = false;
        return 0;
    }
    const bool inTable = ModelTable_Find(name, nullptr) == 0;
    const char generation = generationOf(name);
    if (generation >= '2' && generation <= '6' && inTable && name.find("QW") == std::string::npos) {
        useProbed_ = false;
        return 0;
    }
    if (!inTable) {
        if (serverFlag_) {
            useProbed_ = false;
            return 0;
        }
        if (!probed_.modelName.empty() && probedVariant_ != 0) {
            return 0;
        }
        return 1;
    }
    if (userTransport_ == kTidewellTransportHTTPTunnel || userTransport_ == kTidewellTransportMulticast) {
        if (!userTarget_.mediaPath.empty()) {
            useProbed_ = false;
            return 0;
        }
        return probed_.mediaPath.empty() ? 1 : 0;
    }
    const std::string& path = probed_.mediaPath.empty() ? userTarget_.mediaPath : probed_.mediaPath;
    if (path.empty()) {
        return 1;
    }
    if (isFullURL(path)) {
        useProbed_ = !probed_.mediaPath.empty();
        return 0;
    }
    if (probed_.rtspPort != 0) {
        return 0;
    }
    if (userTarget_.rtspPort != 0) {
        useProbed_ = false;
        return 0;
    }
    return 1;
}

void ConnectionOption::cancelLocked() {
    requestNumber_ = 0;
    if (probeClient_) {
        probeClient_->disconnect();
    }
}

void ConnectionOption::cancelRequest() {
    std::lock_guard lock(lock_);
    cancelLocked();
}

void ConnectionOption::resetProbeClient() {
    std::unique_ptr<ProbeClient> doomed;
    {
        std::lock_guard lock(lock_);
        cancelLocked();
        doomed = std::move(probeClient_);
    }
    // Destroyed outside the lock: the client waits for a running callback, which may be waiting
    // for the lock.
    doomed.reset();
}

int ConnectionOption::sendRequestLocked(const char* path, Reply reply) {
    const std::uint64_t number = ++requestCounter_;
    requestNumber_ = number;
    Network::HTTP::t_httprequest_option options{};
    options.size = Network::HTTP::kHTTPRequestOptionSize;
    options.flags[0] = 1;
    options.flags[1] = 0;
    options.flags[2] = 1;
    options.streamMode = 0;
    options.useHTTP10 = 0;
    options.timeoutSeconds = timeoutSeconds_;
    ProbeClient::ResponseCallback callback = [this, number, reply](std::uint32_t status, const std::uint8_t* data,
                                                                   std::uint32_t length, std::intptr_t) {
        if (reply == Reply::sysInfo) {
            onSysInfo(number, status, data, length);
        } else {
            onParam(number, status, data, length, reply == Reply::adminParam);
        }
    };
    const int rc = probeClient_->asyncRequest(path, std::move(callback), options);
    if (rc != 0) {
        requestNumber_ = 0;
    }
    return rc;
}

int ConnectionOption::requestSysInfo() {
    Worker* worker = owner_.getWorker();
    const OptionInstanceSettings settings = owner_.instanceSettings();
    std::lock_guard lock(lock_);
    timeoutSeconds_ = settings.connectingTimeoutMs / 1000;
    if (probeClient_) {
        cancelLocked();
        if (probeClient_->connect(host_, user_, password_, port_) != 0) {
            TDWL_LOG(Log::kError, "TDWL2: ConnectionOption::requestSysInfo():%s, but fail, http connect failed, this=%p",
                     host_.c_str(), static_cast<void*>(this));
            return -1;
        }
    } else {
        t_StreamerProxy proxy{};
        proxy.size = kStreamerProxySize;
        proxy.enable = settings.proxyEnable ? 1 : 0;
        copyField(proxy.host, settings.proxyHost);
        proxy.port = settings.proxyPort;
        copyField(proxy.user, proxyUser_);
        copyField(proxy.password, proxyPassword_);
        if (probeFactory_) {
            probeClient_ = probeFactory_(worker, https_, proxy);
        }
        if (!probeClient_ || probeClient_->connect(host_, user_, password_, port_) != 0) {
            probeClient_.reset();
            TDWL_LOG(Log::kError, "TDWL2: ConnectionOption::requestSysInfo():%s, but fail, http create failed, this=%p",
                     host_.c_str(), static_cast<void*>(this));
            return -1;
        }
    }
    const int rc = sendRequestLocked(kSysInfoPath, Reply::sysInfo);
    if (rc != 0) {
        TDWL_LOG(Log::kError,
                 "TDWL2: ConnectionOption::requestSysInfo():%s, but fail, http async request failed, this=%p",
                 host_.c_str(), static_cast<void*>(this));
    }
    TDWL_LOG(Log::kInfo, "TDWL2: ConnectionOption::requestSysInfo():%s, this=%p", host_.c_str(),
             static_cast<void*>(this));
    return rc;
}

bool ConnectionOption::acceptReplyLocked(std::uint64_t number) {
    if (number != 0 && number != requestNumber_) {
        return false;  // a cancelled request
    }
    requestNumber_ = 0;
    return true;
}

void ConnectionOption::runFollowup(const Followup& followup) {
    if (followup.status) {
        owner_.onStatusCallback(followup.code, followup.value1, followup.value2);
    }
    if (followup.connect) {
        if (owner_.connectAfterProbe() == 0) {
            return;
        }
        owner_.onStatusCallback(kTidewellStatusError, 0, 0);
        if (followup.fromParam) {
            TDWL_LOG(Log::kError, "TDWL2: eOnStop, HttpGetParam, start to act error: %s-%s, this=%p",
                     followup.host.c_str(), "getparam.cgi", static_cast<const void*>(this));
        } else {
            TDWL_LOG(Log::kError, "TDWL2: eOnStop, HttpGetSysInfo, start to connect error: %s/%s, this=%p",
                     followup.host.c_str(), "sysinfo.cgi", static_cast<const void*>(this));
        }
        owner_.markProbeError();
        return;
    }
    if (followup.probeError) {
        owner_.markProbeError();
    }
}

void ConnectionOption::HttpGetSysInfo(std::uint32_t status, const std::uint8_t* data, std::uint32_t length) {
    onSysInfo(0, status, data, length);
}

void ConnectionOption::HttpGetParam(std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                                    bool admin) {
    onParam(0, status, data, length, admin);
}

void ConnectionOption::onSysInfo(std::uint64_t number, std::uint32_t status, const std::uint8_t* data,
                                 std::uint32_t length) {
    Followup next;
    {
        std::lock_guard lock(lock_);
        if (!acceptReplyLocked(number)) {
            return;
        }
        next.host = host_;
        const char* host = host_.c_str();
        const void* self = this;
        TDWL_LOG(Log::kInfo, "TDWL2: HttpGetSysInfo %s-%s, this=%p", host, "sysinfo.cgi", self);
        const auto fail = [&](std::uint32_t code, std::uintptr_t value1) {
            next.status = true;
            next.code = code;
            next.value1 = value1;
            next.probeError = true;
        };
        if (status == 200) {
            bool parsed = false;
            const bool oldKind = DepSysInfo_ParseSysInfo(replyText(data, length), deviceInfo_, &parsed);
            if (!parsed) {
                fail(kTidewellStatusSysInfoUnreadable, 0);
                TDWL_LOG(Log::kError, "TDWL2: eOnStop, HttpGetSysInfo parse sysinfo error: %s-%s, this=%p", host,
                         "sysinfo.cgi", self);
            } else if (oldKind) {
                if (internalTranslate() != 0) {
                    fail(kTidewellStatusError, 0);
                    TDWL_LOG(Log::kError, "TDWL2: eOnStop, HttpGetSysInfo internalTranslate error: %s-%s, this=%p",
                             host, "sysinfo.cgi", self);
                } else if (generationOf(probed_.modelName) == '7' &&
                           (probed_.rtspPort == 0 || probed_.mediaPath.empty())) {
                    // An RTSP camera that did not say where its stream is: ask the admin page.
                    probed_.mediaPath = "/live.sdp";
                    probed_.rtspPort = kRTSPDefaultPort;
                    probedFlag_ = true;
                    cancelLocked();
                    if (sendRequestLocked(kAdminParamPath, Reply::adminParam) != 0) {
                        TDWL_LOG(Log::kError, "TDWL2: HttpGetSysInfo, admin getparam request failed: %s, this=%p",
                                 host, self);
                    }
                } else {
                    next.connect = true;
                }
            } else {
                probedFlag_ = true;
                cancelLocked();
                if (sendRequestLocked(kViewerParamPath, Reply::viewerParam) != 0) {
                    TDWL_LOG(Log::kError, "TDWL2: HttpGetSysInfo, viewer getparam request failed: %s, this=%p", host,
                             self);
                }
            }
        } else {
            switch (status) {
                case 401: fail(kTidewellStatusAuthFailed, 0); break;
                case 407: fail(kTidewellStatusAuthFailed, 1); break;
                case 404:
                case 500: fail(kTidewellStatusError, kTidewellErrorSysInfoNotFound); break;
                case 999: fail(kTidewellStatusError, kTidewellErrorSysInfoIncomplete); break;
                default: fail(kTidewellStatusError, 0); break;
            }
            TDWL_LOG(Log::kError, "TDWL2: eOnStop, HttpGetSysInfo Error: %s/%s, http status=%d, this=%p", host,
                     "sysinfo.cgi", static_cast<int>(status), self);
        }
    }
    runFollowup(next);
}

void ConnectionOption::onParam(std::uint64_t number, std::uint32_t status, const std::uint8_t* data,
                               std::uint32_t length, bool admin) {
    Followup next;
    {
        std::lock_guard lock(lock_);
        if (!acceptReplyLocked(number)) {
            return;
        }
        next.host = host_;
        bool parsedOk = false;
        if (status == 200) {
            const std::string_view text = replyText(data, length);
            if (admin) {
                std::string path;
                std::int32_t port = 0;
                parsedOk = DepSysInfo_ParseAdmin(text, &path, &port);
                if (parsedOk) {
                    probed_.mediaPath = path.substr(0, kOptionMediaPathMax);
                    probed_.rtspPort = static_cast<std::uint32_t>(port);
                    // Kept in the device record too, from which the probed target is filled again.
                    copyField(deviceInfo_.rtspAccessName, std::string_view(path).substr(1));
                    deviceInfo_.rtspPort = port;
                }
            } else {
                parsedOk = parseViewerParam(text);
            }
            if (parsedOk) {
                cancelLocked();
                applyParam();
                next.connect = true;
                next.fromParam = true;
            }
        }
        if (!parsedOk) {
            next.status = true;
            next.code = status == 401 || status == 407 ? kTidewellStatusAuthFailed : kTidewellStatusError;
            next.value1 = status == 407 ? 1 : 0;
            next.probeError = true;
            cancelLocked();
            TDWL_LOG(Log::kError, "TDWL2: eOnStop, HttpGetParam, error: %s-%s, this=%p", host_.c_str(),
                     "getparam.cgi", static_cast<const void*>(this));
        }
    }
    runFollowup(next);
}

bool ConnectionOption::parseViewerParam(std::string_view text) {
    rtspCapability_ = DepSysInfo_HasCapability(text, "capability_protocol_rtsp");
    if (!skipSeamless_) {
        seamless_ = DepSysInfo_HasCapability(text, "capability_localstorage_seamless");
    }
    std::uint16_t sipPort = 0;
    std::string serial;
    if (!DepSysInfo_ParseParam(deviceInfo_, text, channel_, streamIndex_, &sipPort, &serial, seamless_)) {
        return false;
    }
    copyField(talkBlock_.host, host_);
    copyField(talkBlock_.serialNumber, serial);
    talkBlock_.sipPort = sipPort;
    copyField(talkBlock_.user, user_);
    copyField(talkBlock_.password, password_);
    return true;
}

int ConnectionOption::fillModelRecord(const DeviceInfoRecord& device, bool lookUp, ModelCapability* record) {
    const std::string_view model = fieldText(device.model);
    if (lookUp) {
        if (ModelTable_Find(model, record) != 0) {
            return -1;
        }
    } else {
        *record = ModelCapability{};
    }
    const std::string_view accessName = fieldText(device.rtspAccessName);
    if (!accessName.empty()) {
        std::string path = "/";
        path.append(accessName);
        copyField(record->defaultPath, path);
    }
    if (device.cameraNumber != 0) {
        record->cameraCount = device.cameraNumber;
    }
    if (device.digitalInputNumber != 0) {
        record->digitalInputCount = device.digitalInputNumber;
    }
    if (device.digitalOutputNumber != 0) {
        record->digitalOutputCount = device.digitalOutputNumber;
    }
    if (device.audioCodec != 0) {
        record->audioCodecMask = device.audioCodec;
    }
    if (device.videoCodec != 0) {
        record->videoCodecMask = device.videoCodec;
    }
    copyField(record->modelName, model.substr(0, kModelKeyNameLength));
    probed_.modelName = std::string(model.substr(0, kModelNameMax));
    probed_.rtspPort = static_cast<std::uint32_t>(device.rtspPort);
    if (!accessName.empty()) {
        probed_.mediaPath = "/";
        probed_.mediaPath.append(accessName);
    }
    return 0;
}

int ConnectionOption::internalTranslate() {
    userTarget_.modelName = std::string(fieldText(deviceInfo_.model));
    ModelCapability record{};
    const bool lookUp = userTarget_.modelName.find("QW") == std::string::npos;
    if (fillModelRecord(deviceInfo_, lookUp, &record) != 0) {
        return -1;
    }
    applyModel(record, 0);
    return 0;
}

void ConnectionOption::applyParam() {
    userTarget_.modelName = std::string(fieldText(deviceInfo_.model));
    ModelCapability record{};
    fillModelRecord(deviceInfo_, false, &record);
    probedVariant_ = deviceInfo_.videoCodec == 1 ? 2 : 1;
    applyModel(record, probedVariant_);
}

void ConnectionOption::kindByModelName(const ModelCapability& record, std::int32_t variant) {
    const std::string_view name = fieldText(record.modelName);
    switch (generationOf(name)) {
        case '7':
        case '8':
            modelKind_ = variant == 2 ? kModelKindMJPEG : kModelKindRTSP;
            talkStreamerType_ = kTalkStreamerRTSP;
            break;
        case '3':
            modelKind_ = record.audioCodecMask != 0 ? kModelKindVelkAudio : kModelKindVelk;
            talkStreamerType_ = kTalkStreamerVelk;
            break;
        case '2':
            modelKind_ = kModelKindMJPEG;
            talkStreamerType_ = kTalkStreamerMJPEG;
            break;
        case '4':
        case '5':
        case '6':
            if (name.starts_with("QW") || name.starts_with("JX")) {
                modelKind_ = variant == 2 ? kModelKindMJPEG : kModelKindRTSP;
                talkStreamerType_ = kTalkStreamerRTSP;
            } else {
                modelKind_ = kModelKindDrox;
                talkStreamerType_ = kTalkStreamerDrox;
            }
            break;
        default:
            break;
    }
    if (name.starts_with(kModelPrefixRTSPOnly)) {
        modelKind_ = kModelKindRTSP;
        talkStreamerType_ = kTalkStreamerRTSP;
    }
}

void ConnectionOption::applyModel(const ModelCapability& record, std::int32_t variant) {
    videoMask_ = record.videoCodecMask & 0xF;
    audioMask_ = record.audioCodecMask & 0xF00;
    if (rtspCapability_) {
        modelKind_ = (!seamless_ && variant == 2) ? kModelKindMJPEG : kModelKindRTSP;
        talkStreamerType_ = kTalkStreamerRTSP;
    } else {
        kindByModelName(record, variant);
    }
    copyField(defaultSize_, fieldText(record.defaultSize));
    defaultQuality_ = record.defaultQuality;
    defaultExtra_[0] = record.defaultExtra[0];
    defaultExtra_[1] = record.defaultExtra[1];
    copyField(defaultPath_, fieldText(record.defaultPath));
    copyField(modelNameCopy_, fieldText(record.modelName));
}

int ConnectionOption::translate() {
    Worker* worker = owner_.getWorker();
    StreamerStatusCallback callback = owner_.streamerStatusCallback();
    const OptionInstanceSettings settings = owner_.instanceSettings();
    std::uintptr_t value2 = 0;
    int rc = 0;
    {
        // One locked pass, so a probe completing meanwhile cannot mix its model into the records.
        std::lock_guard lock(lock_);
        needSysInfoLocked();
        const Target& target = useProbed_ ? probed_ : userTarget_;
        copyField(resolvedName_, std::string_view(target.modelName).substr(0, kModelNameMax));
        const std::string_view name = fieldText(resolvedName_);
        ModelCapability record{};
        if (ModelTable_Lookup(name, &record) == 0) {
            applyModel(record, probedVariant_);
        } else {
            if (equalsNoCase(name, "AxisH264")) {
                modelKind_ = kModelKindAxisH264;
            } else if (equalsNoCase(name, "ONVIF")) {
                modelKind_ = kModelKindONVIF;
            }
            value2 = static_cast<std::uintptr_t>(probedVariant_);
        }
        const std::string path = target.mediaPath.empty() ? std::string(fieldText(defaultPath_)) : target.mediaPath;
        const std::uint32_t port = target.rtspPort;
        rc = ToStreamerInitOption(worker, std::move(callback));
        if (rc != 0) {
            TDWL_LOG(Log::kError, "TDWL2: ConnectionOption::ToStreamerInitOption() Fail! %s, SCODE=%d, this=%p",
                     host_.c_str(), rc, static_cast<void*>(this));
        } else {
            rc = ToStreamerConnOption(path, port, settings);
            if (rc != 0) {
                TDWL_LOG(Log::kError, "TDWL2: ConnectionOption::ToStreamerConnOption() Fail! %s, SCODE=%d, this=%p",
                         host_.c_str(), rc, static_cast<void*>(this));
            }
        }
    }
    // The model is resolved whether or not the records could be filled.
    owner_.onStatusCallback(kTidewellStatusModelResolved, reinterpret_cast<std::uintptr_t>(resolvedName_), value2);
    return rc;
}

int ConnectionOption::ToStreamerInitOption(Worker* worker, StreamerStatusCallback callback) {
    std::uint32_t streamType = 0;
    switch (modelKind_) {
        case kModelKindMJPEG: streamType = eStreamer_MJPEG; break;
        case kModelKindVelk:
        case kModelKindVelkAudio: streamType = eStreamer_Velk; break;
        case kModelKindDrox: streamType = eStreamer_Drox; break;
        case kModelKindRTSP: streamType = eStreamer_QNTRRTSP; break;
        case kModelKindAxisH264: streamType = eStreamer_AxisH264; break;
        case kModelKindONVIF: streamType = eStreamer_ONVIF; break;
        default:
            TDWL_LOG(Log::kError, "TDWL2::ConnectionOption ToStreamerInitOption error type");
            return -1;
    }
    createInfo_.size = kStreamerCreateInfoSize;
    createInfo_.streamType = streamType;
    createInfo_.host = host_;
    createInfo_.user = user_;
    createInfo_.password = password_;
    createInfo_.port = (flags_ & kTidewellOptPort) != 0 ? port_ : kHTTPPort;
    createInfo_.recordPort = recordPort_;
    createInfo_.worker = worker;
    createInfo_.statusCallback = std::move(callback);
    createInfo_.parser = nullptr;
    return 0;
}

void ConnectionOption::mapTransport(std::int32_t* transport, std::int32_t* mediaMode) const {
    switch (modelKind_) {
        case kModelKindDrox:
            if (*transport == kTidewellTransportTCP) {
                *transport = kTidewellTransportHTTPTunnel;
            }
            if ((*mediaMode & 0x8) != 0) {
                *mediaMode &= ~0x8;
                if (*mediaMode == 0) {
                    *mediaMode = 2;
                }
            }
            break;
        case kModelKindVelkAudio:
            if (*transport == kTidewellTransportHTTPTunnel) {
                *mediaMode = 2;
            } else if (*transport == kTidewellTransportTCP || *transport == kTidewellTransportUDP) {
                *mediaMode = 3;
            }
            break;
        case kModelKindMJPEG:
        case kModelKindVelk:
            *transport = kTidewellTransportHTTPTunnel;
            *mediaMode = 2;
            break;
        default:
            break;
    }
}

void ConnectionOption::buildVideoList(const OptionInstanceSettings& settings) {
    const std::uint32_t choice =
        (flags_ & kTidewellOptVideoCodec) != 0 ? (videoOverride_ & kVideoOverrideMask) : videoMask_;
    ConnectionOption_buildCodecList(videoMask_ & settings.mediaTypeMask & choice, settings.videoOrder, videoList_);
}

void ConnectionOption::buildAudioList(const OptionInstanceSettings& settings) {
    const std::uint32_t choice =
        (flags_ & kTidewellOptAudioCodec) != 0 ? (audioOverride_ & kAudioOverrideMask) : audioMask_;
    ConnectionOption_buildCodecList(audioMask_ & settings.mediaTypeMask & choice, settings.audioOrder, audioList_);
}

std::string ConnectionOption::buildMJPEGQuery() const {
    if (serverFlag_) {
        return {};
    }
    std::string query;
    if (!query_.empty()) {
        query = query_.front() == '?' ? query_ : "?" + query_;
        query.resize(std::min(query.size(), kOptionMJPEGQueryMax));
    }
    const auto append = [&query](std::string_view key, const std::string& item) {
        if (query.find(key) != std::string::npos) {
            return;
        }
        if (query.empty()) {
            query = "?";
        } else if (query.back() != '?' && query.back() != '&') {
            query += '&';
        }
        query += item;
    };
    char item[64];
    const int camera = ((flags_ & kTidewellOptChannel) != 0 && channel_ != 0) ? channel_ : 1;
    std::snprintf(item, sizeof item, "cam=%d&camera=%d", camera, camera);
    append("cam=", item);
    append("size=", "size=" + std::string((flags_ & kTidewellOptSize) != 0 ? fieldText(sizeText_)
                                                                           : fieldText(defaultSize_)));
    std::snprintf(item, sizeof item, "quality=%d", (flags_ & kTidewellOptQuality) != 0 ? quality_ : defaultQuality_);
    append("quality=", item);
    if (frameInterval_ > 0 && frameInterval_ <= kFrameIntervalMax) {
        std::snprintf(item, sizeof item, "frameinterval=%d", static_cast<int>(frameInterval_));
        append("frameinterval=", item);
    }
    return query;
}

std::string ConnectionOption::buildRTSPQuery() const {
    if (!query_.empty()) {
        return query_.front() == '?' ? query_ : "?" + query_;
    }
    if (frameMarkingLevel_ >= 1 && frameMarkingLevel_ <= kFrameMarkingMax) {
        return "?svcmode=markframelevel" + std::to_string(frameMarkingLevel_ - 1);
    }
    return {};
}

int ConnectionOption::ToStreamerConnOption(const std::string& path, std::uint32_t port,
                                           const OptionInstanceSettings& settings) {
    streamerOption_.mediaPath = path;
    streamerOption_.streamPort = port;
    std::int32_t transport = userTransport_;
    std::int32_t mediaMode = (flags_ & kTidewellOptMediaMode) != 0 ? recordMediaMode_ : 2;
    mapTransport(&transport, &mediaMode);
    streamerOption_.size = kStreamerOptionSize;
    streamerOption_.modelName = modelNameCopy_;
    buildVideoList(settings);
    buildAudioList(settings);
    streamerOption_.videoCodecs = videoList_;
    streamerOption_.videoCount = kCodecListCount;
    streamerOption_.audioCodecs = audioList_;
    streamerOption_.audioCount = kCodecListCount;
    if (modelKind_ == kModelKindRTSP) {
        streamerOption_.query = buildRTSPQuery();
    } else if (modelKind_ == kModelKindMJPEG) {
        streamerOption_.query = buildMJPEGQuery();
    } else {
        streamerOption_.query.clear();
    }
    if (transport < 0 || transport > 4) {
        return -1;
    }
    streamerOption_.transport = static_cast<std::uint32_t>(transport);
    streamerOption_.mediaMode = static_cast<std::uint32_t>(mediaMode);
    streamerOption_.ioContext = nullptr;
    streamerOption_.https = https_ ? 1 : 0;
    copyField(streamerOption_.proxy.user, proxyUser_);
    copyField(streamerOption_.proxy.password, proxyPassword_);
    return 0;
}

t_StreamerCreateInfo ConnectionOption::createInfo() const {
    std::lock_guard lock(lock_);
    return createInfo_;
}

t_StreamerOption ConnectionOption::streamerOption() const {
    std::lock_guard lock(lock_);
    return streamerOption_;
}

t_StreamerCustomPlay ConnectionOption::customPlay() const {
    std::lock_guard lock(lock_);
    return streamerOption_.customPlay;
}

t_TalkBlock ConnectionOption::talkBlock() const {
    std::lock_guard lock(lock_);
    return talkBlock_;
}

t_StreamerCodecEntry ConnectionOption::firstVideoEntry() const {
    std::lock_guard lock(lock_);
    return videoList_[0];
}

t_StreamerCodecEntry ConnectionOption::firstAudioEntry() const {
    std::lock_guard lock(lock_);
    return audioList_[0];
}

std::int32_t ConnectionOption::transport() const {
    std::lock_guard lock(lock_);
    return userTransport_;
}

void ConnectionOption::setTransport(std::int32_t transport) {
    std::lock_guard lock(lock_);
    userTransport_ = transport;
    streamerOption_.transport = static_cast<std::uint32_t>(transport);
    flags_ |= kTidewellOptMediaMode;
}

bool ConnectionOption::talkOnly() const {
    std::lock_guard lock(lock_);
    return talkOnly_;
}

std::int32_t ConnectionOption::talkStreamerType() const {
    std::lock_guard lock(lock_);
    return talkStreamerType_;
}

std::int32_t ConnectionOption::modelKind() const {
    std::lock_guard lock(lock_);
    return modelKind_;
}

std::int32_t ConnectionOption::probedVariant() const {
    std::lock_guard lock(lock_);
    return probedVariant_;
}

bool ConnectionOption::probed() const {
    std::lock_guard lock(lock_);
    return probedFlag_;
}

bool ConnectionOption::serverFlag() const {
    std::lock_guard lock(lock_);
    return serverFlag_;
}

bool ConnectionOption::parserFlag() const {
    std::lock_guard lock(lock_);
    return parserFlag_;
}

std::string ConnectionOption::host() const {
    std::lock_guard lock(lock_);
    return host_;
}

std::string ConnectionOption::mediaPath() const {
    std::lock_guard lock(lock_);
    return userTarget_.mediaPath;
}

std::string ConnectionOption::modelName() const {
    std::lock_guard lock(lock_);
    return userTarget_.modelName;
}

std::uint32_t ConnectionOption::videoCodecMask() const {
    std::lock_guard lock(lock_);
    return videoMask_;
}

std::uint32_t ConnectionOption::audioCodecMask() const {
    std::lock_guard lock(lock_);
    return audioMask_;
}

DeviceInfoRecord ConnectionOption::deviceInfo() const {
    std::lock_guard lock(lock_);
    return deviceInfo_;
}

std::string ConnectionOption::probedMediaPath() const {
    std::lock_guard lock(lock_);
    return probed_.mediaPath;
}

std::uint32_t ConnectionOption::probedRTSPPort() const {
    std::lock_guard lock(lock_);
    return probed_.rtspPort;
}

std::string ConnectionOption::probedModelName() const {
    std::lock_guard lock(lock_);
    return probed_.modelName;
}

bool ConnectionOption::useProbedTarget() const {
    std::lock_guard lock(lock_);
    return useProbed_;
}

}  // namespace QNTR
