// What the about, settings and debug screens stand on, passed in by the application delegate
// (or a test): the shared state, the notification centre, the user defaults, the portal
// client, the restart of device rolling and the screens of other modules they open.
#pragma once

#include "platform/ui/ViewController.h"

#include <QString>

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
    // releaseDeviceRolling, then initDeviceRolling, on the application delegate.
    std::function<void()> restartRolling;
    // The technical-support form; nothing is pushed when empty or when it makes nothing.
    std::function<std::shared_ptr<platform::ui::ViewController>()> makeTechSupport;
};

// Makes the screens' texts available (idempotent).
void loadResources();
// The text of `key`: this module's table, then the widgets' table.
QString localized(const QString& key);

// The version the about screen shows: the project's version from the build.
QString applicationVersion();

}  // namespace appscreens
