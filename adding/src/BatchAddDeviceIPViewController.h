// The list of devices found on the LAN: every appearance, pull and retry runs one search, the
// found devices not stored yet are listed by address with their snapshot (or a server icon), the
// user selects some or all, answers whether to use HTTPS, and the batch add flow adds them. The
// end of a batch shows the success image or one alert; its credential button opens the
// credential screen for the devices that asked for credentials.
//
// The decisions live in BatchAddRules and BatchAddFlow; the search in DRMSearch (at most one
// runs at a time: a request meanwhile is ignored and the running search's result is shown).
//
// Main thread only (the search runs on its own thread and hands its result to the main queue).
#pragma once

#include "AuthenticationViewController.h"
#include "BatchAddFlow.h"
#include "BatchAddRules.h"
#include "DRMSearchClient.h"
#include "LanListViews.h"
#include "QNTRAlertView.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace adding {

class BatchAddDeviceIPViewController : public lanlist::ListScreen,
                                       public appwidgets::QNTRAlertViewDelegate,
                                       public AuthenticationViewControllerDelegate {
public:
    // "BatchAddDeviceIPViewControlleriPad" on a pad, "BatchAddDeviceIPViewController" otherwise.
    static QString nibNameForIdiom();
    // Where the screens made from now on send their probe (the LAN's broadcast address by
    // default); tests aim it at a responder on loopback.
    static void setDefaultSearchSettings(DRMSearchSettings settings);

    explicit BatchAddDeviceIPViewController(QString nibName = nibNameForIdiom(),
                                            ServerRequests& serverRequests = sharedServerRequests());
    ~BatchAddDeviceIPViewController() override;

    // Search.
    void didBeginRefreshing() override;
    void searchEnd(DRMSearchResult result);
    bool isSearching() const { return search_->running(); }

    // Selection and adding.
    void addAllButtonDidTouch() override;
    void addButtonDidTouch() override;
    void checkSelectedDevice();
    void addSelectedDevice();

    // The return to the layout screen.
    void setHighlightDevicesToLayoutViewController() override;
    void popToLayoutViewController();

    // TableViewDataSource.
    int numberOfRows(platform::ui::TableView* table) override;
    platform::ui::TableViewCell* cellForRow(platform::ui::TableView* table, int row) override;

    // QNTRAlertViewDelegate.
    void clickedFirstButton(appwidgets::QNTRAlertView* alert) override;
    void clickedSecondButton(appwidgets::QNTRAlertView* alert) override;
    void clickedThirdButton(appwidgets::QNTRAlertView* alert) override;
    // AuthenticationViewControllerDelegate.
    void authenticationDidComplete(const std::vector<std::string>& addedDeviceIDs) override;

    const std::vector<batchadd::DeviceDictionary>& foundDevices() const { return foundDevices_; }
    BatchAddFlow& flow() { return flow_; }
    bool useHTTPS() const { return useHTTPS_; }
    // The QNTR alert on screen (null when none).
    appwidgets::QNTRAlertView* currentAlert() const { return alert_.data(); }

protected:
    void startObservingOnAppear() override;
    void stopObservingOnDisappear() override;

private:
    void setTitleText(const batchadd::Text& text);
    // The found devices of the selected rows, in row order.
    std::vector<batchadd::DeviceDictionary> selectedDevices() const;
    void addDevices(const std::vector<batchadd::DeviceDictionary>& chosen);
    void batchEnded(const BatchAddFlow::Result& result);
    void showAlert(const std::optional<QString>& title, const QString& message, const QString& button, int tag);

    std::unique_ptr<DRMSearch> search_;
    BatchAddFlow flow_;
    ServerRequests& serverRequests_;
    std::vector<batchadd::DeviceDictionary> foundDevices_;
    bool useHTTPS_ = false;
    // The rows the running (or last) batch was started with.
    std::size_t batchRowCount_ = 0;
    QPointer<appwidgets::QNTRAlertView> alert_;
};

}  // namespace adding
