/*
 * Finds devices on the LAN, asks the portal which of them may still join the account, and adds the
 * selected ones. A refresh runs the search, filters the result into rows, and shows the list only
 * when the portal's status answer arrives. An add then moves through stage_: the add request, the
 * camera query that brings credentials, the routing done by flow_, and the closing report in
 * endAddCamera. Portal answers come as notifications on the main queue, and statusPending_ and
 * stage_ decide whether one still belongs to work in progress. Both are therefore set before their
 * request goes out.
 */
#include "BatchAddCameraViewController.h"

#include "AddingLog.h"
#include "AppWidgets.h"
#include "DeviceTableViewCell.h"
#include "LanListViews.h"
#include "LayoutReturn.h"
#include "PortalService.h"
#include "QNTRModalProgressView.h"
#include "RemoteLogger.h"

#include "platform/MainQueue.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Strings.h"

#include <algorithm>
#include <chrono>

namespace adding {

namespace {

QString localized(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

QString counted(const char* key, std::size_t count) {
    return platform::ui::strings::fill(localized(key), {QString::number(count)});
}

QImage image(const char* name) { return platform::ui::images::imageNamed(QString::fromLatin1(name)); }

// Built on first use and shared by all screens. Each constructor takes its own copy, so a later
// change does not reach a screen that already exists.
DRMSearchSettings& defaultSearchSettings() {
    static DRMSearchSettings settings;
    return settings;
}

// A missing key and an empty value look the same to callers: both give an empty string.
std::string valueOf(const BatchAddCameraViewController::DeviceDictionary& device, const char* key) {
    const auto found = device.find(key);
    return found == device.end() ? std::string() : found->second;
}

// Changes only A to Z, whatever the locale; other bytes pass through as they are.
std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// 16 characters ending in "N": a video server's device ID.
bool isVideoServerID(const std::string& deviceID) { return deviceID.size() == 16 && deviceID.back() == 'N'; }

// Must stay in lower case, because rowsOfSearch looks for it in text that has been through
// lowered().
constexpr const char* kFirmwareTag = "qntr";

}  // namespace

QString BatchAddCameraViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("BatchAddCameraViewController"));
}

// Takes effect for screens constructed after this call.
void BatchAddCameraViewController::setDefaultSearchSettings(DRMSearchSettings settings) {
    defaultSearchSettings() = std::move(settings);
}

// A null portal or center selects the shared one here, while a null usageLog is kept and resolved
// at each log call. flow_ is built from center_, so center_ has to be declared before it in the
// class.
BatchAddCameraViewController::BatchAddCameraViewController(QString nibName, devices::PortalService* portal,
                                                           platform::NotificationCenter* center, RemoteLogger* usageLog)
    : ListScreen(std::move(nibName), QStringLiteral("BatchAddCameraView")),
      portal_(portal != nullptr ? *portal : devices::PortalService::sharedService()),
      center_(center != nullptr ? *center : platform::NotificationCenter::defaultCenter()),
      usageLog_(usageLog),
      flow_(center_) {
    DRMSearchSettings settings = defaultSearchSettings();
    // The result is handed to the main queue; a screen gone by then ignores it.
    search_ = std::make_unique<DRMSearch>(
        std::move(settings), [](std::function<void()> task) { platform::MainQueue::main().post(std::move(task)); });
    // The bare this is enough here: the handler is held by flow_, which is a member of this
    // screen.
    flow_.setEndHandler([this](const CloudAddFlow::RouteResult& routes) { endAddCamera(routes); });
}

// The flag drops first, so a search result or delayed return still waiting in the main queue finds
// the screen gone and does nothing. The portal handlers hold a bare this, so their observers must
// be removed before the members go.
BatchAddCameraViewController::~BatchAddCameraViewController() {
    *alive_ = false;
    search_.reset();
    stopObservingPortal();
    flow_.stopObserving();
    // The alert can outlive this screen, and a click on it would then call a destroyed delegate.
    if (alert_ != nullptr) {
        alert_->setDelegate(nullptr);
    }
}

// ---- Rows ----

BatchAddCameraViewController::DeviceDictionary BatchAddCameraViewController::deviceDictionaryWithDRMMessageInfo(
    const TDRMMessageInfo& info) {
    // Keeps just the keys the rows use and renames HTTPPort to Port. A value the search did not
    // deliver becomes an empty string rather than a missing key.
    const batchadd::DeviceDictionary found = batchadd::deviceDictionaryWithDRMMessageInfo(info);
    return {{"IP", valueOf(found, "IP")},
            {"Port", valueOf(found, "HTTPPort")},
            {"FirmwareVersion", valueOf(found, "FirmwareVersion")},
            {"Model", valueOf(found, "Model")},
            {"MAC", valueOf(found, "MAC")},
            {"DeviceID", valueOf(found, "DeviceID")}};
}

// Turns the raw search result into list rows. A device needs an ID, since the portal is asked by
// ID, and the firmware tag in any letter case: a version such as "QNTR-2.1" passes, "2.1" does
// not. Of several entries with the same ID, the first one met in the map is kept, along with its
// IP and port.
std::vector<BatchAddCameraViewController::DeviceDictionary> BatchAddCameraViewController::rowsOfSearch(
    const DRMDeviceMap& devicemap) {
    std::vector<DeviceDictionary> rows;
    for (const auto& [key, info] : devicemap) {
        DeviceDictionary device = deviceDictionaryWithDRMMessageInfo(info);
        const std::string id = valueOf(device, "DeviceID");
        if (id.empty() || lowered(valueOf(device, "FirmwareVersion")).find(kFirmwareTag) == std::string::npos) {
            continue;
        }
        // One row per device: a device that answers on two ports (or two devices claiming one
        // ID) would otherwise be selected twice and counted against one portal answer.
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const DeviceDictionary& row) {
            return cloudadd::sameDeviceID(valueOf(row, "DeviceID"), id);
        });
        if (!listed) {
            rows.push_back(std::move(device));
        }
    }
    // Orders the rows by ID, so the list does not depend on the key order of the map. The
    // comparison is bytewise, which puts upper-case letters before lower-case ones.
    std::stable_sort(rows.begin(), rows.end(), [](const DeviceDictionary& a, const DeviceDictionary& b) {
        return valueOf(a, "DeviceID") < valueOf(b, "DeviceID");
    });
    return rows;
}

std::string BatchAddCameraViewController::snapshotURLWithIP(const std::string& ip, const std::string& port,
                                                            bool useHTTPS) {
    return batchadd::snapshotURL(ip, port, useHTTPS);
}

// ---- View ----

void BatchAddCameraViewController::startObservingOnAppear() {
    // This title stands until a search starts or ends with rows.
    setTitle(localized("no_device_found"));
    flow_.startObserving();
    observePortal();
}

void BatchAddCameraViewController::stopObservingOnDisappear() {
    stopObservingPortal();
    flow_.stopObserving();
}

void BatchAddCameraViewController::observePortal() {
    // Existing tokens mean the handlers are registered already; a second round would deliver each
    // notification twice.
    if (!portalTokens_.empty()) {
        return;
    }
    using Handler = void (BatchAddCameraViewController::*)(const platform::Notification&);
    const std::pair<const char*, Handler> observations[] = {
        {"AddCameraSuccessNotification", &BatchAddCameraViewController::addCameraRequestDidSuccess},
        {"AddCameraFailureNotification", &BatchAddCameraViewController::addCameraRequestDidFail},
        {"GetCameraStatusSuccessNotification", &BatchAddCameraViewController::getCameraStatusRequestDidSuccess},
        {"GetCameraStatusFailureNotification", &BatchAddCameraViewController::getCameraStatusRequestDidFail},
        {"QueryCameraSuccessNotification", &BatchAddCameraViewController::queryCameraDidSuccess},
        {"QueryCameraFailureNotification", &BatchAddCameraViewController::queryCameraDidFail},
    };
    for (const auto& [name, handler] : observations) {
        // Only notifications sent by this screen's portal_ are wanted, and they arrive on the main
        // queue. The handler is copied into the lambda by name because C++17 does not allow
        // capturing a structured binding directly.
        portalTokens_.push_back(
            center_.addObserver(name, &portal_, &platform::MainQueue::main(),
                                [this, handler = handler](const platform::Notification& n) { (this->*handler)(n); }));
    }
}

void BatchAddCameraViewController::stopObservingPortal() {
    for (const auto& token : portalTokens_) {
        center_.removeObserver(token);
    }
    // The empty list is what lets observePortal register again on the next appearance.
    portalTokens_.clear();
}

// ---- Search ----

bool BatchAddCameraViewController::isSearching() const { return search_->running() || statusPending_; }

// Starts a search unless an add or a status request is under way. A refused refresh must stop the
// spinner itself, whereas one that meets a pending status request leaves it to the handler of that
// answer.
void BatchAddCameraViewController::didBeginRefreshing() {
    // An add counts the selected rows at its end: no new list while one runs.
    if (isAdding()) {
        refreshControl->endRefreshing();
        return;
    }
    // The portal is still filtering the last list: its answer ends this refresh.
    if (statusPending_) {
        return;
    }
    setTitle(localized("Searching"));
    // The weak pointer covers a destroyed screen, and the flag covers one whose destructor has
    // begun.
    std::weak_ptr<bool> alive = alive_;
    // A second request while a search runs is ignored: the running one's result is shown.
    search_->searchStart([this, alive](DRMSearchResult result) {
        if (auto still = alive.lock(); still && *still) {
            searchEnd(std::move(result));
        }
    });
}

// Replaces the list with a new search result. An empty result and one where no device passes the
// filter end the same way, with the "no device" title and the spinner stopped. Otherwise the rows
// are stored but not yet shown, and the portal is asked about them.
void BatchAddCameraViewController::searchEnd(DRMSearchResult result) {
    // The rows of a running add stay as they are (its outcome counts the selected rows).
    if (isAdding()) {
        refreshControl->endRefreshing();
        return;
    }
    // The table is emptied along with the data, because its selected row numbers refer to the old
    // list and would point at other devices in the new one.
    foundDevices_.clear();
    foundDeviceTableview->reloadData();
    setBadgeCount(0);
    if (result.devicemap.empty()) {
        setTitle(localized("no_device_found"));
        refreshControl->endRefreshing();
        return;
    }
    foundDevices_ = rowsOfSearch(result.devicemap);
    if (foundDevices_.empty()) {
        setTitle(localized("no_device_found"));
        refreshControl->endRefreshing();
        return;
    }
    // The control keeps spinning; the list shows when the portal has said which rows can join.
    displayAvailableDevices();
}

void BatchAddCameraViewController::displayAvailableDevices() {
    std::vector<std::string> ids;
    for (const DeviceDictionary& device : foundDevices_) {
        ids.push_back(valueOf(device, "DeviceID"));
    }
    // Set before the request, so that the answer is accepted however soon it comes.
    statusPending_ = true;
    portal_.getCameraStatusWithCameras(ids);
}

// Drops the rows the portal will not take. A row goes when an element with its ID carries a
// substatus other than kCanBeAdded; a row the answer does not name, or names without a substatus,
// stays. With rows A, B and C, where A can be added, B is already registered and C is not named, A
// and C remain and the title counts 2.
void BatchAddCameraViewController::getCameraStatusRequestDidSuccess(const platform::Notification& notification) {
    if (!statusPending_) {
        return;
    }
    statusPending_ = false;
    const std::vector<cloudadd::PortalElement> elements = cloudadd::portalElements(notification);
    std::vector<DeviceDictionary> kept;
    for (DeviceDictionary& device : foundDevices_) {
        const std::string id = valueOf(device, "DeviceID");
        bool drop = false;
        for (const cloudadd::PortalElement& element : elements) {
            if (!cloudadd::sameDeviceID(element.cameraID, id)) {
                continue;
            }
            if (!element.substatus) {
                addingLog("cloud add: the status of " + id + " came without a usable Substatus; the row stays");
                continue;
            }
            if (*element.substatus != cloudadd::kCanBeAdded) {
                drop = true;
                // An already registered device is an ordinary outcome; other refusals go to the
                // usage log so that they can be looked up later.
                if (*element.substatus != cloudadd::kAlreadyRegistered) {
                    logUnknownSubstatus(*element.substatus, id);
                }
            }
        }
        // The decision waits until all elements have been read, since one ID may occur in several
        // of them.
        if (!drop) {
            kept.push_back(std::move(device));
        }
    }
    foundDevices_ = std::move(kept);
    setTitleForRowCount(foundDevices_.size());
    refreshControl->endRefreshing();
    foundDeviceTableview->reloadData();
}

// Without an answer nobody knows which rows can join, so the whole list is discarded rather than
// offered unfiltered. The user then signs in again, leaves for the live view, or searches anew
// through the second button.
void BatchAddCameraViewController::getCameraStatusRequestDidFail(const platform::Notification& notification) {
    if (!statusPending_) {
        return;
    }
    statusPending_ = false;
    setTitle(localized("no_device_found"));
    foundDevices_.clear();
    refreshControl->endRefreshing();
    foundDeviceTableview->reloadData();
    setBadgeCount(0);
    const std::string message = cloudadd::failureMessage(notification);
    if (cloudadd::asksToLogInAgain(message, false)) {
        showLogInAgain(message);
        return;
    }
    showAlert(std::nullopt, QString::fromStdString(message), {localized("go_to_liveview"), localized("try_again")}, 0);
}

// ---- List ----

int BatchAddCameraViewController::numberOfRows(platform::ui::TableView*) {
    return static_cast<int>(foundDevices_.size());
}

platform::ui::TableViewCell* BatchAddCameraViewController::cellForRow(platform::ui::TableView* table, int row) {
    auto* cell =
        dynamic_cast<DeviceTableViewCell*>(table->dequeueReusableCell(DeviceTableViewCell::kReuseIdentifier, row));
    // A row beyond the list gets the cell back unfilled; the test also guards the index used
    // below.
    if (cell == nullptr || row < 0 || row >= static_cast<int>(foundDevices_.size())) {
        return cell;
    }
    const DeviceDictionary& device = foundDevices_[static_cast<std::size_t>(row)];
    auto& loader = platform::ui::ImageLoader::shared();
    // A reused cell may still be waiting for the picture of an earlier row. The cancel matters
    // most for a video server, whose icon is set without a new load that would take the old one's
    // place.
    loader.cancel(*cell->imageView());
    const std::string id = valueOf(device, "DeviceID");
    if (isVideoServerID(id)) {
        cell->imageView()->setImage(image("icon_search_server.png"));
    } else {
        // Without credentials: a device that asks for them keeps the placeholder.
        QPointer<DeviceTableViewCell> guard(cell);
        loader.load(*cell->imageView(), snapshotURLWithIP(valueOf(device, "IP"), valueOf(device, "Port"), false),
                    image("icon_search_camera.png"), std::string(), [guard](bool) {
                        // The load can end after the cell has been destroyed, which the guard then
                        // shows as null. The layout is repeated because the picture has changed
                        // since the cell was filled.
                        if (guard != nullptr) {
                            guard->layoutSubviews();
                        }
                    });
    }
    cell->textLabel()->setText(QString::fromStdString(id));
    cell->detailTextLabel()->setText(QString::fromStdString(valueOf(device, "Model")));
    QPalette palette = cell->detailTextLabel()->palette();
    palette.setColor(QPalette::WindowText, DeviceTableViewCell::kDetailTextColor);
    cell->detailTextLabel()->setPalette(palette);
    cell->layoutSubviews();
    return cell;
}

// Zero and one have texts of their own; from two on the number is filled in, so 3 rows use
// "devices_found" with "3".
void BatchAddCameraViewController::setTitleForRowCount(std::size_t rows) {
    if (rows == 0) {
        setTitle(localized("no_device_found"));
    } else if (rows == 1) {
        setTitle(platform::ui::strings::fill(localized("_1_device_found"), {}));
    } else {
        setTitle(counted("devices_found", rows));
    }
}

// Counts 0 while the table outlet is not connected.
std::size_t BatchAddCameraViewController::selectedRowCount() const {
    return foundDeviceTableview != nullptr ? foundDeviceTableview->selectedRows().size() : 0;
}

// ---- Adding ----

void BatchAddCameraViewController::addButtonDidTouch() { addSelectedCamera(); }

void BatchAddCameraViewController::addAllButtonDidTouch() {
    // By code: the badge keeps its number.
    for (int row = 0; row < foundDeviceTableview->numberOfRows(); ++row) {
        foundDeviceTableview->selectRow(row, false, platform::ui::TableView::ScrollPosition::None);
    }
    // On an empty list nothing was selected, so this ends in the "nothing selected" alert.
    addSelectedCamera();
}

// Collects the IDs of the selected rows and starts the add. A tap during a running add is ignored,
// since the sets cleared below hold that add's outcome.
void BatchAddCameraViewController::addSelectedCamera() {
    if (isAdding()) {
        return;
    }
    successAddedDeviceIDs_.clear();
    failureAddedDeviceIDs_.clear();
    hasReachLimit_ = false;
    std::vector<std::string> ids;
    for (int row : foundDeviceTableview->selectedRows()) {
        // The selection belongs to the table and the rows to foundDevices_; an index that does not
        // fit the list is skipped.
        if (row >= 0 && row < static_cast<int>(foundDevices_.size())) {
            ids.push_back(valueOf(foundDevices_[static_cast<std::size_t>(row)], "DeviceID"));
        }
    }
    if (ids.empty()) {
        showAlert(std::nullopt, localized("you_havent_selected_any_device"), {localized("OK")}, kNothingSelectedTag);
        return;
    }
    startAddCamera(ids);
}

void BatchAddCameraViewController::startAddCamera(const std::vector<std::string>& deviceIDs) {
    // This list is what the whole add is measured against: replies are matched to it, and success
    // means that each of its IDs was added. Two spellings that sameDeviceID treats as equal would
    // be counted twice, so only the first is kept.
    requestedDeviceIDs_.clear();
    for (const std::string& id : deviceIDs) {
        const bool known = std::any_of(requestedDeviceIDs_.begin(), requestedDeviceIDs_.end(),
                                       [&](const std::string& r) { return cloudadd::sameDeviceID(r, id); });
        if (!known) {
            requestedDeviceIDs_.push_back(id);
        }
    }
    // Set before the request, because a reply that finds another stage is ignored.
    stage_ = Stage::AddCamera;
    appwidgets::QNTRModalProgressView::setAnimationImages(
        {image("animation_add_1.png"), image("animation_add_2.png"), image("animation_add_3.png")});
    appwidgets::QNTRModalProgressView::show();
    portal_.addCameraWithCameras(requestedDeviceIDs_);
}

// Sorts each requested device into exactly one of two sets, added or failed. If A, B and C were
// asked for and the reply says A is added and B meets a full account, then A succeeds, B and C
// fail, and hasReachLimit_ is set. One success is enough to go on to the camera query; the
// failures wait for endAddCamera.
void BatchAddCameraViewController::addCameraRequestDidSuccess(const platform::Notification& notification) {
    if (stage_ != Stage::AddCamera) {
        return;
    }
    std::set<std::string> answered;
    for (const cloudadd::PortalElement& element : cloudadd::portalElements(notification)) {
        const auto asked =
            std::find_if(requestedDeviceIDs_.begin(), requestedDeviceIDs_.end(),
                         [&](const std::string& id) { return cloudadd::sameDeviceID(id, element.cameraID); });
        if (asked == requestedDeviceIDs_.end()) {
            addingLog("cloud add: the add reply names " + element.cameraID + ", which was not asked for");
            continue;
        }
        // The first answer about a device decides.
        if (!answered.insert(*asked).second) {
            continue;
        }
        // A missing substatus compares unequal to any value, so such an element falls through to
        // the failures.
        if (element.substatus == cloudadd::kAdded) {
            successAddedDeviceIDs_.insert(*asked);
            continue;
        }
        failureAddedDeviceIDs_.insert(*asked);
        if (element.substatus) {
            logUnknownSubstatus(*element.substatus, *asked);
        } else {
            logUnknownSubstatus(std::string("Unknow error()"), *asked);
        }
        if (element.substatus == cloudadd::kAccountFull) {
            hasReachLimit_ = true;
        }
    }
    // A device the reply does not name was not added.
    for (const std::string& id : requestedDeviceIDs_) {
        if (answered.count(id) == 0) {
            addingLog("cloud add: the add reply does not name " + id + "; counted as failed");
            failureAddedDeviceIDs_.insert(id);
        }
    }
    if (!successAddedDeviceIDs_.empty()) {
        stage_ = Stage::QueryCamera;
        portal_.queryCamera();
        return;
    }
    // stage_ is still AddCamera here, which endAddCamera needs: it returns at once when the stage
    // is Idle.
    endAddCamera({});
}

// The request failed as a whole, so there is no result per device to report. The stage goes back
// to Idle, which makes late replies ignored, and the overlay leaves before the alert appears.
void BatchAddCameraViewController::addCameraRequestDidFail(const platform::Notification& notification) {
    if (stage_ != Stage::AddCamera) {
        return;
    }
    stage_ = Stage::Idle;
    appwidgets::QNTRModalProgressView::dismiss();
    const std::string message = cloudadd::failureMessage(notification);
    if (cloudadd::asksToLogInAgain(message, true)) {
        showLogInAgain(message);
        return;
    }
    showRequestFailure(message);
}

void BatchAddCameraViewController::queryCameraDidSuccess(const platform::Notification& notification) {
    if (stage_ != Stage::QueryCamera) {
        return;
    }
    // Moves on before routing starts, so a repeated query answer is ignored and the end handler
    // finds an add in progress.
    stage_ = Stage::Routes;
    // The credentials first: the engine reads them when it routes the new devices.
    flow_.storeCredentials(notification);
    // Walks the requested list instead of the set of successes, which keeps the order of the
    // request; the set would give sorted order.
    std::vector<std::string> ids;
    for (const std::string& id : requestedDeviceIDs_) {
        if (successAddedDeviceIDs_.count(id) != 0) {
            ids.push_back(id);
        }
    }
    // When routing does not start, the add is closed here with an empty route result. When it
    // does, the end handler set in the constructor closes it.
    if (!flow_.startUpdateDeviceRollingInfo(ids)) {
        endAddCamera({});
    }
}

void BatchAddCameraViewController::queryCameraDidFail(const platform::Notification& notification) {
    if (stage_ != Stage::QueryCamera) {
        return;
    }
    // As with a failed add request, Idle comes first, so this add takes no further answers.
    stage_ = Stage::Idle;
    appwidgets::QNTRModalProgressView::dismiss();
    const std::string message = cloudadd::failureMessage(notification);
    if (cloudadd::asksToLogInAgain(message, false)) {
        showLogInAgain(message);
        return;
    }
    showRequestFailure(message);
}

// Closes an add and reports it once: the first call sets Idle and a further one returns at once.
// Portal refusals and missing routes are joined into one set, so a device counts once. With three
// requested, one refused and one without a route, the title says 2 failed.
void BatchAddCameraViewController::endAddCamera(const CloudAddFlow::RouteResult& routes) {
    if (stage_ == Stage::Idle) {
        return;
    }
    stage_ = Stage::Idle;
    // Added to the account but without a route (no engine, or silent): not usable yet.
    std::set<std::string> failed = failureAddedDeviceIDs_;
    failed.insert(routes.failed.begin(), routes.failed.end());
    const bool everyOneAdded =
        std::all_of(requestedDeviceIDs_.begin(), requestedDeviceIDs_.end(),
                    [&](const std::string& id) { return successAddedDeviceIDs_.count(id) != 0; });
    // The last test is needed because all_of is true for an empty list, which would otherwise show
    // success for an add of nothing.
    if (failed.empty() && everyOneAdded && !requestedDeviceIDs_.empty()) {
        appwidgets::QNTRModalProgressView::setImage(image("icon_successful.png"));
        std::weak_ptr<bool> alive = alive_;
        // The success picture stays for one second before the screen returns to the layout. The
        // screen may be gone by then, hence the check of alive.
        platform::MainQueue::main().postAfter(std::chrono::seconds(1), [this, alive] {
            if (auto still = alive.lock(); still && *still) {
                appwidgets::QNTRModalProgressView::dismiss();
                popToLayoutViewController();
            }
        });
        return;
    }
    appwidgets::QNTRModalProgressView::dismiss();
    const QString title =
        failed.size() == 1 ? localized("failed_to_add_1_device") : counted("failed_to_add_x_devices", failed.size());
    // One device refused for a full account is enough for the limit text, even if others failed
    // for different reasons.
    const QString message = hasReachLimit_
                                ? localized("no_more_than_16_devices_are_allowed_to_be_added_for_one_account")
                                : localized("check_your_network_settings");
    showAlert(title, message, {localized("go_to_liveview")}, 0);
}

// ---- Alerts ----

void BatchAddCameraViewController::logUnknownSubstatus(std::int64_t substatus, const std::string& deviceID) {
    // Wraps the number for the text overload: 7 is logged as "Unknow error(7)".
    logUnknownSubstatus("Unknow error(" + std::to_string(substatus) + ")", deviceID);
}

void BatchAddCameraViewController::logUnknownSubstatus(const std::string& status, const std::string& deviceID) {
    // The shared logger is looked up at the time of the call, and only if none was passed to the
    // constructor.
    RemoteLogger& log = usageLog_ != nullptr ? *usageLog_ : RemoteLogger::sharedService();
    log.logAPI("AddCamera", status, deviceID);
}

void BatchAddCameraViewController::showAlert(const std::optional<QString>& title, const QString& message,
                                             const QStringList& buttons, int tag) {
    appwidgets::QNTRAlertView* alert =
        appwidgets::QNTRAlertView::viewWithTitle(title, image("icon_warning.png"), message, this, buttons);
    if (alert == nullptr) {
        return;
    }
    // The tag is how clickedFirstButton tells the alerts apart, so it is set before the alert can
    // be clicked. alert_ is kept so that the destructor can detach this screen from it.
    platform::ui::setTag(*alert, tag);
    alert_ = alert;
    alert->show();
}

void BatchAddCameraViewController::showLogInAgain(const std::string& message) {
    // The tag sends the click to the branch that clears the session instead of the one that
    // returns to the layout.
    showAlert(std::nullopt, QString::fromStdString(message), {localized("log_in_again")}, kLogInAgainTag);
}

// No reply named single devices, so the title counts the rows still selected in the table: one
// gives the singular text, 4 gives "failed_to_add_x_devices" with "4".
void BatchAddCameraViewController::showRequestFailure(const std::string& message) {
    const std::size_t selected = selectedRowCount();
    const QString title =
        selected == 1 ? localized("failed_to_add_1_device") : counted("failed_to_add_x_devices", selected);
    showAlert(title, QString::fromStdString(message), {localized("go_to_liveview")}, 0);
}

// Chooses by tag. The "nothing selected" alert just closes and leaves the list as it is, the
// sign-in alert goes to the root screen, and the remaining alerts, tagged 0, return to the layout.
// A null alert is handled like tag 0.
void BatchAddCameraViewController::clickedFirstButton(appwidgets::QNTRAlertView* alert) {
    const int tag = alert != nullptr ? platform::ui::tag(*alert) : 0;
    if (tag == kNothingSelectedTag) {
        return;
    }
    if (tag == kLogInAgainTag) {
        // The portal session goes with the cookies; the user signs in from the root screen.
        cloudAddServices().cleanCookies();
        // Without a navigation controller the cookies are still cleared, but no screen changes.
        if (auto* navigation = navigationController()) {
            navigation->popToRootViewControllerAnimated(true);
        }
        return;
    }
    popToLayoutViewController();
}

// No tag is checked, because only the alert of a failed status request is given a second button.
void BatchAddCameraViewController::clickedSecondButton(appwidgets::QNTRAlertView*) {
    // "try_again" after a failed status request: a new search on an empty list.
    foundDevices_.clear();
    foundDeviceTableview->reloadData();
    setBadgeCount(0);
    forceRefresh();
}

// None of this screen's alerts has a third button.
void BatchAddCameraViewController::clickedThirdButton(appwidgets::QNTRAlertView*) {}

// ---- The return to the layout screen ----

void BatchAddCameraViewController::setHighlightDevicesToLayoutViewController() {
    highlightOnLayoutScreens(navigationController(), flow_.lastAddedDeviceIDs());
}

// Hands over the IDs recorded by flow_, not successAddedDeviceIDs_, which also holds devices that
// the portal accepted but that got no route.
void BatchAddCameraViewController::popToLayoutViewController() {
    returnToLayoutScreens(navigationController(), flow_.lastAddedDeviceIDs());
}

}  // namespace adding
