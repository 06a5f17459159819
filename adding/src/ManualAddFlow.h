// One add of a device by its address, without a window: the new device ID, the pending record,
// the information request, and on its answer the stored record and the camera's tiles or the
// server's substation walk. The screen checks the input first (ManualAddRules) and turns the
// result into its overlay and alerts.
//
// Completions count only when they name this add's device and a request still outstanding
// (BatchJob): a reply for another device, a topology reply for an unrelated server, or a reply
// for an earlier add changes nothing, and the add ends at the job's bound when its device never
// answers. Nothing is stored until the device's own information reply says 200.
//
// Main thread only. The flow observes the collectors' notifications between startObserving()
// and stopObserving() (the screen's visible time); a reply that arrives outside it is not heard.
#pragma once

#include "BatchJob.h"
#include "ConnectionInfo.h"
#include "ManualAddRules.h"
#include "SubstationWalk.h"

#include "platform/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace adding {

struct ManualAddInput {
    manualadd::DeviceKind kind = manualadd::DeviceKind::Server;
    std::string address;
    std::string port;
    std::string username;
    std::string password;
    bool useHTTPS = false;
};

class ManualAddFlow {
public:
    // The layout group every camera added here goes to.
    static constexpr const char* kSingleCameraGroup = "SingleCameraGroup";

    enum class Outcome { Added, CredentialsRefused, Failed };
    struct Result {
        Outcome outcome = Outcome::Failed;
        std::string deviceID;
        // The information reply's status (0 without one).
        std::int64_t status = 0;
        // The job ended at its bound.
        bool timedOut = false;
    };
    using ResultHandler = std::function<void(const Result&)>;

    explicit ManualAddFlow(ServerRequests& serverRequests = sharedServerRequests());
    ~ManualAddFlow();
    ManualAddFlow(const ManualAddFlow&) = delete;
    ManualAddFlow& operator=(const ManualAddFlow&) = delete;

    void setResultHandler(ResultHandler handler) { resultHandler_ = std::move(handler); }

    // Starts an add of input that passed the checks: false, and nothing happens, while one runs
    // or when the port is no number.
    bool start(const ManualAddInput& input);
    bool isRunning() const { return job_.isRunning(); }

    void startObserving();
    void stopObserving();
    // One collector notification; true when it counted for this add.
    bool handle(const platform::Notification& notification);

    const std::string& deviceIDToAdd() const { return deviceIDToAdd_; }
    // Every add's record by device ID, kept for the flow's life.
    const std::map<std::string, devices::ConnectionInfo>& connectionInfos() const { return connectionInfos_; }
    // Every device stored during the flow's life, in order; never cleared.
    const std::vector<std::string>& lastAddedDeviceIDs() const { return lastAddedDeviceIDs_; }
    // Topology requests of the walk still outstanding.
    std::int64_t queuedSubstationCount() const { return walk_.queuedSubstationCount(); }

    BatchJob& job() { return job_; }
    const SubstationWalk& walk() const { return walk_; }

    // A camera's tiles in "SingleCameraGroup": one per channel of a multi-channel camera, else
    // one; each on the channel's smallest stream. IDs without a loaded camera record are skipped.
    static void addToLayoutSetting(const std::vector<std::string>& deviceIDs);

private:
    void informationCompleted(const std::string& deviceID, std::int64_t status);
    void ended(BatchJob& job);

    BatchJob job_;
    SubstationWalk walk_;
    ResultHandler resultHandler_;
    std::string deviceIDToAdd_;
    std::int64_t informationStatus_ = 0;
    bool informationAnswered_ = false;
    std::map<std::string, devices::ConnectionInfo> connectionInfos_;
    std::vector<std::string> lastAddedDeviceIDs_;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace adding
