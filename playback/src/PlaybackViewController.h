// The playback screen: one tile's recording from a chosen moment in one streaming view, with
// pause, resume and speeds 1X to 64X, the recording's time, a button column (the date popover,
// snapshots and, for a dewarped fisheye, the overview), full-screen mode, the fisheye view modes,
// the picture-in-picture overview and the navigation-bar tap that opens the device's
// configuration. The behaviour lives in PlaybackSession and the decision functions of
// PlaybackControls and PlaybackPictureInPicture; this class builds the widgets and wires them.
//
// A snapshot whose save fails shows the "snapshot_is_not_available" alert, as one that cannot be
// taken does: the flash and the click never promise a picture that was not saved.
//
// Main thread only. The streaming view, the session and the widgets belong to the screen.
#pragma once

#include "PlaybackControls.h"
#include "PlaybackSearchViewController.h"
#include "PlaybackSession.h"

#include "QNTRAlertView.h"
#include "QNTRStreamingView.h"

#include "platform/NotificationCenter.h"
#include "platform/ui/Popover.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace playback {

// The tile the screen plays, as the layout keeps it: the device, the camera's MAC, the channel
// (counted from 1) and the fisheye view mode (0, 1 or 2), which the screen's mode buttons change.
struct PlaybackScreenTile {
    std::optional<std::string> deviceID;
    std::optional<std::string> MAC;
    std::int64_t channel = 0;
    std::int64_t fishEyeViewType = 0;
};

// What the screen reaches beyond its own module.
struct PlaybackScreenServices {
    PlaybackEnvironment environment;      // device facts; the stores' when left empty
    std::function<void()> playTickSound;  // the shutter click
    // The configuration screen of a device (nothing opens without it).
    std::function<std::shared_ptr<platform::ui::ViewController>(const std::string& deviceID)> deviceConfiguration;
    std::optional<std::filesystem::path> snapshotFolder;  // the photo album's folder by default
    // The back button: told the screen beneath (the single-camera screen), which then returns to
    // the layout screen as soon as it reappears. Without it the stack pops to its root.
    std::function<void(platform::ui::ViewController* beneath)> returnToLayoutAfterAppear;
    platform::NotificationCenter* center = nullptr;  // defaultCenter() when null
    // The fisheye view mode the user chose, for whoever keeps the tile (nothing without it).
    std::function<void(std::int64_t viewType)> viewTypeChosen;
};

class PlaybackViewController : public platform::ui::ViewController,
                               public live::QNTRStreamingViewDelegate,
                               public PlaybackSearchViewControllerDelegate,
                               public platform::ui::PopoverControllerDelegate,
                               public appwidgets::QNTRAlertViewDelegate {
public:
    static constexpr const char* kNibName = "PlaybackViewController";
    static constexpr int kIdleAlertTag = 1;
    // The picture-in-picture overview's distance from the picture's top and right edges.
    static constexpr int kPIPMargin = 8;

    PlaybackViewController(QString nibName, std::shared_ptr<PlaybackScreenTile> tile, std::string groupKey,
                           PlaybackScreenServices services = {});
    ~PlaybackViewController() override;

    void setCurrentSelectedDate(platform::Date date) { session_->setCurrentSelectedDate(date); }
    PlaybackSession& session() { return *session_; }
    live::QNTRStreamingView& streamingView() { return *streamingView_; }
    const std::shared_ptr<PlaybackScreenTile>& viewCellSetting() const { return tile_; }

    // Actions.
    void playbackSearchByDate(platform::Date date) override;
    void playbackPause() { session_->playbackPause(); }
    void playbackResume() { session_->playbackResume(); }
    void playbackForward() { session_->playbackForward(); }
    void playbackBackward() { session_->playbackBackward(); }
    void playbackButtonDidTouch();
    void snapshotButtonDidTouch();
    // The snapshot's flash: the whole screen fades out in 0.2 s and back in 0.2 s.
    void fadeScreen();
    void ptzButtonDidTouch();
    void dewarpTypeChanged(int type);
    void handleSingleTap();
    // A tap on the navigation bar at x of its width.
    void handleNavigationBarTap(double x, double barWidth);
    void liveButtonDidTouch();
    // The back button: the single-camera screen beneath goes back to the layout screen too.
    void back();
    bool navigationShouldPopOnBackButton() override;
    // The recogniser on the navigation bar while the screen is shown.
    platform::ui::TapGestureRecognizer* navigationBarTapRecognizer() const { return navbarTap_; }
    // The idle alert's buttons.
    void clickedFirstButton(appwidgets::QNTRAlertView* alert) override;
    void clickedSecondButton(appwidgets::QNTRAlertView* alert) override;

    // Gestures of the streaming view.
    void streamingViewGestureDidPinch(live::QNTRStreamingView& view, platform::ui::PinchGestureRecognizer& r) override;
    void streamingViewGestureDidPan(live::QNTRStreamingView& view, platform::ui::PanGestureRecognizer& r) override;

    // The popover's events.
    void popoverControllerDidDismissPopover(platform::ui::PopoverController* popover) override;
    void popoverControllerTouchOutside(platform::ui::PopoverController* popover, QPoint windowPoint) override;

    // Outlets (built in code).
    QWidget* backgroundView = nullptr;
    platform::ui::ImageView* backgroundImageView = nullptr;
    QWidget* playbackToolbar = nullptr;
    QLabel* playbackTimeLabel = nullptr;
    QLabel* playbackSpeedLabel = nullptr;
    platform::ui::Button* playbackPlayButton = nullptr;
    platform::ui::Button* playbackPauseButton = nullptr;
    platform::ui::Button* forwardButton = nullptr;
    platform::ui::Button* backwardButton = nullptr;
    QWidget* infoView = nullptr;
    QLabel* infoLabel = nullptr;
    QWidget* infoViewLandscape = nullptr;
    QLabel* infoLabelLandscape = nullptr;
    QWidget* pipBackground = nullptr;
    QWidget* pipArea = nullptr;
    platform::ui::ImageView* pipFisheye1P = nullptr;
    platform::ui::ImageView* pipFisheye1R = nullptr;
    QWidget* buttonContainerView = nullptr;
    platform::ui::Button* ptzButton = nullptr;
    platform::ui::Button* playbackButton = nullptr;
    platform::ui::Button* snapshotButton = nullptr;
    platform::ui::SegmentedControl* fisheyeSegmentedControl = nullptr;
    platform::ui::VerticalSegmentedControl* fisheyeVerticalSegmentedControl = nullptr;
    std::shared_ptr<PlaybackSearchViewController> playbackSearchViewController;
    std::unique_ptr<platform::ui::PopoverController> settingPopoverController;
    bool isFullscreen() const { return fullscreen_; }
    // The latest snapshot saved, for tests and the log.
    const std::optional<std::filesystem::path>& lastSnapshot() const { return lastSnapshot_; }
    // The alert on screen, if any.
    appwidgets::QNTRAlertView* shownAlert() const { return alert_; }

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    void refresh();
    void updateInfoView();
    void layoutToolBarButtons();
    // Places the toolbar's row of buttons, its time label and the landscape strip for the
    // window's orientation; again whenever the row's buttons change.
    void placePlaybackToolbar();
    static bool landscape();
    // The picture-in-picture overview in the picture's top right corner (after the picture is
    // placed).
    void placePIP();
    void setFullscreenMode(bool on);
    void showPIP();
    void hidePIP();
    void fisheyeInfoUpdated();
    void fisheyeDewarpTypeUpdated();
    void showAlert(const QString& messageKey, const QStringList& buttonKeys, int tag);
    FisheyeTileState fisheyeState();
    std::int64_t deviceType() const;
    void dismissDatePopover();
    static void finishedFading(QPointer<QWidget> faded);

    std::shared_ptr<PlaybackScreenTile> tile_;
    std::string groupKey_;
    PlaybackScreenServices services_;
    std::unique_ptr<live::QNTRStreamingView> streamingView_;
    std::unique_ptr<PlaybackStream> stream_;
    std::unique_ptr<PlaybackSession> session_;
    std::vector<platform::NotificationCenter::Token> observers_;
    appwidgets::QNTRAlertView* alert_ = nullptr;
    QPointer<platform::ui::TapGestureRecognizer> navbarTap_;
    std::optional<std::filesystem::path> lastSnapshot_;
    std::optional<bool> laidOutLandscape_;  // the orientation of the latest layout pass
    QWidget* playbackControls_ = nullptr;   // the toolbar's row: backward, play, pause, forward, speed
    bool fullscreen_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace playback
