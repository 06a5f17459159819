/*
 * Connects one on-screen stream view to its frame manager, its drawing view and its gesture
 * recognisers. A setup call stores the address, and startStreaming then passes it on and starts
 * either live video or playback. Application notifications pause and resume the frames, with
 * leftInactive_ carrying a skipped resume over to the next start. Recogniser events go to the
 * delegate and, depending on the mode, to gestures_, which works out picture moves or PTZ
 * operations. The PIP and PTZ modes exclude each other, because enabling one first disables the
 * other.
 */
#include "QNTRStreamingView.h"

#include "platform/ui/ImageCache.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ViewController.h"

#include <QLabel>

// Outside any namespace, as the resource initialiser requires.
static void initialiseViewResources() { Q_INIT_RESOURCE(view); }

namespace live {

namespace {

using platform::ui::GestureRecognizer;
using platform::ui::PanGestureRecognizer;
using platform::ui::PinchGestureRecognizer;
using platform::ui::SwipeGestureRecognizer;

// Shared by all views and not owned here. While it is null, the snapshot look-up uses the shared
// cache.
platform::ui::ImageCache* imageCacheOverride = nullptr;

// The application's activity as the two application notifications tell it; an application
// starts active. One observer for the process, added with the first view.
bool& applicationActive() {
    static bool active = true;
    return active;
}

void observeApplicationActivity() {
    // A function-local static runs its initialiser once, so later views add no further observers
    // and the two blocks stay registered for the life of the process.
    static const bool once = [] {
        auto& center = platform::NotificationCenter::defaultCenter();
        // No queue is given here, unlike the observers of each view, which name the main queue.
        // The block touches only the process-wide flag and no view.
        center.addObserver(std::string("UIApplicationWillResignActiveNotification"), nullptr, nullptr,
                           [](const platform::Notification&) { applicationActive() = false; });
        center.addObserver(std::string("UIApplicationDidBecomeActiveNotification"), nullptr, nullptr,
                           [](const platform::Notification&) { applicationActive() = true; });
        return true;
    }();
    static_cast<void>(once);
}

// The names of the actions on the recognisers; the tracking and forwarding actions come first.
constexpr const char* kTrack = "track";
constexpr const char* kForward = "forward";
constexpr const char* kPIPPinch = "pipDidPinch";
constexpr const char* kPIPPan = "pipDidPan";
constexpr const char* kPTZPinch = "ptzDidPinch";
constexpr const char* kPTZSwipe = "ptzDidSwipe";

}  // namespace

// The process-wide activity observers go in before the view's own. The recognisers are created
// here as well, so the enable and disable methods can use pinch_, pan_ and swipes_ without null
// checks.
QNTRStreamingView::QNTRStreamingView(QWidget* parent, QRect frame) : StreamingView(parent, frame) {
    observeApplicationActivity();
    eaglView().setFisheyeDewarpType(0);
    loadStatusArt();
    createRecognizers();

    auto& center = platform::NotificationCenter::defaultCenter();
    auto& main = platform::MainQueue::main();
    // The blocks below hold this weak pointer beside the raw this. A block that runs after alive_
    // has gone finds the pointer expired and leaves the view alone.
    const std::weak_ptr<int> alive = alive_;
    appObservers_.push_back(center.addObserver(std::string("UIApplicationWillResignActiveNotification"), nullptr, &main,
                                               [this, alive](const platform::Notification&) {
                                                   if (alive.lock()) {
                                                       applicationResignActive();
                                                   }
                                               }));
    appObservers_.push_back(center.addObserver(std::string("UIApplicationDidBecomeActiveNotification"), nullptr, &main,
                                               [this, alive](const platform::Notification&) {
                                                   if (alive.lock()) {
                                                       applicationBecomeActive();
                                                   }
                                               }));
}

QNTRStreamingView::~QNTRStreamingView() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The tokens must be given back, since the notification center outlives the view and its
    // blocks hold a raw pointer to it.
    for (const auto& token : appObservers_) {
        center.removeObserver(token);
    }
}

void QNTRStreamingView::setDelegate(QNTRStreamingViewDelegate* delegate) {
    // Kept a second time under its own type, because the gesture callbacks need methods of
    // QNTRStreamingViewDelegate. The pointer is not owned: a delegate that goes before the view
    // must first be replaced or set to null.
    qntrDelegate_ = delegate;
    StreamingView::setDelegate(delegate);
}

void QNTRStreamingView::loadStatusArt() {
    // The comma expression registers the compiled-in resources once for all views. It has to come
    // before the first imageNamed call, which looks for pictures in the resource folder added
    // below.
    static const bool resources = (initialiseViewResources(), true);
    static_cast<void>(resources);
    platform::ui::images::addSearchFolder(QStringLiteral(":/live/view"));
    QList<QImage> connecting;
    for (int i = 1; i <= 8; ++i) {
        connecting.push_back(platform::ui::images::imageNamed(QStringLiteral("cell_loading%1.png").arg(i)));
    }
    // The eight pictures, cell_loading1.png to cell_loading8.png, are passed in number order with
    // a duration of 1.0.
    setBackgroundImageForConnecting(connecting, 1.0);
    // The position in this table fixes the status type: entry 0 is type 1. Types 5 to 8 are the
    // transparent forms of types 1 to 4 in the same order, so type 2 is cell_codec.png and type 6
    // is cell_codec_transparent.png. Reordering the table changes which status shows which
    // picture.
    static const char* const kPictures[8] = {"cell_failed.png",
                                             "cell_codec.png",
                                             "cell_lost.png",
                                             "cell_authorize.png",
                                             "cell_failed_transparent.png",
                                             "cell_codec_transparent.png",
                                             "cell_lost_transparent.png",
                                             "cell_authorize_transparent.png"};
    for (int type = 1; type <= 8; ++type) {
        setBackgroundImage(platform::ui::images::imageNamed(QString::fromLatin1(kPictures[type - 1])), type);
    }
    // A refused certificate says what happened and how to trust the new one.
    eaglView().setStatusMessage(media::EAGLView::Status::kCertificateChanged,
                                platform::ui::strings::localized(QStringLiteral("camera_certificate_changed")));
}

// --- Addressing and start ----------------------------------------------------------------------

void QNTRStreamingView::setupDeviceID(const std::string& id, const std::string& mac, int channel, int stream) {
    // Clears a playback choice made earlier, so a view can be reused for live video. Nothing
    // starts until startStreaming is called.
    isPlayback_ = false;
    deviceID_ = id;
    mac_ = mac;
    channel_ = channel;
    // Counted from 1. A value below 1 asks for the stream with the smallest resolution.
    stream_ = stream;
}

void QNTRStreamingView::setupDeviceID(const std::string& id, const std::string& mac, int channel) {
    // Stream 0 leaves the choice to startStreaming, which then takes the smallest resolution.
    setupDeviceID(id, mac, channel, 0);
}

// Stores the address for playback. channel_ and stream_ keep their earlier values, and
// startStreaming returns from its playback branch before it reads stream_.
void QNTRStreamingView::setupDeviceIDPlayback(const std::string& id, const std::string& mac, const std::string& url) {
    isPlayback_ = true;
    deviceID_ = id;
    mac_ = mac;
    videoURL_ = url;
}

// Needs one of the setup calls first, as it reads the stored address. The drawing view and the
// device are given to the frame manager before either kind of stream starts.
void QNTRStreamingView::startStreaming() {
    markWantsStream();
    // A view left inactive because its screen was covered when the application came back takes
    // frames again once its screen starts it while the application is active.
    if (leftInactive_ && applicationIsActive()) {
        // Cleared together with the activation, so later starts do not repeat it until another
        // return of the application leaves the view covered.
        leftInactive_ = false;
        frameManager().setActive(true);
    }
    // Depends on whether a snapshot of this channel is cached, so it is worked out again at each
    // start, after the address may have changed.
    eaglView().setDisplayTransparentImage(hasCacheSnapshot());
    eaglView().shouldFisheyeDewarp(false);
    frameManager().setEAGLView(&eaglView());
    frameManager().setDeviceIDAndMAC(deviceID_.c_str(), mac_.c_str());
    if (isPlayback_) {
        frameManager().startPlayback(videoURL_.c_str());
        return;
    }
    if (stream_ < 1) {
        frameManager().startLiveStreamWithSmallestResolution(channel_);
    } else {
        // The frame manager counts streams from 0 and this view from 1: stream_ 1 starts stream 0,
        // and stream_ 3 starts stream 2.
        frameManager().startLiveStream(channel_, stream_ - 1);
    }
}

// --- Playback controls -------------------------------------------------------------------------

void QNTRStreamingView::playbackPause() { frameManager().playbackPause(); }
void QNTRStreamingView::playbackResume() { frameManager().playbackResume(); }
void QNTRStreamingView::playbackForwardSpeed(int speed) { frameManager().playbackForwardSpeed(speed); }
void QNTRStreamingView::playbackForward() { frameManager().playbackForward(); }
void QNTRStreamingView::playbackBackward() { frameManager().playbackBackward(); }

// --- Status art --------------------------------------------------------------------------------

void QNTRStreamingView::setBackgroundImageForConnecting(const QList<QImage>& images, double duration) {
    eaglView().setConnectingImages(images, duration);
}

void QNTRStreamingView::setBackgroundImage(const QImage& image, int type) {
    // Types outside 1 to 8 are dropped without notice, and the pictures already set stay as they
    // are.
    if (type < 1 || type > 8) {
        return;
    }
    eaglView().setBackgroundImage(image, type);
}

void QNTRStreamingView::setBackgroundLabel(const QString& text) { eaglView().label()->setText(text); }

// The key of a cached snapshot. Device "A" with MAC "B" and channel 2 gives "A+B+2". Code that
// stores a snapshot must build the same key, or hasCacheSnapshot will not find it.
std::string QNTRStreamingView::snapshotKey(const std::string& id, const std::string& mac, long channel) {
    return id + "+" + mac + "+" + std::to_string(channel);
}

// Replaces the cache for all views, not for one. Passing null goes back to the shared cache, and a
// cache given here must stay alive while it is set.
void QNTRStreamingView::setImageCache(platform::ui::ImageCache* cache) { imageCacheOverride = cache; }

bool QNTRStreamingView::hasCacheSnapshot() {
    platform::ui::ImageCache& cache =
        imageCacheOverride != nullptr ? *imageCacheOverride : platform::ui::ImageCache::shared();
    const std::string key = snapshotKey(deviceID_, mac_, channel_);
    // The disk is asked only when memory has no picture, because || stops at the first hit.
    return !cache.imageFromMemoryCache(key).isNull() || !cache.imageFromDiskCache(key).isNull();
}

// --- Fisheye -----------------------------------------------------------------------------------

int QNTRStreamingView::dewarpTypeFromView(int type) { return static_cast<unsigned>(type) >= 4u ? 0 : type; }

// Keeps mounts 0 to 3 and turns the rest into 0, so a mount of 5 reads as 0.
int QNTRStreamingView::installationFromMount(int mount) { return mount >= 0 && mount <= 3 ? mount : 0; }

bool QNTRStreamingView::isFisheyeDewarping() { return eaglView().isFisheyeDewarping(); }

// Reads through the same 0 to 3 limit, so callers get 0 for a type outside it. The setter below
// passes its value on unchanged.
int QNTRStreamingView::fisheyeDewarpType() { return dewarpTypeFromView(eaglView().getFisheyeDewarpType()); }

void QNTRStreamingView::setFisheyeDewarpType(int type) { eaglView().setFisheyeDewarpType(type); }

int QNTRStreamingView::fisheyeInstallation() {
    // The info is a copy taken at this moment, so the answer follows the frame manager's current
    // state and is not remembered here.
    const _tFisheyeInfo info = frameManager().getFisheyeInfo();
    return installationFromMount(static_cast<int>(info.Mount));
}

// --- Application activity ----------------------------------------------------------------------

platform::ui::ViewController* QNTRStreamingView::parentViewController() const {
    // The view's own controller is not asked: only those of the views around it.
    for (const QWidget* view = parentWidget(); view != nullptr; view = view->parentWidget()) {
        // The search starts at the parent and moves outwards, so the nearest enclosing controller
        // wins. The result is null when no widget up to the top has one.
        if (platform::ui::ViewController* controller = platform::ui::viewControllerOfView(*view)) {
            return controller;
        }
    }
    return nullptr;
}

bool QNTRStreamingView::applicationIsActive() { return applicationActive(); }

// Stops frames whether or not the view's screen is on top. Only the return to the foreground looks
// at which screen is showing.
void QNTRStreamingView::applicationResignActive() { frameManager().setActive(false); }

// Resumes frames only when the controller around this view is the top one of its navigation stack.
// A view under another screen stays inactive, so it takes no frames while covered.
void QNTRStreamingView::applicationBecomeActive() {
    platform::ui::ViewController* host = parentViewController();
    platform::ui::NavigationController* navigation = host != nullptr ? host->navigationController() : nullptr;
    platform::ui::ViewController* top = navigation != nullptr ? navigation->topViewController() : nullptr;
    // No host compares none with none, and is taken as on top.
    if (host == top) {
        leftInactive_ = false;
        frameManager().setActive(true);
    } else {
        // Remembered for startStreaming, which activates the frame manager when the covered screen
        // comes back and starts its view again.
        leftInactive_ = true;
    }
}

// --- Gestures ----------------------------------------------------------------------------------

void QNTRStreamingView::createRecognizers() {
    // One recogniser for each direction, since each is built with a single direction. All four are
    // kept in swipes_ so that the PTZ action can be added to and removed from them as a group.
    for (auto direction : {SwipeGestureRecognizer::kRight, SwipeGestureRecognizer::kLeft, SwipeGestureRecognizer::kUp,
                           SwipeGestureRecognizer::kDown}) {
        auto* swipe = new SwipeGestureRecognizer(*this, direction);
        swipe->addTarget(kForward, [this](GestureRecognizer& r) {
            // allowGestures and the delegate are read when the event arrives, so a change to
            // either takes effect without adding the action again.
            if (gestures_.allowGestures && qntrDelegate_ != nullptr) {
                qntrDelegate_->streamingViewGestureDidSwipe(*this, static_cast<SwipeGestureRecognizer&>(r));
            }
        });
        swipes_.push_back(swipe);
    }
    pinch_ = new PinchGestureRecognizer(*this);
    // First of all, whatever the mode: whether this event belongs to a touch pinch.
    pinch_->addTarget(kTrack, [this](GestureRecognizer& r) { gestures_.trackPinch(r.state()); });
    pinch_->addTarget(kForward, [this](GestureRecognizer& r) {
        if (gestures_.allowGestures && qntrDelegate_ != nullptr) {
            qntrDelegate_->streamingViewGestureDidPinch(*this, static_cast<PinchGestureRecognizer&>(r));
        }
    });
    pan_ = new PanGestureRecognizer(*this);
    // The cast inside is sound because this action is added only to pan_. The same holds for the
    // pinch and swipe actions on their own recognisers.
    pan_->addTarget(kForward, [this](GestureRecognizer& r) {
        if (gestures_.allowGestures && qntrDelegate_ != nullptr) {
            qntrDelegate_->streamingViewGestureDidPan(*this, static_cast<PanGestureRecognizer&>(r));
        }
    });
}

void QNTRStreamingView::resetPIP() { gestures_.resetPIP(); }

// Starts from a reset picture and takes the PTZ actions off before adding its own, so one pinch
// does not both zoom the picture and operate the camera.
void QNTRStreamingView::enablePIPGesture() {
    resetPIP();
    disablePTZGesture();
    pipEnabled_ = true;
    pinch_->addTarget(kPIPPinch, [this](GestureRecognizer& r) {
        auto& pinch = static_cast<PinchGestureRecognizer&>(r);
        double scale = pinch.scale();
        gestures_.pipPinch(pinch.state(), pinch.velocity(), scale, ptzEnabled_);
        // The scale is written back after the call, so any change pipPinch makes to it reaches the
        // recogniser.
        pinch.setScale(scale);
    });
    pan_->addTarget(kPIPPan, [this](GestureRecognizer& r) {
        auto& pan = static_cast<PanGestureRecognizer&>(r);
        // ptzEnabled_ is read at the time of the event, not captured when the mode was enabled.
        gestures_.pipPan(pan.state(), pan.translation(), ptzEnabled_);
    });
}

// Also resets the picture, so a zoom or shift does not remain once the gestures that could undo it
// are gone. The tracking and forwarding actions stay on the recognisers.
void QNTRStreamingView::disablePIPGesture() {
    resetPIP();
    pipEnabled_ = false;
    // Removal goes by name, so it must use the same constant as the addTarget call. It also runs
    // when the mode was not enabled, for example on a first call to enablePTZGesture.
    pinch_->removeTarget(kPIPPinch);
    pan_->removeTarget(kPIPPan);
}

// Switches PIP off first, which resets the picture, and then adds a PTZ action to the pinch and to
// each swipe. The pan recogniser gets none.
void QNTRStreamingView::enablePTZGesture() {
    disablePIPGesture();
    ptzEnabled_ = true;
    pinch_->addTarget(kPTZPinch, [this](GestureRecognizer& r) {
        auto& pinch = static_cast<PinchGestureRecognizer&>(r);
        double scale = pinch.scale();
        const auto operation = gestures_.ptzPinch(pinch.state(), pinch.velocity(), scale);
        pinch.setScale(scale);
        // ptzPinch gives an operation only for some events. An empty result sends nothing to the
        // delegate, though the scale has already been written back.
        if (operation && qntrDelegate_ != nullptr) {
            qntrDelegate_->streamingViewPtzDidOperate(*this, *operation);
        }
    });
    for (SwipeGestureRecognizer* swipe : swipes_) {
        swipe->addTarget(kPTZSwipe, [this](GestureRecognizer& r) {
            auto& s = static_cast<SwipeGestureRecognizer&>(r);
            // The direction comes from the recogniser that fired, so the same action serves all
            // four swipes.
            const auto operation = gestures_.ptzSwipe(s.state(), s.direction());
            if (operation && qntrDelegate_ != nullptr) {
                qntrDelegate_->streamingViewPtzDidOperate(*this, *operation);
            }
        });
    }
}

// Unlike disablePIPGesture, this leaves the picture's scale and position alone. It takes off only
// the PTZ actions, so swipes are still forwarded to the delegate.
void QNTRStreamingView::disablePTZGesture() {
    ptzEnabled_ = false;
    pinch_->removeTarget(kPTZPinch);
    for (SwipeGestureRecognizer* swipe : swipes_) {
        swipe->removeTarget(kPTZSwipe);
    }
}

// --- The picture the gestures move ------------------------------------------------------------

bool QNTRStreamingView::isDewarping() { return eaglView().isFisheyeDewarping(); }
void QNTRStreamingView::setScaleWithXY(double x, double y) { frameManager().setScaleWithXY(x, y); }
void QNTRStreamingView::setScaleWithDeltaX(double x) { frameManager().setScaleWithDeltaX(x); }
void QNTRStreamingView::setLocationWithXY(double x, double y) { frameManager().setLocationWithXY(x, y); }
// Takes two points as x and y pairs, bx with by and ex with ey. All four are doubles, so the
// compiler will not notice a swapped order.
void QNTRStreamingView::setLocationWithPoints(double bx, double by, double ex, double ey) {
    frameManager().setLocationWithPoints(bx, by, ex, ey);
}
void QNTRStreamingView::setGestureEndPan(bool end) { frameManager().setGestureEndPan(end); }
void QNTRStreamingView::resetLocation() { frameManager().resetLocation(); }
void QNTRStreamingView::resetScale() { frameManager().resetScale(); }

}  // namespace live
