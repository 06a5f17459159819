// What the about, settings and debug screens stand on, passed in by the application delegate
// (or a test): the shared state, the notification centre, the user defaults, the portal
// client, the restart of device rolling and the screens of other modules they open.
#pragma once

#include "platform/ui/ViewController.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace appcore {
class AppState;
}
namespace devices {
class PortalService;
}
namespace platform {
class MainQueue;
class NotificationCenter;
class UserDefaults;
}  // namespace platform

namespace appscreens {

struct ScreenServices {
    appcore::AppState* state = nullptr;
    platform::NotificationCenter* center = nullptr;
    platform::UserDefaults* defaults = nullptr;
    devices::PortalService* portal = nullptr;
    // The application delegate's releaseDeviceRolling and initDeviceRolling.
    std::function<void()> releaseRolling;
    std::function<void()> initRolling;
    // The application delegate's showLayoutAfterSignOut: the local user again, and the layout
    // screen at the root showing that user's devices.
    std::function<void()> showLayoutAfterSignOut;
    // The technical-support form; nothing is pushed when empty or when it makes nothing.
    std::function<std::shared_ptr<platform::ui::ViewController>()> makeTechSupport;
};

// Makes the screens' texts available (idempotent).
void loadResources();
// The text of `key`: this module's table, then the widgets' table.
QString localized(const QString& key);

// Gives a screen's root view the application's dark background, white text and buttons in
// the tint colour (before its children are made, so they inherit it).
void applyScreenStyle(QWidget* root);
// Text in white (labels, switches) or, for buttons, in the tint colour, set on the widget itself
// so that no style sheet of the application's theme takes it back.
void applyTextStyle(QWidget* widget);

// The version the about screen shows: the project's version from the build.
QString applicationVersion();

}  // namespace appscreens
