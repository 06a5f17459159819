// The CGI client's URL forms, built from connection records in a throw-away Documents folder:
// camera and server-channel paths, permission folders, substation paths, IPv6 hosts, and what
// a device without a record or of another type gets.
#include "CameraCommander.h"

#include "DeviceClientTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace devices {
namespace {

using platform::Dictionary;
using platform::Value;
using CC = CameraCommander;

// Only the address and port are required, and the defaults describe a plain HTTP camera. The
// device ID is not part of the record; it is given when the record is stored.
ConnectionInfo record(const std::string& ip, std::int64_t port, bool https = false,
                      std::int64_t type = ConnectionInfo::kCamera) {
    ConnectionInfo info;
    info.IP = ip;
    info.port = port;
    info.useHTTPS = https;
    info.deviceType = type;
    info.username = "admin";
    info.password = "pw";
    return info;
}

class CameraCommanderUrlTest : public devicestest::DeviceClientTest {
protected:
    // A video server with one live channel whose key is "<mac>+<node>".
    static void addChannel(const std::string& deviceID, const std::string& key, const std::string& name) {
        auto channel = std::make_shared<CameraInfo>();
        channel->MAC = key;
        channel->Name = name;
        // The channel dictionary is built new with this one entry, so calls for the same device do
        // not add up to several channels.
        appcore::AppState::shared().withCameraInfoCollection([&](Dictionary& d) {
            Dictionary channels;
            channels.set(key, Value(channel));
            d.set(deviceID, Value(std::move(channels)));
        });
    }
};

TEST_F(CameraCommanderUrlTest, PathFormsByPermissionAndDeviceKind) {
    struct Case {
        const char* command;
        const char* permission;
        const char* channel;  // null: camera form
        const char* path;
    };
    // An empty permission drops its folder together with the slash: "video.jpg" becomes
    // /cgi-bin/video.jpg, and with "viewer" it would be /cgi-bin/viewer/video.jpg. In the last
    // case the slash in the name becomes %2F, so it cannot split the path.
    const Case cases[] = {
        {"setdo.cgi?do1=1", "dido", nullptr, "/cgi-bin/dido/setdo.cgi?do1=1"},
        {"video.jpg", "", nullptr, "/cgi-bin/video.jpg"},
        {"getparam.cgi?system_hostname", "viewer", nullptr, "/cgi-bin/viewer/getparam.cgi?system_hostname"},
        // The command goes in unchanged: the caller escaped it already.
        {"setparam.cgi?system_hostname=Front%20Door", "admin", nullptr,
         "/cgi-bin/admin/setparam.cgi?system_hostname=Front%20Door"},
        {"getparam.cgi", "viewer", "C_2", "/CamConfig/C_2/cgi-bin/viewer/getparam.cgi"},
        {"video.jpg", "", "C_1", "/CamConfig/C_1/cgi-bin/video.jpg"},
        // A channel name is one path segment, whatever it holds.
        {"video.jpg", "viewer", "Gate/2 ?#", "/CamConfig/Gate%2F2%20%3F%23/cgi-bin/viewer/video.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.channel)
            EXPECT_EQ(CC::commandPathToServer(c.command, c.permission, c.channel), c.path);
        else
            EXPECT_EQ(CC::commandPathToCamera(c.command, c.permission), c.path);
    }
}

TEST_F(CameraCommanderUrlTest, BaseAndFullURLsFromTheConnectionRecord) {
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record("192.0.2.10", 80), "cam"));
    // The port is written out even when it is the scheme's default, and the base has no slash at
    // its end. Paths start with one, so the two can simply be joined.
    EXPECT_EQ(CC::baseURLofDeviceID("cam"), "http://192.0.2.10:80");
    EXPECT_EQ(CC::commandPath("setdo.cgi?do1=1", "dido", "cam", ""), "/cgi-bin/dido/setdo.cgi?do1=1");
    EXPECT_EQ(CC::baseURLofDeviceID("cam") + CC::commandPath("setdo.cgi?do1=1", "dido", "cam", ""),
              "http://192.0.2.10:80/cgi-bin/dido/setdo.cgi?do1=1");

    struct Case {
        const char* id;
        ConnectionInfo info;
        const char* base;
    };
    // IPv6 hosts need brackets so that their colons are not read as the start of the port. The
    // percent sign before a zone name is itself escaped, which turns fe80::1%eth0 into
    // [fe80::1%25eth0].
    std::vector<Case> cases = {
        {"v6", record("2001:db8::5", 8443, true), "https://[2001:db8::5]:8443"},
        {"v6-loopback", record("::1", 80), "http://[::1]:80"},
        {"v6-zone", record("fe80::1%eth0", 80), "http://[fe80::1%25eth0]:80"},
        {"name", record("cam.example.net", 8080), "http://cam.example.net:8080"},
    };
    // A substation's base URL gets one segment per level, outermost parent first and its own ID
    // last. Each ID stands in escaped braces, so parents X and Y with ID Z give S_{X}/S_{Y}/S_{Z}
    // before escaping.
    ConnectionInfo sub = record("192.0.2.20", 443, true, ConnectionInfo::kVideoServer);
    sub.isSubstation = true;
    sub.ownerDeviceID = "top";
    sub.substationID = "Z";
    sub.parentSubstationIDs = ConnectionInfo::Strings{"X", "Y"};
    cases.push_back({"sub-xyz", sub, "https://192.0.2.20:443/S_%7BX%7D/S_%7BY%7D/S_%7BZ%7D"});
    // An empty parent list and, further down, a missing one both leave just the substation's own
    // segment. Each case stores a copy of the record, so changing it here does not alter the cases
    // added before.
    sub.parentSubstationIDs = ConnectionInfo::Strings{};
    cases.push_back({"sub-z", sub, "https://192.0.2.20:443/S_%7BZ%7D"});
    sub.parentSubstationIDs.reset();
    sub.substationID = "North Site/2";
    cases.push_back({"sub-odd", sub, "https://192.0.2.20:443/S_%7BNorth%20Site%2F2%7D"});
    ConnectionInfo sub6 = sub;
    sub6.IP = "2001:db8::20";
    sub6.substationID = "Z";
    cases.push_back({"sub-v6", sub6, "https://[2001:db8::20]:443/S_%7BZ%7D"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(c.info, c.id));
        EXPECT_EQ(CC::baseURLofDeviceID(c.id), c.base);
    }
    EXPECT_EQ(CC::baseURL("::1", 80, false), "http://[::1]:80");
    EXPECT_EQ(CC::baseURL("10.0.0.1", 443, true), "https://10.0.0.1:443");
}

TEST_F(CameraCommanderUrlTest, ServerChannelsAndDevicesWithoutRecord) {
    ASSERT_TRUE(
        ConnectionInfoManager::addConnectionInfo(record("192.0.2.30", 80, false, ConnectionInfo::kVideoServer), "rec"));
    // The caller passes the full key "00AABB+C_2", while the path holds only "C_2".
    addChannel("rec", "00AABB+C_2", "C_2");
    EXPECT_EQ(CC::commandPath("getparam.cgi", "viewer", "rec", "00AABB+C_2"),
              "/CamConfig/C_2/cgi-bin/viewer/getparam.cgi");
    // The number in the last argument goes into the query and does not choose the folder; the
    // folder comes from the channel key.
    EXPECT_EQ(CC::snapshotURLofDeviceID("rec", "00AABB+C_2", 2),
              "http://192.0.2.30:80/CamConfig/C_2/cgi-bin/viewer/video.jpg?channel=2");
    // A channel the server does not have gets no path, and so no snapshot URL.
    EXPECT_EQ(CC::commandPath("getparam.cgi", "viewer", "rec", "00AABB+C_9"), "");
    EXPECT_EQ(CC::snapshotURLofDeviceID("rec", "00AABB+C_9", 9), "");

    // A device without a record reads as a camera but has no address: no base, no snapshot URL.
    EXPECT_EQ(CC::commandPath("video.jpg", "", "nobody", ""), "/cgi-bin/video.jpg");
    EXPECT_EQ(CC::baseURLofDeviceID("nobody"), "");
    // The path alone would not be empty for this device, so the snapshot URL has to be dropped
    // because of the missing base. Otherwise the result would be a path without a host.
    EXPECT_EQ(CC::snapshotURLofDeviceID("nobody", "", 1), "");
    EXPECT_EQ(CC::snapshotURLofOldModelDeviceID("nobody", ""), "");
}

TEST_F(CameraCommanderUrlTest, SnapshotURLsAreLoggedWithoutSessionValues) {
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record("192.0.2.10", 80), "cam"));
    // The capture is shared and may hold lines from earlier work, so only those added after this
    // count are compared.
    const std::size_t before = devicestest::LogCapture::shared().lines().size();
    EXPECT_EQ(CC::snapshotURLofDeviceID("cam", "", 1), "http://192.0.2.10:80/cgi-bin/viewer/video.jpg?channel=1");
    EXPECT_EQ(CC::snapshotURLofOldModelDeviceID("cam", ""), "http://192.0.2.10:80/cgi-bin/video.jpg");
    const auto lines = devicestest::LogCapture::shared().lines();
    // The comparison is exact, so each call has to log one line, in call order. These URLs hold no
    // session value and are logged unchanged.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              (std::vector<std::string>{"http://192.0.2.10:80/cgi-bin/viewer/video.jpg?channel=1",
                                        "http://192.0.2.10:80/cgi-bin/video.jpg"}));
    // The value is masked up to the next "&" here and up to the next "/" in the path form below.
    // Both spellings of the name are recognised and kept as written, and the rest of the URL stays
    // readable.
    EXPECT_EQ(maskedURL("http://h:1/cgi-bin/a.cgi?x=1&SessionID=abc123&y=2"),
              "http://h:1/cgi-bin/a.cgi?x=1&SessionID=***&y=2");
    EXPECT_EQ(maskedURL("http://h:1/a;sessionid=zz/b.cgi"), "http://h:1/a;sessionid=***/b.cgi");
}

TEST(PercentEncoding, QueryValuesKeepOnlyUnreservedCharacters) {
    EXPECT_EQ(percentEncodeQueryValue("Front Door"), "Front%20Door");
    // Escaping "&" and "=" keeps the text inside one value. Left as they are, they would end the
    // value and start a second parameter named network_http_port.
    EXPECT_EQ(percentEncodeQueryValue("x&network_http_port=1"), "x%26network_http_port%3D1");
    EXPECT_EQ(percentEncodeQueryValue("Front Door & Back=1"), "Front%20Door%20%26%20Back%3D1");
    EXPECT_EQ(percentEncodeQueryValue("a-b.c_d~e"), "a-b.c_d~e");
    // The percent sign is escaped too, so the function has to be applied once to raw text: a
    // second pass would turn %25 into %2525.
    EXPECT_EQ(percentEncodeQueryValue("50%+#?/"), "50%25%2B%23%3F%2F");
    // Encoding works on the UTF-8 bytes, so the single letter é becomes the two escapes %C3 and
    // %A9.
    EXPECT_EQ(percentEncodeQueryValue("Café"), "Caf%C3%A9");
    EXPECT_EQ(percentEncodePathSegment("{x}"), "%7Bx%7D");
}

}  // namespace
}  // namespace devices
