// The layout screen's lifecycle on the main queue's virtual clock: the first-run walkthrough,
// the restart 0.5 s after every return, the stop on a pushed screen (also within 0.5 s of a
// restart), the application's activity, the highlight fallback, the page area per screen and
// the title. The cameras' records point at a closed port, so a started tile only tries.
#include "LayoutScreenTestSupport.h"

#include "AppWidgets.h"
#include "WalkthroughViewController.h"

#include <QScreen>
#include <QtTest/QTest>

#include <optional>

namespace livelayoutscreen::test {
namespace {

class LayoutScreenLifecycle : public LayoutScreenTest {
protected:
    void SetUp() override {
        LayoutScreenTest::SetUp();
        std::vector<std::string> ids;
        for (int i = 1; i <= 6; ++i) {
            ids.push_back("CAM" + std::to_string(i));
            addCamera(ids.back());
        }
        storeGroup("SingleCameraGroup", ids);
        storeCatalogue({"FavoriteGroup", "SingleCameraGroup"});
    }

    static std::shared_ptr<platform::ui::ViewController> otherScreen() {
        return std::make_shared<platform::ui::ViewController>();
    }
    void post(const char* name) {
        platform::NotificationCenter::defaultCenter().post(name);
        settle();
    }
};

TEST_F(LayoutScreenLifecycle, FirstLaunchShowsTheWalkthroughAndStartsTilesOnlyAfterIt) {
    setSkipWalkthrough(false);
    auto& screen = show();
    advance(1.0);
    EXPECT_NE(dynamic_cast<appwidgets::WalkthroughViewController*>(screen.presentedViewController()), nullptr);
    EXPECT_EQ(platform::UserDefaults::standard().boolean(LayoutViewController::kSkipWalkthroughKey), true);
    EXPECT_TRUE(startedViews().empty());
    EXPECT_FALSE(screen.backgroundSnapshotUpdaterTimer.valid()) << "no snapshot timer behind the walkthrough";
    EXPECT_EQ(screen.currentGroupKey, "SingleCameraGroup");

    screen.walkthroughDidSkip();
    for (int i = 0; i < 40 && screen.presentedViewController() != nullptr; ++i)
        advance(0.05);
    ASSERT_EQ(screen.presentedViewController(), nullptr);
    advance(0.4);
    EXPECT_TRUE(startedViews().empty()) << "the start waits 0.5 s after the appearance";
    advance(0.2);
    EXPECT_EQ(startedViews(), range(0, 6));
    EXPECT_EQ(visibleViews(), range(0, 6));
    EXPECT_TRUE(screen.backgroundSnapshotUpdaterTimer.valid());
    // The page count is set on this plain appearance: "1/1", and the edge pull's threshold
    // W x (N - 1) + 50 stays positive.
    EXPECT_EQ(screen.shownPages(), "1/1");
    EXPECT_EQ(screen.pageControl->numberOfPages(), 1);
    EXPECT_TRUE(screen.scrollEnabled);
}

// What the display shows of the window's rectangle `area` (window coordinates).
QImage displayed(QWidget& window, QRect area) {
    const QPoint origin = window.mapToGlobal(area.topLeft());
    return window.screen()->grabWindow(0, origin.x(), origin.y(), area.width(), area.height()).toImage();
}

// The share of pixels of `image` brighter than black.
double litShare(const QImage& image) {
    if (image.isNull() || image.width() * image.height() == 0)
        return 0;
    int lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            lit += qGray(image.pixel(x, y)) > 12 ? 1 : 0;
    }
    return static_cast<double>(lit) / (image.width() * image.height());
}

TEST_F(LayoutScreenLifecycle, TheWindowIsDrawnFromItsFirstPaintToTheTilesWithoutGoingBlack) {
    setSkipWalkthrough(true);
    auto& screen = show({480, 854});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    const WId first = window_->winId();
    const QRect bar = screen.toolbar->geometry().translated(screen.view()->mapTo(window_.get(), QPoint()));
    // Right after it appears the display shows the toolbar drawn.
    EXPECT_TRUE(eventually([&] { return litShare(displayed(*window_, bar)) > 0.5; }, std::chrono::seconds(10)))
        << "the toolbar is not on the display after the first paint";

    advance(0.6);
    ASSERT_EQ(visibleViews(), range(0, 6));
    // Had the video views come into a window shown without them, the toolkit would have made
    // the window again for GL, black until its new surface drew.
    EXPECT_EQ(window_->winId(), first) << "the window was made again when the tiles came";
    const QRect cells = screen.collectionView->geometry().translated(screen.view()->mapTo(window_.get(), QPoint()));
    EXPECT_TRUE(eventually([&] { return litShare(displayed(*window_, cells)) > 0.5; }, std::chrono::seconds(10)))
        << "the tiles are not drawn";
    EXPECT_GT(litShare(displayed(*window_, bar)), 0.5) << "the toolbar went black when the tiles came";
    saved(displayed(*window_, window_->rect()), "layout_first_paint_tiles.png");
}

TEST_F(LayoutScreenLifecycle, WalkthroughIsShownOnlyOnce) {
    setSkipWalkthrough(true);
    auto& screen = show();
    advance(1.0);
    EXPECT_EQ(screen.presentedViewController(), nullptr);
}

TEST_F(LayoutScreenLifecycle, PushedScreenStopsAllSixAndNothingStartsBehindIt) {
    struct Case {
        const char* name;
        // What comes just before the push: nothing, or a restart whose 0.5 s start is pending.
        bool pendingRestart;
    };
    auto& screen = showPastWalkthrough();
    for (const Case c : {Case{"push on a running page", false}, Case{"push within 0.5 s of a restart", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(startedViews(), range(0, 6));
        if (c.pendingRestart) {
            post("UIApplicationDidBecomeActiveNotification");
            advance(0.2);
        }
        nav_->pushViewController(otherScreen(), false);
        settle();
        EXPECT_TRUE(startedViews().empty());
        EXPECT_TRUE(visibleViews().empty());
        advance(5.0);
        EXPECT_TRUE(startedViews().empty()) << "a step of before the push started tiles behind the other screen";
        EXPECT_FALSE(screen.bIsStreamStart);

        nav_->popViewControllerAnimated(false);
        settle();
        advance(0.6);
        EXPECT_EQ(startedViews(), range(0, 6)) << "the return restarts the tiles";
    }
}

TEST_F(LayoutScreenLifecycle, ResignActiveStopsAndBecomeActiveRestartsHalfASecondLater) {
    auto& screen = showPastWalkthrough();
    ASSERT_EQ(startedViews(), range(0, 6));
    post("UIApplicationWillResignActiveNotification");
    EXPECT_TRUE(startedViews().empty());
    EXPECT_FALSE(screen.bIsStreamStart);

    post("UIApplicationDidBecomeActiveNotification");
    advance(0.4);
    EXPECT_TRUE(startedViews().empty());
    advance(0.2);
    EXPECT_EQ(startedViews(), range(0, 6));

    // Resigning again before the pending start runs leaves the tiles stopped.
    post("UIApplicationWillResignActiveNotification");
    post("UIApplicationDidBecomeActiveNotification");
    post("UIApplicationWillResignActiveNotification");
    advance(1.0);
    EXPECT_TRUE(startedViews().empty());
}

TEST_F(LayoutScreenLifecycle, EmptyHighlightListRestartsTheTilesOnReturn) {
    auto& screen = showPastWalkthrough();
    nav_->pushViewController(otherScreen(), false);
    settle();
    screen.bShouldSwitchToHighlightDevices = true;
    screen.highlightDeviceIDs.clear();
    nav_->popViewControllerAnimated(false);
    settle();
    EXPECT_FALSE(screen.bShouldSwitchToHighlightDevices);
    advance(0.6);
    EXPECT_EQ(startedViews(), range(0, 6));
}

TEST_F(LayoutScreenLifecycle, PageAreaOfPhonesInLandscape) {
    struct Case {
        QSize window;
        QSize area;
    };
    auto& screen = show({480, 320});
    for (const Case c : {Case{{480, 320}, {480, 240}}, Case{{568, 320}, {568, 237}}, Case{{320, 480}, {320, 360}}}) {
        SCOPED_TRACE(c.window.width());
        window_->resize(c.window);
        settle();
        screen.layoutIfNeeded();
        EXPECT_EQ(screen.collectionView->size(), c.area);
    }
}

TEST_F(LayoutScreenLifecycle, TitleIsCutByOrientation) {
    auto& screen = show({320, 568});
    const std::string longName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    screen.setTitle(longName, 2, 3);
    EXPECT_EQ(screen.shownTitle(), "ABCDEFGHIJKL...");
    EXPECT_EQ(screen.shownPages(), "2/3");
    EXPECT_TRUE(screen.title().contains("ABCDEFGHIJKL...")) << screen.title().toStdString();
    window_->setOrientation(platform::ui::Orientation::LandscapeLeft);
    screen.setTitle(longName, 2, 3);
    EXPECT_EQ(screen.shownTitle(), "ABCDEFGHIJKLMNOPQRSTUV...");
    screen.setTitle("ABCDEFGHIJKL", 1, 1);
    EXPECT_EQ(screen.shownTitle(), "ABCDEFGHIJKL");
}

// The toolbar's account entry follows the sign-in state that other screens change: it is read
// again on every return to the layout.
TEST_F(LayoutScreenLifecycle, TheAccountEntryReadsTheSignInStateOnEveryReturn) {
    struct Case {
        const char* name;
        std::optional<bool> loggedIn;  // none: never signed in
        const char* text;
    };
    auto& screen = showPastWalkthrough();
    auto& defaults = platform::UserDefaults::standard();
    for (const Case c : {Case{"never signed in", std::nullopt, "log_in"}, Case{"signed in", true, "log_out"},
                         Case{"signed out", false, "log_in"}}) {
        SCOPED_TRACE(c.name);
        nav_->pushViewController(otherScreen(), false);
        settle();
        if (c.loggedIn)
            defaults.set("logged_in", platform::Value(*c.loggedIn));
        nav_->popViewControllerAnimated(false);
        settle();
        const QString shown = screen.signInButton->titleForState(platform::ui::ControlState::Normal);
        EXPECT_EQ(shown, appwidgets::localized(QString::fromLatin1(c.text)));
        EXPECT_NE(shown, QString::fromLatin1(c.text)) << "a key on the toolbar";
        EXPECT_TRUE(screen.signInButton->isVisible());
    }
}

// Another current user (a sign-in, or the local user back after a sign-out): the screen shows that
// user's first group and starts its tiles, whether the change came while another screen covered it
// or while it was shown.
TEST_F(LayoutScreenLifecycle, ANewCurrentUserGetsItsOwnTiles) {
    auto& screen = showPastWalkthrough();
    ASSERT_EQ(startedViews(), range(0, 6));
    const auto startedDevices = [&] {
        std::vector<std::string> ids;
        for (auto* view : screen.streamingViews)
            if (view->wantsStream())
                ids.push_back(view->deviceID());
        return ids;
    };
    const auto dana = startedDevices();
    ASSERT_EQ(dana.size(), 6u);
    appcore::AppState::shared().setCurrentUser("Erin");
    addCamera("ERINCAM");
    storeGroup("SingleCameraGroup", {"ERINCAM"});
    storeCatalogue({"SingleCameraGroup", "FavoriteGroup"});

    // Covered by another screen: the change shows on the return.
    nav_->pushViewController(otherScreen(), false);
    settle();
    screen.reloadForCurrentUser();
    nav_->popViewControllerAnimated(false);
    settle();
    advance(0.6);
    EXPECT_EQ(screen.currentGroupKey, "SingleCameraGroup");
    EXPECT_EQ(startedDevices(), std::vector<std::string>{"ERINCAM"});

    // Shown: the change shows at once.
    appcore::AppState::shared().setCurrentUser("Dana");
    screen.reloadForCurrentUser();
    advance(0.6);
    EXPECT_EQ(startedDevices(), dana);
}

}  // namespace
}  // namespace livelayoutscreen::test
