#include "AppDelegate.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "FavoriteCameraInfoManager.h"
#include "PortalService.h"
#include "platform/Config.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Theme.h"

#include <QGuiApplication>
#include <QScreen>

#include <cctype>
#include <iostream>

namespace appshell {

namespace {

AppDelegate* gShared = nullptr;

ScreenFactory& signInFactory() {
    static ScreenFactory factory;
    return factory;
}
ScreenFactory& techSupportFactory() {
    static ScreenFactory factory;
    return factory;
}

void console(const char* line) { std::cout << line << std::endl; }

QSize defaultWindowSize() {
    if (auto* screen = QGuiApplication::primaryScreen())
        return screen->availableSize();
    return {1024, 768};
}

}  // namespace

struct AppDelegate::Impl {};

AppDelegate::AppDelegate() : AppDelegate(Environment{}) {}

AppDelegate::AppDelegate(Environment environment)
    : impl_(std::make_unique<Impl>()),
      state_(environment.state ? environment.state : &appcore::AppState::shared()),
      center_(environment.center ? environment.center : &platform::NotificationCenter::defaultCenter()),
      queue_(environment.queue ? environment.queue : &platform::MainQueue::main()),
      config_(environment.config ? environment.config : &platform::Config::shared()),
      defaults_(environment.defaults ? environment.defaults : &platform::UserDefaults::standard()),
      portal_(environment.portal ? environment.portal : &devices::PortalService::sharedService()) {
    auto services = environment.rollingServices ? *environment.rollingServices
                                                : approlling::DeviceRollingDelegate::defaultServices();
    rolling_ = std::make_unique<approlling::DeviceRollingDelegate>(*state_, *center_, std::move(services));
    (void)environment.windowSize;
    gShared = this;
}

AppDelegate::~AppDelegate() {
    if (gShared == this)
        gShared = nullptr;
}

AppDelegate* AppDelegate::shared() { return gShared; }

bool AppDelegate::didFinishLaunching() {
    console("didFinishLaunchingWithOptions");
    platform::ui::Theme::apply(platform::ui::Theme::standard());
    state_->setIdleSeconds(0);
    state_->withCollections([](auto& cameras, auto& auths, auto& rollings) {
        cameras = {};
        auths = {};
        rollings = {};
    });
    state_->setCurrentUser(appcore::AppState::kDefaultUser);
    window_ = std::make_unique<platform::ui::Window>(defaultWindowSize());
    viewController_ = std::make_shared<LayoutViewController>();
    navigationController_ = std::make_shared<platform::ui::NavigationController>(viewController_);
    scaleAnimation_ = std::make_unique<appwidgets::ScaleAnimation>(navigationController_.get());
    navigationController_->setDelegate(this);
    window_->setRootViewController(navigationController_);
    window_->makeKeyAndVisible();
    return true;
}

void AppDelegate::applicationWillResignActive() { console("applicationWillResignActive"); }
void AppDelegate::applicationDidEnterBackground() {
    console("applicationDidEnterBackground");
    devices::FavoriteCameraInfoManager::refresh();
}
void AppDelegate::applicationWillEnterForeground() { console("applicationWillEnterForeground"); }
void AppDelegate::applicationDidBecomeActive() { console("applicationDidBecomeActive"); }
void AppDelegate::applicationWillTerminate() { console("applicationWillTerminate"); }

std::string AppDelegate::currentUser() const { return state_->currentUser(); }
void AppDelegate::setCurrentUser(std::string user) { state_->setCurrentUser(std::move(user)); }
std::string AppDelegate::encryptKey() const { return state_->encryptKey(); }

std::string AppDelegate::cloudDeviceUsername() const {
    const std::string kDefault(platform::Config::kDefaultCloudDeviceUsername);
    const auto value = config_->string(platform::Config::kCloudDeviceUsername);
    if (!value || value->size() != 12)
        return kDefault;
    for (const char c : *value) {
        if (c < 'a' || c > 'z')
            return kDefault;
    }
    return *value;
}

void AppDelegate::initDeviceRolling() { rolling_->initDeviceRolling(); }
void AppDelegate::releaseDeviceRolling() { rolling_->releaseDeviceRolling(); }
void AppDelegate::restartRolling() {
    releaseDeviceRolling();
    initDeviceRolling();
}
int AppDelegate::deviceTypeOfDeviceID(std::string_view deviceID) {
    return approlling::DeviceRollingDelegate::deviceTypeOfDeviceID(deviceID);
}

void AppDelegate::showLayoutAfterSignIn(bool animated) {
    auto* nav = navigationController_.get();
    if (nav == nullptr)
        return;
    const auto& stack = nav->viewControllers();
    if (!stack.empty()) {
        if (auto layout = std::dynamic_pointer_cast<LayoutViewController>(stack.front())) {
            nav->popToRootViewControllerAnimated(animated);
            layout->reloadGroups();
            return;
        }
    }
    nav->pushViewController(std::make_shared<LayoutViewController>(), animated);
}

void AppDelegate::setSignInScreenFactory(ScreenFactory factory) { signInFactory() = std::move(factory); }
const ScreenFactory& AppDelegate::signInScreenFactory() { return signInFactory(); }
void AppDelegate::setTechSupportScreenFactory(ScreenFactory factory) { techSupportFactory() = std::move(factory); }
const ScreenFactory& AppDelegate::techSupportScreenFactory() { return techSupportFactory(); }

bool AppDelegate::openSignIn(bool animated) {
    if (!navigationController_ || !signInFactory())
        return false;
    auto screen = signInFactory()();
    if (!screen)
        return false;
    navigationController_->pushViewController(std::move(screen), animated);
    return true;
}

std::shared_ptr<platform::ui::ViewController> AppDelegate::makeAboutViewController() { return nullptr; }

std::shared_ptr<platform::ui::ViewController> AppDelegate::debugSettingsScreenForUserName(std::string_view) {
    return nullptr;
}

platform::ui::AnimatedTransitioning* AppDelegate::animationControllerForOperation(
    platform::ui::NavigationController*, platform::ui::NavigationOperation, platform::ui::ViewController*,
    platform::ui::ViewController*) {
    return nullptr;
}

void AppDelegate::reachabilityChanged(const platform::Notification&) {}
int AppDelegate::visibleReachabilityAlerts() const { return 0; }

}  // namespace appshell
