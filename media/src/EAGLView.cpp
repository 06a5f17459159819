// The video view as a widget: its children and lifecycle, the pictures handed over by the decode
// thread and the paced repaints that show them, snapshots, the status pictures and the layout.
#include "EAGLView.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QElapsedTimer>
#include <QLabel>
#include <QMetaObject>
#include <QOpenGLWidget>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

// Resources compiled into a static library are only linked when something names them.
static void initStatusResources() { Q_INIT_RESOURCE(status); }

namespace media {

namespace {

QPixmap loadPicture(const char* name) {
    return QPixmap(QStringLiteral(":/media/status/%1.png").arg(QLatin1String(name)));
}

// Repaints of every view go out together: a window that holds several views is then composed
// once per flush rather than once per view and picture (each repaint of a GL widget composes its
// whole window, which on a machine without a GPU costs far more than drawing one picture).
//
// Flushes are paced by the pictures themselves: no more often than the fastest view receives
// them, and never more often than the display interval. Six 30 fps tiles whose pictures arrive
// out of step would otherwise be composed at the display rate, nearly twice per picture interval,
// and each compose would show only one or two new pictures. A view's picture interval is a
// running mean of the gaps between its pictures; a view that received nothing for a while (a
// stream that stalled or stopped) no longer counts, and a gap that long does not enter the mean.
// When nothing was flushed during the current interval a repaint goes out on the next pass of the
// event loop, without waiting. A flush presents each view's newest picture (EAGLView::presentPending):
// the picture is taken, its time told and its paint asked for in one pass. Main thread only.
class RepaintTicker {
public:
    static RepaintTicker& instance() {
        static RepaintTicker* ticker = new RepaintTicker;  // lives for the process: views come and go
        return *ticker;
    }

    void add(EAGLView* view) {
        if (!clock_.isValid()) {
            clock_.start();
        }
        const qint64 now = clock_.elapsed();
        notePicture(view, now);
        for (const QPointer<EAGLView>& queued : pending_) {
            if (queued == view) {
                return;
            }
        }
        pending_.emplace_back(view);
        if (timer_.isActive()) {
            return;
        }
        const qint64 interval = flushInterval(now);
        const qint64 sinceFlush = lastFlush_ >= 0 ? now - lastFlush_ : interval;
        timer_.start(static_cast<int>(std::max<qint64>(0, interval - sinceFlush)));
    }

private:
    static constexpr qint64 kDisplayIntervalMs = 16;
    // Pictures further apart than this do not pace anything: a slow or stalled stream is drawn as
    // its pictures come, and its gap does not enter the mean.
    static constexpr qint64 kLongestPacingMs = 100;
    // A view that received nothing for this long no longer paces the flushes.
    static constexpr qint64 kQuietMs = 500;

    struct Source {
        QPointer<EAGLView> view;
        qint64 lastPicture = -1;
        double meanInterval = 0.0;  // 0 while no gap has been measured
    };

    RepaintTicker() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { flush(); });
    }

    void notePicture(EAGLView* view, qint64 now) {
        Source* source = nullptr;
        for (Source& known : sources_) {
            if (known.view == view) {
                source = &known;
                break;
            }
        }
        if (source == nullptr) {
            std::erase_if(sources_, [now](const Source& known) {
                return known.view == nullptr || now - known.lastPicture > kQuietMs;
            });
            source = &sources_.emplace_back(Source{view, -1, 0.0});
        }
        if (source->lastPicture >= 0) {
            const qint64 gap = now - source->lastPicture;
            if (gap <= kLongestPacingMs) {
                source->meanInterval = source->meanInterval <= 0.0
                                           ? static_cast<double>(gap)
                                           : source->meanInterval + (gap - source->meanInterval) / 8.0;
            } else {
                source->meanInterval = 0.0;
            }
        }
        source->lastPicture = now;
    }

    // The shortest mean picture interval of the views that receive pictures now, within
    // [display interval, longest pacing]; the display interval while none has a mean yet.
    qint64 flushInterval(qint64 now) const {
        double shortest = 0.0;
        for (const Source& source : sources_) {
            if (source.view == nullptr || source.meanInterval <= 0.0 || now - source.lastPicture > kQuietMs) {
                continue;
            }
            shortest = shortest <= 0.0 ? source.meanInterval : std::min(shortest, source.meanInterval);
        }
        if (shortest <= 0.0) {
            return kDisplayIntervalMs;
        }
        // A little under the mean, so that timer slack does not make a flush miss its picture and
        // wait a whole interval more.
        const auto interval = static_cast<qint64>(shortest * 0.9);
        return std::clamp<qint64>(interval, kDisplayIntervalMs, kLongestPacingMs);
    }

    void flush() {
        lastFlush_ = clock_.isValid() ? clock_.elapsed() : 0;
        std::vector<QPointer<EAGLView>> views;
        views.swap(pending_);
        for (const QPointer<EAGLView>& view : views) {
            if (view != nullptr) {
                view->presentPending();
            }
        }
    }

    std::vector<QPointer<EAGLView>> pending_;
    std::vector<Source> sources_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastFlush_ = -1;
};

}  // namespace

EAGLView::EAGLView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    initStatusResources();
    setGeometry(frame);
    // Told apart in the window's description (the program's journey checks find tiles by it).
    setProperty("video", true);
    if (preferredRenderer() == Renderer::kGL) {
        createCanvas();
    }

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

    // A status that needs words (what happened and what the user can do) says them over the
    // lower part of the picture, on a dark band so that they read over any snapshot.
    messageLabel_ = new QLabel(this);
    messageLabel_->setAlignment(Qt::AlignCenter);
    messageLabel_->setWordWrap(true);
    messageLabel_->setStyleSheet(QStringLiteral(
        "color: white; background: rgba(0, 0, 0, 160); border-radius: 4px; padding: 3px; font-size: 9pt;"));
    messageLabel_->hide();

    postRelay_ = new QTimer(this);
    postRelay_->setSingleShot(true);
    postRelay_->setInterval(0);
    QObject::connect(postRelay_, &QTimer::timeout, this, [this] { takePosted(); });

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
    // The base class destroys the context after this body; nothing of this class may run then.
    QObject::disconnect(contextGone_);
    if (exposeAwaited_ != nullptr) {
        exposeAwaited_->removeEventFilter(this);
    }
    releaseGL();
    // Gone before this view's members: the canvas forwards its events to them.
    delete canvas_;
    canvas_ = nullptr;
}

QWidget* EAGLView::drawingWidget() { return canvas_ != nullptr ? static_cast<QWidget*>(canvas_) : this; }

void EAGLView::redraw() { drawingWidget()->update(); }

void EAGLView::redrawNow() { drawingWidget()->repaint(); }

// --- drawing entry points ---------------------------------------------------------------

PictureError EAGLView::renderWithWidth(int width, int height, int pixelFormat, PlaneSource textureY,
                                       PlaneSource textureU, PlaneSource textureV, std::optional<std::int64_t> time) {
    const PlaneSource planes[3] = {textureY, textureU, textureV};
    return queuePicture([&](YUVPicture& slot) { return slot.assign(width, height, pixelFormat, planes); },
                        static_cast<double>(textureY.lineSize) / std::max(1, width), time);
}

PictureError EAGLView::renderDecodedFrame(const AVFrame& frame, std::optional<std::int64_t> time) {
    return queuePicture([&](YUVPicture& slot) { return slot.reference(frame); },
                        static_cast<double>(frame.linesize[0]) / std::max(1, frame.width), time);
}

template <typename Fill>
PictureError EAGLView::queuePicture(const Fill& fill, double widthScale, std::optional<std::int64_t> time) {
    {
        std::lock_guard lock(bufferMutex);
        // A picture not shown yet stays, and this one waits behind it (in place of any that waited
        // already): pictures that come in pairs, as some encoders send them, are then shown one
        // display pass apart instead of the first being lost.
        YUVPicture& slot = hasPending_ ? next_ : pending_;
        const PictureError error = fill(slot);
        if (error != PictureError::kNone) {
            return error;
        }
        slot.time = time;
        (hasPending_ ? hasNext_ : hasPending_) = true;
        clearRequested_ = false;
        widthScale_ = widthScale;
    }
    queueRepaint();
    return PictureError::kNone;
}

PictureError EAGLView::renderWithWidth(int width, int height, int pixelFormat, PlaneSource textureY,
                                       PlaneSource textureUV) {
    return renderWithWidth(width, height, pixelFormat, textureY, textureUV, PlaneSource{});
}

void EAGLView::didDecodeWithImageBuffer(const HWImageBuffer& imageBuffer) {
    const PlaneSource y{imageBuffer.planes[0], imageBuffer.lineSizes[0]};
    const PlaneSource uv{imageBuffer.planes[1], imageBuffer.lineSizes[1]};
    if (isFisheyeDewarping() && imageBuffer.width > 0 && imageBuffer.height > 0) {
        renderFisheyeWithWidth(static_cast<std::uint32_t>(imageBuffer.width),
                               static_cast<std::uint32_t>(imageBuffer.height), pixel_format::kNV12, y, uv);
        return;
    }
    renderWithWidth(imageBuffer.width, imageBuffer.height, pixel_format::kNV12, y, uv);
}

void EAGLView::queueRepaint() {
    // One queued repaint at a time: it shows whatever is pending when it runs.
    if (repaintQueued_.exchange(true)) {
        return;
    }
    wakeMainThread();
}

void EAGLView::wakeMainThread() { QMetaObject::invokeMethod(postRelay_, "start", Qt::QueuedConnection); }

void EAGLView::takePosted() {
    std::vector<Status> statuses;
    {
        std::lock_guard lock(bufferMutex);
        statuses.swap(postedStatuses_);
    }
    if (repaintQueued_.exchange(false)) {
        RepaintTicker::instance().add(this);
    }
    for (const Status status : statuses) {
        showStatus(status);
    }
}

void EAGLView::renderFrame() { redraw(); }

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

int EAGLView::backingWidth() const { return static_cast<int>(std::lround(width() * devicePixelRatioF())); }

int EAGLView::backingHeight() const { return static_cast<int>(std::lround(height() * devicePixelRatioF())); }

void EAGLView::drawConnecting() {
    {
        // The last picture goes: the animation shows over a cleared view.
        std::lock_guard lock(bufferMutex);
        hasPending_ = false;
        hasNext_ = false;
        clearRequested_ = true;
    }
    queueRepaint();
    queueStatus(Status::kConnecting);
}

void EAGLView::drawConnected() { queueStatus(Status::kNone); }

void EAGLView::drawDisconnect() { queueStatus(Status::kDisconnected); }

void EAGLView::drawLost() { queueStatus(Status::kLost); }

void EAGLView::drawAuthFail() { queueStatus(Status::kAuthFail); }

void EAGLView::drawUnsupportedCodec() { queueStatus(Status::kUnsupportedCodec); }

void EAGLView::drawCertificateChanged() { queueStatus(Status::kCertificateChanged); }

void EAGLView::queueStatus(Status status) {
    {
        std::lock_guard lock(bufferMutex);
        postedStatuses_.push_back(status);
    }
    wakeMainThread();
}

bool EAGLView::takePending() {
    bool waiting = false;
    YUVPicture forgotten;
    {
        std::lock_guard lock(bufferMutex);
        if (!hasPending_) {
            if (clearRequested_) {
                hasPicture_ = false;
                uploadWanted_ = false;
                shownUnreported_ = false;
                std::swap(drawing_, forgotten);  // let go of the decoder's frame outside the lock
                clearRequested_ = false;
            }
            return false;
        }
        std::swap(pending_, drawing_);
        if (hasNext_) {
            std::swap(next_, pending_);
            hasNext_ = false;
            waiting = true;
        } else {
            hasPending_ = false;
        }
        convertedStale_ = true;
        uploadWanted_ = true;
        shownUnreported_ = true;
        hasPicture_ = true;  // the GL path corrects this once the upload has been tried
    }
    if (waiting) {
        queueRepaint();  // the picture behind goes out at the next paced repaint
    }
    return true;
}

void EAGLView::presentPending() {
    // The handler's changes (a label in this window) and the view are both marked for repainting
    // before control returns to the event loop: the window's next paint pass draws both, and they
    // reach the display in one flush, whatever else the main thread is busy with in between.
    if (takePending() && drawing_.time && pictureTimeHandler_) {
        pictureTimeHandler_(*drawing_.time);
    }
    redraw();
}

void EAGLView::reportShown() {
    if (shownUnreported_) {
        shownUnreported_ = false;
        if (pictureShown_) {
            pictureShown_();
        }
    }
}

// --- snapshots -------------------------------------------------------------------------

QImage EAGLView::grabFramebuffer() {
    // Drawn now, whether or not the window is on the display yet: a picture still waiting is
    // taken, and the view shows it too.
    presentPending();
    if (canvas_ != nullptr) {
        return canvas_->grabFramebuffer();
    }
    reportShown();
    return renderRaster(QImage::Format_ARGB32_Premultiplied);
}

void EAGLView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shownOnce_ = true;
}

QImage EAGLView::snapUIImage() {
    if (canvas_ == nullptr) {
        if (!shownOnce_) {
            return {};
        }
        // What the view shows now, the newest picture included; the view shows it too.
        presentPending();
        return renderRaster(QImage::Format_RGBA8888);
    }
    if (!isValid() || !glReady_) {
        return {};
    }
    // Sized from the view: a large view is read whole instead of overrunning a fixed buffer.
    QImage image(backingWidth(), backingHeight(), QImage::Format_RGBA8888);
    if (image.isNull()) {
        return {};
    }
    presentPending();
    makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    drawScene();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    doneCurrent();
    // GL's row 0 is the bottom row.
    return image.mirrored();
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

void EAGLView::setStatusMessage(Status status, const QString& text) {
    for (auto& entry : statusMessages_) {
        if (entry.first == status) {
            entry.second = text;
            return;
        }
    }
    statusMessages_.append({status, text});
}

void EAGLView::showStatus(Status status) {
    const bool transparent = displayTransparentImage_;
    QString message;
    for (const auto& entry : statusMessages_) {
        if (entry.first == status) {
            message = entry.second;
        }
    }
    messageLabel_->setText(message);
    placeMessage();
    messageLabel_->setVisible(!message.isEmpty());
    if (!message.isEmpty()) {
        messageLabel_->raise();
    }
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
    case Status::kCertificateChanged:
        showPicture(transparent ? authFailTransImage_ : authFailImage_, transparent);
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
    if (canvas_ != nullptr) {
        canvas_->setGeometry(rect());
    }
    layoutSubviews();
}

void EAGLView::layoutSubviews() {
    const int w = width();
    const int h = height();
    backgroundView_->setGeometry(0, 0, w, h);
    const int top = h / 10;
    label_->setGeometry(0, top, w, label_->height());
    debugLabel_->setGeometry(0, top, w, debugLabel_->height());
    placeMessage();
}

void EAGLView::placeMessage() {
    // At the bottom edge, as tall as its words need, at most the lower half of the view (a small
    // tile clips the end of a long message rather than hide the status picture).
    const int w = width();
    const int h = height();
    const int margin = std::max(2, w / 40);
    const int textWidth = std::max(0, w - 2 * margin);
    const int textHeight = std::min(messageLabel_->heightForWidth(textWidth), h / 2 - margin);
    messageLabel_->setGeometry(margin, h - margin - std::max(0, textHeight), textWidth, std::max(0, textHeight));
}

}  // namespace media
