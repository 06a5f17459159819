// The views the two LAN list screens share (adding found devices by address, and adding them to
// the cloud account): the list of found devices over the add button's bar, the pull-to-refresh
// control, the badge that counts the selected rows, and the pull that starts a search.
//
// Main thread only.
#pragma once

#include "platform/ui/BadgeView.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Widgets.h"

#include <QString>
#include <QWidget>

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
void pullToRefresh(platform::ui::TableView& table, platform::ui::RefreshControl& refresh,
                   std::weak_ptr<bool> alive, std::function<void()> onRefreshing);

}  // namespace adding::lanlist
