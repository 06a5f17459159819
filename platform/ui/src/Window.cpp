#include "platform/ui/Window.h"

#include "platform/ui/ViewController.h"

#include <QPointer>

#include <algorithm>

namespace platform::ui {

namespace {
QPointer<Window> keyWindowPointer;
}

Idiom idiomForSize(QSize size) { return std::min(size.width(), size.height()) >= 768 ? Idiom::Pad : Idiom::Phone; }

Window::Window(QSize size) : idiom_(idiomForSize(size)) {
    resize(size);
    delivered_ = orientationOfSize();
    setAttribute(Qt::WA_StyledBackground);
    setProperty("uiRole", "window");
}

Window::~Window() {
    // The root controller outlives nothing of ours: its view is our child and goes first.
    if (root_ != nullptr) {
        root_->releaseViewFromParent();
    }
}

Orientation Window::orientationOfSize() const {
    return width() > height() ? Orientation::LandscapeRight : Orientation::Portrait;
}

Orientation Window::orientation() const {
    if (forced_) {
        return *forced_;
    }
    if (kept_) {
        return *kept_;
    }
    return orientationOfSize();
}

void Window::setOrientation(std::optional<Orientation> forced) { forced_ = forced; }

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (root_ != nullptr) {
        root_->releaseViewFromParent();
    }
    root_ = std::move(controller);
    if (root_ == nullptr) {
        return;
    }
    QWidget* view = root_->view();
    view->setParent(this);
    view->lower();  // the first subview: the base view of overlays
    view->setGeometry(rect());
    view->show();
    if (isVisible()) {
        root_->beginAppearance(true, false);
        root_->endAppearance();
    }
}

void Window::makeKeyAndVisible() {
    keyWindowPointer = this;
    const bool wasVisible = isVisible();
    show();
    if (!wasVisible && root_ != nullptr) {
        root_->beginAppearance(true, false);
        root_->endAppearance();
    }
}

namespace {

// The screen that answers for the interface: what is presented covers its presenter, a
// container's screen on display stands for the container.
ViewController* topController(ViewController* controller) {
    while (controller != nullptr) {
        ViewController* presented = controller->presentedViewController();
        if (presented != nullptr && !presented->isBeingDismissed()) {
            controller = presented;
            continue;
        }
        const std::vector<ViewController*> children = controller->childViewControllersOnDisplay();
        if (children.empty() || children.back() == nullptr) {
            break;
        }
        controller = children.back();
    }
    return controller;
}

// A screen told of a rotation, held alive while it is told (a hook may pop or dismiss it).
struct Told {
    std::shared_ptr<ViewController> hold;
    ViewController* controller;
};

void collectOnDisplay(ViewController* controller, std::vector<Told>& out) {
    if (controller == nullptr) {
        return;
    }
    if (controller->isAppeared()) {
        out.push_back({controller->weak_from_this().lock(), controller});
    }
    for (ViewController* child : controller->childViewControllersOnDisplay()) {
        collectOnDisplay(child, out);
    }
    collectOnDisplay(controller->presentedViewController(), out);
}

}  // namespace

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const Orientation from = delivered_;
    const Orientation to = orientationOfSize();
    bool rotating = false;
    if (forced_ || !isVisible() || isLandscape(from) == isLandscape(to)) {
        // Nothing to tell: a set orientation rules, a hidden window has no screens on display,
        // and a resize within one aspect is no rotation.
        delivered_ = to;
        kept_.reset();
    } else {
        // Until the top screen agrees, the interface is where it was.
        kept_ = from;
        ViewController* top = topController(root_.get());
        if (top == nullptr || top->shouldAutorotate(to)) {
            rotating = true;
            delivered_ = to;
            kept_.reset();
        }
    }
    std::vector<Told> told;
    if (rotating) {
        collectOnDisplay(root_.get(), told);
        for (const Told& t : told) {
            t.controller->willRotate(to, 0.0);
        }
    }
    if (root_ != nullptr && root_->isViewLoaded()) {
        root_->view()->setGeometry(rect());
    }
    // Screens presented over the root cover the window as well.
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w != nullptr && w->property("uiFullScreen").toBool()) {
            w->setGeometry(rect());
        }
    }
    for (const Told& t : told) {
        t.controller->didRotate(from);
    }
}

namespace application {

Window* keyWindow() { return keyWindowPointer.data(); }

Idiom idiom() {
    Window* w = keyWindow();
    return w != nullptr ? w->idiom() : Idiom::Phone;
}

Orientation statusBarOrientation() {
    Window* w = keyWindow();
    return w != nullptr ? w->orientation() : Orientation::Unknown;
}

QRect mainScreenBounds() {
    Window* w = keyWindow();
    return w != nullptr ? w->rect() : QRect();
}

}  // namespace application

}  // namespace platform::ui
