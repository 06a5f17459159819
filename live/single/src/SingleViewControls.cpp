// The single-camera screen's answers to the user: information strip and title, stream start and
// end, tool buttons, gestures, PIP, talk, snapshot and refresh.
#include "SingleView.h"
#include "SingleViewParts.h"

#include "AppDelegate.h"
#include "ProgressOverlay.h"
#include "SingleArt.h"

#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "LayoutSettingManager.h"
#include "PTZController.h"
#include "TidewellLog.h"

#include "platform/ui/Animation.h"
#include "platform/ui/ImageCache.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PhotoAlbum.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"

#include <QDebug>

namespace livesingle {

using namespace platform::ui;
using namespace parts;
using livelayout::LayoutSettingManager;
using liveptz::PTZController;

// Derives the camera's details again from the current tile. Call it after `viewCellSetting_` is
// replaced, because the title, the model text, the stream choice and the PTZ commands read the two
// together.
void SingleView::reloadCameraInfo() { cameraInfo_ = cameraInfoForTile(*viewCellSetting_); }

// ---- Title and information strip ----------------------------------------------------------------------

void SingleView::setTitleText(const QString& text) {
    // Each call builds a fresh label instead of editing the old one, since colour and size depend
    // on the group and device as well as on the text. An empty text gives an empty label, which
    // full screen in portrait uses to blank the title.
    auto* label = new QLabel(text.isEmpty() ? QString() : text);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(17);
    label->setFont(font);
    // White marks a title that does nothing when tapped. The coloured one appears under exactly
    // the condition on which handleNavigationBarTapGesture goes on to the configuration screen, so
    // the two tests must change together.
    const bool white = currentGroupKey_ == "FavoriteGroup" || deviceType() != kDeviceTypeCamera;
    label->setStyleSheet(white ? QStringLiteral("color: white; background: transparent;")
                               : QStringLiteral("color: #0dadb7; background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    label->adjustSize();
    // The old label goes before the pointer is overwritten; afterwards nothing here could reach it
    // to delete it.
    delete titleLabel_.data();
    titleLabel_ = label;
    // The label has no parent until now. The stash gives it an owner.
    label->setParent(stash_);
    setTitle(label->text());
}

// Brings everything on screen that depends on the tile up to date: title, model text, still
// picture and buttons. The tile and `cameraInfo_` must already be the new ones, which is why
// switchToCurrentSlot calls it after reloadCameraInfo.
void SingleView::updateInfoView() {
    setTitleText(screenTitle());
    const QString text =
        strings::fill(QStringLiteral("%@  %@"), {tr("Model"), modelText(*cameraInfo_, viewCellSetting_->channel)});
    if (infoLabel != nullptr) {
        infoLabel->setText(text);
    }
    if (infoLabelLandscape != nullptr) {
        infoLabelLandscape->setText(text);
    }
    if (backgroundImageView != nullptr) {
        // The default picture is set first so that a slot without a cached snapshot does not go on
        // showing the picture of the slot before it.
        backgroundImageView->setImage(art::image("cell_bg.png"));
        // Device, MAC and channel together make the key, so two channels of one device keep
        // separate snapshots.
        const std::string key = live::QNTRStreamingView::snapshotKey(viewCellSetting_->deviceID.value_or(std::string()),
                                                                     viewCellSetting_->MAC.value_or(std::string()),
                                                                     static_cast<long>(viewCellSetting_->channel));
        const QImage cached = ImageCache::shared().imageForKey(key);
        if (!cached.isNull()) {
            backgroundImageView->setImage(cached);
        }
    }
    layoutToolBarButtons();
}

void SingleView::back() {
    if (NavigationController* nav = navigationController()) {
        nav->popViewControllerAnimated(true);
    }
}

// ---- Stream start and end ------------------------------------------------------------------------------

void SingleView::viewStreamEnd() {
    // A second call does nothing, so the different events that end a stream can each call this
    // without checking first.
    if (!bIsStreamStart_) {
        return;
    }
    bIsStreamStart_ = false;
    streamingView_->endStreaming();
    if (audioUpload_ != nullptr) {
        audioUpload_->stop();
    }
    // The controls go idle here without waiting for the talk controller. A hang-up callback that
    // arrives later then finds the talk idle, and talkEnded shows no alert for it.
    handleAudioUploadDidStop();
}

void SingleView::viewStreamStart() {
    if (bIsStreamStart_) {
        return;
    }
    // An empty slot leaves `bIsStreamStart_` false, so a later call can still start the stream
    // once the slot is occupied.
    if (LayoutSettingManager::isEmptyAtIndex(currentIndex_, currentGroupKey_)) {
        return;
    }
    bIsStreamStart_ = true;
    startStreaming();
}

// Sets up and starts the stream for the current tile without looking at `bIsStreamStart_`;
// viewStreamStart holds that guard, while a slot change comes here directly. Device, transport and
// audio are all set before the view's own startStreaming runs.
void SingleView::startStreaming() {
    ++streamStarts_;
    // Every start begins without output states: they belong to the device that reports them.
    doStatusInfo_.reset();
    // The tile's preferred stream is only a wish: chooseStream weighs it against what the camera's
    // details say for this channel, and its answer is what the view gets.
    const std::int64_t stream =
        chooseStream(*cameraInfo_, viewCellSetting_->channel, viewCellSetting_->preferedStreamIndex);
    streamingView_->setupDeviceID(viewCellSetting_->deviceID.value_or(std::string()),
                                  viewCellSetting_->MAC.value_or(std::string()),
                                  static_cast<int>(viewCellSetting_->channel), static_cast<int>(stream));
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(viewCellSetting_->deviceID);
    // A device without a connection record is treated as a camera without HTTPS when the transport
    // is chosen.
    const std::int64_t type = record != nullptr ? record->deviceType : kDeviceTypeCamera;
    switch (chooseTransport(type, record != nullptr && record->useHTTPS)) {
    case Transport::HTTP:
        streamingView_->preferProtocolHTTP();
        break;
    case Transport::HTTPS:
        streamingView_->preferProtocolHTTPS();
        break;
    case Transport::TCP:
        streamingView_->preferProtocolTCP();
        break;
    // No preference is expressed here, so the view keeps whatever protocol setting it has.
    case Transport::None:
        break;
    }
    streamingView_->enableAudio();
    streamingView_->startStreaming();
    if (record == nullptr) {
        // A cloud device refused where its route was looked for may have no route at all.
        offerCertificateTrust();
    }
}

// ---- Full screen and taps ----------------------------------------------------------------------------

void SingleView::setFullscreenMode(bool on) {
    // There are three cases. Full screen in landscape removes the navigation bar, full screen in
    // portrait keeps the bar but empties it, and normal mode restores bar, refresh item, back
    // button and title. The strips and button columns then fade to match.
    bIsFullscreen_ = on;
    NavigationController* nav = navigationController();
    if (on && landscape()) {
        if (nav != nullptr) {
            nav->setNavigationBarHidden(true, true);
        }
    } else if (on) {
        if (nav != nullptr) {
            // The bar is shown explicitly because it may still be hidden from full screen in
            // landscape.
            nav->setNavigationBarHidden(false, true);
        }
        navigationItem().rightBarButtonItems.clear();
        navigationItem().hidesBackButton = true;
        setTitleText(QString());
    } else {
        if (nav != nullptr) {
            nav->setNavigationBarHidden(false, true);
        }
        // The refresh item is built anew on each return to normal mode, since full screen in
        // portrait clears the bar's items.
        BarButtonItem refresh;
        refresh.image = art::image("btn_single_update_camera.png");
        refresh.imageSize = QSize(45, 30);
        refresh.action = [this] { refreshButtonDidTouch(); };
        navigationItem().rightBarButtonItems = {refresh};
        navigationItem().hidesBackButton = false;
        setTitleText(screenTitle());
    }
    if (nav != nullptr) {
        // Runs after the items and the title have been changed, so that the bar picks up the final
        // set.
        nav->refreshBar();
    }
    // The information strips rest at 0.6 so the picture shows through them, while the buttons and
    // fisheye pickers rest at full opacity. Full screen takes both to 0.
    const double strip = on ? 0.0 : 0.6;
    const double other = on ? 0.0 : 1.0;
    // Each outlet is checked on its own, so an interface file that provides only one of the two
    // strips works too.
    for (QWidget* w : {infoView.data(), infoViewLandscape.data()}) {
        if (w != nullptr) {
            animateAlpha(*w, strip, Seconds(0.2));
        }
    }
    for (QWidget* w : {buttonContainer_.data(), rightButtonContainer_.data(), static_cast<QWidget*>(fisheyeH_.data()),
                       static_cast<QWidget*>(fisheyeV_.data())}) {
        if (w != nullptr) {
            animateAlpha(*w, other, Seconds(0.2));
        }
    }
}

void SingleView::handleSingleTapFrom() {
    bIsFullscreen_ = !bIsFullscreen_;
    setFullscreenMode(bIsFullscreen_);
    // In landscape the bar comes or goes, and with it the room the picture has.
    layoutIfNeeded();
}

void SingleView::handleNavigationBarTapGesture() {
    if (currentGroupKey_ == "FavoriteGroup" || deviceType() != kDeviceTypeCamera) {
        return;
    }
    // The configuration screen comes from the module that registered it with the shell.
    auto config = appshell::AppDelegate::makeDeviceConfig(viewCellSetting_->deviceID.value_or(std::string()));
    // No screen comes back when no configuration can be made for the device; the title is then
    // left as it was.
    if (config == nullptr) {
        return;
    }
    setTitle(QString());
    if (NavigationController* nav = navigationController()) {
        nav->pushViewController(config, true);
    }
}

// ---- Slots -------------------------------------------------------------------------------------------------

bool SingleView::nextChannal() {
    // An answer equal to the current slot means there is no other occupied one. The method then
    // returns false and leaves stream, talk and tile untouched, and the swipe handler plays no
    // transition.
    const std::int64_t next = LayoutSettingManager::nextNonEmptyIndexAtIndex(currentIndex_, currentGroupKey_);
    if (next == currentIndex_) {
        return false;
    }
    currentIndex_ = next;
    switchToCurrentSlot();
    return true;
}

bool SingleView::previousChannal() {
    const std::int64_t previous = LayoutSettingManager::prevNonEmptyIndexAtIndex(currentIndex_, currentGroupKey_);
    if (previous == currentIndex_) {
        return false;
    }
    currentIndex_ = previous;
    switchToCurrentSlot();
    return true;
}

// Moves the screen to the tile at `currentIndex_`, which the caller has already changed. The old
// stream and talk are ended first, while the tile they belong to is still in place; the new stream
// starts last, when tile, camera details and controls all agree.
void SingleView::switchToCurrentSlot() {
    streamingView_->endStreaming();
    if (audioUpload_ != nullptr) {
        audioUpload_->stop();
    }
    handleAudioUploadDidStop();
    auto tile = LayoutSettingManager::viewCellSettingAtIndex(currentIndex_, currentGroupKey_);
    // A missing tile becomes a default one, so `viewCellSetting_` is never null here. The rest of
    // the class dereferences it without checking.
    viewCellSetting_ = tile != nullptr ? tile : std::make_shared<livelayout::ViewCellSetting>();
    reloadCameraInfo();
    // The previous device's output states are not this one's.
    doStatusInfo_.reset();
    hidePIP();
    setSelected(ptzButton_, false);
    // The new slot begins in the plain viewing state: overlay hidden, PTZ button off, digital zoom
    // gestures on.
    streamingView_->enablePIPGesture();
    updateInfoView();
    startStreaming();
}

void SingleView::streamingViewGestureDidSwipe(live::QNTRStreamingView& view, SwipeGestureRecognizer& r) {
    // While PTZ gestures are on or a zoom overlay is showing, a finger moving across the picture
    // is meant for the camera or the zoomed area, so it must not change the slot.
    if (view.isPTZGestureEnabled() || !isPIPHidden()) {
        return;
    }
    bool changed = false;
    bool fromLeft = false;
    if (r.direction() == SwipeGestureRecognizer::kRight) {
        qDebug().noquote() << "Swipe right";
        fromLeft = true;
        // A swipe to the right goes back and one to the left goes forward, as when turning pages.
        changed = previousChannal();
    } else if (r.direction() == SwipeGestureRecognizer::kLeft) {
        qDebug().noquote() << "Swipe left";
        changed = nextChannal();
    } else {
        return;
    }
    if (changed && backgroundView != nullptr) {
        // The push transition: the video area slides in from the side the finger came from.
        ++transitions_;
        QWidget* area = backgroundView;
        const QRect home = area->geometry();
        QRect start = home;
        // For an area 400 wide at x = 0, a swipe to the right starts it at x = -400 and a swipe to
        // the left at x = 400; both slide to 0 in half a second. The resting geometry is read
        // before the area is moved.
        start.translate(fromLeft ? -home.width() : home.width(), 0);
        area->setGeometry(start);
        animateFrame(*area, home, Seconds(0.5));
    }
}

// ---- Fisheye ------------------------------------------------------------------------------------------------

void SingleView::dewarpTypeChanged(std::int64_t viewType) {
    setSelected(ptzButton_, false);
    hidePIP();
    // With the PTZ button deselected the gestures must not go on moving the camera.
    streamingView_->disablePTZGesture();
    streamingView_->disablePIPGesture();
    // Only 0, 1 and 2 are stored. With any other value the stored type stays, yet the steps below
    // still run.
    if (viewType >= 0 && viewType <= 2) {
        viewCellSetting_->fishEyeViewType = viewType;
    }
    saveTile();
    // The stored type is applied, not the argument: with 1 stored and 7 passed in, the view is set
    // to 1.
    streamingView_->setFisheyeDewarpType(static_cast<int>(viewCellSetting_->fishEyeViewType));
    layoutToolBarButtons();
}

void SingleView::saveTile() {
    // A failed store is only logged. The tile in memory keeps the change, so the screen goes on
    // showing what the user picked.
    const auto status = LayoutSettingManager::setViewCellSetting(viewCellSetting_, currentIndex_, currentGroupKey_);
    if (status != livelayout::LayoutStatus::Ok) {
        TidewellLog_Print("single", QNTR::Log::kError, "the tile could not be stored: %s",
                          livelayout::toString(status));
    }
}

// ---- PIP -----------------------------------------------------------------------------------------------------

void SingleView::showPIP() {
    // A dewarped fisheye uses one fixed picture per view type instead of the zoom overview. Type 1
    // shows `pipFisheye1P`, type 2 shows `pipFisheye1R`, and type 0 shows nothing.
    if (streamingView_->isFisheyeDewarping()) {
        pipBackground->hide();
        pipArea->hide();
        if (viewCellSetting_->fishEyeViewType == 1) {
            pipFisheye1P->show();
            pipFisheye1P->raise();
        } else if (viewCellSetting_->fishEyeViewType == 2) {
            pipFisheye1R->show();
            pipFisheye1R->raise();
        }
        return;
    }
    pipBackground->show();
    pipArea->show();
    // The order matters: the area is raised after the background, so the marked rectangle lies on
    // top of the overview.
    pipBackground->raise();
    pipArea->raise();
}

void SingleView::hidePIP() {
    // The view's own PIP state is reset even when no overlay is on screen, so hiding always brings
    // view and widgets back together.
    streamingView_->resetPIP();
    for (QWidget* w : {pipArea.data(), pipBackground.data(), static_cast<QWidget*>(pipFisheye1P.data()),
                       static_cast<QWidget*>(pipFisheye1R.data())}) {
        if (w != nullptr) {
            w->hide();
        }
    }
}

bool SingleView::isPIPHidden() const {
    for (const QWidget* w : {pipArea.data(), pipBackground.data(), static_cast<QWidget*>(pipFisheye1P.data()),
                             static_cast<QWidget*>(pipFisheye1R.data())}) {
        // isHidden asks whether the overlay itself was hidden, not whether it can be seen at the
        // moment. An overlay that is shown inside a parent not yet visible therefore still counts
        // as shown.
        if (w != nullptr && !w->isHidden()) {
            return false;
        }
    }
    return true;
}

void SingleView::streamingViewGestureDidPinch(live::QNTRStreamingView& view, PinchGestureRecognizer&) {
    if (view.status() != live::kStreamingStreaming || !view.isPIPGestureEnabled() || pipBackground == nullptr) {
        return;
    }
    const double s = view.pinchScale();
    // The rectangle is worked out before the overlay is shown, so it never appears with the size
    // of an earlier zoom.
    pipArea->setGeometry(pipAreaForZoom(pipBackground->geometry(), s));
    if (s > 1) {
        // Outside fisheye dewarping, pinching back to a scale of 1 or less removes the overlay. In
        // a dewarped view the overlay belongs to the PTZ button, so it stays until that is tapped.
        showPIP();
    } else if (!view.isFisheyeDewarping()) {
        hidePIP();
    }
}

void SingleView::streamingViewGestureDidPan(live::QNTRStreamingView& view, PanGestureRecognizer& r) {
    if (view.status() != live::kStreamingStreaming || !view.isPIPGestureEnabled() || pipBackground == nullptr) {
        return;
    }
    // The area's present geometry is part of the input, so each pan event carries on from where
    // the last one left the rectangle.
    pipArea->setGeometry(
        pipAreaAfterPan(pipArea->geometry(), pipBackground->geometry(), r.translation(), view.panTranslation(), pad()));
}

// ---- PTZ -------------------------------------------------------------------------------------------------------

void SingleView::ptzButtonDidTouch() {
    // On a dewarped fisheye the button switches the picture overlay and its gestures instead of
    // moving the camera.
    if (streamingView_->isFisheyeDewarping()) {
        const std::int64_t type = viewCellSetting_->fishEyeViewType;
        // Type 0 has no overlay to offer, and type 1 has none when the installation is 0. The tap
        // is then ignored and the button keeps its state.
        if (type == 0 || (type == 1 && streamingView_->fisheyeInstallation() == 0)) {
            return;
        }
        setSelected(ptzButton_, !isSelected(ptzButton_));
        if (isSelected(ptzButton_)) {
            showPIP();
            streamingView_->enablePIPGesture();
        } else {
            hidePIP();
            streamingView_->disablePIPGesture();
        }
        return;
    }
    hidePIP();
    // For an ordinary camera the selected state is the PTZ mode. It is changed before the buttons
    // are laid out, so the layout works from the new mode.
    setSelected(ptzButton_, !isSelected(ptzButton_));
    layoutToolBarButtons();
    if (isSelected(ptzButton_)) {
        streamingView_->enablePTZGesture();
    } else {
        // Leaving PTZ mode gives the finger back to the digital zoom.
        streamingView_->enablePIPGesture();
    }
}

void SingleView::ptzHomeButtonDidTouch() {
    qDebug().noquote() << "Start moving home";
    PTZController::actionHomeToCamera(*cameraInfo_, *viewCellSetting_, ptzFailureBlock_);
}

void SingleView::streamingViewPtzDidOperate(live::QNTRStreamingView&, live::PTZOperation operation) {
    using Action = void (*)(const devices::CameraInfo&, const livelayout::ViewCellSetting&, PTZController::Failure);
    struct Row {
        const char* line;
        Action action;
    };
    // The table is indexed by the operation's number, so its order must match that of
    // live::PTZOperation. Operation 2, for example, takes the third row and moves the camera
    // right.
    static const Row rows[] = {
        {"Start zooming in", &PTZController::actionZoomInToCamera},
        {"Start zooming out", &PTZController::actionZoomOutToCamera},
        {"Start moving right", &PTZController::actionRightToCamera},
        {"Start moving left", &PTZController::actionLeftToCamera},
        {"Start moving up", &PTZController::actionUpToCamera},
        {"Start moving down", &PTZController::actionDownToCamera},
    };
    const int code = static_cast<int>(operation);
    // Keeps the index inside the six rows; an operation outside 0 to 5 is ignored. A new row needs
    // this limit raised as well.
    if (code < 0 || code > 5) {
        return;
    }
    qDebug().noquote() << rows[code].line;
    rows[code].action(*cameraInfo_, *viewCellSetting_, ptzFailureBlock_);
}

// ---- Popovers ----------------------------------------------------------------------------------------------------

void SingleView::openPopover(Button* opener, std::shared_ptr<ViewController> content, QColor colour,
                             ArrowDirection arrow) {
    // A button that is already selected has its popover open, so a second tap closes it. This
    // makes the selected state the switch: whatever else closes the popover must also deselect the
    // button, or the next tap would only close.
    if (isSelected(opener)) {
        setSelected(opener, false);
        dismissPopover();
        return;
    }
    setSelected(opener, true);
    if (settingPopover_ != nullptr) {
        // The delegate is removed first, so that the old popover's dismissal is not reported to
        // this screen while the new one is being opened.
        settingPopover_->setDelegate(nullptr);
        settingPopover_->dismissAnimated(false);
    }
    settingPopover_ = std::make_shared<PopoverController>(content);
    // The popover's own look, whatever another screen's popover looked like: its labels are
    // light and need the dark bubble behind them.
    Theme::Popover look = Theme::current().popover;
    look.fillTop = colour;
    look.fillBottom = colour;
    look.outerStroke = colour;
    look.innerStroke = colour;
    // With no height and no base the bubble is drawn without an arrow; the direction is still
    // passed on when the popover is presented.
    look.arrowHeight = 0;
    look.arrowBase = 0;
    settingPopover_->setAppearance(look);
    settingPopover_->setDelegate(this);
    // The content's current size becomes the popover's size, so callers must size the view
    // beforehand, as ptzPresetButtonDidTouch does with 240 by 300.
    settingPopover_->setContentSize(content->view()->size());
    settingPopover_->presentFromRect(opener->rect(), *opener, arrow, true);
}

void SingleView::dismissPopover() {
    if (settingPopover_ != nullptr) {
        settingPopover_->dismissAnimated(true);
    }
}

void SingleView::ptzPresetButtonDidTouch() {
    auto picker = std::make_shared<PTZPresetViewController>();
    picker->setDelegate(this);
    picker->setDataSource(this);
    picker->view()->resize(240, 300);
    openPopover(ptzPresetButton_, picker, QColor(0x47, 0x47, 0x47), ArrowDirection::Right);
}

// Puts the picture back into its ordinary state before a popover opens. On a dewarped fisheye the
// zoom gestures go with the selected button and are switched off; elsewhere they are the normal
// state and are switched on.
void SingleView::leavePTZModeForPopover() {
    hidePIP();
    if (isSelected(ptzButton_)) {
        setSelected(ptzButton_, false);
        layoutToolBarButtons();
        if (streamingView_->isFisheyeDewarping()) {
            streamingView_->disablePIPGesture();
        } else {
            streamingView_->enablePIPGesture();
        }
    }
}

void SingleView::playbackButtonDidTouch() {
    if (playbackSearch_ == nullptr) {
        return;
    }
    leavePTZModeForPopover();
    const QRect screen = application::mainScreenBounds();
    // The longer side gives the same answer in both orientations: 800 by 480 and 480 by 800 both
    // yield 800.
    const double longer = std::max(screen.width(), screen.height());
    openPopover(playbackButton_, playbackSearch_, Qt::white,
                playbackSearchHasArrow(pad(), longer) ? ArrowDirection::Left : ArrowDirection::Any);
}

void SingleView::settingButtonDidTouch() {
    leavePTZModeForPopover();
    std::shared_ptr<ViewController> settings;
    if (services_.makeCameraSetting) {
        // The content is made anew on each tap, so it begins with the tile's present stream. On
        // the tap that closes the popover, openPopover makes no use of it.
        settings = services_.makeCameraSetting(viewCellSetting_->preferedStreamIndex, this, this);
    }
    if (settings == nullptr) {
        return;
    }
    openPopover(settingButton_, settings, QColor(0x47, 0x47, 0x47), ArrowDirection::Left);
}

void SingleView::playbackSearchByDate(const QDateTime& date) {
    qDebug().noquote() << date.toString(Qt::ISODate);
    // Deselected before the popover goes, so that the next tap on the playback button opens the
    // search again instead of counting as a closing tap.
    setSelected(playbackButton_, false);
    dismissPopover();
    std::shared_ptr<ViewController> playback;
    if (services_.makePlayback) {
        playback = services_.makePlayback(viewCellSetting_, currentGroupKey_, date);
    }
    setTitle(QString());
    NavigationController* nav = navigationController();
    if (nav != nullptr && playback != nullptr) {
        nav->pushViewController(playback, false);
    }
}

// ---- Snapshot ------------------------------------------------------------------------------------------------------

void SingleView::snapshotButtonDidTouch() {
    // There is a picture to save only while the stream is running; in any other state the user
    // gets an alert and neither shutter nor flash.
    if (streamingView_->status() != live::kStreamingStreaming) {
        showAlert({}, QStringLiteral("snapshot_is_not_available"), true);
        return;
    }
    if (services_.playShutter) {
        services_.playShutter();
    }
    fadeScreen();
    const QImage picture = streamingView_->snapshot();
    // A save may finish after the screen has gone. The token dies with the screen, so the callback
    // checks it before touching `this`; the log line before that check uses only the callback's
    // own arguments.
    std::weak_ptr<int> alive = alive_;
    auto done = [this, alive](bool ok, const std::string& detail) {
        qDebug().noquote() << (ok ? "snapshot saved:" : "snapshot not saved:") << QString::fromStdString(detail);
        // A save that failed after the flash promised it is told to the user.
        if (!ok && !alive.expired()) {
            showAlert({}, QStringLiteral("snapshot_is_not_available"), true);
        }
    };
    if (services_.saveToAlbum) {
        services_.saveToAlbum(picture, done);
    } else {
        PhotoAlbum::save(picture,
                         [done](const PhotoAlbum::Result& r) { done(r.ok(), r.ok() ? r.file.string() : r.error); });
    }
}

void SingleView::fadeScreen() {
    QWidget* screen = view();
    NavigationController* nav = navigationController();
    QPointer<QWidget> navView = nav != nullptr ? nav->view() : nullptr;
    QPointer<QWidget> own = screen;
    // The navigation controller's view holds this one: fading it blinks the whole screen.
    QWidget* target = navView != nullptr ? navView.data() : screen;
    // The view can be deleted during the first fade, so the completion checks a guarded pointer.
    // The blink takes 0.4 s in all: 0.2 s out and 0.2 s back.
    QPointer<QWidget> guard = target;
    animateAlpha(*target, 0.0, Seconds(0.2), [guard](bool) {
        if (guard != nullptr) {
            animateAlpha(*guard, 1.0, Seconds(0.2));
        }
    });
}

// ---- Talk --------------------------------------------------------------------------------------------------------------

TalkState SingleView::talkState() const {
    // The talk state is not stored but read from the controls: a selected button means talking, a
    // visible connecting picture means connecting, otherwise idle. Changing either widget
    // therefore changes the state, and talking wins when both are set.
    if (isSelected(talkButton_)) {
        return TalkState::Talking;
    }
    if (talkConnecting_ != nullptr && !talkConnecting_->isHidden()) {
        return TalkState::Connecting;
    }
    return TalkState::Idle;
}

void SingleView::talkButtonDidTouch() {
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(viewCellSetting_->deviceID);
    // Whether a record exists is part of the decision because the start path below reads address
    // and login from `record` without checking it.
    switch (talkTap(talkState(), record != nullptr)) {
    case TalkTap::Refuse:
        qDebug().noquote() << "talk: no connection record for the tile";
        handleAudioUploadDidStop();
        showAlert({}, QStringLiteral("talk_connection_failed"), true);
        return;
    case TalkTap::Stop:
        if (audioUpload_ != nullptr) {
            audioUpload_->stop();
        }
        handleAudioUploadDidStop();
        return;
    case TalkTap::Start:
        break;
    }
    // The fade to the connecting look stops as soon as the talk is no longer connecting: a
    // failure reported at once (no microphone) puts the idle look back for good.
    const double from = alpha(*talkButton_);
    // Fades from the present opacity to 0.3. Starting from 1.0, the button is at 0.65 halfway
    // through and at 0.3 at the end.
    animate(*talkButton_, Seconds(0.2), [this, from](double t) {
        if (talkState() == TalkState::Connecting)
            setAlpha(*talkButton_, from + (0.3 - from) * t);
    });
    // Showing this picture is what makes the state Connecting. It must happen before the
    // controller starts, or a failure reported straight away would find the talk idle and raise no
    // alert.
    talkConnecting_->show();
    talkConnecting_->raise();
    if (audioUpload_ == nullptr) {
        // No talk controller: no audio session can be set up, which the screen hears on the main
        // queue as it would from a controller.
        std::weak_ptr<int> alive = alive_;
        platform::MainQueue::main().post([this, alive] {
            if (!alive.expired()) {
                audioUploadInitFail();
            }
        });
        return;
    }
    // The address and login come from the connection record, the SIP port and MAC from the
    // camera's details. Values that are not set are passed as empty strings.
    audioUpload_->setupWithIP(record->IP.value_or(std::string()), cameraInfo_->SIPPort,
                              cameraInfo_->MAC.value_or(std::string()), record->username.value_or(std::string()),
                              record->password.value_or(std::string()));
    audioUpload_->start();
}

void SingleView::handleAudioUploadDidStart() {
    animateAlpha(*talkButton_, 1.0, Seconds(0.2));
    // From here talkState answers Talking, which also stops the connecting fade from changing the
    // opacity any further.
    setSelected(talkButton_, true);
    talkConnecting_->hide();
    talkOnline_->show();
    talkOnline_->raise();
}

void SingleView::handleAudioUploadDidStop() {
    // The stream can end before the controls exist or after they have been deleted; there is then
    // nothing to reset.
    if (talkButton_ == nullptr) {
        return;
    }
    // The opacity is set at once rather than faded, so the idle look is complete when this
    // returns. Calling it again while idle changes nothing.
    setAlpha(*talkButton_, 1.0);
    setSelected(talkButton_, false);
    talkConnecting_->hide();
    talkOnline_->hide();
}

void SingleView::audioUploadDidConnected() {
    qDebug().noquote() << "audioUploadDidConnected";
    handleAudioUploadDidStart();
}

void SingleView::talkEnded(const char* callback, const QString& messageKey) {
    qDebug().noquote() << callback;
    // A callback for a talk the user has already ended (a tap, a slot change, the stream's end)
    // only confirms the hang-up: nobody is waiting for a message about it.
    const bool waiting = talkState() != TalkState::Idle;
    handleAudioUploadDidStop();
    if (waiting) {
        showAlert({}, messageKey, true);
    }
}

void SingleView::audioUploadDidDisconnected() {
    talkEnded("audioUploadDidDisconnected", QStringLiteral("talk_call_ended"));
}
void SingleView::audioUploadAuthFail() {
    talkEnded("audioUploadAuthFail", QStringLiteral("talk_authorization_failed"));
}
void SingleView::audioUploadConnectFail() {
    talkEnded("audioUploadConnectFail", QStringLiteral("talk_connection_failed"));
}
void SingleView::audioUploadInitFail() { talkEnded("audioUploadInitFail", QStringLiteral("talk_audio_not_available")); }
void SingleView::audioUploadNoMicrophone() {
    talkEnded("audioUploadNoMicrophone", QStringLiteral("talk_no_microphone"));
}
// The talk goes on, but the owner must not take it for a call that carries every word.
void SingleView::audioUploadSoundLost() {
    qDebug().noquote() << "audioUploadSoundLost";
    // Unlike the callbacks that go through talkEnded, this one leaves the controls alone, so the
    // button still ends the talk.
    if (talkState() != TalkState::Idle)
        showAlert({}, QStringLiteral("talk_sound_lost"), true);
}

// ---- Refresh -------------------------------------------------------------------------------------------------------------

void SingleView::refreshButtonDidTouch() {
    const std::int64_t type = deviceType();
    const std::string id = viewCellSetting_->deviceID.value_or(std::string());
    if (type == kDeviceTypeCamera) {
        // The overlay goes up before the collection starts, so that a result cannot arrive ahead
        // of it. A device of any other type gets neither overlay nor request.
        ProgressOverlay::showWithStatus(tr("tap_to_cancel"));
        devices::BatchCameraInfoCollector::sharedObject().collectCameraWithDeviceID(id);
    } else if (type == kDeviceTypeServer) {
        ProgressOverlay::showWithStatus(tr("tap_to_cancel"));
        const std::string mac = viewCellSetting_->MAC.value_or(std::string());
        // A server needs two separate requests, one for the camera's node and one for its presets,
        // and each is limited to the camera by its MAC.
        devices::BatchServerInfoCollector::sharedObject().refreshCameraNodeInfoWithDeviceID(id, mac);
        devices::BatchServerInfoCollector::sharedObject().collectCameraPresetInfoWithDeviceID(id, mac);
    }
}

// Cancels the collection that refreshButtonDidTouch started. The collector is picked by the same
// device type test, so a type added there needs its cancel here.
void SingleView::progressOverlayDidTouch() {
    ProgressOverlay::dismiss();
    const std::int64_t type = deviceType();
    if (type == kDeviceTypeCamera) {
        devices::BatchCameraInfoCollector::sharedObject().cancel();
    } else if (type == kDeviceTypeServer) {
        devices::BatchServerInfoCollector::sharedObject().cancel();
    }
}

// ---- Streaming view delegate ------------------------------------------------------------------------------------------------

void SingleView::streamingViewConnected(live::StreamingView&) { qDebug().noquote() << "streamingViewConnected"; }
void SingleView::streamingViewDisconnected(live::StreamingView&) {
    qDebug().noquote() << "streamingViewDisconnected";
    // The video area owns the view and may already have deleted it when a late disconnect arrives.
    if (streamingView_ == nullptr) {
        return;
    }
    const bool cloud = devices::ConnectionInfoManager::connectionInfoForDeviceID(viewCellSetting_->deviceID) == nullptr;
    // A camera with a record is asked about only when the stream stopped because its certificate
    // changed; other disconnects are just logged. A cloud device is asked whatever the error was.
    if (cloud || streamingView_->frameManager().stopError() == media::FrameManager::kCertificateChangedError) {
        offerCertificateTrust();
    }
}
void SingleView::streamingViewAuthFailed(live::StreamingView&) { qDebug().noquote() << "streamingViewAuthFailed"; }

}  // namespace livesingle
