// The shared tail of adding devices to the cloud account: reading the portal's replies, storing
// the account's camera credentials, waiting for the route update of each asked device, the tiles
// of the new cameras, and how the wait ends without an engine or with a silent one.
#include "CloudAddFlow.h"

#include "AddFlowTestSupport.h"
#include "AppState.h"
#include "CameraInfo.h"
#include "LayoutSettingManager.h"
#include "PortalFixture.h"
#include "PortalService.h"

#include "platform/Config.h"
#include "platform/CookieStorage.h"
#include "platform/NotificationCenter.h"
#include "platform/URLSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using adding::CloudAddFlow;
using adding::CloudAddServices;
using adding::addflowtest::singleCameraTiles;
using namespace std::chrono_literals;
namespace cloudadd = adding::cloudadd;

constexpr const char* kCamera = "00AB12CD34EF";
constexpr const char* kOtherCamera = "00AB12CD9999";
constexpr const char* kServer = "0123456789ABCDEN";
constexpr const char* kReport = "DeviceRollingInfoUpdateNotification";

std::shared_ptr<devices::CameraInfo> storedCameraInfo(const std::string& id) {
    return appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& cameras) {
        const platform::Value* entry = cameras.find(std::string_view(id));
        return entry != nullptr ? entry->object<devices::CameraInfo>() : nullptr;
    });
}

void storeCameraInfo(const std::string& id, std::shared_ptr<devices::CameraInfo> camera) {
    appcore::AppState::shared().withCameraInfoCollection(
        [&](platform::Dictionary& cameras) { cameras.set(id, std::move(camera)); });
}

// The flow with its own notification centre and with services that stand for the engine: the
// update requests are recorded, the reports are posted by the test as the engine posts them.
class CloudAddFlowTest : public adding::addflowtest::AddFlowTest {
protected:
    void SetUp() override {
        AddFlowTest::SetUp();
        clearAuth();
        config_.set(platform::Config::kCloudDeviceUsername, "stationviewr");
        CloudAddServices services;
        services.rollingRunning = [this] { return engineRunning_; };
        services.updateDeviceRollingInfo = [this](const std::string& id) { asked_.push_back(id); };
        services.cloudDeviceUsername = [this] {
            return config_.string(platform::Config::kCloudDeviceUsername).value_or("");
        };
        adding::setCloudAddServices(services);
        flow_ = std::make_unique<CloudAddFlow>(center_);
        flow_->setEndHandler([this](const CloudAddFlow::RouteResult& r) { results_.push_back(r); });
        flow_->startObserving();
    }
    void TearDown() override {
        flow_.reset();
        adding::setCloudAddServices({});
        clearAuth();
        AddFlowTest::TearDown();
    }
    static void clearAuth() {
        appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) { auth.clear(); });
    }

    // A report as the rolling engine posts it (its own address as the sender).
    void report(const std::string& id, std::int64_t status) {
        center_.post(kReport, &engineAddress_, platform::Dictionary{{"DeviceID", id}, {"Status", status}});
        platform::MainQueue::main().runPending();
    }

    platform::Config config_;
    platform::NotificationCenter center_;
    bool engineRunning_ = true;
    int engineAddress_ = 0;
    std::vector<std::string> asked_;
    std::vector<CloudAddFlow::RouteResult> results_;
    std::unique_ptr<CloudAddFlow> flow_;
};

// Replies as the portal client hands them on: elements without a usable ID are skipped, wrong
// types read as absent, and an "Object" that is no array reads as empty.
TEST(CloudAddPortalReplyTest, ElementsOfOddReplies) {
    using platform::Array;
    using platform::Dictionary;
    struct Case {
        const char* what;
        platform::Value object;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"no Object", platform::Value(), {}},
        {"a dictionary", Dictionary{{"CameraID", "00AB12CD34EF"}}, {}},
        {"a text", "00AB12CD34EF", {}},
        {"elements of every kind",
         Array{"00AB12CD34EF", 7, Dictionary{{"CameraID", 5}}, Dictionary{{"CameraID", ""}},
               Dictionary{{"Substatus", 300}}, Dictionary{{"CameraID", "A1"}, {"Substatus", 300}},
               Array{Dictionary{{"CameraID", "nested"}}}, Dictionary{{"CameraID", "B2"}}},
         {"A1", "B2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::Notification n;
        if (!c.object.isNil())
            n.userInfo.set("Object", c.object);
        std::vector<std::string> ids;
        for (const auto& e : cloudadd::portalElements(n))
            ids.push_back(e.cameraID);
        EXPECT_EQ(ids, c.ids);
    }

    platform::Notification n;
    n.userInfo.set("Object", Array{Dictionary{{"CameraID", "A"}, {"Substatus", "300"}, {"Password", 12}},
                                   Dictionary{{"CameraID", "B"}, {"Substatus", 300.0}, {"Password", "pw"}},
                                   Dictionary{{"CameraID", "C"}, {"Substatus", true}},
                                   Dictionary{{"CameraID", "D"}, {"Substatus", 300.5}}});
    const auto elements = cloudadd::portalElements(n);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[0].substatus, std::nullopt);
    EXPECT_EQ(elements[0].password, std::nullopt);
    EXPECT_EQ(elements[1].substatus, 300);
    EXPECT_EQ(elements[1].password, "pw");
    EXPECT_EQ(elements[2].substatus, std::nullopt) << "a flag is no result code";
    EXPECT_EQ(elements[3].substatus, std::nullopt);

    platform::Notification failure;
    EXPECT_EQ(cloudadd::failureMessage(failure), "");
    failure.userInfo.set("Message", 3);
    EXPECT_EQ(cloudadd::failureMessage(failure), "");
    failure.userInfo.set("Message", "gone");
    EXPECT_EQ(cloudadd::failureMessage(failure), "gone");
}

TEST(CloudAddPortalReplyTest, DeviceIDsCompareWithoutLetterCase) {
    EXPECT_TRUE(cloudadd::sameDeviceID("00ab12cd34ef", "00AB12CD34EF"));
    EXPECT_TRUE(cloudadd::sameDeviceID("0123456789abcden", "0123456789ABCDEN"));
    EXPECT_FALSE(cloudadd::sameDeviceID("00AB12CD34EF", "00AB12CD34E"));
    EXPECT_FALSE(cloudadd::sameDeviceID("00AB12CD34EF", "00AB12CD34EG"));
    EXPECT_TRUE(cloudadd::sameDeviceID("", ""));
}

// The result texts of the string table, as the screens show them.
TEST(CloudAddPortalReplyTest, ResultTexts) {
    struct Case {
        std::int64_t substatus;
        bool addCamera;
        std::string text;
    };
    const Case cases[] = {
        {316, false, "This device is already registered and cannot be added twice."},
        {317, false, "Something went wrong (317)."},
        {501, true, "No more than 16 devices can be added to one account."},
        {318, true, "Reset camera/server and try again"},
        {319, true, "Check the network settings or update the firmware of your camera or server, and try again."},
        {320, true, "Check the network settings or update the firmware of your camera or server, and try again."},
        {316, true, "Something went wrong (316)."},
        {-4, true, "Something went wrong (-4)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.substatus);
        EXPECT_EQ(c.addCamera ? cloudadd::addCameraText(c.substatus) : cloudadd::getCameraStatusText(c.substatus),
                  c.text);
    }
    const std::string expired = "Your session has ended. Please sign in again later.";
    const std::string warning = "Two more failed sign-ins will lock the account for a while.";
    EXPECT_TRUE(cloudadd::asksToLogInAgain(expired, false));
    EXPECT_TRUE(cloudadd::asksToLogInAgain(expired, true));
    EXPECT_TRUE(cloudadd::asksToLogInAgain(warning, true));
    EXPECT_FALSE(cloudadd::asksToLogInAgain(warning, false));
    EXPECT_FALSE(cloudadd::asksToLogInAgain("", true));
    // The portal client's own wording of the same failures.
    EXPECT_TRUE(cloudadd::asksToLogInAgain(devices::PortalService::messageForStatus(11), false));
    EXPECT_TRUE(cloudadd::asksToLogInAgain(devices::PortalService::messageForStatus(214), true));
    EXPECT_TRUE(cloudadd::asksToLogInAgain(devices::PortalService::messageForStatus(215), true));
    EXPECT_FALSE(cloudadd::asksToLogInAgain(devices::PortalService::messageForStatus(215), false));
    EXPECT_FALSE(cloudadd::asksToLogInAgain(devices::PortalService::messageForStatus(216), true));
    EXPECT_FALSE(cloudadd::asksToLogInAgain("Please check your network settings.", true));
}

// The QueryCamera answer of the portal fixture: every camera of the account gets a record under
// the configured user name, replacing an older one; the passwords reach no log line.
TEST_F(CloudAddFlowTest, CredentialsCoverTheWholeAccount) {
    portaltest::PortalFixture portal(R"({"QueryCamera": [{"body": {"Status": 0, "CameraInfo": [
        {"CameraID": "00AB12CD34EF", "Password": "camPw-71"},
        {"CameraID": "0123456789ABCDEN", "Password": "srvPw-72"},
        {"CameraID": "00AB12CD0001", "Password": 5},
        {"Password": "orphanPw-73"},
        "junk"]}}]})");
    for (const char* secret : {"camPw-71", "srvPw-72", "orphanPw-73"})
        devicestest::LogCapture::shared().forbid(secret);
    config_.set(platform::Config::kPortalServerURL, portal.url());
    config_.set(platform::Config::kPortalCAFile, portal.caFile());
    platform::CookieStorage jar;
    platform::URLSession session(platform::MainQueue::main(), jar);
    devices::PortalService service(session, jar, center_, platform::MainQueue::main(), config_, nullptr);
    std::optional<platform::Notification> answer;
    const auto token = center_.addObserver("QueryCameraSuccessNotification", &service, nullptr,
                                           [&](const platform::Notification& n) { answer = n; });
    appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) {
        auth.set(kCamera, platform::Dictionary{{"Username", "old"}, {"Password", "old"}});
    });

    service.queryCamera();
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    center_.removeObserver(token);

    const std::vector<std::string> ids = flow_->storeCredentials(*answer);
    EXPECT_EQ(ids, (std::vector<std::string>{kCamera, kServer, "00AB12CD0001"}));
    const platform::Dictionary auth =
        appcore::AppState::shared().withAuthCollection([](platform::Dictionary& a) { return a; });
    EXPECT_EQ(auth.size(), 3u);
    auto record = [&](const char* id) { return auth[std::string_view(id)]; };
    EXPECT_EQ(record(kCamera),
              (platform::Value(platform::Dictionary{{"Username", "stationviewr"}, {"Password", "camPw-71"}})));
    EXPECT_EQ(record(kServer),
              (platform::Value(platform::Dictionary{{"Username", "stationviewr"}, {"Password", "srvPw-72"}})));
    EXPECT_EQ(record("00AB12CD0001"),
              (platform::Value(platform::Dictionary{{"Username", "stationviewr"}, {"Password", ""}})));
    for (const std::string& line : devicestest::LogCapture::shared().lines())
        for (const char* secret : {"camPw-71", "srvPw-72", "orphanPw-73"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A camera whose record is a video server's with four channels gets four tiles, each with its
// own channel's smallest stream; a server ID gets no tile but is handed over; adding again
// makes no second tile.
TEST_F(CloudAddFlowTest, TilesPerChannelAndNoneForAServer) {
    auto camera = std::make_shared<devices::CameraInfo>();
    camera->MAC = "00AB12CD34EF";
    camera->IsVideoServer = 1;
    camera->NCh = 4;
    camera->Resolutions = devices::CameraInfo::StringTable{
        {"1920x1080", "640x480"}, {"320x240", "1280x720"}, {"1280x720", "800x600", "1920x1080"}, {"640x480"}};
    storeCameraInfo(kCamera, camera);

    ASSERT_TRUE(flow_->startUpdateDeviceRollingInfo({kCamera, kServer}));
    EXPECT_EQ(asked_, (std::vector<std::string>{kCamera, kServer}));
    EXPECT_EQ(flow_->queuedJobsCount(), 2);
    report(kServer, 0);
    report(kCamera, 0);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_FALSE(results_[0].timedOut);
    EXPECT_TRUE(results_[0].failed.empty());
    EXPECT_EQ(flow_->parsedCameraDeviceIDs(), (std::set<std::string>{kCamera}));
    EXPECT_EQ(flow_->lastAddedDeviceIDs(), (std::vector<std::string>{kServer, kCamera}));

    auto check = [&] {
        const auto tiles = singleCameraTiles();
        ASSERT_EQ(tiles.size(), 4u);
        const std::int64_t streams[] = {2, 1, 2, 1};
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tiles[i]->deviceID, kCamera);
            EXPECT_EQ(tiles[i]->MAC, "00AB12CD34EF");
            EXPECT_EQ(tiles[i]->channel, static_cast<std::int64_t>(i + 1));
            EXPECT_EQ(tiles[i]->preferedStreamIndex, streams[i]);
        }
    };
    check();

    // The same add again: the tiles stand once.
    asked_.clear();
    ASSERT_TRUE(flow_->startUpdateDeviceRollingInfo({kCamera}));
    report(kCamera, 0);
    ASSERT_EQ(results_.size(), 2u);
    check();
    EXPECT_EQ(flow_->lastAddedDeviceIDs(), (std::vector<std::string>{kServer, kCamera, kCamera}));
}

// A report for a device outside the add, or a second one for a device already counted, changes
// nothing: not the wait, not the devices handed over, not that device's record, no tile.
TEST_F(CloudAddFlowTest, StrayReportsChangeNothing) {
    auto other = std::make_shared<devices::CameraInfo>();
    other->MAC = "00AB12CD9999";
    other->Name = "Hall";
    storeCameraInfo(kOtherCamera, other);

    ASSERT_TRUE(flow_->startUpdateDeviceRollingInfo({kCamera, kServer}));
    report(kOtherCamera, 3);
    EXPECT_EQ(flow_->queuedJobsCount(), 2);
    EXPECT_TRUE(flow_->isWaiting());
    EXPECT_TRUE(flow_->lastAddedDeviceIDs().empty());
    EXPECT_EQ(storedCameraInfo(kOtherCamera), other) << "the collected record was replaced";
    EXPECT_EQ(storedCameraInfo(kOtherCamera)->Name, "Hall");

    // Reports without a usable device or status count for nothing either.
    center_.post(kReport, &engineAddress_);
    center_.post(kReport, &engineAddress_, platform::Dictionary{{"DeviceID", kCamera}, {"Status", "0"}});
    platform::MainQueue::main().runPending();
    EXPECT_EQ(flow_->queuedJobsCount(), 2);

    // The asked camera in another letter case counts once; its repeat does not.
    report("00ab12cd34ef", 0);
    report(kCamera, 0);
    EXPECT_EQ(flow_->queuedJobsCount(), 1);
    EXPECT_TRUE(results_.empty());
    report(kServer, 0);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(flow_->lastAddedDeviceIDs(), (std::vector<std::string>{kCamera, kServer}));
    EXPECT_EQ(singleCameraTiles(kOtherCamera).size(), 0u);
    EXPECT_EQ(singleCameraTiles(kCamera).size(), 1u);

    // After the add, a late report is ignored too.
    report(kOtherCamera, 0);
    EXPECT_EQ(flow_->lastAddedDeviceIDs().size(), 2u);
}

// A report without a route gives a default record only where the device has none: a record
// collected earlier stays, and the tile follows the record there is.
TEST_F(CloudAddFlowTest, DefaultRecordOnlyWhereNoneExists) {
    auto collected = std::make_shared<devices::CameraInfo>();
    collected->MAC = "00AB12CD9999";
    storeCameraInfo(kOtherCamera, collected);

    ASSERT_TRUE(flow_->startUpdateDeviceRollingInfo({kCamera, kOtherCamera, kServer}));
    report(kCamera, 6);
    report(kOtherCamera, 6);
    report(kServer, 6);
    ASSERT_EQ(results_.size(), 1u);

    const auto made = storedCameraInfo(kCamera);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->MAC, "Unknown");
    EXPECT_EQ(storedCameraInfo(kOtherCamera), collected);
    EXPECT_EQ(storedCameraInfo(kServer), nullptr) << "a server gets no camera record from this flow";

    const auto tiles = singleCameraTiles(kCamera);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0]->MAC, "Unknown");
    EXPECT_EQ(tiles[0]->channel, 1);
    EXPECT_EQ(tiles[0]->preferedStreamIndex, 1);
    ASSERT_EQ(singleCameraTiles(kOtherCamera).size(), 1u);
    EXPECT_EQ(singleCameraTiles(kOtherCamera)[0]->MAC, "00AB12CD9999");
}

// Without a running engine the add ends before the call returns, every ID failed, no tile.
TEST_F(CloudAddFlowTest, NoEngineEndsAtOnce) {
    engineRunning_ = false;
    ASSERT_TRUE(flow_->startUpdateDeviceRollingInfo({kCamera, kServer}));
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].failed, (std::vector<std::string>{kCamera, kServer}));
    EXPECT_TRUE(results_[0].routed.empty());
    EXPECT_FALSE(results_[0].timedOut);
    EXPECT_FALSE(flow_->isWaiting());
    EXPECT_TRUE(asked_.empty());
    EXPECT_TRUE(singleCameraTiles().empty());
    EXPECT_TRUE(flow_->lastAddedDeviceIDs().empty());

    // Nothing is started for an empty list, nor while an add waits.
    EXPECT_FALSE(flow_->startUpdateDeviceRollingInfo({}));
    engineRunning_ = true;
    ASSERT_TRUE(flow_->startUpdateDeviceRollingInfo({kCamera}));
    EXPECT_FALSE(flow_->startUpdateDeviceRollingInfo({kServer}));
    EXPECT_EQ(asked_, std::vector<std::string>{kCamera});
}

// A running engine that stays silent about one device: the bound ends the wait on the main
// queue's clock, the silent ID fails and gets no tile, the reported one gets its tile.
TEST_F(CloudAddFlowTest, SilentEngineEndsAtTheBound) {
    flow_->job().setBound(20s);
    ASSERT_TRUE(flow_->startUpdateDeviceRollingInfo({kCamera, kOtherCamera}));
    report(kOtherCamera, 0);
    platform::MainQueue::main().advance(19s);
    platform::MainQueue::main().runPending();
    EXPECT_TRUE(results_.empty());
    platform::MainQueue::main().advance(2s);
    platform::MainQueue::main().runPending();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].timedOut);
    EXPECT_EQ(results_[0].failed, std::vector<std::string>{kCamera});
    EXPECT_EQ(results_[0].routed, std::vector<std::string>{kOtherCamera});
    EXPECT_TRUE(singleCameraTiles(kCamera).empty());
    EXPECT_EQ(singleCameraTiles(kOtherCamera).size(), 1u);
    EXPECT_EQ(flow_->lastAddedDeviceIDs(), std::vector<std::string>{kOtherCamera});

    // A report after the bound counts for nothing.
    report(kCamera, 0);
    EXPECT_EQ(results_.size(), 1u);
    EXPECT_TRUE(singleCameraTiles(kCamera).empty());
}

// Once the flow stops observing (the screen left), reports reach it no more.
TEST_F(CloudAddFlowTest, NoReportsAfterStopObserving) {
    ASSERT_TRUE(flow_->startUpdateDeviceRollingInfo({kCamera}));
    flow_->stopObserving();
    report(kCamera, 0);
    EXPECT_EQ(flow_->queuedJobsCount(), 1);
    flow_->startObserving();
    report(kCamera, 0);
    EXPECT_EQ(results_.size(), 1u);
}

}  // namespace
