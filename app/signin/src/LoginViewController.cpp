/*
 * Runs sign-in as a chain of portal requests answered by notifications: startLogin leads to
 * loginDidSuccess, that to startQueryCamera, and queryCameraDidSuccess stores the account's
 * devices before endLogin saves the account and opens the layout. startupCheck enters the chain at
 * its start or, with an unexpired cookie, at the camera query. The progress overlay stays up until
 * endLogin or a failure handler takes it down. Both requests share startTime, so a handler must
 * compute its elapsed time before the next request starts.
 */
#include "LoginViewController.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "CameraInfo.h"
#include "CookieManager.h"
#include "DebugBuild.h"
#include "LayoutSettingManager.h"
#include "PortalService.h"
#include "SignupViewController.h"
#include "TidewellLog.h"
#include "platform/CookieStorage.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/ui/EscapeKey.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Images.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace appsignin {

namespace {

// Null means that no jar was set, and startupCheck then calls the isCookieExpired overload without
// arguments. The pointer is not owned here, so a jar passed in has to outlive its use.
platform::CookieStorage* gCookieJar = nullptr;

QString localized(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

// The current user is part of the key, so each account keeps its own group order: user "ann" gives
// "ann+CachedOrderedGroupItems". setCurrentUser must therefore have run before the order is read
// or written; loginDidSuccess and startupCheck both see to that.
std::string groupOrderKey() { return delegate().currentUser() + "+CachedOrderedGroupItems"; }

// The portal client reports an account that still waits for activation (its status 213) with its
// own English text; the application's table words the same key otherwise. Either text means it.
bool isActivationMessage(const QString& message) {
    constexpr std::int64_t kNotActivated = 213;
    return message == localized("check_email_to_activate_your_account") ||
           message.toStdString() == devices::PortalService::messageForStatus(kNotActivated);
}

QString notificationMessage(const platform::Notification& n) {
    return QString::fromStdString(n.userInfo["Message"].asString().value_or(std::string()));
}

}  // namespace

LoginViewController::LoginViewController(const QString& nibName) : AccountScreen(nibName) {
    appwidgets::loadResources();
    registerInterfaceFiles();
}

LoginViewController::~LoginViewController() = default;

QString LoginViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("LoginViewController"));
}

void LoginViewController::setCookieStorage(platform::CookieStorage* jar) { gCookieJar = jar; }

double LoginViewController::mediaClock() const {
    return std::chrono::duration<double>(delegate().queue().now()).count();
}

void LoginViewController::viewDidLoad() {
    // The screen hides the navigation bar and offers no Back of its own: Escape leaves it
    // without signing in.
    platform::ui::setEscapeAction(*view(), [this] { back(); });
    usernameField->setPlaceholderText(localized("example_quentar_com"));
    passwordField->setPlaceholderText(localized("Password"));
    forgotButton->setTitle(localized("forgot_password2"));
    loginButton->setTitle(localized("log_in"));
    signupButton->setTitle(localized("sign_up"));
    usernameField->setDelegate(this);
    passwordField->setDelegate(this);
    forgotButton->setUnderlined(true);
    forgotButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; border: none; }"
                       "QPushButton:pressed { color: #aaaaaa; }"));
}

void LoginViewController::viewWillAppear(bool) {
    setTitle(localized("Login"));
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(true, false);
    auto& app = delegate();
    // The fields are refilled from storage at each appearance, replacing what they held; without a
    // saved password the password field is emptied.
    const QString user = QString::fromStdString(app.defaults().string("username").value_or(std::string()));
    usernameField->setText(user);
    passwordField->setText(storedPassword(user).value_or(QString()));
    // Appearing again without a disappearance in between must not register the handlers twice, or
    // a single answer would be handled twice.
    if (!isObserving()) {
        observe("LoginSuccessNotification", &LoginViewController::loginDidSuccess);
        observe("LoginFailureNotification", &LoginViewController::loginDidFail);
        observe("QueryCameraSuccessNotification", &LoginViewController::queryCameraDidSuccess);
        observe("QueryCameraFailureNotification", &LoginViewController::queryCameraDidFail);
        observe("ResendActiveMailSuccessNotification", &LoginViewController::resendDidSuccess);
        observe("ResendActiveMailFailureNotification", &LoginViewController::resendDidFail);
    }
}

void LoginViewController::viewWillDisappear(bool) {
    if (auto* nav = navigationController())
        nav->setNavigationBarHidden(false, false);
    stopObserving();
}

void LoginViewController::viewWillLayoutSubviews() {
    const bool landscape = platform::ui::isLandscape(platform::ui::application::statusBarOrientation());
    bg->setVisible(!landscape);
    bg_landscape->setVisible(landscape);
    // In landscape the inputs move up by the height of the bar that holds the sign-up button.
    const int lift = landscape && signupHolder != nullptr ? signupHolder->height() : 0;
    // A negative y shifts the whole scroll view up while its size stays that of the view: a holder
    // 60 high puts it at y = -60 in landscape, and portrait leaves it at 0.
    inputScrollView->setGeometry(0, -lift, view()->width(), view()->height());
    inputScrollView->setContentSize(QSizeF(view()->width(), view()->height()));
    inputScrollView->contentView()->resize(view()->width(), view()->height());
    const int width = view()->width();
    const int height = view()->height();
    if (inputPanel != nullptr) {
        inputPanel->adjustSize();
        // Centred across, and a quarter of the way down but at least 20 from the top: a height of
        // 800 gives y = 200, a height of 60 gives 20 instead of 15. adjustSize comes first because
        // the centring uses the panel's width.
        inputPanel->move((width - inputPanel->width()) / 2, std::max(20, height / 4));
    }
    if (signupHolder != nullptr) {
        signupHolder->setGeometry(0, height - signupHolder->height(), width, signupHolder->height());
        if (signupButton != nullptr)
            signupButton->move((width - signupButton->width()) / 2,
                               (signupHolder->height() - signupButton->height()) / 2);
    }
}

void LoginViewController::viewDidAppear(bool) {
    auto& defaults = delegate().defaults();
    if (defaults.boolean("should_skip_walkthrough").value_or(false)) {
        startupCheck();
        return;
    }
    // The flag is stored before the walkthrough is presented, so it is not offered again even if
    // the application ends while it is on screen.
    defaults.set("should_skip_walkthrough", platform::Value(true));
    defaults.synchronize();
    auto walkthrough = std::make_shared<appwidgets::WalkthroughViewController>(
        platform::ui::nib::nameForIdiom(QStringLiteral("WalkthroughViewController")));
    walkthrough->setDelegate(this);
    walkthrough->setSkipButtonTitle(localized("get_started"));
    presentViewController(walkthrough, true);
}

void LoginViewController::walkthroughDidSkip() { dismissViewController(true); }

// Resumes a stored sign-in from the fields, so viewWillAppear must have filled them first. Stored
// input that fails validation shows the same banner as typed input and stops here, with logged_in
// unchanged.
void LoginViewController::startupCheck() {
    auto& app = delegate();
    if (!app.defaults().boolean("logged_in").value_or(false))
        return;
    if (!isValidInput())
        return;
    const bool expired = gCookieJar != nullptr
                             ? devices::CookieManager::isCookieExpired(*gCookieJar, app.portal().portalServerURL())
                             : devices::CookieManager::isCookieExpired();
    if (expired) {
        startLogin();
        return;
    }
    // Going straight to the query bypasses startLogin and loginDidSuccess, so the overlay and the
    // current user, which they would have set up, are set here.
    app.setCurrentUser(usernameField->text().toStdString());
    showProgressOverlay();
    startQueryCamera();
}

std::vector<appwidgets::QNTRTextField*> LoginViewController::fieldsFor(Field field) {
    return {field == Field::Username ? usernameField : passwordField};
}

// More than a test: a failure also highlights the field and puts up its banner, so call it where
// the user should see the result.
bool LoginViewController::isValidInput() {
    if (const auto failure = validateSignIn(usernameField->text(), passwordField->text())) {
        showInputFailure(*failure);
        return false;
    }
    return true;
}

void LoginViewController::submit() {
    if (isValidInput())
        startLogin();
}

bool LoginViewController::textFieldShouldChangeCharacters(platform::ui::TextField* field, platform::ui::TextRange range,
                                                          const QString& replacement) {
    if (field == passwordField)
        return acceptsPasswordEdit(field->text(), range, replacement);
    return true;
}

void LoginViewController::loginButtonDidTouch() {
    view()->setFocus();
    // This test comes before validation, so the reserved name works without an acceptable
    // password. If no screen comes back, nothing is presented and the touch still ends here.
    if (appshell::isDebugUserName(usernameField->text().toStdString())) {
        // Only debug-settings builds know the name; it opens their screen and sends nothing.
        setTitle(QString());
        if (auto screen = delegate().debugSettingsScreenForUserName(usernameField->text().toStdString()))
            presentViewController(std::move(screen), true);
        return;
    }
    if (isValidInput())
        startLogin();
}

void LoginViewController::signupButtonDidTouch() {
    setTitle(QString());
    if (auto* nav = navigationController())
        nav->pushViewController(std::make_shared<SignupViewController>(), true);
}

void LoginViewController::forgotButtonDidTouch() {
    setTitle(QString());
    if (auto* nav = navigationController())
        nav->pushViewController(std::make_shared<ForgotPasswordViewController>(), true);
}

void LoginViewController::back() {
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
}

// Checks nothing itself; startupCheck, submit and loginButtonDidTouch validate the input before
// calling it. The outcome arrives later, in loginDidSuccess or loginDidFail.
void LoginViewController::startLogin() {
    startTime = mediaClock();
    showProgressOverlay();
    delegate().portal().loginWithUsername(usernameField->text().toStdString(), passwordField->text().toStdString());
}

void LoginViewController::loginDidSuccess(const platform::Notification&) {
    // Has to be set before the camera query's answer is handled, because that handler builds the
    // group order key from the current user.
    delegate().setCurrentUser(usernameField->text().toStdString());
    elapsedTime = mediaClock() - startTime;
    TidewellLog_Print("signin", QNTR::Log::kInfo, "Login time: %f", elapsedTime);
    startQueryCamera();
}

void LoginViewController::startQueryCamera() {
    startTime = mediaClock();
    delegate().portal().queryCamera();
}

void LoginViewController::queryCameraDidSuccess(const platform::Notification& n) {
    elapsedTime = mediaClock() - startTime;
    TidewellLog_Print("signin", QNTR::Log::kInfo, "QueryCamera time: %f", elapsedTime);
    auto& app = delegate();
    std::set<std::string> cloudDevices;
    if (const platform::Array* list = n.userInfo["Object"].array()) {
        const std::string username = app.cloudDeviceUsername();
        app.state().withAuthCollection([&](platform::Dictionary& auth) {
            for (const auto& entry : *list) {
                const auto* camera = entry.dictionary();
                const auto id = camera != nullptr ? (*camera)["CameraID"].asString() : std::nullopt;
                // An entry that is not a dictionary, or whose CameraID is missing or empty, is
                // skipped; a missing password is stored as an empty one.
                if (!id || id->empty())
                    continue;
                cloudDevices.insert(*id);
                platform::Dictionary credentials;
                credentials.set("Username", username);
                credentials.set("Password", (*camera)["Password"].asString().value_or(std::string()));
                auth.set(*id, std::move(credentials));
            }
        });
    }
    std::set<std::string> servers, cameras;
    // Type 1 goes to the servers and every other type to the cameras, so each id lands in exactly
    // one of the two sets.
    for (const auto& id : cloudDevices)
        (appshell::AppDelegate::deviceTypeOfDeviceID(id) == 1 ? servers : cameras).insert(id);
    if (!cameras.empty())
        startSyncLayoutSetting(cameras);
    else
        livelayout::LayoutSettingManager::removeAllViewCellSettingsForGroup(kSingleCameraGroup);

    // The saved order goes to orderedGroups together with the current servers and whether there
    // are cameras, and the result replaces it. Stored entries that are not text are dropped on the
    // way.
    std::vector<std::string> stored;
    if (const auto order = app.defaults().array(groupOrderKey()))
        for (const auto& key : *order)
            if (const auto text = key.asString())
                stored.push_back(*text);
    platform::Array order;
    for (const auto& key : orderedGroups(stored, servers, !cameras.empty()))
        order.emplace_back(key);
    app.defaults().set(groupOrderKey(), platform::Value(std::move(order)));
    app.defaults().synchronize();
    // A cloud device is reached only through the route device rolling finds for it, and its tile
    // waits for that report; so each listed device is asked for now, with the credentials just
    // stored, and afresh (a route kept from an earlier session may be gone). Without a running
    // engine the request does nothing.
    for (const auto& id : cloudDevices)
        app.rolling().updateDeviceRollingInfo(id, true);
    endLogin();
}

void LoginViewController::startSyncLayoutSetting(const std::set<std::string>& cameras) {
    delegate().state().withCameraInfoCollection([&](platform::Dictionary& live) {
        // Only ids without a record get a new CameraInfo, so a record already held for a camera is
        // kept.
        for (const auto& id : cameras)
            if (!live.contains(id))
                live.set(id, platform::Value(std::make_shared<devices::CameraInfo>()));
    });
    // Works on the difference between the cameras and the devices already in the group, so tiles
    // named in neither list are left alone. A new tile takes the device id as its MAC too.
    const auto changes =
        tileChanges(cameras, livelayout::LayoutSettingManager::allDeviceIDsForGroup(kSingleCameraGroup));
    std::vector<livelayout::Tile> tiles;
    for (const auto& id : changes.add) {
        auto tile = std::make_shared<livelayout::ViewCellSetting>();
        tile->deviceID = id;
        tile->MAC = id;
        tiles.push_back(std::move(tile));
    }
    livelayout::LayoutSettingManager::removeViewCellSettingsOfDevices(changes.remove, kSingleCameraGroup);
    livelayout::LayoutSettingManager::addViewCellSettings(tiles, kSingleCameraGroup);
}

void LoginViewController::endLogin() {
    dismissProgressOverlay();
    auto& app = delegate();
    app.defaults().set("logged_in", platform::Value(true));
    // The name saved here and the one given to storePassword come from the same field;
    // viewWillAppear relies on that to find the password under the saved name. The layout is shown
    // last, once both have been stored.
    app.defaults().set("username", platform::Value(usernameField->text().toStdString()));
    app.defaults().synchronize();
    storePassword(usernameField->text(), passwordField->text());
    setTitle(QString());
    app.showLayoutAfterSignIn(true);
}

// With false, startupCheck returns at once at the next appearance, so a failed sign-in is not
// repeated by itself. The saved name and password stay, and the fields are still refilled from
// them.
void LoginViewController::setLoggedIn(bool loggedIn) {
    auto& defaults = delegate().defaults();
    defaults.set("logged_in", platform::Value(loggedIn));
    defaults.synchronize();
}

void LoginViewController::loginDidFail(const platform::Notification& n) {
    dismissProgressOverlay();
    setLoggedIn(false);
    const QString message = notificationMessage(n);
    // An account awaiting activation gets an alert with buttons and no time limit, since the user
    // has to choose; the return keeps the timed alert from appearing as well.
    if (isActivationMessage(message)) {
        auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
            localized("activation_required"), platform::ui::images::imageNamed(QStringLiteral("icon_warning.png")),
            localized("check_email_to_activate_your_account_or_resend_activation_email"), this,
            {localized("RESEND"), localized("CANCEL")});
        if (alert != nullptr) {
            // clickedFirstButton recognises the alert by this tag; without it RESEND would do
            // nothing.
            platform::ui::setTag(*alert, kActivationAlertTag);
            alert->show();
        }
        return;
    }
    showTimedAlert(localized("failed_to_log_in"), "icon_warning.png", message, this, kFailureAlertSeconds);
}

// A failed query counts as a failed sign-in even when Login has succeeded: logged_in is cleared
// and the layout is not opened.
void LoginViewController::queryCameraDidFail(const platform::Notification& n) {
    dismissProgressOverlay();
    setLoggedIn(false);
    showTimedAlert(localized("failed_to_log_in"), "icon_warning.png", notificationMessage(n), this,
                   kFailureAlertSeconds);
}

void LoginViewController::clickedFirstButton(appwidgets::QNTRAlertView* alert) {
    // This screen is also the delegate of its timed alerts, so the tag decides whether the button
    // belongs to the activation alert.
    if (alert == nullptr || platform::ui::tag(*alert) != kActivationAlertTag)
        return;
    showProgressOverlay();
    delegate().portal().resendActivationWithUsername(usernameField->text().toStdString());
}

// A sent e-mail does not sign the user in: logged_in keeps the false set by loginDidFail, and the
// user has to sign in again.
void LoginViewController::resendDidSuccess(const platform::Notification&) {
    dismissProgressOverlay();
    showTimedAlert(localized("Successful"), "icon_successful.png", localized("check_email_to_activate_your_account"),
                   this, kFailureAlertSeconds);
}

void LoginViewController::resendDidFail(const platform::Notification& n) {
    dismissProgressOverlay();
    showTimedAlert(localized("failed_to_send"), "icon_warning.png", notificationMessage(n), this, kFailureAlertSeconds);
}

}  // namespace appsignin
