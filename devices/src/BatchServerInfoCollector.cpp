// The message transport: URLs, requests, sending and classifying replies, notifications.
#include "BatchServerInfoCollector.h"

#include "AppState.h"
#include "CameraCommander.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceClientLog.h"
#include "FavoriteCameraInfoManager.h"
#include "StringCategories.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <cstdio>

namespace devices {
namespace {

// The characters a URL query may hold unescaped (letters, digits and !$&'()*+,-./:;=?@_~), the
// brackets of an IPv6 host kept as well.
bool allowedInURL(unsigned char c) {
    // Plain ASCII ranges keep the result independent of the locale. The percent sign is not in the
    // allowed set, so text that is already encoded would be encoded again ("%20" becomes "%2520");
    // pass raw text, and only once.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!$&'()*+,-./:;=?@_~[]").find(static_cast<char>(c)) != std::string_view::npos;
}

// Works on bytes, not characters: a two-byte UTF-8 letter such as C3 A9 becomes "%C3%A9". Colons
// and slashes pass through, so a whole URL can be given.
std::string percentEncodeURL(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Plain char may be signed; without this cast a byte above 0x7F could give a negative
        // index into kHex below.
        const auto c = static_cast<unsigned char>(ch);
        if (allowedInURL(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High half first, then low: a space, 0x20, gives "%20".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// A JSON string's content: quote, backslash and every control character escaped, so the value
// stays one valid JSON string and no CR or LF reaches the header.
std::string jsonEscape(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        // The comparison with 0x20 needs the unsigned value. As a signed char, each byte of a
        // UTF-8 sequence would be negative and be taken for a control character.
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace

BatchServerInfoCollector& BatchServerInfoCollector::sharedObject() {
    // Allocated once and never deleted, so the collector is not destroyed at program exit and
    // references to it stay valid until the end.
    static BatchServerInfoCollector* const collector = new BatchServerInfoCollector();
    return *collector;
}

BatchServerInfoCollector::BatchServerInfoCollector() : requester_(true) {}

std::string BatchServerInfoCollector::messageURLOfDeviceID(const std::string& deviceID) {
    const auto info = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    std::string base;
    std::string path;
    // Only a video server record fills the two parts; otherwise both stay empty and just the
    // joining slash is returned.
    if (info && info->deviceType == ConnectionInfo::kVideoServer) {
        base = CameraCommander::baseURL(info->IP.value_or(""), info->port, info->useHTTPS);
        path = kMessagePath;
    }
    return percentEncodeURL(base + "/" + path);
}

std::string BatchServerInfoCollector::messageURLOfIP(const std::string& IP, std::int64_t port, bool useHTTPS) {
    return percentEncodeURL(CameraCommander::baseURL(IP, port, useHTTPS) + "/" + kMessagePath);
}

std::optional<std::string> BatchServerInfoCollector::tunnelHeaderValue(
    const std::optional<std::vector<std::string>>& parentSubstationIDs,
    const std::optional<std::string>& substationID) {
    // A missing parent list and an empty one differ: missing means no header, empty means a path
    // of the substation alone.
    if (!parentSubstationIDs || !substationID)
        return std::nullopt;
    std::string path;
    // Parents are joined in list order with the substation last: parents "1" and "2" with
    // substation "3" give S_{1}/S_{2}/S_{3}.
    for (const std::string& parent : *parentSubstationIDs)
        path += "S_{" + parent + "}/";
    path += "S_{" + *substationID + "}";
    return "{\"target\":\"" + jsonEscape(path) + "\"}";
}

ServerRequest BatchServerInfoCollector::requestWithURL(const std::string& url, const std::string& message,
                                                       bool useNTLM) {
    return requestWithURL(url, message, useNTLM, std::nullopt, std::nullopt);
}

ServerRequest BatchServerInfoCollector::requestWithURL(
    const std::string& url, const std::string& message, bool useNTLM,
    const std::optional<std::vector<std::string>>& parentSubstationIDs,
    const std::optional<std::string>& substationID) {
    // User name and password stay empty here; the overload that takes a device ID fills them in
    // afterwards.
    ServerRequest request;
    request.method = "POST";
    request.url = url;
    request.useNTLM = useNTLM;
    // No "Cookie" header at all: the session's cookies are never sent to a server.
    request.headers.emplace_back("Content-Type", "application/xml");
    request.headers.emplace_back("AuthType", useNTLM ? "AD" : "digest");
    // Without a tunnel value the header is left out altogether, not sent empty.
    if (auto target = tunnelHeaderValue(parentSubstationIDs, substationID))
        request.headers.emplace_back("Tunnel-Headers", std::move(*target));
    // The message must not carry an XML declaration of its own, since XML allows one only at the
    // very start.
    request.body = std::string(kXMLDeclaration) + message;
    return request;
}

ServerRequest BatchServerInfoCollector::requestWithURL(const std::string& url, const std::string& message,
                                                       const std::string& deviceID) {
    const auto info = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    // An unknown device still gets a request, marked as digest and without credentials.
    if (!info)
        return requestWithURL(url, message, false);
    // A substation record without a parent list is given an empty one, so its own ID still
    // produces the tunnel header.
    ServerRequest request =
        info->isSubstation
            ? requestWithURL(url, message, info->useNTLM,
                             info->parentSubstationIDs.value_or(std::vector<std::string>{}), info->substationID)
            : requestWithURL(url, message, info->useNTLM);
    request.username = info->username.value_or("");
    request.password = info->password.value_or("");
    return request;
}

std::int64_t BatchServerInfoCollector::parseServerErrorCode(std::string_view reply) {
    const auto code = appcore::substringBetweenStartTag(reply, "<Code>", "</Code>");
    // A reply without the element and one whose code is 0 both give 0, so callers cannot tell them
    // apart.
    return code ? appcore::leadingInteger(*code) : 0;
}

// Takes the request by value so that its strings and body can be moved instead of copied.
DeviceRequest BatchServerInfoCollector::deviceRequestOf(ServerRequest request) {
    DeviceRequest r;
    r.url = std::move(request.url);
    r.username = std::move(request.username);
    r.password = std::move(request.password);
    r.server = true;
    r.ntlm = request.useNTLM;
    r.method = std::move(request.method);
    r.headers = std::move(request.headers);
    r.body = std::move(request.body);
    return r;
}

// Each reply takes one of three ways out: refused inside a 200, success, or failure. Each runs its
// handler first, if there is one, and then posts exactly one notification.
void BatchServerInfoCollector::performSessionTaskForRequest(ServerRequest request, const std::string& deviceID,
                                                            const std::optional<std::string>& MAC,
                                                            const std::string& notificationName, Handler success,
                                                            Handler failure) {
    DeviceRequest r = deviceRequestOf(std::move(request));
    // The requester calls back on the main queue and never after cancel(); the collector
    // outlives it (it owns it), so `this` is safe there.
    requester_.send(std::move(r), [this, deviceID, MAC, notificationName, success = std::move(success),
                                   failure = std::move(failure)](DeviceReply reply) {
        ServerReply out{reply.status, std::move(reply.body), std::move(reply.error)};
        if (out.error.empty() && out.status == 200) {
            // A refusal arrives as an ordinary 200, so the body has to be searched before success
            // is declared. Any other code in a 200 still counts as success and is left to the
            // handler.
            if (parseServerErrorCode(out.body) == kPermissionRefused) {
                deviceClientLog("Error: operation refused by the server (80260004)");
                out.error = "refused";
                if (failure)
                    failure(out);
                // The server's code is posted in place of 200, so observers can tell a refusal
                // from a success by the status.
                notifyCompleteWithStatus(kPermissionRefused, deviceID, MAC, notificationName);
                return;
            }
            if (success)
                success(out);
            notifyCompleteWithStatus(200, deviceID, MAC, notificationName);
            return;
        }
        // A transport error keeps its own text; an answer with a bad status has none yet and gets,
        // for example, "HTTP 500".
        if (out.error.empty())
            out.error = "HTTP " + std::to_string(out.status);
        out.body.clear();  // the body of a failed answer is not read
        if (failure)
            failure(out);
        notifyCompleteWithStatus(out.status, deviceID, MAC, notificationName);
    });
}

void BatchServerInfoCollector::notifyCompleteWithStatus(std::int64_t status, const std::string& deviceID,
                                                        const std::optional<std::string>& MAC,
                                                        const std::string& notificationName, platform::Value userInfo) {
    platform::Dictionary info;
    info.set("DeviceID", platform::Value(deviceID));
    info.set("MAC", platform::Value(MAC.value_or("")));
    info.set("Status", platform::Value(status));
    // The key is present even when no value was given, holding an empty string, so observers can
    // read it without testing for it.
    info.set("UserInfo", userInfo.isNil() ? platform::Value(std::string()) : std::move(userInfo));
    // Queued, so observers run after the handler that came before has returned.
    platform::MainQueue::main().post([this, notificationName, info = std::move(info)]() mutable {
        // The dictionary is moved out of the closure, which is why the lambda is mutable and may
        // run only once.
        platform::NotificationCenter::defaultCenter().post(notificationName, this, std::move(info));
    });
}

// Acts on requests the requester still holds. A notification already posted to the main queue is
// not among them and is still delivered.
void BatchServerInfoCollector::cancel() { requester_.cancel(); }

void BatchServerInfoCollector::sendMessage(const std::string& deviceID, const std::string& message,
                                           const std::optional<std::string>& MAC, const std::string& notificationName,
                                           Handler success, Handler failure) {
    const std::string url = messageURLOfDeviceID(deviceID);
    // Passing the device ID as a string selects the overload that adds the tunnel header, the NTLM
    // flag and the credentials from the device's record.
    performSessionTaskForRequest(requestWithURL(url, message, deviceID), deviceID, MAC, notificationName,
                                 std::move(success), std::move(failure));
}

void storeServerChannelRecord(const std::string& deviceID, std::shared_ptr<CameraInfo> record) {
    // The MAC is the channel's key in the server's dictionary, so a record without one cannot be
    // filed.
    if (!record || !record->MAC)
        return;
    // The favourites' copy, for a server the live collection does not hold yet; read before the
    // collections lock is taken, so no store operation runs under it.
    const auto favourites = FavoriteCameraInfoManager::cameraInfosForDeviceID(deviceID);
    // Copying the server's channels, changing the copy and putting it back all happen in one
    // callback under the lock, so no other writer's channel is lost in between.
    appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& live) {
        platform::Dictionary channels;
        // A live entry wins over the favourites, even when it holds something other than a
        // dictionary; the channels then start empty. The favourites serve only when the entry is
        // missing or nil.
        if (const platform::Value* entry = live.find(std::string_view(deviceID)); entry && !entry->isNil()) {
            if (const platform::Dictionary* d = entry->dictionary())
                channels = *d;
        } else if (favourites) {
            channels = *favourites;
        }
        // The key is copied out first because the next line moves the record away, after which its
        // MAC could no longer be reached through it.
        const std::string key = *record->MAC;
        channels.set(key, platform::Value(std::move(record)));
        live.set(deviceID, platform::Value(std::move(channels)));
    });
}

void replaceServerChannels(const std::string& deviceID, platform::Dictionary channels) {
    // Nothing is merged: a channel absent from the new dictionary disappears from the live
    // collection. The dictionary is moved in, so the callback must run just once.
    appcore::AppState::shared().withCameraInfoCollection(
        [&](platform::Dictionary& live) { live.set(deviceID, platform::Value(std::move(channels))); });
}

}  // namespace devices
