#include "platform/ui/EscapeKey.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace platform::ui {

namespace {

constexpr const char* kActionName = "platformUiEscapeAction";

// Holds a widget's escape action; a child of the widget, so it goes with it.
class EscapeAction : public QObject {
public:
    EscapeAction(QWidget& owner, std::function<void()> action) : QObject(&owner), action_(std::move(action)) {
        setObjectName(kActionName);
    }
    // From a copy: the action may destroy the widget, and this holder with it.
    void run() const {
        if (const auto action = action_)
            action();
    }

private:
    std::function<void()> action_;
};

EscapeAction* actionOf(const QWidget& widget) {
    return widget.findChild<EscapeAction*>(kActionName, Qt::FindDirectChildrenOnly);
}

// Whether `widget` is what a press at its centre would reach: nothing in front covers it.
bool inFront(QWidget& window, QWidget& widget) {
    const QPoint centre = widget.mapTo(&window, widget.rect().center());
    QWidget* hit = window.childAt(centre);
    return hit == &widget || (hit != nullptr && widget.isAncestorOf(hit));
}

}  // namespace

void setEscapeAction(QWidget& widget, std::function<void()> action) {
    delete actionOf(widget);
    new EscapeAction(widget, std::move(action));
}

EscapeKey::EscapeKey(QWidget& window, QStringList leavingTexts)
    : QObject(&window), window_(window), texts_(std::move(leavingTexts)) {
    texts_ << QStringLiteral("Back") << QStringLiteral("Cancel");
    qApp->installEventFilter(this);
}

bool EscapeKey::escape() {
    // The widgets in painting order (parents before children, siblings bottom to top): the last
    // way out found is the frontmost one.
    QWidget* chosen = nullptr;
    std::function<void(QWidget&)> walk = [&](QWidget& widget) {
        if (!widget.isVisible())
            return;
        const auto* button = qobject_cast<QAbstractButton*>(&widget);
        const bool leaves = actionOf(widget) != nullptr ||
                            (button != nullptr && button->isEnabled() && texts_.contains(button->text().trimmed()));
        if (leaves && inFront(window_, widget))
            chosen = &widget;
        for (QObject* child : widget.children())
            if (auto* w = qobject_cast<QWidget*>(child); w != nullptr && !w->isWindow())
                walk(*w);
    };
    walk(window_);
    if (chosen == nullptr)
        return false;
    if (auto* action = actionOf(*chosen))
        action->run();
    else
        static_cast<QAbstractButton*>(chosen)->click();
    return true;
}

bool EscapeKey::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || widget == nullptr ||
        widget->window() != &window_)
        return false;
    // Taken once, however many widgets the press passes on its way up.
    return escape();
}

}  // namespace platform::ui
