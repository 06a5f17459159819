// The stream driver started by device ID against a scripted library and scripted look-ups: the
// address and credentials from the connection record, the stream choice, a server channel's
// live path, the wait for a camera record and the requests made of the device clients.
#include "FrameManager.h"

#include "FakeTidewell.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace media {
namespace {

namespace fake = faketidewell;
using Strings = std::vector<std::string>;

// Scripted device stores and clients: records by device ID, and every request written down.
struct ScriptedDevices {
    // Keyed by device ID. An ID without an entry makes the look-up answer nullopt, so a test plays
    // a lost or late route by erasing or adding an entry between starts.
    std::map<std::string, ConnectionFacts> connections;
    std::map<std::string, CameraFacts> cameras;  // by device ID + "|" + MAC
    // Keyed by the channel number in decimal. An entry replaces the smallest stream of the record
    // handed out for that channel, so one camera record can serve several cases.
    std::map<std::string, std::int64_t> smallestByChannel;
    // The one answer given to every PTZ question, whatever the device.
    bool ptz = false;
    // In the order made. The connection and camera look-ups are not written down, only the
    // requests and the PTZ question, so tests can compare the whole list.
    Strings requests;

    // Hands the driver look-ups that read this object each time they are called, so a record
    // changed after the start is seen by the next look-up. They hold `this`: the object must stay
    // where it is, and the look-ups must be replaced before it goes.
    void install() {
        DeviceFacts facts;
        facts.connection = [this](const std::string& id) -> std::optional<ConnectionFacts> {
            auto it = connections.find(id);
            return it == connections.end() ? std::nullopt : std::optional(it->second);
        };
        facts.camera = [this](const std::string& id, const std::string& mac,
                              int channel) -> std::optional<CameraFacts> {
            auto it = cameras.find(id + "|" + mac);
            if (it == cameras.end()) {
                return std::nullopt;
            }
            // A copy, so that the channel's smallest stream below does not stay in the stored
            // record and colour the next look-up.
            CameraFacts camera = it->second;
            if (auto s = smallestByChannel.find(std::to_string(channel)); s != smallestByChannel.end()) {
                camera.smallestStream = s->second;
            }
            return camera;
        };
        facts.collectCamera = [this](const std::string& id) { requests.push_back("collect " + id); };
        facts.collectPresets = [this](const std::string& id, const std::string& mac) {
            requests.push_back("presets " + id + " " + mac);
        };
        facts.relayNode = [this](const std::string& id, const std::string& mac) {
            requests.push_back("relay " + id + " " + mac);
        };
        facts.supportsPTZ = [this](const std::string& id, const std::string& mac, int type) {
            // Written down before the answer is given, so the question shows in the list even
            // where the answer is no.
            requests.push_back("ptz? " + id + " " + mac + " " + std::to_string(type));
            return ptz;
        };
        // Set for the class, not for one manager: every FrameManager made afterwards in the test
        // uses these look-ups, until TearDown replaces them.
        FrameManager::setDeviceFacts(std::move(facts));
    }
};

// A device of type 0, which the driver treats as a camera: it asks for fresh information and
// passes the stream as a library parameter rather than in a path.
ConnectionFacts cameraRecord() {
    ConnectionFacts c;
    c.deviceType = 0;
    c.host = "127.0.0.1";
    c.port = 8080;
    c.username = "admin";
    c.password = "secret";
    return c;
}

// The same address and credentials with type 1, so that what differs from a camera start comes
// from the type alone: a live path naming the camera, and no "collect" request.
ConnectionFacts serverRecord() {
    ConnectionFacts c = cameraRecord();
    c.deviceType = 1;
    return c;
}

class FrameManagerStartTest : public ::testing::Test {
protected:
    // No test here advances the virtual clock or runs the queue, so each one checks what has
    // happened by the time a start or an announcement returns.
    void SetUp() override {
        platform::MainQueue::main().useVirtualClock();
        fake::install();
        devices_.install();
    }

    // The installed look-ups point into devices_, which is destroyed after TearDown. Putting empty
    // facts in their place keeps a later test from calling into a fixture that is gone.
    void TearDown() override {
        FrameManager::setDeviceFacts({});
        FrameManager::resetTidewellForTesting();
    }

    // The library calls since the last look, without the process-wide start.
    static Strings libraryCalls() {
        // Taking the calls also empties the list. Tests rely on that: a bare libraryCalls() after
        // a stop throws the stop's calls away, so that the next count covers the next start alone.
        Strings calls = fake::state().takeCalls();
        calls.erase(std::remove(calls.begin(), calls.end(), "initial"), calls.end());
        return calls;
    }

    // Matches the whole entry, so a longer entry that merely contains the word is not counted as a
    // connection.
    static std::size_t connects(const Strings& calls) { return std::count(calls.begin(), calls.end(), "connect"); }

    // The value of the first stream parameter among the calls, as text. Entries read "param
    // <number> <value>", perhaps with more after another space; the space that ends the prefix
    // keeps parameter 1 from matching parameter 12.
    static std::string streamParameter(const Strings& calls) {
        const std::string prefix = "param " + std::to_string(kTidewellParamStreamIndex) + " ";
        for (const auto& call : calls) {
            if (call.starts_with(prefix)) {
                // Where no space follows the value, find gives npos; the count is then still huge
                // after the subtraction, and substr stops at the end of the string.
                return call.substr(prefix.size(), call.find(' ', prefix.size()) - prefix.size());
            }
        }
        // Cannot be taken for a stream number, so a start that set no stream fails the comparison
        // instead of passing as stream 0.
        return "none";
    }

    // Posts what a device client would post when its answer is in. With nullopt the "DeviceID" key
    // is left out altogether, which is not the same as an empty ID.
    static void announce(const std::string& name, std::optional<std::string> deviceID) {
        platform::Dictionary info;
        if (deviceID) {
            info.set(std::string("DeviceID"), platform::Value(*deviceID));
        }
        info.set(std::string("Status"), platform::Value(200));
        platform::NotificationCenter::defaultCenter().post(name, nullptr, std::move(info));
    }

    ScriptedDevices devices_;
};

TEST_F(FrameManagerStartTest, CameraTakesAddressAndCredentialsFromItsRecord) {
    devices_.connections["CAM1"] = cameraRecord();
    // The third value is the smallest stream, counted from 1. This start names its stream itself,
    // so the value plays no part here.
    devices_.cameras["CAM1|00:AA"] = CameraFacts{"FE8180", "", 1, std::string("1920x1080")};
    FrameManager manager;
    manager.setDeviceIDAndMAC("CAM1", "00:AA");
    // Channel first, then stream: both are 1 here, and both reach the library unchanged.
    manager.startLiveStream(1, 1);
    const Strings calls = libraryCalls();
    EXPECT_EQ(connects(calls), 1u);
    EXPECT_EQ(fake::state().host, "127.0.0.1");
    EXPECT_EQ(fake::state().option.port, 8080);
    EXPECT_EQ(fake::state().user, "admin");
    EXPECT_EQ(fake::state().password, "secret");
    EXPECT_EQ(fake::state().option.channel, 1);
    EXPECT_EQ(streamParameter(calls), "1");
    EXPECT_EQ(devices_.requests, Strings{"collect CAM1"}) << "every camera start asks for fresh information";
    manager.stopStreaming();
}

// An explicit stream is an index from 0 and goes through as given. The record's smallest stream
// counts from 1, so the driver takes one off and stops at 0: 3 gives 2, 1 gives 0, and both 0 and
// -4 give 0.
TEST_F(FrameManagerStartTest, StreamChoiceFollowsTheCameraRecord) {
    struct Case {
        const char* name;
        // Chooses the start method; where it is true, `stream` is not used.
        bool smallest;
        int stream;
        std::int64_t smallestStream;
        std::string expected;
    };
    const Case cases[] = {
        {"stream from 0 as given", false, 2, 1, "2"},
        {"smallest stream 3 is index 2", true, 0, 3, "2"},
        {"smallest stream 1 is index 0", true, 0, 1, "0"},
        {"a record naming stream 0 gives index 0, never below", true, 0, 0, "0"},
        {"a negative smallest stream gives index 0", true, 0, -4, "0"},
    };
    devices_.connections["CAM1"] = cameraRecord();
    devices_.cameras["CAM1|00:AA"] = CameraFacts{"M", "", 1, std::nullopt};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Channel 2 is the one started below. This value replaces the 1 in the stored camera
        // record.
        devices_.smallestByChannel["2"] = c.smallestStream;
        FrameManager manager;
        manager.setDeviceIDAndMAC("CAM1", "00:AA");
        if (c.smallest) {
            manager.startLiveStreamWithSmallestResolution(2);
        } else {
            manager.startLiveStream(2, c.stream);
        }
        const Strings calls = libraryCalls();
        EXPECT_EQ(connects(calls), 1u);
        EXPECT_EQ(fake::state().option.channel, 2);
        EXPECT_EQ(streamParameter(calls), c.expected);
        manager.stopStreaming();
        // Drops the calls of the stop, or they would be counted with the next case.
        libraryCalls();
    }
}

// The address is known from the start and the camera record is missing, so it is the stream choice
// that waits. The test follows that wait through its whole life: not ended by others' answers,
// ended by the first of its own, cancelled by a stop, and begun again by the next start.
TEST_F(FrameManagerStartTest, CameraWithoutRecordConnectsOnceOnItsOwnNotification) {
    devices_.connections["CAM1"] = cameraRecord();
    FrameManager manager;
    manager.setDeviceIDAndMAC("CAM1", "00:AA");
    manager.startLiveStreamWithSmallestResolution(1);
    EXPECT_EQ(connects(libraryCalls()), 0u) << "no record: the start waits";
    EXPECT_EQ(devices_.requests, Strings{"collect CAM1"});
    EXPECT_EQ(manager.getStatus(), FrameManager::kStopped);

    // The right notification with the wrong device, then with no device: the driver must compare
    // IDs, since every tile hears every announcement.
    announce("CameraInfoCollectCompletedNotification", std::string("CAM2"));
    announce("CameraInfoCollectCompletedNotification", std::nullopt);
    EXPECT_EQ(connects(libraryCalls()), 0u) << "another device's answer, or one naming none, starts nothing";

    // Either of the two notification names ends the wait. It ends even though the record is still
    // missing, so a camera whose record never comes is shown on stream 0 rather than not at all.
    announce("DeviceRollingInfoUpdateNotification", std::string("CAM1"));
    const Strings calls = libraryCalls();
    EXPECT_EQ(connects(calls), 1u);
    EXPECT_EQ(streamParameter(calls), "0") << "still no record: the first stream";
    EXPECT_EQ(manager.getStatus(), FrameManager::kConnecting);

    announce("CameraInfoCollectCompletedNotification", std::string("CAM1"));
    EXPECT_EQ(connects(libraryCalls()), 0u) << "only the first answer connects";

    // The stop must also be able to end a wait, not just a connection; the announcement after it
    // checks that no observer is left that would start a stopped tile.
    manager.stopStreaming();
    libraryCalls();
    announce("CameraInfoCollectCompletedNotification", std::string("CAM1"));
    EXPECT_EQ(connects(libraryCalls()), 0u) << "an answer after the stop starts nothing";

    // The next start waits again, and the record that has come meanwhile picks the stream.
    manager.startLiveStreamWithSmallestResolution(1);
    EXPECT_EQ(connects(libraryCalls()), 0u);
    // Stored after the start, so the driver can only find it by looking again when the
    // announcement comes. Smallest stream 3 becomes index 2.
    devices_.cameras["CAM1|00:AA"] = CameraFacts{"M", "", 3, std::nullopt};
    announce("CameraInfoCollectCompletedNotification", std::string("CAM1"));
    const Strings again = libraryCalls();
    EXPECT_EQ(connects(again), 1u) << "once per start";
    EXPECT_EQ(streamParameter(again), "2");
    manager.stopStreaming();
}

// A cloud device: no connection record at first, and a camera record that says nothing of where
// the camera is (the placeholder sign-in stores). Its route comes later, with an announcement.
ConnectionFacts routeOf(const std::string& host, int port, int deviceType) {
    // The HTTPS port differs from the HTTP one (8081 gives 8082), so a driver that took the wrong
    // one would fail the port check.
    ConnectionFacts c;
    c.deviceType = deviceType;
    c.host = host;
    c.port = port;
    c.httpsPort = port + 1;
    c.username = "cloudaccount";
    c.password = "portal pw";
    return c;
}

// The reverse of the test before: here the camera record is there and the address is missing. The
// camera is stored under the ID, the bar and an empty MAC, as the driver is given no MAC.
TEST_F(FrameManagerStartTest, DeviceWithoutAddressWaitsForItsRouteAndConnectsThere) {
    devices_.cameras["02AB0000A001|"] = CameraFacts{};
    FrameManager manager;
    manager.setDeviceIDAndMAC("02AB0000A001", "");
    manager.startLiveStreamWithSmallestResolution(1);
    EXPECT_EQ(connects(libraryCalls()), 0u) << "a camera record alone names no address: the tile waits";
    EXPECT_EQ(manager.getStatus(), FrameManager::kStopped);

    // An announcement for the right device does not use the wait up while there is no address; the
    // driver stays ready for the next one.
    announce("DeviceRollingInfoUpdateNotification", std::string("02AB0000A001"));
    EXPECT_EQ(connects(libraryCalls()), 0u) << "an announcement that found no route still leaves no address";

    devices_.connections["02AB0000A001"] = routeOf("127.0.0.9", 8081, 0);
    announce("DeviceRollingInfoUpdateNotification", std::string("02AB0000A001"));
    EXPECT_EQ(connects(libraryCalls()), 1u);
    EXPECT_EQ(fake::state().host, "127.0.0.9");
    EXPECT_EQ(fake::state().option.port, 8081);
    EXPECT_EQ(fake::state().user, "cloudaccount");
    EXPECT_EQ(fake::state().password, "portal pw");
    announce("DeviceRollingInfoUpdateNotification", std::string("02AB0000A001"));
    EXPECT_EQ(connects(libraryCalls()), 0u) << "only the first announcement with an address connects";
    manager.stopStreaming();
}

// Until the route comes, nothing says that this device is a server. The type must therefore be
// read again with the route: type 1 then gives the live path with the record's camera name, and
// stream 0 becomes streamindex=1.
TEST_F(FrameManagerStartTest, ServerFoundByItsRouteStartsItsChannelPath) {
    devices_.cameras["0123456789ABCDEN|00:AA"] = CameraFacts{"M", "Gate", 1, std::nullopt};
    FrameManager manager;
    manager.setDeviceIDAndMAC("0123456789ABCDEN", "00:AA");
    manager.startLiveStream(1, 0);
    EXPECT_EQ(connects(libraryCalls()), 0u);

    devices_.connections["0123456789ABCDEN"] = routeOf("127.0.0.9", 8081, 1);
    announce("DeviceRollingInfoUpdateNotification", std::string("0123456789ABCDEN"));
    EXPECT_EQ(connects(libraryCalls()), 1u);
    EXPECT_EQ(fake::state().host, "127.0.0.9");
    EXPECT_EQ(fake::state().url, "/Media/Live/Normal?camera=Gate&streamindex=1");
    manager.stopStreaming();
}

// The port follows setUseHTTPS. An HTTPS port of 0 means that the record has a single port, which
// then serves HTTPS too, so the third case expects 8081 and not 0.
TEST_F(FrameManagerStartTest, RouteAddressTakesThePortOfTheDriversScheme) {
    struct Case {
        const char* name;
        bool useHTTPS;
        int httpsPort;
        int expectedPort;
    };
    const Case cases[] = {
        {"HTTP takes the HTTP port", false, 9443, 8081},
        {"HTTPS takes the route's HTTPS port", true, 9443, 9443},
        {"HTTPS with a record's one port takes that port", true, 0, 8081},
    };
    devices_.cameras["02AB0000A001|"] = CameraFacts{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionFacts route = routeOf("127.0.0.9", 8081, 0);
        route.httpsPort = c.httpsPort;
        devices_.connections["02AB0000A001"] = route;
        FrameManager manager;
        // Set before the start, since the port is chosen when the connection is made.
        manager.setUseHTTPS(c.useHTTPS);
        manager.setDeviceIDAndMAC("02AB0000A001", "");
        manager.startLiveStream(1, 0);
        EXPECT_EQ(connects(libraryCalls()), 1u);
        EXPECT_EQ(fake::state().option.port, c.expectedPort);
        manager.stopStreaming();
        libraryCalls();
    }
}

// The driver must look the address up at each start and keep none from the last one. A remembered
// address would pass the first start here and fail the other two.
TEST_F(FrameManagerStartTest, ReconnectFollowsTheRouteAsItIsNow) {
    devices_.cameras["02AB0000A001|"] = CameraFacts{};
    devices_.connections["02AB0000A001"] = routeOf("127.0.0.9", 8081, 0);
    FrameManager manager;
    manager.setDeviceIDAndMAC("02AB0000A001", "");
    manager.startLiveStream(1, 0);
    EXPECT_EQ(connects(libraryCalls()), 1u);

    // The route moves (a keep-alive lost it, the next search found another): a reconnect, which
    // is a stop and a new start, goes to the new address even without a new device ID.
    manager.stopStreaming();
    libraryCalls();
    devices_.connections["02AB0000A001"] = routeOf("127.0.0.10", 7070, 0);
    manager.startLiveStream(1, 0);
    EXPECT_EQ(connects(libraryCalls()), 1u);
    EXPECT_EQ(fake::state().host, "127.0.0.10");
    EXPECT_EQ(fake::state().option.port, 7070);

    // The route is gone altogether: the next start waits instead of using the old address.
    manager.stopStreaming();
    libraryCalls();
    // With the entry gone the look-up answers nullopt, as it does for a device never found, so the
    // start goes back to waiting.
    devices_.connections.erase("02AB0000A001");
    manager.startLiveStream(1, 0);
    EXPECT_EQ(connects(libraryCalls()), 0u);
    manager.stopStreaming();
    libraryCalls();
}

// The path has one "S_" part for each parent, in the order listed, then one for the substation
// itself. Each ID and the camera name are percent-encoded on their own, so a slash in "a/b"
// becomes %2F and does not split the path. The stream index is one more than the stream asked for:
// 0 gives 1, and 1 gives 2.
TEST_F(FrameManagerStartTest, ServerChannelPathNamesSubstationsCameraAndStream) {
    struct Case {
        const char* name;
        bool substation;
        Strings parents;
        std::string substationID;
        std::string cameraName;
        int stream;
        std::string expected;
    };
    const Case cases[] = {
        {"plain server", false, {}, "", "Cam1", 0, "/Media/Live/Normal?camera=Cam1&streamindex=1"},
        {"substation under two parents",
         true,
         {"P1", "P2"},
         "SUB",
         "Cam1",
         1,
         "/Media/Live/Normal/S_P1/S_P2/S_SUB?camera=Cam1&streamindex=2"},
        {"substation under none", true, {}, "SUB", "Cam1", 0, "/Media/Live/Normal/S_SUB?camera=Cam1&streamindex=1"},
        {"name that would change the query",
         false,
         {},
         "",
         "A&B #1",
         0,
         "/Media/Live/Normal?camera=A%26B%20%231&streamindex=1"},
        {"IDs that would change the path",
         true,
         {"a/b"},
         "c?d",
         "x",
         0,
         "/Media/Live/Normal/S_a%2Fb/S_c%3Fd?camera=x&streamindex=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionFacts server = serverRecord();
        server.isSubstation = c.substation;
        server.parentSubstationIDs = c.parents;
        server.substationID = c.substationID;
        devices_.connections["SRV1"] = server;
        // The MAC is used whole as part of the key, with its "+node" ending; a driver that cut it
        // would find no record and so no camera name.
        devices_.cameras["SRV1|00:BB+node"] = CameraFacts{"M", c.cameraName, 1, std::string("640x480")};
        FrameManager manager;
        manager.setDeviceIDAndMAC("SRV1", "00:BB+node");
        manager.startLiveStream(1, c.stream);
        EXPECT_EQ(connects(libraryCalls()), 1u);
        EXPECT_EQ(fake::state().url, c.expected);
        manager.stopStreaming();
        libraryCalls();
    }
}

// The lists are compared whole and in order: the PTZ question comes first, and presets are asked
// for only on a yes. The relay is asked for when the first resolution is text that is not a size,
// such as "Stream 1"; a missing resolution does not count as one. The last case answers yes to
// PTZ, yet without a record the question is not even put.
TEST_F(FrameManagerStartTest, ServerChannelAsksForPresetsAndRelayOnlyWhenItsRecordSaysSo) {
    struct Case {
        const char* name;
        bool hasRecord;
        bool ptz;
        std::optional<std::string> firstResolution;
        Strings expected;
    };
    const Case cases[] = {
        {"PTZ channel with sizes", true, true, std::string("1280x720"), {"ptz? SRV1 MAC 1", "presets SRV1 MAC"}},
        {"fixed channel", true, false, std::string("1280x720"), {"ptz? SRV1 MAC 1"}},
        {"placeholder stream names need the relay",
         true,
         false,
         std::string("Stream 1"),
         {"ptz? SRV1 MAC 1", "relay SRV1 MAC"}},
        {"no resolutions listed", true, false, std::nullopt, {"ptz? SRV1 MAC 1"}},
        {"no record: nothing asked", false, true, std::nullopt, {}},
    };
    devices_.connections["SRV1"] = serverRecord();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        devices_.requests.clear();
        // The last case needs the record to be missing, so the one stored by the case before must
        // go.
        devices_.cameras.clear();
        if (c.hasRecord) {
            devices_.cameras["SRV1|MAC"] = CameraFacts{"M", "Cam", 1, c.firstResolution};
        }
        devices_.ptz = c.ptz;
        FrameManager manager;
        manager.setDeviceIDAndMAC("SRV1", "MAC");
        manager.startLiveStreamWithSmallestResolution(1);
        EXPECT_EQ(connects(libraryCalls()), 1u) << "a server channel connects with or without its record";
        EXPECT_EQ(devices_.requests, c.expected);
        manager.stopStreaming();
        libraryCalls();
    }
}

// The device has an address and a camera record, so its type alone holds the start back. The
// announcement checks that the driver has not quietly begun a wait, and the empty request list
// that it did not ask for camera information either.
TEST_F(FrameManagerStartTest, OtherDeviceTypesConnectNothing) {
    ConnectionFacts other = cameraRecord();
    other.deviceType = 2;
    devices_.connections["DEV2"] = other;
    devices_.cameras["DEV2|"] = CameraFacts{};
    FrameManager manager;
    manager.setDeviceIDAndMAC("DEV2", "");
    manager.startLiveStream(1, 0);
    announce("CameraInfoCollectCompletedNotification", std::string("DEV2"));
    EXPECT_EQ(connects(libraryCalls()), 0u);
    EXPECT_TRUE(devices_.requests.empty());
    EXPECT_EQ(manager.getStatus(), FrameManager::kStopped);
}

// Playback needs no record and asks for nothing: the path goes to the library as given, its query
// not encoded again. The device has no connection record, which makes the live start at the end
// behave as a camera start and ask for information.
TEST_F(FrameManagerStartTest, PlaybackConnectsTheRecordingWhateverTheDevice) {
    FrameManager manager;
    manager.setDeviceIDAndMAC("UNKNOWN", nullptr);
    manager.startPlayback("/rec/mod.sdp?time=1");
    EXPECT_EQ(connects(libraryCalls()), 1u);
    EXPECT_EQ(fake::state().url, "/rec/mod.sdp?time=1");
    EXPECT_TRUE(devices_.requests.empty());
    manager.stopStreaming();
    libraryCalls();
    // The same manager is used again on purpose: the recording's path must not be left over and
    // connected once more.
    manager.startLiveStream(1, 0);
    EXPECT_EQ(connects(libraryCalls()), 0u) << "a live start after playback is a camera start again, which waits";
    EXPECT_EQ(devices_.requests, Strings{"collect UNKNOWN"});
}

// The long path has 609 characters. It must be refused whole, since a shortened path would name
// another recording; a null path is refused as well. Neither leaves the driver connecting.
TEST_F(FrameManagerStartTest, PlaybackURLThatDoesNotFitConnectsNothing) {
    FrameManager manager;
    manager.setDeviceIDAndMAC("CAM1", "");
    const std::string tooLong = "/rec/" + std::string(600, 'x') + ".sdp";
    manager.startPlayback(tooLong.c_str());
    manager.startPlayback(nullptr);
    EXPECT_EQ(connects(libraryCalls()), 0u);
    EXPECT_EQ(manager.getStatus(), FrameManager::kStopped);
}

// Works on bytes, not characters: the two UTF-8 bytes of one accented letter give two escapes.
// Such bytes are negative where char is signed, so they must be taken as unsigned to give two hex
// digits each. The percent sign is escaped too, so encoding a text twice changes it again.
TEST(PercentEncoding, KeepsOnlyUnreservedBytes) {
    EXPECT_EQ(FrameManager::percentEncoded("Az09-._~"), "Az09-._~");
    EXPECT_EQ(FrameManager::percentEncoded("a b&c=d#e?f/g%"), "a%20b%26c%3Dd%23e%3Ff%2Fg%25");
    EXPECT_EQ(FrameManager::percentEncoded("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(FrameManager::percentEncoded(""), "");
}

}  // namespace
}  // namespace media
