// The cloud add flow against the real rolling engine of the application delegate, with the
// register server played from a script and the devices' routes served by the route fixture: a
// routed camera gets its tile from the record the engine collected, a camera the register
// server does not know gets a default one, and the engine's report for a device the add did
// not ask about changes nothing.
#include "CloudAddFlow.h"

#include "AddFlowTestSupport.h"
#include "AppState.h"
#include "CameraInfo.h"
#include "DeviceRollingDelegate.h"
#include "ScriptedP2PAccess.h"
#include "TLSPinStore.h"
#include "testpeers/RouteFixture.h"

#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace {

using adding::CloudAddFlow;
using adding::addflowtest::singleCameraTiles;
using namespace std::chrono_literals;

constexpr const char* kRouted = "00AB12CD34EF";
constexpr const char* kUnknown = "00AB12CD0000";
constexpr const char* kStray = "00AB12CD7777";

std::shared_ptr<devices::CameraInfo> storedCameraInfo(const std::string& id) {
    return appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& cameras) {
        const platform::Value* entry = cameras.find(std::string_view(id));
        return entry != nullptr ? entry->object<devices::CameraInfo>() : nullptr;
    });
}

class CloudAddRollingTest : public adding::addflowtest::AddFlowTest {
protected:
    void SetUp() override {
        AddFlowTest::SetUp();
        QNTR::TLSPinStore::instance().clear();
        clearCollections();
        access_ = std::make_shared<rollingtest::ScriptedP2PAccess>();
        settings_.p2p = access_;
        settings_.firstRequestDelay = 5ms;
        settings_.requestPeriod = 10ms;
        settings_.firstKeepAliveDelay = 1h;
        settings_.keepAlivePeriod = 1h;
        settings_.loopSleep = 2ms;
        settings_.probeTimeoutSeconds = 5;
    }
    void TearDown() override {
        flow_.reset();
        if (rolling_)
            rolling_->releaseDeviceRolling();
        rolling_.reset();
        adding::setCloudAddServices({});
        appcore::AppState::shared().setRegisterServerIP(std::nullopt);
        clearCollections();
        QNTR::TLSPinStore::instance().clear();
        AddFlowTest::TearDown();
    }
    static void clearCollections() {
        appcore::AppState::shared().withCollections([](auto& cameras, auto& auth, auto& rolling) {
            cameras.clear();
            auth.clear();
            rolling.clear();
        });
    }

    platform::NotificationCenter center_;
    std::shared_ptr<rollingtest::ScriptedP2PAccess> access_;
    devices::DeviceRollingSettings settings_;
    std::unique_ptr<approlling::DeviceRollingDelegate> rolling_;
    std::unique_ptr<CloudAddFlow> flow_;
};

TEST_F(CloudAddRollingTest, TheEnginesReportsEndTheAddAndOnlyThoseAskedFor) {
    testpeers::RouteFixtureOptions options;
    options.deviceID = kRouted;
    testpeers::RouteFixture fixture(options);
    access_->setCamera(kRouted, rollingtest::cameraOnFixture(fixture, kRouted));
    access_->setCamera(kStray, rollingtest::cameraOnFixture(fixture, kStray));  // its routes name another ID
    auto hall = std::make_shared<devices::CameraInfo>();
    hall->MAC = "00ab12cd7777";
    hall->Name = "Hall";
    appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& c) { c.set(kStray, hall); });

    appcore::AppState::shared().setRegisterServerIP("192.0.2.10");
    appcore::AppState::shared().setRegisterServerPort(8443);
    approlling::DeviceRollingDelegate::Services services;
    services.sessionID = [] { return std::optional<std::string>(); };
    rolling_ =
        std::make_unique<approlling::DeviceRollingDelegate>(appcore::AppState::shared(), center_, services, settings_);
    rolling_->initDeviceRolling();
    ASSERT_TRUE(rolling_->hasEngine());

    adding::CloudAddServices cloud;
    cloud.rollingRunning = [this] { return rolling_->hasEngine(); };
    cloud.updateDeviceRollingInfo = [this](const std::string& id) { rolling_->updateDeviceRollingInfo(id, true); };
    cloud.cloudDeviceUsername = [] { return std::string("stationviewr"); };
    adding::setCloudAddServices(cloud);
    flow_ = std::make_unique<CloudAddFlow>(center_);
    std::vector<CloudAddFlow::RouteResult> results;
    flow_->setEndHandler([&](const CloudAddFlow::RouteResult& r) { results.push_back(r); });
    flow_->startObserving();

    // Every report the engine posts, through the main queue this test pumps.
    std::mutex mutex;
    std::vector<std::string> reported;
    const auto token = center_.addObserver(std::string(approlling::DeviceRollingDelegate::kUpdateNotification), nullptr,
                                           nullptr, [&](const platform::Notification& n) {
                                               std::lock_guard lock(mutex);
                                               reported.push_back(n.userInfo["DeviceID"].asString().value_or("-"));
                                           });

    // Someone else asks the engine about another camera just before the add.
    rolling_->updateDeviceRollingInfo(kStray, true);
    ASSERT_TRUE(flow_->startUpdateDeviceRollingInfo({kRouted, kUnknown}));
    ASSERT_TRUE(pumpUntil([&] { return !results.empty(); }, 60s));
    // The stray report has come (it was asked first), and counted for nothing.
    ASSERT_TRUE(pumpUntil(
        [&] {
            std::lock_guard lock(mutex);
            return std::find(reported.begin(), reported.end(), kStray) != reported.end();
        },
        30s));
    pumpFor(200ms);
    center_.removeObserver(token);

    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].timedOut);
    EXPECT_TRUE(results[0].failed.empty());
    EXPECT_EQ(std::set<std::string>(results[0].routed.begin(), results[0].routed.end()),
              (std::set<std::string>{kRouted, kUnknown}));
    EXPECT_EQ(std::set<std::string>(flow_->lastAddedDeviceIDs().begin(), flow_->lastAddedDeviceIDs().end()),
              (std::set<std::string>{kRouted, kUnknown}));
    EXPECT_EQ(flow_->lastAddedDeviceIDs().size(), 2u);

    // The routed camera's tile follows the record the engine collected.
    const auto collected = storedCameraInfo(kRouted);
    ASSERT_NE(collected, nullptr);
    ASSERT_EQ(singleCameraTiles(kRouted).size(), 1u);
    EXPECT_EQ(singleCameraTiles(kRouted)[0]->MAC, collected->MAC);
    // The camera without a route: a default record and its tile.
    ASSERT_NE(storedCameraInfo(kUnknown), nullptr);
    EXPECT_EQ(storedCameraInfo(kUnknown)->MAC, "Unknown");
    EXPECT_EQ(singleCameraTiles(kUnknown).size(), 1u);
    // The other camera: its record and the layout as they were.
    EXPECT_EQ(storedCameraInfo(kStray), hall);
    EXPECT_EQ(storedCameraInfo(kStray)->Name, "Hall");
    EXPECT_TRUE(singleCameraTiles(kStray).empty());
}

}  // namespace
