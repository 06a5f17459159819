// What the two cloud add screens share once the portal has accepted devices, without a window:
// reading the portal's per-device replies, the result texts, the account's camera credentials,
// the route update of each new device, the new cameras' tiles and the devices handed to the
// layout screens.
//
// Route updates count only for the IDs this add asked about (BatchJob): a report for another
// device changes neither the wait, the tiles, the devices handed over nor that device's record.
// A route report without a route (Status not 0) still gives the camera one tile, from a default
// camera record stored only where the device has none. Without a running rolling engine the add
// does not wait for reports that cannot come: its IDs count as failed at once. A running engine
// that stays silent is ended by the job's bound, which counts the silent IDs as failed; they get
// no tile.
//
// Device IDs in portal replies compare without letter case.
//
// Main thread only. The flow observes "DeviceRollingInfoUpdateNotification" between
// startObserving() and stopObserving() (the screen's visible time).
#pragma once

#include "BatchJob.h"

#include "platform/NotificationCenter.h"
#include "platform/Value.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace adding {

// What the cloud add flow reaches beyond the shared state and the portal: the rolling engine, the
// configured user name of cloud cameras and the cookie jar. The program registers the
// application's own; tests register their own.
struct CloudAddServices {
    // True while the rolling engine runs (its reports can come).
    std::function<bool()> rollingRunning;
    // Asks the engine for a fresh route to the device (forced).
    std::function<void(const std::string& deviceID)> updateDeviceRollingInfo;
    // The user name every cloud camera is reached under.
    std::function<std::string()> cloudDeviceUsername;
    // Deletes every stored cookie, and with them the portal session.
    std::function<void()> cleanCookies;
};
void setCloudAddServices(CloudAddServices services);
// The registered services; members never registered do nothing (the engine counts as stopped,
// the user name is empty).
const CloudAddServices& cloudAddServices();

namespace cloudadd {

// The portal's per-device result codes.
inline constexpr std::int64_t kCanBeAdded = 315;
inline constexpr std::int64_t kAlreadyRegistered = 316;
inline constexpr std::int64_t kAdded = 300;
inline constexpr std::int64_t kAccountFull = 501;
inline constexpr std::int64_t kMustBeReset = 318;
inline constexpr std::int64_t kUnreachable1 = 319;
inline constexpr std::int64_t kUnreachable2 = 320;

// One element of a portal answer ("Object" of a success notification).
struct PortalElement {
    std::string cameraID;
    std::optional<std::int64_t> substatus;
    std::optional<std::string> password;
};
// The answer's elements that carry a non-empty string "CameraID", in order; an "Object" that is
// not an array reads as empty, and a wrong-typed "Substatus" or "Password" as absent.
std::vector<PortalElement> portalElements(const platform::Notification& notification);
// The failure notification's "Message" (empty when missing or not a string).
std::string failureMessage(const platform::Notification& notification);
// True when two device IDs name one device (letter case aside).
bool sameDeviceID(std::string_view a, std::string_view b);

// The text a GetCameraStatus result other than 315 shows: "device_id_cannot_be_added_twice" for
// 316, else the "unknown_error" text formatted with the value. English texts of the string table.
std::string getCameraStatusText(std::int64_t substatus);
// The text an AddCamera result other than 300 shows (the table of 501, 318, 319/320 and others).
std::string addCameraText(std::int64_t substatus);
// True when a failure's message asks the user to sign in again: the session-expired text, and for
// an AddCamera failure also the two account-limit texts.
bool asksToLogInAgain(std::string_view message, bool addCamera);

}  // namespace cloudadd

class CloudAddFlow {
public:
    // The end of the route wait: the IDs whose report came (with or without a route), the IDs
    // counted as failed (no engine, or silent at the bound), and whether the bound ended it.
    struct RouteResult {
        std::vector<std::string> routed;
        std::vector<std::string> failed;
        bool timedOut = false;
    };
    using EndHandler = std::function<void(const RouteResult&)>;

    explicit CloudAddFlow(platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                          platform::MainQueue& queue = platform::MainQueue::main());
    ~CloudAddFlow();
    CloudAddFlow(const CloudAddFlow&) = delete;
    CloudAddFlow& operator=(const CloudAddFlow&) = delete;

    // Runs once per add, after the tiles were made (screens call their endAddCamera here).
    void setEndHandler(EndHandler handler) { endHandler_ = std::move(handler); }

    // Stores {"Username": the configured user name, "Password": the element's "Password"} in the
    // shared auth collection under every element's ID, replacing any record; the IDs in order.
    // Passwords go nowhere else (no log).
    std::vector<std::string> storeCredentials(const platform::Notification& queryCameraSuccess);

    // Starts the route updates of these IDs: one forced update each, counted per ID. Without a
    // running engine the add ends at once (before this returns) with every ID failed. False, and
    // nothing happens, while an add is waiting or for an empty list.
    bool startUpdateDeviceRollingInfo(const std::vector<std::string>& deviceIDs);
    // One "DeviceRollingInfoUpdateNotification"; true when it counted for this add.
    bool updateDeviceRollingInfoDidComplete(const platform::Notification& notification);
    bool isWaiting() const { return job_.isRunning(); }

    // Makes the tiles of these devices in "SingleCameraGroup": one per channel of a video-server
    // record, else one on channel 1, each with its channel's smallest stream; an existing equal
    // tile is not added twice.
    static void addToLayoutSetting(const std::vector<std::string>& deviceIDs);

    void startObserving();
    void stopObserving();

    // The cameras of the current add whose report came.
    const std::set<std::string>& parsedCameraDeviceIDs() const { return parsed_; }
    // Every device whose report came while the flow lives, in arrival order; never emptied.
    const std::vector<std::string>& lastAddedDeviceIDs() const { return lastAdded_; }
    // Reports still awaited in the current add.
    std::int64_t queuedJobsCount() const { return static_cast<std::int64_t>(job_.outstandingCount()); }

    BatchJob& job() { return job_; }

private:
    void ended(BatchJob& job);

    platform::NotificationCenter& center_;
    platform::MainQueue& queue_;
    BatchJob job_;
    EndHandler endHandler_;
    std::set<std::string> parsed_;
    std::vector<std::string> requested_;
    std::vector<std::string> lastAdded_;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

}  // namespace adding
