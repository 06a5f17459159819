// The technical-support form: who asks, their organisation and country, the device concerned
// (typed, or filled from the user's own device list) and the problem, sent as one HTTPS GET to
// the configured support service. The rules of the form live in SupportForm.h; this class moves
// texts between them and the widgets, shows the pickers, the banners and the alerts.
//
// Main thread only. The screen owns its three pickers and the popover on screen; a request under
// way holds the screen weakly, so a reply after the screen is gone does nothing.
#pragma once

#include "OptionPickerViewController.h"
#include "QNTRAlertView.h"
#include "QNTRTextField.h"
#include "SupportForm.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>

namespace platform {
class Config;
class URLSession;
}  // namespace platform

namespace appsupport {

// Registers the interface files "TechSupportViewController" and "TechSupportViewControlleriPad".
void registerInterfaceFiles();

class TechSupportViewController : public platform::ui::ViewController,
                                  public platform::ui::TextFieldDelegate,
                                  public platform::ui::TextViewDelegate,
                                  public platform::ui::PopoverControllerDelegate,
                                  public appwidgets::OptionPickerViewControllerDelegate,
                                  public appwidgets::QNTRAlertViewDelegate {
public:
    // `session` and `config` default to the process's; the service is the configuration's
    // support_service_url (with support_ca_file as an extra trust anchor).
    // `nibName`: "TechSupportViewControlleriPad" on a pad, "TechSupportViewController" otherwise.
    // Reachability changes are observed on `center` (the default centre when null) while the
    // screen is visible.
    explicit TechSupportViewController(const QString& nibName = nibNameForIdiom(),
                                       platform::URLSession* session = nullptr,
                                       const platform::Config* config = nullptr,
                                       platform::NotificationCenter* center = nullptr);
    static QString nibNameForIdiom();
    ~TechSupportViewController() override;

    // Actions of the interface file.
    void typeFieldDidTouch();
    void countryFieldDidTouch();
    void deviceListButtonDidTouch();
    void sendButtonDidTouch();
    void back();

    bool hasCheckedValidation();
    void hightlightView(QWidget* view, const char* messageKey);
    // The form as the fields hold it now.
    SupportForm form() const;

    const DeviceOptions& devices() const { return devices_; }
    appwidgets::OptionPickerViewController* typeOptionViewController() const { return typeOptions_.get(); }
    appwidgets::OptionPickerViewController* countryOptionViewController() const { return countryOptions_.get(); }
    appwidgets::OptionPickerViewController* deviceOptionViewController() const { return deviceOptions_.get(); }
    platform::ui::PopoverController* pickerPopoverController() const { return popover_.get(); }
    bool isPlaceHolderHidden() const { return placeholderHidden_; }
    bool isSending() const { return sending_; }

    // Outlets, set by the interface file.
    platform::ui::ScrollView* scrollView = nullptr;
    appwidgets::QNTRTextField* firstnameField = nullptr;
    appwidgets::QNTRTextField* emailField = nullptr;
    appwidgets::QNTRTextField* typeField = nullptr;
    appwidgets::QNTRTextField* organizationField = nullptr;
    appwidgets::QNTRTextField* countryField = nullptr;
    appwidgets::QNTRTextField* modelField = nullptr;
    appwidgets::QNTRTextField* MACfield = nullptr;
    appwidgets::QNTRTextField* versionField = nullptr;
    appwidgets::QNTRTextView* problemTextView = nullptr;
    platform::ui::Button* deviceListButton = nullptr;
    platform::ui::Button* sendButton = nullptr;

    // Delegate roles.
    void textFieldDidBeginEditing(platform::ui::TextField* field) override;
    void textFieldDidEndEditing(platform::ui::TextField* field) override;
    bool textFieldShouldChangeCharacters(platform::ui::TextField* field, platform::ui::TextRange range,
                                         const QString& replacement) override;
    bool textFieldShouldReturn(platform::ui::TextField* field) override;
    void textViewDidBeginEditing(platform::ui::TextView* view) override;
    void textViewDidEndEditing(platform::ui::TextView* view) override;
    bool textViewShouldChangeText(platform::ui::TextView* view, platform::ui::TextRange range,
                                  const QString& replacement) override;
    void popoverControllerDidDismissPopover(platform::ui::PopoverController* popover) override;
    void optionPickerViewControllerDidFinishSelectRow(appwidgets::OptionPickerViewController* picker,
                                                      long row) override;

    static constexpr int kPhoneContentHeight = 910;
    static constexpr int kPadContentHeight = 1239;
    static constexpr double kSentSeconds = 1.0;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    void showPicker(const std::shared_ptr<appwidgets::OptionPickerViewController>& picker, int tag,
                    appwidgets::QNTRTextField& anchor);
    void closeBanner();
    void showPlaceholder();
    void send();
    void handleReply(int status, const QByteArray& body, const std::string& error);
    void showFailureAlert();
    // Losing the network closes the progress overlay and the picker; a request under way still
    // ends in its own success or failure.
    void reachabilityChanged(const platform::Notification& notification);

    platform::URLSession* session_;
    const platform::Config* config_;
    platform::NotificationCenter* center_;
    platform::NotificationCenter::Token reachabilityToken_;
    std::map<int, QString> typeDictionary_;
    DeviceOptions devices_;
    std::shared_ptr<appwidgets::OptionPickerViewController> typeOptions_;
    std::shared_ptr<appwidgets::OptionPickerViewController> countryOptions_;
    std::shared_ptr<appwidgets::OptionPickerViewController> deviceOptions_;
    std::unique_ptr<platform::ui::PopoverController> popover_;
    QPointer<QWidget> banner_;
    std::optional<bool> wasLandscape_;
    bool placeholderHidden_ = false;
    bool sending_ = false;
};

}  // namespace appsupport
