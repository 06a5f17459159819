// A server's group brought in line with the cameras the TAVU test server reports: the real
// server client asks, and the group file is checked afterwards (slots, and bytes where nothing
// may change).
#include "ServerCameraSync.h"

#include "LayoutSettingManager.h"
#include "SaveLoadManager.h"
#include "ServerClientTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace livelayoutscreen {
namespace {

using devicestest::ServerClientTest;
using livelayout::LayoutSettingManager;
using testpeers::TavuAnswer;
using testpeers::TavuServer;
using testpeers::TavuServerOptions;
using Strings = std::vector<std::string>;

const std::string kServer = "0000000000000AAN";
// The MACs ascend from K to N. A test can therefore hand out names that run the other way and see
// whether name or MAC decided the order.
const std::string kMacK = "0002D10000AA";
const std::string kMacL = "0002D10000BB";
const std::string kMacM = "0002D10000CC";
const std::string kMacN = "0002D10000DD";

// The name goes into the XML unescaped, so it must not contain markup characters. The tests expect
// the stored MAC to be the MAC, a plus and the Name; RefName is made different so that a mix-up
// would show.
std::string cam(const std::string& mac, const std::string& name) {
    return "<Cam><Name>" + name + "</Name><MAC>" + mac + "</MAC><RefName>c_" + name + "</RefName></Cam>";
}
TavuAnswer cameras(const std::string& cams) {
    return TavuAnswer{"<GetNodeInfoR><Cameras>" + cams + "</Cameras></GetNodeInfoR>"};
}

// Sets just the two fields that tie a tile to a server's camera; the others keep their defaults.
livelayout::Tile serverTile(const std::string& mac) {
    auto tile = std::make_shared<livelayout::ViewCellSetting>();
    tile->deviceID = kServer;
    tile->MAC = mac;
    return tile;
}

// The group's slots as MACs, "-" for a hole.
Strings slotsOf(const std::string& group) {
    Strings out;
    for (const auto& slot : LayoutSettingManager::layoutSettingForGroup(group)) {
        auto tile = LayoutSettingManager::tileOf(slot);
        // A tile without a MAC gives "?", so it can't be mistaken for a hole.
        out.push_back(tile ? tile->MAC.value_or("?") : "-");
    }
    return out;
}

// Reads in binary mode so that no line ending is translated before the comparison. The
// placeholders are equal to themselves, so comparing two reads of a missing file would pass; a
// test must know that the file exists first.
std::string fileBytes(const std::string& group) {
    auto path = livestore::SaveLoadManager::pathForFileName(LayoutSettingManager::fileNameForGroup(group));
    if (!path)
        return "<no path>";
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return "<no file>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The group carries the server's own ID as its name, so kServer serves as both device and group in
// these tests.
class ServerGroupSyncTest : public ServerClientTest {
protected:
    // Starts the server with one answer to the camera-list query, asks for the list and applies
    // what came back; returns the status the client reported.
    std::int64_t synchronise(const TavuAnswer& answer, ServerCameraSync::Outcome expected) {
        // The scenario has to be complete before the server is built from it. The server stays in
        // a member so that a test can read its requests after this returns.
        TavuServerOptions options;
        options.scenario["GetNodeInfo/__allcams__"] = answer;
        server_ = std::make_unique<TavuServer>(options);
        addServer(kServer, *server_);
        collector.collectAllCameraNodeInfoWithDeviceID(kServer);
        EXPECT_TRUE(waitForCompletions(1));
        // The failed wait above doesn't stop the function, so this keeps completions[0] from being
        // read out of an empty list. No case expects -1 as its status.
        if (completions.empty())
            return -1;
        EXPECT_EQ(completions[0].deviceID, kServer);
        livelayout::LayoutStatus stored{};
        // The store status must be Ok for a Failed outcome too, which shows that the failure came
        // from the list and not from writing the group.
        EXPECT_EQ(ServerCameraSync::synchroniseGroup(kServer, completions[0].status, &stored), expected);
        EXPECT_EQ(stored, livelayout::LayoutStatus::Ok);
        return completions[0].status;
    }

    void store(const Strings& macs) {
        std::vector<livelayout::Tile> tiles;
        for (const auto& mac : macs)
            tiles.push_back(serverTile(mac));
        ASSERT_EQ(LayoutSettingManager::addViewCellSettings(tiles, kServer), livelayout::LayoutStatus::Ok);
    }

    std::unique_ptr<TavuServer> server_;
};

// N is gone, so slot 1 becomes a hole. The new cameras sort as Gate, Yard, against their MAC
// order: Gate takes the hole and Yard is appended.
TEST_F(ServerGroupSyncTest, GoneCameraLeavesAHoleThatTheNewOnesFillInNodeNameOrder) {
    store({kMacK + "+Lobby", kMacN + "+Dock"});
    synchronise(cameras(cam(kMacK, "Lobby") + cam(kMacL, "Yard") + cam(kMacM, "Gate")),
                ServerCameraSync::Outcome::Synchronised);
    EXPECT_EQ(slotsOf(kServer), (Strings{kMacK + "+Lobby", kMacM + "+Gate", kMacL + "+Yard"}));
}

// Nothing is stored beforehand, so the group starts from the report alone. Attic comes first by
// name, then the two Doors by MAC, L before M, although the server lists M first.
TEST_F(ServerGroupSyncTest, TwoNewCamerasWithOneNodeNameBothComeIn) {
    synchronise(cameras(cam(kMacM, "Door") + cam(kMacL, "Door") + cam(kMacK, "Attic")),
                ServerCameraSync::Outcome::Synchronised);
    EXPECT_EQ(slotsOf(kServer), (Strings{kMacK + "+Attic", kMacL + "+Door", kMacM + "+Door"}));
}

// Only membership counts when comparing: closing the hole or moving K back to the front would
// change the bytes.
TEST_F(ServerGroupSyncTest, AnUnchangedListWritesNoByte) {
    store({kMacK + "+Lobby", kMacL + "+Yard"});
    ASSERT_EQ(LayoutSettingManager::removeViewCellSettingOfServer(kServer, kMacK + "+Lobby", kServer),
              livelayout::LayoutStatus::Ok);
    store({kMacK + "+Lobby"});  // the user's order: a hole kept in front, K after L
    const std::string before = fileBytes(kServer);
    // Without this, a group that was never written would pass the comparison below.
    ASSERT_NE(before, "<no file>");
    synchronise(cameras(cam(kMacL, "Yard") + cam(kMacK, "Lobby")), ServerCameraSync::Outcome::Synchronised);
    EXPECT_EQ(fileBytes(kServer), before);
}

TEST_F(ServerGroupSyncTest, ResetConnectionIsAskedAgainAndThenSynchronises) {
    TavuAnswer answer = cameras(cam(kMacK, "Lobby"));
    // The first connection is reset and the repeated request gets the list, so at least two
    // requests must have arrived.
    answer.resets = 1;
    synchronise(answer, ServerCameraSync::Outcome::Synchronised);
    EXPECT_EQ(slotsOf(kServer), Strings{kMacK + "+Lobby"});
    EXPECT_GE(server_->requests().size(), 2u);
}

TEST_F(ServerGroupSyncTest, FailedListsLeaveTheGroupFileAlone) {
    struct Case {
        const char* name;
        TavuAnswer answer;
        std::int64_t status;
    } cases[] = {
        {"refused with 401", TavuAnswer{std::string("denied"), 401}, 401},
        {"server refusal code", TavuAnswer{std::string("<Reply><Code>80260004</Code></Reply>")}, 80260004},
        // The reply is 200 but no camera dictionary was ever stored for the server.
        {"200 without a readable list", TavuAnswer{std::string("<R><Cameras><Cam>broken")}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // synchronise() reads completions[0], which would otherwise still be the previous case's
        // result.
        completions.clear();
        ASSERT_EQ(LayoutSettingManager::removeAllViewCellSettingsForGroup(kServer), livelayout::LayoutStatus::Ok);
        store({kMacK + "+Lobby", kMacN + "+Dock"});
        const std::string before = fileBytes(kServer);
        // The last case reports 200 and must still fail, so the status alone can't decide the
        // outcome. In the case before it, the expected status is the code inside the reply body.
        EXPECT_EQ(synchronise(c.answer, ServerCameraSync::Outcome::Failed), c.status);
        EXPECT_EQ(fileBytes(kServer), before);
        // The next case adds a new server under the same ID, so the old one and its connection
        // record have to go first.
        server_.reset();
        ASSERT_TRUE(devices::ConnectionInfoManager::removeConnectionInfoForDeviceID(kServer));
    }
}

}  // namespace
}  // namespace livelayoutscreen
