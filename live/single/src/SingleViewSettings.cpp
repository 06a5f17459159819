// The single-camera screen as a partner: the settings popover's rows and choices, the digital
// outputs and their results, the preset picker, the notifications it observes, its alerts and
// the popover's events.
#include "SingleView.h"
#include "SingleViewParts.h"

#include "ProgressOverlay.h"

#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "PTZController.h"

#include "platform/Reachability.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Strings.h"

#include <QDebug>

namespace livesingle {

using namespace platform::ui;
using namespace parts;

namespace {

// The user info's string under `key`, if it is one.
const std::string* stringIn(const platform::Dictionary& info, const char* key) {
    // A missing key and a value that is not a string both come back as null, so callers need one
    // test.
    const platform::Value* v = info.find(key);
    return v != nullptr ? v->string() : nullptr;
}

// A missing or non-integer status reads as 0, which collectionResult treats as a failure because
// it is not 200.
std::int64_t statusIn(const platform::Dictionary& info) {
    const platform::Value* v = info.find("Status");
    return v != nullptr ? v->asInt64().value_or(0) : 0;
}

}  // namespace

// Both texts are given as keys and localized here; an empty title key means no title. A positive
// dismissAfter lets the alert go by tap or by timer, while zero sets up neither.
void SingleView::showAlert(const QString& titleKey, const QString& messageKey, bool withOK, double dismissAfter) {
    std::optional<QString> title;
    if (!titleKey.isEmpty()) {
        title = strings::localized(titleKey);
    }
    QStringList buttons;
    if (withOK) {
        buttons << tr("OK");
    }
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        title, images::imageNamed(QStringLiteral("icon_warning.png")), strings::localized(messageKey), this, buttons);
    // The key, not the localized text, is recorded, and the count goes up even when no alert
    // object comes back.
    lastAlertMessage_ = messageKey;
    ++alertsShown_;
    if (alert == nullptr) {
        return;
    }
    lastAlert_ = alert;
    if (dismissAfter > 0) {
        alert->setShouldTapToDismiss(true);
    }
    alert->show();
    if (dismissAfter > 0) {
        alert->dismissAfter(dismissAfter);
    }
}

// ---- Collection results ---------------------------------------------------------------------------------

namespace {
// Decides whether a notification concerns this screen's device. A missing ID on either side is no
// match, and withMAC also demands equal MACs present on both sides, so one ID with two MACs is
// told apart.
bool matchesTile(const platform::Dictionary& info, const livelayout::ViewCellSetting& cell, bool withMAC) {
    const std::string* id = stringIn(info, "DeviceID");
    if (id == nullptr || !cell.deviceID || *id != *cell.deviceID) {
        return false;
    }
    if (!withMAC) {
        return true;
    }
    const std::string* mac = stringIn(info, "MAC");
    return mac != nullptr && cell.MAC && *mac == *cell.MAC;
}
}  // namespace

// The common end of the three collection notifications. Results for other devices are dropped
// before anything on screen is touched.
void SingleView::collectionResult(const platform::Notification& n, bool withMAC, bool alertOnFailure) {
    if (n.userInfo.empty() || !matchesTile(n.userInfo, *viewCellSetting_, withMAC)) {
        return;
    }
    if (statusIn(n.userInfo) == 200) {
        ProgressOverlay::dismiss();
        // The record is reloaded before the strips are updated, so that they are drawn from the
        // new data.
        reloadCameraInfo();
        updateInfoView();
        return;
    }
    // A failure that is not to be reported ends here and leaves the progress overlay as it is.
    if (!alertOnFailure) {
        return;
    }
    // The failure is announced only while this screen's overlay flag is set; otherwise the overlay
    // is dismissed without a word. The alert has no OK button and goes after 2 seconds or on a
    // tap.
    if (isProgressOverlayShown_) {
        ProgressOverlay::dismiss();
        showAlert(QStringLiteral("failed_to_update"), QStringLiteral("failed_connecting_to_device"), false, 2.0);
    } else {
        ProgressOverlay::dismiss();
    }
}

// The camera update is matched by device ID alone; the two below also need the MAC. The preset
// collection is the one whose failure stays silent.
void SingleView::updateCameraInfoDidComplete(const platform::Notification& n) { collectionResult(n, false, true); }
void SingleView::refreshCameraNodeDidComplete(const platform::Notification& n) { collectionResult(n, true, true); }
void SingleView::collectServerPresetDidComplete(const platform::Notification& n) { collectionResult(n, true, false); }

// ---- Settings popover -------------------------------------------------------------------------------------

std::int64_t SingleView::numberOfResolution() {
    // The namespace must be spelled out: inside the class the plain name finds this member and
    // hides the free function.
    return livesingle::numberOfResolution(*cameraInfo_, viewCellSetting_->channel);
}

QString SingleView::titleOfResolution(std::int64_t row) {
    return livesingle::titleOfResolution(*cameraInfo_, viewCellSetting_->channel, row);
}

// A negative output count is turned into zero rows.
std::int64_t SingleView::numberOfDO() { return std::max<std::int64_t>(cameraInfo_->NDo, 0); }

// Answers from the user info doStatusUpdated stored last, without asking the device.
std::int64_t SingleView::statusOfDO(std::int64_t index) { return livesingle::statusOfDO(doStatusInfo_, index); }

// The choice is stored and saved before the stream restarts, so the new start can pick it up.
// Choosing the current stream again restarts it too.
void SingleView::setStream(std::int64_t stream) {
    viewCellSetting_->preferedStreamIndex = stream;
    saveTile();
    updateInfoView();
    viewStreamEnd();
    viewStreamStart();
    setSelected(settingButton_, false);
    dismissPopover();
}

// Sends the output change by the route the device type needs; a failure comes back through
// setDODidComplete. A device without a connection record is treated as a camera, and for a type
// that is neither server nor camera nothing is sent.
void SingleView::setDO(std::int64_t index, std::int64_t state) {
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(viewCellSetting_->deviceID);
    const std::int64_t type = record != nullptr ? record->deviceType : kDeviceTypeCamera;
    const std::string id = viewCellSetting_->deviceID.value_or(std::string());
    if (type == kDeviceTypeServer) {
        // The server call takes numbers and the MAC, the camera call takes text: output 0 switched
        // on goes out as 0 and 1 here, and as "0" and "1" there.
        devices::BatchServerInfoCollector::sharedObject().setServerDO(
            platform::Value(index), platform::Value(state), id, viewCellSetting_->MAC.value_or(std::string()));
    } else if (type == kDeviceTypeCamera) {
        devices::BatchCameraInfoCollector::sharedObject().setCameraDO(std::to_string(index), std::to_string(state), id);
    }
}

// Acts on a failure alone; with any other outcome the popover stays open and no alert appears.
// Empty user info is passed on as null.
void SingleView::setDODidComplete(const platform::Notification& n) {
    const DOOutcome outcome = doCompletionOutcome(n.userInfo.empty() ? nullptr : &n.userInfo,
                                                  viewCellSetting_->deviceID.value_or(std::string()));
    if (outcome.kind != DOOutcome::Failure) {
        return;
    }
    // The popover is closed first, so the alert does not come up beside it.
    setSelected(settingButton_, false);
    dismissPopover();
    showAlert(QStringLiteral("failed_to_set_do"), outcome.messageKey, true);
}

// ---- Presets ---------------------------------------------------------------------------------------------------

std::int64_t SingleView::numberOfPTZPreset() {
    return static_cast<std::int64_t>(presetNames(*cameraInfo_, viewCellSetting_->channel).size());
}

std::string SingleView::titleOfPTZPreset(std::int64_t index) {
    // The names are read afresh on each call, so the list may have shrunk since the rows were
    // counted. An index outside it gives an empty string: with three names, 3 and -1 both do.
    const auto names = presetNames(*cameraInfo_, viewCellSetting_->channel);
    return index >= 0 && static_cast<std::size_t>(index) < names.size() ? names[static_cast<std::size_t>(index)]
                                                                        : std::string();
}

// The preset is addressed by its name, not its row. The popover closes without waiting for the
// move, and ptzFailureBlock_ is handed over for a failure.
void SingleView::ptzPresetDidSelect(const std::string& name) {
    qDebug().noquote() << "Start moving to" << QString::fromStdString(name);
    liveptz::PTZController::actionPresetToCamera(*cameraInfo_, name, *viewCellSetting_, ptzFailureBlock_);
    setSelected(ptzPresetButton_, false);
    dismissPopover();
}

// ---- Stream notifications ------------------------------------------------------------------------------------------

void SingleView::fisheyeChanged() {
    // Shared by both fisheye notifications: the overlay and the PTZ selection belong to the
    // earlier view, so they are cleared before the strips are updated.
    hidePIP();
    setSelected(ptzButton_, false);
    streamingView_->enablePIPGesture();
    updateInfoView();
}

void SingleView::fisheyeInfoUpdated(const platform::Notification&) { fisheyeChanged(); }

void SingleView::fisheyeDewrapTypeUpdated(const platform::Notification&) {
    // The tile's setting is the one to follow. When the streaming view already has that type,
    // returning here keeps the overlay and the PTZ selection as they are.
    if (streamingView_->fisheyeDewarpType() == viewCellSetting_->fishEyeViewType) {
        return;
    }
    streamingView_->setFisheyeDewarpType(static_cast<int>(viewCellSetting_->fishEyeViewType));
    fisheyeChanged();
}

void SingleView::doStatusUpdated(const platform::Notification& n) {
    // Stored before the reload, because the table reads its states back through statusOfDO.
    doStatusInfo_ = n.userInfo;
    if (settingPopover_ != nullptr) {
        // The open popover may hold other content; the cast lets through only content that can
        // reload outputs.
        if (auto* settings = dynamic_cast<SettingsPopoverContent*>(settingPopover_->contentViewController())) {
            settings->reloadDOTable();
        }
    }
}

void SingleView::reachabilityChanged(const platform::Notification& n) {
    const platform::Value* status = n.userInfo.find(platform::Reachability::kStatusKey);
    // Goes on only when the network is lost. A missing status, or one that is not an integer,
    // counts as no loss and leaves the popover open.
    if (status == nullptr || status->asInt64() != std::optional<std::int64_t>(platform::Reachability::NotReachable)) {
        return;
    }
    setSelected(playbackButton_, false);
    setSelected(settingButton_, false);
    setSelected(ptzPresetButton_, false);
    dismissPopover();
}

// ---- Popover events ---------------------------------------------------------------------------------------------------

bool SingleView::popoverControllerShouldDismissPopover(PopoverController*) { return true; }

// Brings the buttons back in step with a popover that has closed, and drops the screen's hold on
// it.
void SingleView::popoverControllerDidDismissPopover(PopoverController* popover) {
    setSelected(playbackButton_, false);
    setSelected(settingButton_, false);
    setSelected(ptzPresetButton_, false);
    if (popover != nullptr) {
        popover->setDelegate(nullptr);
    }
    // The controller may be inside its own event: let it finish before it goes.
    auto keep = settingPopover_;
    // The member is null at once, so doStatusUpdated skips the closed popover, while the copy held
    // by the queued empty block keeps the object alive until that block has run.
    settingPopover_.reset();
    platform::MainQueue::main().post([keep] {});
}

// Passes a touch outside the popover on to the tool button under it, so one tap both closes the
// popover and starts the button's action.
void SingleView::popoverControllerTouchOutside(PopoverController*, QPoint windowPoint) {
    QWidget* window = view()->window();
    struct Row {
        Button* button;
        bool unlessSelected;
        void (SingleView::*action)();
    };
    // With unlessSelected set, a touch on a button that is already selected is not replayed;
    // otherwise tapping the button of the open popover would run its action again. The preset
    // button is not in the table, so a touch on it is not replayed.
    const Row rows[] = {
        {ptzButton_, false, &SingleView::ptzButtonDidTouch},
        {playbackButton_, true, &SingleView::playbackButtonDidTouch},
        {snapshotButton_, false, &SingleView::snapshotButtonDidTouch},
        {talkButton_, true, &SingleView::talkButtonDidTouch},
        {settingButton_, true, &SingleView::settingButtonDidTouch},
    };
    std::weak_ptr<int> alive = alive_;
    for (const Row& row : rows) {
        Button* b = row.button;
        // Skips buttons that are absent, set aside in the stash or hidden, since their geometry
        // says nothing about what was touched.
        if (b == nullptr || b->parentWidget() == nullptr || b->parentWidget() == stash_ || !b->isVisible()) {
            continue;
        }
        // geometry() is in the parent's coordinates, so the point is mapped there first. With the
        // parent at (0, 500) in the window, a touch at (30, 520) becomes (30, 20).
        const QPoint inSuper = b->parentWidget()->mapFrom(window, windowPoint);
        if (!b->geometry().contains(inSuper) || (row.unlessSelected && isSelected(b))) {
            continue;
        }
        // The button looks pressed from now until the delayed block releases it. The selected
        // state was tested above, at the time of the touch, not after the delay.
        b->setDown(true);
        QPointer<Button> guard = b;
        const auto action = row.action;
        platform::MainQueue::main().postAfter(kReplayDelay, [this, alive, guard, action] {
            // The screen may be gone when the delay ends, so this test must come before any use of
            // this. The button has its own guard: if it alone was deleted, the action still runs.
            if (alive.expired()) {
                return;
            }
            if (guard != nullptr) {
                guard->setDown(false);
            }
            (this->*action)();
        });
    }
}

}  // namespace livesingle
