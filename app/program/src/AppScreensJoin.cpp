#include "AppScreensJoin.h"

#include "AboutViewController.h"
#include "AppDelegate.h"
#include "ScreenServices.h"

#if TIDEWELL_DEBUG_SETTINGS
#include "DebugSettingViewController.h"
#endif

#include <memory>

namespace appshell {

namespace {

// What the about, settings and debug screens stand on: the delegate's state, centre, defaults
// and portal client, its rolling, its way back to the local user, and the registered form.
appscreens::ScreenServices screenServices(AppDelegate& app) {
    appscreens::ScreenServices services;
    services.state = &app.state();
    services.center = &app.center();
    services.defaults = &app.defaults();
    services.portal = &app.portal();
    services.releaseRolling = [&app] { app.releaseDeviceRolling(); };
    services.initRolling = [&app] { app.initDeviceRolling(); };
    services.showLayoutAfterSignOut = [&app] { app.showLayoutAfterSignOut(true); };
    services.makeTechSupport = [] {
        const auto& factory = AppDelegate::techSupportScreenFactory();
        return factory ? factory() : nullptr;
    };
    return services;
}

}  // namespace

void registerAppScreens() {
    appscreens::loadResources();
    AppDelegate::setAboutScreenFactory([](AppDelegate& app, const QString& nibName) {
        auto about = std::make_shared<appscreens::AboutViewController>(nibName, screenServices(app));
        // The question is asked on the screen the delegate has just pushed, and its Cancel pops
        // that screen again; a screen gone by then asks nothing.
        std::weak_ptr<appscreens::AboutViewController> weak = about;
        return AboutScreen{about, [weak] {
                               if (auto screen = weak.lock())
                                   screen->askLogoutForEntry();
                           }};
    });
#if TIDEWELL_DEBUG_SETTINGS
    AppDelegate::setDebugSettingsScreenFactory(
        [](AppDelegate& app) { return std::make_shared<appscreens::DebugSettingViewController>(screenServices(app)); });
#endif
}

}  // namespace appshell
