// The configuration screen of one stored device, a camera or a video-management server: its
// name, address, port, user name, password and HTTPS switch, in a portrait and a landscape set
// of fields (a pad uses the portrait set only).
//
// An apply checks the input and the other stored devices, asks the device for its facts with the
// new values (a server that refuses is asked once more with the other authentication), stores
// the new values only on success, renames the device on the device when the name changed, and
// for a top-level server then rebuilds its substation records from the server's answers. The
// substation records are removed only at that rebuild, so a failed rename leaves them as they
// were. A substation's name alone can be changed; a top-level server that has substations also
// offers an update, which rebuilds its substation records alone.
//
// Every request of an apply is counted in a BatchJob: a completion counts only when it names a
// request the screen made and still waits for, so completions for other devices, or heard while
// nothing is applied, change nothing; the job's bound ends a device that never answers with the
// failure alert.
//
// Lifecycle: completions are observed between viewWillAppear and viewWillDisappear. Main
// thread only; the collectors post on the main queue.
#pragma once

#include "BatchJob.h"
#include "CertificateWatch.h"
#include "DeviceConfigRules.h"
#include "SubstationWalk.h"

#include "QNTRAlertView.h"
#include "QNTRTextField.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/FieldSets.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {
class ScrollView;
}

namespace adding {

// What the screen stands on beyond the stores and the shared collectors.
struct DeviceConfigServices {
    // Told each screen of the navigation stack when a server's screen goes away, so a layout
    // screen reloads its group when it shows again (default: nothing).
    std::function<void(platform::ui::ViewController& screen)> markLayoutForReload;
    // The server requests of the substation walk (default: the shared collector's).
    ServerRequests* serverRequests = nullptr;
    platform::NotificationCenter* center = nullptr;  // defaultCenter() when null
    // How long an apply may wait for its answers (default: BatchJob::configuredBound()).
    std::optional<BatchJob::Duration> bound;
};

class DeviceConfigViewController : public platform::ui::ViewController,
                                   public platform::ui::TextFieldDelegate,
                                   public appwidgets::QNTRAlertViewDelegate {
public:
    static constexpr double kSuccessDismissSeconds = 1.0;

    explicit DeviceConfigViewController(std::string deviceID, DeviceConfigServices services = {});
    ~DeviceConfigViewController() override;

    const std::string& deviceID() const { return deviceID_; }
    DeviceKind kind() const { return kind_; }

    // ---- One set of fields (outlets) ----
    struct FieldSet {
        QPointer<QWidget> container;
        QPointer<appwidgets::QNTRTextField> nameField, addressField, portField, usernameField, passwordField;
        QPointer<platform::ui::Switch> httpsSwitch;
        QPointer<QLabel> httpsLabel;
        QPointer<QWidget> line;
        QPointer<platform::ui::Button> updateButton, applyButton;
        // Each field's caption (its buddy is the field), so a filled field still says what it holds.
        std::vector<QPointer<QLabel>> captions;
        std::vector<appwidgets::QNTRTextField*> fields() const;
    };
    FieldSet portrait;
    FieldSet landscape;  // empty on a pad

    // ---- State ----
    std::string name, address, port, username, password;
    bool useHTTPS = false;
    bool tryNTLM = false;
    bool isApplying() const { return applying_; }
    std::int64_t queuedSubstationCount() const { return walk_.queuedSubstationCount(); }
    std::int64_t failedSubstationCount() const { return walk_.failedSubstationCount(); }
    const BatchJob& job() const { return job_; }

    // ---- Actions ----
    void back();
    void applyButtonDidTouch();
    void updateButtonDidTouch();
    void httpsSwitchValueDidChanged(platform::ui::Switch* sender);
    bool hasCheckedValidation();
    bool hasCheckedExistingDevices();
    void applyDevice();

    // ---- What the user sees (tests) ----
    // The set of the current orientation.
    const FieldSet& visibleSet() const;
    QString lastBannerKey() const { return lastBannerKey_; }
    int bannersShown() const { return bannersShown_; }
    QString lastAlertMessage() const { return lastAlertMessage_; }
    int alertsShown() const { return alertsShown_; }
    appwidgets::QNTRAlertView* lastAlert() const { return lastAlert_; }
    int successEndings() const { return successes_; }
    platform::ui::FieldSetPair* fieldSets() const { return pair_.get(); }

    // ---- Text fields ----
    void textFieldDidBeginEditing(platform::ui::TextField* field) override;
    void textFieldDidEndEditing(platform::ui::TextField* field) override;
    bool textFieldShouldChangeCharacters(platform::ui::TextField* field, platform::ui::TextRange range,
                                         const QString& replacement) override;
    bool textFieldShouldReturn(platform::ui::TextField* field) override;

    // ---- Alert ----
    void clickedFirstButton(appwidgets::QNTRAlertView* alert) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    enum class Phase { Idle, Information, Rename, Walk };

    void buildSet(FieldSet& set, QWidget& parent, bool landscapeLayout);
    void loadDevice();
    void fillSets();
    void readVisibleSet();
    void setLook(int tag, long look);
    void showBanner(const char* key, std::vector<int> tags);
    void showProgress();
    void successEnding();
    void failureEnding(const char* messageKey);
    void sendInformationRequest();
    void startRebuild();
    void jobEnded(BatchJob& job);

    void informationCompleted(const platform::Notification& n);
    void renameCompleted(const platform::Notification& n);
    void walkCompleted(const platform::Notification& n);
    void accepted();
    void observe(const char* name, void (DeviceConfigViewController::*handler)(const platform::Notification&));
    void stopObserving();

    std::string deviceID_;
    DeviceConfigServices services_;
    DeviceKind kind_ = DeviceKind::Camera;
    bool recordUseNTLM_ = false;
    // The information request's address, to tell a refused certificate from a device that
    // does not answer.
    CertificateWatch certificateWatch_;
    bool applying_ = false;
    Phase phase_ = Phase::Idle;
    BatchJob job_;
    SubstationWalk walk_;
    std::unique_ptr<platform::ui::FieldSetPair> pair_;
    platform::ui::ScrollView* scroll_ = nullptr;
    std::vector<platform::NotificationCenter::Token> observers_;
    QString lastBannerKey_;
    int bannersShown_ = 0;
    QString lastAlertMessage_;
    int alertsShown_ = 0;
    int successes_ = 0;
    std::uint64_t progressShows_ = 0;
    QPointer<appwidgets::QNTRAlertView> lastAlert_;
    // Lets a delayed dismissal see that the screen is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Makes the screen for a stored device, ready to push (the shell's maker of the configuration
// screen).
std::shared_ptr<platform::ui::ViewController> makeDeviceConfigViewController(const std::string& deviceID,
                                                                             DeviceConfigServices services = {});

}  // namespace adding
