// The layout screen's server synchronisation and notification handlers: a server's camera list
// brought into its group, the server's name, a camera's information, a touch on the progress
// overlay and a view's fisheye dewarping.
#include "LayoutViewController.h"
#include "LayoutViewControllerFlow.h"

#include "BatchServerInfoCollector.h"
#include "QNTRModalProgressView.h"
#include "ServerCameraSync.h"

namespace livelayoutscreen {

void LayoutViewController::cameraNodeInfoCollectDidComplete(const platform::Notification& notification) {
    const auto completion = ServerCameraSync::readCompletion(notification.userInfo);
    // A list for a group the user has left waits for the next switch to that group.
    if (completion && completion->deviceID == currentGroupKey)
        handleServerConnectionWithDeviceID(completion->deviceID, completion->status);
}

void LayoutViewController::handleServerConnectionWithDeviceID(const std::string& deviceID, std::int64_t status) {
    streamEnd();
    if (ServerCameraSync::synchroniseGroup(deviceID, status) == ServerCameraSync::Outcome::Failed) {
        // The page keeps what it shows, without streams, and the stored tiles stay.
        appwidgets::QNTRModalProgressView::dismiss();
        return;
    }
    layoutSetting = livelayout::LayoutSettingManager::layoutSettingForGroup(deviceID);
    afterDelay(std::chrono::milliseconds{0}, [this] {
        if (collectionView)
            collectionView->reloadData();
    });
    afterDelay(kSettleDelay, [this] {
        appwidgets::QNTRModalProgressView::dismiss();
        showArrivedGroup(*this);
    });
}

void LayoutViewController::serverNameCollectDidComplete(const platform::Notification& notification) {
    const auto completion = ServerCameraSync::readCompletion(notification.userInfo);
    if (completion && completion->status == ServerCameraSync::kStatusOK && completion->deviceID == currentGroupKey)
        refreshTitle();
}

void LayoutViewController::cameraInfoCollectCollectDidComplete(const platform::Notification& notification) {
    if (!snapshotMode() || !collectionView)
        return;
    const auto* deviceID = notification.userInfo["DeviceID"].string();
    if (deviceID == nullptr)
        return;
    for (const auto& path : collectionView->indexPathsForVisibleItems()) {
        const auto* cell = layoutCellAt(path);
        if (cell == nullptr || !cell->viewCellSetting() || cell->viewCellSetting()->deviceID != *deviceID)
            continue;
        if (cell->label() == nullptr || cell->label()->text().isEmpty()) {
            // The collection view reloads whole: one pass redraws every unnamed tile of the device.
            collectionView->reloadData();
            return;
        }
    }
}

void LayoutViewController::progressOverlayDidTouch(const platform::Notification& /*notification*/) {
    appwidgets::QNTRModalProgressView::dismiss();
    devices::BatchServerInfoCollector::sharedObject().cancel();
}

void LayoutViewController::fisheyeDewrapTypeUpdated(const platform::Notification& notification) {
    // Only the sender's identity is known; it is acted on when it is one of this screen's views.
    for (auto* view : streamingViews) {
        if (view == nullptr || &view->eaglView() != notification.sender)
            continue;
        if (view->eaglView().getFisheyeDewarpType() != 0)
            view->eaglView().setFisheyeDewarpType(0);
    }
}

}  // namespace livelayoutscreen
