// The LAN list of the cloud account on an offscreen window, against the LAN responder with this
// system's firmware and device IDs, the portal fixture under the test CA and a UDP usage log:
// the rows the portal lets through, the add with its per-device outcome, the success image and
// the return to the layout, session expiry and a retry after a failed status request.
#include "BatchAddCameraViewController.h"

#include "AddingLog.h"
#include "AppState.h"
#include "AppWidgets.h"
#include "CameraInfo.h"
#include "LanResponder.h"
#include "LayoutSettingManager.h"
#include "LayoutViewController.h"
#include "Logger.h"
#include "MonotonicClock.h"
#include "PortalFixture.h"
#include "PortalService.h"
#include "QNTRModalProgressView.h"
#include "RemoteLogger.h"
#include "TempHome.h"
#include "UITestSupport.h"
#include "URLTestSupport.h"
#include "UsageLogOracle.h"
#include "ViewCellSetting.h"

#include "platform/Config.h"
#include "platform/CookieStorage.h"
#include "platform/NotificationCenter.h"
#include "platform/URLSession.h"
#include "platform/UserDefaults.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Strings.h"
#include "LogCapture.h"

#include <atomic>
#include <set>

namespace adding {
namespace {

using namespace std::chrono_literals;
using Screen = BatchAddCameraViewController;

QString tr(const char* key) { return appwidgets::localized(QString::fromLatin1(key)); }
// Fills the number into the placeholder of the localized text, so the expected titles follow the
// loaded string table and not a wording fixed here.
QString tr(const char* key, std::size_t count) {
    return platform::ui::strings::fill(tr(key), {QString::number(count)});
}

constexpr const char* kReport = "DeviceRollingInfoUpdateNotification";
const char* const kIDs[] = {"00AB12CD0001", "00AB12CD0002", "00AB12CD0003"};

// A device of this system's firmware with a device ID, answering from its own loopback address.
drmtest::LanDevice device(int n, const std::string& id, const std::string& firmware = "QNTR-2.1.0") {
    drmtest::LanDevice d;
    d.from = "127.0.0." + std::to_string(100 + n);
    d.mac = "00ab12cd00" + std::string(n < 10 ? "0" : "") + std::to_string(n);
    d.http = 18000 + n;  // nobody listens: the rows keep their placeholder
    d.firmware = firmware;
    d.id = id;
    return d;
}

// A GetCameraStatus answer that lets every one of `ids` through.
std::string statusAnswer(const std::vector<std::string>& ids, int substatus = 315) {
    // Builds one answer object, not the list of answers, so callers wrap it in the brackets of a
    // service's script entry. The same shape serves AddCamera, where the tests pass 300 for an
    // accepted device. An empty `ids` gives an empty CameraInfo array.
    std::string list;
    for (const auto& id : ids)
        list += (list.empty() ? "" : ",") + std::string(R"({"CameraID":")") + id + R"(","Substatus":)" +
                std::to_string(substatus) + "}";
    return R"({"body":{"Status":0,"CameraInfo":[)" + list + "]}}";
}

class CloudListScreenTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        urltest::ensureCoreApplication();
        appwidgets::loadResources();
        devices::registerDeviceRecordClasses();
        livelayout::registerLayoutRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("cloud-list-38");
        // Tiles and settings live in the process-wide defaults, so each test starts from an empty
        // store before the two layout screen switches are set.
        platform::UserDefaults::resetStandard();
        platform::UserDefaults::standard().set(livelayoutscreen::LayoutViewController::kSkipWalkthroughKey,
                                               platform::Value(true));
        platform::UserDefaults::standard().set(livelayoutscreen::LayoutViewController::kDisableStreamingKey,
                                               platform::Value(true));
        // Keeps the lines of the "adding" log in `log_`, where a test can look for passwords that
        // must not be there.
        addingLog_ = std::make_unique<testsupport::LogCapture>(
            std::vector<std::string>{"adding"}, [this](const std::string& line) { log_.push_back(line); });
        config_.set(platform::Config::kUsageLogServer, usageLog_.server());
        config_.set(platform::Config::kUsageLogKey, usagelog::kTestKey);
        remote_ = std::make_unique<RemoteLogger>(config_, appcore::AppState::shared(), Logger::getInstance());

        CloudAddServices services;
        // Reads the flag when the flow asks, so a test can still switch the engine off after SetUp
        // has run.
        services.rollingRunning = [this] { return engineRunning_; };
        // The engine answers each update with a report on the main queue, as it posts them.
        services.updateDeviceRollingInfo = [this](const std::string& id) {
            // The request is recorded before the silent check, so a device the engine stays silent
            // about still counts as asked for.
            routesAsked_.push_back(id);
            if (silentAbout_.count(id) != 0)
                return;
            // Posting through the queue makes the report arrive after the update call has
            // returned. A direct post would re-enter the flow while it is still asking for the
            // remaining devices.
            queue().post([this, id] {
                center_.post(kReport, &engine_, platform::Dictionary{{"DeviceID", id}, {"Status", 0}});
            });
        };
        services.cloudDeviceUsername = [] { return std::string("stationviewr"); };
        services.cleanCookies = [this] { ++cookieCleans_; };
        setCloudAddServices(services);
    }
    void TearDown() override {
        appwidgets::QNTRModalProgressView::dismiss();
        nav_.reset();
        platform::ui::ImageLoader::shared().cancelAll();
        UITest::TearDown();
        service_.reset();
        session_.reset();
        // The settings and the services below are static and hold callbacks that capture this
        // fixture, so both are replaced before it is destroyed.
        Screen::setDefaultSearchSettings({});
        setCloudAddServices({});
        addingLog_.reset();
        platform::UserDefaults::resetStandard();
        // The collections belong to the shared application state and would otherwise carry this
        // test's cameras and credentials into the next one.
        appcore::AppState::shared().withCollections([](auto& cameras, auto& auth, auto& rolling) {
            cameras = {};
            auth = {};
            rolling = {};
        });
    }

    // The script maps a service name to the list of its answers. The portal has to be up first,
    // because its URL and CA file go into the configuration the service is built with. Tests with
    // a table of cases call this once per case and so get a fresh request record each time.
    void startPortal(const std::string& script) {
        portal_ = std::make_unique<portaltest::PortalFixture>(script);
        config_.set(platform::Config::kPortalServerURL, portal_->url());
        config_.set(platform::Config::kPortalCAFile, portal_->caFile());
        session_ = std::make_unique<platform::URLSession>(queue(), jar_);
        service_ = std::make_unique<devices::PortalService>(*session_, jar_, center_, queue(), config_, nullptr);
    }
    // Has to run before open(): the screen searches as it appears, and by then the default
    // settings must point at the responder's loopback address and port. The reply counter is not
    // reset here, so a test that loops sets it to zero itself.
    void startLan(const std::vector<drmtest::LanDevice>& devices) {
        responder_ = std::make_unique<drmtest::LanResponder>(devices);
        DRMSearchSettings settings;
        settings.address = "127.0.0.1";
        settings.port = responder_->port();
        settings.onReply = [this](std::size_t) { replies_.fetch_add(1); };
        Screen::setDefaultSearchSettings(settings);
    }

    // The screen pushed over a layout screen, appearing (which searches).
    Screen& open() {
        // The returned reference stays valid as long as `screen_` holds the screen. The layout
        // screen is the root of the navigation stack, which is where the tests expect to land
        // after an add.
        platform::ui::Window& window = makeWindow({320, 568});
        layout_ = std::make_shared<livelayoutscreen::LayoutViewController>();
        nav_ = std::make_shared<platform::ui::NavigationController>(layout_);
        window.setRootViewController(nav_);
        settle();
        screen_ = std::make_shared<Screen>(QStringLiteral("BatchAddCameraViewController"), service_.get(), &center_,
                                           remote_.get());
        nav_->pushViewController(screen_, false);
        settle();
        return *screen_;
    }

    // Lets the running search collect `count` replies, ends it and waits for the portal's filter.
    bool listed(int count) {
        advance(0.5);  // the appearance's scroll uncovers the refresh control first
        // `count` is the total since `replies_` was last zero, not the number for this search: a
        // second search for one device waits for 2. Replies are counted before filtering, so
        // duplicates and devices of other firmware belong in the number.
        if (!pumpUntil([&] { return replies_.load() >= count; }, 20s))
            return false;
        // Moves the manual clock past the end of the search, which saves the real wait. This must
        // follow the replies, or the search could end before they are in.
        clock_.advance(6000);
        // The end of the search is not enough, since the refresh control keeps spinning while the
        // portal's status answer is outstanding. A failed status request also ends it, so true
        // does not mean that rows are listed.
        return pumpUntil([&] { return !screen_->isSearching() && !screen_->refreshControl->isRefreshing(); }, 20s);
    }

    std::vector<std::string> rowIDs() const {
        std::vector<std::string> ids;
        for (const auto& row : screen_->foundDevices())
            ids.push_back(row.at("DeviceID"));
        return ids;
    }
    // Waits until the screen shows an alert (or the success image has taken it back).
    bool alertShown() {
        return pumpUntil([&] { return screen_->currentAlert() != nullptr; }, 20s);
    }
    std::vector<std::string> usageRecords() {
        std::vector<std::string> records;
        // Reads until a receive times out: up to 1500 ms for the first record, then 300 ms for
        // each further one. Reading consumes the datagrams, so a second call returns only what
        // arrived since.
        while (auto datagram = usageLog_.receive(records.empty() ? 1500ms : 300ms))
            records.push_back(usagelog::decryptWithOpenSSL(*datagram));
        return records;
    }
    std::set<std::string> tiledDevices() const {
        std::set<std::string> ids;
        // Slots without a tile are skipped. A tile without a device ID adds an empty string, which
        // makes a comparison with the expected IDs fail instead of hiding the tile. As a set, the
        // result does not show duplicate tiles.
        for (const platform::Value& slot : livelayout::LayoutSettingManager::layoutSettingForGroup("SingleCameraGroup"))
            if (auto tile = slot.object<livelayout::ViewCellSetting>())
                ids.insert(tile->deviceID.value_or(""));
        return ids;
    }

    // Stands still until a test advances it, so a search does not time out while its replies are
    // still being collected.
    QNTR::MonotonicClock::ManualMonotonicClock clock_;
    platformtest::TempHome home_;
    platform::Config config_;
    platform::CookieStorage jar_;
    platform::NotificationCenter center_;
    usagelog::UsageLogServer usageLog_;
    std::unique_ptr<RemoteLogger> remote_;
    std::unique_ptr<portaltest::PortalFixture> portal_;
    std::unique_ptr<platform::URLSession> session_;
    std::unique_ptr<devices::PortalService> service_;
    std::unique_ptr<drmtest::LanResponder> responder_;
    std::shared_ptr<platform::ui::NavigationController> nav_;
    std::shared_ptr<livelayoutscreen::LayoutViewController> layout_;
    std::shared_ptr<Screen> screen_;
    std::vector<std::string> log_;
    std::unique_ptr<testsupport::LogCapture> addingLog_;
    // The IDs the flow asked the engine to update, in call order and with repeats, so that its
    // size also shows a device asked for twice.
    std::vector<std::string> routesAsked_;
    // Counted up from the search's reply callback and polled by listed().
    std::atomic<int> replies_{0};
    bool engineRunning_ = true;
    std::set<std::string> silentAbout_;  // devices the engine never reports
    // Its address serves as the sender of the posted reports; the value is not used.
    int engine_ = 0;
    int cookieCleans_ = 0;
};

// Which replies become rows, and which rows the portal's status answer drops: 316 silently, 317
// with one usage record; a device it does not name stays; the firmware tag in any letter case;
// one row per device ID, sorted by it.
TEST_F(CloudListScreenTest, ThePortalDecidesWhichFoundDevicesAreListed) {
    // Mixes well-formed and odd elements. The lower-case 0002 has to match the upper-case ID of
    // the found device, the "315" given as a string and the element without a substatus must not
    // drop their rows, and the bare string must be passed over.
    startPortal(R"({"GetCameraStatus": [{"body": {"Status": 0, "CameraInfo": [
        {"CameraID": "00ab12cd0002", "Substatus": 315},
        {"CameraID": "00AB12CD0003", "Substatus": 316},
        {"CameraID": "00AB12CD0004", "Substatus": 317},
        {"CameraID": "00AB12CD0001", "Substatus": "315"},
        {"CameraID": "00AB12CD0005"}, "junk"]}}]})");
    // The devices are given in descending order, so a sorted list cannot come from the order of
    // the replies. Of the eight, five distinct IDs with the right firmware remain to be asked
    // about; 316 and 317 then drop 0003 and 0004, which leaves three rows.
    startLan({device(5, "00AB12CD0005"), device(4, "00AB12CD0004"), device(3, "00AB12CD0003"),
              device(2, "00AB12CD0002", "qntr-2.0"), device(1, "00AB12CD0001"),
              device(6, "00AB12CD0002"),            // the same ID from a second address
              device(7, "00AB12CD0007", "LC-1.0"),  // another firmware
              device(8, "", "QNTR-2.1.0")});        // no device ID
    Screen& screen = open();
    ASSERT_TRUE(listed(8)) << responder_->output();

    EXPECT_EQ(rowIDs(), (std::vector<std::string>{"00AB12CD0001", "00AB12CD0002", "00AB12CD0005"}));
    EXPECT_EQ(screen.title(), tr("devices_found", 3));
    ASSERT_EQ(portal_->services(), std::vector<std::string>{"GetCameraStatus"});
    const std::string body = portal_->requests()[0].body;
    for (const char* id : {"00AB12CD0001", "00AB12CD0002", "00AB12CD0003", "00AB12CD0004", "00AB12CD0005"}) {
        const auto first = body.find(id);
        EXPECT_NE(first, std::string::npos) << id;
        // A second occurrence would mean that the two devices sharing 0002 were sent to the portal
        // separately instead of being merged first.
        EXPECT_EQ(body.find(id, first + 1), std::string::npos) << id << " asked twice: " << body;
    }
    EXPECT_EQ(body.find("00AB12CD0007"), std::string::npos);

    const auto records = usageRecords();
    // Exactly one record: the device with 317 is logged, and the one with 316 goes without a
    // trace.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(usagelog::jsonField(records[0], "api"), R"("AddCamera")");
    // The raw string needs its own delimiter because the text contains a closing parenthesis
    // followed by a quote, which would end a plain one. The quotes are part of the expected value,
    // since jsonField() returns the field as it stands in the JSON.
    EXPECT_EQ(usagelog::jsonField(records[0], "status"), R"x("Unknow error(317)")x");
    EXPECT_EQ(usagelog::jsonField(records[0], "cameraID"), R"("00AB12CD0004")");
}

// The outcome of one add, judged per selected device: a refusal, a device the reply leaves out
// and a wrong-typed element count as failures, the accepted ones still get credentials, routes
// and tiles, and the title counts the failures.
TEST_F(CloudListScreenTest, EachSelectedDeviceCountsOnce) {
    struct Case {
        const char* what;
        std::string addReply;
        std::set<std::string> failed;
        bool limit;
        QString title;
        QString message;
    };
    // The first case has a substatus of 501, which sets the limit flag and selects the message
    // about 16 devices; the other failures give the network message. In the last case 0001
    // succeeds despite its lower case, 0002 fails because its 300 is a string and 0003 because it
    // is missing, hence a count of 2.
    const Case cases[] = {
        {"one of three refused with 501",
         R"({"CameraID":"00AB12CD0001","Substatus":300},{"CameraID":"00AB12CD0002","Substatus":501},)"
         R"({"CameraID":"00AB12CD0003","Substatus":300})",
         {"00AB12CD0002"},
         true,
         tr("failed_to_add_1_device"),
         tr("no_more_than_16_devices_are_allowed_to_be_added_for_one_account")},
        {"an empty reply",
         "",
         {kIDs[0], kIDs[1], kIDs[2]},
         false,
         tr("failed_to_add_x_devices", 3),
         tr("check_your_network_settings")},
        {"one left out, one wrong-typed, one in lower case",
         R"({"CameraID":"00ab12cd0001","Substatus":300},{"CameraID":"00AB12CD0002","Substatus":"300"})",
         {"00AB12CD0002", "00AB12CD0003"},
         false,
         tr("failed_to_add_x_devices", 2),
         tr("check_your_network_settings")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The credential answer names 0099, which was not selected, and leaves out 0002. The
        // credentials are thus seen to be stored for the whole account and not just for the
        // accepted devices.
        startPortal(R"({"GetCameraStatus": [)" + statusAnswer({kIDs[0], kIDs[1], kIDs[2]}) +
                    R"(], "AddCamera": [{"body": {"Status": 0, "CameraInfo": [)" + c.addReply +
                    R"(]}}], "QueryCamera": [{"body": {"Status": 0, "CameraInfo": [
                        {"CameraID": "00AB12CD0001", "Password": "pw-one-81"},
                        {"CameraID": "00AB12CD0003", "Password": "pw-three-83"},
                        {"CameraID": "00AB12CD0099", "Password": "pw-other-89"}]}}]})");
        startLan({device(1, kIDs[0]), device(2, kIDs[1]), device(3, kIDs[2])});
        // The fixture is shared by all the cases. With the counter left at 3, listed(3) would
        // return before the new search had a single reply.
        routesAsked_.clear();
        replies_ = 0;
        Screen& screen = open();
        ASSERT_TRUE(listed(3));
        ASSERT_EQ(screen.foundDevices().size(), 3u);
        screen.addAllButtonDidTouch();
        ASSERT_TRUE(alertShown());

        appwidgets::QNTRAlertView& alert = *screen.currentAlert();
        EXPECT_EQ(alert.titleLabel->text(), c.title);
        EXPECT_EQ(alert.descriptionLabel->text(), c.message);
        // Tag 0 marks the plain summary, as opposed to the nothing-selected and log-in-again
        // alerts, whose buttons act differently.
        EXPECT_EQ(platform::ui::tag(alert), 0);
        EXPECT_EQ(screen.failureAddedDeviceIDs(), c.failed);
        EXPECT_EQ(screen.hasReachLimit(), c.limit);

        // The accepted devices are the three IDs minus the expected failures. This one set must
        // then show up in four places: the screen's success set, the routes asked for, the tiles
        // and the devices highlighted on the layout.
        std::set<std::string> accepted;
        for (const char* id : kIDs)
            if (c.failed.count(id) == 0)
                accepted.insert(id);
        EXPECT_EQ(screen.successAddedDeviceIDs(), accepted);
        EXPECT_EQ(std::set<std::string>(routesAsked_.begin(), routesAsked_.end()), accepted);
        EXPECT_EQ(tiledDevices(), accepted);
        // Credentials are requested only when at least one device was accepted, so the empty reply
        // ends after AddCamera.
        const std::vector<std::string> expectedServices =
            accepted.empty() ? std::vector<std::string>{"GetCameraStatus", "AddCamera"}
                             : std::vector<std::string>{"GetCameraStatus", "AddCamera", "QueryCamera"};
        EXPECT_EQ(portal_->services(), expectedServices);
        if (!accepted.empty()) {
            // The whole account's credentials, under the configured user name.
            appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) {
                // Three entries although the second and third ID of the account answer include one
                // that was never selected; a filter on the accepted devices would give fewer.
                EXPECT_EQ(auth.size(), 3u);
                EXPECT_EQ(auth["00AB12CD0099"].dictionary()->find("Username")->asString(), "stationviewr");
            });
        }
        // `log_` keeps growing over the cases, so each pass also checks the lines of the earlier
        // ones.
        for (const std::string& line : log_)
            for (const char* secret : {"pw-one-81", "pw-three-83", "pw-other-89"})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;

        alert.firstButtonDidTouch();  // "go_to_liveview"
        advance(1.0);
        EXPECT_EQ(nav_->topViewController(), layout_.get());
        EXPECT_EQ(std::set<std::string>(layout_->highlightDeviceIDs.begin(), layout_->highlightDeviceIDs.end()),
                  accepted);
        // The screen is let go before the next case replaces the portal and the service it works
        // with. Tiles and credentials are in shared storage and are cleared by hand, or the next
        // case would count them as its own.
        nav_.reset();
        screen_.reset();
        settle();
        livelayout::LayoutSettingManager::removeAllViewCellSettingsForGroup("SingleCameraGroup");
        appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) { auth.clear(); });
        // Drains the usage records of this case; the result is not needed.
        usageRecords();
    }
}

// Three accepted and routed: the success image for one second, then the layout screen with the
// three handed over.
TEST_F(CloudListScreenTest, ASuccessfulAddReturnsToTheLayout) {
    startPortal(R"({"GetCameraStatus": [)" + statusAnswer({kIDs[0], kIDs[1], kIDs[2]}) + R"(], "AddCamera": [)" +
                statusAnswer({kIDs[0], kIDs[1], kIDs[2]}, 300) +
                R"(], "QueryCamera": [{"body": {"Status": 0, "CameraInfo": [
                    {"CameraID": "00AB12CD0001", "Password": "a"}, {"CameraID": "00AB12CD0002", "Password": "b"},
                    {"CameraID": "00AB12CD0003", "Password": "c"}]}}]})");
    startLan({device(3, kIDs[2]), device(1, kIDs[0]), device(2, kIDs[1])});
    Screen& screen = open();
    ASSERT_TRUE(listed(3));
    screen.addAllButtonDidTouch();
    // Both conditions are needed: the flow is also not waiting before the add has got as far as
    // the routes, and the three requests alone do not mean their reports have been handled.
    ASSERT_TRUE(pumpUntil([&] { return !screen.flow().isWaiting() && routesAsked_.size() == 3; }));
    settle();

    auto* overlay = appwidgets::QNTRModalProgressView::sharedView();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->imageView->image(), platform::ui::images::imageNamed(QStringLiteral("icon_successful.png")));
    EXPECT_EQ(screen.currentAlert(), nullptr);
    // At 0.9 s the image must still stand. The next step brings the total to 1.4 s, past the one
    // second, and the last one leaves time for the return to the layout.
    advance(0.9);
    EXPECT_EQ(nav_->topViewController(), screen_.get()) << "the image stands for a second";
    advance(0.5);
    advance(1.0);
    EXPECT_EQ(nav_->topViewController(), layout_.get());
    // The size is checked apart from the set below, because a set would hide a device handed over
    // twice.
    EXPECT_EQ(layout_->highlightDeviceIDs.size(), 3u);
    EXPECT_EQ(std::set<std::string>(layout_->highlightDeviceIDs.begin(), layout_->highlightDeviceIDs.end()),
              (std::set<std::string>{kIDs[0], kIDs[1], kIDs[2]}));
    EXPECT_EQ(layout_->currentGroupKey, "SingleCameraGroup") << "the layout switched to the new cameras";
    EXPECT_EQ(tiledDevices(), (std::set<std::string>{kIDs[0], kIDs[1], kIDs[2]}));
}

// Without a running engine the accepted devices get no route: the add ends at once with them
// counted as failed, not with an overlay that never clears.
TEST_F(CloudListScreenTest, WithoutTheEngineTheAddEndsWithTheFailure) {
    // Set after SetUp, which works because the service callback reads the flag on each call.
    engineRunning_ = false;
    startPortal(
        R"({"GetCameraStatus": [)" + statusAnswer({kIDs[0], kIDs[1]}) + R"(], "AddCamera": [)" +
        statusAnswer({kIDs[0], kIDs[1]}, 300) +
        R"(], "QueryCamera": [{"body": {"Status": 0, "CameraInfo": [{"CameraID": "00AB12CD0001", "Password": "a"}]}}]})");
    startLan({device(1, kIDs[0]), device(2, kIDs[1])});
    Screen& screen = open();
    ASSERT_TRUE(listed(2));
    screen.addAllButtonDidTouch();
    ASSERT_TRUE(alertShown());
    // Both devices count as failed although the portal accepted them with 300, since an add is
    // complete only once the device has its route.
    EXPECT_EQ(screen.currentAlert()->titleLabel->text(), tr("failed_to_add_x_devices", 2));
    EXPECT_FALSE(screen.isAdding());
    // The flow must find out that no engine runs before it asks for a route, so not even the first
    // device gets a request.
    EXPECT_TRUE(routesAsked_.empty());
    EXPECT_TRUE(tiledDevices().empty());
}

// A running engine that never reports one device: the bound ends the wait (main queue's clock),
// the overlay goes and the summary counts that device; the routed one keeps its tile.
TEST_F(CloudListScreenTest, ASilentEngineEndsTheAddAtTheBound) {
    silentAbout_ = {kIDs[1]};
    startPortal(R"({"GetCameraStatus": [)" + statusAnswer({kIDs[0], kIDs[1]}) + R"(], "AddCamera": [)" +
                statusAnswer({kIDs[0], kIDs[1]}, 300) + R"(], "QueryCamera": [{"body": {"Status": 0, "CameraInfo": [
                    {"CameraID": "00AB12CD0001", "Password": "a"}, {"CameraID": "00AB12CD0002", "Password": "b"}]}}]})");
    startLan({device(1, kIDs[0]), device(2, kIDs[1])});
    Screen& screen = open();
    // Has to be set before the add starts, so that the wait is measured against the 30 seconds the
    // steps below rely on.
    screen.flow().job().setBound(30s);
    ASSERT_TRUE(listed(2));
    screen.addAllButtonDidTouch();
    // Two devices asked for and one job left: the report for the first has been handled and the
    // silent one is still awaited. Advancing the time earlier could run into the bound before that
    // report is in.
    ASSERT_TRUE(pumpUntil([&] { return routesAsked_.size() == 2 && screen.flow().queuedJobsCount() == 1; }));
    // 29 s is just short of the 30 s bound, so the add still runs without an alert; 2 s more make
    // 31 s and end it.
    advance(29.0);
    EXPECT_TRUE(screen.isAdding());
    EXPECT_EQ(screen.currentAlert(), nullptr);
    advance(2.0);
    ASSERT_NE(screen.currentAlert(), nullptr);
    EXPECT_FALSE(screen.isAdding());
    EXPECT_EQ(screen.currentAlert()->titleLabel->text(), tr("failed_to_add_1_device"));
    EXPECT_EQ(screen.currentAlert()->descriptionLabel->text(), tr("check_your_network_settings"));
    EXPECT_EQ(tiledDevices(), std::set<std::string>{kIDs[0]});
    // The device that timed out is not listed as added, even though its route was asked for and
    // the portal had accepted it.
    EXPECT_EQ(screen.flow().lastAddedDeviceIDs(), std::vector<std::string>{kIDs[0]});
}

// "add_all" on an empty list: the nothing-selected alert (tag 1), whose button leaves the screen.
TEST_F(CloudListScreenTest, AddAllOnAnEmptyListSaysNothingIsSelected) {
    startPortal("{}");
    startLan({});
    Screen& screen = open();
    advance(0.5);
    // listed() does not fit here, as no reply will come and a count of 0 would be met at once.
    // Waiting for the probe makes sure the search has really gone out before the clock is moved to
    // its end.
    ASSERT_EQ(responder_->waitForProbes(1), 1);
    clock_.advance(6000);
    ASSERT_TRUE(pumpUntil([&] { return !screen.isSearching() && !screen.refreshControl->isRefreshing(); }));
    EXPECT_EQ(screen.title(), tr("no_device_found"));
    EXPECT_TRUE(portal_->services().empty()) << "no portal question without a device";

    // The alert is there as soon as the call returns, without pumping the queue, because no
    // request is involved.
    screen.addAllButtonDidTouch();
    ASSERT_NE(screen.currentAlert(), nullptr);
    EXPECT_EQ(screen.currentAlert()->descriptionLabel->text(), tr("you_havent_selected_any_device"));
    EXPECT_EQ(platform::ui::tag(*screen.currentAlert()), Screen::kNothingSelectedTag);
    screen.currentAlert()->firstButtonDidTouch();
    advance(1.0);
    // The list screen is still on top after the button, unlike after the summary of an add, whose
    // button returns to the layout.
    EXPECT_EQ(nav_->topViewController(), screen_.get());
    EXPECT_TRUE(portal_->services().empty());
}

// Session expiry on the status request and on the add request: the log-in-again alert (tag 11)
// with the portal's message; its button clears the cookies and pops to the root.
TEST_F(CloudListScreenTest, SessionExpiryAsksToLogInAgain) {
    struct Case {
        const char* what;
        bool onAdd;  // else on the status request
        int status;
    };
    // The status codes 11 and 215 have to lead to the same alert; the text differs, as it is
    // looked up by the code.
    const Case cases[] = {
        {"status request, session expired", false, 11},
        {"add request, session expired", true, 11},
        {"add request, two attempts left", true, 215},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string failure = R"([{"body": {"Status": )" + std::to_string(c.status) + "}}]";
        // In the first form the status request succeeds and the add fails; in the second the
        // status request itself fails and no add is scripted.
        startPortal(c.onAdd
                        ? R"({"GetCameraStatus": [)" + statusAnswer({kIDs[0]}) + R"(], "AddCamera": )" + failure + "}"
                        : R"({"GetCameraStatus": )" + failure + "}");
        startLan({device(1, kIDs[0])});
        replies_ = 0;
        cookieCleans_ = 0;
        Screen& screen = open();
        // Holds for the failing status request too, since it waits for the replies and the end of
        // the refresh, not for rows.
        ASSERT_TRUE(listed(1));
        if (c.onAdd)
            screen.addAllButtonDidTouch();
        ASSERT_TRUE(alertShown());
        appwidgets::QNTRAlertView& alert = *screen.currentAlert();
        EXPECT_EQ(platform::ui::tag(alert), Screen::kLogInAgainTag);
        EXPECT_EQ(alert.firstButton->titleForState(platform::ui::ControlState::Normal), tr("log_in_again"));
        EXPECT_EQ(alert.descriptionLabel->text(),
                  QString::fromStdString(devices::PortalService::messageForStatus(c.status)));
        alert.firstButtonDidTouch();
        advance(1.0);
        // Exactly one clean per button press; the counter is set back for each case.
        EXPECT_EQ(cookieCleans_, 1);
        EXPECT_EQ(nav_->topViewController(), layout_.get()) << "the root";
        // One controller left shows that the stack was popped to its root and the list screen is
        // gone from it.
        EXPECT_EQ(nav_->viewControllers().size(), 1u);
        nav_.reset();
        screen_.reset();
        settle();
    }
}

// A failed add or credential request: the overlay goes and the alert counts the selected rows,
// with the portal client's message; nothing is routed or tiled.
TEST_F(CloudListScreenTest, AFailedRequestCountsTheSelectedRows) {
    struct Case {
        const char* what;
        std::string tail;
        std::vector<std::string> services;
    };
    // Both cases fail with a 500 and a body that is not JSON, at different steps. In the second,
    // the portal has already accepted both devices, and still both count as failed because their
    // credentials are missing.
    const Case cases[] = {
        {"add request",
         R"("AddCamera": [{"status": 500, "body": "down", "raw": true}])",
         {"GetCameraStatus", "AddCamera"}},
        {"credential request",
         R"("AddCamera": [)" + statusAnswer({kIDs[0], kIDs[1]}, 300) +
             R"(], "QueryCamera": [{"status": 500, "body": "down", "raw": true}])",
         {"GetCameraStatus", "AddCamera", "QueryCamera"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startPortal(R"({"GetCameraStatus": [)" + statusAnswer({kIDs[0], kIDs[1]}) + "], " + c.tail + "}");
        startLan({device(1, kIDs[0]), device(2, kIDs[1])});
        replies_ = 0;
        routesAsked_.clear();
        Screen& screen = open();
        ASSERT_TRUE(listed(2));
        screen.addAllButtonDidTouch();
        ASSERT_TRUE(alertShown());
        appwidgets::QNTRAlertView& alert = *screen.currentAlert();
        EXPECT_EQ(alert.titleLabel->text(), tr("failed_to_add_x_devices", 2));
        // The wording comes from the portal client, so the test asks just for some text.
        EXPECT_FALSE(alert.descriptionLabel->text().isEmpty());
        EXPECT_EQ(platform::ui::tag(alert), 0);
        EXPECT_FALSE(screen.isAdding());
        // The overlay fades out, so it still counts as visible until the fade has run its full
        // time.
        advance(appwidgets::QNTRModalProgressView::kFadeSeconds + 0.1);
        EXPECT_FALSE(appwidgets::QNTRModalProgressView::sharedView()->isVisible()) << "the overlay went";
        EXPECT_EQ(portal_->services(), c.services);
        EXPECT_TRUE(routesAsked_.empty());
        EXPECT_TRUE(tiledDevices().empty());
        nav_.reset();
        screen_.reset();
        advance(1.0);
    }
}

// A failed status request empties the list and offers "try_again", which searches anew from an
// empty list; the second answer lists the device.
TEST_F(CloudListScreenTest, TryAgainAfterAStatusFailureSearchesAnew) {
    // The answers are used in order: the first status request gets the 500, the one after
    // "try_again" gets the device.
    startPortal(R"({"GetCameraStatus": [{"status": 500, "body": "down", "raw": true}, )" + statusAnswer({kIDs[0]}) +
                "]}");
    startLan({device(1, kIDs[0])});
    Screen& screen = open();
    ASSERT_TRUE(listed(1));
    ASSERT_TRUE(alertShown());
    appwidgets::QNTRAlertView& alert = *screen.currentAlert();
    EXPECT_EQ(platform::ui::tag(alert), 0);
    EXPECT_EQ(alert.firstButton->titleForState(platform::ui::ControlState::Normal), tr("go_to_liveview"));
    EXPECT_EQ(alert.secondButton->titleForState(platform::ui::ControlState::Normal), tr("try_again"));
    EXPECT_TRUE(screen.foundDevices().empty());
    EXPECT_EQ(screen.title(), tr("no_device_found"));

    alert.secondButtonDidTouch();
    // The list is checked before the queue runs again, so it is empty from the moment the search
    // starts and not because results are pending.
    EXPECT_TRUE(screen.foundDevices().empty());
    // The count goes on from the first search, so the reply to the second probe is number 2.
    ASSERT_TRUE(listed(2));
    EXPECT_EQ(responder_->probes(), 2);
    EXPECT_EQ(rowIDs(), std::vector<std::string>{kIDs[0]});
    EXPECT_EQ(screen.title(), tr("_1_device_found"));
}

}  // namespace
}  // namespace adding
