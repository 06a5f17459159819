#include "platform/ui/Window.h"

#include "platform/ui/ViewController.h"

#include <QPointer>

#include <algorithm>

namespace platform::ui {

namespace {
QPointer<Window> keyWindowPointer;
}

Idiom idiomForSize(QSize size) {
    return std::min(size.width(), size.height()) >= 768 ? Idiom::Pad : Idiom::Phone;
}

Window::Window(QSize size) : idiom_(idiomForSize(size)) {
    resize(size);
    setAttribute(Qt::WA_StyledBackground);
    setProperty("uiRole", "window");
}

Window::~Window() {
    // The root controller outlives nothing of ours: its view is our child and goes first.
    if (root_ != nullptr) {
        root_->releaseViewFromParent();
    }
}

Orientation Window::orientation() const {
    if (forced_) {
        return *forced_;
    }
    return width() > height() ? Orientation::LandscapeRight : Orientation::Portrait;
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

void Window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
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
