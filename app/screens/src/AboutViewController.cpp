/*
 * Shows the settings screen and carries a sign-out from the question to the clearing of local
 * account data. The buttons open other screens or raise the log-out alert, whose answer reaches
 * logout() with the choice about the password. The portal's reply comes back as a notification,
 * observed from viewWillAppear until viewWillDisappear or destruction. Success and failure share
 * handleLogout(), so the local sign-out is carried out even when the portal reports a failure.
 * That step needs the choice logout() stored, and clears the collections between releasing and
 * restarting device rolling.
 */
#include "AboutViewController.h"

#include "AppState.h"
#include "PortalService.h"
#include "QNTRModalProgressView.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Nib.h"

#include <QVBoxLayout>

#include <utility>

namespace appscreens {

namespace {

// The parent owns the button through Qt, so callers keep a plain pointer and never delete it. An
// empty title is accepted: loadView passes {} for three buttons and viewDidLoad fills them in.
platform::ui::Button* makeButton(QWidget* parent, const char* name, const QString& title) {
    auto* button = new platform::ui::Button(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setTitle(title);
    button->setMinimumHeight(44);
    applyTextStyle(button);
    return button;
}

}  // namespace

QString AboutViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("AboutViewController"));
}

AboutViewController::AboutViewController(QString nibName, ScreenServices services)
    : ViewController(std::move(nibName)), services_(std::move(services)) {
    loadResources();
    // One settings controller is built here and reused each time the settings open. It takes the
    // defaults by reference, so services_.defaults must already be non-null at construction.
    appSettings_ = std::make_shared<AppSettingsViewController>(*services_.defaults);
    appSettings_->setDelegate(this);
}

AboutViewController::~AboutViewController() { stopObserving(); }

void AboutViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(nibName());
    root->setProperty("uiRole", QStringLiteral("window"));
    applyScreenStyle(root);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    version = new QLabel(root);
    version->setObjectName(QStringLiteral("version"));
    version->setAlignment(Qt::AlignCenter);
    applyTextStyle(version);
    tutorialButton = makeButton(root, "tutorialButton", {});
    settingsButton = makeButton(root, "settingsButton", {});
    techSupportButton = makeButton(root, "techSupportButton", {});
    logoutButton = makeButton(root, "logoutButton", localized(QStringLiteral("log_out")));
    layout->addWidget(version);
    layout->addSpacing(12);
    layout->addWidget(tutorialButton);
    layout->addWidget(settingsButton);
    layout->addWidget(techSupportButton);
    layout->addStretch(1);
    layout->addWidget(logoutButton);
    // With root as the context object, Qt drops these connections when the view is destroyed.
    QObject::connect(tutorialButton, &QPushButton::clicked, root, [this] { tutorialButtonDidTouch(); });
    QObject::connect(settingsButton, &QPushButton::clicked, root, [this] { settingsButtonDidTouch(); });
    QObject::connect(techSupportButton, &QPushButton::clicked, root, [this] { techSupportDidTouch(); });
    QObject::connect(logoutButton, &QPushButton::clicked, root, [this] { startLogout(); });
    setView(root);
}

void AboutViewController::viewDidLoad() {
    tutorialButton->setTitle(localized(QStringLiteral("TUTORIAL")));
    settingsButton->setTitle(localized(QStringLiteral("app_settings")));
    techSupportButton->setTitle(localized(QStringLiteral("technical_support")));
    version->setText(applicationVersion());
}

void AboutViewController::viewWillAppear(bool /*animated*/) {
    // Set on each appearance because techSupportDidTouch() blanks the title before it pushes its
    // form.
    setTitle(localized(QStringLiteral("Settings")));
    // Nobody to sign out while no account is signed in.
    logoutButton->setVisible(services_.defaults->boolean(kLoggedInKey).value_or(false));
    // If the screen appears twice without disappearing, the old observers go first; otherwise
    // their tokens would be overwritten and one reply would run handleLogout() twice.
    stopObserving();
    auto* center = services_.center;
    const void* portal = services_.portal;
    // The handler holds only a weak reference, so the observer does not keep this screen alive,
    // and a notification that finds it gone does nothing.
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto handler = [weak](const platform::Notification&) {
        if (auto self = std::static_pointer_cast<AboutViewController>(weak.lock()))
            self->handleLogout();
    };
    successToken_ = center->addObserver(std::string("LogoutSuccessNotification"), portal, nullptr, handler);
    failureToken_ = center->addObserver(std::string("LogoutFailureNotification"), portal, nullptr, handler);
}

void AboutViewController::viewWillDisappear(bool /*animated*/) { stopObserving(); }

void AboutViewController::stopObserving() {
    if (services_.center == nullptr)
        return;
    if (successToken_.valid())
        services_.center->removeObserver(successToken_);
    if (failureToken_.valid())
        services_.center->removeObserver(failureToken_);
    // Resetting the tokens lets this run repeatedly, as it does when viewWillDisappear is followed
    // by the destructor.
    successToken_ = {};
    failureToken_ = {};
}

void AboutViewController::techSupportDidTouch() {
    if (!services_.makeTechSupport || navigationController() == nullptr)
        return;
    auto form = services_.makeTechSupport();
    if (!form)
        return;
    // Blanked only once a form exists, so the early returns above leave the title intact.
    setTitle(QString());
    navigationController()->pushViewController(std::move(form), true);
}

void AboutViewController::tutorialButtonDidTouch() {
    auto walkthrough = std::make_shared<appwidgets::WalkthroughViewController>(
        platform::ui::nib::nameForIdiom(QStringLiteral("WalkthroughViewController")));
    walkthrough->setDelegate(this);
    walkthrough->setSkipButtonTitle(localized(QStringLiteral("BACK")));
    presentViewController(std::move(walkthrough), true);
}

void AboutViewController::walkthroughDidSkip() { dismissViewController(true); }

void AboutViewController::settingsButtonDidTouch() {
    // Each opening wraps the same appSettings_ in a new navigation controller;
    // settingsViewControllerDidEnd() dismisses it.
    auto nav = std::make_shared<platform::ui::NavigationController>(appSettings_);
    appSettings_->setShowCreditsFooter(false);
    appSettings_->setShowDoneButton(true);
    presentViewController(std::move(nav), true);
}

void AboutViewController::settingsViewControllerDidEnd(AppSettingsViewController* /*sender*/) {
    dismissViewController(true);
}

void AboutViewController::back() {
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
}

// The order of the labels decides the outcome: the first button keeps the password, the second
// removes it and the third cancels. A new label must keep this order in step with the clicked...
// callbacks.
void AboutViewController::startLogout() {
    returnOnCancel_ = false;
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        std::nullopt, QImage(), localized(QStringLiteral("are_you_sure_you_want_to_log_out")), this,
        {localized(QStringLiteral("log_out_save_password")), localized(QStringLiteral("log_out_remove_password")),
         localized(QStringLiteral("CANCEL"))});
    if (alert == nullptr)
        return;
    logoutAlert_ = alert;
    alert->show();
}

void AboutViewController::askLogoutForEntry() {
    startLogout();
    // Must follow startLogout(), which resets the flag to false.
    returnOnCancel_ = logoutAlert_ != nullptr;
}

void AboutViewController::clickedFirstButton(appwidgets::QNTRAlertView* /*alert*/) {
    returnOnCancel_ = false;
    logout(false);
}

void AboutViewController::clickedSecondButton(appwidgets::QNTRAlertView* /*alert*/) {
    returnOnCancel_ = false;
    logout(true);
}

// The exchange reads and clears the flag together, so one question pops the screen at most once.
// After askLogoutForEntry() the flag is true and Cancel goes back; after the log-out button it is
// false and Cancel leaves the screen in place.
void AboutViewController::clickedThirdButton(appwidgets::QNTRAlertView* /*alert*/) {
    // The user never asked for this screen, only for the question: they go back where they were.
    if (!std::exchange(returnOnCancel_, false))
        return;
    auto* nav = navigationController();
    // Popping removes whatever is on top, so it is done only while that is this screen.
    if (nav != nullptr && nav->topViewController() == this)
        nav->popViewControllerAnimated(true);
}

void AboutViewController::logout(bool cleanPassword) {
    // Stored because the reply arrives later through a notification handler that carries no such
    // argument.
    shouldCleanPassword_ = cleanPassword;
    appwidgets::QNTRModalProgressView::show();
    services_.portal->logout();
}

void AboutViewController::handleLogout() {
    appwidgets::QNTRModalProgressView::dismiss();
    auto& defaults = *services_.defaults;
    defaults.set(kLoggedInKey, false);
    if (shouldCleanPassword_) {
        // Read before the name is blanked below, since it identifies the keychain item. The name
        // is lowercased for the lookup, so "Bob" deletes the item of "bob". When the password is
        // kept, the stored user name stays too.
        const auto user = defaults.string(kUsernameKey).value_or("");
        // Without an account there is no item to name: nothing is deleted.
        if (!user.empty())
            platform::Keychain::deletePassword(platform::Paths::bundleIdentifier(),
                                               appcore::AppState::lowercaseAscii(user));
        defaults.set(kUsernameKey, std::string());
    }
    defaults.synchronize();
    // Device rolling restarts; while no engine runs (none can file a route of the old account
    // any more), the signed-out account's device passwords and routes are forgotten, so they
    // cannot serve the next account.
    if (services_.releaseRolling)
        services_.releaseRolling();
    // Only the device passwords and routes are emptied; the camera collection is left as it is.
    services_.state->withCollections([](auto& /*cameras*/, auto& auths, auto& rollings) {
        auths.clear();
        rollings.clear();
    });
    if (services_.initRolling)
        services_.initRolling();
    // Back to the local user: its stores hold the devices the grid shows again.
    if (services_.showLayoutAfterSignOut) {
        services_.showLayoutAfterSignOut();
        return;
    }
    // Used only when no showLayoutAfterSignOut callback is set: the default user becomes current
    // before the root screen is shown again.
    services_.state->setCurrentUser(appcore::AppState::kDefaultUser);
    if (auto* nav = navigationController())
        nav->popToRootViewControllerAnimated(true);
}

}  // namespace appscreens
