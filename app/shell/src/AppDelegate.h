// The application delegate: builds the window and the root navigation, applies the colour
// theme, sets up the shared per-process state, supplies the scale transition between the
// layout screen and the single-camera or playback screen, warns when the network goes away,
// owns device rolling, and opens the sign-in screen at launch for an account that stayed
// signed in.
//
// One instance at a time (shared()); tests make a new one per case ("a new launch"). Its
// construction starts nothing; launch (didFinishLaunching) does the work.
//
// Screens of other modules reach each other through it: the layout screen (the navigation
// root), the sign-in screen, the technical-support form, the about screen and the debug settings
// screen are registered as factories (the program registers them), so neither the delegate nor
// the root screen links them. Without a registered layout screen the root is an empty screen of
// that role; without the others nothing of theirs opens.
//
// Main thread only, except the shared state (AppState) and the rolling reports, whose
// threads are described in their own headers.
#pragma once

#include "ScreenRoles.h"
#include "StoreCheck.h"

#include "DeviceRollingDelegate.h"
#include "ScaleAnimation.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include <QPointer>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appcore {
class AppState;
}
namespace devices {
class PortalService;
}
namespace platform {
class Config;
class MainQueue;
class UserDefaults;
class Reachability;
class CrashReporter;
class ScreenAwake;
class SystemSound;
}  // namespace platform
namespace appwidgets {
class QNTRAlertView;
}

namespace appshell {

using ScreenFactory = std::function<std::shared_ptr<platform::ui::ViewController>()>;
// Makes the root layout screen from its interface-file name.
using LayoutScreenFactory = std::function<std::shared_ptr<LayoutScreen>(const QString& nibName)>;
// Makes the single-camera screen for slot `index` (from 0) of a layout group.
using SingleViewFactory = std::function<std::shared_ptr<SingleScreen>(std::int64_t index, const std::string& group)>;
// Makes the configuration screen of one stored device, ready to push.
using DeviceConfigFactory = std::function<std::shared_ptr<platform::ui::ViewController>(const std::string& deviceID)>;

class AppDelegate;
// The about screen as its factory makes it, and the question how to sign out asked on that
// screen (called once the screen is on the stack).
struct AboutScreen {
    std::shared_ptr<platform::ui::ViewController> screen;
    std::function<void()> startSignOut;
};
// Makes the about screen from its interface-file name, standing on `app`'s services.
using AboutScreenFactory = std::function<AboutScreen(AppDelegate& app, const QString& nibName)>;
// Makes the debug settings screen, standing on `app`'s services.
using DebugSettingsScreenFactory = std::function<std::shared_ptr<platform::ui::ViewController>(AppDelegate& app)>;

class AppDelegate : public platform::ui::NavigationControllerDelegate {
public:
    // What the delegate stands on. Every null member means the process's own (AppState::shared(),
    // NotificationCenter::defaultCenter(), MainQueue::main(), Config::shared(),
    // UserDefaults::standard(), PortalService::sharedService()); tests pass their own.
    struct Environment {
        appcore::AppState* state = nullptr;
        platform::NotificationCenter* center = nullptr;
        platform::MainQueue* queue = nullptr;
        platform::Config* config = nullptr;
        platform::UserDefaults* defaults = nullptr;
        devices::PortalService* portal = nullptr;
        // The window's size; the primary screen's available size when none.
        std::optional<QSize> windowSize;
        // The rolling delegate's services; its defaults when none.
        std::optional<approlling::DeviceRollingDelegate::Services> rollingServices;
        // The rolling engine's settings (its peer-to-peer access, its timing).
        devices::DeviceRollingSettings rollingSettings;
        // The platform facilities; the process's own when null.
        std::shared_ptr<platform::Reachability> reachability;
        std::shared_ptr<platform::CrashReporter> crashReporter;
        std::shared_ptr<platform::ScreenAwake> screenAwake;
        std::shared_ptr<platform::SystemSound> systemSound;
        // The shutter click's file; shutterSoundFile() when none.
        std::optional<std::string> shutterSound;
    };

    AppDelegate();
    explicit AppDelegate(Environment environment);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The delegate of the running application; nullptr when none exists.
    static AppDelegate* shared();

    // Launch: console line, the keychain's start-up (Keychain::startUp), pass phrase, the store
    // files' check (checkStoresAtStart; one alert over the window when any was set aside or is
    // missing),
    // reachability observer, shutter sound, theme, window,
    // shared state reset to its initial values, root layout screen by idiom, navigation with
    // the scale animator, screen kept awake, reachability and crash reporter started; the
    // sign-in screen pushed without animation when "logged_in" is YES. Always true.
    bool didFinishLaunching();

    // The application's lifecycle. Entering the background (hidden, suspended or quitting)
    // refreshes the favourites file; the others only write their name to the console.
    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidBecomeActive();
    void applicationWillTerminate();

    platform::ui::Window* window() const { return window_.get(); }
    // The root layout screen, whichever module made it.
    LayoutScreen* layoutScreen() const { return viewController_.get(); }
    platform::ui::NavigationController* navigationController() const { return navigationController_.get(); }
    appwidgets::ScaleAnimation* scaleAnimationController() const { return scaleAnimation_.get(); }

    // The shared state (current user, collections, register server, pass phrase...).
    appcore::AppState& state() const { return *state_; }
    std::string currentUser() const;
    // The per-user stores follow the user. Once launched, a switch to another user (ASCII letter
    // case aside) first checks that user's store files (checkStoresOfUser; one alert over the
    // window when any was set aside or is missing).
    void setCurrentUser(std::string user);
    std::string encryptKey() const;

    // What the screens stand on.
    platform::NotificationCenter& center() const { return *center_; }
    platform::MainQueue& queue() const { return *queue_; }
    platform::Config& config() const { return *config_; }
    platform::UserDefaults& defaults() const { return *defaults_; }
    devices::PortalService& portal() const { return *portal_; }

    // The configured user name of every cloud camera ("cloud_device_username"; "cloudaccount"
    // when missing or not 12 lower-case letters).
    std::string cloudDeviceUsername() const;

    // Device rolling (the delegate owns it).
    approlling::DeviceRollingDelegate& rolling() { return *rolling_; }
    void initDeviceRolling();
    void releaseDeviceRolling();
    // releaseDeviceRolling, then initDeviceRolling: the engine starts again with the register
    // server held at this moment.
    void restartRolling();
    static int deviceTypeOfDeviceID(std::string_view deviceID);

    // The end of a sign-in: when a layout screen is the navigation root, pops back to it and
    // reloads it; otherwise pushes a new layout screen. Animated as asked.
    void showLayoutAfterSignIn(bool animated);
    // The end of a sign-out: the current user becomes the local user again
    // (AppState::kDefaultUser), and the layout shows that user's devices as after a sign-in.
    void showLayoutAfterSignOut(bool animated);
    // The sign-out entry of a layout screen while an account is signed in: pushes the about
    // screen on `from`'s stack (as its about button does) and asks there how to sign out; a
    // Cancel pops it again, back to `from`.
    // Nothing without a registered about screen that can ask.
    void showSignOutFrom(platform::ui::ViewController& from);

    // The screens of other modules, registered by the program entry (or a test).
    static void setLayoutScreenFactory(LayoutScreenFactory factory);
    static const LayoutScreenFactory& layoutScreenFactory();
    static void setSignInScreenFactory(ScreenFactory factory);
    static const ScreenFactory& signInScreenFactory();
    static void setTechSupportScreenFactory(ScreenFactory factory);
    static const ScreenFactory& techSupportScreenFactory();
    // The single-camera screen: the live view registers it, so that the layout screen opens it
    // for a tile without the shell linking the live view. Without a factory, an empty screen of
    // that role.
    static void setSingleViewFactory(SingleViewFactory factory);
    static std::shared_ptr<SingleScreen> makeSingleView(std::int64_t index, const std::string& group);
    // The configuration screen of a device, registered by the adding module so that the live and
    // playback screens open it without linking it. nullptr when none is registered.
    static void setDeviceConfigFactory(DeviceConfigFactory factory);
    static std::shared_ptr<platform::ui::ViewController> makeDeviceConfig(const std::string& deviceID);
    // The playback module's screen does not derive from PlaybackScreen (its module does not link
    // the delegate), so the program tells the transition delegate which screens are playback
    // screens too (beside PlaybackScreen and its subclasses, which always are).
    static void setPlaybackScreenTest(std::function<bool(const platform::ui::ViewController*)> test);
    static bool isPlaybackScreen(const platform::ui::ViewController* controller);
    // Pushes the registered sign-in screen; false when none is registered.
    bool openSignIn(bool animated);
    // The about screen (the layout screen's about button and sign-out entry) and the debug
    // settings screen (the sign-in screen's reserved user name), registered by the program.
    static void setAboutScreenFactory(AboutScreenFactory factory);
    static void setDebugSettingsScreenFactory(DebugSettingsScreenFactory factory);

    // The registered about screen with this window's interface file ("AboutViewControlleriPad"
    // on a pad); nullptr when none is registered.
    std::shared_ptr<platform::ui::ViewController> makeAboutViewController();
    // The about button of a layout screen: clears `from`'s title (the about screen's back
    // button reads it), then pushes the about screen on `from`'s navigation stack. Nothing
    // without a registered about screen.
    void showAboutFrom(platform::ui::ViewController& from);
    // The registered debug settings screen, in a debug-settings build only and for exactly the
    // reserved user name; nullptr otherwise (and when none is registered).
    std::shared_ptr<platform::ui::ViewController> debugSettingsScreenForUserName(std::string_view typed);

    // The transition delegate: the scale animator for the layout screen (any LayoutScreen) to and
    // from the single-camera or playback screen (subclasses and registered playback screens
    // count), none otherwise.
    platform::ui::AnimatedTransitioning* animationControllerForOperation(platform::ui::NavigationController* nav,
                                                                         platform::ui::NavigationOperation operation,
                                                                         platform::ui::ViewController* from,
                                                                         platform::ui::ViewController* to) override;

    // Qt's application states, joined with the window's: a minimised or hidden window, or a
    // hidden or suspended application, resigns and enters the background (posting the
    // application notifications); coming back enters the foreground and becomes active. Losing
    // the focus to another program (Qt's "inactive") changes nothing. Quitting enters the
    // background (unless already there), then terminates.
    void applicationStateChanged(Qt::ApplicationState state);
    void applicationAboutToQuit();

    // The reachability handler: status 0 shows the no-connection alert for 2.0 s; 1, 2 and any
    // other value do nothing.
    void reachabilityChanged(const platform::Notification& notification);
    // The alerts it showed that are still on screen.
    int visibleReachabilityAlerts() const;

    // The store files launch and the user switches since found unreadable and set aside (see
    // StoreCheck.h), and the latest alert that told the user which (one for each check that found
    // any; nullptr when there were none, or once they are gone).
    const std::vector<DamagedStore>& damagedStores() const;
    appwidgets::QNTRAlertView* damagedStoresAlert() const;

    // The facilities launch started (tests inject statuses through the monitor).
    platform::Reachability& reachability() const;
    platform::SystemSound& systemSound() const;
    platform::ScreenAwake& screenAwake() const;
    platform::CrashReporter& crashReporter() const;

    // The shutter click, as launch loads it.
    static std::string shutterSoundFile();

private:
    // One alert over the window naming the stores a check set aside; nothing when there are none.
    void tellDamagedStores(std::vector<DamagedStore> found);
    // One warning alert with the text, as damaged stores are told.
    void tellTrouble(const QString& text);
    // Loads the current user's certificate pins after a user switch, telling the user when some
    // were lost.
    void loadPins();

    struct Impl;
    std::unique_ptr<Impl> impl_;

    appcore::AppState* state_;
    platform::NotificationCenter* center_;
    platform::MainQueue* queue_;
    platform::Config* config_;
    platform::UserDefaults* defaults_;
    devices::PortalService* portal_;

    std::unique_ptr<platform::ui::Window> window_;
    std::shared_ptr<LayoutScreen> viewController_;
    std::shared_ptr<platform::ui::NavigationController> navigationController_;
    std::unique_ptr<appwidgets::ScaleAnimation> scaleAnimation_;
    std::unique_ptr<approlling::DeviceRollingDelegate> rolling_;
};

}  // namespace appshell
