// Adding by address without a window: the form's defaults, typing limits, the input check and
// the check for a device that is already stored.
#include "ManualAddRules.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "ServerDataManager.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QString>

namespace adding::manualadd {
namespace {

// The port depends on both the device kind and the HTTPS switch, the user name on the kind alone:
// a camera moves from 80 to 443 but keeps root.
TEST(ManualAddRules, DefaultsFollowTheDeviceTypeAndTheHttpsSwitch) {
    struct Case {
        DeviceKind kind;
        bool https;
        std::string port;
        std::string user;
    };
    const Case cases[] = {{DeviceKind::Camera, false, "80", "root"},
                          {DeviceKind::Camera, true, "443", "root"},
                          {DeviceKind::Server, false, "3454", "admin"},
                          {DeviceKind::Server, true, "3443", "admin"}};
    for (const Case& c : cases) {
        const Defaults d = defaultsFor(c.kind, c.https);
        EXPECT_EQ(d.port, c.port);
        EXPECT_EQ(d.username, c.user);
    }
}

// Both flags are reported independently, but there is only one banner and the address comes first:
// with both fields empty, both are bad and the address banner is shown. A good input has a null
// banner key.
TEST(ManualAddRules, TheInputCheckNamesTheBadFieldsAndShowsOneBanner) {
    struct Case {
        const char* address;
        const char* port;
        bool addressBad;
        bool portBad;
        const char* banner;
    };
    // These two sit on either side of the limit of 253 characters: 250 + 4 is refused, 249 + 4 is
    // accepted. The table keeps only pointers into them, so they must outlive it.
    const std::string longHost = std::string(250, 'a') + ".com";  // 254 characters
    const std::string host253 = std::string(249, 'a') + ".com";
    // Text made only of digits and dots has to be a full IPv4 address, so 1.2.3 is refused and not
    // taken as a host name, while my-nvr passes without a dot. For ports, 1 and 65535 are accepted
    // and 0 and 65536 refused.
    const Case cases[] = {
        {"192.168.1.10", "80", false, false, nullptr},
        {"cam.example", "65535", false, false, nullptr},
        {"my-nvr", "1", false, false, nullptr},
        {"256.1.1.1", "80", true, false, kAddressBanner},
        {"1.2.3", "80", true, false, kAddressBanner},
        {"1..2.3", "80", true, false, kAddressBanner},
        {"1.2.3.4.", "80", true, false, kAddressBanner},
        {"0001.2.3.4", "80", true, false, kAddressBanner},
        {"a b", "80", true, false, kAddressBanner},
        {"cam_1.example", "80", true, false, kAddressBanner},
        {"cam..example", "80", true, false, kAddressBanner},
        {"http://cam", "80", true, false, kAddressBanner},
        {longHost.c_str(), "80", true, false, kAddressBanner},
        {host253.c_str(), "80", false, false, nullptr},
        {"", "", true, true, kAddressBanner},
        {"cam.example", "", false, true, kPortBanner},
        {"cam.example", "0", false, true, kPortBanner},
        {"cam.example", "65536", false, true, kPortBanner},
        {"cam.example", "99999", false, true, kPortBanner},
        {"cam.example", "-1", false, true, kPortBanner},
        {"cam.example", "8 0", false, true, kPortBanner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " : " + c.port);
        const AddressInputCheck check = checkInput(c.address, c.port);
        EXPECT_EQ(check.addressBad, c.addressBad);
        EXPECT_EQ(check.portBad, c.portBad);
        // EXPECT_STREQ accepts two null pointers as equal and fails on null against text, so the
        // good rows are checked for having no banner at all.
        EXPECT_STREQ(check.bannerKey, c.banner);
        EXPECT_EQ(check.ok(), !c.addressBad && !c.portBad);
    }
}

// The limit applies to the length after the edit, that is length - replaced + inserted: 128 - 3 +
// 3 is still 128 and is accepted. A line feed is decided before the limit, so it gives Return even
// in a full address field. The port also refuses anything but digits, however short, and a tag
// without a rule accepts any length.
TEST(ManualAddRules, TypingLimitsAndALineFeedActsAsReturn) {
    struct Case {
        const char* what;
        int tag;
        int length;
        int replaced;
        QString replacement;
        Typing expected;
    };
    const Case cases[] = {
        {"128th address character", kAddressTag, 127, 0, "a", Typing::Accept},
        {"129th address character", kAddressTag, 128, 0, "a", Typing::Refuse},
        {"a paste replacing part of a full address", kAddressTag, 128, 3, "abc", Typing::Accept},
        {"5th port digit", kPortTag, 4, 0, "5", Typing::Accept},
        {"6th port digit", kPortTag, 5, 0, "5", Typing::Refuse},
        {"a letter in the port", kPortTag, 1, 0, "a", Typing::Refuse},
        {"a pasted port with a space", kPortTag, 0, 0, "80 ", Typing::Refuse},
        {"a deletion in the port", kPortTag, 3, 1, "", Typing::Accept},
        {"64th user-name character", kUsernameTag, 63, 0, "x", Typing::Accept},
        {"65th user-name character", kUsernameTag, 64, 0, "x", Typing::Refuse},
        {"65th password character", kPasswordTag, 64, 0, "x", Typing::Refuse},
        {"a pasted password with a line feed", kPasswordTag, 0, 0, "secret\n", Typing::Return},
        {"a line feed into a full address", kAddressTag, 128, 0, "\n", Typing::Return},
        {"a carriage return in the user name", kUsernameTag, 2, 0, "ab\r\n", Typing::Return},
        {"a long paste into another field", 99, 500, 0, QString(300, 'x'), Typing::Accept},
        {"a non-BMP character counts as two units", kUsernameTag, 63, 0, QString::fromUtf8("\xF0\x9F\x98\x80"),
         Typing::Refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lengths are counted in UTF-16 units. The emoji takes two, so 63 + 2 = 65 exceeds the 64
        // allowed for a user name.
        EXPECT_EQ(typingDecision(c.tag, c.length, c.replaced, c.replacement.toStdU16String()), c.expected);
    }
}

TEST(ManualAddRules, NewDeviceIDsAreDistinctUUIDTexts) {
    const std::string a = newDeviceID();
    const std::string b = newDeviceID();
    EXPECT_NE(a, b);
    // An assertion and not an expectation, because the loop below indexes up to position 23.
    ASSERT_EQ(a.size(), 36u);
    // The positions of the dashes in the 8-4-4-4-12 grouping of a UUID.
    for (std::size_t i : {8u, 13u, 18u, 23u}) {
        EXPECT_EQ(a[i], '-');
    }
}

class ExistingDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("existing-key-77");
    }
    // AppState is shared by the whole process, so camera facts set by one test would otherwise
    // still be found by the next.
    void TearDown() override {
        appcore::AppState::shared().withCameraInfoCollection(
            [](platform::Dictionary& d) { d = platform::Dictionary(); });
    }
    // A failed assertion in here returns only from this helper; the calling test is marked as
    // failed but runs on.
    static void store(const std::string& id, const std::string& ip, std::int64_t port, std::int64_t type) {
        devices::ConnectionInfo info;
        info.IP = ip;
        info.port = port;
        info.deviceType = type;
        info.username = "root";
        info.password = "pw";
        // A server's record names itself as owner, the same shape the add flow stores.
        if (type == devices::ConnectionInfo::kVideoServer) {
            info.ownerDeviceID = id;
        }
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(info, id));
    }
    platformtest::TempHome home;
};

// A device can be known by ports from different places: its stored record, the loaded camera
// facts, or the ports a server reported. The three devices set up here cover these sources, and
// the lookup must match any of them.
TEST_F(ExistingDeviceTest, AStoredDeviceIsFoundByAnyOfItsPortsInAnyLetterCase) {
    // A camera stored on its HTTP port whose facts are loaded: it reported 8080 and 8443.
    store("cam-loaded", "cam.example", 8080, devices::ConnectionInfo::kCamera);
    auto info = std::make_shared<devices::CameraInfo>();
    info->Port = 8080;
    // This port is in the loaded facts only, not in the stored record, so a hit on 8443 proves
    // that the facts are consulted.
    info->HTTPSPort = 8443;
    appcore::AppState::shared().withCameraInfoCollection(
        [&](platform::Dictionary& d) { d.set(std::string("cam-loaded"), platform::Value(info)); });
    // A camera whose facts are not loaded: only its record's port is known.
    store("cam-bare", "10.0.0.7", 9000, devices::ConnectionInfo::kCamera);
    // A server whose GetServerInfo reported 3454 and 3443, stored on another port.
    store("srv", "nvr.example", 80, devices::ConnectionInfo::kVideoServer);
    // Kept apart from the record, which still says 80, so the server must be found on 80, 3454 and
    // 3443.
    ASSERT_TRUE(devices::ServerDataManager::addHTTPPort(3454, 3443, "srv"));

    struct Case {
        const char* address;
        std::int64_t port;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"cam.example", 8443, "cam-loaded"},                                       // the reported HTTPS port
        {"cam.example", 8080, "cam-loaded"}, {"CAM.Example", 8080, "cam-loaded"},  // another letter case
        {"cam.example", 443, std::nullopt},  {"10.0.0.7", 9000, "cam-bare"},  // the record's own port, no facts loaded
        {"10.0.0.7", 80, std::nullopt},      {"NVR.example", 3443, "srv"},        {"nvr.example", 3454, "srv"},
        {"nvr.example", 80, "srv"},          {"nvr.example", 81, std::nullopt},   {"other.example", 8080, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port));
        EXPECT_EQ(existingDeviceWithAddress(c.address, c.port), c.found);
    }
}

}  // namespace
}  // namespace adding::manualadd
