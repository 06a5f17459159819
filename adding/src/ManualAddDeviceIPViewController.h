// The screen that adds one device by its address: a camera (a multi-channel one included) or a
// TAVU video-management server. The user picks the type, types address, port, user name and
// password and sets HTTPS; an add checks the input, refuses a device that is already stored,
// asks the device for its facts and, on success, stores it (ManualAddFlow). The user may add
// several devices in a row; leaving the screen tells the layout screen which were added.
//
// The window-free decisions live in ManualAddRules and ManualAddFlow; this class moves texts
// between them and the widgets, and shows the banner, the progress overlay and the alerts.
//
// Main thread only.
#pragma once

#include "CertificateWatch.h"
#include "ManualAddFlow.h"
#include "QNTRAlertView.h"
#include "QNTRTextField.h"

#include "platform/ui/FieldSets.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QPointer>

#include <memory>
#include <optional>

namespace adding {

class ManualAddDeviceIPViewController : public platform::ui::ViewController,
                                        public platform::ui::TextFieldDelegate,
                                        public appwidgets::QNTRAlertViewDelegate {
public:
    // "ManualAddDeviceIPViewControlleriPad" on a pad, "ManualAddDeviceIPViewController" otherwise.
    static QString nibNameForIdiom();
    explicit ManualAddDeviceIPViewController(QString nibName = nibNameForIdiom(),
                                             ServerRequests& serverRequests = sharedServerRequests());
    ~ManualAddDeviceIPViewController() override;

    // Actions.
    void back();
    void addButtonDidTouch();
    void deviceSwitchValueDidChange(int index);
    void httpsSwitchValudDidChanged(platform::ui::Switch* sender);
    bool hasCheckedValidation();
    bool hasCheckedExistingDevices();
    void addDevice();
    void setHighlightDevicesToLayoutViewController();
    // A rotation of the form to `orientation` (on a phone the other field set takes over).
    void rotateTo(platform::ui::Orientation orientation);
    // The window's rotation: the form turns before the layout for `to`.
    void willRotate(platform::ui::Orientation to, double duration) override;

    // TextFieldDelegate.
    void textFieldDidBeginEditing(platform::ui::TextField* field) override;
    void textFieldDidEndEditing(platform::ui::TextField* field) override;
    bool textFieldShouldReturn(platform::ui::TextField* field) override;
    bool textFieldShouldChangeCharacters(platform::ui::TextField* field, platform::ui::TextRange range,
                                         const QString& replacement) override;

    // QNTRAlertViewDelegate.
    void clickedFirstButton(appwidgets::QNTRAlertView* alert) override;
    void clickedSecondButton(appwidgets::QNTRAlertView* alert) override;
    void clickedThirdButton(appwidgets::QNTRAlertView* alert) override;

    // The values of the current add, read from the visible field set.
    const ManualAddInput& input() const { return input_; }
    ManualAddFlow& flow() { return flow_; }
    platform::ui::FieldSetPair& fieldSets() { return *fieldSets_; }
    // The alert on screen (null when none).
    appwidgets::QNTRAlertView* currentAlert() const { return alert_.data(); }

    // Outlets.
    platform::ui::KeyboardAvoidingScrollView* scrollView = nullptr;
    QWidget* containerView = nullptr;
    appwidgets::QNTRTextField* addressField = nullptr;
    appwidgets::QNTRTextField* portField = nullptr;
    appwidgets::QNTRTextField* usernameField = nullptr;
    appwidgets::QNTRTextField* passwordField = nullptr;
    platform::ui::Switch* httpsSwitch = nullptr;
    QLabel* httpsLabel = nullptr;
    QWidget* landscapeContainerView = nullptr;
    appwidgets::QNTRTextField* landscapeAddressField = nullptr;
    appwidgets::QNTRTextField* landscapePortField = nullptr;
    appwidgets::QNTRTextField* landscapeUsernameField = nullptr;
    appwidgets::QNTRTextField* landscapePasswordField = nullptr;
    platform::ui::Switch* landscapeHttpsSwitch = nullptr;
    QLabel* landscapeHttpsLabel = nullptr;
    platform::ui::Button* addButton = nullptr;
    platform::ui::Button* backButton = nullptr;
    platform::ui::SegmentedControl* deviceTypeSegmentedControl = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    void buildFieldSet(QWidget* container, bool landscape);
    void writeDefaults(bool writeUsername);
    void highlight(int tag);
    void restoreLook(std::vector<int> tags);
    void showBanner(const char* key, std::vector<int> tags);
    void showResult(const ManualAddFlow::Result& result);
    void showAlert(bool success, const char* message);
    void showProgress();
    manualadd::DeviceKind deviceKind() const;

    ManualAddFlow flow_;
    std::unique_ptr<platform::ui::FieldSetPair> fieldSets_;
    ManualAddInput input_;
    // The address being added, to tell a refused certificate from a device that does not answer.
    CertificateWatch certificateWatch_;
    QPointer<appwidgets::QNTRAlertView> alert_;
    // Lets queued work see that the screen is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace adding
