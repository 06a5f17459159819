// The credential screen: one page per device that refused the LAN list's first requests, where
// the user types a user name and password for that device or for all of them. Applying retries
// the devices' information requests with those credentials (AuthenticationFlow); devices that
// answer are stored, and the screen ends when none is left, on skip, or through the last
// failure alert, telling its delegate once which devices it stored.
//
// The window-free attempt lives in AuthenticationFlow; this class shows the pages, the counter,
// the banner, the progress overlay and the alerts.
//
// Main thread only.
#pragma once

#include "AuthenticationFlow.h"
#include "QNTRAlertView.h"

#include "platform/ui/CollectionView.h"
#include "platform/ui/ScrollView.h"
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

namespace adding {

class AuthenticationView;

class AuthenticationViewControllerDelegate {
public:
    virtual ~AuthenticationViewControllerDelegate() = default;
    // The IDs the screen stored while it lived, in order; sent once, after its dismissal.
    virtual void authenticationDidComplete(const std::vector<std::string>& addedDeviceIDs) = 0;
};

class AuthenticationViewController : public platform::ui::ViewController,
                                     public platform::ui::CollectionViewDataSource,
                                     public platform::ui::ScrollViewDelegate,
                                     public platform::ui::TextFieldDelegate,
                                     public appwidgets::QNTRAlertViewDelegate {
public:
    // The cells' reuse identifier.
    static constexpr const char* kCellIdentifier = "CELL";
    // The colour of the "/count" part of the page counter.
    static constexpr unsigned kPageCountColour = 0x0dadb7;

    // nib "AuthenticationViewController" on every idiom.
    explicit AuthenticationViewController(QString nibName = QStringLiteral("AuthenticationViewController"),
                                          ServerRequests& serverRequests = sharedServerRequests());
    ~AuthenticationViewController() override;

    void setDelegate(AuthenticationViewControllerDelegate* delegate);  // not owned; may be cleared with nullptr
    void setQueueDeviceIDs(std::vector<std::string> deviceIDs);
    void setConnectionInfos(std::shared_ptr<ConnectionInfoMap> infos);  // shared, not copied
    void setUseHTTPS(bool useHTTPS);

    const std::vector<std::string>& queueDeviceIDs() const { return flow_.queueDeviceIDs(); }
    // Every device stored while the screen lives, in order; never cleared.
    const std::vector<std::string>& lastAddedDeviceIDs() const { return flow_.lastAddedDeviceIDs(); }
    AuthenticationFlow& flow() { return flow_; }

    // Actions.
    void applyButtonButtonDidTouch(AuthenticationView* page);
    void applyToAllButtonButtonDidTouch(AuthenticationView* page);
    void skipButtonDidTouch();
    void applyDevice(const std::string& deviceID);
    void applyToAllDevices(const std::vector<std::string>& deviceIDs);
    // The 0-based page and the page count into the counter ("%ld/%ld").
    void setCurrentPage(long page, long totalPage);
    // The page a scroll view shows (0 unless its offset is positive).
    static int horizontalPageNumber(const platform::ui::ScrollView* scrollView);
    void scrollToPage(int page, bool animated);

    // CollectionViewDataSource.
    int numberOfSectionsInCollectionView(platform::ui::CollectionView* view) override;
    int numberOfItemsInSection(platform::ui::CollectionView* view, int section) override;
    platform::ui::CollectionViewCell* cellForItemAtIndexPath(platform::ui::CollectionView* view,
                                                             platform::ui::IndexPath path) override;

    // ScrollViewDelegate.
    void scrollViewDidScroll(platform::ui::ScrollView* scrollView) override;
    void scrollViewDidEndDecelerating(platform::ui::ScrollView* scrollView) override;
    void scrollViewDidEndScrollingAnimation(platform::ui::ScrollView* scrollView) override;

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

    // The alert on screen (null when none).
    appwidgets::QNTRAlertView* currentAlert() const { return alert_.data(); }
    // The visible pages.
    std::vector<AuthenticationView*> visiblePages() const;

    // Outlets.
    QLabel* titleLabel = nullptr;
    QLabel* pageLabel = nullptr;
    platform::ui::CollectionView* collectionView = nullptr;
    platform::ui::PageControl* pageControl = nullptr;
    platform::ui::Button* skipButton = nullptr;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    void endEditing();
    // The device of a page whose buttons may act now.
    std::optional<std::string> deviceIDOfPage(const AuthenticationView* page) const;
    // Shows the progress overlay while `start` begins an attempt (taken back when it does not).
    void startAttempt(const std::function<bool()>& start);
    void showProgress();
    void attemptEnded(const AttemptSummary& summary);
    void showAlert(const AttemptSummary& summary);
    void setVisibleFieldsLook(bool highlighted);
    // Dismisses the screen and tells the delegate once, after the dismissal.
    void finish();

    AuthenticationFlow flow_;
    AuthenticationViewControllerDelegate* delegate_ = nullptr;
    QPointer<appwidgets::QNTRAlertView> alert_;
    // The offset the last scroll event saw: only a change of it empties the fields.
    double lastOffsetX_ = 0;
    bool layingOut_ = false;
    bool finishing_ = false;
    bool ended_ = false;
    // Lets queued work see that the screen is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace adding
