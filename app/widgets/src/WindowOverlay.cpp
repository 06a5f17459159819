/*
 * Finds the view that full-screen overlays belong to and puts an overlay on top of it. The lookup
 * runs on each call, so an overlay lands in whichever window is key at that moment.
 */
#include "WindowOverlay.h"

#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"

namespace appwidgets {

QWidget* baseWindowView() {
    platform::ui::Window* window = platform::ui::application::keyWindow();
    if (window == nullptr) {
        return nullptr;
    }
    // children() keeps the stacking order, bottom first.
    for (QObject* child : window->children()) {
        // Dialogs owned by the window are its children too, and are passed over.
        if (auto* view = qobject_cast<QWidget*>(child); view != nullptr && !view->isWindow()) {
            return view;
        }
    }
    return nullptr;
}

void addWindowOverlay(QWidget& view) {
    QWidget* base = baseWindowView();
    if (base == nullptr) {
        return;
    }
    view.setParent(base);
    platform::ui::fillParent(view);  // overlays follow the window's turns
    view.show();
    view.raise();
}

}  // namespace appwidgets
