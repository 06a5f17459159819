// The view that shows one tile's video: decoded YUV pictures drawn with OpenGL ES 2 shaders,
// status pictures (connecting, disconnected, lost, authentication failed, unsupported codec)
// with the label under them, digital zoom and pan, and snapshots.
//
// Where the pixels go: every view of the process draws in one shared GL context
// (VideoGLContext), into a framebuffer object of its own size, and reads the result back into an
// image that its paint event blits like any widget. The window therefore stays a raster window:
// a grid of tiles is one surface (the window's), each new picture is uploaded once, shaded once
// into its tile and copied once into the window, and the window is flushed once for all tiles
// that changed (PresentPacer gathers them), only over their regions. With a toolkit GL widget
// per tile, every picture of any tile made the toolkit compose the whole window again from all
// the widgets' framebuffers. Where there is no GL the same drawing runs on the CPU (raster path).
#pragma once

#include "FisheyeLib.h"
#include "FisheyeViewControl.h"
#include "HWDecoderDelegate.h"
#include "YUVPicture.h"
#include "YUVProgram.h"

#include <QImage>
#include <QList>
#include <QOpenGLFunctions>
#include <QPixmap>
#include <QSurfaceFormat>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QOpenGLContext;
class QOpenGLFramebufferObject;

class QLabel;
class QTimer;

namespace media {

// Threads and ownership:
// - The drawing entry points (renderWithWidth, switchShaderMode, drawConnecting, drawConnected,
//   drawDisconnect, drawLost, drawAuthFail, drawUnsupportedCodec) may be called from any thread,
//   in practice the stream driver's decode thread while it holds its view lock. They never touch
//   the GL context: renderWithWidth copies the planes into `pending_` under `bufferMutex` and
//   marks the view with the present pacer; the paint event (main thread) takes the copy under the
//   same lock, uploads it, draws and reads the tile back.
//   The status-picture changes are queued to the main thread; a queued call whose view is gone
//   is dropped by Qt, but the caller must not destroy the view while it is inside one of these
//   calls (the stream driver's view lock guarantees that).
// - Everything else (zoom and pan, status pictures and labels, snapshot, layout) runs on the
//   main thread, and so does all zoom and pan state.
// - The shared GL context and everything this view keeps in it (programs, textures, its
//   framebuffer object) are only used on the main thread with the context current.
//
// Fisheye dewarping: while it is on, each picture is converted to an RGB texture and the fisheye
// library draws the chosen view of it into the view's framebuffer, on the main thread in the
// paint path (the library handle lives in the shared GL context). The switches, types and
// gestures run on the main thread; isFisheyeDewarping may be asked from any thread.
class EAGLView : public QWidget, public HWDecoderDelegate, protected QOpenGLFunctions {
public:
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
  enum class Status { kNone, kConnecting, kDisconnected, kLost, kAuthFail, kUnsupportedCodec };

  // The GL ES 2 format of the shared context. Installing it as the default too
  // (QSurfaceFormat::setDefaultFormat, before the QApplication is made) keeps any other GL user
  // of the process of the same kind.
  static QSurfaceFormat surfaceFormat();

  explicit EAGLView(const QRect& frame, QWidget* parent = nullptr);
  ~EAGLView() override;

  // --- Drawing entry points (any thread) ---

  // Copies a three-plane picture (formats 0, 12, 13) to be drawn at the next paint. `width` and
  // `height` are the picture's size in pixels; each plane comes with its own line size, whose
  // padding columns are dropped. A refused picture (see PictureError) leaves the last one shown.
  PictureError renderWithWidth(int width, int height, int pixelFormat, PlaneSource textureY, PlaneSource textureU,
                               PlaneSource textureV);
  // The same for a Y plane and an interleaved UV plane (format 25).
  PictureError renderWithWidth(int width, int height, int pixelFormat, PlaneSource textureY,
                               PlaneSource textureUV);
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

  // What the view shows now, re-drawn and read back at the view's own size (main thread).
  // Null when the view was never shown.
  QImage snapUIImage();
  // The video layer alone as it stands after drawing what is pending (no status picture or label
  // over it): transparent black where no picture is shown. Main thread.
  QImage grabFramebuffer();
  // Whether the pictures are shaded with GL (false: the raster path, no GL on this platform).
  bool drawsWithGL() const;
  // Whether the view's GL state is made (it has painted once with GL).
  bool isValid() const { return glReady_; }
  // New pictures painted into the window so far (main thread); each counts once, however many
  // times it is painted again.
  std::uint64_t picturesShown() const { return picturesShown_; }
  // Called on the main thread after each new picture is painted (measurements and tests).
  void setPictureShownObserver(std::function<void()> observer) { pictureShownObserver_ = std::move(observer); }

  // --- Fisheye dewarping (main thread unless said otherwise) ---
  // Switches dewarping on or off; switching it on again rebuilds the library handle, keeping the
  // chosen dewarp type and mount (the angles return to their defaults).
  void shouldFisheyeDewarp(bool dewarp);
  bool isFisheyeDewarping() const { return bIsFisheyeDewarping_.load(); } // any thread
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
  // A decoded picture for the dewarped view (any thread); planes as renderWithWidth takes them.
  PictureError renderFisheyeWithWidth(std::uint32_t width, std::uint32_t height, int pixelFormat,
                                      PlaneSource textureY, PlaneSource textureU, PlaneSource textureV);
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

  QLabel* backgroundView() const { return backgroundView_; }
  QLabel* label() const { return label_; }
  QLabel* debugLabel() const { return debugLabel_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void queueRepaint();
  void queueStatus(Status status);
  void showStatus(Status status);
  void showConnectingBackgroundImage();
  void hideBackgroundImage();
  void showPicture(const QPixmap& picture, bool transparent);
  void advanceConnecting();
  void layoutSubviews();
  void clampLocation();
  // Takes a new picture if one is pending and draws the view into frame_ (GL or raster path);
  // true when a new picture was taken.
  bool drawScene();
  // GL path: the shared context current, this view's programs made and its framebuffer object at
  // the view's size; false where there is no GL.
  bool prepareGL();
  void drawSceneGL(bool upload);
  void drawSceneRaster(bool upload);
  void readBack();
  void paintFrame(const QRect& area);
  void releaseGL();
  // What QOpenGLWidget offered, over the shared context and this view's framebuffer object.
  bool makeCurrent();
  void doneCurrent() {}
  QOpenGLContext* context() const;
  GLuint defaultFramebufferObject() const;
  // Fisheye: the handle and the RGB texture and framebuffer that feed it (context current).
  bool fisheyeInitial();
  void fisheyeRelease();
  // The handle set up from the option record, as after a rebuild of the framebuffer.
  void fisheyeSetUp();
  void drawFisheye(YUVProgram& program, bool newPicture);
  int sendFisheyeOptions(std::uint32_t flags);

  // Guards pending_, hasPending_, clearRequested_, widthScale_ and shaderMode_.
  mutable std::mutex bufferMutex;
  YUVPicture pending_;
  bool hasPending_ = false;
  bool clearRequested_ = false;
  double widthScale_ = 0;
  int shaderMode_ = YUVProgram::kThreePlanes;
  std::atomic<bool> repaintQueued_{false};

  // Main thread only from here on.
  YUVPicture drawing_;   // the picture the textures hold
  bool hasPicture_ = false;
  YUVProgram programs_[2];
  bool glReady_ = false;
  std::unique_ptr<QOpenGLFramebufferObject> fbo_;
  // The view's pixels as last drawn (backing size), and whether they must be drawn again before
  // the next paint (a new picture, a zoom, a resize, a status that clears the video).
  QImage frame_;
  bool frameStale_ = true;
  bool frameOpaque_ = false;
  bool everShown_ = false;
  bool newPictureDrawn_ = false;
  std::uint64_t picturesShown_ = 0;
  std::function<void()> pictureShownObserver_;

  // Fisheye state, main thread only except the flag.
  std::atomic<bool> bIsFisheyeDewarping_{false};
  FisheyeHandle hFisheye_ = nullptr;
  FisheyeViewControl fisheye_; // the option record (tFeOpts) and the gesture mapping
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
  QTimer* connectingTimer_ = nullptr;
  QList<QPixmap> connectingImages_;
  int connectingFrame_ = 0;
  double connectingDuration_ = 1.0;
  QPixmap disconnectedImage_, unsupportedCodecImage_, lostImage_, authFailImage_;
  QPixmap disconnectedTransImage_, unsupportedCodecTransImage_, lostTransImage_, authFailTransImage_;
};

} // namespace media
