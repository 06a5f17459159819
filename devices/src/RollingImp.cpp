/*
 * Finds a working route to each requested device and keeps watching it. A request taken from the
 * queue is answered from its record, or its device is looked up anew, which fills the record and
 * starts probes; their answers settle the record's rollingType and reach the caller through the
 * callback. The keep-alive timer then tests the routes found, relay ones excepted, clears those
 * that fail and queues silent new attempts for devices without a route. This work runs in handlers
 * polled by run(), so construction goes Worker, timers, proxy, thread, and the release takes them
 * down in reverse.
 */
#include "RollingImp.h"

#include "DeviceClientLog.h"
#include "DeviceTLSPolicy.h"
#include "HTTPClientObj.h"
#include "Worker.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

namespace devices {
namespace {

// Indexed by route type, so the order must follow the enumerators; the probe loop also uses 1 to 4
// as indexes.
constexpr const char* kRouteNames[5] = {"NONE", "LAN", "PUBLIC", "P2P", "RELAY"};
// Upper bound of a record's backOffTicks, counted in keep-alive timer ticks.
constexpr std::uint32_t kMaxBackOffTicks = 6;
// Stands for a probe that could not be sent or was answered by another device. It must differ from
// 0, which means unanswered, and from 200.
constexpr std::uint32_t kStatusFailed = 999;

// Cuts the text to N - 1 characters and zero-fills the rest, so the field always ends in a zero
// and keeps nothing of a longer earlier value.
template <std::size_t N>
void copyText(char (&field)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// An address of 0 becomes an empty text, which usableHost later refuses, so a route without an
// address fails without a connection.
void copyAddress(char (&field)[64], std::uint32_t networkOrder) {
    in_addr address{};
    address.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    if (networkOrder == 0 || ::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
        copyText(field, "");
        return;
    }
    copyText(field, text);
}

// A host the probes may go to: a route without an address is stored as an empty text, and the
// all-zero address would reach this very machine.
bool usableHost(const char* host) { return host != nullptr && host[0] != '\0' && std::strcmp(host, "0.0.0.0") != 0; }

}  // namespace

// Takes the quoted value after the device ID tag and compares it whole. The serial number tag
// counts only when the device ID tag is absent, not when its value differs. For
// "system_info_deviceid='Q123'" followed by a line end, start is 22 and end is 27, so the 4
// characters from 22 are compared.
bool matchDeviceID(std::string_view body, std::string_view deviceID) {
    static constexpr std::string_view kDeviceIDTag = "system_info_deviceid='";
    static constexpr std::string_view kSerialTag = "system_info_serialnumber='";
    std::size_t start = body.find(kDeviceIDTag);
    if (start != std::string_view::npos) {
        start += kDeviceIDTag.size();
    } else {
        start = body.find(kSerialTag);
        if (start == std::string_view::npos) {
            return false;
        }
        start += kSerialTag.size();
    }
    const std::size_t end = body.find("\r\n", start);
    // With end == start the character before end would be the tag's own opening quote, and the
    // length end - 1 - start would wrap below zero; hence that test comes before the quote test.
    if (end == std::string_view::npos || end == start || body[end - 1] != '\'') {
        return false;
    }
    return body.substr(start, end - 1 - start) == deviceID;
}

RollingImp::RollingImp(t_device_rolling_callback callback, void* user, std::string registerServerIP,
                       int registerServerPort, bool p2pOnly, std::string cgiPath, std::string query,
                       const DeviceRollingSettings& settings)
    : callback_(callback),
      user_(user),
      registerServerIP_(std::move(registerServerIP)),
      registerServerPort_(registerServerPort),
      p2pOnly_(p2pOnly),
      cgiPath_(std::move(cgiPath)),
      query_(std::move(query)),
      settings_(settings),
      access_(settings.p2p ? settings.p2p : makeAccessWithoutRegisterServer()) {
    worker_ = std::make_unique<QNTR::Worker>(false);
    requestTimer_ = std::make_unique<boost::asio::steady_timer>(worker_->ioService());
    keepAliveTimer_ = std::make_unique<boost::asio::steady_timer>(worker_->ioService());

    // Without a list the proxy still runs, without P2P servers; its probes then fail.
    proxy_ = access_->makeViewerProxy(access_->getP2PServerList(registerServerIP_, registerServerPort_, true), true);
    if (proxy_ && proxy_->start() != 0) {
        deviceClientLog("DeviceRolling: the P2P proxy did not start; P2P routes will fail");
    }

    // Arming before the thread exists is harmless to the order of work: the handlers wait until
    // run() polls the Worker.
    armRequestTimer(settings_.firstRequestDelay);
    armKeepAliveTimer(settings_.firstKeepAliveDelay);
    try {
        auto body = [this] { run(); };
        thread_ = settings_.startThread ? settings_.startThread(body) : std::thread(body);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the proxy started above has to be
        // stopped here.
        requestTimer_.reset();
        keepAliveTimer_.reset();
        if (proxy_) {
            proxy_->stop();
        }
        throw;
    }
}

// Must run on a thread other than the engine's, so not from within the callback: the join would
// wait for its own thread.
RollingImp::~RollingImp() {
    stop_.store(1);
    if (thread_.joinable()) {
        thread_.join();
    }
    // The engine thread destroyed every client on its way out; no handler runs any more.
    {
        std::lock_guard lock(mapLock_);
        records_.clear();
    }
    if (proxy_) {
        proxy_->stop();
    }
    // The timers refer to the Worker's I/O service and so must go before it.
    requestTimer_.reset();
    keepAliveTimer_.reset();
    worker_.reset();
}

// Requests wait in arrival order, and repeated ones for the same device are kept as separate
// entries.
void RollingImp::enqueue(RollingRequest request) {
    std::lock_guard lock(requestLock_);
    requests_.push_back(std::move(request));
}

// Attempts started later pick up the new value; relay URLs already built keep the old one.
void RollingImp::setSessionID(std::string sessionID) {
    std::lock_guard lock(requestLock_);
    sessionID_ = std::move(sessionID);
}

// Polls, frees finished clients, then checks the stop flag, so a release waits for the handler in
// progress and at most one sleep. An exception from a handler is logged here instead of ending the
// thread.
void RollingImp::run() {
    for (;;) {
        try {
            worker_->poll();
        } catch (const std::exception& e) {
            deviceClientLog(std::string("DeviceRolling: a handler failed: ") + e.what());
        }
        // Clients are destroyed here rather than in their completion, which is still being called
        // by the client it retires.
        retired_.clear();
        if (stop_.load() != 0) {
            break;
        }
        std::this_thread::sleep_for(settings_.loopSleep);
    }
    // The last pass: a client's sockets close on their Worker's run thread, which is this one, so
    // every client goes here, in flight or retired, before the release destroys the Worker.
    for (auto& [raw, client] : active_) {
        client->disconnect();
    }
    active_.clear();
    for (auto& client : retired_) {
        client->disconnect();
    }
    retired_.clear();
}

// A wait fires once, so onRequestTimer has to arm the next one. Setting a new expiry cancels a
// wait still pending; its handler then gets operation_aborted and does nothing, which keeps a
// single chain of ticks.
void RollingImp::armRequestTimer(std::chrono::milliseconds delay) {
    requestTimer_->expires_after(delay);
    requestTimer_->async_wait([this](const boost::system::error_code& ec) {
        if (ec != boost::asio::error::operation_aborted) {
            onRequestTimer();
        }
    });
}

void RollingImp::armKeepAliveTimer(std::chrono::milliseconds delay) {
    keepAliveTimer_->expires_after(delay);
    keepAliveTimer_->async_wait([this](const boost::system::error_code& ec) {
        if (ec != boost::asio::error::operation_aborted) {
            onKeepAliveTimer();
        }
    });
}

// Once the stop flag is set no further callback starts. The response is null for failures and for
// answers given from a stored record.
void RollingImp::report(int status, const t_device_rolling_camera_info* info, const char* response) {
    if (stop_.load() == 0 && callback_ != nullptr) {
        callback_(user_, status, info, response);
    }
}

// With cgiPath_ "/c", query "a=1" and device "Q1" the result is "/c?a=1&cameraID=Q1"; an empty
// query gives "/c?cameraID=Q1".
std::string RollingImp::directURL(const std::string& deviceID, const std::string& query) const {
    if (query.empty()) {
        return cgiPath_ + "?cameraID=" + deviceID;
    }
    return cgiPath_ + "?" + query + "&cameraID=" + deviceID;
}

// Handles at most one request per tick. The next wait is armed after the work, so the period
// counts from the end of a lookup, not from its start.
void RollingImp::onRequestTimer() {
    if (stop_.load() != 0) {
        return;
    }
    RollingRequest request;
    {
        std::lock_guard lock(requestLock_);
        if (requests_.empty()) {
            armRequestTimer(settings_.requestPeriod);
            return;
        }
        request = std::move(requests_.front());
        requests_.pop_front();
    }

    // The pointer stays good after the lock is released: std::map does not move its elements on
    // insertion, and records are removed only after the engine thread has ended.
    t_device_rolling_camera_info* known = nullptr;
    {
        std::lock_guard lock(mapLock_);
        auto it = records_.find(request.deviceID);
        if (it != records_.end()) {
            known = &it->second;
        }
    }

    // Force 0 is content with a stored record and starts no probe, whatever rollingType it holds.
    // Force 1 looks the device up again and reports; force 2 does the same silently.
    if (known != nullptr && request.force == 0) {
        known->userData = request.userData;
        report(eStatusOK, known, nullptr);
    } else if (auto camera = access_->getCameraInfo(registerServerIP_, registerServerPort_, request.deviceID, true)) {
        const std::uint16_t tunnelPort = proxy_ ? proxy_->addCamera(*camera) : 0;
        t_device_rolling_camera_info* info = nullptr;
        {
            std::lock_guard lock(mapLock_);
            auto [it, inserted] = records_.try_emplace(request.deviceID);
            // Only a new record is zeroed. An existing one keeps its rollingType and backOffTicks,
            // so that repeated failures can lengthen the wait across attempts.
            if (inserted) {
                std::memset(&it->second, 0, sizeof it->second);
            }
            info = &it->second;
        }
        info->p2pHTTPPort = proxy_ ? proxy_->getServicePort(LocalViewerProxy::kServiceHTTP) : 0;
        info->p2pRTSPPort = proxy_ ? proxy_->getServicePort(LocalViewerProxy::kServiceRTSP) : 0;
        info->p2pHTTPSPort = tunnelPort;
        copyText(info->userName, request.userName);
        copyText(info->password, request.password);
        info->userData = request.userData;
        fillCameraInfo(*info, *camera);
        // The record is the one of the request's device, also when the register server spells
        // the ID otherwise: the probes match the answers against it.
        copyText(info->deviceID, request.deviceID);
        if (p2pOnly_) {
            probeP2POnly(info, request.force < 2);
        } else {
            probeAllRoutes(info, request.force < 2);
        }
    } else if (request.force < 2) {
        // A failed lookup is reported with a temporary record that is not stored, valid only
        // during the callback. An existing record stays as it was, and a silent request ends here
        // without a report.
        t_device_rolling_camera_info bare;
        std::memset(&bare, 0, sizeof bare);
        copyText(bare.deviceID, request.deviceID);
        copyText(bare.userName, request.userName);
        copyText(bare.password, request.password);
        bare.userData = request.userData;
        report(eGetCameraInfoError, &bare, nullptr);
    }
    if (stop_.load() == 0) {
        armRequestTimer(settings_.requestPeriod);
    }
}

// Leaves the tunnel ports, the route type and the back-off alone; onRequestTimer sets the ports
// itself, and the probes decide the rest.
void RollingImp::fillCameraInfo(t_device_rolling_camera_info& info, const P2PCameraRecord& camera) {
    copyText(info.deviceID, camera.cameraID);
    copyText(info.firmwareVersion, camera.firmwareVersion);
    copyAddress(info.lanIP, camera.lanIP);
    info.lanHTTPPort = camera.lanHTTPPort;
    info.lanRTSPPort = camera.lanRTSPPort;
    info.lanHTTPSPort = camera.lanHTTPSPort;
    copyAddress(info.publicIP, camera.publicIP);
    info.publicHTTPPort = camera.publicHTTPPort;
    info.publicRTSPPort = camera.publicRTSPPort;
    info.publicHTTPSPort = camera.publicHTTPSPort;
    copyAddress(info.relayIP, camera.relayServerIP);
    copyAddress(info.relayCameraIP, camera.relayCameraIP);
    info.relayHTTPPort = camera.relayHTTPPort;
    info.relayRTSPPort = camera.relayRTSPPort;
    info.relayHTTPSPort = camera.relayHTTPSPort;
}

// Returns false before a request is running, and the caller then has to handle the failure itself.
// On true the completion delivers the result later, on the engine thread.
bool RollingImp::send(const char* routeName, const char* host, std::uint32_t port, const std::string& url,
                      const t_device_rolling_camera_info& info, Completion completion) {
    if (!usableHost(host) || port == 0 || port > 65535) {
        return false;
    }
    // The device itself answers on every route but the relay's: its certificate is checked
    // against the pin kept by its ID, whatever address the route has this time.
    if (useHTTPS_ && std::strcmp(routeName, kRouteNames[eRELAY]) != 0) {
        pinCloudDeviceRoute(info.deviceID, host, static_cast<int>(port));
    }
    auto client = std::make_unique<QNTR::HTTPClientObj>(worker_.get(), useHTTPS_);
    if (client->connect(host, info.userName, info.password, static_cast<int>(port)) != 0) {
        return false;
    }
    // The handler identifies its client by plain pointer, because ownership passes to active_
    // below.
    QNTR::HTTPClientObj* raw = client.get();
    auto onReply = [this, raw, completion = std::move(completion)](std::uint32_t status, const std::uint8_t* data,
                                                                   std::uint32_t length, std::intptr_t) {
        // A whole body comes with its terminating zero counted in the length.
        std::string_view body;
        if (data != nullptr && length > 0) {
            // A length of 4 for "abc" gives a body of 3 characters.
            body = std::string_view(reinterpret_cast<const char*>(data), length - 1);
        }
        // The completion reads the body first; only then is the client moved to retired_, where it
        // lives on until run() clears the list.
        completion(status, body);
        auto it = active_.find(raw);
        if (it != active_.end()) {
            retired_.push_back(std::move(it->second));
            active_.erase(it);
        }
    };
    const QNTR::Network::HTTP::t_httprequest_option options{
        QNTR::Network::HTTP::kHTTPRequestOptionSize, {1, 0, 1}, 0, 0, settings_.probeTimeoutSeconds};
    // Entered before the request starts, so that the completion finds the client to retire.
    active_.emplace(raw, std::move(client));
    if (raw->asyncRequest(url.c_str(), nullptr, 0, std::move(onReply), &options, false) != 0) {
        active_.erase(raw);
        return false;
    }
    deviceClientLog(std::string("DeviceRolling: ") + routeName + " " + host + ":" + std::to_string(port) + " " +
                    maskedURL(url));
    return true;
}

// Sends all four probes at once. Their completions share one attempt object, which lives until the
// last of them is gone, even when the outcome was settled earlier.
void RollingImp::probeAllRoutes(t_device_rolling_camera_info* info, bool report) {
    auto attempt = std::make_shared<CallBackStatus>();
    attempt->report = report;

    const std::string deviceID = info->deviceID;
    const std::string direct = directURL(deviceID, query_);
    std::string sessionID;
    {
        // Copied under the lock because setSessionID may replace the text from another thread.
        std::lock_guard lock(requestLock_);
        sessionID = sessionID_;
    }
    // Unlike the direct URL, this one names the camera's address and LAN HTTP port, since the
    // request goes to the relay's host. The port is the HTTP one even when the probe itself uses
    // HTTPS.
    std::string relay = cgiPath_ + "?";
    if (!query_.empty()) {
        relay += query_ + "&";
    }
    relay += std::string("cameraIP=") + info->relayCameraIP + "&servicePort=" + std::to_string(info->lanHTTPPort) +
             "&sessionID=" + sessionID + "&cameraID=" + deviceID;

    struct Route {
        const char* host;
        std::uint32_t port;
        const std::string* url;
    };
    // Entry 0 is a filler that makes the index equal the route type. The URL pointers refer to
    // locals and are used only within the loop below.
    const Route routes[5] = {
        {nullptr, 0, nullptr},
        {info->lanIP, useHTTPS_ ? info->lanHTTPSPort : info->lanHTTPPort, &direct},
        {info->publicIP, useHTTPS_ ? info->publicHTTPSPort : info->publicHTTPPort, &direct},
        {"127.0.0.1", useHTTPS_ ? info->p2pHTTPSPort : info->p2pHTTPPort, &direct},
        {info->relayIP, useHTTPS_ ? info->relayHTTPSPort : info->relayHTTPPort, &relay},
    };
    // A probe that fails at once cannot end the attempt early, as the routes after it still read
    // 0. If all four fail to be sent, the fourth one reports the error.
    for (int r = 1; r <= 4; ++r) {
        const bool sent = send(kRouteNames[r], routes[r].host, routes[r].port, *routes[r].url, *info,
                               [this, attempt, info, r](std::uint32_t status, std::string_view body) {
                                   onProbeResponse(attempt, info, r, status, body);
                               });
        if (!sent) {
            // Counted as failed now, so that the attempt still ends in exactly one outcome.
            onProbeResponse(attempt, info, r, kStatusFailed, {});
        }
    }
}

// Settles an attempt as answers arrive in any order. The first LAN, public or P2P answer from the
// right device wins immediately; a relay answer wins only once P2P has failed. If relay answers
// 200 first, nothing is decided; when P2P then ends with 999, relay wins, even with LAN still
// unanswered.
void RollingImp::onProbeResponse(const std::shared_ptr<CallBackStatus>& attempt, t_device_rolling_camera_info* info,
                                 int route, std::uint32_t status, std::string_view body) {
    // Answers arriving after the outcome are dropped, so one attempt reports at most once and a
    // slower route does not replace the winner.
    if (attempt->done) {
        return;
    }
    attempt->status[route] = status;
    if (status == 200 && route == eRELAY) {
        // Kept as a copy because the relay may be judged in a later call, when this body view is
        // no longer available.
        attempt->relayBody.assign(body);
    }
    auto win = [&](int type, const std::string& text) {
        // The route goes into the record only once the answer is known to be this device's.
        info->rollingType = type;
        // A success resets the back-off, so a route lost later is looked for again at the next
        // tick that finds the device without one.
        info->backOffTicks = 1;
        attempt->done = true;
        if (attempt->report) {
            this->report(eStatusOK, info, text.c_str());
        }
    };
    if (route >= eLAN && route <= eP2P && status == 200) {
        if (matchDeviceID(body, info->deviceID)) {
            win(route, std::string(body));
            return;
        }
        // An answer from another device counts as a failure, which for P2P also lets a waiting
        // relay answer win.
        attempt->status[route] = kStatusFailed;
    }
    const std::uint32_t p2p = attempt->status[eP2P];
    if (attempt->status[eRELAY] == 200 && p2p != 0 && p2p != 200) {
        if (matchDeviceID(attempt->relayBody, info->deviceID)) {
            win(eRELAY, attempt->relayBody);
            return;
        }
        attempt->status[eRELAY] = kStatusFailed;
    }
    // A route still at 0 keeps the attempt open; its answer will call this method again.
    for (int r = 1; r <= 4; ++r) {
        if (attempt->status[r] == 0) {
            return;
        }
    }
    info->rollingType = eNONE;
    // Successive failures raise the wait from 0 to 1, 2 and so on up to 6 ticks, where it stays.
    if (info->backOffTicks < kMaxBackOffTicks) {
        ++info->backOffTicks;
    }
    attempt->done = true;
    if (attempt->report) {
        report(eGetCGIError, info, nullptr);
    }
}

// With a single route there is nothing to weigh, so no shared attempt is needed and the one answer
// or send failure is the outcome.
void RollingImp::probeP2POnly(t_device_rolling_camera_info* info, bool report) {
    const std::string url = directURL(info->deviceID, query_);
    const bool sent = send(kRouteNames[eP2P], "127.0.0.1", useHTTPS_ ? info->p2pHTTPSPort : info->p2pHTTPPort, url,
                           *info, [this, info, report](std::uint32_t status, std::string_view body) {
                               onP2PProbeResponse(info, report, status, body);
                           });
    if (!sent) {
        onP2PProbeResponse(info, report, kStatusFailed, {});
    }
}

void RollingImp::onP2PProbeResponse(t_device_rolling_camera_info* info, bool report, std::uint32_t status,
                                    std::string_view body) {
    if (status == 200 && matchDeviceID(body, info->deviceID)) {
        info->rollingType = eP2P;
        if (report) {
            const std::string text(body);
            this->report(eStatusOK, info, text.c_str());
        }
        return;
    }
    info->rollingType = eNONE;
    if (report) {
        this->report(eGetCGIError, info, nullptr);
    }
}

void RollingImp::onKeepAliveTimer() {
    if (stop_.load() != 0) {
        return;
    }
    {
        // The map lock is held over the whole walk. That respects the rule about callbacks, since
        // keepAlive and its completion change the record without reporting.
        std::lock_guard lock(mapLock_);
        for (auto& [deviceID, info] : records_) {
            if (info.rollingType != eNONE) {
                // Starts the count afresh for the day the route is lost: with a back-off of 1, the
                // next tick after the loss queues an attempt.
                info.tickCount = 0;
                keepAlive(&info);
                continue;
            }
            ++info.tickCount;
            // At or past the back-off: a count that ran on while an attempt was still out must
            // not skip the device for good.
            if (info.backOffTicks != 0 && info.tickCount >= info.backOffTicks) {
                std::lock_guard requestLock(requestLock_);
                // Force 2 gives a fresh lookup and silent probes. The stored login and userData go
                // along because onRequestTimer writes them back into the record.
                requests_.push_back(RollingRequest{deviceID, info.userName, info.password, 2, info.userData});
                info.tickCount = 0;
            }
        }
    }
    armKeepAliveTimer(settings_.keepAlivePeriod);
}

// Sends one request over the current route and judges it by status alone, without matching the
// device ID. A failure only clears rollingType; the following timer ticks then lead to a new
// attempt.
void RollingImp::keepAlive(t_device_rolling_camera_info* info) {
    const char* host = nullptr;
    std::uint32_t port = 0;
    switch (info->rollingType) {
    case eLAN:
        host = info->lanIP;
        port = useHTTPS_ ? info->lanHTTPSPort : info->lanHTTPPort;
        break;
    case ePUBLIC:
        host = info->publicIP;
        port = useHTTPS_ ? info->publicHTTPSPort : info->publicHTTPPort;
        break;
    case eP2P:
        host = "127.0.0.1";
        port = useHTTPS_ ? info->p2pHTTPSPort : info->p2pHTTPPort;
        break;
    default:
        return;  // relay routes are not kept alive
    }
    char line[200];
    std::snprintf(line, sizeof line, "Do keep alive %s %s ", kRouteNames[info->rollingType], info->deviceID);
    deviceClientLog(line);
    // Asks for two short fields instead of repeating query_; without a query the URL carries just
    // the cameraID.
    const std::string url =
        directURL(info->deviceID, query_.empty() ? std::string() : "system_info_serialnumber&system_info_deviceid");
    // Captures the record itself, which outlasts the completion because records go only after the
    // engine thread has ended.
    const bool sent = send("keep-alive", host, port, url, *info, [info](std::uint32_t status, std::string_view) {
        if (status != 200) {
            info->rollingType = eNONE;
        }
    });
    if (!sent) {
        info->rollingType = eNONE;
    }
}

}  // namespace devices
