// The layout screen's cells and alerts on the main queue's virtual clock: the page count, the
// picture of a cell with a cached snapshot, without one, and in snapshot mode; the remove-tile
// confirmation's DELETE (every emptied slot of the page on screen stops, also when the removed
// tile's page is off screen) and CANCEL (the tile restarts, the file stays byte for byte); the
// reachability states.
#include "LayoutScreenTestSupport.h"

#include "LayoutScreenRules.h"
#include "LogCapture.h"
#include "TileArt.h"

#include "QNTRAlertView.h"

#include "platform/Reachability.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ViewController.h"

namespace livelayoutscreen::test {
namespace {

// Drives a real layout screen over stored groups and checks which cells, pictures and running
// views result. Each test stores its group first and then opens the screen, because the screen is
// built from what is stored. The alert tests set the pending removal on the screen by hand, build
// an alert with a tag and call the button handler directly, with no drag involved. Work the screen
// puts off is run by settle() or advance() before the results are read.
class LayoutScreenCells : public LayoutScreenTest {
protected:
    // The base fixture is set up first, as the cameras and the catalogue are added on top of it.
    // CAM1 to CAM8 are known devices in every test, but no group holds tiles until a test stores
    // some.
    void SetUp() override {
        LayoutScreenTest::SetUp();
        for (int i = 1; i <= 8; ++i)
            addCamera("CAM" + std::to_string(i));
        storeCatalogue({"FavoriteGroup", "SingleCameraGroup"});
    }

    // Forces a pending layout before the lookup, since cells come into being when the collection
    // view lays out. The section is the page, and a page that is not on screen may have no cell,
    // so callers check for null.
    livepages::LayoutViewCell* cell(int item, int section = 0) const {
        screen_->collectionView->layoutIfNeeded();
        return screen_->layoutCellAt({item, section});
    }

    // The confirmation a trash-can drop raises, answered by the test.
    std::unique_ptr<appwidgets::QNTRAlertView> alert(int tag) {
        // The unique_ptr owns the alert, so it goes away with the test's scope. The order of the
        // titles matters: DELETE is the first button, answered through clickedFirstButton, and
        // CANCEL the second.
        std::unique_ptr<appwidgets::QNTRAlertView> alert(
            appwidgets::QNTRAlertView::viewWithTitle(std::nullopt, QImage(), QStringLiteral("Remove?"), screen_.get(),
                                                     {QStringLiteral("DELETE"), QStringLiteral("CANCEL")}));
        // The tag is what links an alert to the question it asks: the screen acts on the
        // remove-tile tag and ignores the answer to an alert with another one.
        if (alert)
            platform::ui::setTag(*alert, tag);
        return alert;
    }
};

// A group without tiles still has one page, with six cells that carry no setting and start no
// stream.
TEST_F(LayoutScreenCells, PagesFollowTheLastTile) {
    storeGroup("SingleCameraGroup", {});
    auto& screen = showPastWalkthrough();
    EXPECT_EQ(screen.collectionView->numberOfSections(), 1);
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(cell(i), nullptr);
        EXPECT_EQ(cell(i)->viewCellSetting(), nullptr);
    }
    EXPECT_TRUE(startedViews().empty());

    // Six empty slots push CAM7 to slot 6, which is item 0 of page 1, so the group now needs two
    // pages.
    storeGroup("SingleCameraGroup", {"", "", "", "", "", "", "CAM7"});
    // The screen holds its own copy of the slots, so the stored group is read back into it before
    // reloadData builds the pages from it.
    screen.layoutSetting = LayoutSettingManager::layoutSettingForGroup("SingleCameraGroup");
    screen.collectionView->reloadData();
    EXPECT_EQ(screen.collectionView->numberOfSections(), 2);
    // Scrolls by exactly one page width, so that page 1 is the one shown and its cells are loaded.
    screen.collectionView->setContentOffset({static_cast<double>(screen.collectionView->width()), 0});
    ASSERT_NE(cell(0, 1), nullptr);
    EXPECT_EQ(cell(0, 1)->viewCellSetting()->deviceID, "CAM7");
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(cell(i, 1)->viewCellSetting(), nullptr);
}

// The screen's first layout finds the cells' builder in place: opening it, in either idiom, logs
// no failure and every slot of the first page has its cell.
TEST_F(LayoutScreenCells, OpeningTheScreenLogsNoFailure) {
    // One phone-sized and one tablet-sized window, so both idioms go through a first layout.
    for (const QSize size : {QSize(320, 568), QSize(1024, 768)}) {
        SCOPED_TRACE(size.width());
        storeGroup("SingleCameraGroup", {"CAM1", "CAM2"});
        // The capture has to start before the screen opens; otherwise a failure logged during the
        // first layout would be missed.
        testsupport::LogCapture log;
        auto& screen = showPastWalkthrough(size);
        EXPECT_EQ(log.linesUpTo(QNTR::Log::kError), std::vector<std::string>{});
        // The count comes from the screen and not from a fixed 6, so the loop covers the whole
        // first page at either size.
        for (int i = 0; i < screen.numberOfCellsPerPage; ++i)
            EXPECT_NE(cell(i), nullptr) << i;
    }
}

// The picture depends on the cache first and the mode second: a cached snapshot shows in both
// modes, and only without one does the mode choose between the empty tile and the failure picture.
TEST_F(LayoutScreenCells, CellPictureByCacheAndMode) {
    storeGroup("SingleCameraGroup", {"CAM1", "CAM2"});
    QImage cached(32, 24, QImage::Format_RGB32);
    cached.fill(QColor(0x20, 0xc0, 0x40));
    // Stored under the key the rules derive from CAM1's tile. CAM2 gets no entry, which makes item
    // 1 the uncached case; item 2 lies after the stored tiles and is an empty slot.
    cache_->storeImage(cached, rules::snapshotKey(*tile("CAM1")));
    struct Case {
        const char* name;
        bool snapshotMode;
        int item;
        QImage expected;
    };
    const Case cases[] = {
        {"cached snapshot while streaming", false, 0, cached},
        {"nothing cached while streaming: the empty tile", false, 1, art::emptyBackground(false)},
        {"cached snapshot in snapshot mode", true, 0, cached},
        {"nothing cached in snapshot mode: the failure picture", true, 1, art::failure(false)},
        {"an empty slot", false, 2, art::emptyBackground(false)},
    };
    setSkipWalkthrough(true);
    auto& screen = show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is changed on a screen already open, so the cells must be reloaded before their
        // pictures reflect it.
        setSnapshotMode(c.snapshotMode);
        screen.collectionView->reloadData();
        ASSERT_NE(cell(c.item), nullptr);
        ASSERT_NE(cell(c.item)->backgroundImage(), nullptr);
        // QImage equality also compares the pixel format, so both sides are converted to RGB32 and
        // only size and colours decide.
        EXPECT_EQ(cell(c.item)->backgroundImage()->image().convertToFormat(QImage::Format_RGB32),
                  c.expected.convertToFormat(QImage::Format_RGB32));
    }
}

TEST_F(LayoutScreenCells, DeleteStopsEverySlotTheRemovalEmptiedOnThePageOnScreen) {
    // CAM1 on page 0 at slots 0 and 3, and on page 1; the confirmation names the tile of page 1,
    // whose cell is not loaded while page 0 is shown.
    storeGroup("SingleCameraGroup", {"CAM1", "CAM2", "CAM3", "CAM1", "CAM4", "CAM5", "CAM6", "CAM1"});
    auto& screen = showPastWalkthrough();
    // All six slots of page 0 stream before the removal, which gives the later check something to
    // lose.
    ASSERT_EQ(startedViews(), range(0, 6));
    // Item 1 of section 1 is slot 1 * 6 + 1 = 7, the last CAM1 in the row. These two fields are
    // the pending removal that the alert's handlers work from.
    screen.itemIndexPathWillBeRemoved = IndexPath{1, 1};
    screen.viewCellSettingWillBeRemoved = tile("CAM1");
    auto confirm = alert(LayoutViewController::kRemoveTileAlertTag);
    ASSERT_NE(confirm, nullptr);
    screen.clickedFirstButton(confirm.get());
    settle();
    // The removal takes the camera out of the whole group, so slots 0 and 3 stop although the
    // pending index names neither. The other four must go on undisturbed.
    EXPECT_EQ(startedViews(), (std::vector<int>{1, 2, 4, 5})) << "the removed camera kept streaming";
    EXPECT_EQ(visibleViews(), (std::vector<int>{1, 2, 4, 5}));
    EXPECT_FALSE(devices::ConnectionInfoManager::connectionInfoForDeviceID(std::string("CAM1")))
        << "removed from all cameras, it leaves the device list";
    EXPECT_EQ(LayoutSettingManager::allDeviceIDsForGroup("SingleCameraGroup").count("CAM1"), 0u);
    // The page display is read only after 0.6 s of virtual time. CAM6 is still in slot 6, so two
    // pages remain, and the screen stays on the first of them.
    advance(0.6);
    EXPECT_EQ(screen.pageControl->numberOfPages(), 2);
    EXPECT_EQ(screen.shownPages(), "1/2");
}

// A removal is pending here on purpose: a handler that failed to look at the tag would have a tile
// to delete. None of the three buttons may change the file or stop a view.
TEST_F(LayoutScreenCells, AnAlertOfAnotherTagDoesNothing) {
    storeGroup("SingleCameraGroup", {"CAM1", "CAM2"});
    auto& screen = showPastWalkthrough();
    const std::string before = fileBytes("SingleCameraGroup");
    screen.itemIndexPathWillBeRemoved = IndexPath{0, 0};
    screen.viewCellSettingWillBeRemoved = tile("CAM1");
    auto other = alert(7);
    screen.clickedFirstButton(other.get());
    screen.clickedSecondButton(other.get());
    screen.clickedThirdButton(other.get());
    settle();
    EXPECT_EQ(fileBytes("SingleCameraGroup"), before);
    EXPECT_EQ(startedViews(), (std::vector<int>{0, 1}));
}

// CAM1 is the group's only tile, so DELETE leaves the group empty and its key must disappear from
// the cached order as well.
TEST_F(LayoutScreenCells, DeletingTheLastCameraTakesItsGroupOutOfTheCatalogue) {
    storeGroup("SingleCameraGroup", {"CAM1"});
    auto& screen = showPastWalkthrough();
    screen.itemIndexPathWillBeRemoved = IndexPath{0, 0};
    screen.viewCellSettingWillBeRemoved = tile("CAM1");
    auto confirm = alert(LayoutViewController::kRemoveTileAlertTag);
    screen.clickedFirstButton(confirm.get());
    settle();
    EXPECT_EQ(livepages::GroupCatalogue::indexOfCachedOrderedGroupItems("SingleCameraGroup"),
              livepages::GroupCatalogue::kNotFound);
    EXPECT_TRUE(startedViews().empty());
}

TEST_F(LayoutScreenCells, CancelRestartsTheTileAndLeavesTheFileAsItWas) {
    storeGroup("SingleCameraGroup", {"CAM1", "CAM2", "CAM3"});
    auto& screen = showPastWalkthrough();
    const std::string before = fileBytes("SingleCameraGroup");
    // Two empty reads would compare equal at the end, so the file must have content for that
    // comparison to mean anything.
    ASSERT_FALSE(before.empty());
    // The drop on the trash can stopped the slot's view.
    screen.endStream(2);
    screen.itemIndexPathWillBeRemoved = IndexPath{2, 0};
    screen.viewCellSettingWillBeRemoved = tile("CAM3");
    auto confirm = alert(LayoutViewController::kRemoveTileAlertTag);
    // The second button is CANCEL. It has to start slot 2 again, visible and with the same device,
    // without writing the group.
    screen.clickedSecondButton(confirm.get());
    settle();
    EXPECT_EQ(startedViews(), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(screen.streamingViews[2]->isVisible());
    EXPECT_EQ(screen.streamingViews[2]->deviceID(), "CAM3");
    EXPECT_EQ(fileBytes("SingleCameraGroup"), before);
    EXPECT_TRUE(screen.itemIndexPathWillBeRemoved) << "the pending removal keeps its values";
}

// An undetermined or absent status keeps the flag as it was, which is why -1 is tried from both
// true and false. Status 0 clears the flag, 1 and 2 set it, and the text "2" does not count as the
// number 2.
TEST_F(LayoutScreenCells, ReachabilityStates) {
    setSkipWalkthrough(true);
    auto& screen = show();
    struct Case {
        const char* name;
        platform::Value status;
        bool before;
        bool after;
    };
    const Case cases[] = {
        {"undetermined", platform::Value(-1), true, true},
        {"undetermined", platform::Value(-1), false, false},
        {"not reachable", platform::Value(0), true, false},
        {"mobile data", platform::Value(1), false, true},
        {"Wi-Fi", platform::Value(2), false, true},
        {"a status that is no number", platform::Value("2"), false, false},
        {"no status", platform::Value(), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen.bReachabilityStatusIsReachable = c.before;
        platform::Dictionary info;
        // For the nil row the key is left out altogether, so the handler meets a notification
        // without a status.
        if (!c.status.isNil())
            info.set(std::string(platform::Reachability::kStatusKey), c.status);
        // Posted through the default centre, so the screen's own subscription is tested too.
        // settle() then lets queued work finish before the flag is read.
        platform::NotificationCenter::defaultCenter().post(platform::Reachability::kChangedNotification, nullptr, info);
        settle();
        EXPECT_EQ(screen.bReachabilityStatusIsReachable, c.after);
    }
}

// Dismissing either kind of popover goes through one handler: here the hint is dismissed, and the
// group list and its pending presentation are cleared with it.
TEST_F(LayoutScreenCells, PopoverEvents) {
    setSkipWalkthrough(true);
    auto& screen = show();
    EXPECT_TRUE(screen.popoverControllerShouldDismissPopover(nullptr));

    // The local shared pointers keep both controllers alive after the screen drops its own, so
    // hint.get() can still be passed to the touch handler further down.
    auto hint = std::make_shared<platform::ui::PopoverController>(std::make_shared<platform::ui::ViewController>());
    auto list = std::make_shared<platform::ui::PopoverController>(std::make_shared<platform::ui::ViewController>());
    hint->setDelegate(&screen);
    list->setDelegate(&screen);
    screen.hintPopoverController = hint;
    screen.groupListPopoverController = list;
    screen.shouldPresentGroupListPopover = true;
    screen.popoverControllerDidDismissPopover(hint.get());
    EXPECT_EQ(screen.hintPopoverController, nullptr);
    EXPECT_EQ(screen.groupListPopoverController, nullptr);
    EXPECT_FALSE(screen.shouldPresentGroupListPopover);

    // A touch outside a popover that lands on the add button presses it: highlighted at once,
    // released 0.25 s later.
    QWidget* window = screen.view()->window();
    // The touch is given in window coordinates, so the button's centre is mapped from the button
    // to its window.
    const QPoint onAdd = screen.addButton->mapTo(window, screen.addButton->rect().center());
    screen.popoverControllerDidTouchOutside(hint.get(), onAdd);
    EXPECT_TRUE(screen.addButton->isDown());
    // 0.3 s is just past the 0.25 s after which the button is released.
    advance(0.3);
    EXPECT_FALSE(screen.addButton->isDown());
    // Anywhere else it does nothing.
    screen.popoverControllerDidTouchOutside(hint.get(), QPoint(5, 60));
    // A hit would press the button at once, so no time needs to pass before this check.
    EXPECT_FALSE(screen.addButton->isDown());
}

}  // namespace
}  // namespace livelayoutscreen::test
