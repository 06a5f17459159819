#include "EAGLView.h"

#include "PresentPacer.h"
#include "VideoGLContext.h"

#include <QLabel>
#include <QMetaObject>
#include <QOpenGLFramebufferObject>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

// Resources compiled into a static library are only linked when something names them.
static void initStatusResources() {
  Q_INIT_RESOURCE(status);
}

namespace media {

namespace {

constexpr double kPanPointsPerUnit = 50.0;

#ifndef GL_BGRA_EXT
constexpr GLenum GL_BGRA_EXT = 0x80E1;
#endif

QPixmap loadPicture(const char* name) {
  return QPixmap(QStringLiteral(":/media/status/%1.png").arg(QLatin1String(name)));
}

} // namespace

QSurfaceFormat EAGLView::surfaceFormat() {
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setRenderableType(QSurfaceFormat::OpenGLES);
  format.setVersion(2, 0);
  format.setAlphaBufferSize(8);
  return format;
}

EAGLView::EAGLView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  initStatusResources();
  // Every pixel is painted (the picture, or black), so nothing under the view is painted first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  // What the program's description of its window calls a video view.
  setProperty("videoView", true);
  setGeometry(frame);

  backgroundView_ = new QLabel(this);
  backgroundView_->setGeometry(0, 0, frame.width(), frame.height());
  backgroundView_->setScaledContents(true);
  backgroundView_->setAttribute(Qt::WA_TranslucentBackground);
  backgroundView_->hide();

  label_ = new QLabel(this);
  label_->setGeometry(0, 0, frame.width(), 20);
  label_->setAlignment(Qt::AlignCenter);
  label_->setStyleSheet(QStringLiteral("color: rgba(211, 211, 211, 128); background: transparent; font-size: 10pt;"));
  label_->hide();

  debugLabel_ = new QLabel(this);
  debugLabel_->setGeometry(0, 0, frame.width(), 40);
  debugLabel_->setAlignment(Qt::AlignCenter);
  debugLabel_->setWordWrap(true);
  debugLabel_->setStyleSheet(QStringLiteral("color: white; background: transparent; font-size: 10pt;"));
  debugLabel_->hide();

  connectingTimer_ = new QTimer(this);
  QObject::connect(connectingTimer_, &QTimer::timeout, this, [this] { advanceConnecting(); });

  disconnectedImage_ = loadPicture("disconnected");
  unsupportedCodecImage_ = loadPicture("unsupportedcodec");
  lostImage_ = loadPicture("lost");
  authFailImage_ = loadPicture("authfail");
  disconnectedTransImage_ = loadPicture("disconnected_trans");
  unsupportedCodecTransImage_ = loadPicture("unsupportedcodec_trans");
  lostTransImage_ = loadPicture("lost_trans");
  authFailTransImage_ = loadPicture("authfail_trans");
  for (int i = 0; i < 8; ++i) {
    connectingImages_.append(loadPicture(QStringLiteral("connecting_%1").arg(i).toLatin1().constData()));
  }
}

EAGLView::~EAGLView() {
  if (glReady_) {
    if (VideoGLContext* shared = VideoGLContext::instance()) {
      shared->removeUser(this);
      if (shared->makeCurrent()) {
        releaseGL();
      }
    }
  }
}

// Context current.
void EAGLView::releaseGL() {
  if (!glReady_) {
    return;
  }
  fisheyeRelease();
  for (YUVProgram& program : programs_) {
    program.destroy(*this);
  }
  fbo_.reset();
  glReady_ = false;
  hasPicture_ = false;
  frameStale_ = true;
}

bool EAGLView::makeCurrent() {
  VideoGLContext* shared = VideoGLContext::instance();
  return shared != nullptr && shared->makeCurrent();
}

QOpenGLContext* EAGLView::context() const {
  VideoGLContext* shared = glReady_ ? VideoGLContext::instance() : nullptr;
  return shared != nullptr ? &shared->context() : nullptr;
}

GLuint EAGLView::defaultFramebufferObject() const {
  return fbo_ != nullptr ? fbo_->handle() : 0;
}

bool EAGLView::drawsWithGL() const {
  return VideoGLContext::instance() != nullptr;
}

// --- drawing entry points ---------------------------------------------------------------

PictureError EAGLView::renderWithWidth(int width, int height, int pixelFormat, PlaneSource textureY,
                                       PlaneSource textureU, PlaneSource textureV) {
  const PlaneSource planes[3] = {textureY, textureU, textureV};
  PictureError error;
  {
    std::lock_guard lock(bufferMutex);
    error = pending_.assign(width, height, pixelFormat, planes);
    if (error != PictureError::kNone) {
      return error;
    }
    hasPending_ = true;
    clearRequested_ = false;
    widthScale_ = static_cast<double>(textureY.lineSize) / width;
  }
  queueRepaint();
  return error;
}

PictureError EAGLView::renderWithWidth(int width, int height, int pixelFormat, PlaneSource textureY,
                                       PlaneSource textureUV) {
  return renderWithWidth(width, height, pixelFormat, textureY, textureUV, PlaneSource{});
}

void EAGLView::didDecodeWithImageBuffer(const HWImageBuffer& imageBuffer) {
  const PlaneSource y{imageBuffer.planes[0], imageBuffer.lineSizes[0]};
  const PlaneSource uv{imageBuffer.planes[1], imageBuffer.lineSizes[1]};
  if (isFisheyeDewarping() && imageBuffer.width > 0 && imageBuffer.height > 0) {
    renderFisheyeWithWidth(static_cast<std::uint32_t>(imageBuffer.width), static_cast<std::uint32_t>(imageBuffer.height),
                           pixel_format::kNV12, y, uv);
    return;
  }
  renderWithWidth(imageBuffer.width, imageBuffer.height, pixel_format::kNV12, y, uv);
}

void EAGLView::queueRepaint() {
  // One queued repaint at a time; pictures that arrive before it runs replace each other.
  if (repaintQueued_.exchange(true)) {
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this] {
        repaintQueued_ = false;
        frameStale_ = true;
        PresentPacer::instance().add(this);
      },
      Qt::QueuedConnection);
}

void EAGLView::renderFrame() {
  frameStale_ = true;
  update();
}

void EAGLView::switchShaderMode(int mode) {
  std::lock_guard lock(bufferMutex);
  shaderMode_ = mode;
}

double EAGLView::widthScale() const {
  std::lock_guard lock(bufferMutex);
  return widthScale_;
}

int EAGLView::shaderMode() const {
  std::lock_guard lock(bufferMutex);
  return shaderMode_;
}

int EAGLView::backingWidth() const {
  return static_cast<int>(std::lround(width() * devicePixelRatioF()));
}

int EAGLView::backingHeight() const {
  return static_cast<int>(std::lround(height() * devicePixelRatioF()));
}

void EAGLView::drawConnecting() {
  {
    // The last picture goes: the animation shows over a cleared view.
    std::lock_guard lock(bufferMutex);
    hasPending_ = false;
    clearRequested_ = true;
  }
  queueRepaint();
  queueStatus(Status::kConnecting);
}

void EAGLView::drawConnected() {
  queueStatus(Status::kNone);
}

void EAGLView::drawDisconnect() {
  queueStatus(Status::kDisconnected);
}

void EAGLView::drawLost() {
  queueStatus(Status::kLost);
}

void EAGLView::drawAuthFail() {
  queueStatus(Status::kAuthFail);
}

void EAGLView::drawUnsupportedCodec() {
  queueStatus(Status::kUnsupportedCodec);
}

void EAGLView::queueStatus(Status status) {
  QMetaObject::invokeMethod(this, [this, status] { showStatus(status); }, Qt::QueuedConnection);
}

// --- drawing (main thread) --------------------------------------------------------------

void EAGLView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  everShown_ = true;
  frameStale_ = true;
}

bool EAGLView::prepareGL() {
  VideoGLContext* shared = VideoGLContext::instance();
  if (shared == nullptr || !shared->makeCurrent()) {
    return false;
  }
  if (!glReady_) {
    initializeOpenGLFunctions();
    for (YUVProgram& program : programs_) {
      program = YUVProgram{};
    }
    glReady_ = programs_[YUVProgram::kThreePlanes].create(*this, YUVProgram::kThreePlanes) &
               programs_[YUVProgram::kInterleavedUV].create(*this, YUVProgram::kInterleavedUV);
    if (!glReady_) {
      return false;
    }
    shared->addUser(this, [this] { releaseGL(); });
    hFisheye_ = nullptr;
    iRGBTexture_ = 0;
    iRGBFramebuffer_ = 0;
    hasPicture_ = false;
    // The picture taken before the GL state existed is still wanted.
    std::lock_guard lock(bufferMutex);
    if (!hasPending_ && drawing_.width > 0 && !clearRequested_) {
      std::swap(pending_, drawing_);
      hasPending_ = true;
    }
  }
  const QSize size(std::max(1, backingWidth()), std::max(1, backingHeight()));
  if (fbo_ == nullptr || fbo_->size() != size) {
    fbo_ = std::make_unique<QOpenGLFramebufferObject>(size);
    if (bIsFisheyeDewarping_ && hFisheye_ == nullptr) {
      fisheyeSetUp();
    }
  }
  return fbo_->isValid();
}

bool EAGLView::drawScene() {
  const bool gl = prepareGL();
  bool upload = false;
  {
    std::lock_guard lock(bufferMutex);
    if (hasPending_) {
      std::swap(pending_, drawing_);
      hasPending_ = false;
      upload = true;
    } else if (clearRequested_) {
      hasPicture_ = false;
      clearRequested_ = false;
    }
  }
  const QSize size(std::max(1, backingWidth()), std::max(1, backingHeight()));
  if (frame_.size() != size) {
    frame_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
  }
  if (gl) {
    drawSceneGL(upload);
  } else {
    drawSceneRaster(upload);
  }
  frame_.setDevicePixelRatio(devicePixelRatioF());
  frameStale_ = false;
  return upload && hasPicture_;
}

void EAGLView::drawSceneGL(bool upload) {
  YUVProgram& program = programs_[drawing_.interleavedChroma ? YUVProgram::kInterleavedUV : YUVProgram::kThreePlanes];
  if (bIsFisheyeDewarping_) {
    drawFisheye(program, upload);
    readBack();
    // The library draws with GL's row 0 at the bottom.
    frame_.mirror(false, true);
    frameOpaque_ = false;
    return;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_->handle());
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glViewport(0, 0, fbo_->width(), fbo_->height());
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (upload) {
    program.upload(*this, drawing_);
    hasPicture_ = program.valid();
  }
  if (hasPicture_) {
    // Drawn upside down, so that the rows read back come top row first, as an image holds them.
    program.draw(*this, xLocation_, -yLocation_, xScale_, -yScale_);
  }
  readBack();
  // The quad covers the whole view unless the picture was zoomed out below its size.
  frameOpaque_ = hasPicture_ && xScale_ >= 1 && yScale_ >= 1;
}

void EAGLView::readBack() {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_->handle());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  const int w = std::min(frame_.width(), fbo_->width());
  const int h = std::min(frame_.height(), fbo_->height());
  VideoGLContext* shared = VideoGLContext::instance();
  if (shared != nullptr && shared->readsBGRA()) {
    // BGRA bytes are the window's own pixel layout: painting them is a copy.
    glReadPixels(0, 0, w, h, GL_BGRA_EXT, GL_UNSIGNED_BYTE, frame_.bits());
  } else {
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, frame_.bits());
    frame_.rgbSwap();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The same drawing on the CPU: the video quad under the zoom and pan matrix, sampled at the
// nearest texel, with the shader's colour conversion.
void EAGLView::drawSceneRaster(bool upload) {
  if (upload) {
    hasPicture_ = drawing_.width > 0;
  }
  frame_.fill(Qt::transparent);
  frameOpaque_ = false;
  if (!hasPicture_ || bIsFisheyeDewarping_ || xScale_ == 0 || yScale_ == 0) {
    return;
  }
  const int w = frame_.width();
  const int h = frame_.height();
  const YUVPicture& p = drawing_;
  for (int row = 0; row < h; ++row) {
    const double yn = 1.0 - 2.0 * (row + 0.5) / h;
    const double y = (yn - yLocation_) / yScale_;
    if (y < -1.0 || y > 1.0) {
      continue;
    }
    const double t = (1.0 - y) / 2.0;
    const int py = std::clamp(static_cast<int>(t * p.height), 0, p.height - 1);
    const int cy = std::clamp(static_cast<int>(t * p.chromaHeight), 0, p.chromaHeight - 1);
    auto* line = reinterpret_cast<QRgb*>(frame_.scanLine(row));
    for (int col = 0; col < w; ++col) {
      const double xn = 2.0 * (col + 0.5) / w - 1.0;
      const double x = (xn - xLocation_) / xScale_;
      if (x < -1.0 || x > 1.0) {
        continue;
      }
      const double s = (x + 1.0) / 2.0;
      const int px = std::clamp(static_cast<int>(s * p.width), 0, p.width - 1);
      const int cx = std::clamp(static_cast<int>(s * p.chromaWidth), 0, p.chromaWidth - 1);
      const float lum = p.y[static_cast<std::size_t>(py) * p.width + px] / 255.0f;
      float u = 0;
      float v = 0;
      if (p.interleavedChroma) {
        const std::size_t at = (static_cast<std::size_t>(cy) * p.chromaWidth + cx) * 2;
        u = p.u[at] / 255.0f;
        v = p.u[at + 1] / 255.0f;
      } else {
        const std::size_t at = static_cast<std::size_t>(cy) * p.chromaWidth + cx;
        u = p.u[at] / 255.0f;
        v = p.v[at] / 255.0f;
      }
      if (u > 0) {
        u -= 0.5f;
      }
      if (v > 0) {
        v -= 0.5f;
      }
      const auto channel = [](float c) { return static_cast<int>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); };
      line[col] = qRgb(channel(lum + 1.402f * v), channel(lum - 0.34413f * u - 0.71414f * v), channel(lum + 1.772f * u));
    }
  }
  frameOpaque_ = xScale_ >= 1 && yScale_ >= 1;
}

void EAGLView::paintEvent(QPaintEvent* event) {
  if (frameStale_ || frame_.isNull()) {
    newPictureDrawn_ = drawScene();
    if (newPictureDrawn_) {
      ++picturesShown_;
    }
  }
  paintFrame(event->rect());
  if (newPictureDrawn_) {
    newPictureDrawn_ = false;
    if (pictureShownObserver_) {
      pictureShownObserver_();
    }
  }
}

void EAGLView::paintFrame(const QRect& area) {
  QPainter painter(this);
  if (frameOpaque_) {
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(area, frame_, QRectF(QPointF(area.topLeft()) * frame_.devicePixelRatio(),
                                           QSizeF(area.size()) * frame_.devicePixelRatio()));
    return;
  }
  painter.fillRect(area, Qt::black);
  if (hasPicture_) {
    painter.drawImage(rect(), frame_);
  }
}

QImage EAGLView::grabFramebuffer() {
  drawScene();
  return frame_.copy();
}

QImage EAGLView::snapUIImage() {
  if (!everShown_) {
    return {};
  }
  drawScene();
  QImage image = frame_.copy();
  image.setDevicePixelRatio(1.0);
  return image;
}

// --- zoom and pan -----------------------------------------------------------------------

void EAGLView::setScaleWithX(double x, double y) {
  // A pinch can report nothing sensible (0 or NaN); the picture then keeps its zoom.
  if (!(std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0)) {
    return;
  }
  if (bIsFisheyeDewarping_) {
    // The pinch's absolute scale turns into a zoom step of the regional view.
    if (eDewarpType_ == 0) {
      return;
    }
    fisheye_.zoom(x - xScale_);
    xScale_ = x;
    renderFrame();
    return;
  }
  xScale_ = x;
  yScale_ = y;
  // A zoom-out must not leave the picture shifted past its edge until the next pan.
  clampLocation();
  renderFrame();
}

void EAGLView::setScaleWithDeltaX(double x) {
  // Only the fisheye view's regional view zooms by steps.
  if (!bIsFisheyeDewarping_ || !std::isfinite(x) || fisheye_.options().DewarpType != kFisheyeDewarpRegion) {
    return;
  }
  fisheye_.zoom(x);
  renderFrame();
}

void EAGLView::resetScale() {
  if (bIsFisheyeDewarping_) {
    xScale_ = 0;
    yScale_ = 0;
    fisheyeSetDefaultPTZ(false, true);
    renderFrame();
    return;
  }
  xScale_ = 1;
  yScale_ = 1;
  clampLocation();
  renderFrame();
}

void EAGLView::setLocationWithX(double x, double y) {
  if (!(std::isfinite(x) && std::isfinite(y))) {
    return;
  }
  if (bIsFisheyeDewarping_) {
    if (eDewarpType_ == 0) {
      return;
    }
    xLocation_ = x;
    yLocation_ = y;
    renderFrame();
    return;
  }
  xLocation_ += x / kPanPointsPerUnit;
  yLocation_ -= y / kPanPointsPerUnit;
  clampLocation();
  renderFrame();
}

// The picture fills the view horizontally whatever its line size (the padding columns are
// dropped when the planes are copied), so the horizontal clamp has the vertical one's form.
void EAGLView::clampLocation() {
  if (xScale_ == 1) {
    xLocation_ = 0;
  } else if (xScale_ + xLocation_ <= 1) {
    xLocation_ = 1 - xScale_;
  } else if (xLocation_ >= xScale_ - 1) {
    xLocation_ = xScale_ - 1;
  }
  if (yScale_ + yLocation_ <= 1) {
    yLocation_ = 1 - yScale_;
  } else if (yScale_ == 1) {
    yLocation_ = 0;
  } else if (yLocation_ >= yScale_ - 1) {
    yLocation_ = yScale_ - 1;
  }
}

void EAGLView::setLocationWithPoints(double begX, double begY, double endX, double endY) {
  // Drag steps steer the fisheye view only.
  if (!bIsFisheyeDewarping_) {
    return;
  }
  const FisheyeFloatPoint begin{static_cast<float>(begX), static_cast<float>(begY)};
  const FisheyeFloatPoint end{static_cast<float>(endX), static_cast<float>(endY)};
  fisheye_.dragStep(begin, end);
  xLocation_ = fisheye_.locationX();
  yLocation_ = fisheye_.locationY();
  renderFrame();
}

void EAGLView::setGestureEndPan(bool) {
  // The end of a drag starts the fisheye view's glide only: its steps are drawn back to back.
  if (!bIsFisheyeDewarping_) {
    return;
  }
  fisheye_.fling([this] {
    frameStale_ = true;
    repaint();
  });
  xLocation_ = fisheye_.locationX();
  yLocation_ = fisheye_.locationY();
}

void EAGLView::resetLocation() {
  xLocation_ = 0;
  yLocation_ = 0;
  fisheye_.resetDrag();
  fisheyeSetDefaultPTZ(true, false);
  renderFrame();
}

// --- status pictures --------------------------------------------------------------------

bool EAGLView::setBackgroundImage(const QImage& image, int type) {
  if (image.isNull()) {
    return false;
  }
  QPixmap* pictures[] = {nullptr,
                         &disconnectedImage_,
                      &unsupportedCodecImage_,
                      &lostImage_,
                      &authFailImage_,
                      &disconnectedTransImage_,
                      &unsupportedCodecTransImage_,
                      &lostTransImage_,
                      &authFailTransImage_};
  if (type < kDisconnectedImage || type > kAuthFailTransImage) {
    return false;
  }
  *pictures[type] = QPixmap::fromImage(image);
  return true;
}

void EAGLView::setConnectingImages(const QList<QImage>& images, double durationSeconds) {
  connectingImages_.clear();
  for (const QImage& image : images) {
    if (!image.isNull()) {
      connectingImages_.append(QPixmap::fromImage(image));
    }
  }
  if (std::isfinite(durationSeconds) && durationSeconds > 0) {
    connectingDuration_ = durationSeconds;
  }
  if (status_ == Status::kConnecting) {
    showConnectingBackgroundImage();
  }
}

void EAGLView::showStatus(Status status) {
  const bool transparent = displayTransparentImage_;
  switch (status) {
  case Status::kNone:
    hideBackgroundImage();
    return;
  case Status::kConnecting:
    showConnectingBackgroundImage();
    return;
  case Status::kDisconnected:
    showPicture(transparent ? disconnectedTransImage_ : disconnectedImage_, transparent);
    break;
  case Status::kLost:
    showPicture(transparent ? lostTransImage_ : lostImage_, transparent);
    break;
  case Status::kAuthFail:
    showPicture(transparent ? authFailTransImage_ : authFailImage_, transparent);
    break;
  case Status::kUnsupportedCodec:
    showPicture(transparent ? unsupportedCodecTransImage_ : unsupportedCodecImage_, transparent);
    break;
  }
  status_ = status;
}

void EAGLView::showConnectingBackgroundImage() {
  status_ = Status::kConnecting;
  label_->hide();
  connectingFrame_ = 0;
  if (connectingImages_.isEmpty()) {
    connectingTimer_->stop();
    backgroundView_->clear();
  } else {
    backgroundView_->setPixmap(connectingImages_.front());
    const double perFrameMs = connectingDuration_ * 1000.0 / connectingImages_.size();
    connectingTimer_->start(std::max(1, static_cast<int>(std::lround(perFrameMs))));
  }
  backgroundView_->show();
}

void EAGLView::advanceConnecting() {
  if (connectingImages_.isEmpty()) {
    return;
  }
  connectingFrame_ = (connectingFrame_ + 1) % connectingImages_.size();
  backgroundView_->setPixmap(connectingImages_[connectingFrame_]);
}

void EAGLView::hideBackgroundImage() {
  status_ = Status::kNone;
  connectingTimer_->stop();
  backgroundView_->hide();
  label_->hide();
}

void EAGLView::showPicture(const QPixmap& picture, bool transparent) {
  connectingTimer_->stop();
  backgroundView_->setPixmap(picture);
  backgroundView_->show();
  label_->setVisible(!transparent);
}

// --- layout -----------------------------------------------------------------------------

void EAGLView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  frameStale_ = true;
  layoutSubviews();
}

void EAGLView::layoutSubviews() {
  const int w = width();
  const int h = height();
  backgroundView_->setGeometry(0, 0, w, h);
  const int top = h / 10;
  label_->setGeometry(0, top, w, label_->height());
  debugLabel_->setGeometry(0, top, w, debugLabel_->height());
}

} // namespace media
