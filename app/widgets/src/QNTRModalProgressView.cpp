/*
 * Loads the shared progress overlay on demand, fills it and fades it in or out over the base
 * window's view. The static calls each reach the instance through sharedView(), so any of them may
 * be the one that creates it, and each does nothing when loading fails. show() and dismiss() share
 * the counter shows_, by which the end of a fade can tell whether the overlay has been shown again
 * since.
 */
#include "QNTRModalProgressView.h"

#include "AppWidgets.h"
#include "WindowOverlay.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Window.h"

#include <QMouseEvent>
#include <QPointer>

namespace appwidgets {

using namespace platform::ui;

namespace {
// The QPointer turns null when the view is destroyed along with its parent, and that null is what
// makes sharedView() load a new one.
QPointer<QNTRModalProgressView>& shared() {
    static QPointer<QNTRModalProgressView> view;
    return view;
}
}  // namespace

QNTRModalProgressView* QNTRModalProgressView::loadView() {
    loadResources();
    auto view =
        nib::takeLast<QNTRModalProgressView>(nib::load(nib::nameForIdiom(QStringLiteral("QNTRModalProgressView"))));
    if (view == nullptr) {
        return nullptr;
    }
    setAlpha(*view, 0.0);
    view->setGeometry(application::mainScreenBounds());
    view->setAttribute(Qt::WA_NoSystemBackground);
    view->blur_ = new BlurView(view.get());
    view->blur_->setGeometry(view->rect());
    fillParent(*view->blur_);
    view->blur_->lower();
    return view.release();
}

QNTRModalProgressView* QNTRModalProgressView::sharedView() {
    if (shared() == nullptr) {
        shared() = loadView();
    }
    return shared();
}

void QNTRModalProgressView::setImage(const QImage& image) {
    if (QNTRModalProgressView* view = sharedView(); view != nullptr && view->imageView != nullptr) {
        view->imageView->setImage(image);
    }
}

void QNTRModalProgressView::setAnimationImages(std::vector<QImage> images) {
    if (QNTRModalProgressView* view = sharedView(); view != nullptr && view->imageView != nullptr) {
        view->imageView->setAnimationImages(std::move(images));
        view->imageView->setAnimationDuration(Seconds(1.0));
        view->imageView->startAnimating();
    }
}

void QNTRModalProgressView::setMessage(const QString& message) {
    if (QNTRModalProgressView* view = sharedView(); view != nullptr && view->messageLabel != nullptr) {
        view->messageLabel->setText(message);
    }
}

void QNTRModalProgressView::show() {
    QNTRModalProgressView* view = sharedView();
    if (view == nullptr) {
        return;
    }
    // Counted first, so a dismissal still fading finds a different number: one started at count 1
    // leaves the view alone once this makes it 2.
    ++view->shows_;
    // Detached before the backdrop is captured, so an overlay still in the base view does not end
    // up in its own blur.
    if (view->parentWidget() != nullptr) {
        view->hide();
        view->setParent(nullptr);
    }
    QWidget* base = baseWindowView();
    if (base == nullptr) {
        return;
    }
    view->blur_->captureBackdrop(*base, base->rect());
    view->setGeometry(base->rect());
    addWindowOverlay(*view);
    animateAlpha(*view, 1.0, Seconds(kFadeSeconds));
}

void QNTRModalProgressView::dismiss() {
    QNTRModalProgressView* view = sharedView();
    if (view == nullptr) {
        return;
    }
    QPointer<QNTRModalProgressView> guard(view);
    const std::uint64_t shows = view->shows_;
    animateAlpha(*view, 0.0, Seconds(kFadeSeconds), [guard, shows](bool) {
        // The guard covers a view destroyed during the fade.
        if (guard != nullptr && guard->shows_ == shows && guard->parentWidget() != nullptr) {
            guard->hide();
            guard->setParent(nullptr);
        }
    });
}

void QNTRModalProgressView::mousePressEvent(QMouseEvent* event) {
    // Accepting the event stops Qt from passing it on to the parent widget.
    event->accept();
    platform::NotificationCenter::defaultCenter().post(kDidReceiveTouchNotification, this);
}

void QNTRModalProgressView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

}  // namespace appwidgets
