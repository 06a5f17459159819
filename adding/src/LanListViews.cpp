/*
 * Builds and lays out the widgets of a found-device list and runs the behaviour such list screens
 * share. ListScreen calls buildRoot in loadView and addRefreshAndBadge in viewDidLoad, and layOut
 * relies on both having run. Each appearance starts the observing and then scrolls the refresh
 * control into view, which ends in didBeginRefreshing, as a pull by the user does. Leaving stops
 * the observing and empties the shared image cache.
 */
#include "LanListViews.h"

#include "AppWidgets.h"
#include "DeviceTableViewCell.h"

#include "platform/ui/ImageLoader.h"
#include "platform/ui/NavigationController.h"

#include <QPalette>
#include <QPointer>

#include <algorithm>

namespace adding::lanlist {

// Returns a root without a parent, so the caller must take it over; ListScreen does so with
// setView. The table and the button are handed back through the references and belong to the
// root's widget tree.
QWidget* buildRoot(const QString& objectName, platform::ui::TableView*& table, platform::ui::Button*& addButton,
                   std::function<void()> onAdd) {
    auto* root = new QWidget;
    root->setObjectName(objectName);
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::ButtonText, Qt::white);
    root->setPalette(palette);
    table = new platform::ui::TableView(root);
    table->setObjectName(QStringLiteral("foundDeviceTableview"));
    table->setRowHeight(70);
    table->setAllowsMultipleSelection(true);
    table->registerCellBuilder(DeviceTableViewCell::kReuseIdentifier,
                               [](QWidget* parent) { return new DeviceTableViewCell(parent); });
    auto* bar = new QWidget(root);
    bar->setObjectName(QStringLiteral("addButtonBar"));
    addButton = new platform::ui::Button(bar);
    addButton->setObjectName(QStringLiteral("addButton"));
    addButton->setTitle(appwidgets::localized(QStringLiteral("ADD")));
    // The button is also the connection's context, so the stored onAdd goes away with the button
    // and cannot be called after it.
    QObject::connect(addButton, &QAbstractButton::clicked, addButton, [onAdd = std::move(onAdd)] { onAdd(); });
    return root;
}

void addRefreshAndBadge(QWidget& view, platform::ui::TableView& table, platform::ui::RefreshControl*& refresh,
                        platform::ui::BadgeView*& badge, std::function<void()> onRefresh) {
    refresh = new platform::ui::RefreshControl;
    refresh->setTintColor(Qt::white);
    refresh->setValueChangedAction(std::move(onRefresh));
    table.setRefreshControl(refresh);
    badge = new platform::ui::BadgeView(&view);
    badge->setObjectName(QStringLiteral("countBadgeView"));
    badge->setBackgroundColor(Qt::transparent);
    badge->setText(QStringLiteral("0"));
    badge->setTextColor(Qt::black);
    badge->setTintColor(QColor(0xff, 0xc0, 0x00));
    badge->setShadowColor(Qt::transparent);
    badge->sizeToFit();
    // A child widget added to a parent that is already visible stays hidden until it is shown.
    badge->show();
    badge->raise();
}

// The bar takes the bottom 60 pixels and the table the rest. In a 400 by 700 view the table is 640
// high, the bar starts at y 640 and the button spans x 140 to 260 inside it. The max calls keep a
// view lower than the bar from giving a negative height or position.
void layOut(QWidget& view, platform::ui::TableView& table, platform::ui::Button& addButton,
            platform::ui::BadgeView& badge) {
    const int width = view.width();
    const int height = view.height();
    constexpr int kBarHeight = 60;
    table.setGeometry(0, 0, width, std::max(0, height - kBarHeight));
    QWidget* bar = addButton.parentWidget();
    bar->setGeometry(0, std::max(0, height - kBarHeight), width, kBarHeight);
    addButton.setGeometry(width / 2 - 60, 8, 120, 44);
    // The bar's geometry is in the coordinates of its parent, the view, which is the badge's
    // parent too, so the centre can be used for the badge unconverted. For the 400 by 700 view it
    // is (199, 669), which puts the badge's left edge at 214.
    const QPoint centre = bar->geometry().center();
    badge.move(centre.x() + 15, centre.y() - badge.height() / 2 - 15);
    badge.raise();
}

// Scrolls the table down by the control's height over a quarter of a second, and starts the
// refresh only when that animation has ended.
void pullToRefresh(platform::ui::TableView& table, platform::ui::RefreshControl& refresh, std::weak_ptr<bool> alive,
                   std::function<void()> onRefreshing) {
    QPointer<platform::ui::RefreshControl> control(&refresh);
    table.setContentOffset(
        QPointF(0, -platform::ui::RefreshControl::kHeight), true,
        [alive = std::move(alive), control, onRefreshing = std::move(onRefreshing)] {
            // The screen may be destroyed while the animation runs, and onRefreshing may hold a
            // bare pointer to it, as the one from forceRefresh does. So nothing happens once the
            // alive token has expired or holds false, or the control has been deleted.
            if (auto still = alive.lock(); !still || !*still || control == nullptr) {
                return;
            }
            control->beginRefreshing();
            onRefreshing();
        },
        platform::ui::Seconds(0.25));
}

// ---- ListScreen ----

ListScreen::ListScreen(QString nibName, QString objectName)
    : ViewController(std::move(nibName)), objectName_(std::move(objectName)) {}

ListScreen::~ListScreen() {
    // The view may be gone already (its loads ended with its image views); a table that
    // outlives the screen must not call it.
    if (table_ != nullptr) {
        table_->setDataSource(nullptr);
        table_->setTableDelegate(nullptr);
    }
}

void ListScreen::loadView() {
    QWidget* root = buildRoot(objectName_, foundDeviceTableview, addButton, [this] { addButtonDidTouch(); });
    table_ = foundDeviceTableview;
    setView(root);
}

void ListScreen::viewDidLoad() {
    foundDeviceTableview->setDataSource(this);
    foundDeviceTableview->setTableDelegate(this);
    addRefreshAndBadge(*view(), *foundDeviceTableview, refreshControl, countBadgeView,
                       [this] { didBeginRefreshing(); });
    navigationItem().rightBarButtonItems = {platform::ui::BarButtonItem{
        appwidgets::localized(QStringLiteral("add_all")), [this] { addAllButtonDidTouch(); }}};
}

void ListScreen::viewWillAppear(bool) {
    if (auto* navigation = navigationController()) {
        navigation->setNavigationBarHidden(false, false);
    }
    startObservingOnAppear();
}

void ListScreen::viewDidAppear(bool) { forceRefresh(); }

void ListScreen::viewWillDisappear(bool) {
    setHighlightDevicesToLayoutViewController();
    // Results that arrive after the screen has left are ignored.
    stopObservingOnDisappear();
    if (auto* navigation = navigationController()) {
        navigation->setNavigationBarHidden(false, false);
    }
    // The cache belongs to the shared loader, so this drops the pictures other users of it hold
    // there as well.
    platform::ui::ImageLoader::shared().clearMemoryCache();
}

void ListScreen::viewWillLayoutSubviews() { layOut(*view(), *foundDeviceTableview, *addButton, *countBadgeView); }

void ListScreen::back() {
    if (auto* navigation = navigationController()) {
        navigation->popViewControllerAnimated(true);
    }
}

// Does nothing while the table or the refresh control is missing, since pullToRefresh takes both
// by reference.
void ListScreen::forceRefresh() {
    if (foundDeviceTableview == nullptr || refreshControl == nullptr) {
        return;
    }
    pullToRefresh(*foundDeviceTableview, *refreshControl, alive_, [this] { didBeginRefreshing(); });
}

// The count is read from the table's selection at every change instead of being stepped up and
// down, so it cannot drift from what is selected.
void ListScreen::didSelectRow(platform::ui::TableView* table, int) { setBadgeCount(table->selectedRows().size()); }

void ListScreen::didDeselectRow(platform::ui::TableView* table, int) { setBadgeCount(table->selectedRows().size()); }

void ListScreen::didEndDisplayingCell(platform::ui::TableView*, platform::ui::TableViewCell* cell, int) {
    if (auto* row = dynamic_cast<DeviceTableViewCell*>(cell)) {
        // A row that has left the display may be reused for another device. Ending its load keeps
        // a late picture from landing in the wrong row, and the empty image lets the next layout
        // put the labels back at their base position.
        platform::ui::ImageLoader::shared().cancel(*row->imageView());
        row->imageView()->setImage(QImage());
    }
}

void ListScreen::setBadgeCount(std::size_t count) {
    countBadgeView->setText(QString::number(count));
    // The badge is fitted anew because the text's width changes with the count, as from 9 to 10.
    countBadgeView->sizeToFit();
}

}  // namespace adding::lanlist
