/*
 * Shows one tile's live stream with its tool buttons, information strip, overview and talk signs,
 * and ties streaming to the screen's appearance. The constructor resolves the tile and creates the
 * streaming view; viewDidLoad creates the controls in a hidden stash. Each layout pass places the
 * video first, then asks toolbarFor for a plan and moves the buttons from the stash into columns
 * around the video. Appearing registers the observers and schedules a delayed stream start;
 * disappearing or losing the foreground cancels that start and ends the stream. Callbacks that may
 * outlive the screen hold a weak alive_ token and do nothing once it has expired.
 */
#include "SingleView.h"
#include "SingleViewParts.h"

#include "ProgressOverlay.h"
#include "SingleArt.h"

#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "LayoutSettingManager.h"
#include "PTZController.h"
#include "QNTRModalProgressView.h"

#include "platform/Reachability.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageCache.h"
#include "platform/ui/Images.h"
#include "platform/ui/Nib.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PhotoAlbum.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"

#include <QAbstractButton>
#include <QDebug>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace livesingle {

using namespace platform::ui;
using namespace parts;
using livelayout::LayoutSettingManager;

namespace {

// The shorter side of the main screen.
double shorterSide() {
    const QRect bounds = application::mainScreenBounds();
    if (!bounds.isEmpty()) {
        return std::min(bounds.width(), bounds.height());
    }
    // Used while the platform reports no screen bounds, so the sizes derived from this side never
    // become zero.
    return 320;
}

// Taps on the navigation bar or a view in it, measured against the touched view's own width.
// Buttons in the bar act for themselves and are left alone.
class NavigationBarTap : public QObject {
public:
    // The filter goes on the bar and, since findChildren searches recursively, on every widget
    // nested in it at this moment. Widgets put into the bar later are not watched until
    // attachNavigationBarTap builds a new recogniser.
    NavigationBarTap(QWidget& bar, std::function<void()> onTap) : onTap_(std::move(onTap)) {
        bar.installEventFilter(this);
        for (QWidget* child : bar.findChildren<QWidget*>()) {
            child->installEventFilter(this);
        }
        watched_.push_back(&bar);
        for (QWidget* child : bar.findChildren<QWidget*>()) {
            watched_.push_back(child);
        }
    }
    // The bar belongs to the navigation controller and can outlive this object, while single
    // widgets in it may already be gone; their QPointers then read null and are skipped.
    ~NavigationBarTap() override {
        for (const QPointer<QWidget>& w : watched_) {
            if (w != nullptr) {
                w->removeEventFilter(this);
            }
        }
    }

protected:
    // A tap is a press and a release on the same widget, at most 8 points apart counted as |dx| +
    // |dy|: a move of 5 and 3 still counts, 5 and 4 does not. Each path returns false, so the
    // widgets still get their events.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || qobject_cast<QAbstractButton*>(widget) != nullptr) {
            return false;
        }
        if (event->type() == QEvent::MouseButtonPress) {
            // A press that a child ignores travels on to its parent, whose filter call then
            // overwrites this. The last widget to see the press is therefore the one whose release
            // and width count.
            pressed_ = widget;
            pressedAt_ = static_cast<QMouseEvent*>(event)->position().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease && pressed_ == widget) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            // Cleared before the callback runs, because the callback may destroy this object; from
            // tap() onwards no member may be touched.
            pressed_ = nullptr;
            if ((at - pressedAt_).manhattanLength() <= 8 && acceptsNavigationBarTap(pressedAt_.x(), widget->width())) {
                auto tap = onTap_;  // may end this recogniser
                tap();
            }
        }
        return false;
    }

private:
    std::function<void()> onTap_;
    std::vector<QPointer<QWidget>> watched_;
    QPointer<QWidget> pressed_;
    QPoint pressedAt_;
};

}  // namespace

// The old recogniser goes first, so one bar never carries two filters for this screen and one tap
// is not handled twice. Without a navigation bar the screen simply has no recogniser.
void SingleView::attachNavigationBarTap() {
    navbarTap_.reset();
    NavigationController* nav = navigationController();
    if (nav == nullptr || nav->navigationBar() == nullptr) {
        return;
    }
    std::weak_ptr<int> alive = alive_;
    navbarTap_ = std::make_unique<NavigationBarTap>(*nav->navigationBar(), [this, alive] {
        if (!alive.expired()) {
            handleNavigationBarTapGesture();
        }
    });
}

// Needs no loaded view: the streaming view is created without a parent and held by
// streamingViewOwner_ until viewDidLoad puts it into the video area. The tile's setting is
// replaced by an empty one when missing, so the rest of the class can use viewCellSetting_ without
// testing it.
SingleView::SingleView(std::int64_t index, std::string group, SingleViewServices services)
    : appshell::SingleScreen(nib::nameForIdiom(QStringLiteral("SingleView"))),
      services_(std::move(services)),
      currentIndex_(index),
      currentGroupKey_(std::move(group)) {
    registerSingleInterfaceFiles();
    viewCellSetting_ = LayoutSettingManager::viewCellSettingAtIndex(currentIndex_, currentGroupKey_);
    if (viewCellSetting_ == nullptr) {
        // A hole (the tile was removed meanwhile): a blank tile that never starts a stream.
        viewCellSetting_ = std::make_shared<livelayout::ViewCellSetting>();
    }
    cameraInfo_ = cameraInfoForTile(*viewCellSetting_);
    const double s = shorterSide();
    // A provisional 4:3 frame until the first layout pass. With a shorter side of 320 it is 320 ×
    // 240 in portrait and 426.67 × 320 in landscape, which toRect rounds to 427 × 320.
    const bool wide = isLandscape(application::statusBarOrientation());
    const QRectF frame = wide ? QRectF(0, 0, s / 3 * 4, s) : QRectF(0, 0, s, s * 0.25 * 3);
    streamingViewOwner_ = std::make_unique<live::QNTRStreamingView>(nullptr, frame.toRect());
    streamingView_ = streamingViewOwner_.get();
    streamingView_->setDelegate(this);
    streamingView_->setAutoReconnect(true);
    // Without a talk factory audioUpload_ stays null, so its users have to test it as the
    // destructor does.
    if (services_.makeTalk) {
        audioUpload_ = services_.makeTalk(this);
    }
    std::weak_ptr<int> alive = alive_;
    ptzFailureBlock_ = [this, alive] {
        if (!alive.expired()) {
            showAlert({}, QStringLiteral("obtain_authorization_before_using_ptz_function"), true);
        }
    };
}

// Cuts the ways back into this object before stopping anything: the waiting start and the
// observers go first, and the popover and the streaming view lose their delegate before they are
// dismissed or ended, since either step could otherwise report to a screen half destroyed. It does
// not rely on viewWillDisappear having run.
SingleView::~SingleView() {
    cancelPendingStart();
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const auto& token : observers_) {
        center.removeObserver(token);
    }
    if (settingPopover_ != nullptr) {
        settingPopover_->setDelegate(nullptr);
        settingPopover_->dismissAnimated(false);
    }
    if (streamingView_ != nullptr) {
        streamingView_->setDelegate(nullptr);
        streamingView_->endStreaming();
    }
    if (audioUpload_ != nullptr) {
        audioUpload_->stop();
    }
}

// ---- Construction of the controls ---------------------------------------------------------------

Button* SingleView::makeToolButton(const QImage& normal, const QImage& selected, void (SingleView::*action)()) {
    // Every tool button begins as a child of the hidden stash, so stash_ must exist before the
    // first call. layoutToolBarButtons later gives the button its column and place.
    auto* b = new Button(stash_);
    b->setCheckable(true);
    setToolPictures(b, normal, selected);
    const int x = toolButtonSide(pad());
    b->resize(x, x);
    QObject::connect(b, &QPushButton::clicked, b, [this, b, action] {
        // A checkable Qt button flips its state before it emits clicked. Flipping it back means
        // the action sees the state from before the tap: an unselected PTZ button still reads as
        // unselected when ptzButtonDidTouch starts.
        b->setChecked(!b->isChecked());  // the selection is the screen's to set, not the click's
        (this->*action)();
    });
    return b;
}

void SingleView::viewDidLoad() {
    QWidget* root = view();
    // Parking place for controls that are not on show: a child of a hidden widget is not visible,
    // whatever its own state. It is made first because the buttons and columns below are created
    // in it.
    stash_ = new QWidget(root);
    stash_->hide();
    setTitle(QString());

    // The refresh item.
    BarButtonItem refresh;
    refresh.image = art::image("btn_single_update_camera.png");
    refresh.imageSize = QSize(45, 30);
    refresh.action = [this] { refreshButtonDidTouch(); };
    navigationItem().rightBarButtonItems = {refresh};

    if (backgroundView != nullptr) {
        singleTap_ = new TapGestureRecognizer(*backgroundView, [this] { handleSingleTapFrom(); });
        streamingViewOwner_->setParent(backgroundView);
        streamingViewOwner_->move(0, 0);
        if (backgroundImageView != nullptr) {
            backgroundImageView->lower();  // the video directly above the picture behind it
        }
        streamingViewOwner_->raise();
        streamingViewOwner_->show();
        // Qt deletes a child with its parent, so a unique_ptr still holding the view could delete
        // it a second time. When the interface has no video area this branch is skipped and the
        // unique_ptr keeps the view alive for streamingView_.
        streamingViewOwner_.release();  // the video area owns it now
    }
    if (infoView != nullptr) {
        setAlpha(*infoView, static_cast<double>(0.6f));
    }
    if (infoViewLandscape != nullptr) {
        setAlpha(*infoViewLandscape, static_cast<double>(0.6f));
    }

    // The sizes here are provisional; layoutToolBarButtons resizes both columns to the number of
    // buttons they receive and moves them out of the stash.
    buttonContainer_ = new QWidget(stash_);
    buttonContainer_->setGeometry(0, 0, 40, 160);
    rightButtonContainer_ = new QWidget(stash_);
    rightButtonContainer_->setGeometry(0, 0, 40, 160);
    rightButtonContainer_->hide();

    ptzButton_ = makeToolButton(art::image("btn_single_ptz.png"), art::image("btn_single_ptz_selected.png"),
                                &SingleView::ptzButtonDidTouch);
    ptzHomeButton_ = makeToolButton(art::image("btn_single_ptz_center.png"), {}, &SingleView::ptzHomeButtonDidTouch);
    ptzPresetButton_ = makeToolButton(art::textImage(tr("PRESET"), 10, Qt::white, QSize(48, 48)),
                                      art::textImage(tr("PRESET"), 10, QColor(0x58, 0xc3, 0xe5), QSize(48, 48)),
                                      &SingleView::ptzPresetButtonDidTouch);
    playbackButton_ =
        makeToolButton(art::image("btn_single_playback.png"), art::image("btn_single_playback_selected.png"),
                       &SingleView::playbackButtonDidTouch);
    snapshotButton_ = makeToolButton(art::image("btn_single_camera.png"), art::image("btn_single_camera_selected.png"),
                                     &SingleView::snapshotButtonDidTouch);
    talkButton_ = makeToolButton(art::image("btn_single_talk.png"), art::image("btn_single_talk_selected.png"),
                                 &SingleView::talkButtonDidTouch);
    settingButton_ = makeToolButton(art::image("btn_single_settings.png"),
                                    art::image("btn_single_settings_selected.png"), &SingleView::settingButtonDidTouch);

    talkConnecting_ = new ImageView(root);
    talkConnecting_->setAnimationImages(images::imageSequenceNamed(QStringLiteral("talk_%1.png"), 0, 78, 5));
    talkConnecting_->setAnimationDuration(Seconds(2.0));
    talkConnecting_->startAnimating();
    talkConnecting_->hide();
    talkOnline_ = new ImageView(root);
    talkOnline_->setAnimationImages(images::imageSequenceNamed(QStringLiteral("icon_audio_%1.png"), 1, 8));
    talkOnline_->setAnimationDuration(Seconds(0.75));
    talkOnline_->startAnimating();
    talkOnline_->hide();

    if (services_.makePlaybackSearch) {
        // The search lives no longer than this screen, which owns it.
        playbackSearch_ = services_.makePlaybackSearch([this](const QDateTime& date) { playbackSearchByDate(date); });
    }

    // The segment index is stored and read as the tile's fishEyeViewType (0 to 2), so the order of
    // these titles carries meaning and both pickers must share it.
    const QStringList titles{QStringLiteral("1O"), QStringLiteral("1P"), QStringLiteral("1R")};
    fisheyeH_ = new SegmentedControl(titles, root);
    // Selected before the change block is attached, so restoring the stored view type cannot be
    // taken for a choice by the user.
    fisheyeH_->setSelectedSegmentIndex(static_cast<int>(viewCellSetting_->fishEyeViewType));
    fisheyeH_->setIndexChangeBlock([this](int) { dewarpTypeChanged(fisheyeH_->selectedSegmentIndex()); });
    fisheyeH_->hide();
    fisheyeV_ = new VerticalSegmentedControl(titles, root);
    fisheyeV_->setSelectedSegmentIndex(static_cast<int>(viewCellSetting_->fishEyeViewType));
    fisheyeV_->setIndexChangeBlock([this](int index) { dewarpTypeChanged(index); });
    fisheyeV_->hide();

    titleLabel_ = new QLabel(stash_);
}

// ---- Toolbar layout ------------------------------------------------------------------------------

Button* SingleView::button(ToolButton which) const {
    switch (which) {
    case ToolButton::PTZ:
        return ptzButton_;
    case ToolButton::PTZHome:
        return ptzHomeButton_;
    case ToolButton::PTZPreset:
        return ptzPresetButton_;
    case ToolButton::Playback:
        return playbackButton_;
    case ToolButton::Snapshot:
        return snapshotButton_;
    case ToolButton::Talk:
        return talkButton_;
    }
    // Reached only by a value outside the enumeration. The caller in layoutToolBarButtons uses the
    // result without a test, so a new ToolButton needs its own case above.
    return nullptr;
}

// Looked up in the connection records on every call rather than kept, so a record added or changed
// while the screen exists takes effect at the next layout.
std::int64_t SingleView::deviceType() const {
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(viewCellSetting_->deviceID);
    return record != nullptr ? record->deviceType : kDeviceTypeCamera;
}

bool SingleView::landscape() const { return isLandscape(application::statusBarOrientation()); }

bool SingleView::pad() const { return application::idiom() == Idiom::Pad; }

// Rebuilds the tool columns from the current state and can run any number of times. It reads the
// video area's position and the horizontal picker's height, so viewWillLayoutSubviews sets those
// first and calls this last.
void SingleView::layoutToolBarButtons() {
    if (!isViewLoaded()) {
        return;
    }
    QWidget* root = view();
    for (QWidget* column : {buttonContainer_.data(), rightButtonContainer_.data()}) {
        for (QObject* child : column->children()) {
            if (auto* w = qobject_cast<QWidget*>(child)) {
                if (dynamic_cast<Button*>(w) != nullptr) {
                    w->setParent(stash_);
                } else {
                    w->deleteLater();  // the right column's backdrop, made again below
                    w->hide();
                }
            }
        }
        column->setParent(stash_);
    }

    // toolbarFor sees nothing but these values. The fisheye ones come from the running stream, so
    // the plan can change after the stream has started, and a new layout is needed for the buttons
    // to follow.
    ToolbarInputs in;
    in.deviceType = deviceType();
    in.ptzSupported = liveptz::PTZController::isSupportPTZ(*cameraInfo_, in.deviceType);
    in.channelHasPresets = channelHasPresets(*cameraInfo_, viewCellSetting_->channel);
    in.twoWayAudio = cameraInfo_->TwoWay;
    in.dewarping = streamingView_->isFisheyeDewarping();
    in.dewarpType = streamingView_->fisheyeDewarpType();
    in.viewType = viewCellSetting_->fishEyeViewType;
    in.mountType = streamingView_->fisheyeInstallation();
    in.ptzSelected = isSelected(ptzButton_);
    const ToolbarPlan bar = toolbarFor(in);

    const int x = toolButtonSide(pad());
    // Stacks the buttons from the top and returns how many there are. With a side of 48, three
    // buttons land at y = 0, 48 and 96 with tags 1, 2 and 3. The show() is needed because
    // QWidget::setParent hides a widget.
    auto fill = [&](QWidget* column, const std::vector<ToolButton>& buttons) {
        int placed = 0;
        for (ToolButton which : buttons) {
            Button* b = button(which);
            b->setParent(column);
            ++placed;
            setTag(*b, placed);
            b->setGeometry(0, x * (placed - 1), x, x);
            b->show();
        }
        return placed;
    };
    const int leftCount = fill(buttonContainer_, bar.left);
    // Here the PTZ button switches the picture-in-picture, so its gesture follows the button's
    // selection. In other modes the gesture is left as it was.
    if (bar.fisheyeMode && !bar.left.empty() && bar.left.front() == ToolButton::PTZ) {
        if (isSelected(ptzButton_)) {
            streamingView_->enablePIPGesture();
        } else {
            streamingView_->disablePIPGesture();
        }
    }
    const int rightCount = fill(rightButtonContainer_, bar.right);
    // With no right-hand buttons the column stays in the stash and so remains invisible.
    if (!bar.right.empty()) {
        auto* backdrop = new QWidget(rightButtonContainer_);
        backdrop->setStyleSheet(QStringLiteral("background: black; border: 1px solid white; border-radius: 5px;"));
        backdrop->setGeometry(0, 0, x, x * rightCount);
        setAlpha(*backdrop, 0.6);
        // The backdrop is created after the buttons and would cover them; lowering it puts it
        // behind. The opacity is set on it alone, so the buttons in front stay fully opaque.
        backdrop->lower();
        backdrop->show();
        rightButtonContainer_->setParent(root);
        rightButtonContainer_->setVisible(bar.rightColumnVisible);
    }
    buttonContainer_->setParent(root);
    buttonContainer_->show();

    // The settings button in the information strip of the orientation.
    QWidget* strip = landscape() ? infoViewLandscape.data() : infoView.data();
    QLabel* label = landscape() ? infoLabelLandscape.data() : infoLabel.data();
    if (strip != nullptr) {
        // One settings button serves both strips and moves to the one for the current orientation.
        // It is centred on the label's height: for a label centre at y = 30 and a side of 48 its
        // top is 30 - 24 = 6.
        settingButton_->setParent(strip);
        settingButton_->setGeometry(0, 0, x, x);
        if (label != nullptr) {
            settingButton_->move(0, label->geometry().center().y() - x / 2);
        }
        settingButton_->show();
    }

    // The video's centre in root's coordinates, of which only the height is used. With the centre
    // at y = 120 and four buttons of 48, the left column starts at 120 - 192 / 2 = 24 and is 192
    // tall.
    const QPoint y =
        backgroundView != nullptr ? backgroundView->mapTo(root, backgroundView->rect().center()) : QPoint(0, 0);
    // Flush with the left and the right edge, centred on the video.
    buttonContainer_->setGeometry(0, y.y() - x * leftCount / 2, x, x * leftCount);
    rightButtonContainer_->setGeometry(root->width() - x, y.y() - x * rightCount / 2, x, x * rightCount);
    buttonContainer_->raise();
    rightButtonContainer_->raise();

    const int videoHeight = backgroundView != nullptr ? backgroundView->height() : 0;
    if (bar.fisheyeMode) {
        if (!landscape()) {
            fisheyeV_->hide();
            fisheyeH_->show();
            fisheyeH_->raise();
            if (infoView != nullptr) {
                // Leaves room for the picker between video and strip. For a video 240 high and the
                // picker's portrait height of 45, the strip starts at 240 + 20 + 45 = 305, against
                // 260 without the picker.
                infoView->move(0, videoHeight + 20 + fisheyeH_->height());
            }
        } else {
            fisheyeV_->show();
            fisheyeV_->raise();
            fisheyeH_->hide();
        }
        setToolPictures(ptzButton_, art::image("btn_single_fisheye.png"),
                        art::image("btn_single_fisheye_selected.png"));
    } else {
        fisheyeH_->hide();
        fisheyeV_->hide();
        if (infoView != nullptr) {
            infoView->move(0, videoHeight + 20);
        }
        // Set on every pass, because the same button carries the fisheye pictures while that mode
        // lasts and must get its own back afterwards.
        setToolPictures(ptzButton_, art::image("btn_single_ptz.png"), art::image("btn_single_ptz_selected.png"));
    }

    if (in.deviceType == kDeviceTypeCamera && in.twoWayAudio) {
        // The connecting sign is a child of root, not of the button, so it has to be moved onto
        // the button by hand. This comes after the columns are placed, since mapTo would otherwise
        // give the button's former position.
        talkConnecting_->resize(talkButton_->size());
        QRect r = talkConnecting_->geometry();
        r.moveCenter(talkButton_->mapTo(root, talkButton_->rect().center()));
        talkConnecting_->setGeometry(r);
        talkConnecting_->raise();
    }
}

// ---- Layout pass -----------------------------------------------------------------------------------

void SingleView::viewWillLayoutSubviews() {
    // Works from the outside in: bar, video area, strips and pickers, overview, talk sign, and
    // finally the tool buttons, which take their position from the finished video area.
    // viewWillAppear also calls it directly.
    QWidget* root = view();
    if (NavigationController* nav = navigationController(); nav != nullptr && nav->navigationBar() != nullptr) {
        // The controller's own translucency: the bar keeps its colour (a widget attribute that
        // stops it painting its background left it light grey, white titles unreadable). Set
        // first: it changes this view's size, and the layout below must see the size it ends at
        // (a layout from the old one left the picture's top outside the window after a turn).
        if (nav->isNavigationBarTranslucent() != landscape()) {
            nav->setNavigationBarTranslucent(landscape());
        }
    }
    // Full-screen mode decides whether the bar shows, and so where the picture may lie.
    setFullscreenMode(bIsFullscreen_);
    const double s = shorterSide();
    const QRectF area = videoArea(landscape(), s, QSizeF(root->size()), navigationBarInset());
    if (!landscape()) {
        if (backgroundView != nullptr) {
            backgroundView->setGeometry(area.toRect());
        }
        // The streaming view normally lies inside backgroundView, so it takes the area's size but
        // starts at 0,0; using the area's own position would count the offset twice.
        streamingView_->setGeometry(QRectF(0, 0, area.width(), area.height()).toRect());
        if (infoView != nullptr) {
            infoView->show();
        }
        if (infoViewLandscape != nullptr) {
            infoViewLandscape->hide();
        }
        // Both pickers show the same stored view type, and only the one for the current
        // orientation is refreshed. Doing so on each pass carries a choice made in one orientation
        // over to the other.
        fisheyeH_->setSelectedSegmentIndex(static_cast<int>(viewCellSetting_->fishEyeViewType));
        fisheyeH_->setGeometry(0, backgroundView != nullptr ? backgroundView->height() : 0, root->width(), 45);
    } else {
        if (backgroundView != nullptr) {
            backgroundView->setGeometry(area.toRect());
        }
        streamingView_->setGeometry(QRectF(0, 0, area.width(), area.height()).toRect());
        if (infoView != nullptr) {
            infoView->hide();
        }
        if (infoViewLandscape != nullptr) {
            infoViewLandscape->show();
            // The bar is drawn over the top of the screen in landscape: the strip (and its
            // settings button) goes just below it while it shows, where a click reaches it.
            infoViewLandscape->move(infoViewLandscape->x(), navigationBarInset());
        }
        fisheyeV_->setSelectedSegmentIndex(static_cast<int>(viewCellSetting_->fishEyeViewType));
        // Three segments, each as large as a tool button: 3 × 61 = 183 on a pad and 3 × 48 = 144
        // on a phone.
        const QSize size = pad() ? QSize(61, 183) : QSize(48, 144);
        const int y = backgroundView != nullptr ? backgroundView->geometry().center().y() : root->height() / 2;
        QRect r(QPoint(0, 0), size);
        r.moveCenter(QPoint(root->width() - size.width() / 2, y));
        fisheyeV_->setGeometry(r);
    }
    placePIP();
    talkOnline_->setGeometry(0, 0, 30, 30);
    QRect online = talkOnline_->geometry();
    const QPoint centre = streamingView_->mapTo(root, streamingView_->rect().center());
    const int pictureTop = streamingView_->mapTo(root, QPoint(0, 0)).y();
    // The sign is a child of root, hence the mapped coordinates. Its centre lies 30 below the
    // picture's top, so with a height of 30 it covers roughly 15 to 45 below that edge.
    online.moveCenter(QPoint(centre.x(), pictureTop + 30));
    talkOnline_->setGeometry(online);
    talkOnline_->raise();
    layoutToolBarButtons();
}

void SingleView::placePIP() {
    if (pipBackground == nullptr || backgroundView == nullptr) {
        return;
    }
    // The overview keeps its size and sits in the picture's top right corner, where the
    // interface file puts it; the zoomed area inside it moves along.
    const QRect picture(backgroundView->mapTo(view(), QPoint(0, 0)), backgroundView->size());
    QRect frame = pipBackground->geometry();
    frame.moveTopRight(QPoint(picture.right() - kPIPMargin, picture.top() + kPIPMargin));
    // The zoomed area is shifted by the same distance as the overview, which keeps its offset
    // inside it. If the overview goes from x = 200 to 440, an area at 230 goes to 470; a repeated
    // pass gives a shift of zero and changes nothing.
    const QPoint moved = frame.topLeft() - pipBackground->pos();
    pipBackground->setGeometry(frame);
    if (pipArea != nullptr) {
        pipArea->move(pipArea->pos() + moved);
    }
    for (QWidget* fisheye : {static_cast<QWidget*>(pipFisheye1P.data()), static_cast<QWidget*>(pipFisheye1R.data())}) {
        if (fisheye != nullptr) {
            fisheye->setGeometry(frame);
        }
    }
}

// ---- Appearance -----------------------------------------------------------------------------------

void SingleView::observe(const char* name, const void* sender,
                         std::function<void(SingleView&, const platform::Notification&)> handler) {
    // Keeps each token in observers_, the list that viewWillDisappear and the destructor work
    // through, so this screen's registrations should go through here. The token test covers a
    // notification that arrives after the screen has ended.
    std::weak_ptr<int> alive = alive_;
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(name), sender, nullptr,
        [this, alive, handler = std::move(handler)](const platform::Notification& n) {
            if (!alive.expired()) {
                handler(*this, n);
            }
        }));
}

void SingleView::viewWillAppear(bool animated) {
    appshell::SingleScreen::viewWillAppear(animated);
    // Read again because the camera's data may have changed while another screen was in front; the
    // layout and the information strip below both depend on it.
    cameraInfo_ = cameraInfoForTile(*viewCellSetting_);
    offeredCertificate_.clear();  // a certificate refused again is offered again
    hidePIP();
    // Deselected before the layout, which reads the selection. The gesture enabled next therefore
    // stays on for an ordinary picture, while in fisheye mode with PTZ at the top of the left
    // column the layout turns it off again.
    setSelected(ptzButton_, false);
    streamingView_->enablePIPGesture();
    viewWillLayoutSubviews();
    updateInfoView();
    attachNavigationBarTap();
    if (NavigationController* nav = navigationController(); nav != nullptr) {
        nav->setNavigationBarHidden(false, false);
    }
    auto& cameras = devices::BatchCameraInfoCollector::sharedObject();
    auto& servers = devices::BatchServerInfoCollector::sharedObject();
    // The registrations from here on are made at each appearance and removed in viewWillDisappear.
    // The two must stay paired, or a second appearance would make every handler run twice.
    observe("UIApplicationWillResignActiveNotification", nullptr,
            [](SingleView& v, const platform::Notification&) { v.applicationResignActive(); });
    observe("UIApplicationDidBecomeActiveNotification", nullptr,
            [](SingleView& v, const platform::Notification&) { v.applicationBecomeActive(); });
    observe(kProgressOverlayTouched, nullptr,
            [](SingleView& v, const platform::Notification&) { v.progressOverlayDidTouch(); });
    observe(kProgressOverlayWillAppear, nullptr,
            [](SingleView& v, const platform::Notification&) { v.isProgressOverlayShown_ = true; });
    observe(kProgressOverlayWillDisappear, nullptr,
            [](SingleView& v, const platform::Notification&) { v.isProgressOverlayShown_ = false; });
    observe(platform::Reachability::kChangedNotification, nullptr, &SingleView::reachabilityChanged);
    observe("FisheyeInfoUpdateNotification", nullptr, &SingleView::fisheyeInfoUpdated);
    observe("FisheyeDewrapTypeUpdateNotification", nullptr, &SingleView::fisheyeDewrapTypeUpdated);
    observe("DOStatusUpdateNotification", nullptr, &SingleView::doStatusUpdated);
    observe(devices::BatchCameraInfoCollector::kSetCameraDOCompleted, nullptr, &SingleView::setDODidComplete);
    observe(devices::BatchServerInfoCollector::kSetServerDOCompleted, nullptr, &SingleView::setDODidComplete);
    observe(devices::BatchCameraInfoCollector::kCameraInfoCollectCompleted, &cameras,
            &SingleView::updateCameraInfoDidComplete);
    observe(devices::BatchServerInfoCollector::kRefreshServerNodeCompleted, &servers,
            &SingleView::refreshCameraNodeDidComplete);
    observe(devices::BatchServerInfoCollector::kServerPresetCollectCompleted, &servers,
            &SingleView::collectServerPresetDidComplete);
}

void SingleView::viewDidAppear(bool animated) {
    appshell::SingleScreen::viewDidAppear(animated);
    if (shouldPopViewControllerAfterAppear) {
        std::weak_ptr<int> alive = alive_;
        // Posted to the main queue so that the screen is left after this appearance callback has
        // returned, not from within it. The early return also means that no stream is scheduled
        // for a screen about to go.
        platform::MainQueue::main().post([this, alive] {
            if (!alive.expired()) {
                back();
            }
        });
        return;
    }
    scheduleStart();
}

void SingleView::viewWillDisappear(bool animated) {
    appshell::SingleScreen::viewWillDisappear(animated);
    // The navigation bar is shared with the other screens, so this one's tap filter must not
    // remain on it after leaving.
    navbarTap_.reset();
    if (NavigationController* nav = navigationController(); nav != nullptr) {
        nav->setNavigationBarHidden(false, false);
        // The screens under this one lay out below an opaque bar.
        nav->setNavigationBarTranslucent(false);
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const auto& token : observers_) {
        center.removeObserver(token);
    }
    observers_.clear();
    // A start still waiting would stream for a screen no longer shown.
    cancelPendingStart();
    viewStreamEnd();
}

// Keeps at most one start waiting. Appearing and becoming active both come here, so when they
// follow closely the second replaces the first and the stream starts once, kStartDelay after the
// later one.
void SingleView::scheduleStart() {
    cancelPendingStart();
    std::weak_ptr<int> alive = alive_;
    pendingStart_ = platform::MainQueue::main().postAfter(kStartDelay, [this, alive] {
        if (alive.expired()) {
            return;
        }
        // The token is cleared before the stream starts, so a later cancelPendingStart does not
        // try to cancel a call that has already run.
        pendingStart_ = {};
        viewStreamStart();
    });
}

// Does nothing when no start is waiting, so callers need not check first.
void SingleView::cancelPendingStart() {
    if (pendingStart_.valid()) {
        platform::MainQueue::main().cancel(pendingStart_);
        pendingStart_ = {};
    }
}

void SingleView::applicationResignActive() {
    hidePIP();
    NavigationController* nav = navigationController();
    if (nav != nullptr && nav->topViewController() == this && landscape()) {
        // Remembered only when this screen is on top and in landscape; shouldAutorotate uses it to
        // refuse one rotation.
        bApplicationResignActive_ = true;
    }
    // Cancelled before the stream is ended, otherwise a start still waiting could open it again
    // while the app is inactive. applicationBecomeActive schedules a new one.
    cancelPendingStart();
    viewStreamEnd();
}

void SingleView::applicationBecomeActive() { scheduleStart(); }

// Refuses exactly one request after the app was left in landscape, then clears the flag so that
// the next request is allowed. Leaving the app twice without a request in between still costs a
// single refusal.
bool SingleView::shouldAutorotate(Orientation /*to*/) {
    if (bApplicationResignActive_) {
        bApplicationResignActive_ = false;
        return false;
    }
    return true;
}

// The buttons change place with the orientation, so an open popover is closed and the buttons that
// may have opened one are deselected. The PTZ button keeps its selection, which
// layoutToolBarButtons reads again afterwards.
void SingleView::willRotate(Orientation to, double duration) {
    appshell::SingleScreen::willRotate(to, duration);
    setSelected(playbackButton_, false);
    setSelected(settingButton_, false);
    setSelected(ptzPresetButton_, false);
    dismissPopover();
}

// The returned factory holds its own copy of the services and passes a copy to each screen, so it
// can be called repeatedly and does not depend on the caller's object.
std::function<std::shared_ptr<appshell::SingleScreen>(std::int64_t, const std::string&)> singleViewFactory(
    SingleViewServices services) {
    return [services = std::move(services)](std::int64_t index, const std::string& group) {
        return std::make_shared<SingleView>(index, group, services);
    };
}

}  // namespace livesingle
