/*
 * Carries out the local half of adding devices from a cloud account: it stores their credentials,
 * has the rolling engine update each device's route, and creates tiles for the cameras that
 * answered. A batch job tracks which devices are still outstanding. Update notifications complete
 * its entries one at a time, and the job's end triggers the tiles and then the caller's end
 * handler. Observation has to be started for notifications to reach the flow. The helpers in
 * cloudadd read portal notifications and turn portal status numbers into texts for the user.
 */
#include "CloudAddFlow.h"

#include "AddingLog.h"
#include "AppState.h"
#include "AppWidgets.h"
#include "CameraInfo.h"
#include "LayoutReturn.h"
#include "PortalService.h"

#include "platform/ui/Strings.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace adding {

namespace {

constexpr const char* kUpdateNotification = "DeviceRollingInfoUpdateNotification";
// The portal's Status values behind the failure texts that ask for a new sign-in.
constexpr std::int64_t kPortalSessionExpired = 11;
constexpr std::int64_t kPortalThreeAttemptsLeft = 214;
constexpr std::int64_t kPortalTwoAttemptsLeft = 215;

// A function-local static is constructed on first use, so the lock is ready even for a caller that
// runs during static initialisation. It guards storedServices.
std::mutex& servicesLock() {
    static std::mutex lock;
    return lock;
}

CloudAddServices& storedServices() {
    static CloudAddServices services;
    return services;
}

// Every member set: a missing one does nothing (the engine counts as stopped, no user name).
CloudAddServices completed(CloudAddServices services) {
    if (!services.rollingRunning) {
        services.rollingRunning = [] { return false; };
    }
    if (!services.updateDeviceRollingInfo) {
        services.updateDeviceRollingInfo = [](const std::string&) {};
    }
    if (!services.cloudDeviceUsername) {
        services.cloudDeviceUsername = [] { return std::string(); };
    }
    if (!services.cleanCookies) {
        services.cleanCookies = [] {};
    }
    return services;
}

std::string text(const char* key) { return appwidgets::localized(QString::fromLatin1(key)).toStdString(); }

std::string formatted(const char* key, std::int64_t value) {
    return platform::ui::strings::fill(appwidgets::localized(QString::fromLatin1(key)), {QString::number(value)})
        .toStdString();
}

// A whole number: an integer, or a double without a fraction inside the range. A flag or a text
// is no number here.
std::optional<std::int64_t> wholeNumber(const platform::Value& value) {
    if (const auto* i = value.get_if<std::int64_t>()) {
        return *i;
    }
    if (const auto* d = value.get_if<double>()) {
        // The bounds lie just inside the 64-bit range, because converting a double beyond that
        // range is undefined. 5.0 becomes 5, while 5.5, NaN and infinity give no number.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9.2e18 && *d <= 9.2e18) {
            return static_cast<std::int64_t>(*d);
        }
    }
    return std::nullopt;
}

// 1 (video server) for 16 characters ending in "N", else 0 (camera).
bool isVideoServerID(std::string_view deviceID) { return deviceID.size() == 16 && deviceID.back() == 'N'; }

}  // namespace

void setCloudAddServices(CloudAddServices services) {
    std::lock_guard lock(servicesLock());
    storedServices() = completed(std::move(services));
}

const CloudAddServices& cloudAddServices() {
    std::lock_guard lock(servicesLock());
    CloudAddServices& services = storedServices();
    // Fills the gaps when nothing was installed through setCloudAddServices before the first use;
    // installed services are already complete.
    if (!services.rollingRunning || !services.updateDeviceRollingInfo || !services.cloudDeviceUsername ||
        !services.cleanCookies) {
        services = completed(std::move(services));
    }
    return services;
}

namespace cloudadd {

// Reads the notification's "Object" list defensively: an entry that is no dictionary or has no
// non-empty text as "CameraID" is skipped, and the others still count. A missing list gives an
// empty result. Order and repeated IDs are kept as they came.
std::vector<PortalElement> portalElements(const platform::Notification& notification) {
    std::vector<PortalElement> elements;
    const platform::Value* object = notification.userInfo.find("Object");
    const platform::Array* list = object != nullptr ? object->array() : nullptr;
    if (list == nullptr) {
        return elements;
    }
    for (const platform::Value& entry : *list) {
        const platform::Dictionary* element = entry.dictionary();
        if (element == nullptr) {
            continue;
        }
        const platform::Value* id = element->find("CameraID");
        const std::string* idText = id != nullptr ? id->string() : nullptr;
        if (idText == nullptr || idText->empty()) {
            continue;
        }
        PortalElement out;
        out.cameraID = *idText;
        if (const platform::Value* substatus = element->find("Substatus")) {
            // Stays without a value when the entry is not a whole number, so an unreadable status
            // cannot pass for status 0.
            out.substatus = wholeNumber(*substatus);
        }
        if (const platform::Value* password = element->find("Password")) {
            if (const std::string* p = password->string()) {
                out.password = *p;
            }
        }
        elements.push_back(std::move(out));
    }
    return elements;
}

// A missing or non-text message becomes an empty string, which asksToLogInAgain answers with
// false.
std::string failureMessage(const platform::Notification& notification) {
    const platform::Value* message = notification.userInfo.find("Message");
    const std::string* textValue = message != nullptr ? message->string() : nullptr;
    return textValue != nullptr ? *textValue : std::string();
}

// Folds only the ASCII letters A to Z, so the result does not depend on the locale. The length
// check comes first and also keeps b[i] within bounds.
bool sameDeviceID(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string getCameraStatusText(std::int64_t substatus) {
    if (substatus == kAlreadyRegistered) {
        return text("device_id_cannot_be_added_twice");
    }
    return formatted("unknown_error", substatus);
}

// Both unreachable codes share one text. A status without a text of its own is shown with its
// number, so the user can still report it.
std::string addCameraText(std::int64_t substatus) {
    switch (substatus) {
    case kAccountFull:
        return text("no_more_than_16_devices_are_allowed_to_be_added_for_one_account");
    case kMustBeReset:
        return text("reset_camera_server_and_try_again");
    case kUnreachable1:
    case kUnreachable2:
        return text("check_network_settings_or_update_firmware_of_your_camera_server_and_try_again");
    default:
        return formatted("unknown_error", substatus);
    }
}

bool asksToLogInAgain(std::string_view message, bool addCamera) {
    // An empty message would equal any wording that came out empty, so it is turned down before
    // the comparisons.
    if (message.empty()) {
        return false;
    }
    // The portal client words its failures from its own table, which differs from the string
    // table's wording of the same keys: either counts.
    auto is = [&](const char* key, std::int64_t portalStatus) {
        return message == text(key) || message == devices::PortalService::messageForStatus(portalStatus);
    };
    if (is("session_expired_try_logging_in_again_later", kPortalSessionExpired)) {
        return true;
    }
    // The warnings about remaining attempts count only while a camera is being added; the expired
    // session counts in either case.
    return addCamera &&
           (is("exceed_warning_3", kPortalThreeAttemptsLeft) || is("exceed_warning_2", kPortalTwoAttemptsLeft));
}

}  // namespace cloudadd

CloudAddFlow::CloudAddFlow(platform::NotificationCenter& center, platform::MainQueue& queue)
    : center_(center), queue_(queue), job_(queue) {
    // The one place where a batch's end is handled, whether every report came in or the time ran
    // out.
    job_.setEndHandler([this](BatchJob& job) { ended(job); });
}

// The observer and the end handler both capture this, so reports are cut off first and the running
// job is cancelled before the members go away.
CloudAddFlow::~CloudAddFlow() {
    stopObserving();
    job_.cancel();
}

// Takes the portal's camera list and files one credentials record per device under its ID, all
// with the account's single device user name. The IDs come back in list order, in the form
// startUpdateDeviceRollingInfo accepts.
std::vector<std::string> CloudAddFlow::storeCredentials(const platform::Notification& queryCameraSuccess) {
    const std::vector<cloudadd::PortalElement> elements = cloudadd::portalElements(queryCameraSuccess);
    // Fetched before the collection is entered, so the service does not run inside that access.
    const std::string username = cloudAddServices().cloudDeviceUsername();
    std::vector<std::string> ids;
    appcore::AppState::shared().withAuthCollection([&](platform::Dictionary& auth) {
        for (const cloudadd::PortalElement& element : elements) {
            platform::Dictionary credentials;
            credentials.set("Username", username);
            // A device without a password still gets a record, with an empty one.
            credentials.set("Password", element.password.value_or(std::string()));
            auth.set(element.cameraID, std::move(credentials));
            ids.push_back(element.cameraID);
        }
    });
    addingLog("cloud add: credentials stored for " + std::to_string(ids.size()) + " devices of the account");
    return ids;
}

// Returns true once a batch was set going, even if it has already ended, and false if nothing was
// started. A second batch is refused while one runs, because requested_ and parsed_ describe the
// current one.
bool CloudAddFlow::startUpdateDeviceRollingInfo(const std::vector<std::string>& deviceIDs) {
    if (job_.isRunning() || deviceIDs.empty()) {
        return false;
    }
    parsed_.clear();
    requested_.clear();
    for (const std::string& id : deviceIDs) {
        // IDs that differ only in case are one device, and the first spelling is kept: "ab12"
        // followed by "AB12" gives one request. Otherwise a single report could complete only one
        // of the two, leaving the other outstanding.
        const bool known = std::any_of(requested_.begin(), requested_.end(),
                                       [&](const std::string& r) { return cloudadd::sameDeviceID(r, id); });
        if (!id.empty() && !known) {
            requested_.push_back(id);
        }
    }
    if (requested_.empty()) {
        return false;
    }
    // The whole batch is registered before the first update is requested. A report can arrive
    // during that request, and one for an unregistered device would be ignored.
    for (const std::string& id : requested_) {
        job_.expect(RequestKind::Route, id);
    }
    const CloudAddServices& services = cloudAddServices();
    if (!services.rollingRunning()) {
        // No engine, no reports: the add ends now instead of waiting for the bound.
        addingLog("cloud add: the rolling engine is not running; " + std::to_string(requested_.size()) +
                  " route updates fail");
        // Completing the last entry may run the end handler, which may start another batch and
        // rewrite requested_, so the loop walks a copy.
        const std::vector<std::string> ids = requested_;
        for (const std::string& id : ids) {
            job_.complete(RequestKind::Route, id, false);
        }
        return true;
    }
    // A copy: an update may run a report (and so the end) before the loop is through.
    const std::vector<std::string> ids = requested_;
    for (const std::string& id : ids) {
        services.updateDeviceRollingInfo(id);
    }
    return true;
}

// Returns true only if the report completed an outstanding device of the current batch. Reports
// that come between batches, cannot be read or name other devices change nothing.
bool CloudAddFlow::updateDeviceRollingInfoDidComplete(const platform::Notification& notification) {
    if (!job_.isRunning()) {
        return false;
    }
    std::string why;
    const std::optional<Completion> completion = completionOf(notification, &why);
    if (!completion) {
        addingLog("cloud add: route report ignored (" + why + ")");
        return false;
    }
    const auto asked = std::find_if(requested_.begin(), requested_.end(), [&](const std::string& r) {
        return cloudadd::sameDeviceID(r, completion->deviceID) && job_.isOutstanding(RequestKind::Route, r);
    });
    if (asked == requested_.end()) {
        // Another device's route, or a second report: not this add's.
        return false;
    }
    // Copied in the spelling that was asked for, since the job and parsed_ are keyed by it and the
    // report may differ in case. The copy also stays valid if completing the job changes
    // requested_.
    const std::string id = *asked;
    // Only cameras enter parsed_ and so get tiles when the batch ends. A video server is still
    // completed and listed in lastAdded_.
    if (!isVideoServerID(id)) {
        parsed_.insert(id);
        if (completion->status != 0) {
            // No route or no device facts: a default record, but never over one already collected.
            appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& cameras) {
                // A nil or null entry counts as absent and is replaced as well.
                const platform::Value* entry = cameras.find(std::string_view(id));
                if (entry == nullptr || entry->isNil() || entry->isNull()) {
                    cameras.set(id, std::make_shared<devices::CameraInfo>());
                }
            });
        }
    }
    // Recorded before the job is completed, because completion may run the end handler, which
    // should find this device already listed.
    lastAdded_.push_back(id);
    // Any readable report counts as success, even with a nonzero status; the status only decides
    // about the default record above.
    job_.complete(RequestKind::Route, id, true);
    return true;
}

// Runs when the job ends and works in a fixed order: collect the result, add the tiles, then tell
// the caller, who therefore finds the layout already updated. After a timeout the cameras that did
// report still get their tiles.
void CloudAddFlow::ended(BatchJob& job) {
    RouteResult result;
    result.routed = job.succeededIDs(RequestKind::Route);
    result.failed = job.failedIDs(RequestKind::Route);
    result.timedOut = job.hasTimedOut();
    if (result.timedOut) {
        addingLog("cloud add: " + std::to_string(result.failed.size()) + " route updates did not come in time");
    }
    // The tiles in the order the devices were asked for.
    std::vector<std::string> cameras;
    // parsed_ serves only for lookup; walking requested_ keeps the tile order independent of the
    // order in which reports arrived.
    for (const std::string& id : requested_) {
        if (parsed_.count(id) != 0) {
            cameras.push_back(id);
        }
    }
    if (!cameras.empty()) {
        addToLayoutSetting(cameras);
    }
    if (endHandler_) {
        // Called through a copy, so the handler may replace endHandler_ without destroying the
        // function that is running.
        EndHandler handler = endHandler_;
        handler(result);
    }
}

// Looks up each camera's record inside the collection access but adds the tiles outside it; the
// shared pointer keeps the record alive in between.
void CloudAddFlow::addToLayoutSetting(const std::vector<std::string>& deviceIDs) {
    for (const std::string& deviceID : deviceIDs) {
        if (deviceID.empty()) {
            continue;
        }
        std::shared_ptr<devices::CameraInfo> camera =
            appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& cameras) {
                const platform::Value* entry = cameras.find(std::string_view(deviceID));
                return entry != nullptr ? entry->object<devices::CameraInfo>() : nullptr;
            });
        if (camera == nullptr) {
            addingLog("cloud add: no camera record for " + deviceID + "; one default tile");
            // Serves only to produce the tile; this function does not put it into the collection.
            camera = std::make_shared<devices::CameraInfo>();
        }
        addTilesOfDevice(deviceID, *camera, "cloud add");
    }
}

void CloudAddFlow::startObserving() {
    // A second registration would deliver every report twice, so repeated calls do nothing until
    // stopObserving clears the tokens.
    if (!tokens_.empty()) {
        return;
    }
    // Any sender: the report names its device, and only the devices asked about count.
    tokens_.push_back(
        center_.addObserver(kUpdateNotification, nullptr, &queue_,
                            [this](const platform::Notification& n) { updateDeviceRollingInfoDidComplete(n); }));
}

// Harmless when nothing is observed, and startObserving can register again afterwards. A running
// batch is not cancelled here.
void CloudAddFlow::stopObserving() {
    for (const auto& token : tokens_) {
        center_.removeObserver(token);
    }
    tokens_.clear();
}

}  // namespace adding
