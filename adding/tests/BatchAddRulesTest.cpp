// The LAN list's decisions without a window: the device dictionary of a search record, the
// server rule, the list filter over the stores, the numeric order, the titles, the snapshot
// addresses and the alert that ends a batch.
#include "BatchAddRules.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "ServerDataManager.h"
#include "TempHome.h"
#include "platform/Config.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace adding::batchadd {
namespace {

// Builds a search record as it would come out of a device's reply. The four address bytes are
// copied in reading order, so the member holds them in network order on any host. The list must
// hold at least four bytes, since the copy takes four whatever its length.
TDRMMessageInfo record(std::initializer_list<std::uint8_t> ip, std::uint16_t http, std::uint16_t override,
                       std::uint16_t https, const char* firmware, const char* model) {
    // Zeroing the record first matters for the texts below: strncpy copies at most size minus one
    // characters, so the last byte stays NUL even when the text fills the member.
    TDRMMessageInfo info{};
    std::memcpy(&info.ipAddress, std::data(ip), 4);
    info.httpPort = http;
    info.httpPortOverride = override;
    info.httpsPort = https;
    std::strncpy(info.firmwareVersion, firmware, sizeof info.firmwareVersion - 1);
    std::strncpy(info.modelName, model, sizeof info.modelName - 1);
    // The bytes 0x00, 0x0A and 0x01 need a leading zero and 0xBC and 0xF2 have letters, so the
    // expected "000abc01f23d" proves both the padding to two digits and the lower case.
    const std::uint8_t mac[6] = {0x00, 0x0A, 0xBC, 0x01, 0xF2, 0x3D};
    std::memcpy(info.mac, mac, 6);
    // Sixteen characters go in without the literal's NUL, so the reader must find the end of the
    // text from the member itself.
    std::memcpy(info.deviceID, "0123456789ABCDEF", 16);
    return info;
}

// Makes a row for the filter. The default firmware text carries an accepted tag and the default
// model is not a listed one, so a case that gives just address and ports is decided by the stored
// ports or the address alone.
DeviceDictionary device(const std::string& ip, const std::string& http, const std::string& https,
                        const std::string& firmware = "V1.0-QNTR", const std::string& model = "CAM-9") {
    return {{"IP", ip},       {"HTTPPort", http},      {"HTTPSPort", https}, {"FirmwareVersion", firmware},
            {"Model", model}, {"MAC", "000abc01f23d"}, {"DeviceID", ""}};
}

// Reduces rows to their addresses so that order and count can be compared in one expectation. A
// row without "IP" makes at() throw, which fails the test.
std::vector<std::string> ipsOf(const std::vector<DeviceDictionary>& rows) {
    std::vector<std::string> ips;
    for (const auto& row : rows)
        ips.push_back(row.at("IP"));
    return ips;
}

// The value has to be a dotted IPv4 address, a colon and a port. Each row changes one part of that
// form, and a null address in the row means that no settings come back and the search keeps its
// default.
TEST(BatchAddRules, TheConfiguredSearchAddressAimsTheProbeAndAnythingElseKeepsTheBroadcast) {
    struct Case {
        const char* value;
        const char* address;  // nullptr: the default search
        std::uint16_t port;
    };
    // The port bounds are tried from both sides: 0 and 65536 are refused, the latter because it is
    // one more than sixteen bits hold and would wrap to 0. "10x" shows that digits followed by
    // other text are no number, and the host name and the IPv6 form show that names and further
    // colons are refused.
    const Case cases[] = {
        {"127.0.0.1:41234", "127.0.0.1", 41234},
        {"192.168.1.255:10000", "192.168.1.255", 10000},
        {"", nullptr, 0},
        {"127.0.0.1", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {":10000", nullptr, 0},
        {"127.0.0.1:0", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:10x", nullptr, 0},
        {"camera.local:10000", nullptr, 0},
        {"::1:10000", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        platform::Config config;
        config.set(platform::Config::kLanSearchAddress, c.value);
        // A new capture for each row, made just before the call, keeps the lines of one value out
        // of the count of the next.
        const testsupport::LogCapture log;
        const auto settings = searchSettingsFromConfig(config);
        // A value of the wrong form is said once, as a failure, through the one log; an empty
        // value is simply not set.
        const std::size_t said = log.linesUpTo(QNTR::Log::kError).size();
        EXPECT_EQ(said, c.address == nullptr && std::strlen(c.value) > 0 ? 1U : 0U);
        if (c.address == nullptr) {
            EXPECT_FALSE(settings.has_value());
            continue;
        }
        // Stops the test here when nothing came back, because the lines below dereference the
        // optional.
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->address, c.address);
        EXPECT_EQ(settings->port, c.port);
    }
    EXPECT_FALSE(searchSettingsFromConfig(platform::Config{}).has_value()) << "missing: the broadcast";
}

// Two records show both sides of the port choice: 80 with override 8080 gives "8080", while 80
// with override 0 falls back to "80". Ports become decimal text, and an HTTPS port of 0 is still
// written, as "0".
TEST(BatchAddRules, TheDeviceDictionaryUsesTheEffectivePortAndLowerCaseMac) {
    const DeviceDictionary d =
        deviceDictionaryWithDRMMessageInfo(record({192, 168, 1, 20}, 80, 8080, 0, "FW-QNTR", "M1"));
    EXPECT_EQ(d.at("IP"), "192.168.1.20");
    EXPECT_EQ(d.at("HTTPPort"), "8080") << "the override is the device's HTTP port";
    EXPECT_EQ(d.at("HTTPSPort"), "0");
    EXPECT_EQ(d.at("FirmwareVersion"), "FW-QNTR");
    EXPECT_EQ(d.at("Model"), "M1");
    EXPECT_EQ(d.at("MAC"), "000abc01f23d");
    EXPECT_EQ(d.at("DeviceID"), "0123456789ABCDEF");

    // The last byte 255 would print as a negative number if the address bytes were read as signed.
    // The empty model must still have its key, or at() throws.
    const DeviceDictionary plain = deviceDictionaryWithDRMMessageInfo(record({10, 0, 0, 255}, 80, 0, 443, "", ""));
    EXPECT_EQ(plain.at("IP"), "10.0.0.255");
    EXPECT_EQ(plain.at("HTTPPort"), "80");
    EXPECT_EQ(plain.at("HTTPSPort"), "443");
    EXPECT_EQ(plain.at("Model"), "");
}

TEST(BatchAddRules, TextMembersWithoutTheirEndStopAtTheirArray) {
    TDRMMessageInfo info = record({1, 2, 3, 4}, 80, 0, 0, "", "");
    // This overwrites the terminating zero that record() left in the last byte, so nothing inside
    // the member marks the end.
    std::memset(info.modelName, 'M', sizeof info.modelName);  // no NUL inside the member
    std::memset(info.deviceID, 'D', sizeof info.deviceID);
    const DeviceDictionary d = deviceDictionaryWithDRMMessageInfo(info);
    // The expected text is exactly as long as the array. A reader that looked for a NUL would run
    // into the neighbouring member and return more.
    EXPECT_EQ(d.at("Model"), std::string(sizeof info.modelName, 'M'));
    EXPECT_EQ(d.at("DeviceID"), std::string(sizeof info.deviceID, 'D'));
}

TEST(BatchAddRules, TheServerRuleIgnoresLetterCase) {
    // "TAVU" and "SVX-1000" match as whole names, since one more character ("TAVU2", "SVX-10000")
    // makes them ordinary models. "SVR-8" and "svn-16x" are servers with their numbers, but "SVR"
    // alone is not.
    const std::pair<const char*, bool> cases[] = {
        {"TAVU", true},     {"tavu", true},     {"TaVu", true},       {"TAVU2", false},
        {"SVX-1000", true}, {"svx-1000", true}, {"SVX-10000", false}, {"SVR-8", true},
        {"svn-16x", true},  {"SVR", false},     {"LX-100", false},    {"", false},
    };
    for (const auto& [model, server] : cases) {
        EXPECT_EQ(isServerModel(model), server) << model;
    }
}

TEST(BatchAddRules, TheListLeavesOutRegisteredUnaddressedAndUntaggedDevices) {
    // The stores as the filter sees them: what is stored at each address.
    const std::map<std::string, std::vector<StoredPorts>> stores = {
        {"10.0.0.2", {{80, 443}}},
        {"10.0.0.3", {{0, 0}}},  // a camera whose record is not loaded
        {"10.0.0.4", {{81, 0}, {0, 8443}}},
    };
    const RegisteredPortsView view = [&](const std::string& ip) {
        const auto found = stores.find(ip);
        return found == stores.end() ? std::vector<StoredPorts>{} : found->second;
    };
    struct Case {
        const char* what;
        DeviceDictionary device;
        bool listed;
    };
    // A device is left out when either of its ports equals either port of any record stored at its
    // address, zeros excepted. With 80 and 443 stored, a device on 443/0 is dropped although its
    // 443 is the HTTP port. Next to that it needs a usable address, and a firmware tag in any
    // letter case or a listed model in its exact spelling.
    const Case cases[] = {
        {"stored HTTP port", device("10.0.0.2", "80", "0"), false},
        {"stored HTTPS port matches the device's HTTP", device("10.0.0.2", "443", "0"), false},
        {"same address, other ports", device("10.0.0.2", "8080", "8443"), true},
        {"zero stored ports never match a device without HTTPS", device("10.0.0.3", "80", "0"), true},
        {"a second record at one address matches", device("10.0.0.4", "90", "8443"), false},
        {"no address", device("0.0.0.0", "80", "443"), false},
        {"lower-case tag", device("10.0.0.5", "80", "0", "v2-qntr-b"), true},
        {"other tag", device("10.0.0.5", "80", "0", "1.0 Karu"), true},
        {"no tag", device("10.0.0.5", "80", "0", "V1.0"), false},
        {"no tag but a listed model", device("10.0.0.5", "80", "0", "V1.0", "LX-100"), true},
        {"the other listed model", device("10.0.0.5", "80", "0", "", "LX-200"), true},
        {"listed models compare exactly", device("10.0.0.5", "80", "0", "", "lx-200"), false},
        {"address compared exactly", device("10.0.0.02", "80", "0"), true},
    };
    for (const Case& c : cases) {
        // Each device is filtered alone, so the size of the result is the verdict: 1 for listed, 0
        // for left out.
        EXPECT_EQ(displayAvailableDevices({c.device}, view).size(), c.listed ? 1u : 0u) << c.what;
    }
}

TEST(BatchAddRules, RowsAreSortedByAddressWithNumericDigitRunsAndDuplicatesRemovedOnce) {
    DRMDeviceMap map;
    // Compared as text these would come out as 10, 100, 2, 9. The order expected below can
    // therefore come only from comparing the digits as numbers.
    const std::uint8_t last[] = {10, 9, 100, 2};
    for (std::uint8_t octet : last) {
        TDRMMessageInfo info = record({127, 0, 0, octet}, 80, 0, 0, "QNTR", "CAM");
        // record() gives every record the same MAC. A last byte of its own keeps the four devices
        // apart under the key that the map uses.
        info.mac[5] = octet;
        map[DRM_DeviceKey(info)] = info;
    }
    const auto rows = rowsOfSearch(map, [](const std::string&) { return std::vector<StoredPorts>{}; });
    EXPECT_EQ(ipsOf(rows), (std::vector<std::string>{"127.0.0.2", "127.0.0.9", "127.0.0.10", "127.0.0.100"}));

    // Two equal dictionaries count as one device and leave one row.
    std::vector<DeviceDictionary> twice{device("1.1.1.1", "80", "0"), device("1.1.1.1", "80", "0")};
    EXPECT_EQ(displayAvailableDevices(twice, {}).size(), 1u);
}

// Zero and one have fixed texts without a number. From the plural on the count travels beside the
// key, to be filled into the translated text.
TEST(BatchAddRules, TheTitleCountsTheRows) {
    EXPECT_EQ(titleForRowCount(0), (Text{"no_device_found", std::nullopt}));
    EXPECT_EQ(titleForRowCount(1), (Text{"_1_device_found", std::nullopt}));
    EXPECT_EQ(titleForRowCount(3), (Text{"devices_found", 3u}));
}

// The port is written even when it is the scheme's default, as in ":443" after https. The old form
// differs in its path and has no channel.
TEST(BatchAddRules, SnapshotAddressesOfBothForms) {
    EXPECT_EQ(snapshotURL("127.0.0.9", "8080", false), "http://127.0.0.9:8080/cgi-bin/viewer/video.jpg?channel=0");
    EXPECT_EQ(snapshotURL("127.0.0.9", "443", true), "https://127.0.0.9:443/cgi-bin/viewer/video.jpg?channel=0");
    EXPECT_EQ(snapshotURLOfOldModel("127.0.0.9", "80", false), "http://127.0.0.9:80/cgi-bin/video.jpg");
}

TEST(BatchAddRules, TheEndAlertFollowsTheBatchCounts) {
    using T = std::optional<Text>;
    struct Case {
        std::size_t s, f, a, r;
        bool success;
        T title;
        Text message;
        const char* button;
        int tag;
    };
    // Success needs the first count to reach the last. The number in the title is the second count
    // plus the third, so 1, 2, 2, 5 gives 4, and with a second count of 0 there is no title. A
    // third count above 0 picks the verification message, the credential button and tag 2;
    // otherwise the button leads to the live view with tag 0.
    const Case cases[] = {
        {3, 0, 0, 3, true, std::nullopt, {}, "", 0},
        {1,
         1,
         1,
         3,
         false,
         Text{"failed_to_add_x_devices", 2u},
         {"check_your_network_settings_1_device_need_verification", std::nullopt},
         "enter_user_name_password",
         2},
        {0, 0, 1, 1, false, std::nullopt, {"_1_device_need_verification", std::nullopt}, "enter_user_name_password", 2},
        {0, 0, 3, 3, false, std::nullopt, {"devices_need_verification", 3u}, "enter_user_name_password", 2},
        {0, 0, 2, 3, false, T{}, {"devices_need_verification", 2u}, "enter_user_name_password", 2},
        {1,
         2,
         2,
         5,
         false,
         Text{"failed_to_add_x_devices", 4u},
         {"check_your_network_settings_x_devices_need_verification", 2u},
         "enter_user_name_password",
         2},
        {2,
         2,
         0,
         4,
         false,
         Text{"failed_to_add_x_devices", 2u},
         {"check_your_network_settings", std::nullopt},
         "go_to_liveview",
         0},
        {0,
         1,
         0,
         1,
         false,
         Text{"failed_to_add_1_device", std::nullopt},
         {"check_your_network_settings", std::nullopt},
         "go_to_liveview",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "S" << c.s << " F" << c.f << " A" << c.a << " R" << c.r);
        const EndAlert alert = endAlertFor(c.s, c.f, c.a, c.r);
        EXPECT_EQ(alert.success, c.success);
        // A successful end is checked by its flag alone, so the empty texts in the first row are
        // never compared.
        if (c.success)
            continue;
        EXPECT_EQ(alert.title, c.title);
        EXPECT_EQ(alert.message, c.message);
        EXPECT_EQ(alert.button.key, c.button);
        EXPECT_EQ(alert.tag, c.tag);
    }
}

// The view over the real stores: which stored ports count at an address.
class StoredPortsTest : public ::testing::Test {
protected:
    // The record classes, the user and the key are set before a test stores its first record. The
    // temporary home is a member of the fixture, so it exists before this runs and outlasts
    // TearDown.
    void SetUp() override {
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("batch-key-37");
    }
    // The camera collection belongs to the shared state and outlives the test. Without this,
    // "cam-loaded" would still be loaded for the next test in the process.
    void TearDown() override {
        appcore::AppState::shared().withCameraInfoCollection(
            [](platform::Dictionary& d) { d = platform::Dictionary(); });
    }
    // Registers one device under its id, a video server as its own owner. The assertion inside
    // leaves just this helper, so a test goes on after a failed store, though it is marked as
    // failed.
    static void store(const std::string& id, const std::string& ip, std::int64_t port, std::int64_t type,
                      bool https = false) {
        devices::ConnectionInfo info;
        info.IP = ip;
        info.port = port;
        info.useHTTPS = https;
        info.deviceType = type;
        if (type == devices::ConnectionInfo::kVideoServer)
            info.ownerDeviceID = id;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(info, id));
    }
    platformtest::TempHome home;
};

TEST_F(StoredPortsTest, CamerasServersAndUnloadedCamerasGiveTheirKnownPorts) {
    store("cam-loaded", "10.1.1.1", 80, devices::ConnectionInfo::kCamera);
    // The reported port 8080 differs from the stored 80 on purpose, so that the cases below can
    // tell which of the two is used.
    auto info = std::make_shared<devices::CameraInfo>();
    info->Port = 8080;
    info->HTTPSPort = 8443;
    appcore::AppState::shared().withCameraInfoCollection(
        [&](platform::Dictionary& d) { d.set(std::string("cam-loaded"), platform::Value(info)); });
    // The next two cameras get no CameraInfo, so their connection record is the only source. Its
    // single port counts as HTTP for 9000 and, with useHTTPS set, as HTTPS for 9443.
    store("cam-bare", "10.1.1.2", 9000, devices::ConnectionInfo::kCamera);
    store("cam-bare-tls", "10.1.1.3", 9443, devices::ConnectionInfo::kCamera, true);
    store("srv", "10.1.1.4", 80, devices::ConnectionInfo::kVideoServer);
    // The server's own record says 80, but the ports kept for it here are the ones that count:
    // 3454 hides a found device at that address and 80 does not.
    ASSERT_TRUE(devices::ServerDataManager::addHTTPPort(3454, 3443, "srv"));

    struct Case {
        DeviceDictionary device;
        bool listed;
    };
    const Case cases[] = {
        {device("10.1.1.1", "8080", "0"), false},
        {device("10.1.1.1", "80", "443"), true},  // the camera's reported ports decide
        {device("10.1.1.2", "9000", "0"), false},
        {device("10.1.1.2", "80", "0"), true},  // not loaded: no zero match
        {device("10.1.1.3", "80", "9443"), false},
        {device("10.1.1.4", "3454", "0"), false},
        {device("10.1.1.4", "80", "0"), true},
        {device("10.1.1.9", "80", "0"), true},
    };
    for (const Case& c : cases) {
        // Without a view argument the filter asks the real stores, which is what this fixture is
        // for.
        EXPECT_EQ(displayAvailableDevices({c.device}).size(), c.listed ? 1u : 0u)
            << c.device.at("IP") << ":" << c.device.at("HTTPPort") << "/" << c.device.at("HTTPSPort");
    }
}

}  // namespace
}  // namespace adding::batchadd
