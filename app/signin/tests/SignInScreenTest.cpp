/*
 * Exercises the account screens end to end: real widgets under a real application delegate send
 * HTTPS requests to a portal fixture process whose answers come from a JSON script. A test starts
 * a PortalPeer, calls launch(), opens a screen, works its fields and buttons, and waits with
 * pumpUntil() for the expected screen or alert. Results are read from the fixture's printed
 * request log, from the defaults and stored passwords, and from process-wide state such as
 * AppState and the layout groups. Fades, pushes and timed closings are stepped with advance() on
 * the virtual clock, while network replies need real time. SetUp() and TearDown() fill and clear
 * the shared state, so a test can rely on starting as the default user.
 */
#include "LoginViewController.h"

#include "AboutViewController.h"
#include "AppDelegate.h"
#include "AppScreensJoin.h"
#include "DebugBuild.h"
#include "AppState.h"
#include "AppWidgets.h"
#include "CameraDataManager.h"
#include "CameraInfo.h"
#include "DeviceRollingDelegate.h"
#include "DeviceTLSPolicy.h"
#include "LayoutSettingManager.h"
#include "PortalService.h"
#include "QNTRAlertView.h"
#include "QNTRModalProgressView.h"
#include "SaveLoadManager.h"
#include "ScriptedP2PAccess.h"
#include "SignupViewController.h"
#include "StandInLayoutScreen.h"
#include "TLSPinStore.h"
#include "TempHome.h"
#include "UITestSupport.h"
#include "platform/Config.h"
#include "platform/CookieStorage.h"
#include "platform/NotificationCenter.h"
#include "platform/URLSession.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Banner.h"
#include "platform/ui/NavigationController.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/RouteFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>
#include <sstream>

namespace {

using appsignin::LoginViewController;
using namespace std::chrono_literals;

// Every PortalPeer is given this one folder as its --ca-dir, so fixtures started one after another
// in a run share the place of their CA files.
const std::string& caDirectory() { return testpeers::sharedTempFolder("signin-ca"); }

// One request the portal fixture saw: its service and its body's fields.
struct SeenRequest {
    // Text between "REQUEST " and " body=", which is the same name that keys the answers in the
    // script.
    std::string service;
    // An empty object when the logged text is not a JSON object, so looking up a field then gives
    // an empty string instead of failing.
    QJsonObject body;
    // The raw cookie text as logged, not split into names and values; tests search it for "name=".
    std::string cookie;
};

// testpeers/portal_server.py with a script of answers.
class PortalPeer {
public:
    // The script travels as a command-line argument: a JSON object that maps a service name to a
    // list of answers. Building the object starts the process, so a test that loops over cases
    // gets a fresh request log with each new peer.
    explicit PortalPeer(const std::string& script)
        : peer_({testpeers::python(), testpeers::peerScript("portal_server.py"), "--ca-dir", caDirectory(), "--script",
                 script}) {}
    // The port is asked from the running peer, so nothing here fixes a port number. The tests that
    // plant a cookie by hand use this same host as its domain; the two must agree for the cookie
    // to go out with a request.
    std::string url() const { return "https://127.0.0.1:" + std::to_string(peer_.port()); }
    // Read from the "CA" line of the fixture's output. launch() hands the path to the
    // configuration so that the portal client can verify the fixture's HTTPS certificate.
    std::string caFile() const { return testpeers::outputLineValue(peer_.stdoutText(), "CA"); }
    // Parses the whole output again on each call and returns a snapshot. Call it after the awaited
    // screen or alert has appeared; a copy taken earlier does not grow with later requests.
    std::vector<SeenRequest> requests() const {
        std::vector<SeenRequest> seen;
        std::istringstream lines(peer_.stdoutText());
        std::string line;
        while (std::getline(lines, line)) {
            // The same output carries other lines, such as the CA path and the password verdicts,
            // which are not requests.
            if (line.rfind("REQUEST ", 0) != 0)
                continue;
            // The body mark is searched from the left and the two marks behind it from the right.
            // JSON that happens to contain " cookie=" or " ctype=" in a value is therefore still
            // cut out whole.
            const auto body = line.find(" body=");
            const auto cookie = line.rfind(" cookie=");
            const auto ctype = line.rfind(" ctype=");
            // The offsets are the lengths of the marks: 8 for "REQUEST ", 6 for " body=", 8 for "
            // cookie=". In `REQUEST Login body={} cookie=c ctype=j` the marks stand at 13, 21 and
            // 30, so the service is 5 characters from 8, the body 21-13-6 = 2 characters from 19,
            // and the cookie 30-21-8 = 1 character from 29.
            seen.push_back(
                {line.substr(8, body - 8),
                 QJsonDocument::fromJson(QByteArray::fromStdString(line.substr(body + 6, cookie - body - 6))).object(),
                 line.substr(cookie + 8, ctype - cookie - 8)});
        }
        return seen;
    }
    // Keeps the logged order and repeats, so comparing the result with a literal list checks at
    // once which requests were sent, how often and in what order.
    std::vector<std::string> services() const {
        std::vector<std::string> names;
        for (const auto& r : requests())
            names.push_back(r.service);
        return names;
    }
    // The fixture prints passwords masked; it says whether the one it got was the one scripted.
    bool passwordMatched(const std::string& service) const {
        // The newline is part of the search, so the line must end right after "match". The whole
        // output is searched: one matching request of the service is enough, even if another did
        // not match.
        return peer_.stdoutText().find("PASSWORD " + service + " match\n") != std::string::npos;
    }

private:
    testpeers::PeerProcess peer_;
};

// One camera and one video server, told apart in the tests by the trailing N of the server's ID.
// The "password" lets the fixture judge the one it receives, and "set_cookie" makes the Login
// answer hand out the session cookie that the QueryCamera request has to carry.
const char* kSignInScript = R"({
  "Login": [{"body": {"Status": 0}, "set_cookie": true, "password": "secret123"}],
  "QueryCamera": [{"body": {"Status": 0, "CameraInfo": [
      {"CameraID": "0002D1000001", "Password": "camPass1"},
      {"CameraID": "0002D1000030000N", "Password": "srvPass2"}]}}]
})";

// The application as far as the account screens need it: a delegate launched on the offscreen
// platform with the main queue on its virtual clock, its portal client pointed at a fixture over
// HTTPS, and its defaults, keychain and per-user files in a throw-away home.
class SignInScreenTest : public uitest::UITest {
protected:
    // The registrations and the encryption key are process-wide and must be in place before
    // launch(), and also before a test saves layout groups ahead of it. The defaults are created
    // here and not in launch(), so a test can store "logged_in" or a user name first and values
    // survive a second launch.
    void SetUp() override {
        UITest::SetUp();
        appwidgets::loadResources();
        devices::registerDeviceRecordClasses();
        // The layout screen's module sits above the delegate: its stand-in is the root here.
        apptest::registerStandInLayoutScreen();
        // So are the about screen and the debug settings, as the program registers them.
        appshell::registerAppScreens();
        appcore::AppState::shared().setEncryptKey("Qwertyu12345678");
        defaults_ = std::make_unique<platform::UserDefaults>(home_.root() / "defaults.ini");
    }
    // The order follows who points at whom. The login screen's static cookie pointer is cleared
    // because jar_ dies with this object, then the delegate goes, which was given a raw pointer to
    // portal_, then portal_, which was built on session_.
    void TearDown() override {
        appwidgets::QNTRModalProgressView::dismiss();
        LoginViewController::setCookieStorage(nullptr);
        app_.reset();
        // The factories are static members of the delegate, so what SetUp() registered would
        // otherwise reach into the next test.
        appshell::AppDelegate::setLayoutScreenFactory({});
        appshell::AppDelegate::setAboutScreenFactory({});
        appshell::AppDelegate::setDebugSettingsScreenFactory({});
        UITest::TearDown();
        portal_.reset();
        session_.reset();
        // The user and the three collections live in a singleton that outlasts the test. Left as
        // they are, the next test would begin signed in and with this test's cameras.
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().withCollections([](auto& a, auto& b, auto& c) {
            a = {};
            b = {};
            c = {};
        });
    }

    // A launch against `peer`; the walkthrough counts as seen unless told otherwise.
    void launch(const PortalPeer& peer, bool walkthroughSeen = true) {
        // These come from the running fixture and must be set before the portal client is built
        // below. A later launch in the same test overwrites them with the values of its own peer.
        config_.set(platform::Config::kPortalServerURL, peer.url());
        config_.set(platform::Config::kPortalCAFile, peer.caFile());
        // The sign-in gives this name to the listed cameras: it turns up as "Username" in their
        // entries of the auth collection, next to the password from the portal's list.
        config_.set(platform::Config::kCloudDeviceUsername, "stationviewr");
        if (walkthroughSeen)
            defaults_->set("should_skip_walkthrough", platform::Value(true));
        // A second launch first drops the old delegate and then the old client, so neither is left
        // holding the session that the next line replaces.
        app_.reset();
        portal_.reset();
        session_ = std::make_unique<platform::URLSession>(queue(), jar_);
        portal_ = std::make_unique<devices::PortalService>(*session_, jar_, center_, queue(), config_, nullptr);
        // The screen and the session share one jar. A cookie that a test plants in jar_ is thus
        // seen by the start-up check and also sent with the requests.
        LoginViewController::setCookieStorage(&jar_);
        appshell::AppDelegate::Environment environment;
        // The environment takes raw pointers to members of this fixture, so they have to outlive
        // app_.
        environment.center = &center_;
        environment.queue = &queue();
        environment.config = &config_;
        environment.defaults = defaults_.get();
        environment.portal = portal_.get();
        environment.windowSize = QSize(320, 568);
        // Read at this moment, so a test that wants other rolling settings or a register server
        // must set them before it calls launch().
        environment.rollingSettings = rollingSettings_;
        app_ = std::make_unique<appshell::AppDelegate>(environment);
        app_->didFinishLaunching();
        app_->window()->resize(320, 568);
        settle();
    }

    // Pushes the sign-in screen (as the root screen's "Sign in" entry does) and lets it appear.
    LoginViewController& openSignIn() {
        // login_ keeps the screen alive after it has been popped, so tests can read its fields
        // later. The returned reference holds until the next call replaces login_ or the test
        // resets it.
        login_ = std::make_shared<LoginViewController>();
        app_->navigationController()->pushViewController(login_, false);
        // Gives the appearance time to finish. A walkthrough, if one is due, is presented by the
        // time this returns.
        advance(0.5);
        return *login_;
    }

    // Lets the queue run for a while (real time) so that a request, had one been sent, arrives.
    void pumpFor(std::chrono::milliseconds span) {
        // The condition is never true, so the wait runs its full span. Tests call this before they
        // assert that no request was made; without the wait such a check would pass merely because
        // the request was still on its way.
        pumpUntil([] { return false; }, span);
    }

    void typeInto(QWidget& field, const QString& text) {
        // Sends key events, so the field's own input rules apply. setText(), which most tests use,
        // gets past them: that is how a password of 17 characters can reach the validation at all.
        field.setFocus();
        QTest::keyClicks(&field, text);
        settle();
    }

    platform::ui::WarningBanner* banner(platform::ui::ViewController& screen) {
        // Tests the children by their C++ type and skips a banner that is closing, which can still
        // be in the widget tree while it goes away. Null therefore means that no banner is in
        // force.
        for (auto* child : screen.view()->findChildren<QWidget*>())
            if (auto* b = dynamic_cast<platform::ui::WarningBanner*>(child); b != nullptr && !b->isClosing())
                return b;
        return nullptr;
    }
    appwidgets::QNTRAlertView* alertTitled(const char* key) {
        // Looks through all top-level widgets, so it does not matter which window holds the alert.
        // The title is compared in its localized form, so callers pass the string key. Null also
        // stands for an alert that exists but is hidden, which lets the same call check that an
        // alert has closed.
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* child : top->findChildren<QWidget*>())
                if (auto* alert = dynamic_cast<appwidgets::QNTRAlertView*>(child);
                    alert != nullptr && alert->isVisible() && alert->titleLabel != nullptr &&
                    alert->titleLabel->text() == appwidgets::localized(QString::fromLatin1(key)))
                    return alert;
        return nullptr;
    }
    // The root's about button, and the about screen once its push has run.
    appscreens::AboutViewController& openAbout() {
        // The button belongs to the root screen, so the caller must have returned to the root
        // before.
        click(*apptest::standInRoot(*app_)->aboutButton());
        advance(1.0);
        auto* about = dynamic_cast<appscreens::AboutViewController*>(app_->navigationController()->topViewController());
        EXPECT_NE(about, nullptr);
        return *about;
    }
    bool layoutOnTop() const {
        // The tests wait on this as the end of a sign-in, since the layout screen follows once the
        // camera list has been taken in. After a refused login or query it stays false.
        return dynamic_cast<apptest::StandInLayoutScreen*>(app_->navigationController()->topViewController()) !=
               nullptr;
    }
    std::vector<std::string> groupOrder(const std::string& user) const {
        std::vector<std::string> order;
        // The key is the user's name, a plus sign and the group key, with the name in the lower
        // case the account is stored under. No stored order gives an empty list, and an element
        // that is not a string becomes "?" so that it shows up in a comparison instead of
        // vanishing.
        if (const auto stored = defaults_->array(user + "+CachedOrderedGroupItems"))
            for (const auto& key : *stored)
                order.push_back(key.asString().value_or("?"));
        return order;
    }

    // Members are destroyed in reverse order, so app_ goes before the client, session, defaults,
    // jar and configuration it was given, and the temporary home goes last. Keep new members that
    // the delegate points to above app_.
    platformtest::TempHome home_;
    platform::Config config_;
    platform::CookieStorage jar_;
    platform::NotificationCenter center_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<platform::URLSession> session_;
    std::unique_ptr<devices::PortalService> portal_;
    std::unique_ptr<appshell::AppDelegate> app_;
    std::shared_ptr<LoginViewController> login_;
    // The rolling engine's settings at launch; its engine runs only with a register server.
    devices::DeviceRollingSettings rollingSettings_;
};

// The full path of a typed sign-in: key events fill the fields, Return in the password field
// submits, and the checks follow the data from the two requests into the collections, the layout
// group, the defaults and the password store.
TEST_F(SignInScreenTest, TypedSignInStoresTheAccountAndTheCameraList) {
    PortalPeer peer(kSignInScript);
    launch(peer);
    // A group order left from an earlier sign-in, with a server the portal no longer lists.
    defaults_->set(
        "ada@example.org+CachedOrderedGroupItems",
        platform::Value(platform::Array{platform::Value("FavoriteGroup"), platform::Value("0002D1000099000N")}));
    auto& login = openSignIn();
    typeInto(*login.usernameField, QStringLiteral("ada@example.org"));
    typeInto(*login.passwordField, QStringLiteral("secret123"));
    QTest::keyClick(login.passwordField, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return layoutOnTop(); }));

    // Asserted, not merely expected, because the lines below index the first and second request.
    ASSERT_EQ(peer.services(), (std::vector<std::string>{"Login", "QueryCamera"}));
    const auto requests = peer.requests();
    EXPECT_EQ(requests[0].body.value("UserID").toString(), QStringLiteral("ada@example.org"));
    EXPECT_EQ(requests[0].body.value("Password").toString(), QStringLiteral("***")) << "a password in the log";
    EXPECT_TRUE(peer.passwordMatched("Login"));
    // The cookie was set by the Login answer, so finding it here shows that the session stored it
    // and sent it back.
    EXPECT_NE(requests[1].cookie.find("connect.sid="), std::string::npos);

    auto& state = appcore::AppState::shared();
    EXPECT_EQ(state.currentUser(), "ada@example.org");
    state.withAuthCollection([](platform::Dictionary& auth) {
        // The name comes from the configuration and the password from the camera's list entry. The
        // video server gets an entry as well, although it is absent from the camera collection
        // checked next.
        EXPECT_EQ(auth["0002D1000001"].dictionary()->operator[]("Username").asString(), "stationviewr");
        EXPECT_EQ(auth["0002D1000001"].dictionary()->operator[]("Password").asString(), "camPass1");
        EXPECT_EQ(auth["0002D1000030000N"].dictionary()->operator[]("Password").asString(), "srvPass2");
    });
    state.withCameraInfoCollection([](platform::Dictionary& live) {
        EXPECT_TRUE(live.contains("0002D1000001"));
        EXPECT_FALSE(live.contains("0002D1000030000N"));
    });
    EXPECT_EQ(livelayout::LayoutSettingManager::allDeviceIDsForGroup("SingleCameraGroup"),
              (std::set<std::string>{"0002D1000001"}));
    // The stored order was FavoriteGroup, 0002D1000099000N. The portal no longer lists that
    // server, so it drops out; FavoriteGroup keeps its place, the listed server 0002D1000030000N
    // is added as a group of its own, and SingleCameraGroup follows because there is a camera.
    EXPECT_EQ(groupOrder("ada@example.org"),
              (std::vector<std::string>{"FavoriteGroup", "0002D1000030000N", "SingleCameraGroup"}));
    EXPECT_EQ(defaults_->boolean("logged_in"), true);
    EXPECT_EQ(defaults_->string("username"), "ada@example.org");
    // Asked with other capitals than were typed: the password is found regardless of the letter
    // case of the address.
    EXPECT_EQ(appsignin::storedPassword(QStringLiteral("ADA@example.org")), QStringLiteral("secret123"));
}

// A store file of the account damaged while the program runs: the sign-in's switch to the account
// sets it aside and tells it in one alert, so the camera list from the portal is saved into a new
// file instead of being refused by the damaged one. Other users' files stay as they are.
TEST_F(SignInScreenTest, SigningInSetsTheAccountsDamagedStoreAsideAndSavesTheCameraList) {
    PortalPeer peer(kSignInScript);
    launch(peer);
    // Saves a readable group for the user and then cuts its file. The user has to be switched
    // first because the file name is built from the current user. Returns the path so that the
    // test can look for the ".damaged" copy later.
    const auto damage = [](const std::string& user) {
        appcore::AppState::shared().setCurrentUser(user);
        auto tile = std::make_shared<livelayout::ViewCellSetting>();
        tile->deviceID = "OLDCAM";
        tile->MAC = "OLDCAM";
        EXPECT_EQ(livelayout::LayoutSettingManager::addViewCellSettings({tile}, "SingleCameraGroup"),
                  livelayout::LayoutStatus::Ok);
        const auto path =
            livestore::SaveLoadManager::pathForFileName(appcore::AppState::shared().perUserName("SingleCameraGroup"));
        // Half a file is still present but no longer parses. That is a different case from an
        // absent file, which would simply count as an empty group.
        std::filesystem::resize_file(*path, std::filesystem::file_size(*path) / 2);
        return *path;
    };
    const std::filesystem::path other = damage("bob@example.org");
    const std::filesystem::path account = damage("ada@example.org");
    // Back to the local user, so that the switch to the account, and with it the discovery of the
    // damaged file, happens inside the sign-in under test.
    appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    const auto otherSize = std::filesystem::file_size(other);

    auto& login = openSignIn();
    login.usernameField->setText(QStringLiteral("Ada@example.org"));
    login.passwordField->setText(QStringLiteral("secret123"));
    login.loginButtonDidTouch();
    ASSERT_TRUE(pumpUntil([&] { return layoutOnTop(); }));
    advance(1.0);

    // Gathers the visible alerts whatever their title, so a second alert about the same or another
    // file would fail the count.
    std::vector<appwidgets::QNTRAlertView*> alerts;
    for (auto* widget : app_->window()->findChildren<QWidget*>())
        if (auto* alert = dynamic_cast<appwidgets::QNTRAlertView*>(widget); alert != nullptr && alert->isVisible())
            alerts.push_back(alert);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front(), app_->damagedStoresAlert());
    // The label's text can contain zero-width spaces (U+200B). They cannot be seen but would make
    // the comparison fail, so they are taken out first.
    EXPECT_EQ(alerts.front()->descriptionLabel->text().remove(QChar(0x200B)),
              QStringLiteral("The saved layout group “SingleCameraGroup” could not be read. It was kept as "
                             "ada@example.org+SingleCameraGroup.plist.damaged and the program goes on without it."));
    EXPECT_TRUE(std::filesystem::exists(account.string() + ".damaged"));
    EXPECT_EQ(livelayout::LayoutSettingManager::allDeviceIDsForGroup("SingleCameraGroup"),
              (std::set<std::string>{"0002D1000001"}))
        << "the account's tiles were not saved";
    EXPECT_EQ(std::filesystem::file_size(other), otherSize);
    EXPECT_FALSE(std::filesystem::exists(other.string() + ".damaged"));
}

// An empty list is a valid answer and clears what was there. The order goes from FavoriteGroup,
// 0002D1000011000N, SingleCameraGroup to FavoriteGroup alone, and the stored tile is removed. The
// script names QueryCamera only; the fixture's own answer to Login lets the sign-in go on.
TEST_F(SignInScreenTest, EmptyCameraListLeavesOnlyFavourites) {
    PortalPeer peer(R"({"QueryCamera": [{"body": {"Status": 0, "CameraInfo": []}}]})");
    launch(peer);
    // The tile below is saved under the current user, so the account has to be current for the
    // sign-in to find an old tile to remove.
    appcore::AppState::shared().setCurrentUser("ada@example.org");
    livelayout::LayoutSettingManager::addViewCellSettings({std::make_shared<livelayout::ViewCellSetting>([] {
                                                              livelayout::ViewCellSetting tile;
                                                              tile.deviceID = "0002D1000007";
                                                              tile.MAC = "0002D1000007";
                                                              return tile;
                                                          }())},
                                                          "SingleCameraGroup");
    defaults_->set(
        "ada@example.org+CachedOrderedGroupItems",
        platform::Value(platform::Array{platform::Value("FavoriteGroup"), platform::Value("0002D1000011000N"),
                                        platform::Value("SingleCameraGroup")}));
    auto& login = openSignIn();
    login.usernameField->setText(QStringLiteral("ada@example.org"));
    login.passwordField->setText(QStringLiteral("secret123"));
    login.loginButtonDidTouch();
    ASSERT_TRUE(pumpUntil([&] { return layoutOnTop(); }));
    EXPECT_EQ(groupOrder("ada@example.org"), (std::vector<std::string>{"FavoriteGroup"}));
    EXPECT_TRUE(livelayout::LayoutSettingManager::allDeviceIDsForGroup("SingleCameraGroup").empty());
    appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) { EXPECT_EQ(auth.size(), 0u); });
}

// Of five entries one is used: the others have no ID, are a string, are a number, or have an empty
// ID. None of them may stop the rest of the list from being read.
TEST_F(SignInScreenTest, CameraListEntriesWithoutAnIDAreSkipped) {
    PortalPeer peer(R"({"QueryCamera": [{"body": {"Status": 0, "CameraInfo": [
        {"Password": "orphan"}, "junk", 7, {"CameraID": "", "Password": "empty"},
        {"CameraID": "0002D1000001", "Password": "camPass1"}]}}]})");
    launch(peer);
    auto& login = openSignIn();
    login.usernameField->setText(QStringLiteral("ada@example.org"));
    login.passwordField->setText(QStringLiteral("secret123"));
    login.loginButtonDidTouch();
    ASSERT_TRUE(pumpUntil([&] { return layoutOnTop(); }));
    appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) {
        EXPECT_EQ(auth.size(), 1u);
        EXPECT_TRUE(auth.contains("0002D1000001"));
    });
    // No order was stored before, and FavoriteGroup is not in the result: the sign-in keeps that
    // group where it already stands but does not add it.
    EXPECT_EQ(groupOrder("ada@example.org"), (std::vector<std::string>{"SingleCameraGroup"}));
}

// With "logged_in" set and a session cookie in the jar, opening the screen is enough: no field is
// filled and no button pressed, and the Login request is left out.
TEST_F(SignInScreenTest, StoredSignInWithALiveCookieQueriesOnly) {
    PortalPeer peer(kSignInScript);
    defaults_->set("logged_in", platform::Value(true));
    defaults_->set("username", platform::Value("ada@example.org"));
    appsignin::storePassword(QStringLiteral("ada@example.org"), QStringLiteral("secret123"));
    launch(peer);
    // Planted after launch() but before the screen opens, because the start-up check runs when the
    // screen appears. The name is the one the fixture's Login answer uses, the domain is the host
    // of PortalPeer::url(), and the secure flag suits a portal reached over HTTPS.
    platform::HTTPCookie cookie;
    cookie.name = "connect.sid";
    cookie.value = "s%3Alive";
    cookie.domain = "127.0.0.1";
    cookie.secure = true;
    jar_.setCookie(cookie);
    openSignIn();
    ASSERT_TRUE(pumpUntil([&] { return layoutOnTop(); }));
    EXPECT_EQ(peer.services(), (std::vector<std::string>{"QueryCamera"}));
    EXPECT_EQ(appcore::AppState::shared().currentUser(), "ada@example.org");
}

// The counterpart without a cookie: the start-up check has to log in first. The user name is
// stored with a capital A and the password under lower case, so the lookup must ignore case while
// the request still sends the address as it was stored.
TEST_F(SignInScreenTest, StoredSignInWithoutACookieLogsInWithTheKeychainPassword) {
    PortalPeer peer(kSignInScript);
    defaults_->set("logged_in", platform::Value(true));
    defaults_->set("username", platform::Value("Ada@example.org"));
    appsignin::storePassword(QStringLiteral("ada@example.org"), QStringLiteral("secret123"));
    launch(peer);
    openSignIn();
    ASSERT_TRUE(pumpUntil([&] { return layoutOnTop(); }));
    const auto requests = peer.requests();
    ASSERT_EQ(peer.services(), (std::vector<std::string>{"Login", "QueryCamera"}));
    EXPECT_EQ(requests[0].body.value("UserID").toString(), QStringLiteral("Ada@example.org"));
    EXPECT_EQ(requests[0].body.value("Password").toString(), QStringLiteral("***")) << "a password in the log";
    EXPECT_TRUE(peer.passwordMatched("Login"));
}

// The walkthrough comes before the start-up check. The "seen" mark is written as soon as it is
// shown, not when it is closed, which is why the flag is checked before the skip button is
// pressed.
TEST_F(SignInScreenTest, WalkthroughShowsOnceThenTheStartupCheckRuns) {
    PortalPeer peer(kSignInScript);
    launch(peer, false);
    auto& login = openSignIn();
    auto* walkthrough = dynamic_cast<appwidgets::WalkthroughViewController*>(login.presentedViewController());
    ASSERT_NE(walkthrough, nullptr);
    EXPECT_EQ(walkthrough->skipButtonTitle(), appwidgets::localized(QStringLiteral("get_started")));
    EXPECT_EQ(defaults_->boolean("should_skip_walkthrough"), true);
    walkthrough->skipButtonDidTouch();
    advance(1.0);
    EXPECT_EQ(login.presentedViewController(), nullptr);
    // "logged_in" is not set: the start-up check sends nothing.
    pumpFor(300ms);
    EXPECT_TRUE(peer.requests().empty());

    // The next appearance of a sign-in screen shows no walkthrough.
    app_->navigationController()->popToRootViewControllerAnimated(false);
    auto& again = openSignIn();
    EXPECT_EQ(again.presentedViewController(), nullptr);
}

TEST_F(SignInScreenTest, InvalidInputShowsItsBannerBeforeAnyRequest) {
    PortalPeer peer(kSignInScript);
    launch(peer);
    auto& login = openSignIn();
    struct Case {
        const char* name;
        QString user;
        QString password;
        bool passwordHighlighted;
        const char* key;
    };
    // Each case breaks one rule and keeps the other field valid, so the banner can be traced to
    // its cause. A password may have 8 to 16 characters: "secret1" has 7 and is one short, and the
    // run of 17 is one too long.
    const Case cases[] = {
        {"empty", QString(), QStringLiteral("secret123"), false, "email_format_is_incorrect"},
        {"no dot", QStringLiteral("ada@example"), QStringLiteral("secret123"), false, "email_format_is_incorrect"},
        {"7 characters", QStringLiteral("ada@example.org"), QStringLiteral("secret1"), true,
         "limit_your_password_length_within_8_16_letters"},
        {"17 characters", QStringLiteral("ada@example.org"), QString(17, QLatin1Char('s')), true,
         "limit_your_password_length_within_8_16_letters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        login.usernameField->setText(c.user);
        login.passwordField->setText(c.password);
        login.loginButtonDidTouch();
        auto* shown = banner(login);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->title(), appwidgets::localized(QString::fromLatin1(c.key)));
        // The field at fault carries style 2 until its banner is tapped, and 0 afterwards.
        EXPECT_EQ((c.passwordHighlighted ? login.passwordField : login.usernameField)->style(), 2);
        if (std::string(c.name) == "no dot") {
            // The banner slides in; the picture is taken once that has ended. One case is enough
            // for a picture.
            advance(platform::ui::WarningBanner::kSlideSeconds);
            screenshot(*app_->window(), "signin-validation-banner");
        }
        // Tapping the banner returns the field to its normal look.
        QTest::mouseClick(shown, Qt::LeftButton);
        settle();
        EXPECT_EQ((c.passwordHighlighted ? login.passwordField : login.usernameField)->style(), 0);
        // Lets the tapped banner finish closing so that the next case starts from a screen without
        // one.
        advance(1.0);
    }
    // A single wait covers all the cases, since a request from an earlier one would have arrived
    // by now too.
    pumpFor(300ms);
    EXPECT_TRUE(peer.requests().empty());
}

// Typing and replacing text follow different rules. Typed characters are filtered one by one, so
// "ab c!d" leaves "abcd". A replacement is taken or refused as a whole, so "12 34" changes nothing
// because of its blank.
TEST_F(SignInScreenTest, PasswordFieldRefusesBlanksPunctuationAndASeventeenthCharacter) {
    PortalPeer peer("{}");
    launch(peer);
    auto& login = openSignIn();
    typeInto(*login.passwordField, QStringLiteral("ab c!d"));
    EXPECT_EQ(login.passwordField->text(), QStringLiteral("abcd"));
    EXPECT_FALSE(login.passwordField->replaceRange({4, 0}, QStringLiteral("12 34")));
    EXPECT_EQ(login.passwordField->text(), QStringLiteral("abcd"));
    // Four characters are already there and 15 more are typed, which would make 19. The field
    // stops at 16, so the last three are refused.
    typeInto(*login.passwordField, QStringLiteral("123456789012345"));
    EXPECT_EQ(login.passwordField->text().size(), 16);
    // The address field takes any character; the check comes at validation.
    typeInto(*login.usernameField, QStringLiteral("a b!"));
    EXPECT_EQ(login.usernameField->text(), QStringLiteral("a b!"));
}

// A Login answer with status 213 leads to the activation alert instead of the general failure
// alert, and the account does not count as signed in.
TEST_F(SignInScreenTest, ActivationAlertResendsTheFieldsCurrentText) {
    PortalPeer peer(R"({"Login": [{"body": {"Status": 213}}], "ResendActiveMail": [{"body": {"Status": 0}}]})");
    launch(peer);
    auto& login = openSignIn();
    login.usernameField->setText(QStringLiteral("ada@example.org"));
    login.passwordField->setText(QStringLiteral("secret123"));
    login.loginButtonDidTouch();
    ASSERT_TRUE(pumpUntil([&] { return alertTitled("activation_required") != nullptr; }));
    auto* alert = alertTitled("activation_required");
    EXPECT_EQ(platform::ui::tag(*alert), LoginViewController::kActivationAlertTag);
    EXPECT_EQ(defaults_->boolean("logged_in"), false);
    advance(0.5);  // the alert fades in
    screenshot(*app_->window(), "signin-activation-alert");
    // Changed while the alert is open, so the address in the second request tells whether the
    // button reads the field when pressed or reuses the one from the failed login.
    login.usernameField->setText(QStringLiteral("ada.lovelace@example.org"));
    alert->firstButtonDidTouch();
    ASSERT_TRUE(pumpUntil([&] { return alertTitled("Successful") != nullptr; }));
    const auto requests = peer.requests();
    ASSERT_EQ(peer.services(), (std::vector<std::string>{"Login", "ResendActiveMail"}));
    EXPECT_EQ(requests[1].body.value("UserID").toString(), QStringLiteral("ada.lovelace@example.org"));
}

TEST_F(SignInScreenTest, FailureAlertsCloseAfterTwoSeconds) {
    struct Case {
        const char* name;
        const char* script;
    };
    // The three cases fail at different points: at the login, after a login that went through, and
    // on a reply that is not JSON. All must end in the same alert and leave nothing of the account
    // behind.
    const Case cases[] = {
        {"login refused", R"({"Login": [{"body": {"Status": 211}}]})"},
        {"query refused", R"({"QueryCamera": [{"body": {"Status": 11}}]})"},
        {"unreadable reply", R"({"Login": [{"raw": true, "body": "<html>"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortalPeer peer(c.script);
        // Starts as true, so reading false below shows that the flag was really cleared and not
        // just never set.
        defaults_->set("logged_in", platform::Value(true));
        launch(peer);
        auto& login = openSignIn();
        login.usernameField->setText(QStringLiteral("ada@example.org"));
        login.passwordField->setText(QStringLiteral("secret123"));
        login.loginButtonDidTouch();
        ASSERT_TRUE(pumpUntil([&] { return alertTitled("failed_to_log_in") != nullptr; }));
        EXPECT_EQ(defaults_->boolean("logged_in"), false);
        // Nothing of the account is stored by a sign-in that did not end.
        EXPECT_FALSE(defaults_->string("username"));
        EXPECT_FALSE(appsignin::storedPassword(QStringLiteral("ada@example.org")));
        EXPECT_FALSE(layoutOnTop());
        // The two checks lie on either side of the two-second limit: at 1.9 s the alert must still
        // be there, and at 1.9 + 0.5 = 2.4 s it must be gone.
        advance(1.9);
        EXPECT_NE(alertTitled("failed_to_log_in"), nullptr);
        advance(0.5);
        EXPECT_EQ(alertTitled("failed_to_log_in"), nullptr);
    }
}

// No request may go out in either kind of build. Only the banner differs: it is expected when
// kDebugSettingsBuilt is false and must be absent when it is true.
TEST_F(SignInScreenTest, DebugUserNameSendsNothing) {
    PortalPeer peer(kSignInScript);
    launch(peer);
    auto& login = openSignIn();
    login.usernameField->setText(QStringLiteral("plainkeel"));
    login.passwordField->setText(QString());
    login.loginButtonDidTouch();
    pumpFor(300ms);
    EXPECT_TRUE(peer.requests().empty());
    // Outside debug-settings builds the name is only a malformed address.
    EXPECT_EQ(banner(login) != nullptr, !appshell::kDebugSettingsBuilt);
}

TEST_F(SignInScreenTest, GrabsInPortraitAndLandscape) {
    PortalPeer peer("{}");
    launch(peer);
    auto& login = openSignIn();
    login.usernameField->setText(QStringLiteral("ada@example.org"));
    QImage portrait = screenshot(*app_->window(), "signin-portrait");
    EXPECT_TRUE(login.bg->isVisible());
    EXPECT_FALSE(login.bg_landscape->isVisible());
    // Kept for the comparison after the turn. In landscape the input area moves up by the height
    // of the sign-up holder; with a portrait position of 200 and a holder 60 high, say, it would
    // stand at 140.
    const int portraitTop = login.inputScrollView->y();
    app_->window()->resize(568, 320);
    settle();
    // The positions are read right after the resize, so any layout still pending is carried out
    // first.
    login.layoutIfNeeded();
    QImage landscape = screenshot(*app_->window(), "signin-landscape");
    EXPECT_EQ(landscape.width(), 568);
    EXPECT_FALSE(login.bg->isVisible());
    EXPECT_TRUE(login.bg_landscape->isVisible());
    EXPECT_EQ(login.inputScrollView->y(), portraitTop - login.signupHolder->height());
}

// Sign-up and password reset.

TEST_F(SignInScreenTest, SignupMismatchHighlightsBothFieldsAndSendsNothing) {
    PortalPeer peer("{}");
    launch(peer);
    auto& login = openSignIn();
    login.signupButtonDidTouch();
    advance(1.0);
    auto* signup = dynamic_cast<appsignin::SignupViewController*>(app_->navigationController()->topViewController());
    ASSERT_NE(signup, nullptr);
    // Both passwords have nine valid characters and the address is well formed, so the difference
    // in the last digit is the one thing left to complain about.
    signup->usernameField->setText(QStringLiteral("ada@example.org"));
    signup->passwordField->setText(QStringLiteral("secret123"));
    signup->confirmPasswordField->setText(QStringLiteral("secret124"));
    signup->signupButtonDidTouch();
    EXPECT_EQ(signup->passwordField->style(), 2);
    EXPECT_EQ(signup->confirmPasswordField->style(), 2);
    ASSERT_NE(banner(*signup), nullptr);
    EXPECT_EQ(banner(*signup)->title(), appwidgets::localized(QStringLiteral("passwords_do_not_match")));
    // Position 9 with length 0 is an insertion at the end of "secret124". The blank is refused
    // here too, as in the sign-in screen's password field.
    EXPECT_FALSE(signup->confirmPasswordField->replaceRange({9, 0}, QStringLiteral(" ")));
    pumpFor(300ms);
    EXPECT_TRUE(peer.requests().empty());
}

// Signing up does not sign in: the user is brought back to the sign-in screen with both fields
// filled, and "logged_in" stays unset or false.
TEST_F(SignInScreenTest, SignupSuccessReturnsToSignInAfterFiveSecondsWithBothFieldsFilled) {
    PortalPeer peer(R"({"SignUp": [{"body": {"Status": 0}}]})");
    launch(peer);
    auto& login = openSignIn();
    login.signupButtonDidTouch();
    advance(1.0);
    auto* signup = dynamic_cast<appsignin::SignupViewController*>(app_->navigationController()->topViewController());
    ASSERT_NE(signup, nullptr);
    signup->usernameField->setText(QStringLiteral("ada@example.org"));
    signup->passwordField->setText(QStringLiteral("secret123"));
    signup->confirmPasswordField->setText(QStringLiteral("secret123"));
    signup->signupButtonDidTouch();
    ASSERT_TRUE(pumpUntil([&] { return alertTitled("Successful") != nullptr; }));
    EXPECT_EQ(peer.services(), (std::vector<std::string>{"SignUp"}));
    // At 4.5 s the sign-up screen must still be up; at 4.5 + 1.5 = 6 s the five seconds are over
    // and there has been time for the pop to run.
    advance(4.5);
    EXPECT_NE(app_->navigationController()->topViewController(), &login);
    advance(1.5);
    EXPECT_EQ(app_->navigationController()->topViewController(), &login);
    EXPECT_EQ(login.usernameField->text(), QStringLiteral("ada@example.org"));
    EXPECT_EQ(login.passwordField->text(), QStringLiteral("secret123"));
    EXPECT_FALSE(defaults_->boolean("logged_in").value_or(false));
}

// Only the address is entered on the reset screen. The password that shows up afterwards is the
// one stored for that address before the launch, so the sign-in screen looks it up when the
// address is filled in.
TEST_F(SignInScreenTest, ResetReturnsAfterTwoSecondsWithTheAddressFilled) {
    PortalPeer peer(R"({"ForgotPassword": [{"body": {"Status": 0}}]})");
    appsignin::storePassword(QStringLiteral("ada@example.org"), QStringLiteral("kept1234"));
    launch(peer);
    auto& login = openSignIn();
    login.forgotButtonDidTouch();
    advance(1.0);
    auto* reset =
        dynamic_cast<appsignin::ForgotPasswordViewController*>(app_->navigationController()->topViewController());
    ASSERT_NE(reset, nullptr);
    reset->usernameField->setText(QStringLiteral("ada@example.org"));
    QTest::keyClick(reset->usernameField, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return alertTitled("Successful") != nullptr; }));
    EXPECT_EQ(peer.requests().front().body.value("UserID").toString(), QStringLiteral("ada@example.org"));
    advance(2.5);
    EXPECT_EQ(app_->navigationController()->topViewController(), &login);
    EXPECT_EQ(login.usernameField->text(), QStringLiteral("ada@example.org"));
    EXPECT_EQ(login.passwordField->text(), QStringLiteral("kept1234"));
}

// The sign-up screen is pushed straight onto the root, so there is no sign-in screen below it to
// go back to. The sign-up must then stay where it is and raise no success alert.
TEST_F(SignInScreenTest, SignupSuccessWithoutASignInScreenShowsNoAlert) {
    PortalPeer peer(R"({"SignUp": [{"body": {"Status": 0}}]})");
    launch(peer);
    auto signup = std::make_shared<appsignin::SignupViewController>();
    app_->navigationController()->pushViewController(signup, false);
    advance(0.5);
    signup->usernameField->setText(QStringLiteral("ada@example.org"));
    signup->passwordField->setText(QStringLiteral("secret123"));
    signup->confirmPasswordField->setText(QStringLiteral("secret123"));
    signup->signupButtonDidTouch();
    // There is no alert to wait for here. The user name written to the defaults is the sign that
    // the portal's answer has been handled; after that, 6 s go well past the five-second return.
    ASSERT_TRUE(pumpUntil([&] { return defaults_->string("username").has_value(); }));
    advance(6.0);
    EXPECT_EQ(alertTitled("Successful"), nullptr);
    EXPECT_EQ(app_->navigationController()->topViewController(), signup.get());
}

// Signing out brings back the local user's devices: a local camera is stored before the account
// signs in, the account's camera replaces it on the root, and either sign-out option (through the
// about screen's button and its question, against the portal fixture) returns the current user to
// the local one and the root to the local camera at once, without a new launch.
TEST_F(SignInScreenTest, SigningOutWithEitherOptionBringsBackTheLocalCameras) {
    struct Case {
        const char* name;
        bool removePassword;
    };
    const auto shows = [&](const char* deviceID) {
        for (const auto& line : apptest::standInRoot(*app_)->shownLines())
            if (line.contains(QString::fromLatin1(deviceID)))
                return true;
        return false;
    };
    for (const Case c : {Case{"keep the password", false}, Case{"remove the password", true}}) {
        SCOPED_TRACE(c.name);
        PortalPeer peer(kSignInScript);
        // The local user's own camera and group order.
        ASSERT_EQ(appcore::AppState::shared().currentUser(), appcore::AppState::kDefaultUser);
        auto local = std::make_shared<livelayout::ViewCellSetting>();
        local->deviceID = "LOCALCAM7";
        local->MAC = "LOCALCAM7";
        // Both cases use the same home, so the local group is emptied before the camera is saved
        // again for this pass.
        livelayout::LayoutSettingManager::removeAllViewCellSettingsForGroup("SingleCameraGroup");
        livelayout::LayoutSettingManager::addViewCellSettings({local}, "SingleCameraGroup");
        // perUserName() builds the key from the current user, which was asserted above to be the
        // local one. Setting this before launch() lets the root show the local camera from the
        // start.
        defaults_->set(appcore::AppState::shared().perUserName("CachedOrderedGroupItems"),
                       platform::Value(platform::Array{platform::Value("SingleCameraGroup")}));
        launch(peer);
        ASSERT_TRUE(shows("LOCALCAM7"));

        auto& login = openSignIn();
        login.usernameField->setText(QStringLiteral("ada@example.org"));
        login.passwordField->setText(QStringLiteral("secret123"));
        login.loginButtonDidTouch();
        ASSERT_TRUE(pumpUntil([&] { return layoutOnTop(); }));
        advance(1.0);
        EXPECT_EQ(appcore::AppState::shared().currentUser(), "ada@example.org");
        EXPECT_TRUE(shows("0002D1000001"));
        EXPECT_FALSE(shows("LOCALCAM7")) << "the account's root shows the local camera";

        auto& about = openAbout();
        ASSERT_TRUE(about.logoutButton->isVisible()) << "no way to sign out while signed in";
        click(*about.logoutButton);
        // The question fades in; its buttons are used once that is over.
        advance(appwidgets::QNTRAlertView::kFadeSeconds);
        ASSERT_NE(about.logoutAlert(), nullptr);
        if (c.removePassword)
            about.logoutAlert()->secondButtonDidTouch();
        else
            about.logoutAlert()->firstButtonDidTouch();
        // The portal's answer ends the sign-out; the pop back to the root then runs its course.
        ASSERT_TRUE(pumpUntil([&] { return app_->navigationController()->viewControllers().size() == 1u; }));
        advance(1.0);

        EXPECT_EQ(peer.services(), (std::vector<std::string>{"Login", "QueryCamera", "Logout"}));
        EXPECT_EQ(appcore::AppState::shared().currentUser(), appcore::AppState::kDefaultUser);
        EXPECT_TRUE(shows("LOCALCAM7")) << "the local camera is not back on the root";
        EXPECT_FALSE(shows("0002D1000001"));
        EXPECT_EQ(defaults_->boolean("logged_in"), false);
        // The options differ in what stays for the next sign-in: the first button keeps the user
        // name and the password, the second removes both. The user switch, the cleared flag and
        // the emptied auth collection are the same for both.
        EXPECT_EQ(defaults_->string("username"), c.removePassword ? "" : "ada@example.org");
        EXPECT_EQ(appsignin::storedPassword(QStringLiteral("ada@example.org")).has_value(), !c.removePassword);
        appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) { EXPECT_TRUE(auth.empty()); });

        // Signed out, the about screen offers no sign-out.
        auto& again = openAbout();
        EXPECT_FALSE(again.logoutButton->isVisible());
        EXPECT_TRUE(again.tutorialButton->isVisible());
    }
}

// After the camera list, device rolling is asked for every listed device with the credentials
// the list gave it, on both ways into the list (a typed sign-in, and a launch whose session is
// still alive). The real engine of the application delegate runs against a register server played
// from a script and the camera's routes on the route fixture, whose LAN route alone answers and
// only to the camera's own credentials: the camera's route is found there and its tile's facts
// come from that answer; the video server, which the register server does not know, is reported
// as such.
TEST_F(SignInScreenTest, CameraListAsksDeviceRollingForEveryListedDevice) {
    constexpr const char* kCamera = "0002D1000001";
    constexpr const char* kServer = "0002D1000030000N";
    struct Case {
        const char* name;
        bool liveSession;
    };
    for (const Case c : {Case{"typed sign-in", false}, Case{"launch with a live session", true}}) {
        SCOPED_TRACE(c.name);
        // Pins are process-wide. One left by another test for this camera ID would not fit the
        // certificate of the fixture started below.
        QNTR::TLSPinStore::instance().clear();
        testpeers::RouteFixtureOptions routes;
        routes.deviceID = kCamera;
        routes.auth = "basic";
        routes.user = "stationviewr";
        routes.password = "camPass1";
        routes.routes = {
            {"public", "status:404"}, {"relay", "status:404"}, {"other", "status:404"}, {"tunnel", "status:404"}};
        testpeers::RouteFixture fixture(routes);
        auto access = std::make_shared<rollingtest::ScriptedP2PAccess>();
        // Only the camera is made known here. The video server's ID is left out on purpose, so
        // asking for it has to end in the error checked further down.
        access->setCamera(kCamera, rollingtest::cameraOnFixture(fixture, kCamera));
        rollingSettings_ = {};
        rollingSettings_.p2p = access;
        // Short delays make the requests follow at once, and keep-alives are put off by an hour so
        // that none falls into the test.
        rollingSettings_.firstRequestDelay = 5ms;
        rollingSettings_.requestPeriod = 10ms;
        rollingSettings_.firstKeepAliveDelay = 1h;
        rollingSettings_.keepAlivePeriod = 1h;
        rollingSettings_.loopSleep = 2ms;
        // The host lies in a range reserved for documentation. The scripted access above plays the
        // register server, so this setting is needed just for launch() to create an engine.
        config_.set(platform::Config::kRegisterServer, "192.0.2.10:8443");

        PortalPeer peer(kSignInScript);
        if (c.liveSession) {
            defaults_->set("logged_in", platform::Value(true));
            defaults_->set("username", platform::Value("ada@example.org"));
            appsignin::storePassword(QStringLiteral("ada@example.org"), QStringLiteral("secret123"));
        }
        launch(peer);
        ASSERT_TRUE(app_->rolling().hasEngine());

        std::mutex mutex;
        std::map<std::string, std::int64_t> reported;  // device ID -> status of its latest report
        // Registered before the screen opens, because with a live session the screen starts the
        // query by itself and an early report could be missed. The handler and the waiting
        // condition share the map, so both take the lock.
        const auto token = center_.addObserver(std::string(approlling::DeviceRollingDelegate::kUpdateNotification),
                                               nullptr, nullptr, [&](const platform::Notification& n) {
                                                   std::lock_guard lock(mutex);
                                                   // A later report for the same device replaces the
                                                   // earlier one. A notification without an ID is filed
                                                   // under "-", so it cannot be taken for one of the
                                                   // two devices.
                                                   reported[n.userInfo["DeviceID"].asString().value_or("-")] =
                                                       n.userInfo["Status"].asInt64().value_or(-1);
                                               });
        if (c.liveSession) {
            platform::HTTPCookie cookie;
            cookie.name = "connect.sid";
            cookie.value = "s%3Alive";
            cookie.domain = "127.0.0.1";
            cookie.secure = true;
            jar_.setCookie(cookie);
            openSignIn();
        } else {
            auto& login = openSignIn();
            login.usernameField->setText(QStringLiteral("ada@example.org"));
            login.passwordField->setText(QStringLiteral("secret123"));
            login.loginButtonDidTouch();
        }
        ASSERT_TRUE(pumpUntil([&] { return layoutOnTop(); }));
        const bool bothReported = pumpUntil(
            [&] {
                std::lock_guard lock(mutex);
                return reported.count(kCamera) != 0 && reported.count(kServer) != 0;
            },
            60s);
        // The handler refers to the local map and mutex, so it has to be gone before a failing
        // assertion can leave this scope. From here on the map is read without the lock.
        center_.removeObserver(token);
        ASSERT_TRUE(bothReported) << "a listed device was never asked for";

        EXPECT_EQ(reported[kCamera], devices::eStatusOK);
        EXPECT_EQ(reported[kServer], devices::eGetCameraInfoError);
        // The credentials seen on the LAN route link the two halves of the flow: the name is from
        // the configuration and the password from the portal's camera list.
        const auto lan = fixture.waitForRequests("lan", 1);
        ASSERT_FALSE(lan.empty());
        EXPECT_EQ(lan.back().user, "stationviewr");
        EXPECT_EQ(lan.back().password, "camPass1");
        // The other four routes answer 404, so LAN is the one that can win. The port must be that
        // of the fixture's LAN route, not of another one.
        const auto route = app_->rolling().rollingInfoOfDeviceID(kCamera);
        EXPECT_EQ(route->rollingType, devices::eLAN);
        EXPECT_EQ(route->IP, "127.0.0.2");
        EXPECT_EQ(route->httpsPort, fixture.port("lan"));
        appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& cameras) {
            const platform::Value* entry = cameras.find(std::string_view(kCamera));
            ASSERT_NE(entry, nullptr);
            ASSERT_NE(entry->object<devices::CameraInfo>(), nullptr);
            EXPECT_EQ(entry->object<devices::CameraInfo>()->RefName, "route-lan")
                << "the tile's facts are not the route's";
        });
        // The camera's screens look the record up as for any tile, and the camera has no
        // connection record: they name and model it as the camera's answer does, and the saved
        // camera facts say the same.
        const auto shown = devices::CameraInfo::cameraInfoOfDeviceID(std::string(kCamera), std::string(kCamera));
        ASSERT_NE(shown, nullptr) << "the camera's screen finds no record and shows \"Unknown\"";
        EXPECT_EQ(shown->RefName, "route-lan");
        EXPECT_EQ(shown->Model, "RF100");
        EXPECT_EQ(devices::CameraDataManager::refNameForDeviceID(kCamera), "route-lan");
        EXPECT_EQ(devices::CameraDataManager::modelForDeviceID(kCamera), "RF100");

        // The next case meets a camera of its own under the same ID (the fixture makes a new
        // certificate at every start): the pin this one kept by the camera's ID would refuse it.
        // The user's pins of cloud cameras start empty again, as for an account that never met it.
        EXPECT_EQ(livestore::SaveLoadManager::savePlistFrom(platform::Dictionary{}, devices::cloudPinFilename(), true),
                  livestore::StoreStatus::Ok);
        // The peer, the route fixture and the observer's data are locals of this pass. The
        // delegate with its engine is taken down while the two fixtures still run, and the pins
        // are cleared after that so that the engine cannot add one again.
        app_.reset();
        login_.reset();
        QNTR::TLSPinStore::instance().clear();
        // The register server's address and the collections are kept in the singleton. They are
        // emptied so that the second case has to obtain the route and the camera's facts anew
        // instead of passing on what the first one left.
        appcore::AppState::shared().setRegisterServerIP(std::nullopt);
        appcore::AppState::shared().withCollections([](auto& a, auto& b, auto& d) {
            a = {};
            b = {};
            d = {};
        });
    }
}

}  // namespace
