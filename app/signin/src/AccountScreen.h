// What the sign-in, sign-up and password-reset screens share: the delegate they stand on, the
// warning banner that highlights fields until tapped, the focus looks, Return moving to the
// next field, the progress overlay, the alerts, and the account's keychain item.
//
// Main thread only.
#pragma once

#include "AppDelegate.h"
#include "QNTRAlertView.h"
#include "QNTRTextField.h"
#include "SignInLogic.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace appsignin {

// Registers the interface files of the three screens (idempotent).
void registerInterfaceFiles();

// The running application's delegate; the screens exist only inside one.
appshell::AppDelegate& delegate();

// The keychain item of an account: service the bundle identifier, account the lower-cased name.
void storePassword(const QString& username, const QString& password);
std::optional<QString> storedPassword(const QString& username);

void showProgressOverlay();
void dismissProgressOverlay();
// A QNTRAlertView with the warning picture, tap to dismiss, gone after `seconds`.
appwidgets::QNTRAlertView* showTimedAlert(const QString& title, const char* picture, const QString& message,
                                          appwidgets::QNTRAlertViewDelegate* alertDelegate, double seconds);

inline constexpr double kFailureAlertSeconds = 2.0;

// The field behaviour of the three screens.
class AccountScreen : public platform::ui::ViewController,
                      public platform::ui::TextFieldDelegate,
                      public appwidgets::QNTRAlertViewDelegate {
public:
    using ViewController::ViewController;
    ~AccountScreen() override;

    // The banner on screen, if any.
    QWidget* banner() const { return banner_; }

    void textFieldDidBeginEditing(platform::ui::TextField* field) override;
    void textFieldDidEndEditing(platform::ui::TextField* field) override;
    bool textFieldShouldReturn(platform::ui::TextField* field) override;

protected:
    // Observes the portal's notification `name` (sender: the delegate's portal) on the main queue
    // until stopObserving() or the screen's end; a notification after the screen is gone is dropped.
    template <class Screen>
    void observe(const char* name, void (Screen::*handler)(const platform::Notification&)) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        addObserver(name, [weak, handler](const platform::Notification& n) {
            if (auto self = std::dynamic_pointer_cast<Screen>(weak.lock()))
                ((*self).*handler)(n);
        });
    }
    void stopObserving();
    bool isObserving() const { return !observers_.empty(); }

    // Highlights the fields and shows the failure's banner; tapping it returns them to normal.
    void showInputFailure(const InputFailure& failure);
    void dismissBanner();
    // The field a failure names (the password and its confirmation may both be meant).
    virtual std::vector<appwidgets::QNTRTextField*> fieldsFor(Field field) = 0;
    // Return on the last field: validate and send.
    virtual void submit() = 0;

private:
    void addObserver(const char* name, platform::NotificationCenter::Callback callback);
    QPointer<QWidget> banner_;
    std::vector<platform::NotificationCenter::Token> observers_;
};

}  // namespace appsignin
