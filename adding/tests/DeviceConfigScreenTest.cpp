// The configuration screen on Qt's offscreen platform against the CGI test camera and the TAVU
// test server: the apply sequence, the retry with the other authentication, renames and their
// refusals, the substation rebuild, completions the screen did not ask for, the bound, and the
// form's fields (HTTPS port, substation locks, typing limits).
#include "DeviceConfigViewController.h"

#include "AddingLog.h"
#include "UITestSupport.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "QNTRModalProgressView.h"
#include "LayoutSettingManager.h"
#include "ServerDataManager.h"
#include "TempHome.h"
#include "TLSPinStore.h"
#include "TextLegibility.h"
#include "ViewCellSetting.h"

#include "platform/ui/Banner.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Theme.h"
#include "testpeers/CgiCamera.h"
#include "testpeers/TavuServer.h"
#include "LogCapture.h"

#include <mutex>

namespace {

using namespace adding;
using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using platform::Dictionary;
using platform::Value;
using testpeers::TavuAnswer;

// The IDs are fixed so that the helpers, the stored records, the live facts and the assertions
// refer to the same two devices without passing an ID around.
constexpr const char* kCamera = "6f1d2c3b-0000-4000-8000-00000000c001";
constexpr const char* kServer = "6f1d2c3b-0000-4000-8000-00000000d001";

// Each test stores its records and facts first, calls `open`, changes fields, and starts an apply
// or posts a completion. The outcome is read from the screen's counters, from the records and from
// the requests that the test peer received. Records, collectors and application state are shared
// singletons, so set-up and tear-down have to leave them clean for the next test.
class DeviceConfigTest : public uitest::UITest {
protected:
    // The base set-up runs first. The record classes are registered and the user and key are set
    // here, before a test body stores or reads its first record.
    void SetUp() override {
        UITest::SetUp();
        appwidgets::loadResources();
        devices::registerDeviceRecordClasses();
        livelayout::registerLayoutRecordClasses();
        appcore::AppState::shared().setCurrentUser("Dana");
        appcore::AppState::shared().setEncryptKey("Qwertyu12345678");
        // The callback appends under the lock because a log line may be written by a thread other
        // than the one running the test.
        addingLog_ = std::make_unique<testsupport::LogCapture>(std::vector<std::string>{"adding"},
                                                               [this](const std::string& line) {
                                                                   std::lock_guard<std::mutex> hold(logLock_);
                                                                   log_.push_back(line);
                                                               });
    }

    // The collectors are cancelled before the screen goes, so that no request still under way
    // reports to a screen being torn down. The log capture is dropped after the base tear-down and
    // so still takes the lines written during it. The live camera facts and the current user
    // outlive the fixture and are put back by hand.
    void TearDown() override {
        devices::BatchCameraInfoCollector::sharedObject().cancel();
        devices::BatchServerInfoCollector::sharedObject().cancel();
        screen_.reset();
        nav_.reset();
        UITest::TearDown();
        addingLog_.reset();
        appcore::AppState::shared().withCameraInfoCollection([](Dictionary& live) { live.clear(); });
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    }

    // The defaults are the credentials stored before the edit. Tests that type other ones can then
    // tell from the record whether the apply stored them. A failed ASSERT in this helper leaves
    // the helper only, and the calling test carries on.
    static void addCamera(std::uint16_t port, const std::string& user = "admin", const std::string& password = "old") {
        ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = port;
        record.username = user;
        record.password = password;
        record.deviceType = ConnectionInfo::kCamera;
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record, kCamera));
    }

    // The facts go into the live collection, not into the stored record. The form takes the
    // camera's name and its reported ports from there; without this call the name field comes up
    // empty, and an apply stops at the name check.
    static void setCameraFacts(const std::string& name, std::int64_t http, std::int64_t https) {
        auto camera = std::make_shared<devices::CameraInfo>();
        camera->RefName = name;
        camera->Port = http;
        camera->HTTPSPort = https;
        appcore::AppState::shared().withCameraInfoCollection(
            [&](Dictionary& live) { live.set(kCamera, Value(camera)); });
    }

    // A server needs two entries, the connection record and its name. The record is its own owner,
    // which sets it apart from the substations that carry this ID as their owner. `useNTLM`
    // decides which authentication the first request uses.
    static void addServer(std::uint16_t port, bool useNTLM = false, const std::string& password = "tavu secret") {
        ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = port;
        record.username = "admin";
        record.password = password;
        record.deviceType = ConnectionInfo::kVideoServer;
        record.ownerDeviceID = kServer;
        record.useNTLM = useNTLM;
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record, kServer));
        ASSERT_TRUE(devices::ServerDataManager::addRefName("Lobby", "TV-Station", "QT100", kServer));
    }

    // Requires `addServer` to have run, since the owner's record is both read and written back.
    static void addSubstation(const std::string& id, const std::string& station) {
        auto owner = ConnectionInfoManager::connectionInfoForDeviceID(kServer);
        ASSERT_TRUE(owner);
        // Copying the owner gives the substation the server's address, port, credentials and owner
        // ID. The fields set next turn the copy into a substation, and the two emptied lists keep
        // it from inheriting the owner's children.
        ConnectionInfo sub = *owner;
        sub.isSubstation = true;
        sub.substationID = station;
        sub.parentSubstationIDs = std::vector<std::string>{};
        sub.childSubstationIDs = std::vector<std::string>{};
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(sub, id));
        auto children = owner->childSubstationIDs.value_or(std::vector<std::string>{});
        children.push_back(station);
        // The link is kept on both sides: the substation holds its own station ID, and the owner
        // lists that ID among its children. Storing under the same ID again replaces the owner's
        // record.
        owner->childSubstationIDs = children;
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(*owner, kServer));
    }

    // The substation records of the server, each written out with what it stores.
    static std::vector<std::string> substationRecords() {
        // The records become plain text so that a state before and one after can be compared as a
        // whole and a difference can be read in the failure message. A missing value is written as
        // "-".
        std::vector<std::string> out;
        for (const std::string& id : ConnectionInfoManager::allDeviceIDsOfSubstationForOwner(kServer)) {
            const auto r = ConnectionInfoManager::connectionInfoForDeviceID(id);
            std::string line =
                id + " " + r->substationID.value_or("-") + " " + r->IP.value_or("-") + ":" + std::to_string(r->port);
            for (const auto& c : r->childSubstationIDs.value_or(std::vector<std::string>{}))
                line += " child " + c;
            out.push_back(line);
        }
        // Sorting makes the comparison independent of the order in which the store lists the IDs.
        std::sort(out.begin(), out.end());
        return out;
    }

    // One tile that points at a device is enough to make the group non-empty, which is what the
    // tests on clearing and keeping groups start from.
    static void setGroup(const std::string& group, const std::string& deviceID) {
        auto tile = std::make_shared<livelayout::ViewCellSetting>();
        tile->deviceID = deviceID;
        tile->MAC = "0002D1000001";
        tile->channel = 1;
        platform::Array row;
        row.push_back(Value(tile));
        ASSERT_EQ(livelayout::LayoutSettingManager::saveLayoutSetting(row, group), livelayout::LayoutStatus::Ok);
    }

    // The screen is pushed on top of a bare root controller, so it can be popped again and has a
    // screen beneath it. The returned reference is good only while `screen_` holds this object; a
    // test that opens a second screen must not go on using the first reference.
    DeviceConfigViewController& open(const std::string& id, DeviceConfigServices services = {},
                                     QSize windowSize = {320, 568}) {
        platform::ui::Window& window = makeWindow(windowSize);
        window_ = &window;
        // `nav_` and `screen_` keep shared ownership of the controllers, so a test can still look
        // at the screen after it has been popped.
        nav_ = std::make_shared<platform::ui::NavigationController>(std::make_shared<platform::ui::ViewController>());
        window.setRootViewController(nav_);
        settle();
        screen_ = std::make_shared<DeviceConfigViewController>(id, std::move(services));
        nav_->pushViewController(screen_, false);
        settle();
        // The fields are laid out before the test measures, clicks or types, and the second
        // settling handles the events which that layout causes.
        screen_->layoutIfNeeded();
        settle();
        return *screen_;
    }

    // Replaces the whole text in one step. The typing limits have a test of their own that goes
    // through `replaceRange`.
    static void type(appwidgets::QNTRTextField* field, const std::string& text) {
        ASSERT_NE(field, nullptr);
        field->setText(QString::fromStdString(text));
    }

    // Runs the apply and waits for its ending.
    bool applyAndWait(DeviceConfigViewController& screen) {
        // An apply turned down by the input check never starts, so the wait ends at once and the
        // result is still true. The return value therefore says only that nothing is running any
        // more; the caller has to check successes, alerts or banners itself.
        screen.applyButtonDidTouch();
        return pumpUntil([&] { return !screen.isApplying(); }, std::chrono::seconds(40));
    }

    std::vector<std::string> log() {
        // Returns a copy taken under the lock, so the caller can walk through the lines while new
        // ones arrive.
        std::lock_guard<std::mutex> hold(logLock_);
        return log_;
    }

    // Declared first, so of these members it is destroyed last: the temporary home remains until
    // the screen and the log capture are gone.
    platformtest::TempHome home_;
    // Not owned here; it points at the window made by the latest `open`.
    platform::ui::Window* window_ = nullptr;
    std::shared_ptr<platform::ui::NavigationController> nav_;
    std::shared_ptr<DeviceConfigViewController> screen_;
    std::mutex logLock_;
    std::vector<std::string> log_;
    // Declared after the lock and the lines because its callback uses both. Members are destroyed
    // in reverse order, so the capture ends before they do.
    std::unique_ptr<testsupport::LogCapture> addingLog_;
};

// ---- Camera ------------------------------------------------------------------------------------

TEST_F(DeviceConfigTest, CameraApplyAsksWithTheNewCredentialsStoresThemAndRenames) {
    // The camera accepts only the pair typed below, while the record starts with "admin" and
    // "old". Success is therefore possible only if the request uses the form's credentials instead
    // of the stored ones.
    testpeers::CgiCamera camera({.user = "operator", .password = "new pass"});
    addCamera(camera.httpPort());
    setCameraFacts("Old name", camera.httpPort(), camera.httpsPort());
    DeviceConfigViewController& screen = open(kCamera);
    EXPECT_EQ(screen.visibleSet().nameField->text(), QStringLiteral("Old name"));

    // The name holds a quote-free mix of spaces, an ampersand and a closing tag. It has to reach
    // the camera character for character, and the check on the rename request looks for it inside
    // double quotes.
    const std::string newName = "Front & </RefName> door";
    type(screen.visibleSet().nameField, newName);
    type(screen.visibleSet().usernameField, "operator");
    type(screen.visibleSet().passwordField, "new pass");
    // The button is pressed without waiting, because the foreign completions below have to arrive
    // while the information request is still open.
    screen.applyButtonDidTouch();
    // A completion for another device, and a malformed one, while the apply waits: nothing moves.
    platform::NotificationCenter::defaultCenter().post(
        devices::BatchCameraInfoCollector::kCameraInfoCollectCompleted, nullptr,
        Dictionary{{"DeviceID", Value(std::string("someone-else"))}, {"Status", Value(std::int64_t{200})}});
    // Malformed in two ways: the device ID is a number instead of a string, and the status is
    // absent.
    platform::NotificationCenter::defaultCenter().post(devices::BatchCameraInfoCollector::kCameraInfoCollectCompleted,
                                                       nullptr, Dictionary{{"DeviceID", Value(std::int64_t{7})}});
    // Runs what the two posts put on the queue. One outstanding request afterwards means that
    // neither was counted as the camera's answer.
    queue().runPending();
    EXPECT_TRUE(screen.isApplying());
    EXPECT_EQ(screen.job().outstandingCount(), 1U);
    bool reasonLogged = false;
    for (const std::string& line : log())
        reasonLogged = reasonLogged || line.find("ignored") != std::string::npos;
    EXPECT_TRUE(reasonLogged) << "the malformed completion is ignored with a reason";
    ASSERT_TRUE(pumpUntil([&] { return !screen.isApplying(); }, std::chrono::seconds(40)));

    EXPECT_EQ(screen.successEndings(), 1);
    EXPECT_EQ(screen.alertsShown(), 0) << screen.lastAlertMessage().toStdString();
    const auto record = ConnectionInfoManager::connectionInfoForDeviceID(kCamera);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->username, "operator");
    EXPECT_EQ(record->password, "new pass");
    // The information request went out with the new credentials, then the rename.
    bool askedAsOperator = false;
    // One match is enough, since requests without a user can stand beside the authenticated one.
    for (const auto& r : camera.requestsTo("/cgi-bin/viewer/getparam.cgi"))
        askedAsOperator = askedAsOperator || r.user == "operator";
    EXPECT_TRUE(askedAsOperator) << camera.stdoutText();
    // Filtering by user leaves the authenticated requests, and there must be exactly one: a rename
    // sent twice would fail here.
    std::vector<testpeers::CgiRequest> renames;  // the challenge's first try carries no credentials
    for (const auto& r : camera.requestsTo("/cgi-bin/admin/setparam.cgi"))
        if (r.user == "operator")
            renames.push_back(r);
    ASSERT_EQ(renames.size(), 1U) << camera.stdoutText();
    EXPECT_NE(renames[0].params.find("\"Front & </RefName> door\""), std::string::npos) << renames[0].params;
    // The new password may show up neither in the camera's output nor in a captured log line.
    EXPECT_EQ(camera.stdoutText().find("new pass"), std::string::npos);
    for (const std::string& line : log())
        EXPECT_EQ(line.find("new pass"), std::string::npos) << line;
}

// The success overlay of a finished apply goes away by itself after a delay. This test begins a
// second apply inside that delay, when the overlay on show belongs to the new apply and must
// survive the old dismissal.
TEST_F(DeviceConfigTest, ASuccessOverlayDismissalSparesTheNextApplysOverlay) {
    testpeers::CgiCamera camera;
    // Its parameter request stays unanswered, which keeps the second apply waiting for as long as
    // the test looks at the overlay.
    testpeers::CgiCamera silent({.scripts = {{"/cgi-bin/viewer/getparam.cgi", "silent"}}});
    addCamera(camera.httpPort(), "admin", "cam secret");
    setCameraFacts("Cam", camera.httpPort(), camera.httpsPort());
    DeviceConfigViewController& screen = open(kCamera);
    ASSERT_TRUE(applyAndWait(screen));
    ASSERT_EQ(screen.successEndings(), 1) << screen.lastAlertMessage().toStdString();
    // At once an apply to another port, whose camera never answers.
    type(screen.visibleSet().portField, std::to_string(silent.httpPort()));
    screen.applyButtonDidTouch();
    ASSERT_TRUE(screen.isApplying());
    // Moves the queue's clock on, so the first apply's delayed dismissal gets its turn without a
    // real wait.
    advance(1.5);
    EXPECT_TRUE(appwidgets::QNTRModalProgressView::sharedView()->isVisible()) << "the overlay of the waiting apply";
}

// The information request comes before anything is stored. When it is refused, the record keeps
// its old user name and password and no rename goes out, although both credential fields were
// edited.
TEST_F(DeviceConfigTest, CameraRefusingTheCredentialsKeepsTheRecord) {
    testpeers::CgiCamera camera({.user = "operator", .password = "new pass"});
    addCamera(camera.httpPort());
    setCameraFacts("Cam", camera.httpPort(), camera.httpsPort());
    DeviceConfigViewController& screen = open(kCamera);
    type(screen.visibleSet().usernameField, "operator");
    type(screen.visibleSet().passwordField, "wrong");
    ASSERT_TRUE(applyAndWait(screen));
    EXPECT_EQ(screen.lastAlertMessage(), QStringLiteral("user_name_or_password_is_incorrect"));
    EXPECT_EQ(screen.visibleSet().passwordField->style(), 2);  // highlighted
    const auto record = ConnectionInfoManager::connectionInfoForDeviceID(kCamera);
    EXPECT_EQ(record->username, "admin");
    EXPECT_EQ(record->password, "old");
    EXPECT_TRUE(camera.requestsTo("/cgi-bin/admin/setparam.cgi").empty());
}

// Here the refusal comes one step later. The information request succeeds and the credentials are
// stored, then the rename is answered with 400. The stored change is not rolled back, and the
// alert speaks of the renaming alone.
TEST_F(DeviceConfigTest, CameraRenameRefusedKeepsTheNewCredentials) {
    testpeers::CgiCamera camera(
        {.user = "operator", .password = "new pass", .scripts = {{"/cgi-bin/admin/setparam.cgi", "status:400"}}});
    addCamera(camera.httpPort());
    setCameraFacts("Cam", camera.httpPort(), camera.httpsPort());
    DeviceConfigViewController& screen = open(kCamera);
    type(screen.visibleSet().nameField, "Renamed");
    type(screen.visibleSet().usernameField, "operator");
    type(screen.visibleSet().passwordField, "new pass");
    ASSERT_TRUE(applyAndWait(screen));
    EXPECT_EQ(screen.lastAlertMessage(), QStringLiteral("this_device_doesnt_support_renaming"));
    const auto record = ConnectionInfoManager::connectionInfoForDeviceID(kCamera);
    EXPECT_EQ(record->username, "operator");
    EXPECT_EQ(record->password, "new pass");
}

TEST_F(DeviceConfigTest, ADeviceThatNeverAnswersEndsAtTheBound) {
    testpeers::CgiCamera camera({.scripts = {{"/cgi-bin/viewer/getparam.cgi", "silent"}}});
    addCamera(camera.httpPort(), "admin", "cam secret");
    setCameraFacts("Cam", camera.httpPort(), camera.httpsPort());
    DeviceConfigServices services;
    // Short enough to be passed by moving the clock by six seconds below, and set through the
    // services so that the screen's own default plays no part.
    services.bound = std::chrono::seconds(5);
    DeviceConfigViewController& screen = open(kCamera, services);
    screen.applyButtonDidTouch();
    // Waits in real time until the request has reached the camera. Only then is the clock moved,
    // so the ending comes from a missing answer and not from a request that was never sent.
    ASSERT_EQ(camera.waitForRequests(1, std::chrono::seconds(20)).size(), 1U);
    queue().runPending();
    EXPECT_TRUE(screen.isApplying());
    advance(6.0);
    EXPECT_FALSE(screen.isApplying());
    EXPECT_EQ(screen.lastAlertMessage(), QStringLiteral("failed_connecting_to_device"));
    EXPECT_EQ(ConnectionInfoManager::connectionInfoForDeviceID(kCamera)->port, camera.httpPort());
}

// A camera over HTTPS whose certificate is no longer the one pinned for its address: the apply
// sends it nothing and says that the certificate changed, not that the camera cannot be reached.
TEST_F(DeviceConfigTest, ACameraWhoseCertificateChangedIsToldSoAndSentNothing) {
    testpeers::CgiCamera camera;
    ConnectionInfo record;
    record.IP = "127.0.0.1";
    // The record uses the HTTPS port together with `useHTTPS`; the pin stored below is looked up
    // by this same address and port.
    record.port = camera.httpsPort();
    record.useHTTPS = true;
    record.username = "admin";
    record.password = "cam secret";
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record, kCamera));
    setCameraFacts("Cam", camera.httpPort(), camera.httpsPort());
    // Sixty-four times "a" has the length of a SHA-256 fingerprint in hexadecimal but does not
    // match the camera's certificate, so the connection meets a pin that differs.
    ASSERT_TRUE(QNTR::TLSPinStore::instance().pin("127.0.0.1", camera.httpsPort(), std::string(64, 'a')));
    DeviceConfigViewController& screen = open(kCamera);
    // Checked before the apply: with plain HTTP in the form the certificate would play no part,
    // and the checks below would say nothing about the pin.
    ASSERT_TRUE(screen.useHTTPS) << "the form shows the record's scheme";
    ASSERT_TRUE(applyAndWait(screen));
    EXPECT_EQ(screen.lastAlertMessage(), QStringLiteral("device_certificate_changed"));
    EXPECT_TRUE(camera.requests().empty()) << "nothing reached the camera";
    EXPECT_EQ(ConnectionInfoManager::connectionInfoForDeviceID(kCamera)->password, "cam secret");
    // The pin store is one instance for the whole process. A pin left behind would also apply to a
    // later test whose camera happened to get the same port.
    QNTR::TLSPinStore::instance().remove("127.0.0.1", camera.httpsPort());
}

// ---- Server ------------------------------------------------------------------------------------

TEST_F(DeviceConfigTest, NtlmOnlyServerIsAskedAgainWithNtlmWhichIsThenStored) {
    // The record says digest while the server takes only NTLM. The path is a first request with
    // digest, a 401, one retry with NTLM that is accepted, and then the record stored with the
    // method that worked.
    testpeers::TavuServer server({.auth = "ntlm"});
    addServer(server.httpPort(), false);
    DeviceConfigViewController& screen = open(kServer);
    ASSERT_TRUE(applyAndWait(screen));
    EXPECT_EQ(screen.alertsShown(), 0) << screen.lastAlertMessage().toStdString();
    EXPECT_EQ(screen.successEndings(), 1);
    EXPECT_TRUE(ConnectionInfoManager::connectionInfoForDeviceID(kServer)->useNTLM);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The very first request must still use digest, because the stored flag decides where the
    // exchange starts.
    EXPECT_EQ(requests.front().authType, "digest");
    bool ntlm = false;
    for (const auto& r : server.authenticatedRequests())
        ntlm = ntlm || r.auth == "NTLM";
    EXPECT_TRUE(ntlm);
}

// With a wrong password both methods fail, so the 401 after the retry is final. `tryNTLM` returns
// to the stored false, which gives the next apply the same two attempts, and the record is left
// alone.
TEST_F(DeviceConfigTest, NtlmOnlyServerRefusingTwiceShowsTheCredentialAlertAndStartsOverWithDigest) {
    testpeers::TavuServer server({.auth = "ntlm"});
    addServer(server.httpPort(), false, "wrong");
    DeviceConfigViewController& screen = open(kServer);
    ASSERT_TRUE(applyAndWait(screen));
    EXPECT_EQ(screen.lastAlertMessage(), QStringLiteral("user_name_or_password_is_incorrect"));
    EXPECT_FALSE(screen.tryNTLM);
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(kServer)->useNTLM);
}

// A refused rename must end the apply between storing and rebuilding. The server's edited password
// is kept by then, but the substation records and their groups, which a rebuild would replace,
// have to look as they did before.
TEST_F(DeviceConfigTest, ServerRenameRefusalsLeaveSubstationRecordsAndGroupsAsTheyWere) {
    struct Case {
        const char* what;
        TavuAnswer answer;
        const char* message;
    };
    // The third row refuses inside the reply body instead of through an HTTP status, and still has
    // to lead to the same message as 401.
    const std::vector<Case> cases = {
        {"400", TavuAnswer{std::nullopt, 400}, "this_device_doesnt_support_renaming"},
        {"401", TavuAnswer{std::nullopt, 401}, "obtain_authorization_before_editing_device_name"},
        {"refusal code", TavuAnswer{std::string("<Reply><Code>80260004</Code></Reply>")},
         "obtain_authorization_before_editing_device_name"},
        {"500", TavuAnswer{std::nullopt, 500}, "failed_connecting_to_device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testpeers::TavuServer server({.auth = "none", .scenario = {{"UpdStationName", c.answer}}});
        // Each round writes the server record anew under the same ID, so the password "changed"
        // from the round before is not carried over.
        addServer(server.httpPort());
        addSubstation("sub-a", "5");
        setGroup("sub-a", "sub-a");
        setGroup(kServer, kServer);
        // Both snapshots are taken before the screen opens, so a change made by opening it would
        // show up as well as one made by the apply.
        const auto before = substationRecords();
        const auto groupBefore = livelayout::LayoutSettingManager::allDeviceIDsForGroup("sub-a");
        DeviceConfigViewController& screen = open(kServer);
        type(screen.visibleSet().nameField, "Hall");
        type(screen.visibleSet().passwordField, "changed");
        ASSERT_TRUE(applyAndWait(screen));
        EXPECT_EQ(screen.lastAlertMessage(), QString::fromLatin1(c.message));
        EXPECT_EQ(ConnectionInfoManager::connectionInfoForDeviceID(kServer)->password, "changed");
        EXPECT_EQ(substationRecords(), before);
        EXPECT_EQ(livelayout::LayoutSettingManager::allDeviceIDsForGroup("sub-a"), groupBefore);
        // Address and port unchanged: the server's own group stays.
        EXPECT_FALSE(livelayout::LayoutSettingManager::isAllEmptyForGroup(kServer));
        // Lets go of the screen and its navigation before the round's test server is destroyed and
        // before `open` makes the next pair.
        screen_.reset();
        nav_.reset();
        settle();
    }
}

// Two servers run, and the form is moved from the port of one to the port of the other. The tiles
// in the group belong to the old place, so the group is emptied once the new place has answered.
TEST_F(DeviceConfigTest, AServerMovedToAnotherPortHasItsGroupEmptied) {
    testpeers::TavuServer before({.auth = "none"});
    testpeers::TavuServer after({.auth = "none"});
    addServer(before.httpPort());
    setGroup(kServer, kServer);
    DeviceConfigViewController& screen = open(kServer);
    type(screen.visibleSet().portField, std::to_string(after.httpPort()));
    ASSERT_TRUE(applyAndWait(screen));
    EXPECT_EQ(screen.successEndings(), 1) << screen.lastAlertMessage().toStdString();
    EXPECT_EQ(ConnectionInfoManager::connectionInfoForDeviceID(kServer)->port, after.httpPort());
    EXPECT_TRUE(livelayout::LayoutSettingManager::isAllEmptyForGroup(kServer));
    // The information request must already go to the port that was typed. One request at the old
    // server would mean that the stored record had been used.
    EXPECT_TRUE(before.requests().empty());
}

TEST_F(DeviceConfigTest, ServerRenameReachesTheServerEscapedAndRebuildsTheTree) {
    // The answers form a tree: the root lists 5 and 6, station 5 lists 7, and stations 6 and 7
    // list none. The key after "@" is the path to the station asked, so 7 is found under
    // "S_{5}/S_{7}". Walking the tree to its end gives the three records expected below.
    testpeers::TavuServer server(
        {.auth = "none",
         .scenario = {
             {"GetTopology", TavuAnswer{std::string("<R><Topology><Node><Entry><Name>S_{5}</Name></Entry>"
                                                    "<Entry><Name>S_{6}</Name></Entry></Node></Topology></R>")}},
             {"GetTopology@S_{5}",
              TavuAnswer{std::string("<R><Topology><Node><Entry><Name>S_{7}</Name></Entry></Node></Topology></R>")}},
             {"GetTopology@S_{6}", TavuAnswer{std::string("<R><Topology></Topology></R>")}},
             {"GetTopology@S_{5}/S_{7}", TavuAnswer{std::string("<R><Topology></Topology></R>")}}}});
    addServer(server.httpPort());
    DeviceConfigViewController& screen = open(kServer);
    // The name contains a closing tag and an ampersand. Put into the XML request as it stands, it
    // would end the element early; escaped, it comes out of the server's parser whole.
    type(screen.visibleSet().nameField, "A</RefName>&B");
    ASSERT_TRUE(applyAndWait(screen));
    EXPECT_EQ(screen.alertsShown(), 0) << screen.lastAlertMessage().toStdString();
    EXPECT_EQ(screen.successEndings(), 1);
    // Comparing with a list of one also proves that the rename was sent once. The "s_" belongs to
    // the form sent to the server, and the name stored locally does not have it.
    EXPECT_EQ(server.renames(), std::vector<std::string>{"s_A</RefName>&B"});
    EXPECT_EQ(devices::ServerDataManager::refNameForDeviceID(kServer), "A</RefName>&B");
    EXPECT_EQ(ConnectionInfoManager::allDeviceIDsOfSubstationForOwner(kServer).size(), 3U);
    // A finished rebuild leaves no substation waiting to be asked.
    EXPECT_EQ(screen.queuedSubstationCount(), 0);
}

// The information request never gets a usable answer, so the apply has to end through its limited
// number of resends. Nothing has been accepted at that point, and the edited password is not
// stored.
TEST_F(DeviceConfigTest, AServerThatKeepsResettingEndsTheApplyAsAFailure) {
    testpeers::TavuServer server({.auth = "none", .scenario = {{"GetServerInfo", TavuAnswer{std::nullopt, 200, 100}}}});
    addServer(server.httpPort());
    DeviceConfigServices services;
    // An hour is far beyond the clock moves made below, which keeps the bound from ending the
    // apply first and hiding the resend limit.
    services.bound = std::chrono::hours(1);  // the resends end it, not the bound
    DeviceConfigViewController& screen = open(kServer, services);
    type(screen.visibleSet().passwordField, "changed");
    screen.applyButtonDidTouch();
    // The resends wait on the main queue's clock: move it on while the server resets.
    ASSERT_TRUE(pumpUntil(
        [&] {
            // Each pass moves the clock by only a tenth of a second, so the server has real time
            // to reset a connection before the next resend falls due.
            advance(0.1);
            return !screen.isApplying();
        },
        std::chrono::seconds(60)));
    // Tells the two endings apart: both show the same alert, and only this flag says that the
    // bound was not the cause.
    EXPECT_FALSE(screen.job().hasTimedOut());
    EXPECT_EQ(screen.lastAlertMessage(), QStringLiteral("failed_connecting_to_device"));
    // The request and three resends; Qt's transport may itself send each once more when the
    // connection closes before any answer.
    EXPECT_GE(server.requests().size(), 4U);
    EXPECT_LE(server.requests().size(), 8U);
    EXPECT_EQ(ConnectionInfoManager::connectionInfoForDeviceID(kServer)->password, "tavu secret");
}

// The update button starts at the rebuild and skips the information request and the rename. The
// stored station 4 is missing from the server's topology, which lists only 5, so the old record
// has to go and a new one has to appear.
TEST_F(DeviceConfigTest, UpdateRebuildsTheSubstationsAloneAndATopologyWhileIdleChangesNothing) {
    testpeers::TavuServer server(
        {.auth = "none",
         .scenario = {{"GetTopology", TavuAnswer{std::string("<R><Topology><Node><Entry><Name>S_{5}</Name></Entry>"
                                                             "</Node></Topology></R>")}},
                      {"GetTopology@S_{5}", TavuAnswer{std::string("<R><Topology></Topology></R>")}}}});
    addServer(server.httpPort());
    addSubstation("stale-sub", "4");
    DeviceConfigViewController& screen = open(kServer);
    screen.updateButtonDidTouch();
    EXPECT_TRUE(screen.isApplying());
    ASSERT_TRUE(pumpUntil([&] { return !screen.isApplying(); }, std::chrono::seconds(40)));
    EXPECT_EQ(screen.successEndings(), 1);
    const auto subs = ConnectionInfoManager::allDeviceIDsOfSubstationForOwner(kServer);
    ASSERT_EQ(subs.size(), 1U);
    EXPECT_EQ(ConnectionInfoManager::connectionInfoForDeviceID(subs[0])->substationID, "5");
    // Requests that carry tunnel headers are meant for a substation. Among those without them,
    // which address the server itself, there must be no information request, and a rename may
    // appear in neither group.
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.body.find("UpdStationName"), std::string::npos);
        if (!r.tunnelHeaders.has_value()) {  // the substation's own facts are asked, the server's are not
            EXPECT_EQ(r.body.find("GetServerInfo"), std::string::npos) << "the server itself is not asked again";
        }
    }
    // The same answer again, heard while idle: nothing moves.
    const std::size_t asked = server.requests().size();
    // The notification has the right device ID and a good status, so nothing in it gives a reason
    // to turn it down. The only ground left for ignoring it is that no apply is running.
    platform::NotificationCenter::defaultCenter().post(
        devices::BatchServerInfoCollector::kServerTopologyCollectCompleted, nullptr,
        Dictionary{{"DeviceID", Value(std::string(kServer))}, {"Status", Value(std::int64_t{200})}});
    queue().runPending();
    EXPECT_FALSE(screen.isApplying());
    EXPECT_EQ(screen.successEndings(), 1);
    // The request count matters as much as the screen's state: a rebuild started by mistake would
    // show up first as new topology requests.
    EXPECT_EQ(server.requests().size(), asked);
}

// The form has two sets of fields, one for each orientation. Turning the window must carry over
// the texts and the marks, and the apply must then read the set on show.
TEST_F(DeviceConfigTest, RotationHandsTextsAndLooksToTheOtherSetWhichTheApplyReads) {
    testpeers::CgiCamera camera;
    addCamera(camera.httpPort(), "admin", "cam secret");
    setCameraFacts("Cam", camera.httpPort(), camera.httpsPort());
    DeviceConfigViewController& screen = open(kCamera);
    ASSERT_NE(screen.landscape.container, nullptr);
    EXPECT_EQ(&screen.visibleSet(), &screen.portrait);
    // Port 0 is turned down by the input check, which marks the field without involving the
    // camera. That mark is what the rotation has to carry across.
    type(screen.portrait.portField, "0");
    screen.applyButtonDidTouch();
    EXPECT_EQ(screen.lastBannerKey(), QStringLiteral("please_input_the_port_value_from_1_to_65535"));
    type(screen.portrait.nameField, "Typed in portrait");
    // Both the orientation and the size are changed, and the screen is then settled and laid out
    // again before the visible set is compared.
    window_->setOrientation(platform::ui::Orientation::LandscapeLeft);
    window_->resize(568, 320);
    settle();
    screen.layoutIfNeeded();
    settle();
    ASSERT_EQ(&screen.visibleSet(), &screen.landscape);
    EXPECT_EQ(screen.landscape.nameField->text(), QStringLiteral("Typed in portrait"));
    EXPECT_EQ(screen.landscape.portField->style(), 2);  // the highlight came along
    // The correction is typed into the landscape set, while 0 was the last text typed into the
    // portrait one. If the apply read the wrong set it could stop at the port banner again.
    type(screen.landscape.portField, std::to_string(camera.httpPort()));
    screen.applyButtonDidTouch();
    EXPECT_TRUE(screen.isApplying()) << screen.lastBannerKey().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !screen.isApplying(); }, std::chrono::seconds(40)));
    EXPECT_EQ(screen.successEndings(), 1);
    screenshot(*screen.view(), "device_config_landscape");
}

// Station 6 answers with 500 while 5 and 8 answer properly. One failure must not cut the rebuild
// short: the others are still asked, the queue runs empty, and only then does the alert appear.
TEST_F(DeviceConfigTest, OneFailingSubstationEndsInTheFailureAlertAfterAllAnswered) {
    testpeers::TavuServer server(
        {.auth = "none",
         .scenario = {
             {"GetTopology", TavuAnswer{std::string("<R><Topology><Node><Entry><Name>S_{5}</Name></Entry>"
                                                    "<Entry><Name>S_{6}</Name></Entry>"
                                                    "<Entry><Name>S_{8}</Name></Entry></Node></Topology></R>")}},
             {"GetTopology@S_{5}", TavuAnswer{std::string("<R><Topology></Topology></R>")}},
             {"GetTopology@S_{6}", TavuAnswer{std::nullopt, 500}},
             {"GetTopology@S_{8}", TavuAnswer{std::string("<R><Topology></Topology></R>")}}}});
    addServer(server.httpPort());
    DeviceConfigViewController& screen = open(kServer);
    ASSERT_TRUE(applyAndWait(screen));
    EXPECT_EQ(screen.lastAlertMessage(), QStringLiteral("failed_connecting_to_device"));
    EXPECT_EQ(screen.failedSubstationCount(), 1);
    EXPECT_EQ(screen.queuedSubstationCount(), 0);
    // The count includes the failing station: it is stored because the root listed it, although
    // its own topology could not be read.
    EXPECT_EQ(ConnectionInfoManager::allDeviceIDsOfSubstationForOwner(kServer).size(), 3U);
}

TEST_F(DeviceConfigTest, TopologyAnswerWhileIdleIsIgnoredAndLeavingMarksTheLayouts) {
    // No test server is started for this record. The test applies nothing, so the port number only
    // has to be a valid one.
    addServer(9);
    std::vector<platform::ui::ViewController*> marked;
    DeviceConfigServices services;
    // Replaces the layout hook with a recorder that notes which screens were marked when the
    // configuration screen is left.
    services.markLayoutForReload = [&](platform::ui::ViewController& s) { marked.push_back(&s); };
    DeviceConfigViewController& screen = open(kServer, services);
    // A failure status is used on purpose: if the screen took the answer for its own, an alert
    // would show at once.
    platform::NotificationCenter::defaultCenter().post(
        devices::BatchServerInfoCollector::kServerTopologyCollectCompleted, nullptr,
        Dictionary{{"DeviceID", Value(std::string(kServer))}, {"Status", Value(std::int64_t{500})}});
    queue().runPending();
    EXPECT_EQ(screen.alertsShown(), 0);
    EXPECT_EQ(screen.successEndings(), 0);
    EXPECT_FALSE(screen.isApplying());
    // The root is fetched before the pop, because it is the screen that comes back into view and
    // whose layout has to be marked for reloading.
    platform::ui::ViewController* root = nav_->viewControllers().front().get();
    nav_->popViewControllerAnimated(false);
    settle();
    EXPECT_NE(std::find(marked.begin(), marked.end(), root), marked.end());
}

// ---- The form ----------------------------------------------------------------------------------

TEST_F(DeviceConfigTest, HttpsSwitchProposesTheReportedPortAndRestoresTheLoadedOne) {
    // Port 8000 differs from both reported ports, so the text after each click shows which source
    // it came from.
    addCamera(8000);
    setCameraFacts("Cam", 8080, 8443);
    DeviceConfigViewController& screen = open(kCamera);
    platform::ui::Switch* https = screen.visibleSet().httpsSwitch;
    click(*https);
    EXPECT_TRUE(https->isOn());
    EXPECT_EQ(screen.portrait.portField->text(), QStringLiteral("8443"));
    // The second set may be absent. Where it exists it must follow along, or turning the window
    // would bring back the old port and switch state.
    if (screen.landscape.portField != nullptr) {
        EXPECT_EQ(screen.landscape.portField->text(), QStringLiteral("8443"));
        EXPECT_TRUE(screen.landscape.httpsSwitch->isOn());
    }
    // The second click returns to the scheme that was loaded, so 8000 is restored and not the
    // camera's reported HTTP port 8080.
    click(*https);
    EXPECT_EQ(screen.portrait.portField->text(), QStringLiteral("8000"));
    EXPECT_EQ(screen.portrait.usernameField->text(), QStringLiteral("admin"));
}

// A substation shares its server's connection, so the fields for it are disabled and only the name
// may be edited. With the name as the sole usable field, Return there starts the apply instead of
// moving on.
TEST_F(DeviceConfigTest, SubstationLocksAllButTheNameAndReturnThereApplies) {
    addServer(9);
    addSubstation("sub-a", "5");
    // The substation needs a name of its own, because an empty name field would stop the apply at
    // the input check.
    ASSERT_TRUE(devices::ServerDataManager::addRefName("East wing", "TV-Station", "QT100", "sub-a"));
    DeviceConfigViewController& screen = open("sub-a");
    EXPECT_EQ(screen.kind(), DeviceKind::Substation);
    const auto& set = screen.visibleSet();
    EXPECT_EQ(platform::ui::tag(*set.nameField), kLockedNameTag);
    for (QWidget* w : std::initializer_list<QWidget*>{set.addressField, set.portField, set.usernameField,
                                                      set.passwordField, set.httpsSwitch})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(set.nameField->isEnabled());
    EXPECT_FALSE(set.updateButton->isVisible());
    // Return in the name field applies: the request goes to a port nothing listens on.
    screen.textFieldShouldReturn(set.nameField);
    EXPECT_TRUE(screen.isApplying());
    // The refused connection has to end the apply with the failure alert well inside the wait, not
    // leave it hanging.
    ASSERT_TRUE(pumpUntil([&] { return !screen.isApplying(); }, std::chrono::seconds(40)));
    EXPECT_EQ(screen.lastAlertMessage(), QStringLiteral("failed_connecting_to_device"));
}

TEST_F(DeviceConfigTest, TypingLimitsAndAPastedLineFeed) {
    addCamera(9);
    setCameraFacts("Cam", 80, 443);
    DeviceConfigViewController& screen = open(kCamera);
    const auto& set = screen.visibleSet();
    set.portField->clear();
    // The range is a start and a length. Five digits put into the empty field reach the limit
    // exactly, and the next line's insertion at position 5 would make a sixth.
    EXPECT_TRUE(set.portField->replaceRange({0, 0}, QStringLiteral("65535")));
    EXPECT_FALSE(set.portField->replaceRange({5, 0}, QStringLiteral("1")));
    // Replacing all five digits with two characters would leave a length of 2, so the limit is not
    // what refuses this edit; the letter is. The field keeps its old text, which shows that a
    // refused edit changes nothing.
    EXPECT_FALSE(set.portField->replaceRange({0, 5}, QStringLiteral("8a")));
    EXPECT_EQ(set.portField->text(), QStringLiteral("65535"));
    set.passwordField->clear();
    // An insertion that is too long is refused as a whole and not cut to fit: 65 characters leave
    // the field empty, and 64 go in.
    EXPECT_FALSE(set.passwordField->replaceRange({0, 0}, QString(65, u'x')));
    EXPECT_TRUE(set.passwordField->replaceRange({0, 0}, QString(64, u'x')));
    set.addressField->clear();
    EXPECT_FALSE(set.addressField->replaceRange({0, 0}, QString(129, u'a')));
    // A pasted line feed is not inserted; it acts as Return (here: on to the next field).
    set.usernameField->clear();
    // The text before the line feed is not inserted either, so the field stays empty instead of
    // holding "user".
    EXPECT_FALSE(set.usernameField->replaceRange({0, 0}, QStringLiteral("user\nname")));
    EXPECT_TRUE(set.usernameField->text().isEmpty());
}

// Both the address and the port are wrong, which must give two marked fields but a single banner,
// the one for the address. The second half tries input that is well formed but belongs to another
// stored device.
TEST_F(DeviceConfigTest, BadInputShowsOneBannerAndSendsNothing) {
    testpeers::CgiCamera camera;
    addCamera(camera.httpPort());
    setCameraFacts("Cam", camera.httpPort(), camera.httpsPort());
    DeviceConfigViewController& screen = open(kCamera);
    type(screen.visibleSet().addressField, "256.1.1.1");
    type(screen.visibleSet().portField, "0");
    screen.applyButtonDidTouch();
    EXPECT_EQ(screen.lastBannerKey(), QStringLiteral("address_format_is_incorrect"));
    EXPECT_EQ(screen.bannersShown(), 1);
    EXPECT_EQ(screen.visibleSet().addressField->style(), 2);
    EXPECT_EQ(screen.visibleSet().portField->style(), 2);
    EXPECT_FALSE(screen.isApplying());
    // Another stored device at that address and port.
    ConnectionInfo other;
    // Stored with capitals and typed in small letters below, so the match depends on ignoring
    // letter case. This device has no live facts, which leaves its own port 8081 as the one to
    // compare.
    other.IP = "CAM.example";
    other.port = 8081;
    other.deviceType = ConnectionInfo::kCamera;
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(other, "other-camera"));
    type(screen.visibleSet().addressField, "cam.example");
    type(screen.visibleSet().portField, "8081");
    screen.applyButtonDidTouch();
    EXPECT_EQ(screen.lastBannerKey(), QStringLiteral("this_device_is_already_in_use"));
    EXPECT_FALSE(screen.isApplying());
    // Covers both attempts: neither the malformed input nor the address already in use may cause a
    // request.
    EXPECT_TRUE(camera.requests().empty());
    screenshot(*screen.view(), "device_config_banner");
}

// A camera that could not be reached when the program started has no name to show: its name
// field comes up empty. Apply then says, on the screen in every window size, that the name is
// wanted, marks the field, and neither asks the camera nor changes the stored record; with a name
// typed, the same Apply goes through.
TEST_F(DeviceConfigTest, ApplyWithTheNameFieldEmptySaysTheNameIsWanted) {
    testpeers::CgiCamera camera;
    addCamera(camera.httpPort());  // no facts: the camera was not reached
    // Kept as the state to compare with after each round; a password stored by mistake would then
    // differ from it.
    const auto stored = ConnectionInfoManager::connectionInfoForDeviceID(kCamera);
    ASSERT_TRUE(stored);
    platform::ui::Theme::apply(platform::ui::Theme::standard());  // as the program does at launch
    for (QSize size : {QSize(1280, 800), QSize(480, 854)}) {
        SCOPED_TRACE(size.width());
        DeviceConfigViewController& screen = open(kCamera, {}, size);
        const auto& set = screen.visibleSet();
        ASSERT_TRUE(set.nameField->text().isEmpty());
        // Gives the form a real change. Without one, the record would look the same whether or not
        // the apply had stored it, and the password check at the end would prove nothing.
        type(set.passwordField, "new secret");
        // The count is taken just before the press, so only a banner caused by this press can
        // raise it by one.
        const int before = screen.bannersShown();
        // The button pressed as a user presses it, through the window.
        ASSERT_TRUE(set.applyButton->isVisible());
        QWidget* window = set.applyButton->window();
        // The centre of the button is converted to window coordinates, and the tap goes to the
        // native window. Something lying over the button would catch the tap, which a direct call
        // of the button's method would not notice.
        tapIn(window->windowHandle(), set.applyButton->mapTo(window, set.applyButton->rect().center()));
        advance(0.5);  // the banner slides in
        EXPECT_FALSE(screen.isApplying());
        EXPECT_EQ(screen.lastBannerKey(), QStringLiteral("device_name_is_empty"));
        EXPECT_EQ(screen.bannersShown(), before + 1);
        EXPECT_EQ(set.nameField->style(), 2) << "the empty field is marked";
        auto* banner = platform::ui::WarningBanner::active();
        ASSERT_NE(banner, nullptr) << "Apply said nothing";
        EXPECT_TRUE(banner->isVisible());
        QWidget* top = banner->window();
        // The banner's rectangle is moved into the coordinates of its top-level window, so that
        // `contains` compares two rectangles with the same origin. Visibility alone would not
        // reveal a banner that lies past the edge.
        const QRect inWindow(banner->mapTo(top, QPoint(0, 0)), banner->size());
        EXPECT_TRUE(top->rect().contains(inWindow)) << "the banner lies outside the window: " << inWindow.y() << "+"
                                                    << inWindow.height() << " of " << top->height();
        EXPECT_EQ(banner->title(), appwidgets::localized(QStringLiteral("device_name_is_empty")));
        // The same picture is used for the contrast check, which judges the texts by the pixels as
        // drawn. The width in the name keeps the two sizes apart.
        const QImage shot = screenshot(*top, "device_config_name_empty_" + std::to_string(size.width()));
        for (const std::string& problem : uitest::lowContrastTexts(*top, shot))
            ADD_FAILURE() << problem;
        for (const std::string& problem : uitest::clippedTexts(*top))
            ADD_FAILURE() << problem;
        EXPECT_TRUE(camera.requests().empty());
        const auto now = ConnectionInfoManager::connectionInfoForDeviceID(kCamera);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->password, stored->password) << "nothing stored";
        // The active banner is shared by the screens, so it is dismissed and given time to leave.
        // Otherwise the next round could find this one and pass without showing its own.
        platform::ui::WarningBanner::dismissActive();
        advance(1.0);
    }
}

// ---- Look ----------------------------------------------------------------------------------------

// Each field of the set on show has a caption tied to it that names what it holds, and keeps it
// once the field is filled; in the program's theme every text is readable and has its room.
TEST_F(DeviceConfigTest, EveryFieldHasAVisibleCaptionNamingIt) {
    addCamera(9);
    setCameraFacts("Lobby", 80, 443);
    platform::ui::Theme::apply(platform::ui::Theme::standard());  // as the program does at launch
    // A desktop window, and a phone-sized one upright and on its side (the side-by-side set).
    for (QSize size : {QSize(1280, 800), QSize(480, 854), QSize(854, 480)}) {
        SCOPED_TRACE(size.width());
        DeviceConfigViewController& screen = open(kCamera, {}, size);
        advance(0.5);
        const auto& set = screen.visibleSet();
        struct Case {
            appwidgets::QNTRTextField* field;
            const char* key;
        };
        // Ties each field to the key of the text its caption must show, independent of the order
        // in which the form lays them out.
        const Case cases[] = {{set.nameField, "device_name"},
                              {set.addressField, "Address"},
                              {set.portField, "Port"},
                              {set.usernameField, "user_name"},
                              {set.passwordField, "Password"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key);
            ASSERT_NE(c.field, nullptr);
            // The caption has to do its work when the placeholder is gone, so the check counts
            // only for a field that holds text.
            EXPECT_FALSE(c.field->text().isEmpty()) << "filled: its placeholder no longer shows";
            QLabel* caption = nullptr;
            // The caption is found through Qt's buddy link and not by its position or text, so a
            // label that merely stands near the field does not count.
            for (QLabel* label : set.container->findChildren<QLabel*>()) {
                if (label->buddy() == c.field)
                    caption = label;
            }
            ASSERT_NE(caption, nullptr) << "no caption for the field";
            EXPECT_TRUE(caption->isVisible());
            EXPECT_EQ(caption->text(), appwidgets::localized(QString::fromLatin1(c.key)));
            // Comparing with the localized text is not enough: if the key were missing from the
            // table, the caption and the expected text could both be the bare key and still agree.
            EXPECT_TRUE(platform::ui::strings::hasKey(QString::fromLatin1(c.key))) << "a text of the table, not a key";
            // Both rectangles are mapped to the same window, since the label and the field may
            // have different parents and their own coordinates could not be compared.
            const QRect label(caption->mapTo(window_, QPoint(0, 0)), caption->size());
            const QRect field(c.field->mapTo(window_, QPoint(0, 0)), c.field->size());
            EXPECT_LE(label.bottom(), field.top()) << "above its field";
            // `QRect::bottom` is the last row inside the rectangle. A label with its top at 100
            // and a height of 20 ends at 119, so a field starting at 120 gives a distance of 1,
            // and up to 12 is allowed.
            EXPECT_LE(field.top() - label.bottom(), 12) << "next to its field, not to another";
            EXPECT_EQ(label.left(), field.left());
        }
        const QImage grab = screenshot(*window_, "config-captions-" + std::to_string(size.width()));
        for (const std::string& problem : uitest::lowContrastTexts(*window_, grab))
            ADD_FAILURE() << problem;
        for (const std::string& problem : uitest::clippedTexts(*window_))
            ADD_FAILURE() << problem;
        // The screen and its navigation are released before the next size is opened, so a round
        // does not find fields or captions of the one before.
        screen_.reset();
        nav_.reset();
        settle();
    }
    // The style sheet belongs to the application object and would outlast this test, so it is
    // cleared for the tests that follow.
    qApp->setStyleSheet(QString());
}

}  // namespace
