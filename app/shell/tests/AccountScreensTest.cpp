// The about screen with logout against the portal fixture, the application settings, and the
// debug settings screen of debug-settings builds, each driven through the application object.
#include "AboutViewController.h"

#include "AppTestSupport.h"
#include "DebugBuild.h"
#include "QNTRAlertView.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Theme.h"

#if TIDEWELL_DEBUG_SETTINGS
#include "DebugSettingViewController.h"
#endif

#include <QCheckBox>
#include <QTest>

namespace {

using appscreens::AboutViewController;
using appshell::AppDelegate;
using apptest::AppTest;
using apptest::PortalFixture;
using platform::Keychain;

// The screen references handed out here belong to the navigation stack, so a test uses them only
// until the stack is back at its root. Going through the real buttons and alert means that the
// wiring between the layout, the about screen and the delegate is tested along with the logout
// itself.
class AboutTest : public AppTest {
protected:
    // Launches signed in as `user` with its password kept, a device password and a route in the
    // collections, and opens the about screen from the root's about button.
    AboutViewController& open(const PortalFixture& fixture,
                              const std::optional<std::string>& user = "user@example.com") {
        // The portal, the defaults and the keychain are all filled before launch(), because the
        // application object is to start up as one that was already signed in.
        usePortal(fixture);
        defaults_->set("logged_in", true);
        if (user) {
            defaults_->set("username", *user);
            EXPECT_EQ(Keychain::setPassword(platform::Paths::bundleIdentifier(),
                                            appcore::AppState::lowercaseAscii(*user), "secret12"),
                      Keychain::Status::Ok);
        }
        // Another account's item, which no logout here may touch.
        Keychain::setPassword(platform::Paths::bundleIdentifier(), "other@example.com", "other123");
        launch();
        // Without a user name the current user becomes "Orvisto" although logged_in is true. That
        // is the state in which removing the password has no account to name.
        app_->setCurrentUser(user.value_or("Orvisto"));
        auto& state = app_->state();
        // Each collection gets one entry for CAM1. Without it, a later check that the device
        // passwords and routes are empty would pass even if the logout had cleared nothing.
        state.withCollections([](auto& cameras, auto& auths, auto& rollings) {
            cameras.set(std::string("CAM1"), platform::Dictionary{});
            auths.set(std::string("CAM1"),
                      platform::Dictionary{{std::string("Username"), platform::Value("cloudaccount")},
                                           {std::string("Password"), platform::Value("devicepw")}});
            rollings.set(std::string("CAM1"), platform::Value(std::int64_t(1)));
        });
        click(*apptest::standInRoot(*app_)->aboutButton());
        // The push needs its time before the top of the stack is read; the cast then also proves
        // that the about button led to the right class of screen.
        advance(1.0);
        auto* about = dynamic_cast<AboutViewController*>(app_->navigationController()->topViewController());
        EXPECT_NE(about, nullptr);
        return *about;
    }
    // Touches the logout button and the alert's button `which` (1, 2 or 3).
    void logout(AboutViewController& about, int which) {
        // Button 1 signs out and keeps the password, 2 signs out and removes it, and any other
        // value takes the third button, which cancels. The alert gets its fade time before it is
        // touched. A missing alert ends only this helper, so the calling test still runs its own
        // checks.
        click(*about.logoutButton);
        advance(appwidgets::QNTRAlertView::kFadeSeconds);
        auto* alert = about.logoutAlert();
        ASSERT_NE(alert, nullptr);
        if (which == 1)
            alert->firstButtonDidTouch();
        else if (which == 2)
            alert->secondButtonDidTouch();
        else
            alert->thirdButtonDidTouch();
        settle();
    }
    // Waits for the end of the logout: the stack back at its root.
    bool waitForRoot() {
        // The logout ends after the portal has answered, so the wait is on the stack's size and
        // not on a fixed time. The extra second lets the transition finish, and the result is the
        // one taken before it: false means that the stack never came back to one screen.
        const bool done = pumpUntil([&] { return app_->navigationController()->viewControllers().size() == 1u; });
        advance(1.0);
        return done;
    }
    // An account without an item gives std::nullopt, which the tests use to tell a deleted
    // password from a kept one.
    std::optional<std::string> password(const std::string& account) {
        return Keychain::password(platform::Paths::bundleIdentifier(), account);
    }
    bool authEmpty() {
        return app_->state().withAuthCollection([](auto& c) { return c.empty(); });
    }
    bool rollingEmpty() {
        return app_->state().withRollingInfoCollection([](auto& c) { return c.empty(); });
    }
};

TEST_F(AboutTest, TheScreenShowsTheVersionAndItsEntries) {
    PortalFixture portal("{}");
    auto& about = open(portal);
    EXPECT_EQ(about.title(), appscreens::localized("Settings"));
    EXPECT_EQ(apptest::standInRoot(*app_)->title(), QString()) << "the layout clears its title before the push";
    // QStringLiteral needs a literal, so the build must define TIDEWELL_TEST_VERSION with its
    // quotes.
    EXPECT_EQ(about.version->text(), QStringLiteral(TIDEWELL_TEST_VERSION));
    EXPECT_EQ(about.tutorialButton->titleForState(platform::ui::ControlState::Normal),
              appscreens::localized("TUTORIAL"));
    EXPECT_EQ(about.settingsButton->titleForState(platform::ui::ControlState::Normal),
              appscreens::localized("app_settings"));
    EXPECT_EQ(about.techSupportButton->titleForState(platform::ui::ControlState::Normal),
              appscreens::localized("technical_support"));
    EXPECT_EQ(about.nibName(), QStringLiteral("AboutViewController"));
    const QImage picture = screenshot(*app_->window(), "about-screen");
    // The dark screen under the bar, and the version drawn on it in white.
    EXPECT_EQ(picture.pixel(4, picture.height() - 4), qRgb(0x2a, 0x2a, 0x2a));
    // The label's rectangle is moved into window coordinates because the picture is of the whole
    // window; valid() skips the points of a label that reaches past its edge.
    const QRect label(about.version->mapTo(app_->window(), QPoint(0, 0)), about.version->size());
    int bright = 0;
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x)
            bright += picture.valid(x, y) && brightness(picture.pixel(x, y)) > 600 ? 1 : 0;
    // A count of bright pixels shows that text was drawn without tying the test to a font's exact
    // shapes. More than 5 are needed, so a few stray pixels do not pass for text.
    EXPECT_GT(bright, 5) << "the version text is not drawn";
}

// The screens' own table is loaded by the program's registration, before launch; the about
// screen shows its texts, not the readable form of a key ("Log out").
TEST_F(AboutTest, TheScreensTextsComeFromTheirTable) {
    // The keys are looked up before open() launches the application, so a table that only the
    // launch loaded would fail here.
    for (const char* key : {"log_out", "DONE", "version", "disable_video_streaming_preference", "debug_settings"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(platform::ui::strings::hasKey(QString::fromLatin1(key)));
    }
    PortalFixture portal("{}");
    auto& about = open(portal);
    EXPECT_TRUE(about.logoutButton->isVisible());
    // The expected text is written out. Comparing with localized("log_out") would prove nothing,
    // since both sides would fall back to the same readable form if the table were absent.
    EXPECT_EQ(about.logoutButton->titleForState(platform::ui::ControlState::Normal), QStringLiteral("Sign out"));
}

// The delegate makes none of these screens itself: without the program's registration, or with an
// about screen that cannot ask how to sign out, its entries push nothing and leave the layout's
// title alone.
TEST_F(AboutTest, WithoutARegisteredScreenTheEntriesOpenNothing) {
    // aboutOpens tells what the layout's about button should do. The sign-out entry has no such
    // field because it must push nothing in either case.
    struct Case {
        const char* name;
        appshell::AboutScreenFactory about;
        bool aboutOpens;
    };
    const Case cases[] = {
        {"nothing registered", {}, false},
        {"a screen that cannot ask",
         [](AppDelegate&, const QString& nibName) {
             // The second member, the way to ask the sign-out question, is left empty. Such a
             // screen can still be opened by the about button but is of no use to the sign-out
             // entry.
             return appshell::AboutScreen{std::make_shared<platform::ui::ViewController>(nibName), {}};
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The factories belong to the class and not to one application object, so they are
        // replaced before launch() makes the next one.
        AppDelegate::setAboutScreenFactory(c.about);
        AppDelegate::setDebugSettingsScreenFactory({});
        defaults_->set("logged_in", true);
        launch();
        auto& nav = *app_->navigationController();
        auto* root = apptest::standInRoot(*app_);
        ASSERT_NE(root, nullptr);
        const QString title = root->title();
        ASSERT_FALSE(title.isEmpty());
        // The sign-out entry is tried first, while the layout is still the only screen. Both the
        // stack and the title are checked, because a title cleared for a push that never happens
        // would leave the layout without one.
        app_->showSignOutFrom(*root);
        advance(1.0);
        EXPECT_EQ(nav.viewControllers().size(), 1u) << "the sign-out entry pushed a screen";
        EXPECT_EQ(root->title(), title);
        // This is the name that opens the debug settings in a debug build. With its factory
        // emptied the answer is null in every build.
        EXPECT_EQ(app_->debugSettingsScreenForUserName("plainkeel"), nullptr);
        click(*root->aboutButton());
        advance(1.0);
        // With nothing registered the stack stays at 1 and the title stays; with the plain screen
        // the stack grows to 2 and the title is cleared. The title may be empty only when a screen
        // was really pushed.
        EXPECT_EQ(nav.viewControllers().size(), c.aboutOpens ? 2u : 1u);
        EXPECT_EQ(root->title().isEmpty(), c.aboutOpens);
    }
}

TEST_F(AboutTest, OnAPadTheAboutScreenUsesItsPadFile) {
    launch(kPad);
    click(*apptest::standInRoot(*app_)->aboutButton());
    advance(1.0);
    auto* about = dynamic_cast<AboutViewController*>(app_->navigationController()->topViewController());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->nibName(), QStringLiteral("AboutViewControlleriPad"));
}

TEST_F(AboutTest, LogoutKeepingThePassword) {
    PortalFixture portal("{}");
    auto& about = open(portal);
    logout(about, 1);
    ASSERT_TRUE(waitForRoot());
    // Comparing the whole list checks two things: the portal was told, and it was told once, with
    // no other service called on the way.
    EXPECT_EQ(portal.services(), std::vector<std::string>{"Logout"});
    EXPECT_EQ(defaults_->boolean("logged_in"), false);
    EXPECT_EQ(defaults_->string("username"), "user@example.com");
    EXPECT_EQ(password("user@example.com"), "secret12");
    EXPECT_EQ(app_->currentUser(), appcore::AppState::kDefaultUser) << "the local user is not back";
}

TEST_F(AboutTest, LogoutRemovingThePassword) {
    PortalFixture portal("{}");
    auto& about = open(portal, "User@Example.com");
    logout(about, 2);
    ASSERT_TRUE(waitForRoot());
    EXPECT_EQ(defaults_->boolean("logged_in"), false);
    EXPECT_EQ(defaults_->string("username"), "");
    EXPECT_EQ(password("user@example.com"), std::nullopt) << "the item of the lower-cased name is gone";
    EXPECT_EQ(password("other@example.com"), "other123");
}

TEST_F(AboutTest, LogoutRemovingThePasswordWithoutAUserNameDeletesNothing) {
    PortalFixture portal("{}");
    // With no stored name there is no item to choose. The other account's password must survive,
    // which shows that the delete does not widen to the items of the whole application.
    auto& about = open(portal, std::nullopt);
    logout(about, 2);
    ASSERT_TRUE(waitForRoot());
    EXPECT_EQ(defaults_->string("username"), "");
    EXPECT_EQ(password("other@example.com"), "other123");
}

TEST_F(AboutTest, CancelSendsNothingAndChangesNothing) {
    PortalFixture portal("{}");
    auto& about = open(portal);
    const int startsBefore = engineStarts();
    logout(about, 3);
    // Three seconds pass before the checks, so that a request or a restart set off by mistake has
    // time to show up.
    advance(3.0);
    EXPECT_TRUE(portal.services().empty());
    EXPECT_EQ(defaults_->boolean("logged_in"), true);
    EXPECT_EQ(password("user@example.com"), "secret12");
    EXPECT_FALSE(authEmpty());
    EXPECT_EQ(engineStarts(), startsBefore);
    EXPECT_EQ(app_->navigationController()->topViewController(), &about);
}

TEST_F(AboutTest, LogoutForgetsTheAccountsDevicePasswordsAndRoutesAndRestartsRolling) {
    PortalFixture portal("{}");
    auto& about = open(portal);
    // The register server of that moment (as the debug settings would set it).
    app_->state().setRegisterServerIP("127.0.0.1");
    // A register server is needed here: without an address rolling has no engine, and the restart
    // checked below could not be seen.
    app_->state().setRegisterServerPort(9);
    // The count is taken after the launch and the server settings, so the one extra start expected
    // below can come only from the logout.
    const int startsBefore = engineStarts();
    logout(about, 1);
    ASSERT_TRUE(waitForRoot());
    EXPECT_TRUE(authEmpty());
    EXPECT_TRUE(rollingEmpty());
    EXPECT_FALSE(app_->state().withCameraInfoCollection([](auto& c) { return c.empty(); }))
        << "camera records are no secrets of the account";
    EXPECT_EQ(engineStarts(), startsBefore + 1);
    EXPECT_TRUE(app_->rolling().hasEngine());
    EXPECT_EQ(app_->navigationController()->topViewController(), apptest::standInRoot(*app_));
}

TEST_F(AboutTest, AFailedPortalLogoutEndsTheSameWay) {
    // The portal answers the logout with status 500. Signing out on this machine must not depend
    // on that answer, so the password, the device passwords and the routes go as they would after
    // a success.
    PortalFixture portal(R"({"Logout": [{"status": 500, "body": "down", "raw": true}]})");
    auto& about = open(portal);
    logout(about, 2);
    ASSERT_TRUE(waitForRoot());
    EXPECT_EQ(portal.services(), std::vector<std::string>{"Logout"});
    EXPECT_EQ(defaults_->boolean("logged_in"), false);
    EXPECT_EQ(password("user@example.com"), std::nullopt);
    EXPECT_TRUE(authEmpty());
    EXPECT_TRUE(rollingEmpty());
}

TEST_F(AboutTest, TheSettingsScreenIsPresentedWithItsDoneButtonAndStoresThePreference) {
    PortalFixture portal("{}");
    auto& about = open(portal);
    click(*about.settingsButton);
    advance(1.0);
    auto* settings = about.appSettingsViewController();
    ASSERT_NE(about.presentedViewController(), nullptr);
    EXPECT_TRUE(settings->showDoneButton());
    EXPECT_FALSE(settings->showCreditsFooter());
    ASSERT_NE(settings->disableVideoStreamingSwitch(), nullptr);
    EXPECT_FALSE(settings->disableVideoStreamingSwitch()->isChecked());
    settings->disableVideoStreamingSwitch()->click();
    // The preference is read before Done is touched: the switch stores its value at once, and Done
    // only closes the screen.
    EXPECT_EQ(defaults_->boolean(appscreens::AppSettingsViewController::kDisableVideoStreaming), true);
    settings->doneButtonDidTouch();
    advance(1.0);
    EXPECT_EQ(about.presentedViewController(), nullptr);
    // Opened again: the same screen, showing what was stored.
    click(*about.settingsButton);
    advance(1.0);
    ASSERT_NE(about.presentedViewController(), nullptr);
    // The switch is fetched from the screen again after the second presentation, and not kept from
    // the first, so the check holds even if the screen builds its view anew.
    ASSERT_NE(settings->disableVideoStreamingSwitch(), nullptr);
    EXPECT_TRUE(settings->disableVideoStreamingSwitch()->isChecked());
    settings->disableVideoStreamingSwitch()->click();
    EXPECT_EQ(defaults_->boolean(appscreens::AppSettingsViewController::kDisableVideoStreaming), false);
    settings->doneButtonDidTouch();
    advance(1.0);
    EXPECT_EQ(about.presentedViewController(), nullptr);
}

// Escape closes the presented settings as its Done does, keeping what the switch stored; the
// about screen under it stays where it was.
TEST_F(AboutTest, EscapeClosesTheSettingsScreenAsDoneDoes) {
    PortalFixture portal("{}");
    auto& about = open(portal);
    click(*about.settingsButton);
    advance(1.0);
    auto* settings = about.appSettingsViewController();
    ASSERT_NE(about.presentedViewController(), nullptr);
    ASSERT_NE(settings->disableVideoStreamingSwitch(), nullptr);
    settings->disableVideoStreamingSwitch()->click();
    // The key goes to the switch, a control inside the presented screen, so this also covers
    // Escape pressed while a control of the settings has the focus.
    QTest::keyClick(settings->disableVideoStreamingSwitch(), Qt::Key_Escape);
    advance(1.0);
    EXPECT_EQ(about.presentedViewController(), nullptr) << "Escape left the settings open";
    EXPECT_EQ(app_->navigationController()->topViewController(), &about);
    EXPECT_EQ(defaults_->boolean(appscreens::AppSettingsViewController::kDisableVideoStreaming), true);
    // A second Escape, with nothing presented, leaves the about screen by its Back.
    QTest::keyClick(app_->window(), Qt::Key_Escape);
    advance(1.0);
    EXPECT_EQ(app_->navigationController()->topViewController(), apptest::standInRoot(*app_));
}

TEST_F(AboutTest, TheTutorialIsPresentedWithABackButtonAndSkippingClosesIt) {
    PortalFixture portal("{}");
    auto& about = open(portal);
    click(*about.tutorialButton);
    advance(1.0);
    auto* walkthrough = dynamic_cast<appwidgets::WalkthroughViewController*>(about.presentedViewController());
    ASSERT_NE(walkthrough, nullptr);
    EXPECT_EQ(walkthrough->skipButtonTitle(), appscreens::localized("BACK"));
    EXPECT_EQ(walkthrough->nibName(), QStringLiteral("WalkthroughViewController"));
    walkthrough->skipButtonDidTouch();
    advance(1.0);
    EXPECT_EQ(about.presentedViewController(), nullptr);
}

// The layout's sign-out entry of a signed-in account: the about screen with its question already
// asked; answering it signs out as the screen's own button does. Cancelling, by the alert's button
// or by Escape, leaves the account and takes the user back to the layout they asked from, not to
// a settings screen they never opened.
TEST_F(AboutTest, TheLayoutsSignOutEntryAsksOnTheAboutScreen) {
    enum class Answer { KeepPassword, Cancel, Escape };
    struct Case {
        const char* name;
        Answer answer;
        bool signedInAfter;
    };
    for (const Case c : {Case{"sign out", Answer::KeepPassword, false}, Case{"cancel", Answer::Cancel, true},
                         Case{"escape", Answer::Escape, true}}) {
        SCOPED_TRACE(c.name);
        PortalFixture portal("{}");
        open(portal);
        auto& nav = *app_->navigationController();
        // open() ends on the about screen, but this entry starts from the layout. Popping without
        // animation gives a signed-in application standing at its root, and the title read next
        // must be back after the push had cleared it.
        nav.popToRootViewControllerAnimated(false);
        settle();
        auto* root = apptest::standInRoot(*app_);
        const QString title = root->title();
        ASSERT_FALSE(title.isEmpty());
        app_->showSignOutFrom(*root);
        advance(1.0);
        auto* about = dynamic_cast<AboutViewController*>(nav.topViewController());
        ASSERT_NE(about, nullptr);
        // Nobody has touched the logout button here, so an alert can only come from the entry
        // itself.
        ASSERT_NE(about->logoutAlert(), nullptr);
        EXPECT_TRUE(about->logoutAlert()->isVisible());
        EXPECT_TRUE(about->logoutButton->isVisible());
        switch (c.answer) {
        case Answer::KeepPassword:
            about->logoutAlert()->firstButtonDidTouch();
            break;
        case Answer::Cancel:
            about->logoutAlert()->thirdButtonDidTouch();
            break;
        case Answer::Escape:
            QTest::keyClick(app_->window(), Qt::Key_Escape);
            break;
        }
        settle();
        // Signing out waits for the portal's answer, so it is pumped until the root is back. The
        // two ways of cancelling send nothing and need only the time of the transition.
        if (!c.signedInAfter)
            ASSERT_TRUE(waitForRoot());
        else
            advance(1.0);
        EXPECT_EQ(defaults_->boolean("logged_in"), c.signedInAfter);
        EXPECT_EQ(app_->currentUser(), c.signedInAfter ? "user@example.com" : appcore::AppState::kDefaultUser);
        // The portal is called exactly when the account ends signed out: the list is empty for
        // cancel and Escape, and holds something for the real sign-out.
        EXPECT_EQ(portal.services().empty(), c.signedInAfter);
        EXPECT_EQ(nav.viewControllers().size(), 1u) << "the user is not back on the layout";
        if (c.signedInAfter) {
            EXPECT_EQ(nav.topViewController(), root);
            EXPECT_EQ(root->title(), title);
        }
    }
}

// An empty type of its own is enough: the cast in the test below can succeed only for the screen
// its factory made.
struct FakeSupportForm : platform::ui::ViewController {};

TEST_F(AboutTest, TechnicalSupportPushesTheRegisteredForm) {
    PortalFixture portal("{}");
    AppDelegate::setTechSupportScreenFactory([] { return std::make_shared<FakeSupportForm>(); });
    auto& about = open(portal);
    click(*about.techSupportButton);
    advance(1.0);
    EXPECT_NE(dynamic_cast<FakeSupportForm*>(app_->navigationController()->topViewController()), nullptr);
    EXPECT_EQ(about.title(), QString());
    // The factory outlives the application object, so it is emptied again to keep the fake form
    // out of later tests.
    AppDelegate::setTechSupportScreenFactory({});
}

// The debug settings exist only in debug-settings builds.
class DebugSettingsTest : public AppTest {};

TEST_F(DebugSettingsTest, OnlyTheReservedNameInADebugBuildOpensTheScreen) {
    launch();
    // The match is exact: other capitals, a space at either end, a missing letter and the empty
    // name are all refused.
    for (const char* name : {"", "Plainkeel", "plainkeel ", " plainkeel", "plainkee", "user@example.com"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(app_->debugSettingsScreenForUserName(name), nullptr);
        EXPECT_FALSE(appshell::isDebugUserName(name));
    }
    const auto screen = app_->debugSettingsScreenForUserName("plainkeel");
    // The right name alone is not enough. The same test runs in both kinds of build and expects a
    // screen only where the debug settings are built in.
    EXPECT_EQ(screen != nullptr, appshell::kDebugSettingsBuilt);
}

#if TIDEWELL_DEBUG_SETTINGS

using appscreens::DebugSettingViewController;

class DebugScreenTest : public AppTest {
protected:
    // The screen as the sign-in screen presents it.
    DebugSettingViewController& present() {
        auto screen =
            std::dynamic_pointer_cast<DebugSettingViewController>(app_->debugSettingsScreenForUserName("plainkeel"));
        EXPECT_NE(screen, nullptr);
        // The local pointer ends with this function, so the returned reference counts on the
        // presenting controller to hold the screen. The tests stop using it once Done has closed
        // it.
        app_->navigationController()->presentViewController(screen, true);
        advance(1.0);
        return *screen;
    }
};

TEST_F(DebugScreenTest, AFreshProcessShowsNoServerPortZeroAndTheConfiguredPortal) {
    // The portal's address is configured before launch(), since the field is expected to show what
    // the application started with.
    config_.set(platform::Config::kPortalServerURL, "https://127.0.0.1:9443");
    launch();
    auto& screen = present();
    EXPECT_EQ(screen.nibName(), QStringLiteral("DebugSettingViewController"));
    EXPECT_EQ(screen.registerServerAddressField->text(), QString());
    EXPECT_EQ(screen.registerServerPortField->text(), QStringLiteral("0"));
    EXPECT_EQ(screen.portalServerURLField->text(), QStringLiteral("https://127.0.0.1:9443"));
    const QImage picture = screenshot(*app_->window(), "debug-settings");
    const QPoint inToolbar = screen.toolbar->mapTo(app_->window(), QPoint(4, screen.toolbar->height() / 2));
    EXPECT_EQ(picture.pixel(inToolbar), qRgb(0x21, 0x21, 0x21));
}

TEST_F(DebugScreenTest, DoneAppliesTheFieldsAsTypedRestartsRollingAndCloses) {
    struct Case {
        const char* name;
        const char* address;
        const char* port;
        std::int32_t expectedPort;
        bool engine;
    } cases[] = {
        {"a port", "127.0.0.1", "8080", 8080, true},
        {"not a number", "127.0.0.1", "abc", 0, true},
        {"no address", "", "8080", 8080, false},
        {"leading digits", "rs.example", "12ab", 12, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new application object, so an address or port from the case before
        // cannot make it pass.
        launch();
        auto& screen = present();
        screen.registerServerAddressField->setText(QString::fromLatin1(c.address));
        screen.registerServerPortField->setText(QString::fromLatin1(c.port));
        screen.portalServerURLField->setText(QStringLiteral("http://127.0.0.1:7000"));
        const int starts = engineStarts();
        screen.doneButtonDidTouch();
        advance(1.0);
        // An emptied field is stored as an empty string, which differs from the std::nullopt of an
        // address that was never set.
        EXPECT_EQ(app_->state().registerServerIP(), std::optional<std::string>(c.address));
        EXPECT_EQ(app_->state().registerServerPort(), c.expectedPort);
        EXPECT_EQ(app_->portal().portalServerURL(), "http://127.0.0.1:7000");
        EXPECT_EQ(app_->rolling().hasEngine(), c.engine);
        // Only the address decides whether rolling runs. "abc" gives port 0 and still starts an
        // engine, while an empty address with the good port 8080 leaves none and adds no start.
        EXPECT_EQ(engineStarts(), starts + (c.engine ? 1 : 0));
        EXPECT_EQ(app_->navigationController()->presentedViewController(), nullptr);
    }
}

TEST_F(DebugScreenTest, DoneWithoutChangesStillRestartsRolling) {
    launch();
    app_->state().setRegisterServerIP("127.0.0.1");
    app_->state().setRegisterServerPort(9);
    // Rolling is started once before the count is taken, so the single extra start below is a true
    // restart and not the first start.
    app_->initDeviceRolling();
    const int starts = engineStarts();
    auto& screen = present();
    EXPECT_EQ(screen.registerServerAddressField->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(screen.registerServerPortField->text(), QStringLiteral("9"));
    screen.doneButtonDidTouch();
    advance(1.0);
    EXPECT_EQ(engineStarts(), starts + 1) << "released and started again";
    EXPECT_TRUE(app_->rolling().hasEngine());
}

TEST_F(DebugScreenTest, ANewApplicationObjectForgetsBothValues) {
    launch();
    auto& screen = present();
    screen.registerServerAddressField->setText(QStringLiteral("127.0.0.1"));
    screen.registerServerPortField->setText(QStringLiteral("8080"));
    screen.portalServerURLField->setText(QStringLiteral("http://127.0.0.1:7000"));
    screen.doneButtonDidTouch();
    advance(1.0);
    // This makes sure that the values had arrived in the first object; otherwise the second one
    // would have nothing to forget.
    ASSERT_EQ(app_->state().registerServerPort(), 8080);
    // The second launch() replaces the application object, so `screen` must not be used from here
    // on. Both register values and the portal's address lived only in the old object, and the
    // portal is back at its configured address.
    launch();
    EXPECT_EQ(app_->state().registerServerIP(), std::nullopt);
    EXPECT_EQ(app_->state().registerServerPort(), 0);
    EXPECT_EQ(app_->portal().portalServerURL(), "https://127.0.0.1:1");
    EXPECT_FALSE(app_->rolling().hasEngine());
}

// Leading spaces and one sign are accepted, and reading stops at the first character that is no
// digit: "42abc" gives 42, while "- 5" gives 0 because a space follows the sign. Values outside 32
// bits stop at the nearest limit, so 2147483648, one too many, becomes 2147483647. A negative
// number is kept as it is.
TEST(DebugPort, ReadLikeACInteger) {
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"8080", 8080},
        {"abc", 0},
        {"", 0},
        {"-5", -5},
        {"+7", 7},
        {"  42", 42},
        {"42abc", 42},
        {"- 5", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483648},
        {"2147483648", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DebugSettingViewController::portFromText(c.text), c.value);
    }
}

#endif

}  // namespace
