// The settings hub pushed from the layout screen's about button: the version, the tutorial,
// the application settings, the technical-support form, and logout from the cloud portal with
// the choice of keeping or removing the saved password.
//
// Logout ends the same way whether the portal confirmed it or not: "logged_in" becomes NO, the
// password (with "username" emptied) goes when asked, the device passwords of the account
// (the delegate's authCollection) and its routes (rollingInfoCollection) are forgotten so the
// next account inherits none of them, device rolling restarts, and the delegate brings back the
// local user: the current user becomes the default one and the layout screen at the root shows
// its devices again. The per-user files (the account's and the local user's), the walkthrough
// flag and the stored layouts stay.
//
// The logout button is offered only while an account is signed in ("logged_in" YES). Another
// screen's sign-out entry pushes this screen only to ask its question (askLogoutForEntry): a
// Cancel there, by its button or by Escape, pops this screen again, back where the user was.
//
// Main thread only.
#pragma once

#include "AppSettingsViewController.h"
#include "ScreenServices.h"

#include "QNTRAlertView.h"
#include "WalkthroughViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QPointer>

#include <memory>

namespace appscreens {

class AboutViewController : public platform::ui::ViewController,
                            public appwidgets::WalkthroughViewControllerDelegate,
                            public appwidgets::QNTRAlertViewDelegate,
                            public AppSettingsViewControllerDelegate {
public:
    static constexpr const char* kLoggedInKey = "logged_in";
    static constexpr const char* kUsernameKey = "username";

    // "AboutViewControlleriPad" on a pad, "AboutViewController" otherwise.
    static QString nibNameForIdiom();
    AboutViewController(QString nibName, ScreenServices services);
    ~AboutViewController() override;

    // Actions.
    void startLogout();
    // The question asked for another screen's sign-out entry, which has just pushed this screen.
    void askLogoutForEntry();
    void techSupportDidTouch();
    void tutorialButtonDidTouch();
    void settingsButtonDidTouch();
    void back();

    // The logout alert's buttons: keep the password, remove it, cancel.
    void clickedFirstButton(appwidgets::QNTRAlertView* alert) override;
    void clickedSecondButton(appwidgets::QNTRAlertView* alert) override;
    void clickedThirdButton(appwidgets::QNTRAlertView* alert) override;

    void handleLogout();
    void walkthroughDidSkip() override;
    void settingsViewControllerDidEnd(AppSettingsViewController* sender) override;

    bool shouldCleanPassword() const { return shouldCleanPassword_; }
    AppSettingsViewController* appSettingsViewController() const { return appSettings_.get(); }
    appwidgets::QNTRAlertView* logoutAlert() const { return logoutAlert_.data(); }

    // Outlets.
    QLabel* version = nullptr;
    platform::ui::Button* tutorialButton = nullptr;
    platform::ui::Button* settingsButton = nullptr;
    platform::ui::Button* techSupportButton = nullptr;
    platform::ui::Button* logoutButton = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void logout(bool cleanPassword);
    void stopObserving();

    ScreenServices services_;
    std::shared_ptr<AppSettingsViewController> appSettings_;
    bool shouldCleanPassword_ = false;
    // The open question is the sign-out entry's: its Cancel returns to the screen before.
    bool returnOnCancel_ = false;
    QPointer<appwidgets::QNTRAlertView> logoutAlert_;
    platform::NotificationCenter::Token successToken_;
    platform::NotificationCenter::Token failureToken_;
};

}  // namespace appscreens
