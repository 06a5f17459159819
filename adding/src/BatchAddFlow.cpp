/*
 * Adds a batch of found devices by asking each one for its information and sorting the answers
 * into succeeded, failed and credentials-required lists. start() builds one record per device,
 * registers the requests with the shared job and sends them; replies come back through handle(),
 * which offers them to the walk first and then settles the pending device. When the last device is
 * settled, stored cameras get their tiles and stored servers are walked within the same job. The
 * job's end, normal or by its time bound, produces the one Result for the end handler. Replies
 * arrive only between startObserving() and stopObserving().
 */
#include "BatchAddFlow.h"

#include "AddingLog.h"
#include "BatchCameraInfoCollector.h"
#include "CameraInfo.h"
#include "CollectorReplies.h"
#include "BatchServerInfoCollector.h"
#include "ConnectionInfoManager.h"
#include "ManualAddFlow.h"
#include "ManualAddRules.h"
#include "ServerDataManager.h"

#include "platform/MainQueue.h"

#include <charconv>

namespace adding {

using devices::BatchCameraInfoCollector;
using devices::BatchServerInfoCollector;
using devices::ConnectionInfo;
using devices::ConnectionInfoManager;

namespace {

// A port text of 1 to 65535; 0 for anything else.
std::int64_t portOf(const batchadd::DeviceDictionary& device, const char* key) {
    // The whole text has to be a number: "8080" gives 8080, while "80a", " 80", "70000" and an
    // empty text all give 0. A number too large for 64 bits fails in from_chars and also gives 0.
    const auto found = device.find(key);
    if (found == device.end()) {
        return 0;
    }
    const std::string& text = found->second;
    std::int64_t port = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && ptr == text.data() + text.size() && port > 0 && port <= 65535 ? port : 0;
}

std::string textOf(const batchadd::DeviceDictionary& device, const char* key) {
    const auto found = device.find(key);
    return found == device.end() ? std::string() : found->second;
}

}  // namespace

// The walk is given this flow's job, so its requests keep the same batch open and the end handler
// runs after both.
BatchAddFlow::BatchAddFlow(ServerRequests& serverRequests)
    : walk_(job_, serverRequests), connectionInfos_(std::make_shared<ConnectionInfoMap>()) {
    job_.setEndHandler([this](BatchJob& job) { ended(job); });
}

BatchAddFlow::~BatchAddFlow() {
    stopObserving();
    job_.cancel();
}

// Returns false, with the state of the last batch untouched, when a batch is running or no device
// has an address and a usable port. In that case the end handler is not called, so the caller has
// to report the outcome itself.
bool BatchAddFlow::start(const std::vector<batchadd::DeviceDictionary>& devices, bool useHTTPS) {
    if (job_.isRunning()) {
        return false;
    }
    struct Chosen {
        std::string deviceID;
        ConnectionInfo record;
    };
    std::vector<Chosen> chosen;
    std::vector<std::string> unusable;
    for (const batchadd::DeviceDictionary& device : devices) {
        const std::string ip = textOf(device, "IP");
        const std::int64_t httpPort = portOf(device, "HTTPPort");
        const std::int64_t httpsPort = portOf(device, "HTTPSPort");
        // The ID is made new for each start, so a device chosen again in a later batch is tracked
        // under another ID.
        const std::string deviceID = manualadd::newDeviceID();
        ConnectionInfo record;
        record.IP = ip;
        record.username = "";
        record.password = "";
        record.deviceType =
            batchadd::isServerModel(textOf(device, "Model")) ? ConnectionInfo::kVideoServer : ConnectionInfo::kCamera;
        // HTTPS is used at once only if the search gave its port. With HTTPS wanted, HTTPPort "80"
        // and no HTTPSPort, the record starts as plain HTTP on 80 and informationCompleted()
        // switches it later.
        record.useHTTPS = useHTTPS && httpsPort != 0;
        record.port = record.useHTTPS ? httpsPort : httpPort;
        if (record.deviceType == ConnectionInfo::kVideoServer) {
            record.useNTLM = false;
            record.ownerDeviceID = deviceID;
        }
        if (ip.empty() || record.port == 0) {
            addingLog("LAN add: " + ip + " has no usable port; counted as failed");
            unusable.push_back(deviceID);
            continue;
        }
        chosen.push_back({deviceID, record});
    }
    if (chosen.empty()) {
        return false;
    }
    useHTTPS_ = useHTTPS;
    phaseEnded_ = false;
    succeeded_.clear();
    // Devices without a usable port are never asked, but they start out in the failed list so that
    // the result counts them.
    failed_ = unusable;
    authRequired_.clear();
    pending_.clear();
    walk_.reset();
    // Every request is counted before the first is sent, so no early answer can end the batch.
    for (const Chosen& c : chosen) {
        pending_.insert(c.deviceID);
        job_.expect(RequestKind::Information, c.deviceID);
    }
    // The record goes into the map before its request is sent, because handle() checks each reply
    // against it.
    for (const Chosen& c : chosen) {
        (*connectionInfos_)[c.deviceID] = c.record;
        request(c.deviceID, c.record);
    }
    return true;
}

void BatchAddFlow::request(const std::string& deviceID, const ConnectionInfo& record) {
    const std::string ip = record.IP.value_or("");
    if (record.deviceType == ConnectionInfo::kVideoServer) {
        BatchServerInfoCollector::sharedObject().collectServerInfoWithIP(ip, record.port, record.useHTTPS, "", "",
                                                                         false, deviceID);
    } else {
        BatchCameraInfoCollector::sharedObject().collectCameraWithDeviceID(deviceID, ip, record.port, record.useHTTPS,
                                                                           "", "");
    }
}

void BatchAddFlow::startObserving() {
    if (tokens_.empty()) {
        tokens_ = observeCollectorReplies([this](const platform::Notification& n) { handle(n); });
    }
}

void BatchAddFlow::stopObserving() { stopObservingCollectorReplies(tokens_); }

// Returns true only for a reply this batch used. An unknown, already settled or mismatching reply
// changes nothing here, and a device still pending goes on waiting.
bool BatchAddFlow::handle(const platform::Notification& notification) {
    if (!job_.isRunning()) {
        return false;
    }
    // The walk's own requests (a server's or substation's name, information or topology) first.
    if (walk_.handle(notification)) {
        return true;
    }
    const std::optional<InformationReply> reply = informationReplyOf(notification, "LAN add");
    if (!reply) {
        return false;
    }
    const std::string& deviceID = reply->completion.deviceID;
    if (pending_.count(deviceID) == 0 || !job_.isOutstanding(RequestKind::Information, deviceID)) {
        return false;
    }
    if (!replyMatchesRecord(*reply, *connectionInfos_, "LAN add")) {
        return false;
    }
    informationCompleted(deviceID, reply->completion.status, notification);
    return true;
}

void BatchAddFlow::informationCompleted(const std::string& deviceID, std::int64_t status,
                                        const platform::Notification& notification) {
    const auto found = connectionInfos_->find(deviceID);
    if (found == connectionInfos_->end()) {
        // The credential screen shares the map; a record taken out there counts as a failure.
        failed_.push_back(deviceID);
        deviceEnded(deviceID, false);
        return;
    }
    // This is a reference into the shared map, so changes made below are seen by the reply check
    // and by the credential screen.
    ConnectionInfo& record = found->second;
    if (status == 200) {
        // A device counts as added only once it has answered over the chosen protocol. A 200 over
        // HTTP while HTTPS was asked for leads to the second request below.
        if (record.useHTTPS == useHTTPS_) {
            succeeded_.push_back(deviceID);
            lastAddedDeviceIDs_.push_back(deviceID);
            if (!ConnectionInfoManager::addConnectionInfo(record, deviceID)) {
                addingLog("LAN add: the record of " + deviceID + " could not be stored");
            }
            deviceEnded(deviceID, true);
            return;
        }
        // HTTPS was asked for but the search gave no HTTPS port: the device was reached over HTTP
        // and its answer tells the port; the same request goes again over HTTPS.
        std::int64_t httpsPort = 0;
        // A server's port comes from the server data kept for its ID; a camera's comes from the
        // object in the reply, or else from the camera information kept for its ID.
        if (record.deviceType == ConnectionInfo::kVideoServer) {
            httpsPort = devices::ServerDataManager::httpsPortForDeviceID(deviceID);
        } else if (const platform::Value* object = notification.userInfo.find("Object");
                   object != nullptr && object->object<devices::CameraInfo>() != nullptr) {
            httpsPort = object->object<devices::CameraInfo>()->HTTPSPort;
        } else if (const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(deviceID, std::nullopt)) {
            httpsPort = camera->HTTPSPort;
        }
        ConnectionInfo secure = record;
        secure.useHTTPS = true;
        secure.port = httpsPort;
        if (httpsPort <= 0 || httpsPort > 65535 || ConnectionInfoManager::hasConnectionInfo(secure)) {
            addingLog("LAN add: " + deviceID + " cannot switch to HTTPS port " + std::to_string(httpsPort) +
                      (httpsPort > 0 ? " (already stored)" : "") + "; counted as failed");
            failed_.push_back(deviceID);
            deviceEnded(deviceID, false);
            return;
        }
        // The device stays pending and its request stays outstanding in the job, so the HTTPS
        // answer passes the checks in handle(). Its 200 then finds both HTTPS flags equal, which
        // stores the device and prevents a further round.
        record = secure;
        request(deviceID, record);
        return;
    }
    // The record stays in the map, where the credential screen can take it up again.
    if (status == 401) {
        authRequired_.push_back(deviceID);
        if (record.deviceType == ConnectionInfo::kVideoServer) {
            record.useNTLM = false;
        }
    } else {
        failed_.push_back(deviceID);
    }
    deviceEnded(deviceID, false);
}

void BatchAddFlow::deviceEnded(const std::string& deviceID, bool succeeded) {
    pending_.erase(deviceID);
    // The walk has to start before the last information request is completed; otherwise the job
    // would have nothing outstanding and could end before the servers are walked.
    if (pending_.empty()) {
        informationPhaseEnded(true);
    }
    job_.complete(RequestKind::Information, deviceID, succeeded);
}

void BatchAddFlow::informationPhaseEnded(bool walk) {
    // Runs once per batch, whether the last answer or the end of the job gets here first.
    if (phaseEnded_) {
        return;
    }
    phaseEnded_ = true;
    std::vector<std::string> cameras;
    std::vector<std::string> servers;
    for (const std::string& deviceID : succeeded_) {
        const auto stored = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
        // A device whose record could not be stored gets neither a tile nor a walk.
        if (stored == nullptr) {
            continue;
        }
        (stored->deviceType == ConnectionInfo::kCamera ? cameras : servers).push_back(deviceID);
    }
    ManualAddFlow::addToLayoutSetting(cameras);
    addingLog("End Add Camera: Success " + std::to_string(succeeded_.size()) + ", Fail " +
              std::to_string(failed_.size()) + ", AuthRequire " + std::to_string(authRequired_.size()));
    // With walk false the loop runs over an empty list, so servers are left unwalked.
    for (const std::string& deviceID : walk ? servers : std::vector<std::string>{}) {
        walk_.startAtServer(deviceID, true);
    }
}

void BatchAddFlow::ended(BatchJob& job) {
    Result result;
    result.timedOut = job.hasTimedOut();
    // Devices still silent at the bound fail; the ones that answered keep their tiles.
    for (const std::string& deviceID : pending_) {
        failed_.push_back(deviceID);
    }
    pending_.clear();
    // Reached when the job ends with devices still pending. With three cameras of which two
    // answered, those two get tiles here and the third is already in the failed list.
    if (!phaseEnded_) {
        // The job is over: no walk starts now (it would start a job of its own).
        informationPhaseEnded(false);
    }
    result.succeeded = succeeded_;
    result.failed = failed_;
    result.authRequired = authRequired_;
    if (endHandler_) {
        // The call goes through a copy, so the handler may be replaced while it runs.
        EndHandler handler = endHandler_;
        handler(result);
    }
}

// Appends, so the IDs added by the batch itself remain in front of those from the credential
// screen.
void BatchAddFlow::appendAddedDeviceIDs(const std::vector<std::string>& deviceIDs) {
    lastAddedDeviceIDs_.insert(lastAddedDeviceIDs_.end(), deviceIDs.begin(), deviceIDs.end());
}

}  // namespace adding
