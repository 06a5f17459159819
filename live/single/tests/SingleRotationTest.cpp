// The single-camera screen in a window a person turns between landscape and portrait: each turn
// closes the settings popover and lays the screen out for the new orientation, a resize within one
// orientation leaves both alone, and after the application resigned in landscape the first turn is
// refused once.
#include "SingleTestSupport.h"

namespace livesingle::test {
namespace {

using platform::ui::Orientation;

constexpr const char* kCamera = "CAM0000000000001";
constexpr const char* kGroup = "Hall";

// Each helper leaves the window or the screen in a state that the next one can check, so a test
// reads as a sequence of turns.
class SingleRotation : public SingleScreenTest {
protected:
    // The device and the group that holds its tile are registered before open, which is given the
    // group's name. 1280 is wider than 800, so the screen starts in landscape.
    SingleView& openWide() {
        addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:01")});
        setGroup(kGroup, {tile(kCamera, "00:01")});
        return open(0, kGroup, {1280, 800});
    }
    // A failed ASSERT returns from this helper alone and the calling test goes on, so a window
    // that could not take the size is reported here, ahead of the layout failures that follow from
    // it.
    void resizeTo(QSize size) {
        window_->resize(size);
        advance(0.5);  // the popover's closing animation
        ASSERT_EQ(window_->size(), size);
    }
    // A missing controller counts as closed, so the tests do not depend on whether closing hides
    // the popover or drops its controller.
    static bool popoverOpen(SingleView& screen) {
        return screen.settingPopoverController() != nullptr && screen.settingPopoverController()->isPopoverVisible();
    }
    static void expectLandscapeLayout(SingleView& screen) {
        EXPECT_TRUE(platform::ui::isLandscape(platform::ui::application::statusBarOrientation()));
        EXPECT_TRUE(screen.infoView->isHidden());
        EXPECT_FALSE(screen.infoViewLandscape->isHidden());
        // There is one settings button, and it moves between the two info views; its parent shows
        // which layout holds it.
        EXPECT_EQ(screen.settingButton()->parentWidget(), screen.infoViewLandscape.data());
        // The video spans the window's height below the bar over it, 4:3, in the middle.
        const QRect area = screen.backgroundView->geometry();
        EXPECT_EQ(area.height(), screen.view()->height() - platform::ui::NavigationController::kBarHeight);
        // With a view 800 high and a bar of 44, the height is 756 and the width 1008. The pixel of
        // tolerance covers heights whose 4:3 width is not whole.
        EXPECT_NEAR(area.width(), area.height() * 4.0 / 3.0, 1.0);
        // QRect::center rounds down: a picture 1008 wide from x 136 ends at 1143, so its centre is
        // 639, while half of 1280 is 640.
        EXPECT_NEAR(area.center().x(), screen.view()->width() / 2, 1);
    }
    // The caller passes the width, from which the height follows in whole numbers: 480 gives 360.
    static void expectPortraitLayout(SingleView& screen, int width) {
        EXPECT_EQ(platform::ui::application::statusBarOrientation(), Orientation::Portrait);
        EXPECT_FALSE(screen.infoView->isHidden());
        EXPECT_TRUE(screen.infoViewLandscape->isHidden());
        EXPECT_EQ(screen.settingButton()->parentWidget(), screen.infoView.data());
        // The video spans the window's width, 4:3, at the top.
        EXPECT_EQ(screen.backgroundView->geometry(), QRect(0, 0, width, width * 3 / 4));
    }
};

TEST_F(SingleRotation, EachTurnClosesThePopoverAndLaysOutForTheNewOrientation) {
    SingleView& screen = openWide();
    expectLandscapeLayout(screen);

    screen.settingButtonDidTouch();
    ASSERT_TRUE(popoverOpen(screen));
    resizeTo({480, 854});
    EXPECT_FALSE(popoverOpen(screen)) << "closed by the rotation";
    // The button's checked state has to follow the popover even when a turn, not a tap, closed it.
    EXPECT_FALSE(screen.settingButton()->isChecked());
    expectPortraitLayout(screen, 480);

    // Resizes within portrait are no rotation: the popover stays open.
    screen.settingButtonDidTouch();
    ASSERT_TRUE(popoverOpen(screen));
    resizeTo({500, 900});
    resizeTo({480, 854});
    EXPECT_TRUE(popoverOpen(screen));
    EXPECT_TRUE(screen.settingButton()->isChecked());

    resizeTo({1280, 800});
    EXPECT_FALSE(popoverOpen(screen));
    EXPECT_FALSE(screen.settingButton()->isChecked());
    expectLandscapeLayout(screen);
}

// Where the picture and its zoom overview lie in the window, with the navigation bar.
struct Placement {
    QRect bar;
    QRect picture;
    QRect overview;
    QRect overviewArea;
    // Compares the four rectangles exactly, without tolerance, so a layout that drifts by one
    // pixel after a resize is caught.
    bool operator==(const Placement&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Placement; failures then print coordinates instead of raw bytes.
void PrintTo(const Placement& p, std::ostream* os) {
    auto r = [](QRect q) {
        return std::to_string(q.x()) + "," + std::to_string(q.y()) + " " + std::to_string(q.width()) + "x" +
               std::to_string(q.height());
    };
    *os << "bar " << r(p.bar) << ", picture " << r(p.picture) << ", overview " << r(p.overview) << ", area "
        << r(p.overviewArea);
}

TEST_F(SingleRotation, ThePictureAndItsOverviewLieWhollyBelowTheBarBeforeAndAfterResizes) {
    struct Case {
        const char* name;
        QSize window;
        QSize other;  // a resize to this and back must end where it began
    };
    const Case cases[] = {
        {"desktop landscape", {1280, 800}, {1200, 760}},
        {"desktop landscape through portrait", {1280, 800}, {800, 1280}},
        {"phone landscape", {854, 480}, {900, 500}},
        {"phone portrait", {480, 854}, {500, 900}},
        {"phone portrait through landscape", {480, 854}, {854, 480}},
    };
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:01")});
    setGroup(kGroup, {tile(kCamera, "00:01")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleView& screen = open(0, kGroup, c.window);
        screen.showPIP();
        auto placement = [&] {
            // mapTo gives a position in the window whatever parent the widget has; geometry() is
            // relative to the parent and could not be compared between them.
            auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(window_, QPoint(0, 0)), w->size()); };
            QWidget* bar = nav_->navigationBar();
            return Placement{bar->isVisible() ? inWindow(bar) : QRect(), inWindow(screen.backgroundView),
                             inWindow(screen.pipBackground), inWindow(screen.pipArea)};
        };
        auto expectWhole = [&](const Placement& p) {
            SCOPED_TRACE(::testing::PrintToString(p));
            // Checked first because an empty rectangle, which placement gives for a hidden bar,
            // intersects nothing: the overlap checks below would pass without testing anything.
            EXPECT_FALSE(p.bar.isEmpty()) << "the bar shows";
            EXPECT_TRUE(window_->rect().contains(p.picture)) << "the whole picture in the window";
            EXPECT_FALSE(p.picture.intersects(p.bar)) << "no part of the picture under the bar";
            EXPECT_NEAR(p.picture.width(), p.picture.height() * 4.0 / 3.0, 1.0) << "4:3";
            EXPECT_TRUE(p.picture.contains(p.overview)) << "the overview on the picture";
            EXPECT_FALSE(p.overview.intersects(p.bar)) << "no part of the overview under the bar";
            EXPECT_TRUE(p.overview.contains(p.overviewArea));
            EXPECT_FALSE(screen.pipBackground->isHidden());
        };
        const Placement first = placement();
        expectWhole(first);
        screenshot(*window_, std::string("single-placement-") + std::to_string(c.window.width()) + "x" +
                                 std::to_string(c.window.height()));
        resizeTo(c.other);
        screen.showPIP();  // a turn may have hidden it
        expectWhole(placement());
        resizeTo(c.window);
        screen.showPIP();
        // This holds after two turns as well as after two resizes within one orientation, since
        // the cases include both.
        EXPECT_EQ(placement(), first) << "the same layout again";
        // The screen reference and the lambdas that capture it belong to this round and must not
        // be used past this point. Both objects are dropped so that the next case opens a new
        // screen at its own size.
        single_.reset();
        nav_.reset();
        settle();
    }
}

TEST_F(SingleRotation, FullScreenInLandscapeGivesThePictureTheBarsRoomAndGivesItBack) {
    SingleView& screen = openWide();
    // A copy, because the geometry changes with the first tap and is compared again after the
    // second.
    const QRect belowBar = screen.backgroundView->geometry();
    ASSERT_EQ(belowBar.top(), platform::ui::NavigationController::kBarHeight);
    screen.handleSingleTapFrom();
    ASSERT_TRUE(nav_->isNavigationBarHidden());
    EXPECT_EQ(screen.backgroundView->geometry().height(), screen.view()->height()) << "the whole height";
    EXPECT_EQ(screen.backgroundView->geometry().top(), 0);
    // The zoom overview has to move along with the larger picture instead of keeping its place
    // from below the bar.
    EXPECT_TRUE(screen.backgroundView->geometry().contains(screen.pipBackground->geometry()));
    screen.handleSingleTapFrom();
    EXPECT_FALSE(nav_->isNavigationBarHidden());
    EXPECT_EQ(screen.backgroundView->geometry(), belowBar);
}

TEST_F(SingleRotation, AfterAResignInLandscapeTheFirstTurnIsRefused) {
    SingleView& screen = openWide();
    screen.applicationResignActive();
    screen.applicationBecomeActive();
    // Opened after the resign and the return, so that neither can have closed it and its state
    // below depends on the turn alone.
    screen.settingButtonDidTouch();
    ASSERT_TRUE(popoverOpen(screen));

    resizeTo({480, 854});
    EXPECT_TRUE(popoverOpen(screen)) << "refused: nothing rotated";
    EXPECT_TRUE(screen.infoView->isHidden());
    EXPECT_FALSE(screen.infoViewLandscape->isHidden());
    EXPECT_TRUE(platform::ui::isLandscape(platform::ui::application::statusBarOrientation()));

    // The height differs by 6 because Qt sends no resize event for an unchanged size, and the
    // screen would not be asked again. The width stays 480, which the portrait check expects.
    resizeTo({480, 860});  // asked again, and agreed
    EXPECT_FALSE(popoverOpen(screen));
    expectPortraitLayout(screen, 480);
}

}  // namespace
}  // namespace livesingle::test
