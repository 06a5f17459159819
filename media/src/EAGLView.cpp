#include "EAGLView.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsEffect>
#include <QLabel>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

// Resources compiled into a static library are only linked when something names them.
static void initStatusResources() { Q_INIT_RESOURCE(status); }

namespace media {

namespace {

constexpr double kPanPointsPerUnit = 50.0;

// Under the leak checker only. Mesa's DRI drivers keep records in their own static data from the
// first frame Qt composes through them, and Qt unloads the driver when it closes the X display at
// exit, before the checker runs: the records would then be reported, under no module name that a
// suppression could match. Marked never to be unloaded, a driver's data stays a root to the end,
// as it is while the program runs; nothing of this project is kept alive by it.
void keepGLDriversLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<std::string> drivers;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* found) {
                const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
                if (name.find("/dri/") != std::string_view::npos && name.ends_with("_dri.so")) {
                    static_cast<std::vector<std::string>*>(found)->emplace_back(name);
                }
                return 0;
            },
            &drivers);
        // Outside the walk, which holds the loader's lock. The handles are never closed on purpose.
        for (const std::string& driver : drivers) {
            dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        }
    });
#endif
}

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
// event loop, without waiting. Main thread only.
class RepaintTicker {
public:
    static RepaintTicker& instance() {
        static RepaintTicker* ticker = new RepaintTicker;  // lives for the process: views come and go
        return *ticker;
    }

    void add(QWidget* view) {
        if (!clock_.isValid()) {
            clock_.start();
        }
        const qint64 now = clock_.elapsed();
        notePicture(view, now);
        for (const QPointer<QWidget>& queued : pending_) {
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
        QPointer<QWidget> view;
        qint64 lastPicture = -1;
        double meanInterval = 0.0;  // 0 while no gap has been measured
    };

    RepaintTicker() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { flush(); });
    }

    void notePicture(QWidget* view, qint64 now) {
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
        std::vector<QPointer<QWidget>> views;
        views.swap(pending_);
        for (const QPointer<QWidget>& view : views) {
            if (view != nullptr) {
                view->update();
            }
        }
    }

    std::vector<QPointer<QWidget>> pending_;
    std::vector<Source> sources_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastFlush_ = -1;
};

std::optional<EAGLView::Renderer>& chosenRenderer() {
    static std::optional<EAGLView::Renderer> renderer;
    return renderer;
}

// GL when a GL ES 2 context can be made and its driver runs on a graphics processor. Mesa's
// software rasterisers name themselves in GL_RENDERER ("llvmpipe", "softpipe", "swrast"); others
// say "software".
EAGLView::Renderer probeRenderer() {
    QOpenGLContext context;
    context.setFormat(EAGLView::surfaceFormat());
    if (!context.create()) {
        return EAGLView::Renderer::kRaster;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        return EAGLView::Renderer::kRaster;
    }
    keepGLDriversLoaded();
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name != nullptr ? QString::fromLatin1(name).toLower() : QString();
    context.doneCurrent();
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software"}) {
        if (renderer.isEmpty() || renderer.contains(QLatin1String(software))) {
            return EAGLView::Renderer::kRaster;
        }
    }
    return EAGLView::Renderer::kGL;
}

}  // namespace

// The GL surface of a view that draws with GL: a child that fills the view. Every GL object and
// all drawing belong to the view; the canvas only forwards its context's life to it.
class GLCanvas : public QOpenGLWidget {
public:
    explicit GLCanvas(EAGLView* view) : QOpenGLWidget(view), view_(view) {
        setFormat(EAGLView::surfaceFormat());
        // Pointer and touch input reach the view and its parents as they would without a canvas.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    bool event(QEvent* event) override {
        const bool handled = QOpenGLWidget::event(event);
        // A view whose tree was built outside the window and then moved into it (a screen's view
        // is loaded without a parent and adopted by its navigation controller) has its context and
        // texture set up while the move is still under way; and a window that held no GL canvas
        // before makes its native window again for this one, so state set up before that new
        // native window is first exposed is just as stale. The window then composes an empty
        // texture in the view's place: black, although every picture is drawn (and a snapshot
        // reads it). Once the move is over and the window is on the display, the view drops that
        // state and builds it again, as for any change of window.
        if (event->type() == QEvent::WindowChangeInternal && !view_->rebuildingForWindow_) {
            view_->queueWindowRebuild();
        }
        return handled;
    }
    void initializeGL() override { view_->initializeGL(); }
    void paintGL() override { view_->paintGL(); }
    void resizeEvent(QResizeEvent* event) override {
        QOpenGLWidget::resizeEvent(event);
        // The framebuffer was made again; one of the same size (the resize a canvas gets when it is
        // first shown) leaves the window composing the texture it replaced: black. The GL state is
        // set up again from scratch, which gives the window the new texture.
        if (isValid() && !view_->rebuildingForWindow_ &&
            (!event->oldSize().isValid() || event->oldSize() == event->size())) {
            view_->queueWindowRebuild();
        }
    }

private:
    EAGLView* view_;
};

EAGLView::Renderer EAGLView::preferredRenderer() {
    std::optional<Renderer>& chosen = chosenRenderer();
    if (!chosen) {
        chosen = probeRenderer();
    }
    return *chosen;
}

void EAGLView::setPreferredRenderer(Renderer renderer) { chosenRenderer() = renderer; }

QSurfaceFormat EAGLView::surfaceFormat() {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    format.setVersion(2, 0);
    format.setAlphaBufferSize(8);
    return format;
}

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

void EAGLView::createCanvas() {
    if (canvas_ != nullptr) {
        return;
    }
    canvas_ = new GLCanvas(this);
    canvas_->setGeometry(rect());
    canvas_->lower();  // under the status picture and the labels
    canvas_->show();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    converted_ = {};
}

void EAGLView::makeCurrent() {
    if (canvas_ != nullptr) {
        canvas_->makeCurrent();
    }
}

void EAGLView::doneCurrent() {
    if (canvas_ != nullptr) {
        canvas_->doneCurrent();
    }
}

GLuint EAGLView::defaultFramebufferObject() const {
    return canvas_ != nullptr ? canvas_->defaultFramebufferObject() : 0;
}

QOpenGLContext* EAGLView::context() const { return canvas_ != nullptr ? canvas_->context() : nullptr; }

bool EAGLView::isValid() const { return canvas_ == nullptr || canvas_->isValid(); }

QWidget* EAGLView::drawingWidget() { return canvas_ != nullptr ? static_cast<QWidget*>(canvas_) : this; }

void EAGLView::redraw() { drawingWidget()->update(); }

void EAGLView::redrawNow() { drawingWidget()->repaint(); }

void EAGLView::releaseGL() {
    if (!glReady_) {
        return;
    }
    makeCurrent();
    fisheyeRelease();
    for (YUVProgram& program : programs_) {
        program.destroy(*this);
    }
    doneCurrent();
    glReady_ = false;
}

// --- drawing entry points ---------------------------------------------------------------

PictureError EAGLView::renderWithWidth(int width, int height, int pixelFormat, PlaneSource textureY,
                                       PlaneSource textureU, PlaneSource textureV) {
    const PlaneSource planes[3] = {textureY, textureU, textureV};
    return queuePicture([&](YUVPicture& slot) { return slot.assign(width, height, pixelFormat, planes); },
                        static_cast<double>(textureY.lineSize) / std::max(1, width));
}

PictureError EAGLView::renderDecodedFrame(const AVFrame& frame) {
    return queuePicture([&](YUVPicture& slot) { return slot.reference(frame); },
                        static_cast<double>(frame.linesize[0]) / std::max(1, frame.width));
}

template <typename Fill>
PictureError EAGLView::queuePicture(const Fill& fill, double widthScale) {
    {
        std::lock_guard lock(bufferMutex);
        // A picture not shown yet stays, and this one waits behind it (in place of any that waited
        // already): pictures that come in pairs, as some encoders send them, are then shown one
        // display pass apart instead of the first being lost.
        const PictureError error = fill(hasPending_ ? next_ : pending_);
        if (error != PictureError::kNone) {
            return error;
        }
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
    QMetaObject::invokeMethod(
        this,
        [this] {
            repaintQueued_ = false;
            RepaintTicker::instance().add(drawingWidget());
        },
        Qt::QueuedConnection);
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

void EAGLView::queueStatus(Status status) {
    QMetaObject::invokeMethod(
        this, [this, status] { showStatus(status); }, Qt::QueuedConnection);
}

// --- GL ---------------------------------------------------------------------------------

bool EAGLView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == exposeAwaited_ && event->type() == QEvent::Expose && exposeAwaited_->isExposed()) {
        exposeAwaited_->removeEventFilter(this);
        exposeAwaited_ = nullptr;
        // Queued: the rebuild runs once the window has handled its expose.
        queueWindowRebuild();
    }
    return QWidget::eventFilter(watched, event);
}

void EAGLView::queueWindowRebuild() {
    if (exposeAwaited_ != nullptr) {
        exposeAwaited_->removeEventFilter(this);
        exposeAwaited_ = nullptr;
    }
    if (windowRebuildQueued_) {
        return;
    }
    windowRebuildQueued_ = true;
    QMetaObject::invokeMethod(
        this, [this] { rebuildForWindow(); }, Qt::QueuedConnection);
}

void EAGLView::rebuildForWindow() {
    windowRebuildQueued_ = false;
    QWindow* native = window()->windowHandle();
    if (native != nullptr && !native->isExposed()) {
        // Not on the display yet (a native window just made, or a hidden one): wait for it.
        exposeAwaited_ = native;
        native->installEventFilter(this);
        return;
    }
    if (canvas_ == nullptr) {
        return;
    }
    rebuildingForWindow_ = true;
    QEvent leaving(QEvent::WindowAboutToChangeInternal);
    QCoreApplication::sendEvent(canvas_, &leaving);
    QEvent arrived(QEvent::WindowChangeInternal);
    QCoreApplication::sendEvent(canvas_, &arrived);
    rebuildingForWindow_ = false;
    redraw();
}

void EAGLView::initializeGL() {
    initializeOpenGLFunctions();
    keepGLDriversLoaded();
    // A context made again (the widget moved to another window) starts with no program.
    for (YUVProgram& program : programs_) {
        program = YUVProgram{};
    }
    hasPicture_ = false;
    glReady_ = programs_[YUVProgram::kThreePlanes].create(*this, YUVProgram::kThreePlanes) &
               programs_[YUVProgram::kInterleavedUV].create(*this, YUVProgram::kInterleavedUV);
    hFisheye_ = nullptr;
    iRGBTexture_ = 0;
    iRGBFramebuffer_ = 0;
    if (glReady_ && bIsFisheyeDewarping_) {
        fisheyeSetUp();
    }
    if (context() != nullptr) {
        QObject::disconnect(contextGone_);
        contextGone_ = QObject::connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { releaseGL(); });
    }
    // The picture taken before the context existed is still wanted.
    std::lock_guard lock(bufferMutex);
    if (!hasPending_ && drawing_.width > 0 && !clearRequested_) {
        std::swap(pending_, drawing_);
        hasPending_ = true;
    }
}

bool EAGLView::takePending() {
    bool waiting = false;
    {
        std::lock_guard lock(bufferMutex);
        if (!hasPending_) {
            if (clearRequested_) {
                hasPicture_ = false;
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
        hasPicture_ = true;  // the GL path corrects this once the upload has been tried
    }
    if (waiting) {
        queueRepaint();  // the picture behind goes out at the next paint
    }
    return true;
}

bool EAGLView::drawScene() {
    const bool upload = takePending();
    YUVProgram& program = programs_[drawing_.interleavedChroma ? YUVProgram::kInterleavedUV : YUVProgram::kThreePlanes];
    if (bIsFisheyeDewarping_) {
        drawFisheye(program, upload);
        return upload;
    }
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, backingWidth(), backingHeight());
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (upload) {
        program.upload(*this, drawing_);
        hasPicture_ = program.valid();
    }
    if (hasPicture_) {
        program.draw(*this, xLocation_, yLocation_, xScale_, yScale_);
    }
    return upload;
}

void EAGLView::paintGL() {
    if (drawScene() && pictureShown_) {
        pictureShown_();
    }
}

// --- raster drawing ---------------------------------------------------------------------

QRectF EAGLView::pictureRect(int deviceWidth, int deviceHeight) const {
    // As the GL program places its quad: normalised device coordinates -1..1 scaled by the zoom
    // and moved by the pan, y upwards.
    const double left = (xLocation_ - xScale_ + 1) / 2 * deviceWidth;
    const double right = (xLocation_ + xScale_ + 1) / 2 * deviceWidth;
    const double top = (1 - (yLocation_ + yScale_)) / 2 * deviceHeight;
    const double bottom = (1 - (yLocation_ - yScale_)) / 2 * deviceHeight;
    return QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
}

bool EAGLView::drawRaster(QPainter& painter, int deviceWidth, int deviceHeight, double pixelRatio) {
    if (!hasPicture_ || drawing_.width <= 0) {
        converted_ = {};
        return false;
    }
    const QRectF view(0, 0, deviceWidth, deviceHeight);
    const QRectF place = pictureRect(deviceWidth, deviceHeight);
    const QRectF visible = place.intersected(view);
    if (visible.isEmpty()) {
        converted_ = {};
        return false;
    }
    // Only the part of the picture that shows is converted, at the size it shows at: a zoomed
    // picture stays sharp and costs no more than one at the view's size.
    const double perPixelX = drawing_.width / place.width();
    const double perPixelY = drawing_.height / place.height();
    const QRect wanted(QPoint(static_cast<int>(std::floor((visible.left() - place.left()) * perPixelX)),
                              static_cast<int>(std::floor((visible.top() - place.top()) * perPixelY))),
                       QPoint(static_cast<int>(std::ceil((visible.right() - place.left()) * perPixelX)) - 1,
                              static_cast<int>(std::ceil((visible.bottom() - place.top()) * perPixelY)) - 1));
    const QRect source = RasterScaler::alignedSource(drawing_, wanted);
    if (source.isEmpty()) {
        converted_ = {};
        return false;
    }
    const QPoint at(static_cast<int>(std::lround(place.left() + source.left() / perPixelX)),
                    static_cast<int>(std::lround(place.top() + source.top() / perPixelY)));
    const QSize size(std::max(1, static_cast<int>(std::lround(source.width() / perPixelX))),
                     std::max(1, static_cast<int>(std::lround(source.height() / perPixelY))));
    if (convertedStale_ || source != convertedSource_ || size != converted_.size() || converted_.isNull()) {
        if (!scaler_.drawInto(drawing_, source, size, converted_)) {
            converted_ = {};
        }
        convertedSource_ = source;
        convertedStale_ = false;
    }
    if (converted_.isNull()) {
        return false;
    }
    converted_.setDevicePixelRatio(pixelRatio);
    painter.drawImage(QPointF(at.x() / pixelRatio, at.y() / pixelRatio), converted_);
    return place.contains(view);
}

void EAGLView::paintEvent(QPaintEvent*) {
    if (canvas_ != nullptr) {
        return;
    }
    const bool taken = takePending();
    QPainter painter(this);
    // Declared opaque, the view had nothing painted under it; if the picture no longer covers it,
    // black stands in for this paint and the next one lets what lies under the view show.
    const bool wasOpaque = testAttribute(Qt::WA_OpaquePaintEvent);
    const int deviceWidth = backingWidth();
    const int deviceHeight = backingHeight();
    if (wasOpaque &&
        !(hasPicture_ && pictureRect(deviceWidth, deviceHeight).contains(QRectF(0, 0, deviceWidth, deviceHeight)))) {
        painter.fillRect(rect(), Qt::black);
    }
    const bool drawnOver = drawRaster(painter, deviceWidth, deviceHeight, devicePixelRatioF());
    // A picture that covers the whole view hides whatever lies under it: Qt then paints nothing
    // under the view for its next pictures. Not under a graphics effect (a screen's fade or
    // flash): Qt paints an opaque widget's updates straight into the window, past the effect.
    bool underEffect = false;
    for (const QWidget* w = this; w != nullptr && !underEffect; w = w->parentWidget()) {
        underEffect = w->graphicsEffect() != nullptr;
    }
    const bool covers = drawnOver && !underEffect;
    if (covers != wasOpaque) {
        setAttribute(Qt::WA_OpaquePaintEvent, covers);
        if (!covers) {
            update();
        }
    }
    if (taken && pictureShown_) {
        pictureShown_();
    }
}

QImage EAGLView::grabFramebuffer() {
    if (canvas_ != nullptr) {
        return canvas_->grabFramebuffer();
    }
    // Drawn now, as the GL canvas renders before it reads, whether or not the window is on the
    // display yet: a picture still waiting is taken, and the view shows it too.
    if (takePending()) {
        update();
        if (pictureShown_) {
            pictureShown_();
        }
    }
    return renderRaster(QImage::Format_ARGB32_Premultiplied);
}

QImage EAGLView::renderRaster(QImage::Format format) {
    QImage image(backingWidth(), backingHeight(), format);
    if (image.isNull()) {
        return {};
    }
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawRaster(painter, image.width(), image.height(), 1.0);
    return image;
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
        if (takePending()) {
            update();
        }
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
    makeCurrent();
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    drawScene();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    doneCurrent();
    // GL's row 0 is the bottom row.
    return image.mirrored();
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
    fisheye_.fling([this] { redrawNow(); });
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
}

}  // namespace media
