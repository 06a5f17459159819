// The layout screen's gestures driven as a user's mouse would drive them, on the main queue's
// virtual clock: picking a tile up, carrying it over the pages and their edges, dropping it on a
// slot, a hole, the trash can or the favourite target, a cancelled press, the double tap and the
// title tap; then the drag zone, the popovers and the toolbar buttons around it. The cameras
// behind the tiles are closed ports: what counts here is where the tiles and their views go and
// what the stores keep.
#include "LayoutGestureSupport.h"

#include "CameraInfo.h"
#include "FavoriteCameraInfoManager.h"
#include "GroupListViewController.h"
#include "QNTRAlertView.h"

#include "platform/ui/Popover.h"

#include <csignal>
#include <sys/resource.h>

namespace livelayoutscreen::test {
namespace {

// While it lives no file of this process can grow: the file-size limit is zero and its signal
// ignored, so every save fails (EFBIG) whoever runs the test, root included, while reading the
// stores still works.
class NoFileGrowth {
public:
    // Lowers the process's soft file-size limit to zero and keeps the earlier limit and signal
    // handler for the destructor. The limit covers the whole process, so test output redirected to
    // a file would hit it too; keep an instance in the smallest scope that covers the save.
    NoFileGrowth() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Comes before the limit drops, because the default action of SIGXFSZ ends the process.
        // With the signal ignored, the write returns an error that the code under test can handle.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = saved_;
        // Lowers the soft limit alone. The hard limit stays as it was, so an unprivileged process
        // may raise the soft one again in the destructor; a lowered hard limit could not be taken
        // back.
        none.rlim_cur = 0;
        // Records whether the system accepted the limit. A test can assert active() first, so that
        // a save which went through is not mistaken for a failure of the screen's rollback.
        active_ = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
    }
    // Undoes the constructor in reverse: the limit goes back before the signal handler, so there
    // is no moment when a write could meet the zero limit with the signal's default action in
    // force.
    ~NoFileGrowth() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // Not copyable, since a copy's destructor would lift the limit while the first instance is
    // still meant to hold it.
    NoFileGrowth(const NoFileGrowth&) = delete;
    NoFileGrowth& operator=(const NoFileGrowth&) = delete;
    bool active() const { return active_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
    bool active_ = false;
};

// Fourteen cameras: "SingleCameraGroup" of three pages, with a hole at slot 4.
class LayoutDragDrop : public LayoutGestureTest {
protected:
    // Builds the stores before a screen exists; each test then calls open(). A page holds six
    // slots, so the row fills slots 0 to 5, 6 to 11 and 12 to 13. The camera at item i of page p
    // is therefore CAM(6p + i): item 1 of the second page is CAM7.
    void SetUp() override {
        LayoutGestureTest::SetUp();
        for (int i = 0; i < 14; ++i) {
            ids_.push_back("CAM" + std::to_string(i));
            addCamera(ids_.back());
        }
        // Works on a copy, so ids_ still lists all fourteen cameras. CAM4 is added as a camera but
        // has no tile in the stored row, and slot 4 is the hole the tests aim at.
        auto row = ids_;
        row[4] = "";
        storeGroup("SingleCameraGroup", row);
        storeCatalogue({"FavoriteGroup", "SingleCameraGroup"});
        setSkipWalkthrough(true);
    }

    // Shows the screen at 320 by 568 and lets 1.2 s of virtual time pass before checking that it
    // streams the expected group. Fourteen slots at six a page give the "1/3". The checks are
    // EXPECT because GoogleTest's ASSERT macros need a function returning void, and this one
    // returns the screen.
    LayoutViewController& open() {
        auto& screen = show({320, 568});
        advance(0.6);
        advance(0.6);
        EXPECT_TRUE(screen.bIsStreamStart);
        EXPECT_EQ(screen.currentGroupKey, "SingleCameraGroup");
        EXPECT_EQ(screen.shownPages(), "1/3");
        return screen;
    }
    // Walks all widgets below the window and returns the first alert, or null when there is none,
    // so callers assert on the result before pressing one of its buttons.
    appwidgets::QNTRAlertView* shownAlert() const {
        for (auto* w : window_->findChildren<QWidget*>()) {
            if (auto* alert = dynamic_cast<appwidgets::QNTRAlertView*>(w))
                return alert;
        }
        return nullptr;
    }
    // No floating image left on screen.
    bool noDragImage() const { return screen_->view()->findChild<QWidget*>(QStringLiteral("dragView")) == nullptr; }

    std::vector<std::string> ids_;
};

// A hole has no tile to carry, so the long press selects nothing, and the move that follows must
// neither create a floating image nor let the pan recognizer start.
TEST_F(LayoutDragDrop, LongPressOnAHolePicksNothingAndThePanDoesNotBegin) {
    auto& screen = open();
    // The raw bytes are a stricter witness than the list of IDs: they also show a change in the
    // file that leaves the order of the cameras alone.
    const std::string before = fileBytes("SingleCameraGroup");
    auto& finger = longPress(tileCentre(4));
    EXPECT_FALSE(screen.selectedItemIndexPath);
    finger.move(tileCentre(0));
    EXPECT_FALSE(screen.dragView);
    EXPECT_FALSE(screen.panGestureRecognizer->isRecognizing());
    finger.release();
    advance(0.5);
    EXPECT_TRUE(noDragImage());
    EXPECT_EQ(fileBytes("SingleCameraGroup"), before);
}

// Checks a drag's looks in three stages: right after the pick-up, with the finger over another
// slot, and after the drop. The source view is hidden but still wants its stream, so showing it
// again needs no restart.
TEST_F(LayoutDragDrop, PickUpHidesTheSourceViewAndFloatsItsPictureOverTheSlots) {
    auto& screen = open();
    auto& finger = longPress(tileCentre(1));
    ASSERT_TRUE(screen.selectedItemIndexPath);
    EXPECT_EQ(screen.selectedItemIndexPath->item, 1);
    EXPECT_EQ(screen.selectedViewCellSetting->deviceID, "CAM1");
    ASSERT_TRUE(screen.dragView);
    EXPECT_FALSE(screen.streamingViews[1]->isVisible());
    EXPECT_TRUE(screen.streamingViews[1]->wantsStream()) << "its stream keeps running";
    EXPECT_FALSE(screen.layoutCellAt({1, 0})->label()->isVisible());
    EXPECT_NEAR(platform::ui::alpha(*screen.dragView), 0.8, 1e-9);
    // The opacity is already 0.8 at the pick-up, while the scale is checked after 0.3 s, once the
    // growth to 1.1 has finished.
    advance(0.3);
    EXPECT_NEAR(platform::ui::scale(*screen.dragView), 1.1, 1e-9);

    // Over slot 3 the slot and its view carry the drop border; the image follows the finger.
    finger.move(tileCentre(3));
    // Reads the border width from the direct child named tileBorder, leaving out borders nested
    // deeper. A missing border gives -1.0, which can match neither the plain 0.5 nor the
    // highlighted 2.0.
    const auto border = [](QWidget* w) {
        auto* b = w->findChild<QWidget*>(QStringLiteral("tileBorder"), Qt::FindDirectChildrenOnly);
        return b ? b->property("borderWidth").toDouble() : -1.0;
    };
    EXPECT_EQ(border(screen.layoutCellAt({3, 0})), 2.0);
    EXPECT_EQ(border(screen.streamingViews[3]), 2.0);
    // Slot 0 is neither the source nor the target, so its plain border shows that the highlight is
    // confined to the slot under the finger.
    EXPECT_EQ(border(screen.layoutCellAt({0, 0})), 0.5);
    // Manhattan length adds the two axes, so the image's centre may be, for example, one pixel off
    // in both x and y. That leaves room for rounding to whole pixels.
    EXPECT_LE((centreOf(screen.dragView) - tileCentre(3)).manhattanLength(), 2);
    finger.release();
    advance(0.5);
    EXPECT_EQ(border(screen.layoutCellAt({3, 0})), 0.5) << "borders back to plain at the drop";
}

TEST_F(LayoutDragDrop, DropOnItsOwnSlotSavesNothingAndShowsTheLiveViewAgain) {
    auto& screen = open();
    const std::string before = fileBytes("SingleCameraGroup");
    // The small offset makes the finger really travel between press and release while it stays
    // inside slot 2, so this goes through the drop on the tile's own slot and not through a press
    // without movement.
    dragAndDrop(tileCentre(2), tileCentre(2) + QPoint(6, 3));
    EXPECT_EQ(fileBytes("SingleCameraGroup"), before);
    EXPECT_TRUE(noDragImage());
    EXPECT_TRUE(screen.streamingViews[2]->isVisible());
    EXPECT_TRUE(screen.layoutCellAt({2, 0})->label()->isVisible());
    EXPECT_FALSE(screen.selectedItemIndexPath);
}

// Remembers the view pointers before the drop and compares identities afterwards: the same view
// objects must have changed places, not merely new views showing the right cameras.
TEST_F(LayoutDragDrop, DropOnAnotherTileSwapsTheViewsWithoutRestartingAndStoresTheSwap) {
    auto& screen = open();
    auto* view0 = screen.streamingViews[0];
    auto* view5 = screen.streamingViews[5];
    dragAndDrop(tileCentre(0), tileCentre(5));
    EXPECT_EQ(storedIDs("SingleCameraGroup")[0], "CAM5");
    EXPECT_EQ(storedIDs("SingleCameraGroup")[5], "CAM0");
    EXPECT_EQ(screen.streamingViews[0], view5) << "the views moved with their tiles";
    EXPECT_EQ(screen.streamingViews[5], view0);
    EXPECT_EQ(view0->geometry(), screen.layoutCellAt({5, 0})->geometry());
    EXPECT_EQ(screen.layoutCellAt({0, 0})->viewCellSetting()->deviceID, "CAM5");
    advance(0.5);
    // Slot 4 is missing from the expected list because it is the hole; the two swapped slots are
    // both visible again.
    EXPECT_EQ(visibleViews(), (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_TRUE(noDragImage());
}

// A drop whose save fails is not kept: the views go back to their slots and keep streaming, the
// tiles show the stored row, and the file is as it was. On the page and across pages alike.
TEST_F(LayoutDragDrop, ADropWhoseSaveFailsPutsTheViewsBackAndKeepsTheStoredRow) {
    // Runs the same failing save through two paths: a drop within the page and a drop after the
    // page has turned. In both, the file, the stored IDs and the tiles' settings must match what
    // was there before the drag.
    auto& screen = open();
    const std::string before = fileBytes("SingleCameraGroup");
    const std::vector<std::string> stored = storedIDs("SingleCameraGroup");
    // A copy taken before the drop. Comparing it with the screen's own list later shows that each
    // view is back at its index, and its entries serve for the geometry checks below.
    const auto views = screen.streamingViews;
    {
        // The scope ends right after the drop, so the checks that follow, and anything they print,
        // run with the normal limit restored.
        NoFileGrowth noSaves;
        // Without this check a limit that was not applied would let the swap be saved, and the
        // failures below would point at the rollback instead of the setup.
        ASSERT_TRUE(noSaves.active());
        dragAndDrop(tileCentre(0), tileCentre(5));
    }
    EXPECT_EQ(fileBytes("SingleCameraGroup"), before);
    EXPECT_EQ(storedIDs("SingleCameraGroup"), stored);
    EXPECT_EQ(screen.streamingViews, views) << "each view back in its own slot";
    for (const int slot : {0, 5}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        ASSERT_TRUE(screen.layoutCellAt({slot, 0})->viewCellSetting());
        EXPECT_EQ(screen.layoutCellAt({slot, 0})->viewCellSetting()->deviceID, "CAM" + std::to_string(slot));
    }
    // Gives the views time to travel back before their geometry is compared with the cells; until
    // then only the slots they belong to are checked.
    advance(0.5);
    for (const int slot : {0, 5})
        EXPECT_EQ(views[static_cast<std::size_t>(slot)]->geometry(), screen.layoutCellAt({slot, 0})->geometry())
            << "slot " << slot;
    EXPECT_EQ(visibleViews(), (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_TRUE(noDragImage());
    EXPECT_FALSE(screen.selectedItemIndexPath);

    // Carried to the next page and dropped on a tile there.
    {
        // Here the tile crosses to the second page first. Holding at x 312 of 320 for 1.5 s turns
        // exactly one page, and the drop then aims at item 1 there, which is slot 6 + 1 = 7.
        NoFileGrowth noSaves;
        auto& finger = longPress(tileCentre(2));
        finger.move({312, tileCentre(0).y()});
        advance(1.5);
        ASSERT_EQ(screen.currentPage(), 1);
        finger.move(tileCentre(1));
        finger.release();
        // Stays inside the scope on purpose, so that a save made within 0.25 s of the release
        // still meets the zero limit.
        advance(0.25);
    }
    EXPECT_EQ(fileBytes("SingleCameraGroup"), before);
    EXPECT_EQ(storedIDs("SingleCameraGroup"), stored);
    ASSERT_TRUE(screen.layoutCellAt({1, 1})->viewCellSetting());
    // The cell position is item first, then page. Item 1 of page 1 must still show CAM7, its
    // stored camera, and not the carried CAM2.
    EXPECT_EQ(screen.layoutCellAt({1, 1})->viewCellSetting()->deviceID, "CAM7");
    advance(0.3);
    EXPECT_EQ(screen.shownPages(), "2/3");
    EXPECT_TRUE(screen.streamingViews[1]->wantsStream());
    EXPECT_TRUE(screen.streamingViews[1]->isVisible());
    EXPECT_TRUE(noDragImage());
    EXPECT_FALSE(screen.selectedItemIndexPath);
}

// Dropping on a hole is a move and not a swap with an empty tile left visible: slot 1 becomes the
// empty string in the store, its cell loses its setting, and the visible views change from 0, 1,
// 2, 3, 5 to 0, 2, 3, 4, 5.
TEST_F(LayoutDragDrop, DropOnAHoleMovesTheTileAndLeavesAHole) {
    auto& screen = open();
    dragAndDrop(tileCentre(1), tileCentre(4));
    const auto stored = storedIDs("SingleCameraGroup");
    EXPECT_EQ(stored[1], "");
    EXPECT_EQ(stored[4], "CAM1");
    advance(0.5);
    EXPECT_EQ(visibleViews(), (std::vector<int>{0, 2, 3, 4, 5}));
    EXPECT_FALSE(screen.layoutCellAt({1, 0})->viewCellSetting());
}

TEST_F(LayoutDragDrop, HeldAtTheRightEdgeThePagesTurnEachSecondAndStopAtTheLast) {
    auto& screen = open();
    auto& finger = longPress(tileCentre(0));
    // x 312 lies 8 points from the right edge of the 320-wide screen, inside the zone that starts
    // the page turning. The checks then fall at 0.9, 1.5, 2.5 and 4.5 s, away from the whole
    // seconds, and expect pages 0, 1, 2 and 2.
    finger.move({312, tileCentre(0).y()});
    advance(0.9);
    EXPECT_EQ(screen.currentPage(), 0);
    advance(0.6);
    EXPECT_EQ(screen.currentPage(), 1);
    EXPECT_EQ(screen.shownPages(), "2/3");
    advance(1.0);
    EXPECT_EQ(screen.currentPage(), 2);
    advance(2.0);
    EXPECT_EQ(screen.currentPage(), 2) << "the last page stays";
    EXPECT_TRUE(screen.autoScrollTimer.valid()) << "the timer keeps running at the edge";
    // The timer must stop as part of this move: no virtual time passes between it and the check.
    finger.move({160, tileCentre(0).y()});
    EXPECT_FALSE(screen.autoScrollTimer.valid()) << "away from the edge it stops";
    finger.release();
    advance(0.5);
}

// The target's place on the page has to be turned into a place in the whole group: item 1 of page
// 1 is slot 7, so CAM2 and CAM7 change places in the store although they were never on screen
// together.
TEST_F(LayoutDragDrop, DropOnATileOfAnotherPageSwapsAcrossPagesAndRefreshesLater) {
    auto& screen = open();
    auto& finger = longPress(tileCentre(2));
    finger.move({312, tileCentre(0).y()});
    advance(1.5);
    ASSERT_EQ(screen.currentPage(), 1);
    finger.move(tileCentre(1));
    finger.release();
    advance(0.25);
    auto stored = storedIDs("SingleCameraGroup");
    EXPECT_EQ(stored[2], "CAM7");
    EXPECT_EQ(stored[7], "CAM2");
    EXPECT_EQ(screen.layoutCellAt({1, 1})->viewCellSetting()->deviceID, "CAM2");
    // A deliberately wrong count makes the later refresh visible. The store already holds the swap
    // at 0.25 s; only if the refresh runs in the next 0.3 s does the count return to 3.
    screen.pageControl->setNumberOfPages(9);  // the refresh puts the page count back
    advance(0.3);
    EXPECT_EQ(screen.pageControl->numberOfPages(), 3);
    EXPECT_EQ(screen.shownPages(), "2/3");
    EXPECT_TRUE(screen.streamingViews[1]->wantsStream());
    EXPECT_TRUE(screen.streamingViews[1]->isVisible());
    EXPECT_TRUE(noDragImage());
}

// The dragged tile came from slot 0 of the first page, but after the turn view 0 belongs to CAM6.
// Stopping views by the source slot number alone would cut off the wrong camera, both at the drop
// and when the deletion is confirmed.
TEST_F(LayoutDragDrop, TrashDropAfterThePagesTurnedStopsNoOtherTileAndDeleteStopsTheDevicesViews) {
    auto& screen = open();
    auto& finger = longPress(tileCentre(0));
    finger.move({312, tileCentre(0).y()});
    advance(1.5);
    ASSERT_EQ(screen.currentPage(), 1);
    const auto before = startedViews();
    // The second page, slots 6 to 11, has no hole, so six views run here, against five on the
    // first page.
    ASSERT_EQ(before, range(0, 6));
    ASSERT_FALSE(screen.trashcanButton->isHidden());
    finger.move(centreOf(screen.trashcanButton));
    EXPECT_TRUE(screen.trashcanButton->isDown()) << "highlighted under the finger";
    finger.release();
    advance(0.25);
    EXPECT_EQ(startedViews(), before) << "slot 0 of this page shows CAM6, not the dropped tile";
    ASSERT_TRUE(screen.viewCellSettingWillBeRemoved);
    EXPECT_EQ(screen.viewCellSettingWillBeRemoved->deviceID, "CAM0");
    auto* alert = shownAlert();
    ASSERT_NE(alert, nullptr) << "the confirmation";
    // Calls the alert's handler directly to confirm. The deletion must empty the slot, not shift
    // the later tiles, and must also remove the device's connection record.
    screen.clickedFirstButton(alert);
    advance(0.6);
    EXPECT_EQ(storedIDs("SingleCameraGroup")[0], "");
    EXPECT_EQ(devices::ConnectionInfoManager::connectionInfoForDeviceID(std::string("CAM0")), nullptr);
    EXPECT_EQ(startedViews(), before) << "page 2 never showed CAM0";
    EXPECT_TRUE(noDragImage());
}

// The counterpart with no page turn: the tile's own view is on screen, so the drop stops view 3
// while the question is open. Cancelling must start it again and leave the stored row alone.
TEST_F(LayoutDragDrop, TrashDropOnThePageOfTheTileStopsItsView) {
    auto& screen = open();
    dragAndDrop(tileCentre(3), screen.trashcanButton.data());
    EXPECT_EQ(startedViews(), (std::vector<int>{0, 1, 2, 5}));
    auto* alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    screen.clickedSecondButton(alert);  // CANCEL: the tile streams again
    advance(0.1);
    EXPECT_EQ(startedViews(), (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_EQ(storedIDs("SingleCameraGroup")[3], "CAM3");
}

TEST_F(LayoutDragDrop, FavouriteDropAddsTheTileOnceAndWritesItsRecords) {
    auto& screen = open();
    auto info = std::make_shared<devices::CameraInfo>();
    info->RefName = std::string("Porch");
    // The camera's record has to be in the collection before the drop; the test then looks for a
    // favourite record under the same device ID.
    appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& all) { all.set("CAM1", info); });
    // The second round repeats the drop with the camera already stored as a favourite. The list
    // must still be a single CAM1, so adding has to check for a duplicate.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_FALSE(screen.favoriteButton->isHidden() && screen.dragView) << "shown in the single cameras";
        dragAndDrop(tileCentre(1), screen.favoriteButton.data());
        EXPECT_EQ(storedIDs("FavoriteGroup"), std::vector<std::string>{"CAM1"});
        EXPECT_NE(devices::FavoriteCameraInfoManager::cameraInfoForDeviceID("CAM1"), nullptr);
        EXPECT_EQ(storedIDs("SingleCameraGroup")[1], "CAM1") << "the tile stays where it was";
        EXPECT_TRUE(screen.streamingViews[1]->isVisible());
        EXPECT_TRUE(noDragImage());
        // Lets the first drop's animations end before the next round picks up the same tile.
        advance(0.6);
    }
}

TEST_F(LayoutDragDrop, ACancelledLongPressEndsLikeADropOutsideAndADoubleTapWorksAtOnce) {
    auto& screen = open();
    longPress(tileCentre(1));
    ASSERT_TRUE(screen.dragView);
    // A modal window takes the pointer in the middle of the drag.
    {
        // The modal window appears while the button is still held, so the drag ends with no
        // release from the finger. The screen has to clean up on the cancel alone.
        QWidget modal;
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
        settle();
        modal.hide();
    }
    advance(0.25);
    EXPECT_TRUE(noDragImage());
    EXPECT_FALSE(screen.dragView);
    EXPECT_FALSE(screen.selectedItemIndexPath);
    EXPECT_TRUE(screen.streamingViews[1]->isVisible());
    EXPECT_FALSE(screen.autoScrollTimer.valid());
    advance(0.3);
    EXPECT_TRUE(screen.dragZoneBar->isHidden()) << "the drag zone hid";
    // The finger is still down as far as the test is concerned. Letting go after the cancel must
    // not start or finish anything, and it frees the pointer for the double tap.
    finger_->release();
    advance(1.0);

    doubleTap(tileCentre(2));
    advance(0.35);
    ASSERT_EQ(singleViews_.size(), 1u);
    EXPECT_EQ(singleViews_[0], (std::pair<std::int64_t, std::string>{2, "SingleCameraGroup"}));
}

TEST_F(LayoutDragDrop, DoubleTapZoomsAnOccupiedSlotIntoTheSingleView) {
    auto& screen = open();
    doubleTap(tileCentre(4));
    advance(0.5);
    EXPECT_TRUE(singleViews_.empty()) << "a hole";

    // During a drag: nothing (a second finger's double tap while one holds a tile).
    auto& finger = longPress(tileCentre(0));
    // Switches the recognizer on so that the injected taps can get through it. What is tested is
    // then the handler's own refusal during a drag, whatever state the recognizer was in.
    screen.doubleTapGestureRecognizer->setEnabled(true);
    static_cast<platform::ui::MultiTapGestureRecognizer*>(screen.doubleTapGestureRecognizer.data())
        ->injectTap({50, 50});
    static_cast<platform::ui::MultiTapGestureRecognizer*>(screen.doubleTapGestureRecognizer.data())
        ->injectTap({50, 50});
    advance(0.5);
    EXPECT_TRUE(singleViews_.empty()) << "during a drag";
    finger.release();
    advance(1.0);

    // The last page's slot 1 is slot 13 of the group.
    screen.skipToNextPage();
    advance(0.5);
    screen.skipToNextPage();
    advance(0.5);
    ASSERT_EQ(screen.currentPage(), 2);
    // The single view must be given the slot within the group, not the item on the page: 2 * 6 + 1
    // = 13.
    doubleTap(tileCentre(1));
    // Looks at the zoom in progress, before the 0.35 s are advanced: the zoom view exists and
    // isZooming() is true. Afterwards the single screen is on top and the zoom view is gone.
    settle();
    auto* zoom = screen.view()->findChild<QWidget*>(QStringLiteral("zoomView"));
    ASSERT_NE(zoom, nullptr);
    EXPECT_TRUE(screen.isZooming());
    advance(0.35);
    ASSERT_EQ(singleViews_.size(), 1u);
    EXPECT_EQ(singleViews_[0].first, 13);
    EXPECT_FALSE(screen.isZooming());
    EXPECT_NE(dynamic_cast<appshell::SingleScreen*>(nav_->topViewController()), nullptr) << "pushed";
    EXPECT_EQ(screen.view()->findChild<QWidget*>(QStringLiteral("zoomView")), nullptr);
}

TEST_F(LayoutDragDrop, TitleTapOpensTheConfigurationOnlyInAServersGroup) {
    std::vector<std::string> opened;
    appshell::AppDelegate::setDeviceConfigFactory([&](const std::string& id) {
        opened.push_back(id);
        return std::make_shared<platform::ui::ViewController>();
    });
    auto& screen = open();
    QWidget* title = nav_->titleView();
    ASSERT_NE(title, nullptr);
    for (const char* local : {"SingleCameraGroup", "FavoriteGroup", "EmptyGroup"}) {
        // Sets the key directly, with no switch of group, so the title tap is judged by the key
        // alone while the tiles on screen stay the same.
        screen.currentGroupKey = local;
        click(title);
    }
    EXPECT_TRUE(opened.empty());
    screen.currentGroupKey = "SERVER-1";
    longPress(tileCentre(0));
    click(title);
    EXPECT_TRUE(opened.empty()) << "during a drag";
    finger_->release();
    advance(1.0);
    click(title);
    EXPECT_EQ(opened, std::vector<std::string>{"SERVER-1"});
    EXPECT_TRUE(screen.title().isEmpty());
    // The factory holds a reference to the local list opened, so it has to be replaced before the
    // test returns; a later call would otherwise write to a dead object.
    appshell::AppDelegate::setDeviceConfigFactory({});
    advance(1.0);
}

// ---- Drag zone, popovers and toolbar buttons ----

TEST_F(LayoutDragDrop, DragZoneShowsTheTargetsOfTheGroupInPlaceOfTheToolbar) {
    storeGroup("FavoriteGroup", {"CAM1"});
    auto& screen = open();
    EXPECT_TRUE(screen.dragZoneBar->isHidden());
    auto& finger = longPress(tileCentre(0));
    advance(0.3);
    EXPECT_FALSE(screen.dragZoneBar->isHidden());
    EXPECT_NEAR(platform::ui::alpha(*screen.dragZoneBar), 1.0, 1e-9);
    EXPECT_NEAR(platform::ui::alpha(*screen.toolbar), 0.0, 1e-9);
    EXPECT_FALSE(screen.favoriteButton->isHidden());
    EXPECT_FALSE(screen.trashcanButton->isHidden());
    finger.release();
    advance(0.6);
    EXPECT_TRUE(screen.dragZoneBar->isHidden());
    EXPECT_NEAR(platform::ui::alpha(*screen.toolbar), 1.0, 1e-9);

    // In the favourites the bar has to leave out the favourite target but keep the trash can, so
    // the same drag is repeated after the switch.
    screen.switchToGroup("FavoriteGroup");
    advance(1.0);
    ASSERT_EQ(screen.currentGroupKey, "FavoriteGroup");
    auto& again = longPress(tileCentre(0));
    advance(0.3);
    EXPECT_TRUE(screen.favoriteButton->isHidden()) << "no favourite target in the favourites";
    EXPECT_FALSE(screen.trashcanButton->isHidden());
    // Released over the hidden favourite target's place: a drop outside.
    again.move(centreOf(screen.dragZoneBar) - QPoint(120, 0));
    // The release lands on the bar but on no visible target. The favourites must still hold CAM1
    // once, and the floating image must be cleared as after a drop outside.
    again.release();
    advance(0.3);
    EXPECT_EQ(storedIDs("FavoriteGroup"), std::vector<std::string>{"CAM1"});
    EXPECT_TRUE(noDragImage());
}

// The list, add and reload buttons and the two drop targets are pictures, not characters; a
// target lights up (the star fills gold, the can turns red) while a tile is held over it.
TEST_F(LayoutDragDrop, ToolbarButtonsArePicturesAndATargetLightsUpUnderTheTile) {
    // Renders the widget off screen and counts the pixels whose colour satisfies the given
    // predicate. The conversion to RGB32 gives pixel() one format to read, whatever the screen's
    // depth.
    const auto pixels = [](QWidget* widget, auto wanted) {
        const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                count += wanted(QColor(shot.pixel(x, y))) ? 1 : 0;
        return count;
    };
    const auto light = [](const QColor& c) { return c.lightness() > 200; };
    const auto gold = [](const QColor& c) {
        return c.red() > 200 && c.green() > 130 && c.green() < 190 && c.blue() < 80;
    };
    const auto red = [](const QColor& c) { return c.red() > 190 && c.green() < 90 && c.blue() < 90; };
    auto& screen = open();
    auto* list = dynamic_cast<platform::ui::Button*>(nav_->rightBarButtonItemView(0));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), QSize(30, 30));
    // Both entries are cast to QPushButton so that the braced list has a single element type.
    for (QPushButton* button : {static_cast<QPushButton*>(list), static_cast<QPushButton*>(screen.addButton.data())}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_GT(pixels(button, light), 20) << "its picture is drawn";
    }
    EXPECT_TRUE(screen.reloadButton->text().isEmpty());

    auto& finger = longPress(tileCentre(0));
    advance(0.3);
    struct Target {
        platform::ui::Button* button;
        bool (*lit)(const QColor&);
    };
    // The unary plus turns each capture-free lambda into a plain function pointer, which lets gold
    // and red share the one member type in Target.
    for (const Target& t : {Target{screen.favoriteButton.data(), +gold}, Target{screen.trashcanButton.data(), +red}}) {
        SCOPED_TRACE(t.button->objectName().toStdString());
        ASSERT_FALSE(t.button->isHidden());
        EXPECT_TRUE(t.button->text().isEmpty());
        const int before = pixels(t.button, t.lit);
        finger.move(centreOf(t.button));
        ASSERT_TRUE(t.button->isDown());
        // The threshold is half as much again plus 20 pixels: starting from 0 it needs more than
        // 20, starting from 40 more than 80. The fixed part keeps a few stray pixels from passing
        // when the unlit picture has almost none.
        EXPECT_GT(pixels(t.button, t.lit), before + before / 2 + 20) << "lit under the tile";
        // Moving off the target must put it out again at once, and it leaves the finger on neutral
        // ground before the next target is measured.
        finger.move(tileCentre(2));
        EXPECT_FALSE(t.button->isDown());
    }
    finger.release();
    advance(0.6);
}

// Show and hide must not animate against each other. On the clock, with the show at 0: the hide is
// called at 0.1 s and held back, the show is complete by 0.3 s, the retry comes at 0.35 s, and at
// 0.8 s the toolbar is back.
TEST_F(LayoutDragDrop, AHideSoonAfterAShowWaitsForItThenEndsWithTheToolbarShown) {
    auto& screen = open();
    advance(1.0);
    screen.showDragZone();
    advance(0.1);
    screen.hideDragZone();
    advance(0.2);  // 0.3 s: the show has ended, the hide waits for its retry
    EXPECT_NEAR(platform::ui::alpha(*screen.dragZoneBar), 1.0, 1e-9) << "the show ran to its end";
    EXPECT_NEAR(platform::ui::alpha(*screen.toolbar), 0.0, 1e-9);
    EXPECT_FALSE(screen.dragZoneBar->isHidden());
    advance(0.1);  // 0.4 s: the retry 0.25 s after the hide's call runs it
    // At 0.4 s the hide has run for about 0.05 s, so the bar is caught partly faded and the
    // animating flag is still set.
    EXPECT_LT(platform::ui::alpha(*screen.dragZoneBar), 1.0);
    EXPECT_TRUE(screen.bIsAnimatingDragZone);
    advance(0.4);
    EXPECT_TRUE(screen.dragZoneBar->isHidden());
    EXPECT_NEAR(platform::ui::alpha(*screen.toolbar), 1.0, 1e-9);
    EXPECT_FALSE(screen.bIsAnimatingDragZone);
}

TEST_F(LayoutDragDrop, ListAddAndAboutDoNothingDuringADrag) {
    int added = 0;
    LayoutViewController::setAddCameraScreenFactory([&] {
        ++added;
        return std::make_shared<platform::ui::ViewController>();
    });
    auto& screen = open();
    longPress(tileCentre(0));
    screen.listButtonDidTouch();
    screen.addButtonDidTouch(nullptr);
    screen.aboutButtonDidTouch(nullptr);
    settle();
    EXPECT_FALSE(screen.groupListPopoverController);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(nav_->topViewController(), screen_.get());
    finger_->release();
    advance(1.0);
    // The same call with no drag in progress does push a screen. Without this the zero count above
    // could just mean that the button never works.
    screen.addButtonDidTouch(nullptr);
    advance(0.5);
    EXPECT_EQ(added, 1);
    EXPECT_NE(nav_->topViewController(), screen_.get());
    // The factory refers to the local counter, so it is cleared before that counter goes out of
    // scope.
    LayoutViewController::setAddCameraScreenFactory({});
}

// The hint and the group list are white bubbles (the hint with its arrow, the list with none), a
// look each of them has alone: once they are closed, a popover that another screen presents
// draws with the look it had before, so its light labels stay readable on its dark bubble.
TEST_F(LayoutDragDrop, TheHintAndTheListAreWhiteAndLeaveOtherPopoversAsTheyWere) {
    const platform::ui::Theme::Popover before = platform::ui::Theme::current().popover;
    auto& screen = open();
    // The popover is fetched through a function and not stored in the table, because the screen
    // has no controller to hand over until show has run.
    struct Case {
        const char* name;
        std::function<void()> show;
        std::function<std::shared_ptr<platform::ui::PopoverController>()> popover;
        int arrowHeight, arrowBase;
    };
    const Case cases[] = {
        {"hint", [&] { screen.showHintPopover(); }, [&] { return screen.hintPopoverController; }, 13, 25},
        {"group list", [&] { screen.listButtonDidTouch(); }, [&] { return screen.groupListPopoverController; }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        settle();
        const auto popover = c.popover();
        ASSERT_TRUE(popover && popover->isPopoverVisible());
        const platform::ui::Theme::Popover look = popover->appearance();
        EXPECT_EQ(look.fillTop, QColor(Qt::white));
        EXPECT_EQ(look.fillBottom, QColor(Qt::white));
        EXPECT_EQ(look.arrowHeight, c.arrowHeight);
        EXPECT_EQ(look.arrowBase, c.arrowBase);
        popover->dismissAnimated(false);
        settle();

        const platform::ui::Theme::Popover after = platform::ui::Theme::current().popover;
        EXPECT_EQ(after.fillTop, before.fillTop);
        EXPECT_EQ(after.fillBottom, before.fillBottom);
        EXPECT_EQ(after.outerStroke, before.outerStroke);
        EXPECT_EQ(after.arrowHeight, before.arrowHeight);
        // Built after the dismissal and never presented: it shows which look a new controller
        // starts with, so a change left behind in the shared theme would appear here.
        platform::ui::PopoverController other(std::make_shared<platform::ui::ViewController>());
        EXPECT_EQ(other.appearance().fillTop, before.fillTop) << "another screen's popover";
    }
}

TEST_F(LayoutDragDrop, OneScreenPopoverAtATimeAndTheListComesBackAfterARotation) {
    auto& screen = open();
    screen.showHintPopover();
    ASSERT_TRUE(screen.hintPopoverController && screen.hintPopoverController->isPopoverVisible());
    // Keeps its own shared pointer, so the hint can still be asked whether it is visible after the
    // screen has put the list in its place.
    const auto hint = screen.hintPopoverController;
    EXPECT_EQ(hint->contentSize(), QSize(260, 60));
    EXPECT_EQ(hint->arrowDirection(), platform::ui::ArrowDirection::Down);

    screen.listButtonDidTouch();
    EXPECT_FALSE(hint->isPopoverVisible()) << "the list replaces the hint";
    ASSERT_TRUE(screen.groupListPopoverController && screen.groupListPopoverController->isPopoverVisible());
    const auto list = screen.groupListPopoverController;
    EXPECT_TRUE(dynamic_cast<GroupListViewController*>(list->contentViewController()));
    EXPECT_EQ(list->popoverLayoutMargins(), QMargins(15, 44, 15, 15));
    QWidget* item = nav_->rightBarButtonItemView(0);
    // Maps the bottom edge of the bar button into the window to check that the bubble starts at or
    // below it and does not cover the button.
    EXPECT_GE(list->bubble()->geometry().top(), item->mapTo(window_.get(), QPoint(0, item->height())).y());

    screen.showHintPopover();
    EXPECT_FALSE(list->isPopoverVisible()) << "the hint closes the list";
    screen.hintPopoverController->dismissAnimated(false);

    screen.listButtonDidTouch();
    // Holding on to the old controller also keeps its address in use, so the inequality below
    // really proves that a new one was made after the resize.
    const auto before = screen.groupListPopoverController;
    window_->resize(568, 320);
    settle();
    screen.layoutIfNeeded();
    settle();
    ASSERT_TRUE(screen.groupListPopoverController);
    EXPECT_NE(screen.groupListPopoverController, before) << "presented again";
    EXPECT_TRUE(screen.groupListPopoverController->isPopoverVisible());
    screen.groupListPopoverController->dismissAnimated(false);
}

TEST_F(LayoutDragDrop, ATouchOutsideAPopoverOnTheAddButtonPressesIt) {
    int added = 0;
    LayoutViewController::setAddCameraScreenFactory([&] {
        ++added;
        return std::make_shared<platform::ui::ViewController>();
    });
    auto& screen = open();
    screen.showHintPopover();
    ASSERT_TRUE(screen.hintPopoverController);
    QWidget* shield = screen.hintPopoverController->bubble()->parentWidget();
    // The click goes to the widget around the bubble, at the point where the add button lies
    // beneath it. The button therefore gets no mouse event of its own, and the screen has to pass
    // the touch on after the popover closes.
    click(*shield, shield->mapFrom(window_.get(), centreOf(screen.addButton)));
    EXPECT_FALSE(screen.hintPopoverController) << "the did-dismiss event cleared it";
    EXPECT_TRUE(screen.addButton->isDown());
    // The button first shows as pressed and acts later: nothing has happened at 0.24 s, and the
    // add screen has been made by 0.26 s.
    advance(0.24);
    EXPECT_EQ(added, 0);
    advance(0.02);
    EXPECT_EQ(added, 1);
    LayoutViewController::setAddCameraScreenFactory({});
    advance(0.5);
}

}  // namespace
}  // namespace livelayoutscreen::test
