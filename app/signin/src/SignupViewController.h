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

class SignupViewController : public AccountScreen {
public:
    explicit SignupViewController(const QString& nibName = nibNameForIdiom());
    ~SignupViewController() override;
    static QString nibNameForIdiom();

    void signupButtonDidTouch();
    void back();
    bool isValidInput();
    void startSignup();

    bool textFieldShouldChangeCharacters(platform::ui::TextField* field, platform::ui::TextRange range,
                                         const QString& replacement) override;

    static constexpr double kReturnSeconds = 5.0;

    appwidgets::QNTRTextField* usernameField = nullptr;
    appwidgets::QNTRTextField* passwordField = nullptr;
    appwidgets::QNTRTextField* confirmPasswordField = nullptr;
    platform::ui::Button* signupButton = nullptr;
    platform::ui::ImageView* bg = nullptr;
    platform::ui::ImageView* bg_landscape = nullptr;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    std::vector<appwidgets::QNTRTextField*> fieldsFor(Field field) override;
    void submit() override;

private:
    void signupDidSuccess(const platform::Notification& n);
    void signupDidFail(const platform::Notification& n);
};

class ForgotPasswordViewController : public AccountScreen {
public:
    explicit ForgotPasswordViewController(const QString& nibName = nibNameForIdiom());
    ~ForgotPasswordViewController() override;
    static QString nibNameForIdiom();

    void resetPasswordButtonDidTouch();
    void back();
    bool isValidInput();
    void startResetPassword();

    static constexpr double kReturnSeconds = 2.0;

    appwidgets::QNTRTextField* usernameField = nullptr;
    platform::ui::Button* resetPasswordButton = nullptr;
    platform::ui::ImageView* bg = nullptr;
    platform::ui::ImageView* bg_landscape = nullptr;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    std::vector<appwidgets::QNTRTextField*> fieldsFor(Field field) override;
    void submit() override;

private:
    void forgotPasswordDidSuccess(const platform::Notification& n);
    void forgotPasswordDidFail(const platform::Notification& n);
};

}  // namespace appsignin
