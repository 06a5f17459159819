// What the two LAN list screens share (adding found devices by address, and adding them to the
// cloud account): the list of found devices over the add button's bar, the pull-to-refresh
// control, the badge that counts the selected rows, the pull that starts a search, and the screen
// around them (ListScreen): its appearance and departure, the list's selection and the badge.
//
// Main thread only.
#pragma once

#include "platform/ui/BadgeView.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

#include <QPointer>

#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>

namespace adding::lanlist {

// The screen's root: a dark view holding the list (70-point rows of DeviceTableViewCell, several
// selectable) and, in a bar below it, the "ADD" button calling onAdd.
QWidget* buildRoot(const QString& objectName, platform::ui::TableView*& table, platform::ui::Button*& addButton,
                   std::function<void()> onAdd);

// The white refresh control of the list (its pull calls onRefresh) and the badge showing "0",
// made on the screen's view.
void addRefreshAndBadge(QWidget& view, platform::ui::TableView& table, platform::ui::RefreshControl*& refresh,
                        platform::ui::BadgeView*& badge, std::function<void()> onRefresh);

// The list over the add button's 60-point bar; the badge's left edge 15 points right of the bar's
// centre and its middle 15 points above it, whatever the orientation.
void layOut(QWidget& view, platform::ui::TableView& table, platform::ui::Button& addButton,
            platform::ui::BadgeView& badge);

// Scrolls the list down to show the refresh control over 0.25 s, then starts it spinning and calls
// onRefreshing, unless the screen (alive) went meanwhile.
void pullToRefresh(platform::ui::TableView& table, platform::ui::RefreshControl& refresh, std::weak_ptr<bool> alive,
                   std::function<void()> onRefreshing);

// A LAN list screen: its root is made by buildRoot (named objectName), the list's rows come from
// the screen. Each appearance shows the navigation bar, lets the screen start what it observes,
// and pulls the list (one search); each departure hands the added devices to the layout screens,
// lets the screen stop observing, and frees the snapshots in memory. Selecting or deselecting a
// row updates the badge; "Add all" in the bar and the add button call the screen.
class ListScreen : public platform::ui::ViewController,
                   public platform::ui::TableViewDataSource,
                   public platform::ui::TableViewDelegate {
public:
    ~ListScreen() override;

    // Search: pulls the list down and, once the control spins, calls didBeginRefreshing.
    void forceRefresh();
    virtual void didBeginRefreshing() = 0;
    virtual void addButtonDidTouch() = 0;
    virtual void addAllButtonDidTouch() = 0;
    virtual void setHighlightDevicesToLayoutViewController() = 0;
    void back();

    // TableViewDelegate.
    bool canEditRow(platform::ui::TableView*, int) override { return false; }
    void didSelectRow(platform::ui::TableView* table, int row) override;
    void didDeselectRow(platform::ui::TableView* table, int row) override;
    void didEndDisplayingCell(platform::ui::TableView* table, platform::ui::TableViewCell* cell, int row) override;

    // Outlets and owned views.
    platform::ui::TableView* foundDeviceTableview = nullptr;
    platform::ui::Button* addButton = nullptr;
    platform::ui::RefreshControl* refreshControl = nullptr;
    platform::ui::BadgeView* countBadgeView = nullptr;

protected:
    ListScreen(QString nibName, QString objectName);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    // Called as the screen appears (after the bar shows) and as it goes (after the hand-over).
    virtual void startObservingOnAppear() = 0;
    virtual void stopObservingOnDisappear() = 0;

    void setBadgeCount(std::size_t count);

    // Lets tasks posted to the main queue see that the screen is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

private:
    QString objectName_;
    QPointer<platform::ui::TableView> table_;
};

}  // namespace adding::lanlist
