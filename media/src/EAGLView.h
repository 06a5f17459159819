// The view that shows one tile's video: decoded YUV pictures drawn with OpenGL ES 2 shaders or,
// where the display has no graphics processor, with the processor into the window's own surface;
// status pictures (connecting, disconnected, lost, authentication failed, unsupported codec,
// certificate changed) with the label under them and a status message where one is set, digital
// zoom and pan, and snapshots.
#pragma once

#include "FisheyeLib.h"
#include "FisheyeViewControl.h"
#include "HWDecoderDelegate.h"
#include "RasterPicture.h"
#include "YUVPicture.h"
#include "YUVProgram.h"

#include <QImage>
#include <QList>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QPointer>
#include <QSurfaceFormat>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QOpenGLContext;
class QOpenGLWidget;
struct AVFrame;
class QPainter;
class QTimer;

namespace media {

// Threads and ownership:
// - The drawing entry points (renderWithWidth, switchShaderMode, drawConnecting, drawConnected,
//   drawDisconnect, drawLost, drawAuthFail, drawUnsupportedCodec) may be called from any thread,
//   in practice the stream driver's decode thread while it holds its view lock. They never touch
//   the GL context: renderWithWidth copies the planes into `pending_` (or `next_` while a picture
//   waits there) under `bufferMutex`, renderDecodedFrame puts a reference to the decoder's frame
//   there, and both queue a repaint. The paced repaint (main thread, presentPending) takes the
//   picture under the same lock, tells the picture-time handler the time that came with it and
//   asks for the paint, which uploads or converts it (paintGL, or paintEvent without GL).
//   The status-picture changes are queued to the main thread; a queued call whose view is gone
//   is dropped by Qt, but the caller must not destroy the view while it is inside one of these
//   calls (the stream driver's view lock guarantees that).
// - Everything else (zoom and pan, status pictures and labels, snapshot, layout) runs on the
//   main thread, and so does all zoom and pan state.
// - The GL context and everything in it (programs, textures) belong to the view's GL canvas (a
//   child widget that fills the view, made only when the view draws with GL) and are only used on
//   the main thread with the context current.
//
// Two ways of drawing, chosen per process (preferredRenderer): with GL, each view draws into its
// canvas and the window composes the canvases; without, the view converts its picture to RGB at
// its own size on the main thread and paints it into the window's surface, which the window then
// shows region by region. A software GL driver is treated as no GL: there, composing the window
// through GL costs several times what drawing the pictures costs. A view switched to fisheye
// dewarping draws with GL whatever the choice (the dewarping library needs a GL context).
//
// Fisheye dewarping: while it is on, each picture is converted to an RGB texture and the fisheye
// library draws the chosen view of it into the view's framebuffer, on the main thread in the
// paint path (the library handle lives in the view's GL context). The switches, types and
// gestures run on the main thread; isFisheyeDewarping may be asked from any thread.
class EAGLView : public QWidget, public HWDecoderDelegate, protected QOpenGLFunctions {
public:
    enum class Renderer { kGL, kRaster };

    // Types of setBackgroundImage, as the streaming views number them.
    enum BackgroundImageType {
        kDisconnectedImage = 1,
        kUnsupportedCodecImage = 2,
        kLostImage = 3,
        kAuthFailImage = 4,
        kDisconnectedTransImage = 5,
        kUnsupportedCodecTransImage = 6,
        kLostTransImage = 7,
        kAuthFailTransImage = 8,
    };

    // What the status-picture view shows.
    // kCertificateChanged: the device showed another certificate than the one pinned for it and
    // the connection was refused (drawn with the authentication picture and its status message).
    enum class Status { kNone, kConnecting, kDisconnected, kLost, kAuthFail, kUnsupportedCodec, kCertificateChanged };

    // The GL ES 2 surface format the view asks for (set on each view). Installing it as the
    // default too (QSurfaceFormat::setDefaultFormat, before the QApplication is made) keeps the
    // window's own compositing context of the same kind.
    static QSurfaceFormat surfaceFormat();

    // How views made from now on draw. Unless set, decided on first use (main thread, after the
    // application exists): GL when a GL ES 2 context can be made on a driver that is not a software
    // rasteriser, raster otherwise.
    static Renderer preferredRenderer();
    static void setPreferredRenderer(Renderer renderer);

    explicit EAGLView(const QRect& frame, QWidget* parent = nullptr);
    ~EAGLView() override;

    // How this view draws now.
    Renderer renderer() const { return canvas_ != nullptr ? Renderer::kGL : Renderer::kRaster; }
    // Whether the view can draw: with GL, once its context exists; without, always.
    bool isValid() const;
    // What the view shows, drawn now (a picture still waiting is taken and shown), at the view's
    // size in device pixels, transparent where no picture is. Main thread.
    QImage grabFramebuffer();
    // Called on the main thread after each paint that showed a picture newly taken from the decoder.
    void setPictureShownHandler(std::function<void()> handler) { pictureShown_ = std::move(handler); }
    // Called on the main thread with the time handed over with a picture (see renderDecodedFrame),
    // in the very pass that puts that picture on the screen and before its paint: whatever the
    // handler changes in the view's window (a time label) is painted in the same pass and reaches
    // the display in the same flush as the picture, however late that pass runs.
    void setPictureTimeHandler(std::function<void(std::int64_t)> handler) { pictureTimeHandler_ = std::move(handler); }
    // The time handed over with the picture the view shows now; none before the first picture, for
    // a picture handed over without one, and after a clear. Main thread.
    std::optional<std::int64_t> pictureTime() const { return hasPicture_ ? drawing_.time : std::nullopt; }
    // Puts the newest picture handed over, if one waits, on the screen: takes it, tells the
    // picture-time handler its time and asks for the paint that shows it. Main thread. The paced
    // repaints call it; so do the snapshots, which show the newest picture.
    void presentPending();

    // --- Drawing entry points (any thread) ---

    // Copies a three-plane picture (formats 0, 12, 13) to be drawn at the next paint. `width` and
    // `height` are the picture's size in pixels; each plane comes with its own line size, whose
    // padding columns are dropped. A refused picture (see PictureError) leaves the last one shown.
    // `time` (a recording's time) travels with the picture to the picture-time handler.
    PictureError renderWithWidth(int width, int height, int pixelFormat, PlaneSource textureY, PlaneSource textureU,
                                 PlaneSource textureV, std::optional<std::int64_t> time = std::nullopt);
    // The same for a Y plane and an interleaved UV plane (format 25).
    PictureError renderWithWidth(int width, int height, int pixelFormat, PlaneSource textureY, PlaneSource textureUV);
    // A decoder's frame (FFmpeg's 4:2:0, full-range 4:2:0 and 4:2:2, or NV12), held by a new
    // reference instead of copied: the decoder's buffers stay alive until the view lets go of
    // the picture. The same refusals and `time` as renderWithWidth.
    PictureError renderDecodedFrame(const AVFrame& frame, std::optional<std::int64_t> time = std::nullopt);
    // Redraws the last picture (after a zoom or pan). Main thread.
    void renderFrame();
    // Records the program the stream uses (0 three planes, 1 interleaved UV). Each picture is
    // drawn with the program that fits its own layout, so a mismatch never gives wrong colours.
    void switchShaderMode(int mode);

    // A picture from the hardware decoder (a Y plane and an interleaved UV plane); any thread.
    void didDecodeWithImageBuffer(const HWImageBuffer& imageBuffer) override;

    void drawConnecting();
    void drawConnected();
    void drawDisconnect();
    void drawLost();
    void drawAuthFail();
    void drawUnsupportedCodec();
    void drawCertificateChanged();

    // What the view shows now, re-drawn and read back at the view's own size (main thread).
    // Null when the view was never shown (with GL: has no context yet).
    QImage snapUIImage();

    // --- Fisheye dewarping (main thread unless said otherwise) ---
    // Switches dewarping on or off; switching it on again rebuilds the library handle, keeping the
    // chosen dewarp type and mount (the angles return to their defaults).
    void shouldFisheyeDewarp(bool dewarp);
    bool isFisheyeDewarping() const { return bIsFisheyeDewarping_.load(); }  // any thread
    // Mount type: 0 wall, 1 ceiling, anything else floor; the view angles return to the defaults.
    void setFisheyeMountType(std::int64_t type);
    // Dewarp type: 0 the picture as it comes, 1 panorama, 2 regional view, 3 cropped-circle
    // panorama. Needs the library handle (nothing happens without one).
    void setFisheyeDewarpType(std::int64_t type);
    int getFisheyeDewarpType() const { return eDewarpType_; }
    // Picks the lens profile of a camera model the library knows.
    void setFisheyeModelName(const std::string& name);
    // Default angles for the mount and/or zoom 100.
    void fisheyeSetDefaultPTZ(bool resetAngles, bool resetZoom);
    void setFisheyeDefaultPTZ() { fisheyeSetDefaultPTZ(true, true); }
    // The option record as the library last wrote it back, and whether a handle exists.
    const _FisheyeOption& fisheyeOptions() const { return fisheye_.options(); }
    bool hasFisheyeHandle() const { return hFisheye_ != nullptr; }
    // A decoded picture for the dewarped view (any thread); planes and time as renderWithWidth
    // takes them.
    PictureError renderFisheyeWithWidth(std::uint32_t width, std::uint32_t height, int pixelFormat,
                                        PlaneSource textureY, PlaneSource textureU, PlaneSource textureV,
                                        std::optional<std::int64_t> time = std::nullopt);
    // The same for a Y plane and an interleaved UV plane (format 25).
    PictureError renderFisheyeWithWidth(std::uint32_t width, std::uint32_t height, int pixelFormat,
                                        PlaneSource textureY, PlaneSource textureUV);

    // --- Zoom and pan (main thread; each redraws) ---
    void setScaleWithX(double x, double y);
    void setScaleWithDeltaX(double x);
    void resetScale();
    // Pans by a gesture's translation in points: 50 points move the picture by one unit of
    // normalised device coordinates; the picture's edges never come inside the view.
    void setLocationWithX(double x, double y);
    void setLocationWithPoints(double begX, double begY, double endX, double endY);
    void setGestureEndPan(bool end);
    void resetLocation();

    double xScale() const { return xScale_; }
    double yScale() const { return yScale_; }
    double xLocation() const { return xLocation_; }
    double yLocation() const { return yLocation_; }
    // Luma line size / picture width of the last picture taken (0 before the first).
    double widthScale() const;
    int shaderMode() const;
    int backingWidth() const;
    int backingHeight() const;

    // --- Status pictures (main thread) ---
    // Replaces one of the eight pictures; false for a type outside 1..8 or a null image.
    bool setBackgroundImage(const QImage& image, int type);
    // Frames of the connecting animation and the time one round of them takes.
    void setConnectingImages(const QList<QImage>& images, double durationSeconds);
    bool displayTransparentImage() const { return displayTransparentImage_; }
    void setDisplayTransparentImage(bool transparent) { displayTransparentImage_ = transparent; }
    Status status() const { return status_; }
    // The text shown over the picture of `status` (empty: none), in the message label.
    void setStatusMessage(Status status, const QString& text);

    QLabel* backgroundView() const { return backgroundView_; }
    QLabel* label() const { return label_; }
    QLabel* debugLabel() const { return debugLabel_; }
    QLabel* messageLabel() const { return messageLabel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class GLCanvas;

    // The GL canvas's context, framebuffer and repaints, under the names the GL code uses.
    void makeCurrent();
    void doneCurrent();
    GLuint defaultFramebufferObject() const;
    QOpenGLContext* context() const;
    void createCanvas();
    // Asks for a paint of whatever draws the view (its canvas or itself).
    void redraw();
    void redrawNow();
    QWidget* drawingWidget();
    void initializeGL();
    void paintGL();
    // Raster drawing: the picture's place in the view (device pixels) for the zoom and pan, and
    // the shown part of the picture converted and painted there. True when the picture covers
    // the whole view.
    QRectF pictureRect(int deviceWidth, int deviceHeight) const;
    bool drawRaster(QPainter& painter, int deviceWidth, int deviceHeight, double pixelRatio);
    // The view drawn into an image of its size in device pixels, transparent where no picture is.
    QImage renderRaster(QImage::Format format);
    // Takes a new picture if one is pending, which the view then has to show (or forgets the shown
    // one if a clear was asked); true when a new picture was taken.
    bool takePending();
    // After a paint: tells the shown-picture handler once for a picture taken since the last paint.
    void reportShown();

    // Fills the free slot (pending_, or next_ while a picture waits) under bufferMutex with
    // `fill` and queues a repaint; a refused picture leaves both slots as they were.
    template <typename Fill>
    PictureError queuePicture(const Fill& fill, double widthScale, std::optional<std::int64_t> time);
    void queueRepaint();
    // Wakes the main thread from any thread to take what was posted (postedStatuses_ and the
    // queued repaint) in takePosted().
    void wakeMainThread();
    void takePosted();
    // Sets the GL state up again for the view's window, once the window is on the display.
    void queueWindowRebuild();
    void rebuildForWindow();
    void queueStatus(Status status);
    void showStatus(Status status);
    void showConnectingBackgroundImage();
    void hideBackgroundImage();
    void showPicture(const QPixmap& picture, bool transparent);
    void advanceConnecting();
    void layoutSubviews();
    void placeMessage();
    void clampLocation();
    // Uploads the picture taken since the last upload, if any, and draws; context current. True
    // when a picture was uploaded.
    bool drawScene();
    void releaseGL();
    // Fisheye: the handle and the RGB texture and framebuffer that feed it (context current).
    bool fisheyeInitial();
    void fisheyeRelease();
    // The handle set up from the option record, as after a rebuild of the framebuffer.
    void fisheyeSetUp();
    void drawFisheye(YUVProgram& program, bool newPicture);
    int sendFisheyeOptions(std::uint32_t flags);

    // Guards pending_, next_, hasPending_, hasNext_, clearRequested_, widthScale_, shaderMode_ and
    // postedStatuses_.
    mutable std::mutex bufferMutex;
    YUVPicture pending_;  // the next picture to show
    YUVPicture next_;     // one that came while pending_ waited, shown at the paint after
    bool hasPending_ = false;
    bool hasNext_ = false;
    bool clearRequested_ = false;
    double widthScale_ = 0;
    int shaderMode_ = YUVProgram::kThreePlanes;
    std::atomic<bool> repaintQueued_{false};
    // Statuses the decode thread set, in order, for the main thread to show (under bufferMutex).
    std::vector<Status> postedStatuses_;
    // A zero-time single-shot timer of the main thread, started by name from other threads: the
    // call Qt queues for it is made and freed inside Qt, and what the decode thread hands over
    // travels under bufferMutex and repaintQueued_, so nothing of ours crosses threads inside an
    // event (a queued lambda would: its captures are written on one thread and read on the other
    // under Qt's own lock, which ThreadSanitizer cannot see).
    QTimer* postRelay_ = nullptr;
    // A rebuild of the GL state for a new window is queued / running (main thread).
    bool windowRebuildQueued_ = false;
    bool rebuildingForWindow_ = false;
    // The native window whose expose the rebuild waits for (main thread).
    QPointer<QWindow> exposeAwaited_;

    // Main thread only from here on.
    QOpenGLWidget* canvas_ = nullptr;  // a child; null while the view draws without GL
    std::function<void()> pictureShown_;
    std::function<void(std::int64_t)> pictureTimeHandler_;
    YUVPicture drawing_;  // the picture the textures hold (GL) or that is converted (raster)
    bool hasPicture_ = false;
    bool uploadWanted_ = false;     // GL: drawing_ was taken (or the context made again) since the upload
    bool shownUnreported_ = false;  // drawing_ was taken and no paint has told pictureShown_ yet
    // Raster drawing: the scaler, the last converted picture (at the size it was drawn at) and the
    // part of the picture it was converted from.
    RasterScaler scaler_;
    QImage converted_;
    QRect convertedSource_;
    bool convertedStale_ = true;
    bool shownOnce_ = false;
    YUVProgram programs_[2];
    bool glReady_ = false;
    QMetaObject::Connection contextGone_;

    // Fisheye state, main thread only except the flag.
    std::atomic<bool> bIsFisheyeDewarping_{false};
    FisheyeHandle hFisheye_ = nullptr;
    FisheyeViewControl fisheye_;  // the option record (tFeOpts) and the gesture mapping
    GLuint iRGBTexture_ = 0;
    GLuint iRGBFramebuffer_ = 0;
    int rgbWidth_ = 0;
    int rgbHeight_ = 0;
    bool rgbFilled_ = false;
    int eDewarpType_ = 0;

    double xScale_ = 1;
    double yScale_ = 1;
    double xLocation_ = 0;
    double yLocation_ = 0;

    bool displayTransparentImage_ = false;
    Status status_ = Status::kNone;
    QLabel* backgroundView_ = nullptr;
    QLabel* label_ = nullptr;
    QLabel* debugLabel_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QList<QPair<Status, QString>> statusMessages_;
    QTimer* connectingTimer_ = nullptr;
    QList<QPixmap> connectingImages_;
    int connectingFrame_ = 0;
    double connectingDuration_ = 1.0;
    QPixmap disconnectedImage_, unsupportedCodecImage_, lostImage_, authFailImage_;
    QPixmap disconnectedTransImage_, unsupportedCodecTransImage_, lostTransImage_, authFailTransImage_;
};

}  // namespace media
