/*
 * Builds the preferences screen and keeps its one switch and the user defaults in step both ways.
 * A toggle goes through setDisableVideoStreaming, which writes at once, and viewWillAppear carries
 * the stored value back to the switch. Leaving takes one of two paths: the delegate when the done
 * button is on, otherwise a pop of the navigation stack. The defaults are held by reference, so
 * they must outlive the screen.
 */
#include "AppSettingsViewController.h"

#include "ScreenServices.h"
#include "platform/UserDefaults.h"
#include "platform/ui/EscapeKey.h"
#include "platform/ui/NavigationController.h"

#include <QLabel>
#include <QVBoxLayout>

namespace appscreens {

AppSettingsViewController::AppSettingsViewController(platform::UserDefaults& defaults)
    : ViewController(QStringLiteral("AppSettingsViewController")), defaults_(defaults) {
    loadResources();
    setTitle(localized(QStringLiteral("app_settings")));
}

void AppSettingsViewController::setShowDoneButton(bool on) {
    showDoneButton_ = on;
    // Emptying the list first keeps a second call from adding another Done; it also drops any
    // other right-hand item.
    navigationItem().rightBarButtonItems.clear();
    if (on) {
        platform::ui::BarButtonItem done;
        done.title = localized(QStringLiteral("DONE"));
        done.action = [this] { doneButtonDidTouch(); };
        navigationItem().rightBarButtonItems.push_back(std::move(done));
    }
}

void AppSettingsViewController::setDisableVideoStreaming(bool on) {
    defaults_.set(kDisableVideoStreaming, on);
    defaults_.synchronize();
    // setChecked emits toggled, which calls this method again; by then the switch equals the
    // value, so the second pass stores it once more and stops here.
    if (switch_ != nullptr && switch_->isChecked() != on)
        switch_->setChecked(on);
}

void AppSettingsViewController::doneButtonDidTouch() {
    if (delegate_ != nullptr)
        delegate_->settingsViewControllerDidEnd(this);
}

void AppSettingsViewController::escape() {
    if (showDoneButton_) {
        doneButtonDidTouch();
        return;
    }
    auto* nav = navigationController();
    // The root of the stack stays, and a screen covered by another does not pop the one above it.
    if (nav != nullptr && nav->viewControllers().size() > 1 && nav->topViewController() == this)
        nav->popViewControllerAnimated(true);
}

void AppSettingsViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("AppSettingsViewController"));
    root->setProperty("uiRole", QStringLiteral("window"));
    applyScreenStyle(root);
    auto* layout = new QVBoxLayout(root);
    switch_ = new QCheckBox(localized(QString::fromLatin1(kDisableVideoStreaming)), root);
    switch_->setObjectName(QString::fromLatin1(kDisableVideoStreaming));
    applyTextStyle(switch_);
    QObject::connect(switch_, &QCheckBox::toggled, root, [this](bool on) { setDisableVideoStreaming(on); });
    layout->addWidget(switch_);
    layout->addStretch(1);
    auto* footer =
        new QLabel(localized(QStringLiteral("version")).replace(QStringLiteral("%@"), applicationVersion()), root);
    footer->setObjectName(QStringLiteral("creditsFooter"));
    applyTextStyle(footer);
    footer_ = footer;
    layout->addWidget(footer_);
    // Its "Done" is no leaving text the Escape key looks for: the screen names its own way out.
    platform::ui::setEscapeAction(*root, [this] { escape(); });
    setView(root);
}

void AppSettingsViewController::viewWillAppear(bool /*animated*/) {
    const bool on = defaults_.boolean(kDisableVideoStreaming).value_or(false);
    if (switch_ != nullptr) {
        // A stored YES put into a still unchecked switch would emit toggled and write the same
        // value back; the block keeps loading from storing.
        const QSignalBlocker block(switch_);
        switch_->setChecked(on);
    }
    if (footer_ != nullptr)
        footer_->setVisible(showCreditsFooter_);
}

}  // namespace appscreens
