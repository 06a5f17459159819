// The application settings screen: the application's preferences over the user defaults. It
// holds one, "disable_video_streaming_preference" (a switch, off when never set). With its done
// button on it shows "Done", which tells its delegate the user is finished; Escape does the
// same, as it leaves every other screen (the switch stores at once, so there is nothing to
// cancel). Without the done button Escape goes back, as the navigation bar's Back does.
//
// Main thread only.
#pragma once

#include "platform/ui/ViewController.h"

#include <QCheckBox>

namespace platform {
class UserDefaults;
}

namespace appscreens {

class AppSettingsViewController;

class AppSettingsViewControllerDelegate {
public:
    virtual ~AppSettingsViewControllerDelegate() = default;
    virtual void settingsViewControllerDidEnd(AppSettingsViewController* /*sender*/) {}
};

class AppSettingsViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kDisableVideoStreaming = "disable_video_streaming_preference";

    explicit AppSettingsViewController(platform::UserDefaults& defaults);

    void setDelegate(AppSettingsViewControllerDelegate* delegate) { delegate_ = delegate; }
    AppSettingsViewControllerDelegate* delegate() const { return delegate_; }
    void setShowCreditsFooter(bool on) { showCreditsFooter_ = on; }
    bool showCreditsFooter() const { return showCreditsFooter_; }
    void setShowDoneButton(bool on);
    bool showDoneButton() const { return showDoneButton_; }

    // The switch's action: stores its state at once.
    void setDisableVideoStreaming(bool on);
    void doneButtonDidTouch();
    QCheckBox* disableVideoStreamingSwitch() const { return switch_; }

protected:
    void loadView() override;
    // Escape: Done's end, or back on a stack without it.
    void escape();
    void viewWillAppear(bool animated) override;

private:
    platform::UserDefaults& defaults_;
    AppSettingsViewControllerDelegate* delegate_ = nullptr;
    QCheckBox* switch_ = nullptr;
    QWidget* footer_ = nullptr;
    bool showCreditsFooter_ = true;
    bool showDoneButton_ = false;
};

}  // namespace appscreens
