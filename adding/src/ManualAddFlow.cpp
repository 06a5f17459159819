/*
 * Adds one device by address and reports a single outcome. start files a connection record under a
 * new ID and asks a collector for the device's information; the reply comes back as a notification
 * through handle to informationCompleted, which stores the record on status 200. A camera then
 * gets its tiles, while a server continues with walk_, which shares job_ with this class. When the
 * job ends, ended turns the remembered status into a Result. Replies arrive only between
 * startObserving and stopObserving.
 */
#include "ManualAddFlow.h"

#include "AddingLog.h"
#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "CollectorReplies.h"
#include "ConnectionInfoManager.h"
#include "LayoutReturn.h"

#include "platform/MainQueue.h"

#include <algorithm>
#include <charconv>

namespace adding {

using devices::BatchCameraInfoCollector;
using devices::BatchServerInfoCollector;
using devices::ConnectionInfo;
using devices::ConnectionInfoManager;

ManualAddFlow::ManualAddFlow(ServerRequests& serverRequests) : walk_(job_, serverRequests) {
    job_.setEndHandler([this](BatchJob& job) { ended(job); });
}

// Both callbacks capture this, so the replies are cut off first and the job is then cancelled.
ManualAddFlow::~ManualAddFlow() {
    stopObserving();
    job_.cancel();
}

// False means nothing was sent and no result will follow. True means only that the request went
// out; the outcome comes through the result handler.
bool ManualAddFlow::start(const ManualAddInput& input) {
    if (job_.isRunning()) {
        return false;
    }
    std::int64_t port = 0;
    const auto [ptr, ec] = std::from_chars(input.port.data(), input.port.data() + input.port.size(), port);
    // The whole text has to be a number: "80a" parses as 80 but stops at the "a", and empty text
    // or a value beyond 64 bits sets ec.
    if (ec != std::errc() || ptr != input.port.data() + input.port.size()) {
        return false;
    }
    // A new ID for each add lets handle reject a late reply that belongs to an earlier one.
    deviceIDToAdd_ = manualadd::newDeviceID();
    // Cleared so that a run that gets no answer is not judged by the status of the run before.
    informationStatus_ = 0;
    informationAnswered_ = false;
    walk_.reset();

    ConnectionInfo record;
    record.IP = input.address;
    record.port = port;
    record.username = input.username;
    record.password = input.password;
    record.useHTTPS = input.useHTTPS;
    const std::string id = deviceIDToAdd_;
    // The expected request and the record are both entered before the collector is called, because
    // handle accepts a reply only if it is outstanding and matches the stored record.
    job_.expect(RequestKind::Information, id);
    if (input.kind == manualadd::DeviceKind::Camera) {
        record.deviceType = ConnectionInfo::kCamera;
        connectionInfos_[id] = record;
        BatchCameraInfoCollector::sharedObject().collectCameraWithDeviceID(id, input.address, port, input.useHTTPS,
                                                                           input.username, input.password);
    } else {
        record.deviceType = ConnectionInfo::kVideoServer;
        record.useNTLM = false;
        // A server's record names the server itself as its owner.
        record.ownerDeviceID = id;
        connectionInfos_[id] = record;
        BatchServerInfoCollector::sharedObject().collectServerInfoWithIP(input.address, port, input.useHTTPS,
                                                                         input.username, input.password, false, id);
    }
    return true;
}

void ManualAddFlow::startObserving() {
    // Repeated calls must not subscribe twice, or each reply would be handled twice.
    if (tokens_.empty()) {
        tokens_ = observeCollectorReplies([this](const platform::Notification& n) { handle(n); });
    }
}

void ManualAddFlow::stopObserving() { stopObservingCollectorReplies(tokens_); }

// Returns true only when the notification was used by this add. Replies for another ID, replies no
// longer outstanding and replies that do not fit the record are left alone.
bool ManualAddFlow::handle(const platform::Notification& notification) {
    if (!job_.isRunning()) {
        return false;
    }
    // The walk's own requests (a substation's name, information or topology) first.
    if (walk_.handle(notification)) {
        return true;
    }
    const std::optional<InformationReply> reply = informationReplyOf(notification, "add by address");
    if (!reply) {
        return false;
    }
    if (reply->completion.deviceID != deviceIDToAdd_ || !job_.isOutstanding(RequestKind::Information, deviceIDToAdd_)) {
        return false;
    }
    if (!replyMatchesRecord(*reply, connectionInfos_, "add by address")) {
        return false;
    }
    informationCompleted(reply->completion.deviceID, reply->completion.status);
    return true;
}

// The answer is noted before anything else, since completing the job can lead to ended, which
// reads it.
void ManualAddFlow::informationCompleted(const std::string& deviceID, std::int64_t status) {
    informationAnswered_ = true;
    informationStatus_ = status;
    ConnectionInfo& record = connectionInfos_[deviceID];
    if (status == 401) {
        record.useNTLM = false;
    }
    if (status == 200) {
        // start does not clear this list, so several adds in a row collect here for the layout
        // screen.
        lastAddedDeviceIDs_.push_back(deviceID);
        if (!ConnectionInfoManager::addConnectionInfo(record, deviceID)) {
            addingLog("add by address: the record of " + deviceID + " could not be stored");
        }
        if (record.deviceType == ConnectionInfo::kCamera) {
            addToLayoutSetting({deviceID});
        } else {
            // Asked before the information reply is counted, so the job goes on with the walk.
            walk_.startAtServer(deviceID, true);
        }
    }
    // Last on purpose: it can end the job and run the result handler, so the storing, the tiles
    // and the start of the walk have to be done by then.
    job_.complete(RequestKind::Information, deviceID, status == 200);
}

// The device's own answer decides the outcome, not the job's: 200 gives Added, 401 gives
// CredentialsRefused, and a status such as 500 or no answer at all (status 0) gives Failed.
// timedOut is reported beside it and can be true together with Added.
void ManualAddFlow::ended(BatchJob& job) {
    Result result;
    result.deviceID = deviceIDToAdd_;
    result.status = informationStatus_;
    result.timedOut = job.hasTimedOut();
    if (informationAnswered_ && informationStatus_ == 200) {
        // A server stays added when a branch of its walk failed or timed out.
        result.outcome = Outcome::Added;
    } else if (informationAnswered_ && informationStatus_ == 401) {
        result.outcome = Outcome::CredentialsRefused;
    } else {
        result.outcome = Outcome::Failed;
    }
    if (resultHandler_) {
        // Called through a copy, so a handler that replaces resultHandler_ does not destroy the
        // function that is still running.
        ResultHandler handler = resultHandler_;
        handler(result);
    }
}

void ManualAddFlow::addToLayoutSetting(const std::vector<std::string>& deviceIDs) {
    for (const std::string& deviceID : deviceIDs) {
        const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(deviceID, std::nullopt);
        // A device without a camera record is logged and skipped, and the remaining IDs still get
        // their tiles.
        if (camera == nullptr) {
            addingLog("add by address: no camera record for " + deviceID + "; no tiles");
            continue;
        }
        addTilesOfDevice(deviceID, *camera, "add by address");
    }
}

}  // namespace adding
