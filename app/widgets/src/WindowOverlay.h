// Where full-screen overlays (the alert view, the progress overlay) place themselves: the key
// window's first subview, which is the root view of the window's content.
#pragma once

#include <QWidget>

namespace appwidgets {

// The key window's first subview, or nullptr when there is no key window or it has no subviews.
QWidget* baseWindowView();
// Adds `view` as the topmost subview of baseWindowView(); nothing when there is none.
void addWindowOverlay(QWidget& view);

}  // namespace appwidgets
