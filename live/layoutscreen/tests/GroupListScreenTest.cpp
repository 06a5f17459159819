// The group list in a popover on a window, driven by mouse events injected into the window as a
// user's pointer would give them, with the main queue on its virtual clock. Stores are the real
// ones in a throw-away home; server and substation names come from the TAVU test server through
// the real server client.
#include "GroupListViewController.h"

#include "GroupListRules.h"
#include "GroupListTestSupport.h"
#include "GroupListTableViewCell.h"

#include "AppState.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "GroupCatalogue.h"
#include "LayoutSettingManager.h"
#include "ServerDataManager.h"
#include "UITestSupport.h"
#include "testpeers/TavuServer.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Widgets.h"

#include <QLabel>
#include <QWindow>

namespace livelayoutscreen {
namespace {

using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using livelayout::LayoutSettingManager;
using platform::ui::SwipeableTableViewCell;
using platform::ui::TableView;
using Keys = std::vector<std::string>;

const std::string kFav = "FavoriteGroup";
const std::string kCams = "SingleCameraGroup";
// Device IDs starting with digits sort before those starting with letters, so both servers come
// before the "SUB-..." substations when rows are built without a stored order.
const std::string kServerA = "0000000000000AAN";
const std::string kServerB = "0000000000000BBN";

// Keeps what the list reports, in order, so a test can check the arguments as well as how often a
// call came.
struct Recorder : GroupListViewControllerDelegate {
    Keys selected;
    std::vector<std::pair<std::string, std::int64_t>> deleted;
    int edits = 0;
    // Runs inside the selection callback, while the list is still handling the tap. A test uses it
    // to do what an owner might do at that moment.
    std::function<void()> onSelect;
    void didSelectGroup(const std::string& key) override {
        selected.push_back(key);
        if (onSelect)
            onSelect();
    }
    void didDeleteGroup(const std::string& key, std::int64_t index) override { deleted.emplace_back(key, index); }
    void didEditGroup() override { ++edits; }
};

// Fixture that shows the list and drives it with pointer events. A test fills the stores first,
// then calls present(), because the rows are built from what the stores hold at that time.
class GroupListScreenTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        stores_ = std::make_unique<test::UserStores>();
    }
    // The order matters: closing the popover makes the list write its order, so the stores have to
    // outlive the popover, the list and the work still waiting in the queue.
    void TearDown() override {
        // A test may have closed or dropped the popover itself, so both cases are checked.
        if (popover_ && popover_->isPopoverVisible())
            popover_->dismissAnimated(false);
        popover_.reset();
        list_.reset();
        // The collector is shared by the whole process; requests left from this test could
        // otherwise report into the next one.
        devices::BatchServerInfoCollector::sharedObject().cancel();
        queue().runPending();
        settle();
        UITest::TearDown();
        stores_.reset();
    }

    static void addCamera(const std::string& id) {
        ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = 9;
        record.deviceType = ConnectionInfo::kCamera;
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record, id));
    }
    static void addServer(const std::string& id, const std::string& ip, std::uint16_t port = 9,
                          const testpeers::TavuServer* peer = nullptr) {
        ConnectionInfo record;
        record.IP = ip;
        record.port = port;
        record.deviceType = ConnectionInfo::kVideoServer;
        record.ownerDeviceID = id;
        // With a test server given, the record takes that server's login, so the name requests
        // pass its authentication.
        if (peer != nullptr) {
            record.username = peer->options().user;
            record.password = peer->options().password;
        }
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record, id));
    }
    // A substation directly under `owner`, reached through the owner's address.
    static void addSubstation(const std::string& id, const std::string& owner, const std::string& substationID) {
        // Copies the owner's whole record, so address, port and login are those of the owner. The
        // owner has to be added first, or the assertion below fails.
        auto record = ConnectionInfoManager::connectionInfoForDeviceID(owner);
        ASSERT_TRUE(record);
        record->isSubstation = true;
        record->ownerDeviceID = owner;
        record->substationID = substationID;
        record->parentSubstationIDs = std::vector<std::string>{};
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(*record, id));
    }
    static void name(const std::string& id, const std::string& refName) {
        ASSERT_TRUE(devices::ServerDataManager::addRefName(refName, "Model", "Model", id));
    }
    // Writes the value as it is, so that tests can also store something that is not a valid order.
    static void storeOrder(const platform::Value& value) {
        platform::UserDefaults::standard().set(livepages::GroupCatalogue::defaultsKey(), value);
    }
    static Keys keys(std::initializer_list<std::string> k) { return Keys(k); }
    static platform::Value orderValue(const Keys& k) {
        platform::Array a;
        for (const auto& key : k)
            a.emplace_back(key);
        return platform::Value(std::move(a));
    }
    // The stored order as keys; "<none>" or "<not a list>" otherwise.
    static Keys storedOrder() {
        auto& defaults = platform::UserDefaults::standard();
        const std::string key = livepages::GroupCatalogue::defaultsKey();
        // Each odd state gets a marker text, so a failed comparison tells a missing order from one
        // of the wrong type.
        if (!defaults.contains(key))
            return {"<none>"};
        auto array = defaults.array(key);
        if (!array)
            return {"<not a list>"};
        Keys out;
        for (const auto& v : *array)
            out.push_back(v.string() ? *v.string() : "<not a text>");
        return out;
    }

    // The list in a popover hanging below the top of a phone window.
    GroupListViewController& present(std::optional<std::string> current = std::nullopt) {
        window_ = &makeWindow({320, 568});
        list_ = std::make_shared<GroupListViewController>();
        // Delegate and current group are set before the popover shows the view, so the first rows
        // already carry the right mark.
        list_->delegate = &recorder_;
        list_->setCurrentGroup(std::move(current));
        popover_ = std::make_unique<platform::ui::PopoverController>(list_);
        popover_->setContentSize(list_->preferredContentSize());
        popover_->presentFromRect(QRect(280, 0, 30, 30), *window_, platform::ui::ArrowDirection::Up, false);
        settle();
        return *list_;
    }

    QWindow* handle() const { return window_->windowHandle(); }
    QPoint inWindow(QWidget& w, QPoint p) const { return w.mapTo(window_, p); }
    QPoint rowPoint(int row, int dx = 0) const {
        // The row's rectangle is in content coordinates. The scroll offset is subtracted to get a
        // point of the visible table, which is then mapped to the window.
        const QRect r = list_->tableView->rectForRow(row);
        return inWindow(*list_->tableView,
                        QPoint(r.left() + 100 + dx, r.center().y()) - list_->tableView->contentOffset().toPoint());
    }
    // Events go to the native window and not to a widget, so the point decides what is hit, as
    // with a real pointer.
    void tap(QPoint at) {
        QTest::mousePress(handle(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(handle(), Qt::LeftButton, Qt::NoModifier, at);
        settle();
    }
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(handle(), Qt::LeftButton, Qt::NoModifier, from);
        // Moves in six equal steps and ends exactly on the target. From x = 160 to 40 the moves go
        // to 140, 120 and so on down to 40, so a gesture sees movement and not one jump.
        for (int i = 1; i <= 6; ++i)
            QTest::mouseMove(handle(), from + (to - from) * i / 6);
        QTest::mouseRelease(handle(), Qt::LeftButton, Qt::NoModifier, to);
        settle();
    }
    void swipeOpen(int row) {
        // A drag of 120 pixels to the left along the middle of the row; the clock then runs on so
        // that the opening animation can finish.
        drag(rowPoint(row, 60), rowPoint(row, -60));
        advance(0.3);
    }
    GroupListTableViewCell* cell(int row) const {
        // Gives null when the table has no such cell for the row. The helpers and tests use the
        // result directly, so the row has to be on show.
        return dynamic_cast<GroupListTableViewCell*>(list_->tableView->cellForRow(row));
    }
    void tapButtonOf(int row) {
        platform::ui::Button* button = cell(row)->rightUtilityButton();
        // The button can be hit only in an opened row, so swipeOpen() comes first.
        ASSERT_TRUE(button->isVisible());
        tap(inWindow(*button, button->rect().center()));
    }
    void tapEditButton() { tap(inWindow(*list_->editButton, list_->editButton->rect().center())); }
    QString label(int row) const { return cell(row)->label->text(); }

    Recorder recorder_;
    std::unique_ptr<test::UserStores> stores_;
    // Refers to the window that makeWindow() returned; the fixture does not delete it.
    platform::ui::Window* window_ = nullptr;
    std::shared_ptr<GroupListViewController> list_;
    std::unique_ptr<platform::ui::PopoverController> popover_;
};

TEST_F(GroupListScreenTest, RowsNamesAndMarksWithNamesFromTheServer) {
    testpeers::TavuServerOptions options;
    // The server itself and its substation are asked under different keys, the latter carrying the
    // substation ID "north". The answers have an "s_" before the name, which the rows are expected
    // to leave out.
    options.scenario["GetNodeInfo/__self__"] = testpeers::TavuAnswer{
        "<GetNodeInfoR><Station><RefName>s_Head office</RefName><Model>TV-Station</Model></Station></GetNodeInfoR>"};
    options.scenario["GetNodeInfo/__self__ S_{north}"] = testpeers::TavuAnswer{
        "<GetNodeInfoR><Station><RefName>s_North wing</RefName><Model>TV-Station</Model></Station></GetNodeInfoR>"};
    testpeers::TavuServer server(options);
    addCamera("CAM1");
    addServer(kServerA, "127.0.0.1", server.httpPort(), &server);
    addSubstation("SUB-NORTH", kServerA, "north");
    // Server B is outside the local ranges, which gives the other icon, and it is named
    // beforehand, so no request should go to it.
    addServer(kServerB, "172.32.0.0");
    name(kServerB, "Depot");

    auto& list = present(kServerA);
    EXPECT_EQ(popover_->contentSize(),
              QSize(GroupListViewController::kViewWidth, GroupListViewController::kViewHeight));
    // No stored order: the favourites, the servers and substations in device-ID order, the cameras.
    ASSERT_EQ(list.groupItems, keys({kFav, kServerA, kServerB, "SUB-NORTH", kCams}));
    ASSERT_EQ(list.tableView->numberOfRows(), 5);
    // Read before any answer is pumped in, so the row still shows the placeholder.
    EXPECT_EQ(label(1), QStringLiteral("Accessing server..."));
    EXPECT_EQ(storedOrder(), keys({"<none>"})) << "building the rows writes nothing";

    // One name request per unnamed server or substation; the rows show the names when they come.
    ASSERT_TRUE(pumpUntil([&] { return label(1) == QStringLiteral("Head office") && label(3).contains("North wing"); }))
        << label(1).toStdString() << " / " << label(3).toStdString();
    std::size_t nameRequests = 0;
    // Each body that contains "__self__" adds 1. Server A and "SUB-NORTH" have no name yet, which
    // makes 2; a request for the named server B, or a repeated one, would raise the count.
    for (const auto& r : server.authenticatedRequests())
        nameRequests += r.body.find("__self__") != std::string::npos;
    EXPECT_EQ(nameRequests, 2u);

    EXPECT_EQ(label(0), QStringLiteral("My favourites"));
    EXPECT_EQ(label(2), QStringLiteral("Depot"));
    EXPECT_EQ(label(4), QStringLiteral("Cameras"));
    // A substation: its server's name above its own.
    EXPECT_EQ(cell(3)->label->textFormat(), Qt::RichText);
    // The label holds both names in one rich text, so their order is checked by position and the
    // two text colours by their codes.
    EXPECT_LT(label(3).indexOf("Head office"), label(3).indexOf("North wing"));
    EXPECT_TRUE(label(3).contains("#343434") && label(3).contains("#8f8f8f"));

    using grouplistui::icon;
    EXPECT_EQ(cell(0)->deviceIcon->image(), icon("icon_list_favorite_empty.png"));
    EXPECT_EQ(cell(1)->deviceIcon->image(), icon("icon_list_server_lan.png"));
    EXPECT_EQ(cell(2)->deviceIcon->image(), icon("icon_list_server_wan.png"));
    EXPECT_EQ(cell(3)->deviceIcon->image(), icon("icon_list_server_substation_lan.png"));
    EXPECT_EQ(cell(4)->deviceIcon->image(), icon("icon_list_camera.png"));
    // Exactly one row may carry the mark: row 1, the group handed to present().
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(cell(row)->currentIcon->isVisible(), row == 1) << row;
    EXPECT_EQ(cell(0)->rightUtilityButton()->titleForState(platform::ui::ControlState::Normal),
              QStringLiteral("Clear all"));
    EXPECT_EQ(cell(1)->rightUtilityButton()->titleForState(platform::ui::ControlState::Normal),
              QStringLiteral("Delete"));
    screenshot(*popover_->bubble(), "group_list_names");

    // The layout screen's switch marks another row.
    list.setCurrentGroup(kCams);
    list.reloadData();
    EXPECT_TRUE(cell(4)->currentIcon->isVisible());
    EXPECT_FALSE(cell(1)->currentIcon->isVisible());
}

TEST_F(GroupListScreenTest, TapsChooseAGroupButNotTheEmptyFavourites) {
    addCamera("CAM1");
    addServer(kServerA, "10.0.0.5");
    name(kServerA, "Head office");
    // The stored order puts the cameras in row 1 and the server in row 2, the reverse of the order
    // used without one, so the taps below also show that the stored order is followed.
    storeOrder(orderValue({kFav, kCams, kServerA}));
    present();

    tap(rowPoint(0));
    EXPECT_TRUE(recorder_.selected.empty()) << "the favourites are empty";
    // The row must not even light up, as nothing will follow the tap.
    EXPECT_FALSE(cell(0)->isHighlighted());
    tap(rowPoint(2));
    EXPECT_EQ(recorder_.selected, keys({kServerA}));

    // A tap on an open row closes it and chooses nothing; the next tap chooses.
    swipeOpen(1);
    ASSERT_TRUE(cell(1)->isUtilityButtonsShown());
    // The tap is aimed 80 pixels left of the usual point, at x = 20 of the row, to stay clear of
    // the button uncovered at the right.
    tap(rowPoint(1, -80));
    advance(0.3);
    EXPECT_FALSE(cell(1)->isUtilityButtonsShown());
    tap(rowPoint(1));
    // The cameras appear once although their row was tapped twice.
    EXPECT_EQ(recorder_.selected, keys({kServerA, kCams}));
}

TEST_F(GroupListScreenTest, AChoiceThatClosesThePopoverReleasesTheListSafely) {
    addServer(kServerA, "10.0.0.5");
    name(kServerA, "Head office");
    present();
    // Watches the list without keeping it alive, so the end of the test can tell whether it was
    // really freed.
    std::weak_ptr<GroupListViewController> weak = list_;
    // As the layout screen does: the choice dismisses the popover and drops it.
    recorder_.onSelect = [this] {
        // This runs within the list's own tap handling and gives up the fixture's references. The
        // list has to stay alive until that call has returned, so its release is left to a later
        // turn of the queue.
        popover_->dismissAnimated(false);
        popover_.reset();
        list_.reset();
    };
    tap(rowPoint(1));
    EXPECT_EQ(recorder_.selected, keys({kServerA}));
    // Nothing was stored before, so this order can come only from closing the list.
    EXPECT_EQ(storedOrder(), keys({kFav, kServerA})) << "written as the list disappeared";
    advance(0.1);
    EXPECT_TRUE(weak.expired()) << "gone at the queue's next turn";
}

TEST_F(GroupListScreenTest, EditModeReordersBlocksSwipesAndNameReloadsAndWritesWhenItEnds) {
    addServer(kServerA, "10.0.0.5");
    addServer(kServerB, "10.0.0.6");
    name(kServerA, "Alpha");
    name(kServerB, "Bravo");
    addCamera("CAM1");
    storeOrder(orderValue({kFav, kServerA, kServerB, kCams}));
    auto& list = present();

    // The button shows the action it will take: "Reorder" outside edit mode and "Done" within it.
    EXPECT_EQ(list.editButton->titleForState(platform::ui::ControlState::Normal), QStringLiteral("Reorder"));
    tapEditButton();
    ASSERT_TRUE(list.tableView->isEditing());
    EXPECT_EQ(list.editButton->titleForState(platform::ui::ControlState::Normal), QStringLiteral("Done"));
    EXPECT_FALSE(cell(0)->reorderControl()->isVisible()) << "the favourites have no grip";
    EXPECT_TRUE(cell(3)->reorderControl()->isVisible());

    // The cameras' row dragged onto the favourites lands on row 1.
    QWidget* grip = cell(3)->reorderControl();
    const QPoint from = inWindow(*grip, grip->rect().center());
    // Three row heights and 10 pixels up from row 3 ends over row 0. The favourites cannot be
    // displaced, so the row lands on 1 and the servers each move down by one.
    drag(from, from - QPoint(0, 3 * list.tableView->rowHeight() + 10));
    EXPECT_EQ(list.groupItems, keys({kFav, kCams, kServerA, kServerB}));
    EXPECT_EQ(storedOrder(), keys({kFav, kServerA, kServerB, kCams})) << "a move writes nothing by itself";

    // No swipes while editing.
    swipeOpen(2);
    EXPECT_FALSE(cell(2)->isUtilityButtonsShown());
    // The button staying hidden is not enough: the row must not have been shifted at all by the
    // drag.
    EXPECT_EQ(cell(2)->revealedWidth(), 0);

    // A name arriving while editing does not reload the rows.
    name(kServerA, "Alpha renamed");
    // Posted by hand with the shared collector as sender, which stands in for a finished name
    // request without any network.
    platform::NotificationCenter::defaultCenter().post(devices::BatchServerInfoCollector::kServerNameCollectCompleted,
                                                       &devices::BatchServerInfoCollector::sharedObject());
    advance(0.01);  // delivered on the main queue
    // The store already holds the new name, so the old text shows that the rows were left alone. A
    // reload at this point could disturb a row being dragged.
    EXPECT_EQ(label(2), QStringLiteral("Alpha"));

    tapEditButton();
    EXPECT_FALSE(list.tableView->isEditing());
    EXPECT_EQ(list.editButton->titleForState(platform::ui::ControlState::Normal), QStringLiteral("Reorder"));
    // Leaving edit mode is what writes the moved order.
    EXPECT_EQ(storedOrder(), keys({kFav, kCams, kServerA, kServerB}));
    platform::NotificationCenter::defaultCenter().post(devices::BatchServerInfoCollector::kServerNameCollectCompleted,
                                                       &devices::BatchServerInfoCollector::sharedObject());
    advance(0.01);  // delivered on the main queue
    EXPECT_EQ(label(2), QStringLiteral("Alpha renamed"));

    // Neither the move nor leaving edit mode reports an edit to the delegate; the report comes
    // when the list goes away.
    EXPECT_EQ(recorder_.edits, 0);
    popover_->dismissAnimated(false);
    settle();
    EXPECT_EQ(recorder_.edits, 1) << "told once the list disappears";
}

TEST_F(GroupListScreenTest, ReorderingAndClosingThePopoverKeepsTheOrder) {
    addServer(kServerA, "10.0.0.5");
    addServer(kServerB, "10.0.0.6");
    name(kServerA, "Alpha");
    name(kServerB, "Bravo");
    storeOrder(orderValue({kFav, kServerA, kServerB}));
    auto& list = present();
    // Edit mode is entered and not left again: the popover is closed while the list is still being
    // edited, so the closing itself has to save the order.
    tapEditButton();
    QWidget* grip = cell(2)->reorderControl();
    const QPoint from = inWindow(*grip, grip->rect().center());
    // One row height up takes row 2 to row 1, the highest place a group can have.
    drag(from, from - QPoint(0, list.tableView->rowHeight()));
    ASSERT_EQ(list.groupItems, keys({kFav, kServerB, kServerA}));
    popover_->dismissAnimated(false);
    settle();
    EXPECT_EQ(storedOrder(), keys({kFav, kServerB, kServerA}));
    EXPECT_EQ(recorder_.edits, 1);
}

TEST_F(GroupListScreenTest, DeletingAServerBySwipeRemovesItsSubstationRows) {
    addServer(kServerA, "10.0.0.5");
    addSubstation("SUB-1", kServerA, "north");
    addSubstation("SUB-2", kServerA, "south");
    addServer(kServerB, "10.0.0.6");
    // All are named so that no label is a placeholder and the row left at the end can be
    // recognised by its text.
    for (const auto& id : {kServerA, std::string("SUB-1"), std::string("SUB-2"), kServerB})
        name(id, "n-" + id);
    storeOrder(orderValue({kFav, "SUB-2", kServerB, kServerA, "SUB-1"}));
    auto& list = present();
    ASSERT_EQ(list.groupItems, keys({kFav, "SUB-2", kServerB, kServerA, "SUB-1"}));

    // Opening one row closes any other.
    swipeOpen(2);
    ASSERT_TRUE(cell(2)->isUtilityButtonsShown());
    swipeOpen(3);
    ASSERT_TRUE(cell(3)->isUtilityButtonsShown());
    EXPECT_FALSE(cell(2)->isUtilityButtonsShown());

    // Row 3 is server A. Its substations are in rows 1 and 4, so three rows go with a single tap.
    tapButtonOf(3);
    // One report for the whole deletion, with the server's key. The index is the smallest of the
    // removed rows 1, 3 and 4, and not the tapped row 3.
    EXPECT_EQ(recorder_.deleted, (std::vector<std::pair<std::string, std::int64_t>>{{kServerA, 1}}));
    EXPECT_EQ(list.groupItems, keys({kFav, kServerB}));
    EXPECT_EQ(storedOrder(), keys({kFav, kServerB})) << "written after the deletion";
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(kServerA));
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID("SUB-1"));
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID("SUB-2"));
    // The rows leave with an animation, so the table's count and positions are read once it has
    // run out.
    advance(TableView::kRowAnimationSeconds + 0.05);
    ASSERT_EQ(list.tableView->numberOfRows(), 2);
    EXPECT_EQ(label(1), QStringLiteral("n-") + QString::fromStdString(kServerB));
    // Server B has closed the gap: it now begins one row height down, directly below the
    // favourites.
    EXPECT_EQ(cell(1)->geometry().top(), list.tableView->rowHeight());
}

TEST_F(GroupListScreenTest, ClearAllKeepsTheFavouritesRowAndChangesItsIcon) {
    addCamera("CAM1");
    ASSERT_TRUE(ConnectionInfoManager::favoriteDeviceID("CAM1"));
    auto tile = std::make_shared<livelayout::ViewCellSetting>();
    tile->deviceID = "CAM1";
    tile->MAC = "CAM1M";
    // The tile makes the favourites count as filled, which the check after present() relies on.
    ASSERT_EQ(LayoutSettingManager::addViewCellSetting(tile, kFav), livelayout::LayoutStatus::Ok);
    auto& list = present();
    ASSERT_FALSE(list.isFavoriteEmpty);
    EXPECT_EQ(cell(0)->deviceIcon->image(), grouplistui::icon("icon_list_favorite.png"));

    swipeOpen(0);
    tapButtonOf(0);
    // Clearing is reported through the same call as a deletion, with the favourites' key and row
    // 0, although the row stays.
    EXPECT_EQ(recorder_.deleted, (std::vector<std::pair<std::string, std::int64_t>>{{kFav, 0}}));
    EXPECT_TRUE(list.isFavoriteEmpty);
    EXPECT_TRUE(LayoutSettingManager::isAllEmptyForGroup(kFav));
    ASSERT_EQ(list.tableView->numberOfRows(), 2);
    EXPECT_EQ(cell(0)->deviceIcon->image(), grouplistui::icon("icon_list_favorite_empty.png"));
    EXPECT_TRUE(ConnectionInfoManager::connectionInfoForDeviceID("CAM1")) << "the camera itself stays";

    // Time for the row to come to rest before the tap, so that an animation still running does not
    // get in the way.
    advance(0.3);
    tap(rowPoint(0));
    EXPECT_TRUE(recorder_.selected.empty()) << "the favourites are empty now";
}

TEST_F(GroupListScreenTest, AStoredOrderThatIsNotAListIsWrittenBackClean) {
    addServer(kServerA, "10.0.0.5");
    name(kServerA, "Alpha");
    struct Case {
        const char* name;
        platform::Value stored;
    };
    const Case cases[] = {
        {"a text", platform::Value(std::string("FavoriteGroup"))},
        {"a list with a number", platform::Value(platform::Array{platform::Value(std::int64_t{3})})},
        {"repeats and a gone group", orderValue({kFav, kServerA, kServerA, "gone"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeOrder(c.stored);
        // No window or popover is needed here: asking for the view is enough to build the rows.
        auto list = std::make_shared<GroupListViewController>();
        list->view();
        EXPECT_EQ(list->groupItems, keys({kFav, kServerA}));
        // An order that needed cleaning is replaced at once, without waiting for the list to
        // close. The first two values are unusable as a whole, so server A comes from the
        // registry; in the third the repeat and the gone key are dropped.
        EXPECT_EQ(storedOrder(), keys({kFav, kServerA}));
    }
}

TEST_F(GroupListScreenTest, NoOrderAndNoDevicesShowOnlyTheFavourites) {
    auto& list = present();
    // The cameras' group needs at least one camera and the servers their records, so nothing but
    // the favourites is left.
    EXPECT_EQ(list.groupItems, keys({kFav}));
    ASSERT_EQ(list.tableView->numberOfRows(), 1);
    // An empty favourites row ignores a tap but still opens for a swipe, since the swipe does not
    // depend on what the group holds.
    swipeOpen(0);
    EXPECT_TRUE(cell(0)->isUtilityButtonsShown()) << "the favourites can always be cleared";
}

}  // namespace
}  // namespace livelayoutscreen
