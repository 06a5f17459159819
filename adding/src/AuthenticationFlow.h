// The credential screen's attempts, without a window: the queue of devices that asked for
// credentials, the records shared with the LAN list, and what one apply does with them.
//
// An attempt sends one information request per applied device with the credentials written into
// its record. Only the device's own answer counts (BatchJob): 200 stores the record (a camera gets
// its tiles in "SingleCameraGroup", a server's substation tree is walked), 401 keeps the device
// queued, anything else fails it. A device that answered over HTTP while the user chose HTTPS is
// asked again on its HTTPS port, unless the store already holds that address and port (a failure).
// The attempt ends when every request has answered or the job's bound passes; the successes and
// failures then leave the queue and the records, and the ending says what the user is shown.
//
// Main thread only. Notifications are heard between startObserving() and stopObserving().
#pragma once

#include "BatchJob.h"
#include "ConnectionInfo.h"
#include "SubstationWalk.h"

#include "platform/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace adding {

// Every record of a batch by device ID, shared between the LAN-list screen and the
// credential screen and altered in place by both.
using ConnectionInfoMap = std::map<std::string, devices::ConnectionInfo>;

// How an attempt ends for the user.
enum class AttemptEnding {
    AllAdded,           // nothing queued, failed or refused: the success picture, then the screen goes
    FailureAlert,       // failures (some maybe refused): an alert that keeps the remaining pages
    FailureAlertLast,   // failures and nothing left: an alert that leaves for the live view
    CredentialsBanner,  // only refusals: the "user_name_or_password_is_incorrect" banner
    Waiting,            // some pages were not applied: they wait for the user
};

struct AttemptSummary {
    AttemptEnding ending = AttemptEnding::Waiting;
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    std::size_t authRequired = 0;
    std::size_t remaining = 0;
    // The alert's texts as keys; a format key takes `titleNumber` / `messageNumber`.
    std::string titleKey;
    long titleNumber = 0;
    std::string messageKey;
    long messageNumber = 0;
    std::string buttonKey;
    // 1: the alert only closes; 0: the screen ends with it.
    int alertTag = 0;
    // The devices stored in this attempt, in order.
    std::vector<std::string> addedIDs;
};

// The decision table of an attempt's end from the queue left, the failures and the refusals.
AttemptSummary summarizeAttempt(std::size_t remaining, std::size_t failed, std::size_t authRequired);

// The camera information request (the shared collector's unless replaced, for tests).
class CameraRequests {
public:
    virtual ~CameraRequests() = default;
    virtual void collectCamera(const std::string& deviceID, const std::string& ip, std::int64_t port, bool useHTTPS,
                               const std::string& username, const std::string& password) = 0;
};
CameraRequests& sharedCameraRequests();

class AuthenticationFlow {
public:
    using EndHandler = std::function<void(const AttemptSummary&)>;

    explicit AuthenticationFlow(ServerRequests& serverRequests = sharedServerRequests(),
                                CameraRequests& cameraRequests = sharedCameraRequests());
    ~AuthenticationFlow();
    AuthenticationFlow(const AuthenticationFlow&) = delete;
    AuthenticationFlow& operator=(const AuthenticationFlow&) = delete;

    void setQueueDeviceIDs(std::vector<std::string> deviceIDs) { queue_ = std::move(deviceIDs); }
    const std::vector<std::string>& queueDeviceIDs() const { return queue_; }
    void setConnectionInfos(std::shared_ptr<ConnectionInfoMap> infos);
    const std::shared_ptr<ConnectionInfoMap>& connectionInfos() const { return infos_; }
    void setUseHTTPS(bool useHTTPS) { useHTTPS_ = useHTTPS; }
    bool useHTTPS() const { return useHTTPS_; }
    void setEndHandler(EndHandler handler) { endHandler_ = std::move(handler); }

    // Writes the credentials into the device's record; false when it has none.
    bool setCredentials(const std::string& deviceID, const std::string& username, const std::string& password);
    // An attempt with the device (its record's credentials); false while one runs or without a record.
    bool applyDevice(const std::string& deviceID);
    // Writes the credentials into every queued record, then an attempt with the whole queue.
    bool applyToAll(const std::string& username, const std::string& password);
    // An attempt with these devices, in order (those without a record are left out).
    bool applyToAllDevices(const std::vector<std::string>& deviceIDs);

    bool isRunning() const { return job_.isRunning(); }

    void startObserving();
    void stopObserving();
    // One collector notification; true when it counted for the attempt.
    bool handle(const platform::Notification& notification);

    // Every device stored while the flow lives, in order of success; never cleared.
    const std::vector<std::string>& lastAddedDeviceIDs() const { return lastAdded_; }
    // Information requests still outstanding in the attempt.
    std::int64_t queuedJobsCount() const;
    std::int64_t queuedSubstationCount() const { return walk_.queuedSubstationCount(); }

    BatchJob& job() { return job_; }
    const SubstationWalk& walk() const { return walk_; }

private:
    void send(const std::string& deviceID);
    void informationCompleted(const std::string& deviceID, std::int64_t status, const platform::Value* object);
    bool switchToHTTPS(const std::string& deviceID, const platform::Value* object);
    void ended(BatchJob& job);

    CameraRequests& cameraRequests_;
    BatchJob job_;
    SubstationWalk walk_;
    EndHandler endHandler_;
    std::vector<std::string> queue_;
    std::shared_ptr<ConnectionInfoMap> infos_ = std::make_shared<ConnectionInfoMap>();
    bool useHTTPS_ = false;
    // The attempt's devices and their outcomes.
    std::vector<std::string> attempt_;
    std::vector<std::string> succeeded_;
    std::vector<std::string> failed_;
    std::vector<std::string> authRequired_;
    std::vector<std::string> lastAdded_;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace adding
