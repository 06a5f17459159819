// The screen that adds one device to the user's cloud portal account by its ID: typed into four
// short fields, or read from a QR code that holds the bare ID. The ID is a camera's MAC or a video
// server's 16-character device ID ending in "N". The screen asks the portal whether the device
// can be added (GetCameraStatus), adds it (AddCamera), stores the account's camera credentials
// (QueryCamera), waits for the device's route and puts a new camera on the layout (CloudAddFlow).
// Leaving, or "go_to_liveview", hands the added devices to the layout screens below it.
//
// Device IDs in portal replies compare without letter case; a reply that names another device
// ends the add with the failure alert, as does a route wait that ends without a report.
//
// Nothing in the application opens this screen by itself; whoever does pushes it onto the main
// navigation stack above the layout screen. Main thread only.
#pragma once

#include "CloudAddFlow.h"
#include "QNTRAlertView.h"
#include "QNTRTextField.h"

#include "platform/NotificationCenter.h"
#include "platform/ui/QrReader.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QPointer>

#include <array>
#include <memory>
#include <string>
#include <vector>

class RemoteLogger;
namespace devices {
class PortalService;
}

namespace adding {

// What the screen talks to; a member left null takes the application's shared one.
struct ManualAddCameraServices {
    devices::PortalService* portal = nullptr;
    platform::NotificationCenter* center = nullptr;
    // Where the portal refusals are recorded.
    RemoteLogger* usageLog = nullptr;
};

class ManualAddCameraViewController : public platform::ui::ViewController,
                                      public platform::ui::TextFieldDelegate,
                                      public platform::ui::QrReaderDelegate,
                                      public appwidgets::QNTRAlertViewDelegate {
public:
    using Services = ManualAddCameraServices;

    // Alert tags.
    static constexpr int kResultAlertTag = 0;
    static constexpr int kLogInAgainAlertTag = 1;
    static constexpr int kInvalidCodeAlertTag = 2;

    // "ManualAddCameraViewControlleriPad" on a pad, "ManualAddCameraViewController" otherwise.
    static QString nibNameForIdiom();
    explicit ManualAddCameraViewController(QString nibName = nibNameForIdiom(), Services services = {});
    ~ManualAddCameraViewController() override;

    // The QR code reader, made on first use and kept for the process.
    static platform::ui::QrReaderViewController* qrReader();

    // Actions.
    void back();
    void addButtonDidTouch();
    void scanButtonDidTouch();
    bool hasCheckedValidation(const std::string& text) const;
    void startAddCamera();
    void setHighlightDevicesToLayoutViewController();
    // A rotation: the form refits its content size.
    void didRotate();

    // TextFieldDelegate.
    void textFieldDidBeginEditing(platform::ui::TextField* field) override;
    void textFieldDidEndEditing(platform::ui::TextField* field) override;
    bool textFieldShouldReturn(platform::ui::TextField* field) override;
    bool textFieldShouldChangeCharacters(platform::ui::TextField* field, platform::ui::TextRange range,
                                         const QString& replacement) override;

    // QrReaderDelegate.
    void readerDidScanResult(platform::ui::QrReaderViewController* reader, const std::string& text) override;
    void readerDidCancel(platform::ui::QrReaderViewController* reader) override;

    // QNTRAlertViewDelegate.
    void clickedFirstButton(appwidgets::QNTRAlertView* alert) override;
    void clickedSecondButton(appwidgets::QNTRAlertView* alert) override;
    void clickedThirdButton(appwidgets::QNTRAlertView* alert) override;

    // The device ID of the current add (the fields joined, or the scanned text).
    const std::string& address() const { return address_; }
    CloudAddFlow& flow() { return flow_; }
    const std::vector<std::string>& lastAddedDeviceIDs() const { return flow_.lastAddedDeviceIDs(); }
    // True from startAddCamera until the add ends in an alert.
    bool isAdding() const { return step_ != Step::Idle; }
    // The alert on screen (null when none).
    appwidgets::QNTRAlertView* currentAlert() const { return alert_.data(); }
    std::array<appwidgets::QNTRTextField*, 4> addressFields() const {
        return {addressField1, addressField2, addressField3, addressField4};
    }

    // Outlets.
    platform::ui::KeyboardAvoidingScrollView* keyboardAvoidingScrollView = nullptr;
    QWidget* fieldsView = nullptr;
    appwidgets::QNTRTextField* addressField1 = nullptr;
    appwidgets::QNTRTextField* addressField2 = nullptr;
    appwidgets::QNTRTextField* addressField3 = nullptr;
    appwidgets::QNTRTextField* addressField4 = nullptr;
    platform::ui::Button* scanButton = nullptr;
    platform::ui::Button* addButton = nullptr;
    QLabel* splitLabel = nullptr;
    QLabel* deviceIDTitleLabel = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    enum class Step { Idle, Status, Add, Query, Routes };

    void startObservingPortal();
    void stopObservingPortal();
    void getCameraStatusRequestDidSuccess(const platform::Notification& notification);
    void getCameraStatusRequestDidFail(const platform::Notification& notification);
    void addCameraRequestDidSuccess(const platform::Notification& notification);
    void addCameraRequestDidFail(const platform::Notification& notification);
    void queryCameraDidSuccess(const platform::Notification& notification);
    void queryCameraDidFail(const platform::Notification& notification);
    void routesEnded(const CloudAddFlow::RouteResult& result);
    void endAddCamera();

    void requestFailed(const platform::Notification& notification, bool addCamera);
    void showFailure(const std::string& text);
    void showAlert(appwidgets::QNTRAlertView* alert, int tag);
    void showLogInAgain(const std::string& message);
    void logRefusal(const std::string& text);
    void returnToLayout();
    void checkAndAdd();
    void fillFields(const std::string& id);
    void focusLater(platform::ui::TextField* field, int tag);
    void showProgress();
    void dismissProgress();
    static std::shared_ptr<platform::ui::QrReaderViewController>& qrReaderHolder();

    Services services_;
    CloudAddFlow flow_;
    std::string address_;
    Step step_ = Step::Idle;
    std::vector<platform::NotificationCenter::Token> portalTokens_;
    QPointer<appwidgets::QNTRAlertView> alert_;
    // Lets queued work see that the screen is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace adding
