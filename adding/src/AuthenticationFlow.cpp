/*
 * Asks devices again with new credentials and sorts the answers into added, refused and failed. An
 * apply call registers its devices with job_ and sends one request for each to the camera or
 * server collector; the replies come back as notifications through handle(), so observing must be
 * on. A server that accepts also starts the substation walk on the same job, which keeps the
 * attempt open. When the job ends, ended() updates the queue and the shared records and passes a
 * summary to the end handler.
 */
#include "AuthenticationFlow.h"

#include "AddingLog.h"
#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "CollectorReplies.h"
#include "ConnectionInfoManager.h"
#include "ManualAddFlow.h"
#include "ServerDataManager.h"

#include <algorithm>

namespace adding {

using devices::BatchCameraInfoCollector;
using devices::BatchServerInfoCollector;
using devices::ConnectionInfo;
using devices::ConnectionInfoManager;

namespace {

// Forwards to the shared collector. Nothing is returned here: the answer arrives later as a
// notification that handle() matches by device ID. The flow takes the interface by reference, so
// another implementation can stand in for this one.
class CollectorCameraRequests : public CameraRequests {
public:
    void collectCamera(const std::string& deviceID, const std::string& ip, std::int64_t port, bool useHTTPS,
                       const std::string& username, const std::string& password) override {
        BatchCameraInfoCollector::sharedObject().collectCameraWithDeviceID(deviceID, ip, port, useHTTPS, username,
                                                                           password);
    }
};

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Keeps the order of arrival and ignores repeats, which would otherwise inflate the counts in the
// summary.
void addOnce(std::vector<std::string>& ids, const std::string& id) {
    if (!contains(ids, id)) {
        ids.push_back(id);
    }
}

}  // namespace

CameraRequests& sharedCameraRequests() {
    static CollectorCameraRequests requests;
    return requests;
}

// Chooses what the user is told from three counts; failures outrank refusals. With 2 remaining, 1
// failed and 2 refused, the title counts 3 devices, the message names the 2 that need
// verification, and the ending is FailureAlert with CONTINUE and tag 1. With 0, 1, 0 the title is
// the one for a single device and the ending is FailureAlertLast with go_to_liveview and tag 0.
// Refusals alone give the banner; with neither, the ending is AllAdded when nothing remains and
// Waiting otherwise.
AttemptSummary summarizeAttempt(std::size_t remaining, std::size_t failed, std::size_t authRequired) {
    AttemptSummary s;
    s.remaining = remaining;
    s.failed = failed;
    s.authRequired = authRequired;
    if (failed > 0) {
        if (authRequired > 0) {
            // No singular form is needed here: at least one failure and one refusal make two or
            // more.
            s.titleKey = "failed_to_add_x_devices";
            s.titleNumber = static_cast<long>(failed + authRequired);
            if (authRequired == 1) {
                s.messageKey = "check_your_network_settings_1_device_need_verification";
            } else {
                s.messageKey = "check_your_network_settings_x_devices_need_verification";
                s.messageNumber = static_cast<long>(authRequired);
            }
        } else {
            if (failed == 1) {
                s.titleKey = "failed_to_add_1_device";
            } else {
                s.titleKey = "failed_to_add_x_devices";
                s.titleNumber = static_cast<long>(failed);
            }
            s.messageKey = "check_your_network_settings";
        }
        // Refused devices stay queued, so with refusals there is always a page left.
        const bool last = authRequired == 0 && remaining == 0;
        s.ending = last ? AttemptEnding::FailureAlertLast : AttemptEnding::FailureAlert;
        s.buttonKey = last ? "go_to_liveview" : "CONTINUE";
        s.alertTag = last ? 0 : 1;
    } else if (authRequired > 0) {
        s.ending = AttemptEnding::CredentialsBanner;
        s.messageKey = "user_name_or_password_is_incorrect";
    } else {
        s.ending = remaining == 0 ? AttemptEnding::AllAdded : AttemptEnding::Waiting;
    }
    return s;
}

// walk_ works on the same job_ as the device requests, so one end handler covers both. That
// handler holds this, so the flow must stay at its address while the job can call it.
AuthenticationFlow::AuthenticationFlow(ServerRequests& serverRequests, CameraRequests& cameraRequests)
    : cameraRequests_(cameraRequests), walk_(job_, serverRequests) {
    job_.setEndHandler([this](BatchJob& job) { ended(job); });
}

// Observing stops first so that no further reply is handled during destruction, then the job,
// whose handler points here, is cancelled.
AuthenticationFlow::~AuthenticationFlow() {
    stopObserving();
    job_.cancel();
}

// The map is shared with the caller, who sees the credentials written and the records erased here.
// Null becomes an empty map because the other methods use infos_ without a check.
void AuthenticationFlow::setConnectionInfos(std::shared_ptr<ConnectionInfoMap> infos) {
    infos_ = infos != nullptr ? std::move(infos) : std::make_shared<ConnectionInfoMap>();
}

bool AuthenticationFlow::setCredentials(const std::string& deviceID, const std::string& username,
                                        const std::string& password) {
    const auto record = infos_->find(deviceID);
    if (record == infos_->end()) {
        return false;
    }
    record->second.username = username;
    record->second.password = password;
    return true;
}

bool AuthenticationFlow::applyDevice(const std::string& deviceID) { return applyToAllDevices({deviceID}); }

bool AuthenticationFlow::applyToAll(const std::string& username, const std::string& password) {
    // Checked before any credentials are written: a running attempt reads the record again when it
    // switches to HTTPS and would send the new ones halfway through.
    if (job_.isRunning() || queue_.empty()) {
        return false;
    }
    for (const std::string& id : queue_) {
        setCredentials(id, username, password);
    }
    return applyToAllDevices(queue_);
}

// Returns true once requests have gone out, which says nothing about their result. Repeated IDs
// are asked once and IDs without a record are logged and skipped; if none is left, the state of
// the previous attempt stays untouched.
bool AuthenticationFlow::applyToAllDevices(const std::vector<std::string>& deviceIDs) {
    if (job_.isRunning()) {
        return false;
    }
    std::vector<std::string> ids;
    for (const std::string& id : deviceIDs) {
        if (infos_->count(id) != 0 && !contains(ids, id)) {
            ids.push_back(id);
        } else if (infos_->count(id) == 0) {
            addingLog("credentials: no record for " + id + "; not asked");
        }
    }
    if (ids.empty()) {
        return false;
    }
    attempt_ = ids;
    succeeded_.clear();
    failed_.clear();
    authRequired_.clear();
    walk_.reset();
    // Every request is waited for before the first is sent: a collector that answers at once
    // still finds it outstanding.
    for (const std::string& id : ids) {
        job_.expect(RequestKind::Information, id);
    }
    // Goes over the local copy on purpose. deviceIDs may be queue_ itself, and both queue_ and
    // attempt_ change in ended(), which can come early if a collector answers at once.
    for (const std::string& id : ids) {
        send(id);
    }
    return true;
}

// The record must exist, as at() throws otherwise. Unset address or credentials are sent as empty
// strings. Everything is read from the record at this moment, which is how a changed port or NTLM
// setting takes effect on the next send.
void AuthenticationFlow::send(const std::string& deviceID) {
    const ConnectionInfo& record = infos_->at(deviceID);
    const std::string ip = record.IP.value_or(std::string());
    const std::string username = record.username.value_or(std::string());
    const std::string password = record.password.value_or(std::string());
    if (record.deviceType == ConnectionInfo::kVideoServer) {
        BatchServerInfoCollector::sharedObject().collectServerInfoWithIP(ip, record.port, record.useHTTPS, username,
                                                                         password, record.useNTLM, deviceID);
    } else {
        cameraRequests_.collectCamera(deviceID, ip, record.port, record.useHTTPS, username, password);
    }
}

std::int64_t AuthenticationFlow::queuedJobsCount() const {
    std::int64_t count = 0;
    // The walk shares the job, so only IDs that belong to this attempt are counted.
    for (const std::string& id : job_.outstandingIDs(RequestKind::Information)) {
        count += contains(attempt_, id) ? 1 : 0;
    }
    return count;
}

void AuthenticationFlow::startObserving() {
    // A second subscription would deliver each reply twice, so calling this again while observing
    // does nothing.
    if (tokens_.empty()) {
        tokens_ = observeCollectorReplies([this](const platform::Notification& n) { handle(n); });
    }
}

void AuthenticationFlow::stopObserving() { stopObservingCollectorReplies(tokens_); }

// Returns true when the notification was used, by the walk or by this attempt, and false when it
// is left to others.
bool AuthenticationFlow::handle(const platform::Notification& notification) {
    if (!job_.isRunning()) {
        return false;
    }
    // The substation walk's own requests first.
    if (walk_.handle(notification)) {
        return true;
    }
    const std::optional<InformationReply> reply = informationReplyOf(notification, "credentials");
    if (!reply) {
        return false;
    }
    const std::string& id = reply->completion.deviceID;
    // Only the attempt's own devices, each once: a reply for another device stores nothing.
    if (!contains(attempt_, id) || !job_.isOutstanding(RequestKind::Information, id)) {
        return false;
    }
    if (infos_->find(id) == infos_->end()) {
        // The caller dropped the record meanwhile: nothing to store.
        job_.complete(RequestKind::Information, id, false);
        addOnce(failed_, id);
        return true;
    }
    // A reply that does not fit the record leaves the request outstanding, so a later one that
    // fits can still settle it.
    if (!replyMatchesRecord(*reply, *infos_, "credentials")) {
        return false;
    }
    informationCompleted(id, reply->completion.status, notification.userInfo.find("Object"));
    return true;
}

// Moves a device that answered over HTTP to its HTTPS port and asks again. A server's port comes
// from ServerDataManager, a camera's from the CameraInfo in the reply; when neither gives one,
// port stays 0 and the range check refuses it. True means a new request is out under the same ID;
// false means the caller must fail the device.
bool AuthenticationFlow::switchToHTTPS(const std::string& deviceID, const platform::Value* object) {
    ConnectionInfo& record = infos_->at(deviceID);
    std::int64_t port = 0;
    if (record.deviceType == ConnectionInfo::kVideoServer) {
        port = devices::ServerDataManager::httpsPortForDeviceID(deviceID);
    } else if (object != nullptr) {
        if (const auto info = object->object<devices::CameraInfo>()) {
            port = info->HTTPSPort;
        }
    }
    if (port <= 0 || port > 65535) {
        addingLog("credentials: " + deviceID + " named no HTTPS port; failed");
        return false;
    }
    // The record takes the new values before the lookup, because the question is whether a device
    // is already stored under the HTTPS port.
    record.useHTTPS = true;
    record.port = port;
    if (ConnectionInfoManager::hasConnectionInfo(record)) {
        addingLog("credentials: " + record.IP.value_or(std::string()) + ":" + std::to_string(port) +
                  " is stored already; " + deviceID + " failed");
        return false;
    }
    addingLog("credentials: " + deviceID + " asked again over HTTPS on port " + std::to_string(port));
    send(deviceID);
    return true;
}

void AuthenticationFlow::informationCompleted(const std::string& deviceID, std::int64_t status,
                                              const platform::Value* object) {
    ConnectionInfo& record = infos_->at(deviceID);
    // The device answered, but not over the kind of connection this flow wants. HTTP where HTTPS
    // is wanted gets one more request; HTTPS where HTTP is wanted fails at once. After a switch
    // the record matches useHTTPS_, so the next 200 goes on to the success branch and the device
    // is not switched again.
    if (status == 200 && record.useHTTPS != useHTTPS_) {
        if (!record.useHTTPS && switchToHTTPS(deviceID, object)) {
            // Still outstanding: the answer over HTTPS is the one that counts.
            return;
        }
        addOnce(failed_, deviceID);
        job_.complete(RequestKind::Information, deviceID, false);
        return;
    }
    if (status == 200) {
        addOnce(succeeded_, deviceID);
        addOnce(lastAdded_, deviceID);
        if (!ConnectionInfoManager::addConnectionInfo(record, deviceID)) {
            addingLog("credentials: the record of " + deviceID + " could not be stored");
        }
        if (record.deviceType == ConnectionInfo::kVideoServer) {
            // Asked before this reply is counted, so the attempt goes on with the walk.
            walk_.startAtServer(deviceID, true);
        }
    } else if (status == 401) {
        addOnce(authRequired_, deviceID);
        if (record.deviceType == ConnectionInfo::kVideoServer) {
            // The record of a refused device outlives the attempt, so the next try with this
            // server is sent without NTLM.
            record.useNTLM = false;
        }
    } else {
        addOnce(failed_, deviceID);
    }
    // Comes last because it can end the job, and ended() reads the lists filled above and then
    // clears them. A refusal is completed as unsuccessful too.
    job_.complete(RequestKind::Information, deviceID, status == 200);
}

void AuthenticationFlow::ended(BatchJob& job) {
    // Devices that never answered before the bound failed.
    for (const std::string& id : job.failedIDs(RequestKind::Information)) {
        // Refused devices were also completed as unsuccessful, so they are left out here;
        // otherwise they would count both as refused and as failed.
        if (contains(attempt_, id) && !contains(succeeded_, id) && !contains(authRequired_, id)) {
            addOnce(failed_, id);
        }
    }
    // Gathered before the records are erased below, since the device type is read from them. Video
    // servers are left out.
    std::vector<std::string> cameras;
    for (const std::string& id : succeeded_) {
        const auto record = infos_->find(id);
        if (record != infos_->end() && record->second.deviceType == ConnectionInfo::kCamera) {
            cameras.push_back(id);
        }
    }
    ManualAddFlow::addToLayoutSetting(cameras);

    // Added and failed devices leave the queue, refused ones stay with their records for another
    // try. If A answers 200, B 401 and C not at all, the queue keeps B, and the summary gets 1
    // remaining, 1 failed and 1 refused.
    auto gone = [&](const std::string& id) { return contains(succeeded_, id) || contains(failed_, id); };
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), gone), queue_.end());
    for (const std::string& id : succeeded_) {
        infos_->erase(id);
    }
    for (const std::string& id : failed_) {
        infos_->erase(id);
    }
    // Taken after the queue has shrunk, so that remaining counts what is still to do, and before
    // the lists are cleared.
    AttemptSummary summary = summarizeAttempt(queue_.size(), failed_.size(), authRequired_.size());
    summary.succeeded = succeeded_.size();
    summary.addedIDs = succeeded_;
    addingLog("End Add Camera: Success " + std::to_string(succeeded_.size()) + ", Fail " +
              std::to_string(failed_.size()) + ", AuthFail " + std::to_string(authRequired_.size()));
    addingLog("Remaining " + std::to_string(queue_.size()));
    succeeded_.clear();
    failed_.clear();
    authRequired_.clear();
    attempt_.clear();
    if (endHandler_) {
        // The lists are already empty, so nothing the handler starts is wiped afterwards. It runs
        // from a copy, so that replacing endHandler_ from inside the call does not destroy the
        // function being run.
        EndHandler handler = endHandler_;
        handler(summary);
    }
}

}  // namespace adding
