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

class SingleRotation : public SingleScreenTest {
protected:
    SingleView& openWide() {
        addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:01")});
        setGroup(kGroup, {tile(kCamera, "00:01")});
        return open(0, kGroup, {1280, 800});
    }
    void resizeTo(QSize size) {
        window_->resize(size);
        advance(0.5);  // the popover's closing animation
        ASSERT_EQ(window_->size(), size);
    }
    static bool popoverOpen(SingleView& screen) {
        return screen.settingPopoverController() != nullptr && screen.settingPopoverController()->isPopoverVisible();
    }
    static void expectLandscapeLayout(SingleView& screen) {
        EXPECT_TRUE(platform::ui::isLandscape(platform::ui::application::statusBarOrientation()));
        EXPECT_TRUE(screen.infoView->isHidden());
        EXPECT_FALSE(screen.infoViewLandscape->isHidden());
        EXPECT_EQ(screen.settingButton()->parentWidget(), screen.infoViewLandscape.data());
        // The video spans the window's height, 4:3, in the middle.
        const QRect area = screen.backgroundView->geometry();
        EXPECT_EQ(area.height(), screen.view()->height());
        EXPECT_NEAR(area.width(), area.height() * 4.0 / 3.0, 1.0);
        EXPECT_NEAR(area.center().x(), screen.view()->width() / 2, 1);
    }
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

TEST_F(SingleRotation, AfterAResignInLandscapeTheFirstTurnIsRefused) {
    SingleView& screen = openWide();
    screen.applicationResignActive();
    screen.applicationBecomeActive();
    screen.settingButtonDidTouch();
    ASSERT_TRUE(popoverOpen(screen));

    resizeTo({480, 854});
    EXPECT_TRUE(popoverOpen(screen)) << "refused: nothing rotated";
    EXPECT_TRUE(screen.infoView->isHidden());
    EXPECT_FALSE(screen.infoViewLandscape->isHidden());
    EXPECT_TRUE(platform::ui::isLandscape(platform::ui::application::statusBarOrientation()));

    resizeTo({480, 860});  // asked again, and agreed
    EXPECT_FALSE(popoverOpen(screen));
    expectPortraitLayout(screen, 480);
}

}  // namespace
}  // namespace livesingle::test
