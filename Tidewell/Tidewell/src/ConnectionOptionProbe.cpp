// The device probe of a connection option: asks the device over HTTP what it is (the system
// information, then the viewer's parameters), reads the replies and hands the result to the
// translation (ConnectionOptionTranslate.cpp).
#include "ConnectionOption.h"

#include <cstring>

#include "ConnectionOptionText.h"
#include "TidewellLog.h"

namespace QNTR {

using namespace OptionText;

namespace {

// A full URL: a scheme of four characters followed by "://".
bool isFullURL(std::string_view path) { return path.size() > 7 && path.substr(4, 3) == "://"; }

// The view points into the client's buffer, so it holds only while the callback runs. A null
// pointer gives an empty text whatever the length.
std::string_view replyText(const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr) {
        return {};
    }
    const auto* text = reinterpret_cast<const char*>(data);
    // The client adds a NUL after the body; stop at the first one.
    return std::string_view(text, strnlen(text, length));
}

}  // namespace

int ConnectionOption::needSysInfo() {
    std::lock_guard lock(lock_);
    return needSysInfoLocked();
}

// Returns 1 when the device must still be asked and 0 when enough is known. It also sets
// useProbed_, which tells translate() whether to read probed_ or userTarget_, so a call matters
// even when its result is ignored.
int ConnectionOption::needSysInfoLocked() {
    useProbed_ = true;
    const std::string& name = userTarget_.modelName;
    if (name.empty() || Text_EqualsNoCase(name, "Auto")) {
        return 1;
    }
    if (Text_EqualsNoCase(name, "Darwin") || Text_EqualsNoCase(name, "AxisH264") || Text_EqualsNoCase(name, "ONVIF") ||
        Text_StartsWithNoCase(name, kModelPrefixRTSPOnly)) {
        useProbed_ = false;
        return 0;
    }
    const bool inTable = ModelTable_Find(name, nullptr) == 0;
    const char generation = generationOf(name);
    // A table model of generations 2 to 6 needs neither a stream path nor a port from the device.
    // Table models of other generations, and names containing "QW", go on to the path and port
    // checks below.
    if (generation >= '2' && generation <= '6' && inTable && name.find("QW") == std::string::npos) {
        useProbed_ = false;
        return 0;
    }
    if (!inTable) {
        if (serverFlag_) {
            useProbed_ = false;
            return 0;
        }
        // probedVariant_ is set by applyParam(), so a name from the system information alone is
        // not enough here: the parameter reply must have been read too.
        if (!probed_.modelName.empty() && probedVariant_ != 0) {
            return 0;
        }
        return 1;
    }
    // Over these two transports only the path decides, not the RTSP port. The caller's path wins
    // over a probed one, the reverse of the order used further down for the other transports.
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
    // Zeroing the number makes acceptReplyLocked() refuse a reply that is already waiting for
    // lock_, which a disconnect alone could not recall. The client is kept for the next request.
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
    // The move leaves probeClient_ null, so the next requestSysInfo() creates a client with the
    // proxy settings of that moment.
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

// Needs lock_ held and probeClient_ set. One request is current at a time: if request 3 is pending
// when 4 is sent, requestNumber_ becomes 4 and a late reply to 3 is dropped.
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
    // The number and reply kind are captured by value, because a newer request may be current when
    // this runs. The object is captured as a plain pointer and must outlive the callback.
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
    // The owner is asked before lock_ is taken; translate() and runFollowup() also call it with
    // the lock released.
    Worker* worker = owner_.getWorker();
    const OptionInstanceSettings settings = owner_.instanceSettings();
    std::lock_guard lock(lock_);
    timeoutSeconds_ = settings.connectingTimeoutMs / 1000;
    if (probeClient_) {
        // A reused client drops its earlier request before connecting with the current host and
        // credentials. It is not handed the proxy settings, which are passed only on creation.
        cancelLocked();
        if (probeClient_->connect(host_, user_, password_, port_) != 0) {
            TDWL_LOG(Log::kError,
                     "TDWL2: ConnectionOption::requestSysInfo():%s, but fail, http connect failed, this=%p",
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
            // Dropping the client makes the next attempt create one again instead of taking the
            // reuse branch.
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

// Number 0 marks a reply handed in through HttpGetSysInfo() or HttpGetParam() and needs no match.
// Accepting clears the pending number, so the same numbered reply is refused a second time.
bool ConnectionOption::acceptReplyLocked(std::uint64_t number) {
    if (number != 0 && number != requestNumber_) {
        return false;  // a cancelled request
    }
    requestNumber_ = 0;
    return true;
}

// Runs after the reply handler has released lock_, on a copy of what it decided. The handlers set
// either connect or the status and error pair; when a further request was sent instead, neither is
// set and nothing happens here.
void ConnectionOption::runFollowup(const Followup& followup) {
    if (followup.status) {
        owner_.onStatusCallback(followup.code, followup.value1, followup.value2);
    }
    if (followup.connect) {
        const int connected = owner_.connectAfterProbe();
        if (connected == 0) {
            return;
        }
        owner_.onStatusCallback(kTidewellStatusError, 0, 0);
        if (connected == ConnectionOptionOwner::kAttemptEnded) {
            // The device answered after the attempt ended (it timed out waiting, or was stopped):
            // that stop was reported, and nothing else failed.
            TDWL_LOG(Log::kEvent, "TDWL2: %s answered after the attempt ended: %s, this=%p",
                     followup.fromParam ? "getparam.cgi" : "sysinfo.cgi", followup.host.c_str(),
                     static_cast<const void*>(this));
        } else if (followup.fromParam) {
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

void ConnectionOption::HttpGetParam(std::uint32_t status, const std::uint8_t* data, std::uint32_t length, bool admin) {
    onParam(0, status, data, length, admin);
}

// Chooses the next step from the reply: connect at once, ask for the admin parameters, or ask for
// the viewer parameters. What the owner must hear is only collected in next under the lock and
// delivered at the end.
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
            // The return value picks the route: an old kind is translated from this reply alone,
            // the other kind needs its viewer parameters first. Whether the text could be read
            // comes back separately in parsed, which is tested first.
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
                    // Provisional path and port 554. A good admin reply replaces both in
                    // onParam(); a failed one leaves them in probed_, where needSysInfoLocked()
                    // counts them as known.
                    probed_.rtspPort = kRTSPDefaultPort;
                    probedFlag_ = true;
                    // The cancel must come before the send; after it, it would clear the new
                    // request's number and disconnect it.
                    cancelLocked();
                    if (sendRequestLocked(kAdminParamPath, Reply::adminParam) != 0) {
                        TDWL_LOG(Log::kError, "TDWL2: HttpGetSysInfo, admin getparam request failed: %s, this=%p", host,
                                 self);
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
            case 401:
                fail(kTidewellStatusAuthFailed, 0);
                break;
            case 407:
                // value1 tells the two authentication failures apart: 0 for the device's own 401,
                // 1 for a proxy's 407.
                fail(kTidewellStatusAuthFailed, 1);
                break;
            case 404:
            case 500:
                fail(kTidewellStatusError, kTidewellErrorSysInfoNotFound);
                break;
            case 999:
                fail(kTidewellStatusError, kTidewellErrorSysInfoIncomplete);
                break;
            default:
                fail(kTidewellStatusError, 0);
                break;
            }
            TDWL_LOG(Log::kError, "TDWL2: eOnStop, HttpGetSysInfo Error: %s/%s, http status=%d, this=%p", host,
                     "sysinfo.cgi", static_cast<int>(status), self);
        }
    }
    runFollowup(next);
}

// The last step of a probe for both kinds of parameter reply: an accepted reply ends in a connect
// or a reported failure, with no further request.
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
                    // probed_ takes the path with its slash, while the device record below takes
                    // it without the first character, because fillModelRecord() puts a "/" in
                    // front again: "/live.sdp" is stored as "live.sdp" and comes back as
                    // "/live.sdp".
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
                // Derives the model kind from deviceInfo_, and so must finish before runFollowup()
                // lets the owner connect.
                applyParam();
                next.connect = true;
                next.fromParam = true;
            }
        }
        // Covers an HTTP error as well as a 200 whose text could not be parsed; the latter is
        // reported as kTidewellStatusError with value1 0.
        if (!parsedOk) {
            next.status = true;
            next.code = status == 401 || status == 407 ? kTidewellStatusAuthFailed : kTidewellStatusError;
            next.value1 = status == 407 ? 1 : 0;
            next.probeError = true;
            cancelLocked();
            TDWL_LOG(Log::kError, "TDWL2: eOnStop, HttpGetParam, error: %s-%s, this=%p", host_.c_str(), "getparam.cgi",
                     static_cast<const void*>(this));
        }
    }
    runFollowup(next);
}

bool ConnectionOption::parseViewerParam(std::string_view text) {
    // The capabilities are read first because seamless_ is an input of the parse below, and
    // applyModel() later picks the model kind from both flags. They stay changed even if that
    // parse fails.
    rtspCapability_ = DepSysInfo_HasCapability(text, "capability_protocol_rtsp");
    if (!skipSeamless_) {
        seamless_ = DepSysInfo_HasCapability(text, "capability_localstorage_seamless");
    }
    std::uint16_t sipPort = 0;
    std::string serial;
    if (!DepSysInfo_ParseParam(deviceInfo_, text, channel_, streamIndex_, &sipPort, &serial, seamless_)) {
        return false;
    }
    // Filled only after a successful parse, so a bad reply leaves the previous talk block in
    // place. copyField() cuts a text that does not fit and zeroes the rest of the field.
    copyField(talkBlock_.host, host_);
    copyField(talkBlock_.serialNumber, serial);
    talkBlock_.sipPort = sipPort;
    copyField(talkBlock_.user, user_);
    copyField(talkBlock_.password, password_);
    return true;
}

}  // namespace QNTR
