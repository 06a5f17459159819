// The sign-up and password-reset screens, pushed from the sign-in screen. Sign-up sends an
// e-mail address and a password (typed twice) with the portal's SignUp; reset sends the address
// with ForgotPassword. On success the address (and, after sign-up, the password) is stored so
// the sign-in screen shows it, and the stack returns to that sign-in screen (5 s after sign-up,
// 2 s after reset). Main thread only.
#pragma once

#include "AccountScreen.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Widgets.h"

#include <vector>

namespace appsignin {

// The first LoginViewController from the top of the stack down; nullptr when none.
platform::ui::ViewController* signInScreenInStack(platform::ui::ViewController& from);

// What the two screens are alike: an address field over the sign-in background, one request to
// the portal (sent when the input is valid, from the button or Return on the last field), its
// success and failure notifications observed while the screen shows, the address stored on
// success before the alert that returns to the sign-in screen, and a timed alert on failure.
class AccountRequestScreen : public AccountScreen {
public:
    // What a request screen asks of the portal and tells the user (message keys and notification names).
    struct Request {
        const char* titleKey;             // the screen's title
        const char* successNotification;  // the portal's notifications
        const char* failureNotification;
        const char* successMessageKey;  // the alert that returns to the sign-in screen
        double returnSeconds;           // how long it shows first
        const char* failureTitleKey;
    };

    void back();
    virtual bool isValidInput() = 0;

    appwidgets::QNTRTextField* usernameField = nullptr;
    platform::ui::ImageView* bg = nullptr;
    platform::ui::ImageView* bg_landscape = nullptr;

protected:
    AccountRequestScreen(const QString& nibName, Request request);

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void submit() override;
    // The button: ends editing, then submits.
    void buttonTouched();
    // Sends the request (the progress overlay shows until its answer).
    virtual void send() = 0;
    // Keeps what else the screen stores on success (after the address).
    virtual void storeOnSuccess() {}

private:
    void requestDidSucceed(const platform::Notification& n);
    void requestDidFail(const platform::Notification& n);

    Request request_;
};

class SignupViewController : public AccountRequestScreen {
public:
    explicit SignupViewController(const QString& nibName = nibNameForIdiom());
    ~SignupViewController() override;
    static QString nibNameForIdiom();

    void signupButtonDidTouch();
    bool isValidInput() override;
    void startSignup();

    bool textFieldShouldChangeCharacters(platform::ui::TextField* field, platform::ui::TextRange range,
                                         const QString& replacement) override;

    static constexpr double kReturnSeconds = 5.0;

    appwidgets::QNTRTextField* passwordField = nullptr;
    appwidgets::QNTRTextField* confirmPasswordField = nullptr;
    platform::ui::Button* signupButton = nullptr;

protected:
    void viewDidLoad() override;
    std::vector<appwidgets::QNTRTextField*> fieldsFor(Field field) override;
    void send() override;
    void storeOnSuccess() override;
};

class ForgotPasswordViewController : public AccountRequestScreen {
public:
    explicit ForgotPasswordViewController(const QString& nibName = nibNameForIdiom());
    ~ForgotPasswordViewController() override;
    static QString nibNameForIdiom();

    void resetPasswordButtonDidTouch();
    bool isValidInput() override;
    void startResetPassword();

    static constexpr double kReturnSeconds = 2.0;

    platform::ui::Button* resetPasswordButton = nullptr;

protected:
    void viewDidLoad() override;
    std::vector<appwidgets::QNTRTextField*> fieldsFor(Field field) override;
    void send() override;
};

}  // namespace appsignin
