// The group list: a table of the user's groups (the favourites, all cameras, each TAVU server and
// each substation), shown by the layout screen in a popover. A tap on a row chooses the group; in
// edit mode the rows are reordered (the favourites stay first); a swipe reveals one button that
// clears the favourites or deletes the group with its devices. The order is the group catalogue's
// stored order, written when edit mode ends, after each deletion and when the view disappears.
//
// The decisions (which rows, where a move lands, what a deletion removes, LAN or WAN) live in
// GroupListRules.h; the members here apply them to the table and tell the delegate.
//
// Use: create with the interface file "GroupListViewController", set `delegate` and
// `currentGroup`, wrap it in a popover whose content size is preferredContentSize(). While it is
// shown, setCurrentGroup() and reloadData() after each group switch.
//
// Ownership: the delegate is not owned and must outlive the list or be reset to null. The outlets
// are children of the list's view and live as long as it. Main thread only.
#pragma once

#include "GroupListViewControllerDelegate.h"

#include "platform/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::ui {
class Button;
class TableView;
class TableViewCell;
class Toolbar;
}  // namespace platform::ui

namespace livelayoutscreen {

class GroupListTableViewCell;

class GroupListViewController : public platform::ui::ViewController {
public:
    static constexpr const char* kInterfaceFile = "GroupListViewController";
    static constexpr const char* kCellInterfaceFile = "GroupListTableViewCell";
    static constexpr const char* kCellReuseIdentifier = "GroupListTableViewCell";
    // The size the interface file gives the list's view: the popover's content size.
    static constexpr int kViewWidth = 320;
    static constexpr int kViewHeight = 440;

    // Empty rows and device sets; the view (and with it the rows) is built on first use.
    explicit GroupListViewController(QString nibName = QString::fromLatin1(kInterfaceFile));
    ~GroupListViewController() override;

    // Receives the list's events; not owned.
    GroupListViewControllerDelegate* delegate = nullptr;
    // The group the layout screen shows; its row carries the current-group mark.
    std::optional<std::string> currentGroup;

    // Outlets, made by the interface file (null until the view is loaded).
    platform::ui::TableView* tableView = nullptr;
    platform::ui::Toolbar* toolbar = nullptr;
    platform::ui::Button* editButton = nullptr;

    // The rows, in display order, and the device IDs of each kind as last read.
    std::vector<std::string> groupItems;
    std::set<std::string> cameraDeviceIDs;
    std::set<std::string> serverDeviceIDs;
    bool isFavoriteEmpty = false;
    // The edit button was touched since the list was created.
    bool isEdited = false;

    // The popover's content size: the view's size once loaded (loads it).
    QSize preferredContentSize();

    void setCurrentGroup(std::optional<std::string> groupKey);
    // Reloads the table's rows (names, icons, the current-group mark); nothing before the view
    // is loaded.
    void reloadData();

    // Rebuilds groupItems from the device records and the stored order, then reloads the table.
    // Writes nothing unless the stored order was unreadable or unclean (see GroupListRules.h).
    void initGroupItems();
    // The edit button: enters or leaves edit mode; leaving writes the order.
    void editButtonDidTouch();
    // A server-name request completed: reloads the table unless it is in edit mode.
    void serverNameCollectDidComplete();
    // Writes groupItems as the stored order and synchronises the user defaults.
    void saveGroupItems();

    // Forwarding to the delegate (nothing without one).
    void didSelectGroup(const std::string& groupKey);
    void didDeleteGroup(const std::string& groupKey, std::int64_t index);
    void didEditGroup();

    // ---- Table and cell events (called by the table view and the swipeable cells). ----
    std::int64_t numberOfRows() const;
    void configureCell(GroupListTableViewCell& cell, std::int64_t row);
    void didSelectRow(std::int64_t row);
    bool canMoveRow(std::int64_t row) const;
    std::int64_t targetRowForMove(std::int64_t sourceRow, std::int64_t proposedRow) const;
    void moveRow(std::int64_t sourceRow, std::int64_t destinationRow);
    // The right button `index` of the row's swipe buttons was touched.
    void rightButtonTouched(std::int64_t row, std::int64_t index);
    // Rows may be swiped only while the table is not in edit mode.
    bool canSwipeRows() const;

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

private:
    struct TableGlue;
    std::unique_ptr<TableGlue> glue_;
    platform::NotificationCenter::Token nameObserver_{};
};

}  // namespace livelayoutscreen
