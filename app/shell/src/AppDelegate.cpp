#include "AppDelegate.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "DebugBuild.h"
#include "DeviceTLSPolicy.h"
#include "FavoriteCameraInfoManager.h"
#include "PortalService.h"
#include "QNTRAlertView.h"
#include "TidewellLog.h"
#include "platform/Config.h"
#include "platform/CrashReporter.h"
#include "platform/Keychain.h"
#include "platform/MainQueue.h"
#include "platform/Reachability.h"
#include "platform/ScreenAwake.h"
#include "platform/SystemSound.h"
#include "platform/UserDefaults.h"
#include "platform/ui/ApplicationActivity.h"
#include "platform/ui/EscapeKey.h"
#include "platform/ui/Images.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Theme.h"

#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QScreen>

#include <iterator>
#include <vector>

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
LayoutScreenFactory& layoutScreenFactoryRef() {
    static LayoutScreenFactory factory;
    return factory;
}
AboutScreenFactory& aboutFactory() {
    static AboutScreenFactory factory;
    return factory;
}
DebugSettingsScreenFactory& debugSettingsFactory() {
    static DebugSettingsScreenFactory factory;
    return factory;
}

// The registered layout screen, or an empty screen of that role when none is registered (or the
// factory gives none).
std::shared_ptr<LayoutScreen> makeLayoutScreen(const QString& nibName) {
    if (const auto& factory = layoutScreenFactoryRef()) {
        if (auto screen = factory(nibName))
            return screen;
    }
    return std::make_shared<LayoutScreen>(nibName);
}

SingleViewFactory& singleViewFactory() {
    static SingleViewFactory factory;
    return factory;
}

DeviceConfigFactory& deviceConfigFactory() {
    static DeviceConfigFactory factory;
    return factory;
}

std::function<bool(const platform::ui::ViewController*)>& playbackScreenTest() {
    static std::function<bool(const platform::ui::ViewController*)> test;
    return test;
}

// The about screen's interface file for the window's idiom.
QString aboutNibName(const platform::ui::Window* window) {
    return window && window->idiom() == platform::ui::Idiom::Pad ? QStringLiteral("AboutViewControlleriPad")
                                                                 : QStringLiteral("AboutViewController");
}

// The application's life-cycle lines: normal events, on the one log at its most detailed level.
void console(const char* line) { TidewellLog_Print("app", QNTR::Log::kInfo, "%s", line); }

QSize defaultWindowSize() {
    if (auto* screen = QGuiApplication::primaryScreen())
        return screen->availableSize();
    return {1024, 768};
}

template <class T>
bool isA(const platform::ui::ViewController* controller) {
    return dynamic_cast<const T*>(controller) != nullptr;
}

}  // namespace

struct AppDelegate::Impl {
    std::optional<QSize> windowSize;
    std::shared_ptr<platform::Reachability> reachability;
    std::shared_ptr<platform::CrashReporter> crashReporter;
    std::shared_ptr<platform::ScreenAwake> screenAwake;
    std::shared_ptr<platform::SystemSound> systemSound;
    std::string shutterSound;
    platform::NotificationCenter::Token reachabilityToken;
    std::vector<QPointer<appwidgets::QNTRAlertView>> reachabilityAlerts;
    std::vector<DamagedStore> damagedStores;
    std::vector<QPointer<appwidgets::QNTRAlertView>> damagedStoresAlerts;
    std::unique_ptr<QObject> appConnections;
    std::unique_ptr<platform::ui::ApplicationActivity> activity;
    QPointer<platform::ui::EscapeKey> escapeKey;
    bool launched = false;
};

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
    rolling_ = std::make_unique<approlling::DeviceRollingDelegate>(*state_, *center_, std::move(services),
                                                                   std::move(environment.rollingSettings), queue_);
    impl_->windowSize = environment.windowSize;
    impl_->reachability = environment.reachability ? environment.reachability
                                                   : std::make_shared<platform::Reachability>(*center_, *queue_);
    impl_->crashReporter =
        environment.crashReporter ? environment.crashReporter : std::make_shared<platform::LoggingCrashReporter>();
    impl_->screenAwake = environment.screenAwake
                             ? environment.screenAwake
                             : std::make_shared<platform::ScreenAwake>("Orvisto", "showing live video");
    impl_->systemSound = environment.systemSound ? environment.systemSound : std::make_shared<platform::SystemSound>();
    impl_->shutterSound = environment.shutterSound.value_or(shutterSoundFile());
    gShared = this;
}

AppDelegate::~AppDelegate() {
    impl_->appConnections.reset();
    impl_->activity.reset();
    if (impl_->reachabilityToken.valid())
        center_->removeObserver(impl_->reachabilityToken);
    impl_->reachability->stopNotifier();
    impl_->screenAwake->release();
    rolling_->releaseDeviceRolling();
    for (auto& alert : impl_->reachabilityAlerts) {
        if (alert)
            delete alert.data();
    }
    for (auto& alert : impl_->damagedStoresAlerts) {
        if (alert)
            delete alert.data();
    }
    if (navigationController_)
        navigationController_->setDelegate(nullptr);
    window_.reset();
    navigationController_.reset();
    viewController_.reset();
    if (gShared == this)
        gShared = nullptr;
}

AppDelegate* AppDelegate::shared() { return gShared; }

std::string AppDelegate::shutterSoundFile() { return std::string(TIDEWELL_SOUNDS_DIR) + "/photoShutter.wav"; }

bool AppDelegate::didFinishLaunching() {
    if (impl_->launched)
        return true;
    impl_->launched = true;
    console("didFinishLaunchingWithOptions");

    // Secrets kept in the keychain file while no Secret Service answered move into one that
    // answers now; the log says where they live.
    platform::Keychain::startUp();

    // The at-rest pass phrase: the one kept from earlier runs, or a new one on the first run.
    // When the keychain fails it stays empty and the file store refuses encrypted files rather
    // than writing them under a key no later run could know.
    const bool keychainFailed = state_->loadEncryptKey() == appcore::AppState::EncryptKeyStatus::Failed;
    if (keychainFailed)
        TidewellLog_Print("app", QNTR::Log::kError,
                          "the at-rest pass phrase could not be read or kept; encrypted files are unavailable");

    // Before any screen reads a store: stores that cannot be read are set aside (the user hears
    // of them once the window shows), and interrupted saves' temporaries go.
    std::vector<DamagedStore> damagedAtStart = checkStoresAtStart(appcore::AppState::kDefaultUser, *defaults_);

    impl_->reachabilityToken =
        center_->addObserver(std::string(platform::Reachability::kChangedNotification), nullptr, queue_,
                             [this](const platform::Notification& n) { reachabilityChanged(n); });

    // A missing or damaged click leaves the identifier at 0: the snapshot buttons play nothing.
    state_->setTickSound(impl_->systemSound->createSystemSound(impl_->shutterSound));

    // The screens above load their texts when the program registers them (after the widgets'
    // own, which they load first); the theme follows every table.
    appwidgets::loadResources();
    platform::ui::Theme::apply(platform::ui::Theme::standard());

    window_ = std::make_unique<platform::ui::Window>(impl_->windowSize.value_or(defaultWindowSize()));
    window_->setWindowTitle(QStringLiteral("Orvisto"));

    state_->setIdleSeconds(0);
    state_->withCollections([](auto& cameras, auto& auths, auto& rollings) {
        cameras.clear();
        auths.clear();
        rollings.clear();
    });
    state_->setCurrentUser(appcore::AppState::kDefaultUser);
    // The user's certificate pins before any connection: a device that shows another certificate
    // than it did in an earlier run is refused before anything is sent to it.
    std::size_t lostPins = 0;
    devices::loadDevicePins(&lostPins);
    // Every launch starts without a debug register server and with the configured portal.
    state_->setRegisterServerIP(std::nullopt);
    state_->setRegisterServerPort(0);
    approlling::DeviceRollingDelegate::applyRegisterServerConfig(*state_, *config_);
    // A register server in the configuration starts device rolling with the application (the
    // debug settings screen starts it when a developer sets one later).
    if (state_->registerServerIP())
        rolling_->initDeviceRolling();
    portal_->setPortalServerURL(config_->string(platform::Config::kPortalServerURL)
                                    .value_or(std::string(devices::PortalService::kDefaultPortalServerURL)));

    const auto nib = window_->idiom() == platform::ui::Idiom::Pad ? QStringLiteral("LayoutViewControlleriPad")
                                                                  : QStringLiteral("LayoutViewController");
    viewController_ = makeLayoutScreen(nib);
    navigationController_ = std::make_shared<platform::ui::NavigationController>(viewController_);
    scaleAnimation_ = std::make_unique<appwidgets::ScaleAnimation>(navigationController_.get());
    navigationController_->setDelegate(this);
    window_->setRootViewController(navigationController_);
    window_->makeKeyAndVisible();

    tellDamagedStores(std::move(damagedAtStart));
    // Without the keychain no encrypted store opens: the program goes on without the saved
    // cameras (nothing is sent to them) and leaves the keychain as it is, so the user must hear
    // why the cameras are gone.
    if (keychainFailed)
        tellTrouble(appwidgets::localized(QStringLiteral("keychain_unreadable")));
    if (lostPins > 0)
        tellTrouble(appwidgets::localized(QStringLiteral("certificate_pins_lost")));

    impl_->screenAwake->inhibit();
    impl_->reachability->startNotifier();
    impl_->crashReporter->start();

    // Escape leaves whatever is in front (a screen, a popover, an alert) by its Back or Cancel.
    impl_->escapeKey = new platform::ui::EscapeKey(
        *window_, {appwidgets::localized(QStringLiteral("BACK")), appwidgets::localized(QStringLiteral("CANCEL"))});
    // The screens stop streaming while the window is minimised or hidden and start again when
    // it comes back: the activity posts the application notifications they observe.
    impl_->activity = std::make_unique<platform::ui::ApplicationActivity>(
        window_.get(), *center_,
        platform::ui::ApplicationActivity::Hooks{
            [this] { applicationWillResignActive(); }, [this] { applicationDidEnterBackground(); },
            [this] { applicationWillEnterForeground(); }, [this] { applicationDidBecomeActive(); }});
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        impl_->appConnections = std::make_unique<QObject>();
        QObject::connect(app, &QCoreApplication::aboutToQuit, impl_->appConnections.get(),
                         [this] { applicationAboutToQuit(); });
    }

    // An account that stayed signed in: the sign-in screen's start-up check signs in silently.
    if (defaults_->boolean("logged_in").value_or(false))
        openSignIn(false);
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

void AppDelegate::applicationStateChanged(Qt::ApplicationState state) {
    if (impl_->activity)
        impl_->activity->setApplicationState(state);
}

void AppDelegate::applicationAboutToQuit() {
    // Quitting enters the background once (unless the window already went there), then ends;
    // the window closing with the program is no further trip to the background.
    const bool wasActive = impl_->activity && impl_->activity->active();
    if (impl_->activity)
        impl_->activity->detach();
    if (wasActive || !impl_->activity)
        applicationDidEnterBackground();
    // A store first written in this run is known to the next start, should it be lost with its note.
    witnessStoresOfUser(state_->currentUser(), *defaults_);
    applicationWillTerminate();
}

std::string AppDelegate::currentUser() const { return state_->currentUser(); }
void AppDelegate::setCurrentUser(std::string user) {
    // The per-user stores change with the user. The new user's files are read before any screen
    // reads them: one damaged since the start is set aside and told now, instead of refusing every
    // save of this user's changes until the next start.
    if (impl_->launched &&
        appcore::AppState::lowercaseAscii(user) != appcore::AppState::lowercaseAscii(state_->currentUser())) {
        witnessStoresOfUser(state_->currentUser(), *defaults_);
        tellDamagedStores(checkStoresOfUser(user, *defaults_));
    }
    state_->setCurrentUser(std::move(user));
    // The pins follow the user, like the records they belong to.
    if (impl_->launched)
        loadPins();
}

void AppDelegate::loadPins() {
    std::size_t lost = 0;
    devices::loadDevicePins(&lost);
    if (lost > 0)
        tellTrouble(appwidgets::localized(QStringLiteral("certificate_pins_lost")));
}

void AppDelegate::tellTrouble(const QString& text) {
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        std::nullopt, platform::ui::images::imageNamed(QStringLiteral("icon_warning.png")), text, nullptr,
        {appwidgets::localized(QStringLiteral("OK"))});
    if (alert == nullptr)
        return;
    std::erase_if(impl_->damagedStoresAlerts, [](const auto& a) { return a.isNull(); });
    impl_->damagedStoresAlerts.emplace_back(alert);
    alert->show();
}

void AppDelegate::tellDamagedStores(std::vector<DamagedStore> found) {
    if (found.empty())
        return;
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        std::nullopt, platform::ui::images::imageNamed(QStringLiteral("icon_warning.png")), damagedStoresMessage(found),
        nullptr, {appwidgets::localized(QStringLiteral("OK"))});
    impl_->damagedStores.insert(impl_->damagedStores.end(), std::make_move_iterator(found.begin()),
                                std::make_move_iterator(found.end()));
    if (alert == nullptr)
        return;
    std::erase_if(impl_->damagedStoresAlerts, [](const auto& a) { return a.isNull(); });
    impl_->damagedStoresAlerts.emplace_back(alert);
    alert->show();
}

std::string AppDelegate::encryptKey() const { return state_->encryptKey(); }

std::string AppDelegate::cloudDeviceUsername() const {
    const std::string fallback(platform::Config::kDefaultCloudDeviceUsername);
    const auto value = config_->string(platform::Config::kCloudDeviceUsername);
    if (!value || value->size() != 12)
        return fallback;
    for (const char c : *value) {
        if (c < 'a' || c > 'z')
            return fallback;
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
        if (auto layout = std::dynamic_pointer_cast<LayoutScreen>(stack.front())) {
            // The reload comes first: the pop makes the screen appear at once, and its appearance
            // must already read the new user's groups.
            layout->reloadForCurrentUser();
            nav->popToRootViewControllerAnimated(animated);
            return;
        }
    }
    const auto nib = window_ && window_->idiom() == platform::ui::Idiom::Pad
                         ? QStringLiteral("LayoutViewControlleriPad")
                         : QStringLiteral("LayoutViewController");
    nav->pushViewController(makeLayoutScreen(nib), animated);
}

void AppDelegate::showLayoutAfterSignOut(bool animated) {
    // The per-user stores follow the current user: the local devices come back with it.
    setCurrentUser(appcore::AppState::kDefaultUser);
    showLayoutAfterSignIn(animated);
}

void AppDelegate::setLayoutScreenFactory(LayoutScreenFactory factory) { layoutScreenFactoryRef() = std::move(factory); }
const LayoutScreenFactory& AppDelegate::layoutScreenFactory() { return layoutScreenFactoryRef(); }

void AppDelegate::setSignInScreenFactory(ScreenFactory factory) { signInFactory() = std::move(factory); }
const ScreenFactory& AppDelegate::signInScreenFactory() { return signInFactory(); }
void AppDelegate::setTechSupportScreenFactory(ScreenFactory factory) { techSupportFactory() = std::move(factory); }
const ScreenFactory& AppDelegate::techSupportScreenFactory() { return techSupportFactory(); }

void AppDelegate::setSingleViewFactory(SingleViewFactory factory) { singleViewFactory() = std::move(factory); }

std::shared_ptr<SingleScreen> AppDelegate::makeSingleView(std::int64_t index, const std::string& group) {
    if (singleViewFactory()) {
        if (auto screen = singleViewFactory()(index, group))
            return screen;
    }
    return std::make_shared<SingleScreen>();
}

void AppDelegate::setDeviceConfigFactory(DeviceConfigFactory factory) { deviceConfigFactory() = std::move(factory); }

std::shared_ptr<platform::ui::ViewController> AppDelegate::makeDeviceConfig(const std::string& deviceID) {
    return deviceConfigFactory() ? deviceConfigFactory()(deviceID) : nullptr;
}

void AppDelegate::setPlaybackScreenTest(std::function<bool(const platform::ui::ViewController*)> test) {
    playbackScreenTest() = std::move(test);
}

bool AppDelegate::isPlaybackScreen(const platform::ui::ViewController* controller) {
    if (controller == nullptr)
        return false;
    return isA<PlaybackScreen>(controller) || (playbackScreenTest() && playbackScreenTest()(controller));
}

bool AppDelegate::openSignIn(bool animated) {
    if (!navigationController_ || !signInFactory())
        return false;
    auto screen = signInFactory()();
    if (!screen)
        return false;
    navigationController_->pushViewController(std::move(screen), animated);
    return true;
}

void AppDelegate::setAboutScreenFactory(AboutScreenFactory factory) { aboutFactory() = std::move(factory); }
void AppDelegate::setDebugSettingsScreenFactory(DebugSettingsScreenFactory factory) {
    debugSettingsFactory() = std::move(factory);
}

std::shared_ptr<platform::ui::ViewController> AppDelegate::makeAboutViewController() {
    if (!aboutFactory())
        return nullptr;
    return aboutFactory()(*this, aboutNibName(window_.get())).screen;
}

void AppDelegate::showAboutFrom(platform::ui::ViewController& from) {
    auto* nav = from.navigationController();
    if (nav == nullptr)
        return;
    auto about = makeAboutViewController();
    if (!about)
        return;
    from.setTitle(QString());
    nav->pushViewController(std::move(about), true);
}

void AppDelegate::showSignOutFrom(platform::ui::ViewController& from) {
    auto* nav = from.navigationController();
    if (nav == nullptr || !aboutFactory())
        return;
    auto about = aboutFactory()(*this, aboutNibName(window_.get()));
    if (!about.screen || !about.startSignOut)
        return;
    from.setTitle(QString());
    nav->pushViewController(std::move(about.screen), true);
    about.startSignOut();
}

std::shared_ptr<platform::ui::ViewController> AppDelegate::debugSettingsScreenForUserName(std::string_view typed) {
    // The reserved name exists in debug-settings builds only, whatever was registered.
    if (!isDebugUserName(typed) || !debugSettingsFactory())
        return nullptr;
    return debugSettingsFactory()(*this);
}

platform::ui::AnimatedTransitioning* AppDelegate::animationControllerForOperation(
    platform::ui::NavigationController* /*nav*/, platform::ui::NavigationOperation operation,
    platform::ui::ViewController* from, platform::ui::ViewController* to) {
    const bool layoutToOther = isA<LayoutScreen>(from) && (isA<SingleScreen>(to) || isPlaybackScreen(to));
    const bool otherToLayout = isA<LayoutScreen>(to) && (isA<SingleScreen>(from) || isPlaybackScreen(from));
    if (!scaleAnimation_ || !(layoutToOther || otherToLayout))
        return nullptr;
    switch (operation) {
    case platform::ui::NavigationOperation::Push:
        scaleAnimation_->setType(appwidgets::BaseAnimation::kPush);
        return scaleAnimation_.get();
    case platform::ui::NavigationOperation::Pop:
        scaleAnimation_->setType(appwidgets::BaseAnimation::kPop);
        return scaleAnimation_.get();
    default:
        return nullptr;
    }
}

void AppDelegate::reachabilityChanged(const platform::Notification& notification) {
    const auto status = notification.userInfo[platform::Reachability::kStatusKey].asInt64();
    if (!status || *status != platform::Reachability::NotReachable)
        return;
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        std::nullopt, platform::ui::images::imageNamed(QStringLiteral("icon_warning.png")),
        appwidgets::localized(QStringLiteral("no_internet_connection")), nullptr, {});
    if (alert == nullptr)
        return;
    alert->setShouldTapToDismiss(true);
    alert->show();
    alert->dismissAfter(2.0);
    std::erase_if(impl_->reachabilityAlerts, [](const auto& a) { return a.isNull(); });
    impl_->reachabilityAlerts.emplace_back(alert);
}

int AppDelegate::visibleReachabilityAlerts() const {
    int visible = 0;
    for (const auto& alert : impl_->reachabilityAlerts) {
        if (alert && alert->isVisible())
            ++visible;
    }
    return visible;
}

const std::vector<DamagedStore>& AppDelegate::damagedStores() const { return impl_->damagedStores; }
appwidgets::QNTRAlertView* AppDelegate::damagedStoresAlert() const {
    for (auto it = impl_->damagedStoresAlerts.rbegin(); it != impl_->damagedStoresAlerts.rend(); ++it) {
        if (*it)
            return it->data();
    }
    return nullptr;
}

platform::Reachability& AppDelegate::reachability() const { return *impl_->reachability; }
platform::SystemSound& AppDelegate::systemSound() const { return *impl_->systemSound; }
platform::ScreenAwake& AppDelegate::screenAwake() const { return *impl_->screenAwake; }
platform::CrashReporter& AppDelegate::crashReporter() const { return *impl_->crashReporter; }

}  // namespace appshell
