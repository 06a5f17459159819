#include "SignupViewController.h"

#include "AppWidgets.h"
#include "LoginViewController.h"
#include "PortalService.h"
#include "platform/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Images.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Window.h"

namespace appsignin {

namespace {

QString localized(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }

QString notificationMessage(const platform::Notification& n) {
    return QString::fromStdString(n.userInfo["Message"].asString().value_or(std::string()));
}

void layoutBackgrounds(platform::ui::ImageView* bg, platform::ui::ImageView* bgLandscape) {
    const bool landscape = platform::ui::isLandscape(platform::ui::application::statusBarOrientation());
    if (bg != nullptr)
        bg->setVisible(!landscape);
    if (bgLandscape != nullptr)
        bgLandscape->setVisible(landscape);
}

void showNavigationBar(platform::ui::ViewController& screen) {
    if (auto* nav = screen.navigationController())
        nav->setNavigationBarHidden(false, false);
}

void popBack(platform::ui::ViewController& screen) {
    if (auto* nav = screen.navigationController())
        nav->popViewControllerAnimated(true);
}

// After a success: the stored address, then an alert that returns to the sign-in screen once it
// has shown for `seconds`; nothing more when no sign-in screen is in the stack.
void returnToSignIn(platform::ui::ViewController& screen, const char* messageKey, double seconds,
                    appwidgets::QNTRAlertViewDelegate* alertDelegate) {
    platform::ui::ViewController* login = signInScreenInStack(screen);
    if (login == nullptr)
        return;
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        localized("Successful"), platform::ui::images::imageNamed(QStringLiteral("icon_successful.png")),
        localized(messageKey), alertDelegate, {});
    if (alert == nullptr)
        return;
    alert->show();
    alert->dismissAndPopToViewController(login, seconds);
}

}  // namespace

platform::ui::ViewController* signInScreenInStack(platform::ui::ViewController& from) {
    auto* nav = from.navigationController();
    if (nav == nullptr)
        return nullptr;
    const auto& stack = nav->viewControllers();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (dynamic_cast<LoginViewController*>(it->get()) != nullptr)
            return it->get();
    return nullptr;
}

// Sign-up.

SignupViewController::SignupViewController(const QString& nibName) : AccountScreen(nibName) {
    appwidgets::loadResources();
    registerInterfaceFiles();
}

SignupViewController::~SignupViewController() = default;

QString SignupViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("SignupViewController"));
}

void SignupViewController::viewDidLoad() {
    usernameField->setPlaceholderText(localized("example_quentar_com"));
    passwordField->setPlaceholderText(localized("password_8_16_letters"));
    confirmPasswordField->setPlaceholderText(localized("confirm_your_password"));
    signupButton->setTitle(localized("sign_up"));
    for (auto* field : {usernameField, passwordField, confirmPasswordField})
        field->setDelegate(this);
}

void SignupViewController::viewWillAppear(bool) {
    setTitle(localized("sign_up2"));
    showNavigationBar(*this);
    if (!isObserving()) {
        observe("SignupSuccessNotification", &SignupViewController::signupDidSuccess);
        observe("SignupFailureNotification", &SignupViewController::signupDidFail);
    }
}

void SignupViewController::viewWillDisappear(bool) { stopObserving(); }

void SignupViewController::viewWillLayoutSubviews() { layoutBackgrounds(bg, bg_landscape); }

std::vector<appwidgets::QNTRTextField*> SignupViewController::fieldsFor(Field field) {
    switch (field) {
    case Field::Username:
        return {usernameField};
    case Field::Password:
        return {passwordField};
    case Field::PasswordAndConfirmation:
        break;
    }
    return {passwordField, confirmPasswordField};
}

bool SignupViewController::isValidInput() {
    if (const auto failure = validateSignup(usernameField->text(), passwordField->text(), confirmPasswordField->text())) {
        showInputFailure(*failure);
        return false;
    }
    return true;
}

void SignupViewController::submit() {
    if (isValidInput())
        startSignup();
}

bool SignupViewController::textFieldShouldChangeCharacters(platform::ui::TextField* field, platform::ui::TextRange range,
                                                           const QString& replacement) {
    if (field == passwordField || field == confirmPasswordField)
        return acceptsPasswordEdit(field->text(), range, replacement);
    return true;
}

void SignupViewController::signupButtonDidTouch() {
    view()->setFocus();
    submit();
}

void SignupViewController::back() { popBack(*this); }

void SignupViewController::startSignup() {
    showProgressOverlay();
    delegate().portal().signupWithUsername(usernameField->text().toStdString(), passwordField->text().toStdString());
}

void SignupViewController::signupDidSuccess(const platform::Notification&) {
    dismissProgressOverlay();
    auto& defaults = delegate().defaults();
    defaults.set("username", platform::Value(usernameField->text().toStdString()));
    defaults.synchronize();
    storePassword(usernameField->text(), passwordField->text());
    returnToSignIn(*this, "check_email_to_activate_your_account_within_30_mins_or_another_signup_is_required",
                   kReturnSeconds, this);
}

void SignupViewController::signupDidFail(const platform::Notification& n) {
    dismissProgressOverlay();
    showTimedAlert(localized("failed_to_sign_up"), "icon_warning.png", notificationMessage(n), this, kFailureAlertSeconds);
}

// Password reset.

ForgotPasswordViewController::ForgotPasswordViewController(const QString& nibName) : AccountScreen(nibName) {
    appwidgets::loadResources();
    registerInterfaceFiles();
}

ForgotPasswordViewController::~ForgotPasswordViewController() = default;

QString ForgotPasswordViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("ForgotPasswordViewController"));
}

void ForgotPasswordViewController::viewDidLoad() {
    usernameField->setPlaceholderText(localized("example_quentar_com"));
    resetPasswordButton->setTitle(localized("reset_password"));
    usernameField->setDelegate(this);
}

void ForgotPasswordViewController::viewWillAppear(bool) {
    setTitle(localized("forgot_password"));
    showNavigationBar(*this);
    if (!isObserving()) {
        observe("ForgotPasswordSuccessNotification", &ForgotPasswordViewController::forgotPasswordDidSuccess);
        observe("ForgotPasswordFailureNotification", &ForgotPasswordViewController::forgotPasswordDidFail);
    }
}

void ForgotPasswordViewController::viewWillDisappear(bool) { stopObserving(); }

void ForgotPasswordViewController::viewWillLayoutSubviews() { layoutBackgrounds(bg, bg_landscape); }

std::vector<appwidgets::QNTRTextField*> ForgotPasswordViewController::fieldsFor(Field) {
    return {usernameField};
}

bool ForgotPasswordViewController::isValidInput() {
    if (const auto failure = validateReset(usernameField->text())) {
        showInputFailure(*failure);
        return false;
    }
    return true;
}

void ForgotPasswordViewController::submit() {
    if (isValidInput())
        startResetPassword();
}

void ForgotPasswordViewController::resetPasswordButtonDidTouch() {
    view()->setFocus();
    submit();
}

void ForgotPasswordViewController::back() { popBack(*this); }

void ForgotPasswordViewController::startResetPassword() {
    showProgressOverlay();
    delegate().portal().forgotPasswordWithUsername(usernameField->text().toStdString());
}

void ForgotPasswordViewController::forgotPasswordDidSuccess(const platform::Notification&) {
    dismissProgressOverlay();
    auto& defaults = delegate().defaults();
    defaults.set("username", platform::Value(usernameField->text().toStdString()));
    defaults.synchronize();
    returnToSignIn(*this, "check_email_to_reset_your_password", kReturnSeconds, this);
}

void ForgotPasswordViewController::forgotPasswordDidFail(const platform::Notification& n) {
    dismissProgressOverlay();
    showTimedAlert(localized("failed_to_reset_password"), "icon_warning.png", notificationMessage(n), this,
                   kFailureAlertSeconds);
}

}  // namespace appsignin
