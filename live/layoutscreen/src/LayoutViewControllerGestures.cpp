// The layout screen's gestures, drag and drop, drag zone, popovers and toolbar buttons. The
// direct-manipulation layer comes later; until then these members do nothing, apart from the
// about button, which pushes the about screen.
#include "LayoutViewController.h"

#include "AppDelegate.h"

namespace livelayoutscreen {

void LayoutViewController::handleNavigationBarTapGesture(platform::ui::GestureRecognizer* /*recognizer*/) {}
void LayoutViewController::handleDoubleTapGesture(platform::ui::GestureRecognizer* /*recognizer*/) {}
void LayoutViewController::handleLongPressGesture(platform::ui::GestureRecognizer* /*recognizer*/) {}
void LayoutViewController::handlePanGesture(platform::ui::GestureRecognizer* /*recognizer*/) {}

bool LayoutViewController::gestureRecognizerShouldBegin(platform::ui::GestureRecognizer* /*recognizer*/) {
    return true;
}

bool LayoutViewController::gestureRecognizerShouldRecognizeSimultaneously(platform::ui::GestureRecognizer* /*a*/,
                                                                          platform::ui::GestureRecognizer* /*b*/) {
    return false;
}

void LayoutViewController::showDragZone() {}
void LayoutViewController::hideDragZone() {}
void LayoutViewController::showHintPopover() {}
void LayoutViewController::showGroupListPopover() {}
void LayoutViewController::listButtonDidTouch() {}
void LayoutViewController::addButtonDidTouch(QObject* /*sender*/) {}
void LayoutViewController::aboutButtonDidTouch(QObject* /*sender*/) {
    if (auto* app = appshell::AppDelegate::shared())
        app->showAboutFrom(*this);
}
void LayoutViewController::reloadButtonDidTouch(QObject* /*sender*/) {}

}  // namespace livelayoutscreen
