/*
 * Runs the group list: it keeps the row keys in groupItems, shows them in the table and stores
 * their order in the user defaults. viewDidLoad() connects the table to TableGlue and builds the
 * rows; from then on the table's questions and events come through TableGlue to the methods here,
 * which leave the decisions to the grouplist functions. Selections, deletions and edits are passed
 * on to the delegate. groupItems and the table's rows must stay in step, so a change to one has to
 * be followed by the matching change or a reload of the other.
 */
#include "GroupListViewController.h"

#include "TidewellLog.h"
#include "GroupListRules.h"
#include "GroupListTableViewCell.h"

#include "BatchServerInfoCollector.h"
#include "ColorCategories.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "GroupCatalogue.h"
#include "LayoutSettingManager.h"

#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Strings.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Widgets.h"

#include <QLabel>

#include <cstdio>

namespace livelayoutscreen {

using platform::ui::SwipeableTableViewCell;
using platform::ui::TableView;
using platform::ui::TableViewCell;

namespace {

QString localized(const char* key) { return platform::ui::strings::localized(QString::fromUtf8(key)); }

// The line is passed as an argument to "%s", so a percent sign in it is not read as a format.
void logList(const std::string& line) {
    TidewellLog_Print("layoutscreen", QNTR::Log::kError, "[group list] %s", line.c_str());
}

QColor hex(const char* text) { return appcore::colorWithHexString(text); }

}  // namespace

// The table's data source and delegate and the cells' delegate, passing each event on.
struct GroupListViewController::TableGlue : platform::ui::TableViewDataSource,
                                            platform::ui::TableViewDelegate,
                                            platform::ui::SwipeableTableViewCellDelegate {
    explicit TableGlue(GroupListViewController& list) : list(list) {}

    int numberOfRows(TableView*) override { return static_cast<int>(list.numberOfRows()); }
    TableViewCell* cellForRow(TableView* table, int row) override {
        // A null result, from no cell or one of another type, is handed back unconfigured.
        auto* cell = dynamic_cast<GroupListTableViewCell*>(table->dequeueReusableCell(kCellReuseIdentifier, row));
        if (cell != nullptr)
            list.configureCell(*cell, row);
        return cell;
    }
    bool canMoveRow(TableView*, int row) override { return list.canMoveRow(row); }
    void moveRow(TableView*, int from, int to) override { list.moveRow(from, to); }
    void didSelectRow(TableView*, int row) override { list.didSelectRow(row); }
    int targetRowForMove(TableView*, int from, int proposed) override {
        return static_cast<int>(list.targetRowForMove(from, proposed));
    }
    void didTriggerRightUtilityButton(SwipeableTableViewCell* cell, int index) override {
        if (list.tableView == nullptr)
            return;
        // The row is looked up when the button is pressed, not remembered in the cell, because
        // moves and deletions shift rows. A negative row means the cell has none, and the press is
        // dropped.
        const int row = list.tableView->rowForCell(cell);
        if (row >= 0)
            list.rightButtonTouched(row, index);
    }
    bool shouldHideUtilityButtonsOnSwipe(SwipeableTableViewCell*) override { return true; }
    bool canSwipe(SwipeableTableViewCell*) override { return list.canSwipeRows(); }

    GroupListViewController& list;
};

GroupListViewController::GroupListViewController(QString nibName)
    : ViewController(std::move(nibName)), glue_(std::make_unique<TableGlue>(*this)) {
    // Has to happen before the cell builder in viewDidLoad() loads kCellInterfaceFile by name.
    grouplistui::registerInterfaceFiles();
}

// The table and its cells hold plain pointers to glue_, which is destroyed right after this body,
// so they are cleared here in case the widgets live longer. The observer is still registered only
// if the view loaded and never disappeared.
GroupListViewController::~GroupListViewController() {
    if (nameObserver_ != platform::NotificationCenter::Token{})
        platform::NotificationCenter::defaultCenter().removeObserver(nameObserver_);
    if (tableView != nullptr) {
        tableView->setDataSource(nullptr);
        tableView->setTableDelegate(nullptr);
        for (TableViewCell* cell : tableView->visibleCells()) {
            if (auto* swipeable = dynamic_cast<SwipeableTableViewCell*>(cell))
                swipeable->setDelegate(nullptr);
        }
    }
}

QSize GroupListViewController::preferredContentSize() {
    QWidget* root = view();
    // Without a view, or with one that has no size yet, the design size stands in.
    return root != nullptr && !root->size().isEmpty() ? root->size() : QSize(kViewWidth, kViewHeight);
}

// Only stores the key. The mark moves when configureCell() next runs, so a list already on show
// needs reloadData() afterwards; no value means no row is marked.
void GroupListViewController::setCurrentGroup(std::optional<std::string> groupKey) {
    currentGroup = std::move(groupKey);
}

void GroupListViewController::reloadData() {
    if (tableView != nullptr)
        tableView->reloadData();
}

// The order matters: the table is connected before initGroupItems(), which ends by reloading it,
// isFavoriteEmpty is read before that because the cells depend on it, and names are asked for last
// because serverDeviceIDs is filled by initGroupItems().
void GroupListViewController::viewDidLoad() {
    if (editButton != nullptr)
        editButton->setTitle(localized("switch_positions"));
    if (tableView != nullptr) {
        tableView->registerCellBuilder(kCellReuseIdentifier, [](QWidget* parent) -> TableViewCell* {
            auto cell = platform::ui::nib::takeLast<GroupListTableViewCell>(
                platform::ui::nib::load(QString::fromLatin1(kCellInterfaceFile)));
            if (cell != nullptr)
                cell->setParent(parent);
            // release() keeps the cell alive past the end of this function; if the interface file
            // gave no such cell, the result is null.
            return cell.release();
        });
        // Taps come through the swipeable cells, so that an open row closes before it selects.
        tableView->setAllowsSelection(false);
        tableView->setSeparatorInset(0);
        tableView->setTableDelegate(glue_.get());
        tableView->setDataSource(glue_.get());
    }
    const QImage white = appcore::imageWithColor(hex("#ffffff"));
    if (toolbar != nullptr)
        toolbar->setBackgroundImage(white);
    if (editButton != nullptr) {
        // The same white in all three states, so the button does not change its background when
        // pressed or disabled.
        for (auto state : {platform::ui::ControlState::Normal, platform::ui::ControlState::Highlighted,
                           platform::ui::ControlState::Disabled})
            editButton->setBackgroundImage(white, state);
    }

    // Observing starts before any name is requested below, so that an early completion is not
    // missed.
    auto* collector = &devices::BatchServerInfoCollector::sharedObject();
    // Removed when the view disappears or the list goes, so `this` outlives every call.
    nameObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        devices::BatchServerInfoCollector::kServerNameCollectCompleted, collector, &platform::MainQueue::main(),
        [this](const platform::Notification&) { serverNameCollectDidComplete(); });

    isFavoriteEmpty = livelayout::LayoutSettingManager::isAllEmptyForGroup(grouplist::kFavoriteGroup);
    initGroupItems();
    for (const std::string& id : grouplist::serversWithoutName(serverDeviceIDs))
        collector->collectServerNameWithDeviceID(id);
}

void GroupListViewController::viewWillDisappear(bool) {
    if (nameObserver_ != platform::NotificationCenter::Token{}) {
        platform::NotificationCenter::defaultCenter().removeObserver(nameObserver_);
        // The token is reset so the destructor does not remove the observer a second time.
        nameObserver_ = {};
    }
    // Saved even when still in edit mode, so moves made without pressing Done are kept. The
    // delegate is told afterwards and can already read the new order.
    saveGroupItems();
    if (isEdited)
        didEditGroup();
}

void GroupListViewController::initGroupItems() {
    using devices::ConnectionInfo;
    using devices::ConnectionInfoManager;
    cameraDeviceIDs = ConnectionInfoManager::allDeviceIDsForDeviceType(ConnectionInfo::kCamera);
    serverDeviceIDs = ConnectionInfoManager::allDeviceIDsForDeviceType(ConnectionInfo::kVideoServer);
    const std::string key = livepages::GroupCatalogue::defaultsKey();
    auto& defaults = platform::UserDefaults::standard();
    // A missing key is passed as no value, which differs from a value of the wrong type: only an
    // order that is present can be unclean.
    const std::optional<platform::Value> stored =
        defaults.contains(key) ? std::optional<platform::Value>(defaults.value(key)) : std::nullopt;
    grouplist::Rows rows = grouplist::buildRows(stored, cameraDeviceIDs, serverDeviceIDs);
    groupItems = std::move(rows.items);
    // Written back at once, so the next build starts from a clean order.
    if (rows.storedOrderUnclean)
        saveGroupItems();
    reloadData();
}

// Replaces the whole stored order with groupItems. synchronize() is tried only if set() succeeded;
// a failure of either is just logged, and the rows in memory stay as they are.
void GroupListViewController::saveGroupItems() {
    platform::Array array;
    array.reserve(groupItems.size());
    for (const std::string& key : groupItems)
        array.emplace_back(key);
    auto& defaults = platform::UserDefaults::standard();
    if (!defaults.set(livepages::GroupCatalogue::defaultsKey(), platform::Value(std::move(array))) ||
        !defaults.synchronize())
        logList("the group order could not be written");
}

void GroupListViewController::editButtonDidTouch() {
    // Set by any press, whether or not a row is moved later, so viewWillDisappear() then reports
    // an edit.
    isEdited = true;
    if (tableView == nullptr)
        return;
    // The button toggles: leaving edit mode restores its first title and saves the order, entering
    // it offers Done.
    if (tableView->isEditing()) {
        if (editButton != nullptr)
            editButton->setTitle(localized("switch_positions"));
        tableView->setEditing(false, true);
        saveGroupItems();
    } else {
        if (editButton != nullptr)
            editButton->setTitle(localized("Done"));
        // Open rows close first, so edit mode shows only the reordering grips.
        for (TableViewCell* cell : tableView->visibleCells()) {
            if (auto* swipeable = dynamic_cast<SwipeableTableViewCell*>(cell))
                swipeable->hideUtilityButtons(false);
        }
        tableView->setEditing(true, true);
    }
}

void GroupListViewController::serverNameCollectDidComplete() {
    // The table is not reloaded while rows are being reordered; a name that arrives then shows
    // when its cell is next configured, since lookOfRow() is called each time.
    if (tableView != nullptr && !tableView->isEditing())
        tableView->reloadData();
}

void GroupListViewController::didSelectGroup(const std::string& groupKey) {
    if (delegate != nullptr)
        delegate->didSelectGroup(groupKey);
}

// For the favourites the index is 0; for a deleted group it is the lowest row that was taken out,
// counted before the deletion.
void GroupListViewController::didDeleteGroup(const std::string& groupKey, std::int64_t index) {
    if (delegate != nullptr)
        delegate->didDeleteGroup(groupKey, index);
}

void GroupListViewController::didEditGroup() {
    if (delegate != nullptr)
        delegate->didEditGroup();
}

std::int64_t GroupListViewController::numberOfRows() const { return static_cast<std::int64_t>(groupItems.size()); }

// Cells are reused, so whatever the previous row may have changed is set again here: text format,
// icon, line, button and mark.
void GroupListViewController::configureCell(GroupListTableViewCell& cell, std::int64_t row) {
    if (row < 0 || row >= numberOfRows())
        return;
    const std::string& key = groupItems[static_cast<std::size_t>(row)];
    cell.setCellHeight(cell.height());

    // The line under the row: clear, except the favourites' 3-point line.
    QWidget* border = cell.contentView()->findChild<QWidget*>(QStringLiteral("bottomBorder"));
    // Created once per cell and found again by its object name; in a cell 50 high it covers y 47
    // to 49. Mouse events pass through it, so it does not swallow taps on the row.
    if (border == nullptr) {
        border = new QWidget(cell.contentView());
        border->setObjectName(QStringLiteral("bottomBorder"));
        border->setAttribute(Qt::WA_TransparentForMouseEvents);
        border->setGeometry(0, cell.height() - 3, cell.width(), 3);
        border->show();
    }
    // The palette is changed on a copy and applied only after the favourites check below, which
    // may replace the transparent colour.
    QPalette palette = border->palette();
    palette.setColor(QPalette::Window, Qt::transparent);
    border->setAutoFillBackground(false);

    const grouplist::RowLook look = grouplist::lookOfRow(key, isFavoriteEmpty);
    if (cell.label != nullptr) {
        if (look.parentName) {
            // Both names are escaped, so "A&B" or "<x>" shows as typed instead of being read as
            // markup. They go into a single arg() call because chained calls would also replace a
            // "%2" that occurs inside the parent's name.
            cell.label->setTextFormat(Qt::RichText);
            cell.label->setText(
                QStringLiteral("<span style=\"color:#343434; font-weight:bold; font-size:11px\">%1</span><br>"
                               "<span style=\"color:#8f8f8f; font-size:14px\">%2</span>")
                    .arg(QString::fromStdString(*look.parentName).toHtmlEscaped(),
                         QString::fromStdString(look.name).toHtmlEscaped()));
        } else {
            // Needed again here, since the reused cell may last have shown a substation in rich
            // text.
            cell.label->setTextFormat(Qt::PlainText);
            cell.label->setText(QString::fromStdString(look.name));
        }
    }
    if (cell.deviceIcon != nullptr)
        cell.deviceIcon->setImage(grouplistui::icon(QString::fromStdString(look.icon)));
    if (look.kind == grouplist::RowKind::Favorites) {
        palette.setColor(QPalette::Window, hex("#e4e4e4"));
        border->setAutoFillBackground(true);
    }
    border->setPalette(palette);
    // Keeps the line above the icon and label, which share the same content view.
    border->raise();

    cell.setRightUtilityButton(localized(look.buttonTitleKey.c_str()), QColor::fromRgbF(1.0f, 0.231f, 0.188f, 1.0f));
    cell.setDelegate(glue_.get());
    if (cell.currentIcon != nullptr)
        cell.currentIcon->setVisible(currentGroup && *currentGroup == key);
}

void GroupListViewController::didSelectRow(std::int64_t row) {
    // The delegate may close the popover that holds the list: keep the list (and the cell whose
    // touch is being handled) until the main queue's next turn.
    if (auto self = weak_from_this().lock())
        platform::MainQueue::main().post([self] {});
    // An empty result, as for a tap on empty favourites, sends nothing, but the row is still
    // deselected and open rows still close. The key is a copy, so it stays valid whatever the
    // delegate does to groupItems.
    if (auto key = grouplist::selection(groupItems, row, isFavoriteEmpty))
        didSelectGroup(*key);
    if (tableView == nullptr)
        return;
    tableView->deselectRow(static_cast<int>(row), true);
    for (TableViewCell* cell : tableView->visibleCells()) {
        if (auto* swipeable = dynamic_cast<SwipeableTableViewCell*>(cell))
            swipeable->hideUtilityButtons(true);
    }
}

// With 4 rows, rows 1 to 3 can move and row 0, the favourites, cannot.
bool GroupListViewController::canMoveRow(std::int64_t row) const { return row > 0 && row < numberOfRows(); }

// The source row plays no part. With 4 rows, a proposed row 0 becomes 1 and a proposed row 9
// becomes 3.
std::int64_t GroupListViewController::targetRowForMove(std::int64_t, std::int64_t proposedRow) const {
    return grouplist::targetRowForMove(proposedRow, numberOfRows());
}

// Changes only groupItems; the order is stored when edit mode ends or the view disappears.
void GroupListViewController::moveRow(std::int64_t sourceRow, std::int64_t destinationRow) {
    grouplist::moveRow(groupItems, sourceRow, destinationRow);
}

void GroupListViewController::rightButtonTouched(std::int64_t row, std::int64_t index) {
    // Each row has a single button, so an index other than 0 is ignored.
    if (index != 0 || row < 0 || row >= numberOfRows())
        return;
    // didDeleteGroup() may lead the delegate to let go of the list; as in didSelectRow(), this
    // keeps it until the main queue's next turn.
    if (auto self = weak_from_this().lock())
        platform::MainQueue::main().post([self] {});
    auto* cell = tableView != nullptr
                     ? dynamic_cast<GroupListTableViewCell*>(tableView->cellForRow(static_cast<int>(row)))
                     : nullptr;
    if (cell != nullptr)
        cell->hideUtilityButtons(true);
    // A copy, not a reference: deleteGroup() removes the entry from groupItems, and the key is
    // still needed for the delegate.
    const std::string key = groupItems[static_cast<std::size_t>(row)];

    if (key == grouplist::kFavoriteGroup) {
        // If clearing fails, part of the favourites may be gone already, so the store is asked
        // what is left.
        if (grouplist::clearFavorites())
            isFavoriteEmpty = true;
        else
            isFavoriteEmpty = livelayout::LayoutSettingManager::isAllEmptyForGroup(grouplist::kFavoriteGroup);
        // The favourites' row stays, so only its icon is swapped, without a reload.
        if (cell != nullptr && cell->deviceIcon != nullptr)
            cell->deviceIcon->setImage(
                grouplistui::icon(QString::fromStdString(grouplist::lookOfRow(key, isFavoriteEmpty).icon)));
        didDeleteGroup(key, 0);
        return;
    }

    // On success the keys are already out of groupItems, so the table must drop the same rows next
    // or its count no longer matches numberOfRows().
    const grouplist::Deletion deletion = grouplist::deleteGroup(groupItems, row);
    if (deletion.rows.empty())
        return;  // logged; the group and its row stay
    if (tableView != nullptr) {
        std::vector<int> rows(deletion.rows.begin(), deletion.rows.end());
        tableView->deleteRows(std::move(rows));
    }
    // Saved before the delegate is told, so the stored order it may read no longer names the
    // group.
    saveGroupItems();
    // The rows are ascending, so front() is the lowest. If a server at row 4 takes substations at
    // rows 2 and 5 with it, the delegate gets the server's key with index 2.
    didDeleteGroup(key, deletion.rows.front());
}

// Swiping is off in edit mode, where a drag moves the row.
bool GroupListViewController::canSwipeRows() const { return tableView == nullptr || !tableView->isEditing(); }

}  // namespace livelayoutscreen
