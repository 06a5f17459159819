/*
 * Turns a device ID or a directly given address into a CGI URL and passes it, with user name,
 * password and a camera/server flag, to the commander's DeviceRequester. The URL builders are
 * static and keep no state: those given a device ID look its record up again on each call. An
 * empty string stands for "no usable URL" and is carried from base and path into the final URL, so
 * callers test for it before joining. Replies return through textDone or imageDone, which map one
 * DeviceReply onto the caller's success or failure callback.
 */
#include "CameraCommander.h"

#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceClientLog.h"
#include "DeviceRequester.h"

#include <QByteArray>

namespace devices {
namespace {

// The ASCII ranges are spelled out so that the result doesn't depend on the locale; bytes from
// 0x80 up match none of them and get escaped.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works on bytes, not characters: "é" in UTF-8 (C3 A9) becomes "%C3%A9". Neither predicate used
// here keeps "%", so text that is already encoded gets encoded again ("%20" becomes "%2520"); pass
// raw text and encode it once.
template <typename Keep>
std::string percentEncode(const std::string& text, Keep keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Plain char may be signed, and a negative value would index outside kHex. As unsigned,
        // 0xC3 splits into 12 and 3, giving "C3".
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// An IPv6 address goes into a URL in brackets (a zone's "%" escaped); names and IPv4 as they are.
std::string hostForURL(const std::string& host) {
    // The order matters: an empty host has no colon and returns here before front(), which is
    // undefined on an empty string, is evaluated. A host already in brackets is returned
    // untouched, zone included.
    if (host.find(':') == std::string::npos || host.front() == '[')
        return host;
    std::string out = "[";
    // "fe80::1%eth0" becomes "[fe80::1%25eth0]".
    for (const char c : host)
        out += c == '%' ? std::string("%25") : std::string(1, c);
    return out + "]";
}

// The slash is added only with a folder, so an empty permission leaves no double slash in the
// path. The permission counts as one segment: "a/b" becomes "a%2Fb/".
std::string folderPath(const std::string& permission) {
    return permission.empty() ? std::string() : percentEncodePathSegment(permission) + "/";
}

}  // namespace

std::string percentEncodePathSegment(const std::string& text) {
    return percentEncode(text, [](unsigned char c) {
        // The view's length excludes the literal's terminator, so a NUL byte isn't found and is
        // escaped as "%00".
        return unreserved(c) || std::string_view("!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

std::string percentEncodeQueryValue(const std::string& text) { return percentEncode(text, unreserved); }

CameraCommander::CameraCommander() : requester_(std::make_unique<DeviceRequester>(true)) {}

CameraCommander::~CameraCommander() = default;

CameraCommander& CameraCommander::sharedObject() {
    static CameraCommander shared;  // thread-safe, once-only initialisation
    return shared;
}

// The port is written even when it is the scheme's default, and there is no trailing slash, so
// what is appended must start with "/".
std::string CameraCommander::baseURL(const std::string& IP, std::int64_t port, bool useHTTPS) {
    return std::string(useHTTPS ? "https://" : "http://") + hostForURL(IP) + ":" + std::to_string(port);
}

std::string CameraCommander::baseURLofDeviceID(const std::string& deviceID) {
    const auto info = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    if (!info)
        return {};
    std::string url = baseURL(info->IP.value_or(""), info->port, info->useHTTPS);
    // Parents come first in their stored order, then the substation's own ID: parents A and B with
    // ID C give "/S_%7BA%7D/S_%7BB%7D/S_%7BC%7D". The braces are written already escaped, outside
    // the encoding call, because encoding them again would turn "%7B" into "%257B".
    if (info->isSubstation) {
        std::string path;
        for (const std::string& parent : info->parentSubstationIDs.value_or(ConnectionInfo::Strings{}))
            path += "S_%7B" + percentEncodePathSegment(parent) + "%7D/";
        path += "S_%7B" + percentEncodePathSegment(info->substationID.value_or("")) + "%7D";
        url += "/" + path;
    }
    return url;
}

// The command is inserted unescaped so that it can carry its own query: "video.jpg?channel=2" in
// "viewer" gives "/cgi-bin/viewer/video.jpg?channel=2". Values inside the query must therefore be
// encoded by the caller, with percentEncodeQueryValue.
std::string CameraCommander::commandPathToCamera(const std::string& command, const std::string& permission) {
    return "/cgi-bin/" + folderPath(permission) + command;
}

std::string CameraCommander::commandPathToServer(const std::string& command, const std::string& permission,
                                                 const std::string& cameraName) {
    // The camera path follows the channel's segment unchanged: "Front Door" gives
    // "/CamConfig/Front%20Door/cgi-bin/...".
    return "/CamConfig/" + percentEncodePathSegment(cameraName) + commandPathToCamera(command, permission);
}

std::string CameraCommander::commandPath(const std::string& command, const std::string& permission,
                                         const std::string& deviceID, const std::string& MAC) {
    const auto info = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    const std::int64_t type = info ? info->deviceType : ConnectionInfo::kCamera;
    if (type == ConnectionInfo::kCamera)
        return commandPathToCamera(command, permission);
    if (type != ConnectionInfo::kVideoServer)
        return {};
    // The MAC matters only here, to pick the channel of a video server; for a camera it is
    // ignored.
    const auto channel = CameraInfo::cameraInfoOfDeviceID(deviceID, MAC);
    if (!channel || !channel->Name || channel->Name->empty())
        return {};
    return commandPathToServer(command, permission, *channel->Name);
}

namespace {

// Needs both halves, since a base or a path alone would still look like a usable string. The log
// receives the maskedURL form, the caller the full URL.
std::string snapshotURL(const std::string& deviceID, const std::string& path) {
    const std::string base = CameraCommander::baseURLofDeviceID(deviceID);
    if (base.empty() || path.empty())
        return {};
    const std::string url = base + path;
    deviceClientLog(maskedURL(url));
    return url;
}

}  // namespace

std::string CameraCommander::snapshotURLofDeviceID(const std::string& deviceID, const std::string& MAC, long channel) {
    return snapshotURL(deviceID, commandPath("video.jpg?channel=" + std::to_string(channel), "viewer", deviceID, MAC));
}

std::string CameraCommander::snapshotURLofOldModelDeviceID(const std::string& deviceID, const std::string& MAC) {
    return snapshotURL(deviceID, commandPath("video.jpg", "", deviceID, MAC));
}

namespace {

// Either callback may be null; calling an empty std::function would throw, hence the tests. Both
// are moved into the closure so that they outlive the call that started the request.
DeviceRequester::Done textDone(CameraCommander::Success success, CameraCommander::Failure failure) {
    return [success = std::move(success), failure = std::move(failure)](DeviceReply reply) {
        if (reply.ok()) {
            if (success)
                success(reply.body);
        } else if (failure) {
            failure(reply.status, reply.error);
        }
    };
}

// A reply that is ok can still end in failure when its body doesn't decode. That failure carries
// the reply's own status, so a caller must not take a successful status in it as proof of a
// picture.
DeviceRequester::Done imageDone(CameraCommander::ImageSuccess success, CameraCommander::Failure failure) {
    return [success = std::move(success), failure = std::move(failure)](DeviceReply reply) {
        if (!reply.ok()) {
            if (failure)
                failure(reply.status, reply.error);
            return;
        }
        QImage image;
        // fromRawData doesn't copy the bytes; this holds because reply lives until the lambda ends
        // and decoding finishes within this expression.
        if (!image.loadFromData(
                QByteArray::fromRawData(reply.body.data(), static_cast<qsizetype>(reply.body.size()))) ||
            image.isNull()) {
            deviceClientLog("Error: " + std::string(CameraCommander::kNotAnImage));
            if (failure)
                failure(reply.status, CameraCommander::kNotAnImage);
            return;
        }
        if (success)
            success(image);
    };
}

}  // namespace

void CameraCommander::sendCommand(const std::string& command, const std::string& permission,
                                  const std::string& deviceID, const std::string& MAC, Success success,
                                  Failure failure) {
    const auto info = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    // Decided before the URL is built: commandPath returns an empty path for these types too,
    // which would otherwise be reported as an unknown device.
    if (info && info->deviceType != ConnectionInfo::kCamera && info->deviceType != ConnectionInfo::kVideoServer)
        return;
    // Without a record, or for a server channel the registry does not know, the URL stays empty
    // and the requester fails the request at once as an unknown device.
    const std::string base = baseURLofDeviceID(deviceID);
    const std::string path = commandPath(command, permission, deviceID, MAC);
    // Both parts are required: without a record the base is empty, yet commandPath still returns
    // the camera form, and that path alone must not be sent.
    const std::string url = base.empty() || path.empty() ? std::string() : base + path;
    // Must come before the credentials are read, as info can't be dereferenced without a record.
    // The camera route serves here only to deliver the failure.
    if (!info) {
        sendRequestToCamera(url, "", "", std::move(success), std::move(failure));
        return;
    }
    const std::string user = info->username.value_or("");
    const std::string password = info->password.value_or("");
    // The type check at the top leaves only the video server for the else branch.
    if (info->deviceType == ConnectionInfo::kCamera)
        sendRequestToCamera(url, user, password, std::move(success), std::move(failure));
    else
        sendRequestToServer(url, user, password, std::move(success), std::move(failure));
}

// Uses only its arguments and doesn't consult the connection records, so it also works for a
// device that has none.
void CameraCommander::sendCommandToCamera(const std::string& command, const std::string& permission,
                                          const std::string& IP, std::int64_t port, bool useHTTPS,
                                          const std::string& username, const std::string& password, Success success,
                                          Failure failure) {
    sendRequestToCamera(baseURL(IP, port, useHTTPS) + commandPathToCamera(command, permission), username, password,
                        std::move(success), std::move(failure));
}

void CameraCommander::sendCommandToServer(const std::string& command, const std::string& permission,
                                          const std::string& IP, std::int64_t port, bool useHTTPS,
                                          const std::string& username, const std::string& password,
                                          const std::string& cameraName, Success success, Failure failure) {
    sendRequestToServer(baseURL(IP, port, useHTTPS) + commandPathToServer(command, permission, cameraName), username,
                        password, std::move(success), std::move(failure));
}

void CameraCommander::sendRequestToCamera(const std::string& url, const std::string& username,
                                          const std::string& password, Success success, Failure failure) {
    // The last field is false for a camera and true for a server, and is all that separates the
    // two variants. The URL's form isn't checked against it, so the caller must pick the matching
    // method.
    requester_->send({url, username, password, false}, textDone(std::move(success), std::move(failure)));
}

void CameraCommander::sendRequestToServer(const std::string& url, const std::string& username,
                                          const std::string& password, Success success, Failure failure) {
    requester_->send({url, username, password, true}, textDone(std::move(success), std::move(failure)));
}

// Differs from sendRequestToCamera only in the reply handler, which decodes the body. The
// credentials must be supplied even when the URL came from snapshotURLofDeviceID, which returns
// none.
void CameraCommander::downloadSnapshotFromCamera(const std::string& url, const std::string& username,
                                                 const std::string& password, ImageSuccess success, Failure failure) {
    requester_->send({url, username, password, false}, imageDone(std::move(success), std::move(failure)));
}

void CameraCommander::downloadSnapshotFromServer(const std::string& url, const std::string& username,
                                                 const std::string& password, ImageSuccess success, Failure failure) {
    requester_->send({url, username, password, true}, imageDone(std::move(success), std::move(failure)));
}

// Reaches text commands and snapshot downloads alike, since both go through requester_; on
// sharedObject() that includes requests started by other callers.
void CameraCommander::cancel() { requester_->cancel(); }

}  // namespace devices
