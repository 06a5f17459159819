// The sign-in screen: e-mail address and password, signed in with the portal's Login and then
// QueryCamera. The camera list becomes device credentials (with the configured cloud camera user
// name), placeholder camera records, the single-camera tiles and the group order; then the
// account is stored (user defaults and keychain) and the layout screen is shown. A stored
// sign-in with a live session cookie skips Login. From here the user reaches sign-up, password
// reset and, in builds with the debug settings, the debug screen by its reserved user name.
//
// Main thread only. The portal's notifications are observed from appearance to disappearance.
#pragma once

#include "AccountScreen.h"
#include "WalkthroughViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Widgets.h"

#include <chrono>
#include <set>
#include <vector>

namespace platform {
class CookieStorage;
}

namespace appsignin {

class LoginViewController : public AccountScreen, public appwidgets::WalkthroughViewControllerDelegate {
public:
    // `nibName`: "LoginViewControlleriPad" on a pad, "LoginViewController" otherwise.
    explicit LoginViewController(const QString& nibName = nibNameForIdiom());
    ~LoginViewController() override;
    static QString nibNameForIdiom();

    // The jar whose "connect.sid" tells a live portal session (the process's by default).
    static void setCookieStorage(platform::CookieStorage* jar);

    // Actions of the interface file.
    void loginButtonDidTouch();
    void signupButtonDidTouch();
    void forgotButtonDidTouch();
    void back();

    bool isValidInput();
    void startupCheck();
    void startLogin();
    void startQueryCamera();
    void endLogin();
    void startSyncLayoutSetting(const std::set<std::string>& cameras);

    // The alert's first button (tag kActivationAlertTag) resends the activation e-mail.
    void clickedFirstButton(appwidgets::QNTRAlertView* alert) override;
    void walkthroughDidSkip() override;
    bool textFieldShouldChangeCharacters(platform::ui::TextField* field, platform::ui::TextRange range,
                                         const QString& replacement) override;

    static constexpr int kActivationAlertTag = 119;

    // Outlets, set by the interface file.
    platform::ui::ImageView* bg = nullptr;
    platform::ui::ImageView* bg_landscape = nullptr;
    appwidgets::QNTRTextField* usernameField = nullptr;
    appwidgets::QNTRTextField* passwordField = nullptr;
    platform::ui::Button* loginButton = nullptr;
    platform::ui::Button* signupButton = nullptr;
    platform::ui::Button* forgotButton = nullptr;
    platform::ui::ScrollView* inputScrollView = nullptr;
    // The view holding the sign-up button, whose height lifts the inputs in landscape.
    QWidget* signupHolder = nullptr;
    // The column of fields and buttons inside inputScrollView.
    QWidget* inputPanel = nullptr;

    double startTime = 0;
    double elapsedTime = 0;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    std::vector<appwidgets::QNTRTextField*> fieldsFor(Field field) override;
    void submit() override;

private:
    void loginDidSuccess(const platform::Notification& n);
    void loginDidFail(const platform::Notification& n);
    void queryCameraDidSuccess(const platform::Notification& n);
    void queryCameraDidFail(const platform::Notification& n);
    void resendDidSuccess(const platform::Notification& n);
    void resendDidFail(const platform::Notification& n);
    void setLoggedIn(bool loggedIn);
    double mediaClock() const;
};

}  // namespace appsignin
