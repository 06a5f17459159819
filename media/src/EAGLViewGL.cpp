// The video view's drawing with GL ES 2: the choice of renderer, the GL canvas and its context,
// the GL state rebuilt for a new window, the programs and the upload and draw of each picture.
#include "EAGLView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QResizeEvent>
#include <QWindow>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

namespace media {

namespace {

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
    // The picture taken before the context existed (or shown in the one this replaces) is still
    // wanted, unless a clear waits.
    std::lock_guard lock(bufferMutex);
    uploadWanted_ = drawing_.width > 0 && !clearRequested_;
}

bool EAGLView::drawScene() {
    const bool upload = uploadWanted_;
    uploadWanted_ = false;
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
    drawScene();
    reportShown();
}

}  // namespace media
