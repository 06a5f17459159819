// The single-camera screen: one tile of a layout group in one streaming view that plays its
// sound, with a column of tool buttons on the left (PTZ or the fisheye PIP, playback, snapshot,
// talk), a PTZ column on the right (home, presets), an information strip with the settings
// button, the fisheye view-type pickers, the picture-in-picture overlay of the digital zoom, a
// refresh item in the navigation bar and the talk indicators. Swipes move to the next or
// previous occupied slot of the group.
//
// The decisions (which buttons, which stream, the PIP maths, the talk states, the popover rows,
// the output results) live in SingleRules; this class applies them to its widgets.
//
// Lifecycle: the stream starts 0.5 s after the screen appears or the application becomes
// active, and ends when it disappears or the application resigns. A pending start is dropped
// when the screen disappears or the application resigns before it runs. Notifications are
// observed only between viewWillAppear and viewWillDisappear.
//
// Ownership: the navigation controller owns the screen; the screen owns its widgets, the talk
// controller, the playback search and the popover on screen. Delayed tasks hold the screen
// weakly (and its pending start is cancelled by handle), so a screen that has gone is never
// reached. Main thread only.
#pragma once

#include "PTZPresetViewController.h"
#include "ScreenRoles.h"
#include "QNTRAlertView.h"
#include "SingleRules.h"
#include "SingleViewOpens.h"
#include "ViewCellSetting.h"

#include "QNTRStreamingView.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Popover.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Widgets.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace devices {
class CameraInfo;
}

namespace livesingle {

// What the screen stands on beyond the device stores; each empty member means the default.
struct SingleViewServices {
    // Plays the shutter click (default: nothing).
    std::function<void()> playShutter;
    // Saves a snapshot to the photo album (default: platform::ui::PhotoAlbum::save).
    std::function<void(const QImage&, std::function<void(bool ok, const std::string& detail)>)> saveToAlbum;
    // Makes the talk controller (default: none; a tap on Talk then ends as a call without an
    // audio session does, with the init-fail alert).
    std::function<std::unique_ptr<TalkController>(TalkDelegate*)> makeTalk;
    // Makes the playback date search shown in the playback popover; `chosen` hears the picked
    // moment (default: none; the playback button then opens nothing).
    std::function<std::shared_ptr<platform::ui::ViewController>(std::function<void(const QDateTime&)> chosen)>
        makePlaybackSearch;
    // Makes the playback screen pushed for the tile and group from the chosen moment (default:
    // none; nothing is pushed).
    std::function<std::shared_ptr<platform::ui::ViewController>(std::shared_ptr<livelayout::ViewCellSetting> tile,
                                                                const std::string& group, const QDateTime& moment)>
        makePlayback;
    // Makes the settings popover's content for the tile's preferred stream (from 1), reporting to
    // `delegate` and asking `dataSource`; a content that follows the outputs implements
    // SettingsPopoverContent (default: none; the settings button then opens nothing).
    std::function<std::shared_ptr<platform::ui::ViewController>(
        std::int64_t defaultStream, SettingsPopoverDelegate* delegate, SettingsPopoverDataSource* dataSource)>
        makeCameraSetting;
    // Asks for a cloud device's route again (default: nothing): after the user trusted its new
    // certificate, the routes refused for the old one can be found now.
    std::function<void(const std::string& deviceID)> findCloudRoute;
};

class SingleView : public appshell::SingleScreen,
                   public live::QNTRStreamingViewDelegate,
                   public SettingsPopoverDelegate,
                   public SettingsPopoverDataSource,
                   public PTZPresetViewControllerDelegate,
                   public PTZPresetViewControllerDataSource,
                   public platform::ui::PopoverControllerDelegate,
                   public appwidgets::QNTRAlertViewDelegate,
                   public TalkDelegate {
public:
    static constexpr std::chrono::milliseconds kStartDelay{500};
    static constexpr std::chrono::milliseconds kReplayDelay{250};
    // The zoom overview's distance from the picture's top and right edges.
    static constexpr int kPIPMargin = 8;

    // The tile at slot `index` of `group`, from the "SingleView" interface file.
    SingleView(std::int64_t index, std::string group, SingleViewServices services = {});
    ~SingleView() override;

    // ---- State (read by tests and the playback screen) ----
    bool shouldPopViewControllerAfterAppear = false;
    std::int64_t currentIndex() const { return currentIndex_; }
    const std::string& currentGroupKey() const { return currentGroupKey_; }
    const livelayout::ViewCellSetting& viewCellSetting() const { return *viewCellSetting_; }
    const devices::CameraInfo& cameraInfo() const { return *cameraInfo_; }
    bool isStreamStarted() const { return bIsStreamStart_; }
    bool isFullscreen() const { return bIsFullscreen_; }
    const std::optional<platform::Dictionary>& doStatusInfo() const { return doStatusInfo_; }
    TalkState talkState() const;
    live::QNTRStreamingView& streamingView() const { return *streamingView_; }
    platform::ui::PopoverController* settingPopoverController() const { return settingPopover_.get(); }
    // The talk controller and the playback date search the services made (nullptr: none).
    TalkController* talkController() const { return audioUpload_.get(); }
    platform::ui::ViewController* playbackSearchViewController() const { return playbackSearch_.get(); }
    // The alert shown last, while on screen.
    appwidgets::QNTRAlertView* lastAlert() const { return lastAlert_; }
    QString lastAlertMessage() const { return lastAlertMessage_; }
    int alertsShown() const { return alertsShown_; }
    // How often startStreaming ran (each start of the stream, slot changes included).
    int streamStarts() const { return streamStarts_; }
    // The SHA-256 of the certificate the camera showed when refused, as last offered for trust
    // (empty: none offered since the screen appeared).
    const std::string& offeredCertificate() const { return offeredCertificate_; }

    // ---- Outlets of the interface file ----
    QPointer<QWidget> pipBackground;
    QPointer<QWidget> pipArea;
    QPointer<platform::ui::ImageView> pipFisheye1P;
    QPointer<platform::ui::ImageView> pipFisheye1R;
    QPointer<QWidget> backgroundView;
    QPointer<platform::ui::ImageView> backgroundImageView;
    QPointer<QWidget> infoView;
    QPointer<QWidget> infoViewLandscape;
    QPointer<QLabel> infoLabel;
    QPointer<QLabel> infoLabelLandscape;

    // ---- Controls made in viewDidLoad ----
    QWidget* buttonContainerView() const { return buttonContainer_; }
    QWidget* rightButtonContainerView() const { return rightButtonContainer_; }
    platform::ui::Button* button(ToolButton which) const;
    platform::ui::Button* settingButton() const { return settingButton_; }
    platform::ui::ImageView* talkConnectingImageView() const { return talkConnecting_; }
    platform::ui::ImageView* talkOnlineImageView() const { return talkOnline_; }
    platform::ui::SegmentedControl* fisheyeSegmentedControl() const { return fisheyeH_; }
    platform::ui::VerticalSegmentedControl* fisheyeVerticalSegmentedControl() const { return fisheyeV_; }
    QLabel* titleLabel() const { return titleLabel_; }

    // ---- Operations ----
    void layoutToolBarButtons();
    void updateInfoView();
    void setTitleText(const QString& text);
    void back();
    void viewStreamStart();
    void viewStreamEnd();
    void startStreaming();
    void setFullscreenMode(bool on);
    bool nextChannal();
    bool previousChannal();
    void dewarpTypeChanged(std::int64_t viewType);
    void showPIP();
    void hidePIP();
    bool isPIPHidden() const;
    // How many slot changes played the slide transition.
    int transitionsPlayed() const { return transitions_; }

    // Button actions.
    void ptzButtonDidTouch();
    void ptzHomeButtonDidTouch();
    void ptzPresetButtonDidTouch();
    void playbackButtonDidTouch();
    void snapshotButtonDidTouch();
    void talkButtonDidTouch();
    void settingButtonDidTouch();
    void refreshButtonDidTouch();
    void handleSingleTapFrom();
    // The title tap: opens the device's configuration screen (cameras outside the favourites).
    void handleNavigationBarTapGesture();
    // The camera's certificate was refused as changed: asks the user, with the new certificate's
    // fingerprint, whether to trust it (once for each certificate while the screen is shown). A
    // cloud device is asked about where its route was refused: its stream goes through routes that
    // carry no certificate, so it is asked whenever its screen starts or loses its stream.
    void offerCertificateTrust();
    // The user confirmed: the certificate offered is trusted in place of the pin, and the stream
    // starts again at once (a cloud device's route is looked for again); an alert says so when
    // it could not be kept.
    void trustOfferedCertificate();

    void applicationResignActive();
    void applicationBecomeActive();
    bool shouldAutorotate(platform::ui::Orientation to) override;
    void willRotate(platform::ui::Orientation to, double duration) override;

    // ---- Delegates ----
    void streamingViewConnected(live::StreamingView& view) override;
    void streamingViewDisconnected(live::StreamingView& view) override;
    void streamingViewAuthFailed(live::StreamingView& view) override;
    void streamingViewGestureDidPinch(live::QNTRStreamingView& view, platform::ui::PinchGestureRecognizer& r) override;
    void streamingViewGestureDidPan(live::QNTRStreamingView& view, platform::ui::PanGestureRecognizer& r) override;
    void streamingViewGestureDidSwipe(live::QNTRStreamingView& view, platform::ui::SwipeGestureRecognizer& r) override;
    void streamingViewPtzDidOperate(live::QNTRStreamingView& view, live::PTZOperation operation) override;

    std::int64_t numberOfResolution() override;
    QString titleOfResolution(std::int64_t row) override;
    std::int64_t numberOfDO() override;
    std::int64_t statusOfDO(std::int64_t index) override;
    void setStream(std::int64_t stream) override;
    void setDO(std::int64_t index, std::int64_t state) override;

    std::int64_t numberOfPTZPreset() override;
    std::string titleOfPTZPreset(std::int64_t index) override;
    void ptzPresetDidSelect(const std::string& name) override;

    void clickedSecondButton(appwidgets::QNTRAlertView* alert) override;

    bool popoverControllerShouldDismissPopover(platform::ui::PopoverController* popover) override;
    void popoverControllerTouchOutside(platform::ui::PopoverController* popover, QPoint windowPoint) override;
    void popoverControllerDidDismissPopover(platform::ui::PopoverController* popover) override;

    // What a date chosen in the playback search does.
    void playbackSearchByDate(const QDateTime& date);

    void audioUploadDidConnected() override;
    void audioUploadDidDisconnected() override;
    void audioUploadAuthFail() override;
    void audioUploadConnectFail() override;
    void audioUploadInitFail() override;
    void audioUploadNoMicrophone() override;
    void audioUploadSoundLost() override;
    void handleAudioUploadDidStart();
    void handleAudioUploadDidStop();

    // Notification handlers.
    void updateCameraInfoDidComplete(const platform::Notification& n);
    void refreshCameraNodeDidComplete(const platform::Notification& n);
    void collectServerPresetDidComplete(const platform::Notification& n);
    void setDODidComplete(const platform::Notification& n);
    void fisheyeInfoUpdated(const platform::Notification& n);
    void fisheyeDewrapTypeUpdated(const platform::Notification& n);
    void doStatusUpdated(const platform::Notification& n);
    void reachabilityChanged(const platform::Notification& n);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    // A talk ended without the user: the controls go back to idle and, when the user was still
    // waiting on the call (the button not idle yet), the alert `messageKey` says why.
    void talkEnded(const char* callback, const QString& messageKey);
    std::int64_t deviceType() const;
    bool landscape() const;
    bool pad() const;
    // The zoom overview in the picture's top right corner (after the picture is placed).
    void placePIP();
    void reloadCameraInfo();
    // The camera's name for the title (see titleText).
    QString screenTitle() const;
    void showAlert(const QString& titleKey, const QString& messageKey, bool withOK, double dismissAfter = 0);
    void openPopover(platform::ui::Button* opener, std::shared_ptr<platform::ui::ViewController> content, QColor colour,
                     platform::ui::ArrowDirection arrow);
    void dismissPopover();
    void scheduleStart();
    void cancelPendingStart();
    void leavePTZModeForPopover();
    void fisheyeChanged();
    void saveTile();
    platform::ui::Button* makeToolButton(const QImage& normal, const QImage& selected, void (SingleView::*action)());
    void observe(const char* name, const void* sender,
                 std::function<void(SingleView&, const platform::Notification&)> handler);
    void collectionResult(const platform::Notification& n, bool withMAC, bool alertOnFailure);
    void switchToCurrentSlot();
    void fadeScreen();
    void progressOverlayDidTouch();
    void attachNavigationBarTap();

    SingleViewServices services_;
    std::int64_t currentIndex_;
    std::string currentGroupKey_;
    std::shared_ptr<livelayout::ViewCellSetting> viewCellSetting_;
    std::shared_ptr<devices::CameraInfo> cameraInfo_;
    std::optional<platform::Dictionary> doStatusInfo_;
    bool bIsStreamStart_ = false;
    bool bApplicationResignActive_ = false;
    bool isProgressOverlayShown_ = false;
    bool bIsFullscreen_ = false;
    std::function<void()> ptzFailureBlock_;

    // Owned by the video area once the view is loaded (by streamingViewOwner_ until then).
    QPointer<live::QNTRStreamingView> streamingView_;
    std::unique_ptr<live::QNTRStreamingView> streamingViewOwner_;  // until the view is loaded
    // Holds the controls no column or strip shows at the moment (hidden).
    QPointer<QWidget> stash_;
    QPointer<QWidget> buttonContainer_;
    QPointer<QWidget> rightButtonContainer_;
    QPointer<platform::ui::Button> ptzButton_;
    QPointer<platform::ui::Button> ptzHomeButton_;
    QPointer<platform::ui::Button> ptzPresetButton_;
    QPointer<platform::ui::Button> playbackButton_;
    QPointer<platform::ui::Button> snapshotButton_;
    QPointer<platform::ui::Button> talkButton_;
    QPointer<platform::ui::Button> settingButton_;
    QPointer<platform::ui::ImageView> talkConnecting_;
    QPointer<platform::ui::ImageView> talkOnline_;
    QPointer<platform::ui::SegmentedControl> fisheyeH_;
    QPointer<platform::ui::VerticalSegmentedControl> fisheyeV_;
    QPointer<QLabel> titleLabel_;
    // A child of the background view, which deletes it: the view can go before this screen (a
    // window torn down while a transition still holds the screen).
    QPointer<platform::ui::TapGestureRecognizer> singleTap_;
    std::unique_ptr<QObject> navbarTap_;
    std::shared_ptr<platform::ui::PopoverController> settingPopover_;
    std::shared_ptr<platform::ui::ViewController> playbackSearch_;
    std::unique_ptr<TalkController> audioUpload_;
    QPointer<appwidgets::QNTRAlertView> lastAlert_;
    QPointer<appwidgets::QNTRAlertView> trustAlert_;
    std::string offeredCertificate_;
    // Where the offered certificate was shown: the camera's record's address, or the route of a
    // cloud device, which has no record.
    std::string offeredHost_;
    int offeredPort_ = 0;
    QString lastAlertMessage_;
    std::vector<platform::NotificationCenter::Token> observers_;
    platform::MainQueue::Handle pendingStart_;
    int transitions_ = 0;
    int alertsShown_ = 0;
    int streamStarts_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The application's factory of this screen: every screen it makes stands on `services` (the
// program's shutter click and talk controller).
std::function<std::shared_ptr<appshell::SingleScreen>(std::int64_t index, const std::string& group)> singleViewFactory(
    SingleViewServices services);

}  // namespace livesingle
