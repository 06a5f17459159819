/*
 * Carries what the account screens share: keychain access for an account's password, the progress
 * overlay and timed alerts as free functions, and field handling in the AccountScreen base class.
 * A failed input highlights its fields and puts up a banner, which goes away when editing starts
 * or the screen ends. Observer tokens gathered by addObserver are held until stopObserving, which
 * the destructor also calls.
 */
#include "AccountScreen.h"

#include "AppState.h"

#include "AppWidgets.h"
#include "QNTRModalProgressView.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/ui/Banner.h"
#include "platform/ui/Images.h"

#include <QWidget>

#include <stdexcept>
#include <vector>

namespace appsignin {

appshell::AppDelegate& delegate() {
    auto* shared = appshell::AppDelegate::shared();
    // Throws instead of returning null, so callers can use the reference unchecked.
    if (shared == nullptr)
        throw std::logic_error("the account screens need the application delegate");
    return *shared;
}

namespace {
// Lower-casing makes the lookup independent of how the name was typed: "Ann" and "ann" reach the
// same item. Storing and reading must both go through here, or a saved password would not be
// found.
std::string accountOf(const QString& username) { return appcore::AppState::lowercaseAscii(username.toStdString()); }
}  // namespace

void storePassword(const QString& username, const QString& password) {
    platform::Keychain::setPassword(platform::Paths::bundleIdentifier(), accountOf(username), password.toStdString());
}

std::optional<QString> storedPassword(const QString& username) {
    const auto secret = platform::Keychain::password(platform::Paths::bundleIdentifier(), accountOf(username));
    if (!secret)
        return std::nullopt;
    return QString::fromStdString(*secret);
}

void showProgressOverlay() {
    appwidgets::QNTRModalProgressView::setMessage(QString());
    appwidgets::QNTRModalProgressView::setAnimationImages(
        {platform::ui::images::imageNamed(QStringLiteral("animation_add_1.png")),
         platform::ui::images::imageNamed(QStringLiteral("animation_add_2.png")),
         platform::ui::images::imageNamed(QStringLiteral("animation_add_3.png"))});
    appwidgets::QNTRModalProgressView::show();
}

void dismissProgressOverlay() { appwidgets::QNTRModalProgressView::dismiss(); }

appwidgets::QNTRAlertView* showTimedAlert(const QString& title, const char* picture, const QString& message,
                                          appwidgets::QNTRAlertViewDelegate* alertDelegate, double seconds) {
    auto* alert = appwidgets::QNTRAlertView::viewWithTitle(
        title, platform::ui::images::imageNamed(QString::fromLatin1(picture)), message, alertDelegate, {});
    if (alert == nullptr)
        return nullptr;
    alert->setShouldTapToDismiss(true);
    alert->show();
    alert->dismissAfter(seconds);
    return alert;
}

AccountScreen::~AccountScreen() {
    dismissBanner();
    stopObserving();
}

void AccountScreen::addObserver(const char* name, platform::NotificationCenter::Callback callback) {
    auto& app = delegate();
    observers_.push_back(app.center().addObserver(std::string(name), &app.portal(), &app.queue(), std::move(callback)));
}

void AccountScreen::stopObserving() {
    // Asks shared() instead of delegate() because this also runs from the destructor, where an
    // exception would end the program. Without a delegate the tokens are just dropped. Clearing
    // them makes isObserving() false, so the next appearance can register again.
    if (auto* app = appshell::AppDelegate::shared())
        for (const auto& token : observers_)
            app->center().removeObserver(token);
    observers_.clear();
}

void AccountScreen::dismissBanner() {
    if (auto* banner = dynamic_cast<platform::ui::WarningBanner*>(banner_.data()))
        banner->dismiss();
    banner_.clear();
}

void AccountScreen::showInputFailure(const InputFailure& failure) {
    // The banner's callback can run after a field has been destroyed, so it holds QPointers, which
    // are null by then, rather than raw pointers.
    std::vector<QPointer<appwidgets::QNTRTextField>> highlighted;
    for (auto* field : fieldsFor(failure.field)) {
        field->hightlightTextField();
        highlighted.emplace_back(field);
    }
    dismissBanner();
    banner_ = platform::ui::WarningBanner::show(*view(), appwidgets::localized(QString::fromLatin1(failure.key)),
                                                [highlighted] {
                                                    for (const auto& field : highlighted)
                                                        if (field)
                                                            field->normalTextField();
                                                });
}

void AccountScreen::textFieldDidBeginEditing(platform::ui::TextField* field) {
    if (auto* own = dynamic_cast<appwidgets::QNTRTextField*>(field))
        own->focusTextField();
    dismissBanner();
}

void AccountScreen::textFieldDidEndEditing(platform::ui::TextField* field) {
    if (auto* own = dynamic_cast<appwidgets::QNTRTextField*>(field))
        own->normalTextField();
}

bool AccountScreen::textFieldShouldReturn(platform::ui::TextField* field) {
    // Return moves to the sibling under the same parent whose tag is one higher, for example from
    // tag 1 to tag 2. With no such sibling the field counts as the last one and the form is
    // submitted. If two siblings shared that tag, the later one in the child list would get the
    // focus.
    QWidget* next = nullptr;
    if (QWidget* parent = field->parentWidget())
        for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (platform::ui::tag(*sibling) == platform::ui::tag(*field) + 1)
                next = sibling;
    if (next != nullptr) {
        next->setFocus();
    } else {
        field->clearFocus();
        submit();
    }
    return false;
}

}  // namespace appsignin
