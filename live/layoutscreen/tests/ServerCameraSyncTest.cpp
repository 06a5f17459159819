// Which server completions count, and how a server's reported cameras change its stored group:
// gone cameras, new ones in node-name order, and what bad input leaves alone.
#include "ServerCameraSync.h"

#include "CameraInfo.h"

#include <gtest/gtest.h>

#include <limits>

namespace livelayoutscreen {
namespace {

using platform::Dictionary;
using platform::Value;

const std::string kServer = "0000000000000AAN";

// An empty list leaves Resolutions as a new record has it, so a test can build a camera that names
// no streams at all.
std::shared_ptr<devices::CameraInfo> camera(const std::string& mac, devices::CameraInfo::Strings resolutions = {}) {
    auto info = std::make_shared<devices::CameraInfo>();
    info->MAC = mac;
    if (!resolutions.empty())
        info->Resolutions = devices::CameraInfo::StringTable{resolutions};
    return info;
}

// Each key here equals the MAC inside its record, so a MAC listed twice would leave one entry.
// Tests where key and record must disagree build their dictionary by hand.
Dictionary reportOf(const std::vector<std::string>& macs) {
    Dictionary d;
    for (const auto& m : macs)
        d.set(m, Value(camera(m)));
    return d;
}

std::vector<std::string> macsOf(const std::vector<livelayout::Tile>& tiles) {
    std::vector<std::string> macs;
    for (const auto& t : tiles)
        macs.push_back(t->MAC.value_or("<none>"));
    return macs;
}

// A completion counts only with both fields present and of the right type. A double passes if it
// is a whole number that fits the integer: 401.0 reads as 401, while 200.5, 1e300 and NaN are
// ignored, not rounded or clamped. Text and booleans are not converted either.
TEST(ServerCompletion, ReadsOnlyAStringDeviceAndAnIntegerStatus) {
    struct Case {
        const char* name;
        Dictionary info;
        std::optional<std::int64_t> status;  // nothing: ignored
    } cases[] = {
        {"plain", {{"DeviceID", Value(kServer)}, {"Status", Value(200)}}, 200},
        {"server refusal code", {{"DeviceID", Value(kServer)}, {"Status", Value(80260004)}}, 80260004},
        {"status as a whole double", {{"DeviceID", Value(kServer)}, {"Status", Value(401.0)}}, 401},
        {"no user information", {}, std::nullopt},
        {"no status", {{"DeviceID", Value(kServer)}}, std::nullopt},
        {"no device", {{"Status", Value(200)}}, std::nullopt},
        {"status as text", {{"DeviceID", Value(kServer)}, {"Status", Value("200")}}, std::nullopt},
        {"status as bool", {{"DeviceID", Value(kServer)}, {"Status", Value(true)}}, std::nullopt},
        {"fractional status", {{"DeviceID", Value(kServer)}, {"Status", Value(200.5)}}, std::nullopt},
        {"huge status", {{"DeviceID", Value(kServer)}, {"Status", Value(1e300)}}, std::nullopt},
        {"status not a number",
         {{"DeviceID", Value(kServer)}, {"Status", Value(std::numeric_limits<double>::quiet_NaN())}},
         std::nullopt},
        {"device as a number", {{"DeviceID", Value(7)}, {"Status", Value(200)}}, std::nullopt},
        {"device null", {{"DeviceID", Value(platform::Null{})}, {"Status", Value(200)}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ServerCameraSync::readCompletion(c.info);
        // Has to be fatal: once both sides agree on having a value, the block below can
        // dereference c.status.
        ASSERT_EQ(read.has_value(), c.status.has_value());
        if (read) {
            EXPECT_EQ(read->deviceID, kServer);
            EXPECT_EQ(read->status, *c.status);
        }
    }
}

// An empty dictionary and a missing one are different answers. With status 200 the empty one is a
// real report of no cameras, and changes() then lists each stored camera as gone.
TEST(CameraListReceived, NeedsStatus200AndTheDictionary) {
    EXPECT_TRUE(ServerCameraSync::isCameraListReceived(200, Dictionary{}));
    EXPECT_TRUE(ServerCameraSync::isCameraListReceived(200, reportOf({"K"})));
    // A 200 whose dictionary never arrived must not turn every tile into a hole.
    EXPECT_FALSE(ServerCameraSync::isCameraListReceived(200, std::nullopt));
    EXPECT_FALSE(ServerCameraSync::isCameraListReceived(401, reportOf({"K"})));
    // A dictionary does not rescue a failed status: the camera is there in both this call and the
    // one above, and the list still does not count.
    EXPECT_FALSE(ServerCameraSync::isCameraListReceived(80260004, reportOf({"K"})));
    EXPECT_FALSE(ServerCameraSync::isCameraListReceived(0, std::nullopt));
}

// New cameras sort by the text after the plus, then by the whole MAC on a tie. So "ff+Alpha" comes
// before "00+Zeta", and "b+10" before "a+9" because the character 1 is less than 9. Without a plus
// the whole MAC is the sort key: "m2" follows "a+m1" since m1 is less than m2. No case has more
// than one gone camera, so the order of goneMACs is not pinned here.
TEST(ServerCameraChanges, GoneAndNewCamerasWithNewOnesInNodeNameOrder) {
    struct Case {
        const char* name;
        std::set<std::string> stored;
        std::vector<std::string> reported;
        std::vector<std::string> added;
        std::vector<std::string> gone;
    } cases[] = {
        {"K kept, N gone, L and M by node name",
         {"aa+K", "dd+N"},
         {"aa+K", "cc+M", "bb+L"},
         {"bb+L", "cc+M"},
         {"dd+N"}},
        {"node name decides, not the MAC before it", {}, {"00+Zeta", "ff+Alpha"}, {"ff+Alpha", "00+Zeta"}, {}},
        {"plain text order: 10 before 9", {}, {"a+9", "b+10"}, {"b+10", "a+9"}, {}},
        {"one node name twice: both, by MAC", {}, {"bb+Door", "aa+Door"}, {"aa+Door", "bb+Door"}, {}},
        {"MAC without a plus sorts by itself", {}, {"m2", "a+m1"}, {"a+m1", "m2"}, {}},
        {"unchanged", {"aa+K", "bb+L"}, {"bb+L", "aa+K"}, {}, {}},
        {"server reports nothing", {"aa+K"}, {}, {}, {"aa+K"}},
        {"empty group, empty report", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changes = ServerCameraSync::changes(kServer, c.stored, reportOf(c.reported));
        EXPECT_EQ(macsOf(changes.newTiles), c.added);
        EXPECT_EQ(changes.goneMACs, c.gone);
        // empty() has to look at both lists: the case with only a gone camera and the cases with
        // only new ones must each give false.
        EXPECT_EQ(changes.empty(), c.added.empty() && c.gone.empty());
    }
}

// The key and the record's MAC differ on purpose, to show that a usable MAC in the record wins
// over the key. The stream index counts from 1: 640x360 is the smallest of the three and stands
// second, so 2 is expected.
TEST(ServerCameraChanges, NewTileTakesTheServerTheRecordsMacChannelOneAndTheSmallestStream) {
    Dictionary reported;
    reported.set("key+Lobby", Value(camera("record+Lobby", {"1920x1080", "640x360", "1280x720"})));
    auto changes = ServerCameraSync::changes(kServer, {}, reported);
    // Fatal, because the next line takes the first tile.
    ASSERT_EQ(changes.newTiles.size(), 1u);
    const auto& tile = *changes.newTiles[0];
    EXPECT_EQ(tile.deviceID, kServer);
    EXPECT_EQ(tile.MAC, "record+Lobby");
    EXPECT_EQ(tile.channel, 1);
    EXPECT_EQ(tile.preferedStreamIndex, 2);
}

TEST(ServerCameraChanges, BadEntriesOfTheDictionaryAddNothingBroken) {
    Dictionary reported;
    reported.set(std::int64_t{7}, Value(camera("seven+Num")));  // a number key is no camera
    reported.set("nomac+Yard", Value(camera("")));              // an empty MAC: the key serves
    reported.set("norecord+Gate", Value("not a record"));       // the key still names the camera
    auto noMAC = std::make_shared<devices::CameraInfo>();
    // An unset MAC is a different state from the empty one above, and both must fall back to the
    // key.
    noMAC->MAC.reset();
    reported.set("unset+Hall", Value(noMAC));

    // "norecord+Gate" is stored and reported, so it may appear in neither list. "old+Gone" is
    // stored and missing from the report, which makes it the one camera to go.
    auto changes = ServerCameraSync::changes(kServer, {"norecord+Gate", "old+Gone"}, reported);
    // A stored tile whose entry is damaged is still reported, so it stays.
    EXPECT_EQ(changes.goneMACs, std::vector<std::string>{"old+Gone"});
    // Hall sorts before Yard by node name. "seven+Num" must be missing although its record holds a
    // usable MAC, because its key is a number.
    EXPECT_EQ(macsOf(changes.newTiles), (std::vector<std::string>{"unset+Hall", "nomac+Yard"}));
    // Neither of the two new cameras lists a resolution, and the index then falls back to the
    // first stream.
    for (const auto& tile : changes.newTiles)
        EXPECT_EQ(tile->preferedStreamIndex, 1);
}

}  // namespace
}  // namespace livelayoutscreen
