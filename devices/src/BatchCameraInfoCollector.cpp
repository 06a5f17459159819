/*
 * Fetches a camera's parameters over its CGI interface, turns the answer into a CameraInfo record,
 * stores it and announces the outcome. Both forms of collection build a URL and meet in collect(),
 * whose completion parses and stores through fileAnswer() under lock_ and then, with the lock
 * released, ends in notifyCompleteWithStatus(). Renaming and output switching take another path:
 * they go through the shared CameraCommander, and its two callbacks lead to the same notification.
 * So cancel(), which acts on requester_, covers collections but not those commands.
 */
#include "BatchCameraInfoCollector.h"

#include "AppState.h"
#include "CameraCommander.h"
#include "CameraDataManager.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "ParameterParser.h"
#include "platform/NotificationCenter.h"

namespace devices {

BatchCameraInfoCollector::BatchCameraInfoCollector() : requester_(false) {}

BatchCameraInfoCollector& BatchCameraInfoCollector::sharedObject() {
    static BatchCameraInfoCollector shared;  // thread-safe, once-only initialisation
    return shared;
}

void BatchCameraInfoCollector::collectCameraWithDeviceID(const std::string& deviceID) {
    const auto info = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    if (!info || info->deviceType != ConnectionInfo::kCamera)
        return;
    // Fields the record lacks go on as empty strings, so a camera stored without a user name or
    // password is still asked.
    collectCameraWithDeviceID(deviceID, info->IP.value_or(""), info->port, info->useHTTPS, info->username.value_or(""),
                              info->password.value_or(""));
}

void BatchCameraInfoCollector::collectCameraWithDeviceID(const std::string& deviceID, const std::string& IP,
                                                         std::int64_t port, bool useHTTPS, const std::string& username,
                                                         const std::string& password) {
    // The slash before cgi-bin is supplied here, so the base URL has to come without one at its
    // end.
    const std::string url =
        CameraCommander::baseURL(IP, port, useHTTPS) + "/cgi-bin/viewer/getparam.cgi?" + kCollectQuery;
    // The false marks this as the newer request form, the one for which collect() answers a 404
    // with a second attempt.
    collect(deviceID, url, username, password, false, IP, port, useHTTPS);
}

void BatchCameraInfoCollector::collectOldModelCameraWithDeviceID(const std::string& deviceID, const std::string& IP,
                                                                 std::int64_t port, bool useHTTPS,
                                                                 const std::string& username,
                                                                 const std::string& password) {
    const std::string url = CameraCommander::baseURL(IP, port, useHTTPS) + "/cgi-bin/admin/getparam.cgi";
    // The true ends the fallback chain: a 404 to this request is reported, so one collection sends
    // at most these two forms.
    collect(deviceID, url, username, password, true, IP, port, useHTTPS);
}

void BatchCameraInfoCollector::collect(const std::string& deviceID, const std::string& url, const std::string& username,
                                       const std::string& password, bool older, std::string IP, std::int64_t port,
                                       bool useHTTPS) {
    // The completion runs after this call has returned, so it holds its own copies of the strings
    // instead of the caller's references. Address, port and scheme are kept along with the
    // credentials because the fallback must build a new URL from them.
    requester_.send({url, username, password, false},
                    [this, deviceID, username, password, older, IP = std::move(IP), port, useHTTPS](DeviceReply reply) {
                        if (reply.ok()) {
                            std::shared_ptr<CameraInfo> info;
                            {
                                std::lock_guard lock(lock_);
                                info = fileAnswer(deviceID, reply.body);
                            }
                            // Posted without the lock: an observer may well start the next
                            // collection, or run queued replies, from inside its handler.
                            notifyCompleteWithStatus(reply.status, deviceID, info, kCameraInfoCollectCompleted);
                            return;
                        }
                        // The requester logged the error and the status.
                        if (reply.status == 404 && !older) {
                            // Nothing is posted for this first 404; the second request reports for
                            // both, so observers see a single outcome.
                            collectOldModelCameraWithDeviceID(deviceID, IP, port, useHTTPS, username, password);
                            return;
                        }
                        // Reached by every other failure, and by a 404 to the older form. No
                        // record goes along.
                        notifyCompleteWithStatus(reply.status, deviceID, kCameraInfoCollectCompleted);
                    });
}

std::shared_ptr<CameraInfo> BatchCameraInfoCollector::fileAnswer(const std::string& deviceID, const std::string& body) {
    // Bytes go to the parser as they came: it reads the ASCII keys and keeps values' bytes, so
    // an answer that is not valid UTF-8 reads as its ASCII parts would.
    if (body.empty())
        return nullptr;
    std::shared_ptr<CameraInfo> info = CameraInfoParser::parseCameraInfoFromResponse(body);
    // The live collection and the notification share this one record, so an observer that changes
    // it changes the stored one too.
    appcore::AppState::shared().withCameraInfoCollection(
        [&](platform::Dictionary& collection) { collection.set(deviceID, platform::Value(info)); });
    // Runs after the collection callback has returned, but still under lock_, which collect()
    // holds around this whole method.
    CameraDataManager::addRefName(info->RefName, info->Model, info->MAC, info->FirmwareVersion, deviceID);
    return info;
}

// Encoding keeps a name from breaking up the query: "A&B" goes out as "A%26B" and cannot start a
// second parameter. The success callback is given no status, so 200 is reported in its place.
void BatchCameraInfoCollector::updateCameraName(const std::string& name, const std::string& deviceID) {
    CameraCommander::sharedObject().sendCommand(
        "setparam.cgi?system_hostname=" + percentEncodeQueryValue(name), "admin", deviceID, "",
        [this, deviceID](const std::string&) { notifyCompleteWithStatus(200, deviceID, kUpdateCameraNameCompleted); },
        [this, deviceID](long status, const std::string&) {
            notifyCompleteWithStatus(status, deviceID, kUpdateCameraNameCompleted);
        });
}

void BatchCameraInfoCollector::setCameraDO(const std::string& index, const std::string& state,
                                           const std::string& deviceID) {
    // Index "0" and state "1" give "setdo.cgi?do0=1".
    CameraCommander::sharedObject().sendCommand(
        "setdo.cgi?do" + percentEncodeQueryValue(index) + "=" + percentEncodeQueryValue(state), "dido", deviceID, "",
        [this, deviceID](const std::string&) { notifyCompleteWithStatus(200, deviceID, kSetCameraDOCompleted); },
        [this, deviceID](long status, const std::string&) {
            notifyCompleteWithStatus(status, deviceID, kSetCameraDOCompleted);
        });
}

void BatchCameraInfoCollector::notifyCompleteWithStatus(long status, const std::string& deviceID,
                                                        std::shared_ptr<CameraInfo> object,
                                                        const std::string& notificationName) {
    platform::Dictionary userInfo;
    userInfo.set("DeviceID", platform::Value(deviceID));
    userInfo.set("Status", platform::Value(status));
    // The "Object" key is left out when there is no record. A good but empty answer also ends here
    // without one, so observers must test for the key and not rely on the status alone.
    if (object)
        userInfo.set("Object", platform::Value(std::move(object)));
    // Replies are handled on the main queue already; observers registered with a queue get the
    // notification as a task there.
    platform::NotificationCenter::defaultCenter().post(notificationName, this, std::move(userInfo));
}

void BatchCameraInfoCollector::notifyCompleteWithStatus(long status, const std::string& deviceID,
                                                        const std::string& notificationName) {
    notifyCompleteWithStatus(status, deviceID, nullptr, notificationName);
}

void BatchCameraInfoCollector::cancel() { requester_.cancel(); }

}  // namespace devices
