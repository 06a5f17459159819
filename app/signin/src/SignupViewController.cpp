/*
 * Runs the sign-up and password-reset screens on one shared base that holds the flow, while each
 * screen supplies its checks, its portal call and a table of message keys. A button tap ends
 * editing, validates, shows the progress overlay and sends the request. The answer comes back as a
 * notification, not as a return value, so the screen must be observing when it arrives. Success
 * stores the input and returns to the sign-in screen; failure shows an alert and leaves the user
 * where they are.
 */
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

// Falls back to an empty text when the notification carries no string under "Message".
QString notificationMessage(const platform::Notification& n) {
    return QString::fromStdString(n.userInfo["Message"].asString().value_or(std::string()));
}

// At most one picture shows at a time. The pointers are null until the interface builder has set
// them, hence the checks.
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
    // Looked up before the alert is made, because the alert needs a screen to return to; without
    // one the user stays here with no message.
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

// Filled in by position, so the entries must keep the order of the fields in Request. Four of the
// first five neighbours are plain strings, and swapping two of them would still compile.
const AccountRequestScreen::Request kSignupRequest{
    "sign_up2",
    "SignupSuccessNotification",
    "SignupFailureNotification",
    "check_email_to_activate_your_account_within_30_mins_or_another_signup_is_required",
    SignupViewController::kReturnSeconds,
    "failed_to_sign_up"};

// Same order as above: title, success and failure notifications, success message, seconds, failure
// title.
const AccountRequestScreen::Request kPasswordResetRequest{"forgot_password",
                                                          "ForgotPasswordSuccessNotification",
                                                          "ForgotPasswordFailureNotification",
                                                          "check_email_to_reset_your_password",
                                                          ForgotPasswordViewController::kReturnSeconds,
                                                          "failed_to_reset_password"};

}  // namespace

// Searches from the top, so with two sign-in screens in the stack the one nearest to the current
// screen wins. The pointer returned is not owned by the caller; it belongs to the navigation
// stack's entry.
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

// What both screens do.

AccountRequestScreen::AccountRequestScreen(const QString& nibName, Request request)
    : AccountScreen(nibName), request_(request) {
    appwidgets::loadResources();
    registerInterfaceFiles();
}

void AccountRequestScreen::viewWillAppear(bool) {
    setTitle(localized(request_.titleKey));
    showNavigationBar(*this);
    // The screen can be told to appear again while it is still observing; a second registration
    // would run the handlers twice for one answer.
    if (!isObserving()) {
        observe(request_.successNotification, &AccountRequestScreen::requestDidSucceed);
        observe(request_.failureNotification, &AccountRequestScreen::requestDidFail);
    }
}

// An answer that arrives after this is not handled here, so neither the stored address nor the
// alert follows from it.
void AccountRequestScreen::viewWillDisappear(bool) { stopObserving(); }

void AccountRequestScreen::viewWillLayoutSubviews() { layoutBackgrounds(bg, bg_landscape); }

// There is no branch for bad input because isValidInput itself shows the failure. An override has
// to do the same, or the button would seem dead.
void AccountRequestScreen::submit() {
    if (isValidInput())
        send();
}

void AccountRequestScreen::buttonTouched() {
    // Moving the focus to the view takes it from the text field, which ends editing before the
    // input is read.
    view()->setFocus();
    submit();
}

void AccountRequestScreen::back() { popBack(*this); }

// The order matters: the address and whatever the subclass keeps are stored before the return
// begins, so the sign-in screen can pick them up. Storing does not depend on a sign-in screen
// being found.
void AccountRequestScreen::requestDidSucceed(const platform::Notification&) {
    dismissProgressOverlay();
    auto& defaults = delegate().defaults();
    defaults.set("username", platform::Value(usernameField->text().toStdString()));
    defaults.synchronize();
    storeOnSuccess();
    returnToSignIn(*this, request_.successMessageKey, request_.returnSeconds, this);
}

void AccountRequestScreen::requestDidFail(const platform::Notification& n) {
    dismissProgressOverlay();
    showTimedAlert(localized(request_.failureTitleKey), "icon_warning.png", notificationMessage(n), this,
                   kFailureAlertSeconds);
}

// Sign-up.

SignupViewController::SignupViewController(const QString& nibName) : AccountRequestScreen(nibName, kSignupRequest) {}

SignupViewController::~SignupViewController() = default;

QString SignupViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("SignupViewController"));
}

// Uses the fields and the button unchecked, so the builder must have set them by now. Making this
// screen the delegate is what brings edits to textFieldShouldChangeCharacters.
void SignupViewController::viewDidLoad() {
    usernameField->setPlaceholderText(localized("example_quentar_com"));
    passwordField->setPlaceholderText(localized("password_8_16_letters"));
    confirmPasswordField->setPlaceholderText(localized("confirm_your_password"));
    signupButton->setTitle(localized("sign_up"));
    for (auto* field : {usernameField, passwordField, confirmPasswordField})
        field->setDelegate(this);
}

// Turns a failed check into the inputs to highlight. The mismatch case leaves the switch for the
// final return, which also gives the function a result on every path.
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
    if (const auto failure =
            validateSignup(usernameField->text(), passwordField->text(), confirmPasswordField->text())) {
        showInputFailure(*failure);
        return false;
    }
    return true;
}

// Both password fields share the filter, so the confirmation can hold whatever the password can.
// The address field takes any edit and is checked only on submit.
bool SignupViewController::textFieldShouldChangeCharacters(platform::ui::TextField* field,
                                                           platform::ui::TextRange range, const QString& replacement) {
    if (field == passwordField || field == confirmPasswordField)
        return acceptsPasswordEdit(field->text(), range, replacement);
    return true;
}

void SignupViewController::signupButtonDidTouch() { buttonTouched(); }

void SignupViewController::send() { startSignup(); }

// Does no checking of its own; the checks run in submit, before send. The overlay goes up first,
// so even an immediate answer finds it there to take down.
void SignupViewController::startSignup() {
    showProgressOverlay();
    delegate().portal().signupWithUsername(usernameField->text().toStdString(), passwordField->text().toStdString());
}

void SignupViewController::storeOnSuccess() { storePassword(usernameField->text(), passwordField->text()); }

// Password reset.

ForgotPasswordViewController::ForgotPasswordViewController(const QString& nibName)
    : AccountRequestScreen(nibName, kPasswordResetRequest) {}

ForgotPasswordViewController::~ForgotPasswordViewController() = default;

QString ForgotPasswordViewController::nibNameForIdiom() {
    return platform::ui::nib::nameForIdiom(QStringLiteral("ForgotPasswordViewController"));
}

void ForgotPasswordViewController::viewDidLoad() {
    usernameField->setPlaceholderText(localized("example_quentar_com"));
    resetPasswordButton->setTitle(localized("reset_password"));
    usernameField->setDelegate(this);
}

// The field is ignored because validateReset can only fail on the address.
std::vector<appwidgets::QNTRTextField*> ForgotPasswordViewController::fieldsFor(Field) { return {usernameField}; }

bool ForgotPasswordViewController::isValidInput() {
    if (const auto failure = validateReset(usernameField->text())) {
        showInputFailure(*failure);
        return false;
    }
    return true;
}

void ForgotPasswordViewController::resetPasswordButtonDidTouch() { buttonTouched(); }

void ForgotPasswordViewController::send() { startResetPassword(); }

// Follows the same order as startSignup, and also relies on submit for the address check.
void ForgotPasswordViewController::startResetPassword() {
    showProgressOverlay();
    delegate().portal().forgotPasswordWithUsername(usernameField->text().toStdString());
}

}  // namespace appsignin
