// The stream driver's look-ups served from the real device stores of a temporary user: what a
// connection record and a camera record become, and what is left out when the stores have
// nothing (no record, a channel without resolutions).
#include "DeviceFactsInstaller.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "TempHome.h"

#include <gtest/gtest.h>

namespace live {
namespace {

// Each test fills the device stores, asks the look-ups of a DeviceFacts built over them, and
// compares the answers. Connection records go in through ConnectionInfoManager and camera records
// through the live collection of AppState; a cloud device's route, kind and credentials come from
// lambdas in CloudLookUps. The user and the key are set before any test stores a record. AppState
// outlives the fixture, so the teardown empties the live collection and puts the default user
// back.
class DeviceFactsInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser("Erin");
        appcore::AppState::shared().setEncryptKey("Asdfghj12345678");
    }
    void TearDown() override {
        appcore::AppState::shared().withCameraInfoCollection([](platform::Dictionary& live) { live.clear(); });
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    }

    // The entry's shape depends on the device: a camera has its CameraInfo directly under its ID,
    // a video server has a Dictionary of CameraInfo keyed by channel MAC. The lambda takes `entry`
    // by reference and moves it, so the callback has to run before this function returns.
    static void setLive(const std::string& id, platform::Value entry) {
        appcore::AppState::shared().withCameraInfoCollection(
            [&](platform::Dictionary& live) { live.set(id, std::move(entry)); });
    }

    platformtest::TempHome home_;
    // Built while the fixture is constructed, before SetUp sets the user and before any record
    // exists. The tests therefore also show that the look-ups read the stores at each call, not
    // when they are made.
    media::DeviceFacts facts_ = deviceFactsFromStores(nullptr);
};

TEST_F(DeviceFactsInstallerTest, ConnectionRecordsBecomeAddressCredentialsAndSubstationPath) {
    devices::ConnectionInfo substation;
    substation.IP = "192.0.2.7";
    substation.port = 8443;
    substation.username = "viewer";
    substation.password = "pw";
    substation.deviceType = devices::ConnectionInfo::kVideoServer;
    substation.useNTLM = true;
    substation.isSubstation = true;
    substation.ownerDeviceID = "SRV0000000000001N";
    substation.substationID = "S3";
    // Order matters: the parents become path segments from first to last, and the device's own
    // substationID follows them.
    substation.parentSubstationIDs = std::vector<std::string>{"S1", "S2"};
    // The record is filed under "generated-1", which differs from its ownerDeviceID, and the
    // look-up below has to use that same key.
    ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(substation, "generated-1"));

    const auto record = facts_.connection("generated-1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->deviceType, 1);
    EXPECT_EQ(record->host, "192.0.2.7");
    EXPECT_EQ(record->port, 8443);
    EXPECT_EQ(record->username, "viewer");
    EXPECT_EQ(record->password, "pw");
    EXPECT_TRUE(record->useNTLM);
    EXPECT_TRUE(record->isSubstation);
    EXPECT_EQ(record->substationID, "S3");
    EXPECT_EQ(record->parentSubstationIDs, (std::vector<std::string>{"S1", "S2"}));
    // Traced: parents S1 and S2 give S_S1/S_S2, the record's own S3 gives S_S3, the space in "Cam
    // 1" is escaped as %20, and the index argument 0 comes out as streamindex=1.
    EXPECT_EQ(media::FrameManager::serverLivePath(*record, "Cam 1", 0),
              "/Media/Live/Normal/S_S1/S_S2/S_S3?camera=Cam%201&streamindex=1");
    EXPECT_FALSE(facts_.connection("unknown"));
}

TEST_F(DeviceFactsInstallerTest, CameraRecordsGiveModelNameSmallestStreamAndFirstResolution) {
    devices::ConnectionInfo camera;
    camera.IP = "192.0.2.8";
    ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(camera, "CAM1"));
    devices::ConnectionInfo server;
    server.IP = "192.0.2.9";
    server.deviceType = devices::ConnectionInfo::kVideoServer;
    server.ownerDeviceID = "SRV1";
    ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(server, "SRV1"));

    auto info = std::make_shared<devices::CameraInfo>();
    info->Model = "FE8180";
    info->NDo = 2;
    // One row for each value of the look-up's last argument. The first row lists picture sizes,
    // the second only placeholder names, so the smallest stream must be found in two different
    // ways.
    info->Resolutions =
        devices::CameraInfo::StringTable{{"1920x1080", "640x480", "1280x720"}, {"Stream 1", "Stream 2"}};
    setLive("CAM1", platform::Value(info));
    auto channel = std::make_shared<devices::CameraInfo>();
    channel->MAC = "00:AA+c1";
    channel->Name = "Gate";
    channel->Resolutions = devices::CameraInfo::StringTable{{}};
    // The dictionary key is what the look-up's second argument is matched against, so it has to
    // equal the channel's MAC exactly.
    setLive("SRV1", platform::Value(platform::Dictionary{{"00:AA+c1", platform::Value(channel)}}));

    const auto first = facts_.camera("CAM1", "", 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->model, "FE8180");
    // 640x480 is the smallest of the three sizes and stands second in its row; streams count from
    // 1, hence 2.
    EXPECT_EQ(first->smallestStream, 2);
    EXPECT_EQ(first->firstResolution, std::optional<std::string>("1920x1080"));
    EXPECT_EQ(facts_.camera("CAM1", "", 2)->smallestStream, 1) << "placeholder names: the next-to-last stream";
    EXPECT_EQ(facts_.digitalOutputCount("CAM1", ""), std::optional<int>(2));

    const auto gate = facts_.camera("SRV1", "00:AA+c1", 1);
    ASSERT_TRUE(gate);
    EXPECT_EQ(gate->name, "Gate");
    EXPECT_FALSE(gate->firstResolution) << "an empty resolution list names none";
    // An unknown channel of a known server and an unknown device both give an empty optional, not
    // a blank camera.
    EXPECT_FALSE(facts_.camera("SRV1", "00:BB+c9", 1));
    EXPECT_FALSE(facts_.camera("NOBODY", "", 1));
    EXPECT_FALSE(facts_.supportsPTZ) << "no PTZ test given: the driver asks for no presets";
}

// No connection record is stored here, so the answer can come only from the cloud look-ups. Every
// case uses the same device ID and differs only in its route.
TEST_F(DeviceFactsInstallerTest, DeviceWithoutRecordIsReachedOverItsRoute) {
    struct Case {
        const char* name;
        devices::RollingInfo route;
        bool reachable;
        std::string host;
        int port;
        int httpsPort;
    };
    const Case cases[] = {
        {"LAN route", devices::RollingInfo("02AB0000A001", "192.0.2.20", 8080, 8443, 554, "", devices::eLAN), true,
         "192.0.2.20", 8080, 8443},
        {"P2P route: the tunnel's local ports",
         devices::RollingInfo("02AB0000A001", "localhost", 18080, 18443, 18554, "cameraID=02AB0000A001", devices::eP2P),
         true, "localhost", 18080, 18443},
        {"ports outside 1-65535 are no ports",
         devices::RollingInfo("02AB0000A001", "192.0.2.20", 70000, -1, 554, "", devices::ePUBLIC), true, "192.0.2.20",
         0, 0},
        {"no route yet", devices::RollingInfo(), false, "", 0, 0},
        {"a route type with the placeholder address",
         devices::RollingInfo("02AB0000A001", "0.0.0.0", 80, 443, 554, "", devices::eLAN), false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudLookUps cloud;
        // Capturing the loop variable by reference is sound because `cloud` and the facts built
        // from it end with the same iteration. Other IDs get a null route.
        cloud.route = [&c](const std::string& id) -> std::shared_ptr<const devices::RollingInfo> {
            return id == "02AB0000A001" ? std::make_shared<devices::RollingInfo>(c.route) : nullptr;
        };
        cloud.deviceType = [](const std::string&) { return 0; };
        cloud.credentials = [](const std::string& id) -> std::optional<std::pair<std::string, std::string>> {
            if (id != "02AB0000A001") {
                return std::nullopt;
            }
            return std::make_pair(std::string("cloudaccount"), std::string("portal pw"));
        };
        const auto facts = deviceFactsFromStores(nullptr, cloud);
        const auto reached = facts.connection("02AB0000A001");
        // An assertion, so a mismatch ends the test before the fields are compared; the `if` below
        // then skips the cases that are rightly unreachable.
        ASSERT_EQ(reached.has_value(), c.reachable);
        if (reached) {
            EXPECT_EQ(reached->deviceType, 0);
            EXPECT_EQ(reached->host, c.host);
            EXPECT_EQ(reached->port, c.port);
            EXPECT_EQ(reached->httpsPort, c.httpsPort);
            EXPECT_EQ(reached->username, "cloudaccount");
            EXPECT_EQ(reached->password, "portal pw");
        }
    }
}

TEST_F(DeviceFactsInstallerTest, RecordComesBeforeRouteAndCloudDevicesKeepTheirOwnTypeCredentialsAndCameraRecords) {
    devices::ConnectionInfo record;
    record.IP = "192.0.2.8";
    record.port = 80;
    ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, "02AB0000A001"));
    CloudLookUps cloud;
    // Answers for every ID, so the recorded device has a route too and the two sources really
    // compete.
    cloud.route = [](const std::string& id) -> std::shared_ptr<const devices::RollingInfo> {
        return std::make_shared<devices::RollingInfo>(id, "192.0.2.30", 8080, 8443, 554, "", devices::eLAN);
    };
    // The ID "0123456789ABCDEN" has 16 characters and ends in N, which gives 1; "02AB0000A001" has
    // 12 and gives 0.
    cloud.deviceType = [](const std::string& id) { return id.size() == 16 && id.back() == 'N' ? 1 : 0; };
    const auto facts = deviceFactsFromStores(nullptr, cloud);

    const auto recorded = facts.connection("02AB0000A001");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->host, "192.0.2.8") << "a stored record is how the user chose to reach the device";
    // The route offers HTTPS port 8443, but the record names none. The 0 shows that the two
    // sources are not mixed: once a record exists, nothing is filled in from the route.
    EXPECT_EQ(recorded->httpsPort, 0);

    const auto server = facts.connection("0123456789ABCDEN");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->host, "192.0.2.30");
    EXPECT_EQ(server->deviceType, 1) << "the kind of a cloud device comes from its ID";
    // `cloud.credentials` was left unset in this test. That must not make the device unreachable;
    // it only leaves the name and password empty.
    EXPECT_EQ(server->username, "") << "no credentials known: none sent";
    EXPECT_EQ(server->password, "");

    // The same ID through facts made without cloud look-ups: neither a record nor a route, so no
    // connection.
    EXPECT_FALSE(deviceFactsFromStores(nullptr).connection("0123456789ABCDEN")) << "no route look-up: unknown";

    // A cloud device's camera records are kept in the live collection alone.
    auto cloudCamera = std::make_shared<devices::CameraInfo>();
    cloudCamera->Model = "FD9388";
    setLive("02AB0000A002", platform::Value(cloudCamera));
    auto channel = std::make_shared<devices::CameraInfo>();
    channel->Name = "Gate";
    setLive("0123456789ABCDEN", platform::Value(platform::Dictionary{{"00:AA", platform::Value(channel)}}));
    // Neither ID has a connection record, so a camera look-up must not depend on one. The
    // assertion comes first because the next line dereferences the result.
    ASSERT_TRUE(facts.camera("02AB0000A002", "", 1));
    EXPECT_EQ(facts.camera("02AB0000A002", "", 1)->model, "FD9388");
    ASSERT_TRUE(facts.camera("0123456789ABCDEN", "00:AA", 1));
    EXPECT_EQ(facts.camera("0123456789ABCDEN", "00:AA", 1)->name, "Gate");
    EXPECT_FALSE(facts.camera("0123456789ABCDEN", "00:BB", 1));
}

}  // namespace
}  // namespace live
