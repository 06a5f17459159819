// Adding the devices chosen in the LAN list, without a window: one record with empty
// credentials per device under a new device ID, the information request of each, and on the
// answers the stored records, the new cameras' tiles, the added servers' substation walk and the
// counts the end alert is chosen by. The screen turns the end into its overlay and alert.
//
// Completions count only when they name a request of this batch that is still outstanding
// (BatchJob): a reply for another device, for an earlier batch or for a device already counted
// changes nothing, so it can neither end the batch early nor hide the real replies that follow.
// A device that never answers fails at the job's bound. Nothing is stored until the device itself
// answers its information request with 200.
//
// Main thread only. The flow observes the collectors' notifications between startObserving()
// and stopObserving() (the screen's visible time).
#pragma once

#include "AuthenticationFlow.h"
#include "BatchAddRules.h"
#include "BatchJob.h"
#include "ConnectionInfo.h"
#include "SubstationWalk.h"

#include "platform/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace adding {

class BatchAddFlow {
public:
    // The end of a batch: its devices by outcome, in the order they were counted.
    struct Result {
        std::vector<std::string> succeeded;
        std::vector<std::string> failed;
        std::vector<std::string> authRequired;
        // The job ended at its bound (devices still silent then count as failed).
        bool timedOut = false;
    };
    using EndHandler = std::function<void(const Result&)>;

    explicit BatchAddFlow(ServerRequests& serverRequests = sharedServerRequests());
    ~BatchAddFlow();
    BatchAddFlow(const BatchAddFlow&) = delete;
    BatchAddFlow& operator=(const BatchAddFlow&) = delete;

    void setEndHandler(EndHandler handler) { endHandler_ = std::move(handler); }

    // Starts a batch over the chosen devices' dictionaries: false, and nothing happens, while one
    // runs or when there is no device with an address and a port. Devices whose dictionary has
    // no usable port are counted as failed at once.
    bool start(const std::vector<batchadd::DeviceDictionary>& devices, bool useHTTPS);
    bool isRunning() const { return job_.isRunning(); }

    void startObserving();
    void stopObserving();
    // One collector notification; true when it counted for this batch.
    bool handle(const platform::Notification& notification);

    // The records of every batch, shared with the credential screen.
    const std::shared_ptr<ConnectionInfoMap>& connectionInfos() const { return connectionInfos_; }
    bool useHTTPS() const { return useHTTPS_; }

    // The current (or last) batch's outcomes.
    const std::vector<std::string>& successAddedDeviceIDs() const { return succeeded_; }
    const std::vector<std::string>& failureAddedDeviceIDs() const { return failed_; }
    const std::vector<std::string>& authRequiredDeviceIDs() const { return authRequired_; }
    // Every device stored while the flow lives, in order, with those the credential screen
    // reports; never cleared.
    const std::vector<std::string>& lastAddedDeviceIDs() const { return lastAddedDeviceIDs_; }
    void appendAddedDeviceIDs(const std::vector<std::string>& deviceIDs);

    // Information requests of the batch still outstanding, and topology requests of the walk.
    std::int64_t queuedJobsCount() const { return static_cast<std::int64_t>(pending_.size()); }
    std::int64_t queuedSubstationCount() const { return walk_.queuedSubstationCount(); }

    BatchJob& job() { return job_; }
    const SubstationWalk& walk() const { return walk_; }

private:
    void request(const std::string& deviceID, const devices::ConnectionInfo& record);
    void informationCompleted(const std::string& deviceID, std::int64_t status,
                              const platform::Notification& notification);
    // Counts one device's end; when it was the last of the information phase, places the tiles
    // and starts the substation walk (before the count, so the job goes on with the walk).
    void deviceEnded(const std::string& deviceID, bool succeeded);
    void informationPhaseEnded(bool walk);
    void ended(BatchJob& job);

    BatchJob job_;
    SubstationWalk walk_;
    EndHandler endHandler_;
    bool useHTTPS_ = false;
    bool phaseEnded_ = false;
    std::shared_ptr<ConnectionInfoMap> connectionInfos_;
    // The devices of the batch whose information request is still outstanding.
    std::set<std::string> pending_;
    std::vector<std::string> succeeded_;
    std::vector<std::string> failed_;
    std::vector<std::string> authRequired_;
    std::vector<std::string> lastAddedDeviceIDs_;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace adding
