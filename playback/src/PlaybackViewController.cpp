/*
 * Runs the playback screen: it builds the widgets, owns the streaming view and the session, and
 * carries touches, gestures and notifications between them. Playback state lives in the session,
 * which drives the video through a small stream adapter and reports back through hooks that redraw
 * labels, information line, overlays or alerts. Layout starts from one picture rectangle, and the
 * toolbar, button column and overlays are placed relative to it. Notification observers are
 * registered when the screen appears and removed when it disappears. Callbacks that may arrive
 * after the screen is gone check a shared liveness token first.
 */
#include "PlaybackViewController.h"

#include "PlaybackConsole.h"
#include "PlaybackControls.h"
#include "PlaybackPictureInPicture.h"
#include "PlaybackResources.h"
#include "PlaybackSources.h"

#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "ColorCategories.h"

#include "platform/ui/Animation.h"
#include "platform/ui/ImageCache.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PhotoAlbum.h"
#include "platform/ui/Window.h"

#include <QHBoxLayout>

#include <algorithm>

namespace playback {

namespace {

using platform::ui::Button;
using platform::ui::ControlState;

// The streaming view's playback side, as the session asks for it.
class ViewStream : public PlaybackStream {
public:
    explicit ViewStream(live::QNTRStreamingView& view) : view_(view) {}
    void setupPlayback(const std::string& deviceID, const std::string& mac, const std::string& address) override {
        view_.setupDeviceIDPlayback(deviceID, mac, address);
    }
    void preferProtocolHTTPS() override { view_.preferProtocolHTTPS(); }
    void preferProtocolTCP() override { view_.preferProtocolTCP(); }
    void enableAudio() override { view_.enableAudio(); }
    void disableAudio() override { view_.disableAudio(); }
    void startStreaming() override { view_.startStreaming(); }
    void endStreaming() override { view_.endStreaming(); }
    int status() const override { return view_.status(); }
    void playbackPause() override { view_.playbackPause(); }
    void playbackResume() override { view_.playbackResume(); }
    void playbackForward() override { view_.playbackForward(); }
    void playbackBackward() override { view_.playbackBackward(); }
    void playbackForwardSpeed(int speed) override { view_.playbackForwardSpeed(speed); }

private:
    // Not owned. The controller creates the streaming view before this adapter and hands it in by
    // reference, so the view has to outlive the calls made here.
    live::QNTRStreamingView& view_;
};

// Missing identifiers become empty strings, and the channel is lifted to at least 1: channels 0
// and -3 both become 1, while 4 stays 4.
PlaybackTile tileOf(const PlaybackScreenTile& tile) {
    return PlaybackTile{tile.deviceID.value_or(""), tile.MAC.value_or(""), tile.channel < 1 ? 1 : tile.channel};
}

// The button is also the connection's context object, so Qt drops the connection when the button
// is destroyed. setChecked does not emit clicked, so code that resets a button never runs its
// action.
Button* columnButton(QWidget* parent, const char* normal, const char* selected, std::function<void()> action) {
    auto* button = new Button(parent);
    button->setBackgroundImage(platform::ui::images::imageNamed(QString::fromLatin1(normal)), ControlState::Normal);
    button->setBackgroundImage(platform::ui::images::imageNamed(QString::fromLatin1(selected)), ControlState::Selected);
    button->setCheckable(true);
    button->setChecked(false);
    // A touch flips the selection before the action runs; the action may set it back.
    QObject::connect(button, &QPushButton::clicked, button, std::move(action));
    return button;
}

// Unlike the column buttons these hold no checked state; refresh decides from the session whether
// play or pause shows.
Button* toolbarButton(QWidget* parent, const QString& title, std::function<void()> action) {
    auto* button = new Button(parent);
    button->setTitle(title);
    // Narrow enough that the row and the whole time fit side by side in a phone's width.
    button->setFixedSize(36, 32);
    QObject::connect(button, &QPushButton::clicked, button, std::move(action));
    return button;
}

}  // namespace

// Construction order matters: the streaming view comes first, then the adapter that refers to it,
// then the session that refers to the adapter. The screen's widgets are built later in loadView,
// so a hook firing before that must cope with a view that is not loaded.
PlaybackViewController::PlaybackViewController(QString nibName, std::shared_ptr<PlaybackScreenTile> tile,
                                               std::string groupKey, PlaybackScreenServices services)
    : ViewController(std::move(nibName)),
      tile_(std::move(tile)),
      groupKey_(std::move(groupKey)),
      services_(std::move(services)) {
    loadResources();
    // A null tile is replaced by a default one, so the rest of the class can dereference tile_
    // without checks. The tile is shared: a view type chosen on this screen is written into the
    // caller's object too.
    if (!tile_) {
        tile_ = std::make_shared<PlaybackScreenTile>();
    }
    // Only unset callbacks are filled in, and on a local copy, so sources supplied by the caller
    // win and services_ keeps what it was given.
    PlaybackEnvironment environment = services_.environment;
    if (!environment.recordingSource) {
        environment.recordingSource = recordingSourceFromStores;
    }
    if (!environment.useHTTPS) {
        environment.useHTTPS = useHTTPSFromStores;
    }
    // An empty screen rectangle falls back to a shorter side of 320, so the first frame does not
    // start from zero. The layout pass replaces this frame later.
    const auto screen = platform::ui::application::mainScreenBounds();
    const int shorter = screen.isEmpty() ? 320 : std::min(screen.width(), screen.height());
    const QRectF frame =
        videoFrame(shorter, platform::ui::isLandscape(platform::ui::application::statusBarOrientation()));
    // Created without a parent and owned by the unique_ptr. viewDidLoad later puts it inside
    // backgroundView, which gives it a Qt parent as well until the destructor detaches it.
    streamingView_ = std::make_unique<live::QNTRStreamingView>(nullptr, frame.toRect());
    streamingView_->setDelegate(this);
    streamingView_->setAutoReconnect(true);
    stream_ = std::make_unique<ViewStream>(*streamingView_);
    session_ = std::make_unique<PlaybackSession>(tileOf(*tile_), *stream_, std::move(environment));
    // The hooks capture a weak copy of the token beside `this`. Once the destructor resets alive_,
    // expired() is true and the hook body is skipped.
    std::weak_ptr<int> alive = alive_;
    session_->setHooks({.changed =
                            [this, alive] {
                                if (!alive.expired())
                                    refresh();
                            },
                        .updateInfoView =
                            [this, alive] {
                                if (!alive.expired())
                                    updateInfoView();
                            },
                        .hidePIP =
                            [this, alive] {
                                if (!alive.expired())
                                    hidePIP();
                            },
                        .datePopoverDone =
                            [this, alive] {
                                if (!alive.expired())
                                    dismissDatePopover();
                            },
                        .showIdleAlert =
                            [this, alive] {
                                // The tag lets the button handlers tell this alert from the
                                // snapshot ones. The order of the keys matters: the first button
                                // answers true to the session, the second false.
                                if (!alive.expired())
                                    showAlert(QStringLiteral("connection_timeout"),
                                              {QStringLiteral("try_again"), QStringLiteral("CANCEL")}, kIdleAlertTag);
                            }});
    // The time label is set in the pass that puts the picture on the screen, so the window draws
    // the two together: set from the stream's own report, it came in another pass of the main
    // thread, which on a busy machine ran seconds before or after the picture's.
    streamingView_->eaglView().setPictureTimeHandler([this, alive](std::int64_t recordingTime) {
        if (!alive.expired()) {
            session_->pictureShown(recordingTime);
        }
    });
}

// Teardown order: the token goes first, so callbacks still queued do nothing; then the observers
// and the popover are detached; then the session ends while the adapter and streaming view it
// works on still exist.
PlaybackViewController::~PlaybackViewController() {
    alive_.reset();
    delete navbarTap_;
    // The same choice of center is made in viewWillAppear, so tokens go back to the center that
    // issued them. After viewWillDisappear the list is already empty.
    auto& center = services_.center != nullptr ? *services_.center : platform::NotificationCenter::defaultCenter();
    for (auto token : observers_) {
        center.removeObserver(token);
    }
    // The delegate is cleared before the dismissal, so the popover cannot call back into an object
    // being destroyed.
    if (settingPopoverController) {
        settingPopoverController->setDelegate(nullptr);
        settingPopoverController->dismissAnimated(false);
    }
    session_.reset();
    // The streaming view may live inside this screen's view; it goes first, by its owner.
    if (streamingView_) {
        // A Qt parent deletes its children, so a streaming view left inside backgroundView would
        // be deleted there as well as by the unique_ptr. Detaching it leaves one owner.
        streamingView_->setParent(nullptr);
    }
}

// Asks the connection manager on each call instead of caching, and returns 0 when it knows no
// connection for the device.
std::int64_t PlaybackViewController::deviceType() const {
    auto info = devices::ConnectionInfoManager::connectionInfoForDeviceID(tile_->deviceID);
    return info ? info->deviceType : 0;
}

// Builds the widget tree with starting sizes; the layout pass sets most of the final geometry.
// Creation order decides stacking among siblings, later ones lying on top, until raise or lower
// changes it.
void PlaybackViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(nibName());
    root->setStyleSheet(QStringLiteral("background-color: #121212; color: white;"));
    backgroundView = new QWidget(root);
    backgroundImageView = new platform::ui::ImageView(backgroundView);
    // The landscape strip lies over the video's bottom edge, and the toolbar on the strip.
    infoViewLandscape = new QWidget(root);
    infoViewLandscape->setAttribute(Qt::WA_StyledBackground);
    infoViewLandscape->setStyleSheet(QStringLiteral("background-color: black; color: white;"));
    infoLabelLandscape = new QLabel(infoViewLandscape);
    infoLabelLandscape->setStyleSheet(QStringLiteral("background: transparent;"));
    infoLabelLandscape->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    infoViewLandscape->hide();
    playbackToolbar = new QWidget(root);
    playbackToolbar->setAttribute(Qt::WA_StyledBackground);
    playbackToolbar->resize(320, kToolbarHeight);
    playbackTimeLabel = new QLabel(playbackToolbar);
    // The buttons and speed label have a container of their own so the row can be measured as one:
    // placePlaybackToolbar reads its sizeHint, in which hidden buttons take no room.
    playbackControls_ = new QWidget(playbackToolbar);
    auto* bar = new QHBoxLayout(playbackControls_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(4);
    playbackSpeedLabel = new QLabel(playbackControls_);
    backwardButton = toolbarButton(playbackControls_, QStringLiteral("<<"), [this] { playbackBackward(); });
    playbackPlayButton = toolbarButton(playbackControls_, QStringLiteral(">"), [this] { playbackResume(); });
    playbackPauseButton = toolbarButton(playbackControls_, QStringLiteral("||"), [this] { playbackPause(); });
    forwardButton = toolbarButton(playbackControls_, QStringLiteral(">>"), [this] { playbackForward(); });
    bar->addWidget(backwardButton);
    bar->addWidget(playbackPlayButton);
    bar->addWidget(playbackPauseButton);
    bar->addWidget(forwardButton);
    bar->addWidget(playbackSpeedLabel);
    infoView = new QWidget(root);
    infoLabel = new QLabel(infoView);
    infoLabel->setGeometry(10, 0, 300, 40);
    infoView->resize(320, 40);
    pipBackground = new QWidget(root);
    // Only the 100 by 75 size lasts. placePIP reads it back from the widget and moves the
    // rectangle into the picture's corner.
    pipBackground->setGeometry(200, 10, 100, 75);
    pipBackground->setStyleSheet(QStringLiteral("border: 1px solid white; background: transparent;"));
    pipArea = new QWidget(root);
    pipArea->setStyleSheet(QStringLiteral("border: 1px solid #0dadb7; background: transparent;"));
    pipFisheye1P = new platform::ui::ImageView(root);
    pipFisheye1R = new platform::ui::ImageView(root);
    pipFisheye1P->setGeometry(pipBackground->geometry());
    pipFisheye1R->setGeometry(pipBackground->geometry());
    setView(root);
}

// Completes the tree from loadView with the video, the button column, the search screen and the
// segment controls. The closing refresh copies the session's state, making up for hook calls that
// were dropped before the view was loaded.
void PlaybackViewController::viewDidLoad() {
    playbackSpeedLabel->setText(QString::fromLatin1(speedLabelText(1)));
    auto* right = &navigationItem();
    right->rightBarButtonItems = {
        platform::ui::BarButtonItem{QStringLiteral("Live"), [this] { liveButtonDidTouch(); }}};
    // setParent hides a widget in Qt, so the show() below is needed to make the video visible
    // again.
    streamingView_->setParent(backgroundView);
    streamingView_->stackUnder(nullptr);
    streamingView_->show();
    backgroundImageView->lower();
    new platform::ui::TapGestureRecognizer(*backgroundView, [this] { handleSingleTap(); });
    platform::ui::setAlpha(*infoView, 0.6);
    platform::ui::setAlpha(*infoViewLandscape, 0.6);
    buttonContainerView = new QWidget(view());
    buttonContainerView->setGeometry(0, 0, 40, 160);
    ptzButton = columnButton(buttonContainerView, "btn_single_fisheye.png", "btn_single_fisheye_selected.png",
                             [this] { ptzButtonDidTouch(); });
    playbackButton = columnButton(buttonContainerView, "btn_single_playback.png", "btn_single_playback_selected.png",
                                  [this] { playbackButtonDidTouch(); });
    snapshotButton = columnButton(buttonContainerView, "btn_single_camera.png", "btn_single_camera_selected.png",
                                  [this] { snapshotButtonDidTouch(); });
    // A snapshot is a single action, so the checkable state set by columnButton is taken away and
    // the button never stays selected.
    snapshotButton->setCheckable(false);
    // Created once and shared: each opening of the date popover builds a new popover controller
    // around this same search controller.
    playbackSearchViewController = std::make_shared<PlaybackSearchViewController>();
    playbackSearchViewController->setDelegate(this);
    // The stored view type is used directly as the segment index: 0 selects 1O, 1 selects 1P, 2
    // selects 1R. Reordering this list would break that match in both controls.
    const QStringList modes{QStringLiteral("1O"), QStringLiteral("1P"), QStringLiteral("1R")};
    fisheyeSegmentedControl = new platform::ui::SegmentedControl(modes, view());
    fisheyeSegmentedControl->setSelectedSegmentIndex(static_cast<int>(tile_->fishEyeViewType));
    fisheyeSegmentedControl->setSelectionIndicatorColor(appcore::colorWithHexString("#0dadb7"));
    fisheyeSegmentedControl->setIndexChangeBlock([this](int index) { dewarpTypeChanged(index); });
    // Both segment controls start hidden; layoutToolBarButtons shows them when the column it
    // computes asks for them.
    fisheyeSegmentedControl->hide();
    fisheyeVerticalSegmentedControl = new platform::ui::VerticalSegmentedControl(modes, view());
    fisheyeVerticalSegmentedControl->setSelectedSegmentIndex(static_cast<int>(tile_->fishEyeViewType));
    fisheyeVerticalSegmentedControl->setIndexChangeBlock([this](int index) { dewarpTypeChanged(index); });
    fisheyeVerticalSegmentedControl->hide();
    hidePIP();
    refresh();
}

// Puts the zoom away, shows the navigation bar and starts listening. It relies on
// viewWillDisappear having emptied observers_; two calls in a row would register each handler
// twice.
void PlaybackViewController::viewWillAppear(bool) {
    hidePIP();
    ptzButton->setChecked(false);
    streamingView_->enablePIPGesture();
    // Layout comes before updateInfoView, because that ends in layoutToolBarButtons, which centres
    // the column on the geometry backgroundView has at that moment.
    layoutIfNeeded();
    updateInfoView();
    if (auto* nav = navigationController()) {
        nav->setNavigationBarHidden(false, false);
        // The bar belongs to the navigation controller, not to this screen, so the recognizer has
        // to be removed by hand. Deleting the old one first keeps a single recognizer of this
        // screen on the bar.
        delete navbarTap_;
        QWidget* bar = nav->navigationBar();
        // The handler receives no position, so it passes the middle of the bar; the filter set
        // below has already judged where the touch was. The QPointer covers a bar destroyed in the
        // meantime.
        navbarTap_ = new platform::ui::TapGestureRecognizer(*bar, [this, bar = QPointer<QWidget>(bar)] {
            if (bar) {
                handleNavigationBarTap(bar->width() / 2.0, bar->width());
            }
        });
        // Only the title region counts; the bar's own buttons keep their touches either way.
        navbarTap_->setShouldReceive(
            [](QPoint at, const QWidget& view) { return navigationBarTapReceives(at.x(), view.width()); });
    }
    auto& center = services_.center != nullptr ? *services_.center : platform::NotificationCenter::defaultCenter();
    auto& queue = platform::MainQueue::main();
    std::weak_ptr<int> alive = alive_;
    // Registers a handler for delivery on the main queue and keeps its token for removal. Delivery
    // may come after the screen is destroyed, so the handler runs only while the liveness token is
    // still held.
    auto on = [&](const char* name, std::function<void(const platform::Notification&)> handler) {
        observers_.push_back(center.addObserver(std::string(name), nullptr, &queue,
                                                [alive, handler = std::move(handler)](const platform::Notification& n) {
                                                    if (!alive.expired())
                                                        handler(n);
                                                }));
    };
    on("UIApplicationWillResignActiveNotification", [this](const auto&) { session_->applicationResignActive(); });
    on("UIApplicationDidBecomeActiveNotification", [this](const auto&) { session_->applicationBecomeActive(); });
    on("kNetworkReachabilityChangedNotification", [this](const platform::Notification& n) {
        const platform::Value* status = n.userInfo.find("ReachabilityStatus");
        // A notification without the key, or whose value gives no integer, is ignored and leaves
        // the popover open.
        if (status != nullptr && status->asInt64() && reachabilityClosesPopover(static_cast<int>(*status->asInt64()))) {
            dismissDatePopover();
        }
    });
    on("FisheyeInfoUpdateNotification", [this](const auto&) { fisheyeInfoUpdated(); });
    on("FisheyeDewrapTypeUpdateNotification", [this](const auto&) { fisheyeDewarpTypeUpdated(); });
    on("PlaybackStartedNotification", [this](const auto&) { session_->playbackStarted(); });
    on("PlaybackTimeUpdateNotification",
       [this](const platform::Notification& n) { session_->playbackTimeUpdate(n.userInfo); });
}

// Repeats the search when the screen comes back with a date chosen earlier, for example after the
// configuration screen was on top. Without a selected date nothing is started here.
void PlaybackViewController::viewDidAppear(bool) {
    if (session_->currentSelectedDate()) {
        session_->playbackSearchByDate(*session_->currentSelectedDate());
    }
}

// Counterpart of viewWillAppear. The list is cleared as well as unregistered, so the destructor
// does not remove the same tokens again and the next appearance starts empty. The session is told
// last, after the observers are gone.
void PlaybackViewController::viewWillDisappear(bool) {
    delete navbarTap_;
    if (auto* nav = navigationController()) {
        // Full screen may have hidden the bar, which the next screen shares, so it is shown again
        // before leaving.
        nav->setNavigationBarHidden(false, false);
    }
    auto& center = services_.center != nullptr ? *services_.center : platform::NotificationCenter::defaultCenter();
    for (auto token : observers_) {
        center.removeObserver(token);
    }
    observers_.clear();
    session_->screenWillDisappear();
}

bool PlaybackViewController::landscape() {
    return platform::ui::isLandscape(platform::ui::application::statusBarOrientation());
}

// The steps depend on each other: bar and full-screen look first, then the picture frame, then
// overlays, toolbar, segments and column, which read the geometry set before them.
void PlaybackViewController::viewWillLayoutSubviews() {
    const bool landscape = PlaybackViewController::landscape();
    // The window turned between portrait and landscape: a rotation, which closes the date
    // popover (it points at a button that is about to move).
    if (laidOutLandscape_ && *laidOutLandscape_ != landscape) {
        dismissDatePopover();
    }
    // Empty until the first pass, so opening the screen is not taken for a rotation; afterwards it
    // holds the orientation to compare with.
    laidOutLandscape_ = landscape;
    // The bar's translucency decides the view's size (a translucent bar lies over it), and the
    // view's resize while this pass runs starts no second pass: read the size after it.
    if (auto* nav = navigationController()) {
        nav->setNavigationBarTranslucent(landscape);
    }
    // Full-screen mode decides whether the bar shows, and so where the picture may lie.
    setFullscreenMode(fullscreen_);
    const QSize size = view()->size();
    const double shorter = std::min(size.width(), size.height());
    // In landscape the bar lies over the view's top: the picture goes below it, as the live
    // screen's does, or the recording's top would be hidden under the bar.
    const QRect frame = videoFrame(shorter, landscape, QSizeF(size), navigationBarInset()).toRect();
    backgroundView->setGeometry(frame);
    // The video and the still picture fill backgroundView, so their rectangles start at 0,0 in its
    // coordinates, while `frame` itself is in the root view's.
    streamingView_->setGeometry(QRect(QPoint(0, 0), frame.size()));
    backgroundImageView->setGeometry(QRect(QPoint(0, 0), frame.size()));
    placePIP();
    playbackToolbar->setStyleSheet(landscape ? QStringLiteral("background: transparent;")
                                             : QStringLiteral("background-color: #1e1e1e;"));
    placePlaybackToolbar();
    // Has to follow placePlaybackToolbar, which sets the toolbar's height. With a picture 240 high
    // and a toolbar 44 high the segments start at y 284.
    fisheyeSegmentedControl->setGeometry(0, frame.height() + playbackToolbar->height(), size.width(), 45);
    fisheyeVerticalSegmentedControl->resize(45, 135);
    // The control is 135 high, so moving its top 67 above the picture's middle centres it there,
    // against the right edge.
    fisheyeVerticalSegmentedControl->move(size.width() - 45, backgroundView->geometry().center().y() - 67);
    // setFullscreenMode above may already have placed the buttons, but against the previous
    // picture frame. This call places them against the new one.
    layoutToolBarButtons();
}

void PlaybackViewController::placePIP() {
    if (pipBackground == nullptr) {
        return;
    }
    // The overview keeps its size and sits in the picture's top right corner, below the bar as
    // the picture is; the zoomed area inside it moves along.
    const QRect picture = backgroundView->geometry();
    QRect frame = pipBackground->geometry();
    frame.moveTopRight(QPoint(picture.right() - kPIPMargin, picture.top() + kPIPMargin));
    // The zoomed area is shifted by the same offset instead of being reset, so it keeps its place
    // in the overview: a move from (200, 10) to (260, 10) shifts it 60 to the right.
    const QPoint moved = frame.topLeft() - pipBackground->pos();
    pipBackground->setGeometry(frame);
    pipArea->move(pipArea->pos() + moved);
    pipFisheye1P->setGeometry(frame);
    pipFisheye1R->setGeometry(frame);
}

// Runs from the layout pass and from each refresh. It reads backgroundView's geometry, so a change
// of the picture frame has to be applied before this call.
void PlaybackViewController::placePlaybackToolbar() {
    if (playbackToolbar == nullptr) {
        return;
    }
    const bool landscape = PlaybackViewController::landscape();
    const bool pad = platform::ui::application::idiom() == platform::ui::Idiom::Pad;
    const QRect screen = platform::ui::application::mainScreenBounds();
    // Without a known screen size the view's own longer side is used, so the time label still gets
    // a position.
    const double longer =
        screen.isEmpty() ? std::max(view()->width(), view()->height()) : std::max(screen.width(), screen.height());
    const ToolbarPlacement at = toolbarPlacement(view()->size(), backgroundView->geometry(), landscape,
                                                 timeLabelY(landscape, pad, longer), playbackControls_->sizeHint());
    infoViewLandscape->setGeometry(at.infoLandscape);
    infoLabelLandscape->setGeometry(at.infoLandscapeLabel);
    playbackToolbar->setGeometry(at.toolbar);
    playbackControls_->setGeometry(at.controls);
    playbackTimeLabel->setGeometry(at.timeLabel);
    playbackTimeLabel->setAlignment(landscape ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    // Above the strip it lies on, and above the video in either orientation.
    infoViewLandscape->raise();
    playbackToolbar->raise();
}

// Read afresh on each call. Three facts come from the streaming view and the last from the tile,
// so the stream's dewarp type and the tile's view type can differ.
FisheyeTileState PlaybackViewController::fisheyeState() {
    return FisheyeTileState{streamingView_->isFisheyeDewarping(), streamingView_->fisheyeDewarpType(),
                            streamingView_->fisheyeInstallation(), static_cast<int>(tile_->fishEyeViewType)};
}

// Computes the column anew each time, so callers simply run it after a change of fisheye state,
// view type or picture frame. It returns early while the column has not been built.
void PlaybackViewController::layoutToolBarButtons() {
    if (buttonContainerView == nullptr) {
        return;
    }
    const bool landscape = platform::ui::isLandscape(platform::ui::application::statusBarOrientation());
    const bool pad = platform::ui::application::idiom() == platform::ui::Idiom::Pad;
    const ButtonColumn column = buttonColumn(fisheyeState(), pad, landscape);
    // Hiding all three first makes a button that is missing from the new list disappear.
    for (Button* b : {ptzButton, playbackButton, snapshotButton}) {
        b->hide();
    }
    int k = 0;
    for (ColumnButton which : column.buttons) {
        Button* b = which == ColumnButton::PIP        ? ptzButton
                    : which == ColumnButton::Playback ? playbackButton
                                                      : snapshotButton;
        // Tags count from 1 and positions from 0: with a button size of 40 the third button gets
        // tag 3 and sits at y 80.
        platform::ui::setTag(*b, k + 1);
        b->setGeometry(0, column.buttonSize * k, column.buttonSize, column.buttonSize);
        b->show();
        ++k;
    }
    // Where the column has a PIP button, its checked state decides whether gestures work. An
    // enablePIPGesture call made shortly before with the button unchecked, as in viewWillAppear,
    // therefore lasts only where the column has no such button.
    if (std::find(column.buttons.begin(), column.buttons.end(), ColumnButton::PIP) != column.buttons.end()) {
        if (ptzButton->isChecked()) {
            streamingView_->enablePIPGesture();
        } else {
            streamingView_->disablePIPGesture();
        }
    }
    // The image names come with the computed column, so they are set on each layout instead of
    // once in columnButton.
    ptzButton->setBackgroundImage(platform::ui::images::imageNamed(QString::fromLatin1(column.pipImage)),
                                  ControlState::Normal);
    ptzButton->setBackgroundImage(platform::ui::images::imageNamed(QString::fromLatin1(column.pipSelectedImage)),
                                  ControlState::Selected);
    buttonContainerView->resize(column.buttonSize, column.height);
    // Centred on the picture, not on the screen: a picture centre at y 120 and a column 120 high
    // put the top at 60.
    buttonContainerView->move(0, backgroundView->geometry().center().y() - column.height / 2);
    buttonContainerView->raise();
    // Full screen leaves the picture alone.
    fisheyeSegmentedControl->setVisible(column.showHorizontalSegments && !fullscreen_);
    fisheyeVerticalSegmentedControl->setVisible(column.showVerticalSegments && !fullscreen_);
    // Both controls follow the tile, even while hidden, so a choice made in one is already
    // selected when the other is shown.
    fisheyeSegmentedControl->setSelectedSegmentIndex(static_cast<int>(tile_->fishEyeViewType));
    fisheyeVerticalSegmentedControl->setSelectedSegmentIndex(static_cast<int>(tile_->fishEyeViewType));
    // The 45 matches the height viewWillLayoutSubviews gives the horizontal segments; the two
    // numbers have to change together.
    infoView->move(0, static_cast<int>(infoViewY(backgroundView->height(), playbackToolbar->height(), 45,
                                                 column.showHorizontalSegments)));
}

// Target of the session's `changed` hook. It only copies state to the widgets, so a call before
// the view is loaded can be dropped without loss.
void PlaybackViewController::refresh() {
    if (!isViewLoaded()) {
        return;
    }
    playbackTimeLabel->setText(QString::fromStdString(session_->timeText()));
    // The time shows only when the session wants it and the screen is not in full-screen mode,
    // which is why setFullscreenMode ends with a refresh.
    playbackTimeLabel->setVisible(session_->areTimeLabelsShown() && !fullscreen_);
    playbackSpeedLabel->setText(QString::fromStdString(session_->speedText()));
    playbackPlayButton->setVisible(session_->isPlayButtonShown());
    playbackPauseButton->setVisible(session_->isPauseButtonShown());
    // Play and pause take turns: the row asks for another width.
    placePlaybackToolbar();
}

// Looks the camera up on each call, so a changed name or model appears the next time. With no
// camera record the facts keep their defaults and the title is empty.
void PlaybackViewController::updateInfoView() {
    if (!isViewLoaded()) {
        return;
    }
    auto camera = devices::CameraInfo::cameraInfoOfDeviceID(tile_->deviceID, tile_->MAC);
    ModelFacts facts;
    if (camera) {
        facts = ModelFacts{camera->Model, camera->ExtModel, camera->LensModelNames, camera->NCh, tile_->channel};
    }
    // modelName may give a remark through `why`. It goes to the console, and the returned model is
    // shown either way.
    std::string why;
    const std::string model = modelName(facts, &why);
    if (!why.empty()) {
        console().write("playback: " + why);
    }
    // A camera outside the favourites shows its title in the accent colour: a tap on it opens the
    // configuration screen.
    navigationItem().titleColor = appcore::colorWithHexString(titleColour(groupKey_, deviceType()));
    setTitle(camera && camera->RefName ? QString::fromStdString(*camera->RefName) : QString());
    infoLabel->setText(infoLine(localized(QStringLiteral("Model")), model));
    infoLabelLandscape->setText(infoLabel->text());
    QImage picture = platform::ui::images::imageNamed(QStringLiteral("cell_bg.png"));
    // A cached picture under the tile's key wins; cell_bg.png is used only when the cache returns
    // a null image.
    const QImage cached = platform::ui::ImageCache::shared().imageForKey(session_->tile().key());
    backgroundImageView->setImage(cached.isNull() ? picture : cached);
    layoutToolBarButtons();
}

// Applies the complete look instead of a difference, so the layout pass can call it with the
// current value after a turn. fullscreen_ is set first because layoutToolBarButtons and refresh
// read it.
void PlaybackViewController::setFullscreenMode(bool on) {
    fullscreen_ = on;
    const bool landscape = PlaybackViewController::landscape();
    const FullscreenLook look = fullscreenLook(on, landscape);
    if (auto* nav = navigationController()) {
        nav->setNavigationBarHidden(look.navigationBarHidden, true);
        navigationItem().hidesBackButton = look.backButtonHidden;
        // The item list is rebuilt instead of kept, since entering full screen may have cleared
        // the Live item that leaving it has to bring back.
        if (look.rightItemShown) {
            navigationItem().rightBarButtonItems = {
                platform::ui::BarButtonItem{QStringLiteral("Live"), [this] { liveButtonDidTouch(); }}};
        } else {
            navigationItem().rightBarButtonItems.clear();
        }
        nav->refreshBar();
    }
    // Full screen in portrait keeps the bar but empties it, title included.
    auto camera = devices::CameraInfo::cameraInfoOfDeviceID(tile_->deviceID, tile_->MAC);
    setTitle(look.titleShown && camera && camera->RefName ? QString::fromStdString(*camera->RefName) : QString());
    for (QWidget* w : {static_cast<QWidget*>(buttonContainerView), playbackToolbar}) {
        // The alpha serves only as a switch here: a value above 0 shows the widget, 0 hides it.
        if (w != nullptr) {
            w->setVisible(look.controlsAlpha > 0);
        }
    }
    // Each orientation has its own information view.
    infoView->setVisible(look.infoAlpha > 0 && !landscape);
    infoViewLandscape->setVisible(look.infoAlpha > 0 && landscape);
    // Entering full screen hides both segment controls outright. Leaving goes through
    // layoutToolBarButtons, which knows whether the camera and orientation call for them.
    if (on && fisheyeSegmentedControl != nullptr) {
        fisheyeSegmentedControl->hide();
        fisheyeVerticalSegmentedControl->hide();
    } else if (!on) {
        layoutToolBarButtons();
    }
    refresh();
}

void PlaybackViewController::handleSingleTap() {
    // The mode flips before the layout pass, because that pass applies fullscreen_ again and takes
    // the picture's room from it.
    setFullscreenMode(!fullscreen_);
    // In landscape the bar comes or goes, and with it the room the picture has.
    layoutIfNeeded();
}

// Checks the position itself as well, so a direct call obeys the same rule as a filtered touch.
// The configuration screen opens only if position, group and device type allow it and the service
// is set.
void PlaybackViewController::handleNavigationBarTap(double x, double barWidth) {
    if (!navigationBarTapReceives(x, barWidth) || !navigationBarTapOpensConfiguration(groupKey_, deviceType())) {
        return;
    }
    if (!services_.deviceConfiguration) {
        return;
    }
    auto screen = services_.deviceConfiguration(tile_->deviceID.value_or(""));
    if (auto* nav = navigationController(); nav != nullptr && screen) {
        // The title is emptied before the push; updateInfoView, called from viewWillAppear, sets
        // it again when this screen returns.
        setTitle(QString());
        nav->pushViewController(std::move(screen), true);
    }
}

// Goes back exactly one screen, while back() can go all the way to the root.
void PlaybackViewController::liveButtonDidTouch() {
    if (auto* nav = navigationController()) {
        nav->popViewControllerAnimated(false);
    }
}

void PlaybackViewController::back() {
    auto* nav = navigationController();
    if (nav == nullptr) {
        return;
    }
    const auto& stack = nav->viewControllers();
    // The second entry from the end is the screen below this one: index 1 in a stack of 3. It is
    // told before the pop, while the stack still holds both. Without the service, or with a
    // shorter stack, the root is shown.
    if (services_.returnToLayoutAfterAppear && stack.size() >= 2) {
        services_.returnToLayoutAfterAppear(stack[stack.size() - 2].get());
        nav->popViewControllerAnimated(false);
    } else {
        nav->popToRootViewControllerAnimated(false);
    }
}

// back() has already changed the stack, so the answer is false to keep the navigation controller
// from popping again.
bool PlaybackViewController::navigationShouldPopOnBackButton() {
    back();
    return false;
}

// Called by the search screen as its delegate. Closing the popover is left to the session's
// datePopoverDone hook.
void PlaybackViewController::playbackSearchByDate(platform::Date date) { session_->playbackSearchByDate(date); }

// Closes the popover from code. The delegate is cleared first, so
// popoverControllerDidDismissPopover does not run in the middle and release the same pointer. With
// no popover open only the button is unchecked.
void PlaybackViewController::dismissDatePopover() {
    if (playbackButton != nullptr) {
        playbackButton->setChecked(false);
    }
    if (settingPopoverController) {
        settingPopoverController->setDelegate(nullptr);
        settingPopoverController->dismissAnimated(true);
        settingPopoverController.reset();
    }
}

void PlaybackViewController::playbackButtonDidTouch() {
    hidePIP();
    if (ptzButton->isChecked()) {
        ptzButton->setChecked(false);
        layoutToolBarButtons();
        // Has to come after layoutToolBarButtons, which turns gestures off when it finds the PIP
        // button unchecked. A picture without dewarping gets them back here.
        if (streamingView_->isFisheyeDewarping()) {
            streamingView_->disablePIPGesture();
        } else {
            streamingView_->enablePIPGesture();
        }
    }
    // The click already flipped the button: selected now means it was not before.
    if (!playbackButton->isChecked()) {
        dismissDatePopover();
        return;
    }
    settingPopoverController = std::make_unique<platform::ui::PopoverController>(playbackSearchViewController);
    settingPopoverController->setDelegate(this);
    settingPopoverController->setContentSize(playbackSearchViewController->view()->size());
    const bool pad = platform::ui::application::idiom() == platform::ui::Idiom::Pad;
    const QRect screen = platform::ui::application::mainScreenBounds();
    // The longer screen side is used, so the arrow choice does not depend on how the device is
    // held.
    const auto arrow = datePopoverArrow(pad, std::max(screen.width(), screen.height())) == PopoverArrow::Left
                           ? platform::ui::ArrowDirection::Left
                           : platform::ui::ArrowDirection::Any;  // the popover has no arrowless form
    settingPopoverController->presentFromRect(playbackButton->rect(), *playbackButton, arrow, true);
}

// Runs when the popover closes other than through dismissDatePopover, so the button has to be
// unchecked here as well.
void PlaybackViewController::popoverControllerDidDismissPopover(platform::ui::PopoverController* popover) {
    playbackButton->setChecked(false);
    if (popover != nullptr) {
        popover->setDelegate(nullptr);
    }
    // The popover is released later: this call comes from inside it.
    std::shared_ptr<platform::ui::PopoverController> closing(settingPopoverController.release());
    // The empty task holds a copy of the shared_ptr, so the popover outlives this call and is
    // deleted once the queue has finished with the task. Deleting it here would return into a
    // destroyed object.
    platform::MainQueue::main().post([closing] {});
}

// Lets a touch outside the popover also press the column button beneath it. The playback button is
// skipped while checked, since pressing it again would reopen the popover that the touch is
// closing.
void PlaybackViewController::popoverControllerTouchOutside(platform::ui::PopoverController*, QPoint windowPoint) {
    for (Button* b : {ptzButton, playbackButton, snapshotButton}) {
        if (b == nullptr || !b->isVisible() || (b == playbackButton && b->isChecked())) {
            continue;
        }
        // The point arrives in window coordinates and is converted to the button's own, where
        // rect() starts at 0,0.
        const QPoint local = b->mapFrom(b->window(), windowPoint);
        if (!b->rect().contains(local)) {
            continue;
        }
        b->setDown(true);
        std::weak_ptr<int> alive = alive_;
        // The button looks pressed for 250 ms before its action runs. The screen may be gone by
        // then, hence the token.
        platform::MainQueue::main().postAfter(std::chrono::milliseconds(250), [this, alive, b] {
            if (alive.expired()) {
                return;
            }
            b->setDown(false);
            if (b == ptzButton) {
                // No real click took place, so the checked state is changed by hand:
                // ptzButtonDidTouch expects to find it already flipped. The playback button is set
                // to checked for the same reason.
                ptzButton->toggle();
                ptzButtonDidTouch();
            } else if (b == playbackButton) {
                playbackButton->setChecked(true);
                playbackButtonDidTouch();
            } else {
                snapshotButtonDidTouch();
            }
        });
        return;
    }
}

// All four widgets are raised in this order whether shown or not, so the area lies above the
// overview's background and the fisheye pictures above both.
void PlaybackViewController::showPIP() {
    const PipOverlays shown =
        shownOverlays(streamingView_->isFisheyeDewarping(), static_cast<int>(tile_->fishEyeViewType));
    pipBackground->setVisible(shown.background);
    pipArea->setVisible(shown.area);
    pipFisheye1P->setVisible(shown.fisheye1P);
    pipFisheye1R->setVisible(shown.fisheye1R);
    for (QWidget* w :
         {pipBackground, pipArea, static_cast<QWidget*>(pipFisheye1P), static_cast<QWidget*>(pipFisheye1R)}) {
        w->raise();
    }
}

// Resets the stream's PIP state along with hiding the overlays, so the two stay in step. Before
// the view is loaded there are no overlays, and neither step runs.
void PlaybackViewController::hidePIP() {
    if (!isViewLoaded()) {
        return;
    }
    streamingView_->resetPIP();
    for (QWidget* w :
         {pipArea, pipBackground, static_cast<QWidget*>(pipFisheye1P), static_cast<QWidget*>(pipFisheye1R)}) {
        w->hide();
    }
}

// Ignored unless the stream's status is 1 and gestures are on. The area is sized before the
// outcome is judged, so showPIP reveals it in its new place; Leave keeps the overlays as they are.
void PlaybackViewController::streamingViewGestureDidPinch(live::QNTRStreamingView& view,
                                                          platform::ui::PinchGestureRecognizer&) {
    if (view.status() != 1 || !view.isPIPGestureEnabled()) {
        return;
    }
    pipArea->setGeometry(pipAreaForPinch(pipBackground->geometry(), view.pinchScale()).toRect());
    switch (pinchOutcome(view.pinchScale(), view.isFisheyeDewarping())) {
    case PinchOutcome::Show:
        showPIP();
        break;
    case PinchOutcome::Hide:
        hidePIP();
        break;
    case PinchOutcome::Leave:
        break;
    }
}

// The area moves by an offset made from the recognizer's translation and the view's own pan, then
// is kept inside the overview. Rounding to whole pixels comes last.
void PlaybackViewController::streamingViewGestureDidPan(live::QNTRStreamingView& view,
                                                        platform::ui::PanGestureRecognizer& r) {
    if (view.status() != 1 || !view.isPIPGestureEnabled()) {
        return;
    }
    const bool pad = platform::ui::application::idiom() == platform::ui::Idiom::Pad;
    QRectF area = pipArea->geometry();
    area.translate(pipPanOffset(r.translation(), view.panTranslation(), pad));
    pipArea->setGeometry(keepInside(area, pipBackground->geometry()).toRect());
}

// The click has already flipped the button, so where the fisheye state allows no toggling the flip
// is undone and nothing else changes.
void PlaybackViewController::ptzButtonDidTouch() {
    if (!pipButtonToggles(fisheyeState())) {
        ptzButton->setChecked(false);
        return;
    }
    // The click flipped the selection already.
    if (ptzButton->isChecked()) {
        showPIP();
        streamingView_->enablePIPGesture();
    } else {
        hidePIP();
        streamingView_->disablePIPGesture();
    }
}

// The zoom is put away before the type changes, so no overlay of the previous view stays on the
// screen.
void PlaybackViewController::dewarpTypeChanged(int type) {
    ptzButton->setChecked(false);
    hidePIP();
    streamingView_->disablePIPGesture();
    // The current type goes in beside the choice, so the result need not equal the touched
    // segment. The listener and the stream get the stored value, and layoutToolBarButtons moves
    // both segment controls to it.
    tile_->fishEyeViewType = viewTypeAfterChoice(type, static_cast<int>(tile_->fishEyeViewType));
    if (services_.viewTypeChosen) {
        services_.viewTypeChosen(tile_->fishEyeViewType);
    }
    streamingView_->setFisheyeDewarpType(static_cast<int>(tile_->fishEyeViewType));
    layoutToolBarButtons();
}

// The zoom starts over when the fisheye facts change. updateInfoView comes last, and its button
// layout has the final say on whether gestures stay enabled.
void PlaybackViewController::fisheyeInfoUpdated() {
    hidePIP();
    ptzButton->setChecked(false);
    streamingView_->enablePIPGesture();
    updateInfoView();
}

// The tile's view type is put back only when it overrules the type the stream now has; otherwise
// the notification changes nothing on the screen.
void PlaybackViewController::fisheyeDewarpTypeUpdated() {
    if (!tileOverrulesDewarpType(streamingView_->fisheyeDewarpType(), static_cast<int>(tile_->fishEyeViewType))) {
        return;
    }
    streamingView_->setFisheyeDewarpType(static_cast<int>(tile_->fishEyeViewType));
    fisheyeInfoUpdated();
}

// Two cases end in the same alert: a status that does not permit a capture, and a stream that
// returns a null picture.
void PlaybackViewController::snapshotButtonDidTouch() {
    if (snapshotAction(streamingView_->status()) != SnapshotAction::Capture) {
        showAlert(QStringLiteral("snapshot_is_not_available"), {QStringLiteral("OK")}, 0);
        return;
    }
    const QImage picture = streamingView_->snapshot();
    if (picture.isNull()) {
        showAlert(QStringLiteral("snapshot_is_not_available"), {QStringLiteral("OK")}, 0);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    // The outcome is written to the console before the token is checked, so it is logged even if
    // the screen closed during the save. What follows uses members and needs the screen alive.
    auto done = [this, alive](const platform::ui::PhotoAlbum::Result& result) {
        console().write(result.ok() ? "playback: snapshot saved to " + result.file.string()
                                    : "playback: snapshot not saved: " + result.error);
        if (alive.expired()) {
            return;
        }
        if (result.ok()) {
            lastSnapshot_ = result.file;
            // The click and the flash confirm a picture that is saved.
            fadeScreen();
            if (services_.playTickSound) {
                services_.playTickSound();
            }
        } else {
            showAlert(QStringLiteral("snapshot_is_not_available"), {QStringLiteral("OK")}, 0);
        }
    };
    if (services_.snapshotFolder) {
        platform::ui::PhotoAlbum::save(picture, *services_.snapshotFolder, std::move(done));
    } else {
        platform::ui::PhotoAlbum::save(picture, std::move(done));
    }
}

void PlaybackViewController::fadeScreen() {
    // The navigation controller's view holds this one: fading it blinks the whole screen, bar
    // included. A child widget has no window opacity of its own, so the alpha is a layer's.
    auto* nav = navigationController();
    QWidget* target = nav != nullptr ? nav->view() : view();
    QPointer<QWidget> guard = target;
    // Fading out and back takes 0.2 seconds each. The completion captures the guarded widget and
    // not `this`, so the navigation view regains its opacity even if this screen is gone by then.
    platform::ui::animateAlpha(*target, 0.0, platform::ui::Seconds(0.2), [guard](bool) { finishedFading(guard); });
}

void PlaybackViewController::finishedFading(QPointer<QWidget> faded) {
    if (faded != nullptr) {
        platform::ui::animateAlpha(*faded, 1.0, platform::ui::Seconds(0.2));
    }
}

// Takes translation keys, not finished texts. The order of buttonKeys decides which handler a
// button reaches, clickedFirstButton or clickedSecondButton.
void PlaybackViewController::showAlert(const QString& messageKey, const QStringList& buttonKeys, int tag) {
    QStringList titles;
    for (const auto& key : buttonKeys) {
        titles << localized(key);
    }
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        std::nullopt, platform::ui::images::imageNamed(QStringLiteral("icon_warning.png")), localized(messageKey), this,
        titles);
    if (alert == nullptr) {
        return;
    }
    platform::ui::setTag(*alert, tag);
    alert_ = alert;
    // The pointer is cleared only if it still refers to the destroyed alert, so a newer one is not
    // forgotten. With view() as context, Qt drops the connection when the view goes.
    QObject::connect(alert, &QObject::destroyed, view(), [this, alert] {
        if (alert_ == alert) {
            alert_ = nullptr;
        }
    });
    alert->show();
}

// Snapshot alerts carry tag 0 and need no answer; only the idle alert reaches the session, where
// true stands for its first button, try_again.
void PlaybackViewController::clickedFirstButton(appwidgets::QNTRAlertView* alert) {
    if (alert != nullptr && platform::ui::tag(*alert) == kIdleAlertTag) {
        session_->idleAlertAnswered(true);
    }
}

// The idle alert's second button is CANCEL, passed on as false.
void PlaybackViewController::clickedSecondButton(appwidgets::QNTRAlertView* alert) {
    if (alert != nullptr && platform::ui::tag(*alert) == kIdleAlertTag) {
        session_->idleAlertAnswered(false);
    }
}

}  // namespace playback
