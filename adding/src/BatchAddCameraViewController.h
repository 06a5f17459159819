// The LAN list of the cloud account: every appearance, pull and retry runs one LAN search; the
// replies of this system's own firmware that carry a device ID become rows, one per device ID;
// the portal is asked which of them can still join the account and the others leave the list;
// the user selects some or all and the portal adds them in one request. The accepted devices
// then go through the shared cloud add tail (credentials, routes, tiles, hand-over).
//
// The outcome is judged per selected device: a device the add reply does not name, or names
// with a refusal, or whose route update failed, counts as failed in the summary alert. Device
// IDs of portal replies compare without letter case.
//
// Main thread only (the search runs on its own thread and hands its result to the main queue).
#pragma once

#include "BatchAddRules.h"
#include "CloudAddFlow.h"
#include "DRMSearchClient.h"
#include "LanListViews.h"
#include "QNTRAlertView.h"

#include "platform/NotificationCenter.h"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class RemoteLogger;
namespace devices {
class PortalService;
}

namespace adding {

class BatchAddCameraViewController : public lanlist::ListScreen, public appwidgets::QNTRAlertViewDelegate {
public:
    // One row: "IP", "Port", "FirmwareVersion", "Model", "MAC" and "DeviceID".
    using DeviceDictionary = std::map<std::string, std::string>;

    // Tags of the alerts.
    static constexpr int kNothingSelectedTag = 1;
    static constexpr int kLogInAgainTag = 11;

    // "BatchAddCameraViewControlleriPad" on a pad, "BatchAddCameraViewController" otherwise.
    static QString nibNameForIdiom();
    // Where the screens made from now on send their probe (the LAN's broadcast address by
    // default); tests aim it at a responder on loopback.
    static void setDefaultSearchSettings(DRMSearchSettings settings);

    // portal: the shared portal client unless given; center: where it and the rolling engine
    // post (the default centre unless given); usageLog: the shared usage log unless given.
    explicit BatchAddCameraViewController(QString nibName = nibNameForIdiom(), devices::PortalService* portal = nullptr,
                                          platform::NotificationCenter* center = nullptr,
                                          RemoteLogger* usageLog = nullptr);
    ~BatchAddCameraViewController() override;

    // The row of one search record.
    static DeviceDictionary deviceDictionaryWithDRMMessageInfo(const TDRMMessageInfo& info);
    // The rows of a search: records with a device ID and the "QNTR" firmware tag (any letter
    // case), one per device ID (letter case aside), sorted by device ID.
    static std::vector<DeviceDictionary> rowsOfSearch(const DRMDeviceMap& devicemap);
    static std::string snapshotURLWithIP(const std::string& ip, const std::string& port, bool useHTTPS);

    // Search.
    void didBeginRefreshing() override;
    void searchEnd(DRMSearchResult result);
    void displayAvailableDevices();
    bool isSearching() const;

    // Selection and adding.
    void addButtonDidTouch() override;
    void addAllButtonDidTouch() override;
    void addSelectedCamera();
    void startAddCamera(const std::vector<std::string>& deviceIDs);
    void endAddCamera(const CloudAddFlow::RouteResult& routes);

    // Portal replies.
    void getCameraStatusRequestDidSuccess(const platform::Notification& notification);
    void getCameraStatusRequestDidFail(const platform::Notification& notification);
    void addCameraRequestDidSuccess(const platform::Notification& notification);
    void addCameraRequestDidFail(const platform::Notification& notification);
    void queryCameraDidSuccess(const platform::Notification& notification);
    void queryCameraDidFail(const platform::Notification& notification);

    // The return to the layout screen.
    void setHighlightDevicesToLayoutViewController() override;
    void popToLayoutViewController();

    // TableViewDataSource.
    int numberOfRows(platform::ui::TableView* table) override;
    platform::ui::TableViewCell* cellForRow(platform::ui::TableView* table, int row) override;

    // QNTRAlertViewDelegate.
    void clickedFirstButton(appwidgets::QNTRAlertView* alert) override;
    void clickedSecondButton(appwidgets::QNTRAlertView* alert) override;
    void clickedThirdButton(appwidgets::QNTRAlertView* alert) override;

    const std::vector<DeviceDictionary>& foundDevices() const { return foundDevices_; }
    const std::set<std::string>& successAddedDeviceIDs() const { return successAddedDeviceIDs_; }
    const std::set<std::string>& failureAddedDeviceIDs() const { return failureAddedDeviceIDs_; }
    bool hasReachLimit() const { return hasReachLimit_; }
    CloudAddFlow& flow() { return flow_; }
    // True from the add request until its end (alert or success image).
    bool isAdding() const { return stage_ != Stage::Idle; }
    // The QNTR alert on screen (null when none).
    appwidgets::QNTRAlertView* currentAlert() const { return alert_.data(); }

protected:
    void startObservingOnAppear() override;
    void stopObservingOnDisappear() override;

private:
    void observePortal();
    void stopObservingPortal();
    void setTitleForRowCount(std::size_t rows);
    void logUnknownSubstatus(std::int64_t substatus, const std::string& deviceID);
    void logUnknownSubstatus(const std::string& status, const std::string& deviceID);
    void showAlert(const std::optional<QString>& title, const QString& message, const QStringList& buttons, int tag);
    void showLogInAgain(const std::string& message);
    void showRequestFailure(const std::string& message);
    std::size_t selectedRowCount() const;

    devices::PortalService& portal_;
    platform::NotificationCenter& center_;
    RemoteLogger* usageLog_;
    std::unique_ptr<DRMSearch> search_;
    CloudAddFlow flow_;
    std::vector<DeviceDictionary> foundDevices_;
    std::vector<std::string> requestedDeviceIDs_;
    std::set<std::string> successAddedDeviceIDs_;
    std::set<std::string> failureAddedDeviceIDs_;
    bool hasReachLimit_ = false;
    bool statusPending_ = false;
    // Where the current add stands; each portal answer counts only in its own stage.
    enum class Stage { Idle, AddCamera, QueryCamera, Routes };
    Stage stage_ = Stage::Idle;
    std::vector<platform::NotificationCenter::Token> portalTokens_;
    QPointer<appwidgets::QNTRAlertView> alert_;
};

}  // namespace adding
