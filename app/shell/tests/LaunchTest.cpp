// Launch of the application object: window and root by idiom, the theme, the scale transition's
// pairs, the reachability alert, the background refresh of favourites, and who opens sign-in.
#include "AppDelegate.h"

#include "AppTestSupport.h"
#include "CameraInfo.h"
#include "DebugBuild.h"
#include "FavoriteCameraInfoManager.h"
#include "LayoutSettingManager.h"
#include "QNTRAlertView.h"
#include "platform/SystemSound.h"
#include "platform/ui/Theme.h"

#include <QApplication>

namespace {

using appshell::AppDelegate;
using appshell::PlaybackScreen;
using appshell::SingleScreen;
using apptest::AppTest;
using apptest::StandInLayoutScreen;
using apptest::standInRoot;
using platform::ui::NavigationOperation;
using platform::ui::ViewController;

// Drives a real application delegate through launch, navigation, network loss, background changes
// and sign-in, and checks the state each leaves behind. The fixtures build on AppTest, whose
// launch() replaces the delegate, portal client, session and cookie store but keeps the
// configuration, defaults and home directory. A test therefore writes its settings before
// launch(), and a second launch() in the same test finds the same stored data. Animations and
// timeouts are stepped with advance() on the queue's virtual clock. The screen factories and the
// playback test are static on AppDelegate, so a test that registers one AppTest does not reset
// must clear it itself.
class LaunchTest : public AppTest {};

TEST_F(LaunchTest, WindowAndRootAreBuiltByIdiomFromTheWindowSize) {
    // The idiom comes from the size, not from the orientation: 667 x 375 is still a phone and 768
    // x 1024 is still a pad, so a turned window keeps its layout nib.
    struct Case {
        const char* name;
        QSize size;
        const char* nib;
    } cases[] = {
        {"phone portrait", {375, 667}, "LayoutViewController"},
        {"phone landscape", {667, 375}, "LayoutViewController"},
        {"pad", {1024, 768}, "LayoutViewControlleriPad"},
        {"pad portrait", {768, 1024}, "LayoutViewControlleriPad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // launch() destroys the previous delegate first, so this reference holds only until the
        // next pass. No pointer taken from it may be kept outside the loop.
        auto& app = launch(c.size);
        ASSERT_NE(app.window(), nullptr);
        EXPECT_EQ(app.window()->size(), c.size);
        EXPECT_TRUE(app.window()->isVisible());
        EXPECT_EQ(app.window()->rootViewController(), app.navigationController());
        ASSERT_NE(standInRoot(app), nullptr);
        EXPECT_EQ(standInRoot(app)->nibName(), QString::fromLatin1(c.nib));
        ASSERT_EQ(app.navigationController()->viewControllers().size(), 1u);
        EXPECT_EQ(app.navigationController()->viewControllers().front().get(), standInRoot(app));
        EXPECT_EQ(app.navigationController()->delegate(), &app);
        ASSERT_NE(app.scaleAnimationController(), nullptr);
        EXPECT_EQ(app.scaleAnimationController()->navigationController(), app.navigationController());
        // The previous pass's delegate is gone by now, so shared() has to follow the newest one.
        EXPECT_EQ(AppDelegate::shared(), &app);
    }
}

TEST_F(LaunchTest, WithoutARegisteredLayoutScreenTheRootIsAnEmptyScreenOfThatRole) {
    appshell::AppDelegate::setLayoutScreenFactory({});
    for (const QSize size : {kPhone, kPad}) {
        auto& app = launch(size);
        ASSERT_NE(app.layoutScreen(), nullptr);
        EXPECT_EQ(standInRoot(app), nullptr);
        EXPECT_EQ(app.layoutScreen()->nibName(),
                  size == kPad ? QStringLiteral("LayoutViewControlleriPad") : QStringLiteral("LayoutViewController"));
        EXPECT_EQ(app.navigationController()->viewControllers().front().get(), app.layoutScreen());
    }
}

// Puts non-initial values into the process-wide state before launching. Without them the checks
// would also pass if launch left the state alone.
TEST_F(LaunchTest, LaunchResetsTheSharedStateToItsInitialValues) {
    auto& state = appcore::AppState::shared();
    state.setCurrentUser("someone@example.com");
    state.setIdleSeconds(42);
    // The entry's content does not matter: one key is enough to make the collection non-empty
    // before launch.
    state.withAuthCollection([](auto& auths) { auths.set(std::string("DEV"), platform::Dictionary{}); });
    auto& app = launch();
    EXPECT_EQ(app.currentUser(), "Orvisto");
    EXPECT_EQ(state.idleSeconds(), 0);
    EXPECT_TRUE(state.withAuthCollection([](auto& auths) { return auths.empty(); }));
    EXPECT_TRUE(state.withCameraInfoCollection([](auto& c) { return c.empty(); }));
    EXPECT_TRUE(state.withRollingInfoCollection([](auto& c) { return c.empty(); }));
    // Only the form of the key is checked here; that its value survives a relaunch is the subject
    // of a later test.
    EXPECT_TRUE(appcore::AppState::isPassPhraseForm(app.encryptKey()));
    // The shutter click of the project is a playable sound.
    EXPECT_NE(state.tickSound(), 0u);
    EXPECT_FALSE(app.rolling().hasEngine()) << "rolling is not started at launch";
}

TEST_F(LaunchTest, AConfiguredRegisterServerStartsDeviceRollingWithTheApplication) {
    config_.set(platform::Config::kRegisterServer, "127.0.0.1:9");
    auto& app = launch();
    EXPECT_TRUE(app.rolling().hasEngine());
    // The count comes from the startThread hook that launch() installs, so 1 means that exactly
    // one engine thread was started.
    EXPECT_EQ(engineStarts(), 1);
    EXPECT_EQ(appcore::AppState::shared().registerServerIP(), std::optional<std::string>("127.0.0.1"));
}

TEST_F(LaunchTest, AMalformedRegisterServerLeavesDeviceRollingOff) {
    // The text has no colon and no port number, so it cannot be read as host and port. Launch must
    // still complete, with no engine made and no thread started.
    config_.set(platform::Config::kRegisterServer, "no port here");
    auto& app = launch();
    EXPECT_FALSE(app.rolling().hasEngine());
    EXPECT_EQ(engineStarts(), 0);
}

TEST_F(LaunchTest, AMissingShutterSoundLeavesTheSoundAtZero) {
    // The path lies in the test's own temporary home, where nothing creates such a file. launch()
    // hands it to the delegate through the environment, so it has to be set first.
    shutterSound_ = (home_.root() / "no-such-click.wav").string();
    // 99 is a marker: the zero expected below can then only come from this launch, not from a
    // sound that was never set.
    appcore::AppState::shared().setTickSound(99);
    launch();
    EXPECT_EQ(appcore::AppState::shared().tickSound(), 0u);
}

TEST_F(LaunchTest, ThePassPhraseIsTheSameOnTheNextLaunch) {
    const auto first = launch().encryptKey();
    // Overwriting the shared key keeps the comparison from passing on a value merely left in
    // memory. The second launch has to get the same key back from what the first one stored.
    appcore::AppState::shared().setEncryptKey("");
    EXPECT_EQ(launch().encryptKey(), first);
}

TEST_F(LaunchTest, NavigationBarReadsTheThemeColour) {
    auto& app = launch(kPhone);
    auto* bar = app.navigationController()->navigationBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    const QImage window = screenshot(*app.window(), "launch-root-phone");
    // The screenshot is indexed in window coordinates, so the point is mapped out of the bar's
    // own. It lies 4 pixels from the left edge at half the bar's height.
    const QPoint inBar = bar->mapTo(app.window(), QPoint(4, bar->height() / 2));
    EXPECT_EQ(window.pixel(inBar), qRgb(0x21, 0x21, 0x21));
    // The drawn pixel and the theme's field are checked apart against the same grey. A change of
    // the theme colour has to update both expectations.
    EXPECT_EQ(platform::ui::Theme::current().toolbar.debugSettingsBackground, QColor(0x21, 0x21, 0x21));
}

// Screens of the delegate's roles and subclasses of them.
struct MySingle : SingleScreen {};
struct MyPlayback : PlaybackScreen {};
struct MyLayout : StandInLayoutScreen {};

// Asks the delegate directly for an animator, without pushing anything, so the pairs can be tested
// with screens that are on no stack. A pair qualifies only if one end is a layout screen and the
// other a single or playback screen, in the direction that fits the operation.
TEST_F(LaunchTest, TheScaleTransitionServesOnlyTheLayoutToAndFromSingleOrPlayback) {
    auto& app = launch();
    auto layout = std::make_shared<StandInLayoutScreen>();
    auto single = std::make_shared<SingleScreen>();
    auto playback = std::make_shared<PlaybackScreen>();
    auto other = std::make_shared<ViewController>();
    // These subclasses add nothing to their bases, so a match shows that roles are recognised
    // through inheritance, not by exact type.
    auto mySingle = std::make_shared<MySingle>();
    auto myPlayback = std::make_shared<MyPlayback>();
    auto myLayout = std::make_shared<MyLayout>();
    const auto push = NavigationOperation::Push;
    const auto pop = NavigationOperation::Pop;
    struct Case {
        const char* name;
        NavigationOperation operation;
        ViewController* from;
        ViewController* to;
        int type;  // -1: no animator
    } cases[] = {
        {"layout to single", push, layout.get(), single.get(), 0},
        {"single back to layout", pop, single.get(), layout.get(), 1},
        {"layout to playback", push, layout.get(), playback.get(), 0},
        {"playback back to layout", pop, playback.get(), layout.get(), 1},
        {"subclass of single", push, layout.get(), mySingle.get(), 0},
        {"subclass of playback, popped", pop, myPlayback.get(), layout.get(), 1},
        {"subclass of layout", push, myLayout.get(), single.get(), 0},
        {"single to playback", push, single.get(), playback.get(), -1},
        {"playback to single", pop, playback.get(), single.get(), -1},
        {"layout to another screen", push, layout.get(), other.get(), -1},
        {"another screen to layout", pop, other.get(), layout.get(), -1},
        {"layout to layout", push, layout.get(), myLayout.get(), -1},
        {"no operation", NavigationOperation::None, layout.get(), single.get(), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 7 is neither of the expected types, so a value left by the previous row cannot satisfy
        // this one. For example, "layout to playback" has to change 7 to 0.
        app.scaleAnimationController()->setType(7);
        auto* animator = app.animationControllerForOperation(app.navigationController(), c.operation, c.from, c.to);
        if (c.type < 0) {
            EXPECT_EQ(animator, nullptr);
        } else {
            // The delegate returns its one shared animator and sets the type on it as a side
            // effect: 0 when pushing away from the layout, 1 when popping back to it. The type
            // must be read before the next request changes it.
            ASSERT_EQ(animator, app.scaleAnimationController());
            EXPECT_EQ(app.scaleAnimationController()->type(), c.type);
        }
    }
}

// A screen of another module that does not derive from PlaybackScreen: the program registers
// which screens are playback screens.
struct OtherModulePlayback : ViewController {};

TEST_F(LaunchTest, ARegisteredPlaybackScreenGetsTheScaleTransitionLikeThePlaceholder) {
    auto& app = launch();
    auto layout = std::make_shared<StandInLayoutScreen>();
    auto registered = std::make_shared<OtherModulePlayback>();
    auto other = std::make_shared<ViewController>();
    auto* nav = app.navigationController();
    const auto animator = [&](NavigationOperation op, ViewController* from, ViewController* to) {
        return app.animationControllerForOperation(nav, op, from, to);
    };
    // Unregistered, it is just another screen.
    EXPECT_EQ(animator(NavigationOperation::Push, layout.get(), registered.get()), nullptr);

    // The test is registered after launch and still takes effect, so the delegate consults it at
    // each request and does not keep a copy from launch.
    AppDelegate::setPlaybackScreenTest(
        [](const ViewController* c) { return dynamic_cast<const OtherModulePlayback*>(c) != nullptr; });
    EXPECT_EQ(animator(NavigationOperation::Push, layout.get(), registered.get()), app.scaleAnimationController());
    EXPECT_EQ(app.scaleAnimationController()->type(), 0);
    EXPECT_EQ(animator(NavigationOperation::Pop, registered.get(), layout.get()), app.scaleAnimationController());
    EXPECT_EQ(app.scaleAnimationController()->type(), 1);
    // The test adds screens; it takes none away, and other screens stay outside it.
    EXPECT_EQ(animator(NavigationOperation::Push, layout.get(), other.get()), nullptr);
    // The registered test answers false for a plain PlaybackScreen, yet that screen must still get
    // the animator: the built-in role is accepted alongside the registered one.
    auto placeholder = std::make_shared<PlaybackScreen>();
    EXPECT_NE(animator(NavigationOperation::Push, layout.get(), placeholder.get()), nullptr);
    // AppTest::TearDown does not clear this static hook, so leaving it set would carry it into
    // later tests. The check below also shows that clearing it takes effect at once.
    AppDelegate::setPlaybackScreenTest({});
    EXPECT_EQ(animator(NavigationOperation::Push, layout.get(), registered.get()), nullptr);
}

TEST_F(LaunchTest, PushingTheSingleScreenRunsTheScaleAnimatorAndPopsBack) {
    auto& app = launch();
    auto* nav = app.navigationController();
    // Unlike the table test, this goes through the navigation controller, which has to ask its
    // delegate by itself. The type is already 0 before any time is advanced, so the question is
    // put during the push call.
    nav->pushViewController(std::make_shared<SingleScreen>(), true);
    EXPECT_EQ(app.scaleAnimationController()->type(), 0);
    // A full virtual second lets the push finish, so that the pop starts from a settled stack of
    // two.
    advance(1.0);
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    nav->popViewControllerAnimated(true);
    EXPECT_EQ(app.scaleAnimationController()->type(), 1);
    advance(1.0);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

class ReachabilityAlertTest : public AppTest {
protected:
    // Sends a status through the delegate's own reachability object and lets it take effect. Qt's
    // events are settled first, then the work waiting on the main queue is run, and the second
    // settle handles events that work has posted, such as those of a new alert. It does not call
    // advance(), so a test controls the alert's timeout itself.
    void post(platform::Reachability::Status status) {
        app_->reachability().post(status);
        settle();
        queue().runPending();
        settle();
    }
};

TEST_F(ReachabilityAlertTest, EachLossShowsOneAlertThatClosesAfterTwoSeconds) {
    launch();
    ASSERT_EQ(app_->visibleReachabilityAlerts(), 0) << "reachable at launch: no alert";
    post(platform::Reachability::NotReachable);
    EXPECT_EQ(app_->visibleReachabilityAlerts(), 1);
    post(platform::Reachability::NotReachable);
    EXPECT_EQ(app_->visibleReachabilityAlerts(), 2) << "a second loss shows a second alert";
    const QImage shown = screenshot(*app_->window(), "reachability-alert");
    (void)shown;
    // The first step ends at 1.8 s, short of the two-second limit. The second adds 0.2 s to reach
    // it, then the fade, then 0.1 s of margin, after which both alerts must be gone.
    advance(1.8);
    EXPECT_EQ(app_->visibleReachabilityAlerts(), 2) << "closed before 2 s";
    advance(0.2 + appwidgets::QNTRAlertView::kFadeSeconds + 0.1);
    EXPECT_EQ(app_->visibleReachabilityAlerts(), 0);
}

TEST_F(ReachabilityAlertTest, OtherStatusesShowNothing) {
    launch();
    for (const auto status : {platform::Reachability::ReachableViaWiFi, platform::Reachability::ReachableViaWWAN,
                              platform::Reachability::Unknown}) {
        post(status);
        EXPECT_EQ(app_->visibleReachabilityAlerts(), 0) << status;
    }
}

TEST_F(ReachabilityAlertTest, ATapClosesTheAlert) {
    launch();
    post(platform::Reachability::NotReachable);
    std::vector<appwidgets::QNTRAlertView*> alerts;
    // Searches child widgets at every depth and filters them by C++ type, so the test does not
    // depend on where in the window the alert is placed.
    for (auto* widget : app_->window()->findChildren<QWidget*>()) {
        if (auto* alert = dynamic_cast<appwidgets::QNTRAlertView*>(widget))
            alerts.push_back(alert);
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts.front()->shouldTapToDismiss());
    alerts.front()->handleTapGesture();
    // The wait covers the fade and a 0.1 s margin but not the two-second timeout, so the tap is
    // what closes the alert.
    advance(appwidgets::QNTRAlertView::kFadeSeconds + 0.1);
    EXPECT_EQ(app_->visibleReachabilityAlerts(), 0);
}

class BackgroundTest : public AppTest {
protected:
    // A favourite camera saved with one name while the live record carries another.
    void prepare() {
        devices::registerDeviceRecordClasses();
        auto saved = std::make_shared<devices::CameraInfo>();
        saved->Name = "saved name";
        ASSERT_TRUE(devices::FavoriteCameraInfoManager::addCameraInfo(saved, "CAM1"));
        auto live = std::make_shared<devices::CameraInfo>();
        live->Name = "live name";
        // This has to come after launch(), which empties the camera collection. The live record
        // shares the key "CAM1" with the saved one, so a refresh replaces "saved name" with "live
        // name" and the change can be seen.
        appcore::AppState::shared().withCameraInfoCollection(
            [&](auto& cameras) { cameras.set(std::string("CAM1"), platform::Value(live)); });
    }
    std::string savedName() {
        auto info = devices::FavoriteCameraInfoManager::cameraInfoForDeviceID("CAM1");
        return info && info->Name ? *info->Name : "<none>";
    }
};

TEST_F(BackgroundTest, HidingTheApplicationRefreshesTheFavouritesFile) {
    launch();
    prepare();
    // State changes are passed to the delegate by direct call, so the test needs no window system
    // events. Inactive must leave the file alone; Hidden is what triggers the write.
    app_->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(savedName(), "saved name") << "resigning alone writes nothing";
    app_->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_EQ(savedName(), "live name");
}

TEST_F(BackgroundTest, SuspendingAndQuittingRefreshToo) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "suspend");
        launch();
        prepare();
        if (quit)
            app_->applicationAboutToQuit();
        else
            app_->applicationStateChanged(Qt::ApplicationSuspended);
        EXPECT_EQ(savedName(), "live name");
        // The home directory outlives launch(), so the first pass's favourite would still be there
        // in the second. Removing it makes each pass start from the record prepare() saves.
        ASSERT_TRUE(devices::FavoriteCameraInfoManager::removeAll());
    }
}

TEST_F(BackgroundTest, ComingBackChangesNothing) {
    launch();
    prepare();
    app_->applicationStateChanged(Qt::ApplicationHidden);
    auto other = std::make_shared<devices::CameraInfo>();
    // Hiding has already saved "live name". The newer name now exists only in the live collection,
    // so finding it in the file after Active would mean that coming back had written.
    other->Name = "newer name";
    appcore::AppState::shared().withCameraInfoCollection(
        [&](auto& cameras) { cameras.set(std::string("CAM1"), platform::Value(other)); });
    app_->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(savedName(), "live name");
}

TEST_F(BackgroundTest, MinimisingTheWindowSendsTheScreensToTheBackgroundAndRestoringBringsThemBack) {
    launch();
    prepare();
    std::vector<std::string> posted;
    // Listens for every notification name and keeps those with the application prefix. The final
    // comparison is of the whole list, so a missing, repeated or reordered notification fails the
    // test.
    const auto token = center_.addObserver(std::nullopt, nullptr, nullptr, [&](const platform::Notification& n) {
        if (n.name.starts_with("UIApplication"))
            posted.push_back(n.name);
    });
    auto* window = app_->window();
    // Only the minimised bit is changed and other window flags stay. Nothing is settled or
    // advanced before the next check, so the delegate has to react within this call.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    EXPECT_EQ(savedName(), "live name") << "entering the background refreshes the favourites";
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    // The observer holds a reference to the local list, while the notification centre belongs to
    // the fixture and lives longer. It is removed before the list goes out of scope.
    center_.removeObserver(token);
    EXPECT_EQ(posted, (std::vector<std::string>{
                          "UIApplicationWillResignActiveNotification", "UIApplicationDidEnterBackgroundNotification",
                          "UIApplicationWillEnterForegroundNotification", "UIApplicationDidBecomeActiveNotification"}));
}

// A sign-in screen as the sign-in module registers it.
struct FakeSignIn : ViewController {};

class SignInEntryTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        AppDelegate::setSignInScreenFactory([this] {
            ++made;
            return std::make_shared<FakeSignIn>();
        });
    }
    // The static factory captures this fixture, so it is cleared before the fixture goes away. The
    // base teardown does not do that.
    void TearDown() override {
        AppDelegate::setSignInScreenFactory({});
        AppTest::TearDown();
    }
    // An empty stack has no top controller, and the cast of a null pointer gives null, so the
    // answer is then false.
    bool signInOnTop() const {
        return dynamic_cast<FakeSignIn*>(app_->navigationController()->topViewController()) != nullptr;
    }
    // Counts the factory's calls over the whole test; launch() does not reset it.
    int made = 0;
};

TEST_F(SignInEntryTest, ASignedInAccountGetsTheSignInScreenAtLaunchWithoutAnimation) {
    // The flag is read while the delegate launches, so it has to be stored before launch().
    defaults_->set("logged_in", true);
    launch();
    // Without animation: on the stack at once, before any time passes.
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(signInOnTop());
    EXPECT_FALSE(app_->navigationController()->isTransitioning());
}

TEST_F(SignInEntryTest, NoSignInScreenAtLaunchOtherwise) {
    // The first pass runs with the key absent and the second with it stored as false. The order
    // matters, because the defaults persist across launches and the key would no longer be absent
    // after the second case.
    for (const bool stored : {false, true}) {
        if (stored)
            defaults_->set("logged_in", false);
        launch();
        EXPECT_EQ(made, 0);
        EXPECT_EQ(app_->navigationController()->viewControllers().size(), 1u);
    }
}

TEST_F(SignInEntryTest, TheRootsSignInEntryPushesTheRegisteredScreen) {
    launch();
    auto* root = standInRoot(*app_);
    ASSERT_NE(root->signInButton(), nullptr);
    EXPECT_EQ(root->signInButton()->titleForState(platform::ui::ControlState::Normal), QStringLiteral("Sign in"));
    click(*root->signInButton());
    advance(1.0);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(signInOnTop());
}

TEST_F(SignInEntryTest, WithoutARegisteredScreenTheEntryDoesNothing) {
    // Undoes the registration made in SetUp. Both routes are then tried: the direct call, which
    // has to report that nothing was opened, and the root's button.
    AppDelegate::setSignInScreenFactory({});
    launch();
    EXPECT_FALSE(app_->openSignIn(true));
    click(*standInRoot(*app_)->signInButton());
    advance(1.0);
    EXPECT_EQ(app_->navigationController()->viewControllers().size(), 1u);
}

TEST_F(SignInEntryTest, TheEndOfASignInReturnsToTheLayoutRootAndReloadsIt) {
    launch();
    app_->openSignIn(false);
    ASSERT_EQ(app_->navigationController()->viewControllers().size(), 2u);
    // The sign-in stored a group order meanwhile.
    platform::Array order{platform::Value("FavoriteGroup"), platform::Value("SingleCameraGroup")};
    // The order is stored under the current user's key after the root has built its list.
    // "SingleCameraGroup" can therefore appear below only if returning from sign-in makes the root
    // reload.
    defaults_->set(appcore::AppState::shared().perUserName("CachedOrderedGroupItems"), order);
    app_->showLayoutAfterSignIn(true);
    advance(1.0);
    const auto& stack = app_->navigationController()->viewControllers();
    ASSERT_EQ(stack.size(), 1u) << "no second layout screen";
    // Comparing the pointers shows that the stack is popped back to the existing root.
    EXPECT_EQ(stack.front().get(), standInRoot(*app_));
    EXPECT_TRUE(standInRoot(*app_)->shownLines().contains(QStringLiteral("SingleCameraGroup")));
}

TEST_F(LaunchTest, TheRootListsTheGroupOrderAndEachGroupsTiles) {
    auto& app = launch();
    EXPECT_EQ(standInRoot(app)->shownLines(), QStringList{QStringLiteral("FavoriteGroup")})
        << "nothing stored: the favourites group alone";
    // The order is the reverse of the one in the sign-in test, with the favourites last, so the
    // lines have to follow the stored order and not a fixed one.
    platform::Array order{platform::Value("SingleCameraGroup"), platform::Value("FavoriteGroup")};
    defaults_->set(app.state().perUserName("CachedOrderedGroupItems"), order);
    livelayout::registerLayoutRecordClasses();
    auto tile = std::make_shared<livelayout::ViewCellSetting>();
    tile->deviceID = "CAM9";
    tile->MAC = "CAM9";
    // The tile goes to index 1, which leaves index 0 unfilled. The expected list shows that gap as
    // "(empty)" ahead of the tile, while a group with no tiles gets only its title line.
    ASSERT_EQ(livelayout::LayoutSettingManager::setViewCellSetting(tile, 1, "SingleCameraGroup"),
              livelayout::LayoutStatus::Ok);
    // The root built its lines at launch, before the order and the tile were stored, so it has to
    // be told to read them again.
    standInRoot(app)->reloadGroups();
    EXPECT_EQ(standInRoot(app)->shownLines(),
              (QStringList{QStringLiteral("SingleCameraGroup"), QStringLiteral("    (empty)"),
                           QStringLiteral("    CAM9 CAM9 channel 1"), QStringLiteral("FavoriteGroup")}));
    screenshot(*app.window(), "launch-root-with-tiles");
}

// A name is accepted only if it is exactly twelve lower-case letters; otherwise the built-in one
// is used. Eleven and thirteen letters test both sides of the length, and "abcdefghijk1" has the
// right length but a wrong character. The fallback has twelve lower-case letters too, so it meets
// the same rule.
TEST_F(LaunchTest, TheCloudCameraUserNameIsASetting) {
    auto& app = launch();
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {
        {"missing", std::nullopt, "cloudaccount"},
        {"twelve lower-case letters", "abcdefghijkl", "abcdefghijkl"},
        {"eleven letters", "abcdefghijk", "cloudaccount"},
        {"thirteen letters", "abcdefghijklm", "cloudaccount"},
        {"upper case", "ABCDEFGHIJKL", "cloudaccount"},
        {"a digit", "abcdefghijk1", "cloudaccount"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            config_.set(platform::Config::kCloudDeviceUsername, *c.value);
        else
            config_.remove(platform::Config::kCloudDeviceUsername);
        // One launch serves all the rows: the setting is changed while the application runs, so
        // the name has to be worked out from the configuration at each call.
        EXPECT_EQ(app.cloudDeviceUsername(), c.expected);
    }
}

}  // namespace
