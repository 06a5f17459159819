// The streaming view every video screen uses: addressed by a device's ID, MAC and channel (its
// address and credentials come from the device stores through the stream driver), showing a
// live stream of the channel or a recording, with the status art, the test for a cached
// snapshot of its tile, playback controls, fisheye accessors, the gating of its media while the
// application is inactive, and the swipe, pinch and pan gestures with their PIP and PTZ modes.
//
// Main thread only, like its base.
#pragma once

#include "StreamingGestures.h"
#include "StreamingView.h"

#include "platform/ui/Gestures.h"

#include <QList>
#include <QString>

#include <string>
#include <vector>

namespace platform::ui {
class ImageCache;
class ViewController;
}  // namespace platform::ui

namespace live {

class QNTRStreamingView;

// Every method is optional. The gesture callbacks come for every event of the recogniser, before
// the view's own PIP or PTZ step for that event.
class QNTRStreamingViewDelegate : public StreamingViewDelegate {
public:
    virtual void streamingViewGestureDidPinch(QNTRStreamingView& /*view*/,
                                              platform::ui::PinchGestureRecognizer& /*r*/) {}
    virtual void streamingViewGestureDidPan(QNTRStreamingView& /*view*/, platform::ui::PanGestureRecognizer& /*r*/) {}
    virtual void streamingViewGestureDidSwipe(QNTRStreamingView& /*view*/,
                                              platform::ui::SwipeGestureRecognizer& /*r*/) {}
    virtual void streamingViewPtzDidOperate(QNTRStreamingView& /*view*/, PTZOperation /*operation*/) {}
};

class QNTRStreamingView : public StreamingView, private PictureControl {
public:
    explicit QNTRStreamingView(QWidget* parent = nullptr, QRect frame = QRect(0, 0, 320, 240));
    ~QNTRStreamingView() override;

    void setDelegate(QNTRStreamingViewDelegate* delegate);
    QNTRStreamingViewDelegate* delegate() const { return qntrDelegate_; }

    // --- Addressing ---
    // A live stream; `stream` counts from 1, and 0 or less means the channel's smallest stream.
    void setupDeviceID(const std::string& deviceID, const std::string& mac, int channel, int stream);
    void setupDeviceID(const std::string& deviceID, const std::string& mac, int channel);
    // A recording; channel and stream keep their values.
    void setupDeviceIDPlayback(const std::string& deviceID, const std::string& mac, const std::string& videoURL);
    const std::string& deviceID() const { return deviceID_; }
    const std::string& MAC() const { return mac_; }
    int channel() const { return channel_; }
    int stream() const { return stream_; }
    const std::string& videoURL() const { return videoURL_; }
    bool isPlayback() const { return isPlayback_; }

    void startStreaming() override;

    // --- Playback controls ---
    void playbackPause();
    void playbackResume();
    void playbackForwardSpeed(int speed);
    void playbackForward();
    void playbackBackward();

    // --- Status art ---
    void setBackgroundImageForConnecting(const QList<QImage>& images, double duration);
    // Types 1 to 8 (EAGLView::BackgroundImageType); any other type is ignored.
    void setBackgroundImage(const QImage& image, int type);
    void setBackgroundLabel(const QString& text);

    // Whether the image cache holds a snapshot of this tile ("<deviceID>+<MAC>+<channel>"), in
    // memory or on disk.
    bool hasCacheSnapshot();
    static std::string snapshotKey(const std::string& deviceID, const std::string& mac, long channel);
    // The cache hasCacheSnapshot asks (the application's shared cache unless set; tests).
    static void setImageCache(platform::ui::ImageCache* cache);

    // --- Fisheye ---
    bool isFisheyeDewarping();
    // 0 to 3; anything else the view reports reads as 0.
    int fisheyeDewarpType();
    void setFisheyeDewarpType(int type);
    // The mount type the camera's frames report, 0 to 3; anything else (255: none yet) reads 0.
    int fisheyeInstallation();
    static int dewarpTypeFromView(int type);
    static int installationFromMount(int mount);

    // --- Application activity ---
    // The controller whose view holds this one, or none.
    platform::ui::ViewController* parentViewController() const;
    void applicationResignActive();
    void applicationBecomeActive();
    // The application's activity as the views last heard it (active until told otherwise).
    static bool applicationIsActive();

    // --- Gestures ---
    bool allowGestures() const { return gestures_.allowGestures; }
    void setAllowGestures(bool allow) { gestures_.allowGestures = allow; }
    double pinchScale() const { return gestures_.pinchScale; }
    QPointF panTranslation() const { return gestures_.panTranslation; }
    bool isPIPGestureEnabled() const { return pipEnabled_; }
    bool isPTZGestureEnabled() const { return ptzEnabled_; }
    void enablePIPGesture();
    void disablePIPGesture();
    void resetPIP();
    void enablePTZGesture();
    void disablePTZGesture();
    // The recognisers: four swipes (right, left, up, down), the pinch and the pan.
    const std::vector<platform::ui::SwipeGestureRecognizer*>& swipeRecognizers() const { return swipes_; }
    platform::ui::PinchGestureRecognizer& pinchRecognizer() { return *pinch_; }
    platform::ui::PanGestureRecognizer& panRecognizer() { return *pan_; }

private:
    // PictureControl, forwarded to the stream driver.
    int streamingStatus() override { return status(); }
    bool isDewarping() override;
    void setScaleWithXY(double x, double y) override;
    void setScaleWithDeltaX(double x) override;
    void setLocationWithXY(double x, double y) override;
    void setLocationWithPoints(double begX, double begY, double endX, double endY) override;
    void setGestureEndPan(bool end) override;
    void resetLocation() override;
    void resetScale() override;

    void createRecognizers();
    void loadStatusArt();

    QNTRStreamingViewDelegate* qntrDelegate_ = nullptr;
    std::string deviceID_;
    std::string mac_;
    int channel_ = 1;
    int stream_ = 1;
    std::string videoURL_;
    bool isPlayback_ = false;
    // The driver drops frames since the application went inactive while this view's screen was
    // not on top; the next start while the application is active takes them again.
    bool leftInactive_ = false;

    StreamingGestures gestures_{*this};
    bool pipEnabled_ = false;
    bool ptzEnabled_ = false;
    std::vector<platform::ui::SwipeGestureRecognizer*> swipes_;
    platform::ui::PinchGestureRecognizer* pinch_ = nullptr;
    platform::ui::PanGestureRecognizer* pan_ = nullptr;
    std::vector<platform::NotificationCenter::Token> appObservers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace live
