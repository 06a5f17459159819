#include "platform/ui/Animation.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace platform::ui {

namespace {
MainQueueAnimationDriver* installedDriver = nullptr;
}

Layer::Layer(QObject* parent) : QGraphicsEffect(parent) {}

void Layer::setAlpha(double alpha) {
    alpha = std::isnan(alpha) ? 1.0 : std::clamp(alpha, 0.0, 1.0);
    if (alpha != alpha_) {
        alpha_ = alpha;
        update();
    }
}

void Layer::setScale(double scale) {
    scale = std::isnan(scale) ? 1.0 : std::max(scale, 0.0);
    if (scale != scale_) {
        scale_ = scale;
        update();
    }
}

void Layer::draw(QPainter* painter) {
    if (alpha_ <= 0.0 || scale_ <= 0.0) {
        return;
    }
    if (alpha_ >= 1.0 && scale_ == 1.0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) {
        return;
    }
    painter->save();
    painter->setOpacity(painter->opacity() * alpha_);
    const QRectF source(QPointF(offset), QSizeF(pixmap.size()) / pixmap.devicePixelRatio());
    const QPointF centre = source.center();
    painter->translate(centre);
    painter->scale(scale_, scale_);
    painter->translate(-centre);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(source.topLeft(), pixmap);
    painter->restore();
}

namespace {

Layer* layerOf(const QWidget& view) { return dynamic_cast<Layer*>(view.graphicsEffect()); }

// Puts the values on the view: through a layer while either differs from 1, with no effect at all
// once both are 1 again.
void apply(QWidget& view, double alpha, double scale) {
    if (alpha >= 1.0 && scale == 1.0) {
        if (layerOf(view) != nullptr) {
            view.setGraphicsEffect(nullptr);  // deletes the layer
            view.update();
        }
        return;
    }
    Layer* l = layerOf(view);
    if (l == nullptr) {
        l = new Layer;
        view.setGraphicsEffect(l);  // the widget owns it
    }
    l->setAlpha(alpha);
    l->setScale(scale);
}

double clampedAlpha(double value) { return std::isnan(value) ? 1.0 : std::clamp(value, 0.0, 1.0); }
double clampedScale(double value) { return std::isnan(value) ? 1.0 : std::max(value, 0.0); }

}  // namespace

double alpha(const QWidget& view) {
    const Layer* l = layerOf(view);
    return l != nullptr ? l->alpha() : 1.0;
}

void setAlpha(QWidget& view, double value) { apply(view, clampedAlpha(value), scale(view)); }

double scale(const QWidget& view) {
    const Layer* l = layerOf(view);
    return l != nullptr ? l->scale() : 1.0;
}

void setScale(QWidget& view, double value) { apply(view, alpha(view), clampedScale(value)); }

void animate(QWidget& view, Seconds duration, std::function<void(double)> step, std::function<void(bool)> completion) {
    const int ms = static_cast<int>(std::lround(std::max(duration.count(), 0.0) * 1000.0));
    if (ms == 0) {
        if (step) {
            step(1.0);
        }
        if (completion) {
            completion(true);
        }
        return;
    }
    auto* animation = new QVariantAnimation(&view);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation, [step](const QVariant& v) {
        if (step) {
            step(v.toDouble());
        }
    });
    // A view destroyed mid-way destroys the animation with it; the completion then hears false,
    // at the main queue's next turn: a widget deletes its children before it stops being its
    // subclass, so at that moment a QPointer to the view would still hand a completion a
    // half-destroyed object; by the next turn it reads null.
    // The completion is moved out before it runs, so what it captured is released when it
    // returns, not when the animation object is finally deleted.
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(completion));
    QObject::connect(animation, &QAbstractAnimation::finished, animation, [animation, pending] {
        auto done = std::exchange(*pending, {});
        animation->deleteLater();
        if (done) {
            done(true);
        }
    });
    QObject::connect(animation, &QObject::destroyed, [pending] {
        auto done = std::exchange(*pending, {});
        if (done) {
            MainQueue::main().post([done = std::move(done)] { done(false); });
        }
    });
    animation->start();
    MainQueueAnimationDriver::startPendingAnimations();
}

void animateAlpha(QWidget& view, double to, Seconds duration, std::function<void(bool)> completion) {
    const double from = alpha(view);
    QPointer<QWidget> guard(&view);
    animate(
        view, duration,
        [guard, from, to](double t) {
            if (guard) {
                setAlpha(*guard, from + (to - from) * t);
            }
        },
        std::move(completion));
}

void animateScale(QWidget& view, double to, Seconds duration, std::function<void(bool)> completion) {
    const double from = scale(view);
    QPointer<QWidget> guard(&view);
    animate(
        view, duration,
        [guard, from, to](double t) {
            if (guard) {
                setScale(*guard, from + (to - from) * t);
            }
        },
        std::move(completion));
}

void animateFrame(QWidget& view, QRect to, Seconds duration, std::function<void(bool)> completion) {
    const QRect from = view.geometry();
    QPointer<QWidget> guard(&view);
    animate(
        view, duration,
        [guard, from, to](double t) {
            if (!guard) {
                return;
            }
            auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
            guard->setGeometry(mix(from.x(), to.x()), mix(from.y(), to.y()), mix(from.width(), to.width()),
                               mix(from.height(), to.height()));
        },
        std::move(completion));
}

MainQueueAnimationDriver::MainQueueAnimationDriver(MainQueue& queue) : queue_(queue) {
    if (installedDriver != nullptr) {
        installedDriver->uninstall();
    }
    install();
    installedDriver = this;
}

MainQueueAnimationDriver::~MainQueueAnimationDriver() {
    queue_.cancel(MainQueue::Handle{tick_});
    if (installedDriver == this) {
        installedDriver = nullptr;
        uninstall();
    }
}

MainQueueAnimationDriver* MainQueueAnimationDriver::installed() { return installedDriver; }

void MainQueueAnimationDriver::startPendingAnimations() {
    if (installedDriver == nullptr) {
        return;
    }
    // Qt starts an animation through two queued calls, the second posted by the first; one
    // delivery pass sends only what was posted before it began. The main queue's own wake-ups
    // are queued calls too: its tasks wait for the loop, so none runs nested inside the widget
    // call that started the animation (a redraw would otherwise run a download's completion
    // halfway through drawing the cell it completes).
    const MainQueue::DeferTasks later;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

qint64 MainQueueAnimationDriver::elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(queue_.now() - startedAt_).count();
}

void MainQueueAnimationDriver::start() {
    QAnimationDriver::start();
    startedAt_ = queue_.now();
    queue_.cancel(MainQueue::Handle{tick_});
    tick_ = queue_
                .timer(std::chrono::milliseconds(10),
                       [this] {
                           startPendingAnimations();
                           if (isRunning()) {
                               advance();
                           }
                       })
                .id;
}

void MainQueueAnimationDriver::stop() {
    queue_.cancel(MainQueue::Handle{tick_});
    tick_ = 0;
    QAnimationDriver::stop();
}

}  // namespace platform::ui
