// The group list's decisions without a window: the rows from a stored order and the device
// records, where a move lands, what a tap sends, LAN or WAN, what a row shows, and what clearing
// the favourites or deleting a group takes from the real stores in a throw-away home.
#include "GroupListRules.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "FavoriteCameraInfoManager.h"
#include "GroupListTestSupport.h"
#include "platform/ui/Strings.h"
#include "LayoutSettingManager.h"
#include "SaveLoadManager.h"
#include "ServerDataManager.h"
#include "StoreFile.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace livelayoutscreen::grouplist {
namespace {

using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using livelayout::LayoutSettingManager;
using platform::Array;
using platform::Value;

const std::string kFav = kFavoriteGroup;
const std::string kSingle = kSingleCameraGroup;
// Device IDs sort as their names say: A < B < C < "SingleCameraGroup".
const std::string kA = "A000000000000001";
const std::string kB = "B000000000000002";
const std::string kC = "C000000000000003";

Value order(std::initializer_list<Value> entries) { return Value(Array(entries)); }
Value text(const std::string& s) { return Value(s); }

// Each case gives the stored order and the devices that exist now, and expects the rows to show
// plus whether the stored value needs writing back.
TEST(GroupListRows, FromStoredOrderAndDevices) {
    struct Case {
        const char* name;
        // No value at all is a case of its own, apart from a stored empty list and from a stored
        // value of the wrong type.
        std::optional<Value> stored;
        DeviceIDs cameras;
        DeviceIDs servers;
        Keys rows;
        // True when something stored had to be dropped, moved or ignored. A group that is merely
        // missing from the order is added without setting it, as the first case shows.
        bool unclean;
    };
    const DeviceIDs cams{"CAM1"};
    // New groups are taken in device-ID order and each is inserted at position 1, so they end up
    // reversed. With only gone keys stored, the list starts as the favourites alone; A gives {fav,
    // A}, B gives {fav, B, A}, and the cameras' key, which sorts last, gives {fav, cameras, B, A}.
    // Without a usable stored order the rows are built differently: servers ascending, then the
    // cameras. One entry that is not a text makes the whole list unusable, so the cameras come
    // last there too.
    const Case cases[] = {
        {"a new server goes right after the favourites",
         order({text(kFav), text(kA), text(kSingle)}),
         cams,
         {kA, kB},
         {kFav, kB, kA, kSingle},
         false},
        {"a stored key whose records are gone is dropped",
         order({text(kFav), text(kC), text(kA)}),
         {},
         {kA},
         {kFav, kA},
         true},
        {"no stored order and no devices", std::nullopt, {}, {}, {kFav}, false},
        {"no stored order: servers in device-ID order, then the cameras",
         std::nullopt,
         cams,
         {kB, kA},
         {kFav, kA, kB, kSingle},
         false},
        {"an empty stored order reads as none", order({}), cams, {kA}, {kFav, kA, kSingle}, false},
        {"without the favourites and without a valid key: favourites first, then the groups",
         order({text("gone-1"), text("gone-2")}),
         cams,
         {kA, kB},
         {kFav, kSingle, kB, kA},
         true},
        {"several new groups each join at position 1, taken in device-ID order",
         order({text(kFav), text(kA)}),
         {},
         {kA, kB, kC},
         {kFav, kC, kB, kA},
         false},
        {"the cameras' group without cameras is gone",
         order({text(kFav), text(kSingle), text(kA)}),
         {},
         {kA},
         {kFav, kA},
         true},
        {"repeated keys are kept once",
         order({text(kFav), text(kA), text(kA), text(kFav)}),
         {},
         {kA},
         {kFav, kA},
         true},
        {"the favourites move back to the front", order({text(kA), text(kFav)}), {}, {kA}, {kFav, kA}, true},
        {"a stored value that is not a list",
         Value(std::string("FavoriteGroup")),
         cams,
         {kA},
         {kFav, kA, kSingle},
         true},
        {"a list with an entry that is not a text",
         order({text(kFav), Value(std::int64_t{5}), text(kA)}),
         cams,
         {kA},
         {kFav, kA, kSingle},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call gets everything as arguments, so these cases need no stores and no fixture.
        const Rows rows = buildRows(c.stored, c.cameras, c.servers);
        EXPECT_EQ(rows.items, c.rows);
        EXPECT_EQ(rows.storedOrderUnclean, c.unclean);
    }
}

TEST(GroupListRows, MovesKeepTheFavouritesFirst) {
    struct Case {
        const char* name;
        std::int64_t proposed;
        std::int64_t count;
        std::int64_t target;
    };
    // With 4 rows the targets run from 1 to 3, so 9 becomes 3 and both 0 and -3 become 1. With the
    // favourites alone there is no row 1, and the answer has to be 0 to stay inside the list.
    const Case targets[] = {
        {"onto the favourites lands on row 1", 0, 4, 1},
        {"inside the list stays", 2, 4, 2},
        {"past the end lands on the last row", 9, 4, 3},
        {"a negative row lands on row 1", -3, 4, 1},
        {"only the favourites", 0, 1, 0},
    };
    for (const Case& c : targets) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targetRowForMove(c.proposed, c.count), c.target);
    }

    // The target index counts in the list after the moved row is taken out. Moving 3 to 1 puts C
    // ahead of A and B; moving 1 to 3 takes C out, leaves three rows and appends it, which
    // restores the start.
    Keys items{kFav, kA, kB, kC};
    EXPECT_TRUE(moveRow(items, 3, 1));
    EXPECT_EQ(items, (Keys{kFav, kC, kA, kB}));
    EXPECT_TRUE(moveRow(items, 1, 3));
    EXPECT_EQ(items, (Keys{kFav, kA, kB, kC}));
    // The favourites neither move nor are moved over; rows outside the list change nothing.
    for (auto [from, to] : {std::pair{0, 2}, {2, 0}, {1, 4}, {-1, 2}, {4, 1}}) {
        SCOPED_TRACE(testing::Message() << from << " -> " << to);
        // All five pairs run on the same list, so a refused move that still changed it would show
        // up in the comparison right below.
        EXPECT_FALSE(moveRow(items, from, to));
        EXPECT_EQ(items, (Keys{kFav, kA, kB, kC}));
    }
}

TEST(GroupListRows, WhatATapSends) {
    // The flag says that the favourites are empty. It matters for row 0 alone: row 1 is still sent
    // with the flag set.
    const Keys items{kFav, kA, kSingle};
    EXPECT_EQ(selection(items, 0, true), std::nullopt) << "the empty favourites send nothing";
    EXPECT_EQ(selection(items, 0, false), kFav);
    EXPECT_EQ(selection(items, 1, true), kA);
    EXPECT_EQ(selection(items, 2, false), kSingle);
    // Row 3 is one past the end of three rows and -1 is before the start; both give no key.
    EXPECT_EQ(selection(items, 3, false), std::nullopt);
    EXPECT_EQ(selection(items, -1, false), std::nullopt);
}

TEST(GroupListRows, LocalAddresses) {
    struct Case {
        const char* address;
        bool local;
    };
    // Local are 10.x.x.x, 172.16.x.x to 172.31.x.x, 192.168.x.x, link-local 169.254.x.x and
    // loopback. The cases sit on both sides of the borders: second number 15 and 32 are out, 16
    // and 31 are in.
    const Case cases[] = {
        {"172.31.255.255", true},
        {"172.32.0.0", false},
        {"172.16.0.0", true},
        {"172.15.255.255", false},
        {"10.0.0.0", true},
        {"10.255.255.255", true},
        {"11.0.0.0", false},
        {"192.168.0.1", true},
        {"192.169.0.1", false},
        {"169.254.10.20", true},
        {"127.0.0.1", true},
        {"8.8.8.8", false},
        // What does not parse counts as 0.0.0.0: a wide-area address.
        {"recorder.example.org", false},
        {"", false},
        {"300.1.1.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isLocalAddress(c.address), c.local);
    }
}

// Fixture for the rules that read and change the stores. The helpers write through the store
// managers, and their assertions end just the helper: a failed one marks the test as failed, but
// the test body runs on.
class GroupListStores : public ::testing::Test {
protected:
    // A member, so the stores are set up before the test body starts and are given up after it;
    // each test gets a fresh fixture and with it its own stores.
    test::UserStores stores_;

    static void addCamera(const std::string& id) {
        ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.deviceType = ConnectionInfo::kCamera;
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record, id));
    }
    static void addServer(const std::string& id, const std::string& ip) {
        ConnectionInfo record;
        record.IP = ip;
        record.deviceType = ConnectionInfo::kVideoServer;
        // A server is its own owner, while a substation names the server above it. Deleting a
        // server relies on this link to find the rows that go with it.
        record.ownerDeviceID = id;
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record, id));
    }
    // Owners are device IDs, but parents are substation IDs such as "north", not the keys the
    // records are stored under.
    static void addSubstation(const std::string& id, const std::string& owner, const std::string& substationID,
                              std::vector<std::string> parents = {}) {
        ConnectionInfo record;
        record.IP = "192.168.7.7";
        record.deviceType = ConnectionInfo::kVideoServer;
        record.isSubstation = true;
        record.ownerDeviceID = owner;
        record.substationID = substationID;
        // Without parents the field stays as the record was constructed; the substation then hangs
        // directly under its owner.
        if (!parents.empty())
            record.parentSubstationIDs = std::move(parents);
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record, id));
    }
    static void name(const std::string& id, const std::string& refName) {
        ASSERT_TRUE(devices::ServerDataManager::addRefName(refName, "Model", "Model", id));
    }
    static void putTile(const std::string& group, const std::string& deviceID) {
        auto tile = std::make_shared<livelayout::ViewCellSetting>();
        tile->deviceID = deviceID;
        // Built from the device ID, so tiles of different devices never share this value.
        tile->MAC = deviceID + "M";
        tile->channel = 1;
        ASSERT_EQ(LayoutSettingManager::addViewCellSetting(tile, group), livelayout::LayoutStatus::Ok);
    }
    // Looks for the key in the registry's file itself, so a check after a deletion sees what was
    // written.
    static bool stored(const std::string& id) {
        return devices::storefile::keysOf(ConnectionInfoManager::filename(), true).count(id) != 0;
    }
    // The favourites have a file of their own. A camera can therefore be gone from the registry
    // and still be found here.
    static bool favourite(const std::string& id) {
        return devices::storefile::keysOf(ConnectionInfoManager::favoriteFilename(), true).count(id) != 0;
    }
};

TEST_F(GroupListStores, WhatARowShows) {
    // The first two addresses lie on either side of the upper end of the 172.16 to 172.31 range.
    // The third is a host name, which is not looked up and so counts as wide-area.
    addServer(kA, "172.31.255.255");
    addServer(kB, "172.32.0.0");
    addServer(kC, "nvr.example.org");
    addSubstation("SUB-1", kA, "north");
    addSubstation("SUB-2", kA, "north-east", {"north"});
    // Its parent "not-stored" matches no record, so the parent's name falls back to the
    // placeholder and not to the owner's name.
    addSubstation("SUB-3", kB, "lost", {"not-stored"});
    name(kA, "Head office");
    name("SUB-1", "North wing");
    name("SUB-2", "East stairs");

    struct Case {
        std::string key;
        RowKind kind;
        std::string name;
        std::optional<std::string> parent;
        std::string icon;
    };
    // What a row reads while its server's name is not known yet: the placeholder's text.
    const std::string accessing = platform::ui::strings::localized(QStringLiteral("accessing_server")).toStdString();
    const Case cases[] = {
        {kA, RowKind::Server, "Head office", std::nullopt, "icon_list_server_lan.png"},
        {kB, RowKind::Server, accessing, std::nullopt, "icon_list_server_wan.png"},
        {kC, RowKind::Server, accessing, std::nullopt, "icon_list_server_wan.png"},
        // A substation carries its own address: 192.168.7.7, local.
        {"SUB-1", RowKind::Substation, "North wing", "Head office", "icon_list_server_substation_lan.png"},
        // With parent substations, the parent is the last of them under the same owner.
        {"SUB-2", RowKind::Substation, "East stairs", "North wing", "icon_list_server_substation_lan.png"},
        // A parent that is not stored has no name yet.
        {"SUB-3", RowKind::Substation, accessing, accessing, "icon_list_server_substation_lan.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The second argument tells whether the favourites are empty; for the device rows it plays
        // no part and is left false.
        const RowLook look = lookOfRow(c.key, false);
        EXPECT_EQ(look.kind, c.kind);
        EXPECT_EQ(look.name, c.name);
        EXPECT_EQ(look.parentName, c.parent);
        EXPECT_EQ(look.icon, c.icon);
        EXPECT_EQ(look.buttonTitleKey, "Delete");
    }

    // The empty flag swaps the favourites' icon. Their button clears the group, since the row
    // itself cannot be deleted, and so has another title than the rows above.
    EXPECT_EQ(lookOfRow(kFav, true).icon, "icon_list_favorite_empty.png");
    EXPECT_EQ(lookOfRow(kFav, false).icon, "icon_list_favorite.png");
    EXPECT_EQ(lookOfRow(kFav, false).buttonTitleKey, "clear_all");
    EXPECT_EQ(lookOfRow(kSingle, false).icon, "icon_list_camera.png");
    EXPECT_EQ(lookOfRow(kSingle, false).kind, RowKind::Cameras);
}

TEST_F(GroupListStores, DeletingAServerTakesItsSubstationRowsToo) {
    addServer(kA, "10.1.1.1");
    addServer(kB, "10.1.1.2");
    addSubstation("SUB-1", kA, "north");
    addSubstation("SUB-2", kA, "south");
    addSubstation("SUB-B", kB, "west");
    // Both the server and one substation get a tile, to tell apart whose tile list the deletion
    // empties.
    putTile(kA, "SRV");
    putTile("SUB-1", "SRV");

    // The rows are deliberately mixed: the substations of A stand before and after it, with B in
    // between, so removing a single block of neighbours would not do.
    Keys items{kFav, "SUB-2", kB, kA, "SUB-1", "SUB-B"};
    // Row 3 is A. Its substations stand in rows 1 and 4, and the reported rows are positions in
    // the list before anything was taken out. B moves from row 2 to 1, and "SUB-B" from 5 to 2.
    const Deletion deletion = deleteGroup(items, 3);
    EXPECT_FALSE(deletion.failed);
    EXPECT_EQ(deletion.rows, (std::vector<std::int64_t>{1, 3, 4})) << "three rows; the smallest first";
    EXPECT_EQ(items, (Keys{kFav, kB, "SUB-B"}));
    EXPECT_FALSE(stored(kA));
    EXPECT_FALSE(stored("SUB-1"));
    EXPECT_FALSE(stored("SUB-2"));
    EXPECT_TRUE(stored(kB));
    EXPECT_TRUE(stored("SUB-B"));
    EXPECT_TRUE(LayoutSettingManager::isAllEmptyForGroup(kA));
    // The substations' own tile lists stay as they are.
    EXPECT_FALSE(LayoutSettingManager::isAllEmptyForGroup("SUB-1"));

    // A substation goes alone.
    const Deletion one = deleteGroup(items, 2);
    // "SUB-B" stood in row 2 after the first deletion. Its owner stays, both as a row and as a
    // record: deletion goes from a server down to its substations and not upwards.
    EXPECT_EQ(one.rows, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(items, (Keys{kFav, kB}));
    EXPECT_FALSE(stored("SUB-B"));
    EXPECT_TRUE(stored(kB));
}

TEST_F(GroupListStores, DeletingTheCamerasKeepsTheFavourites) {
    addCamera("CAM1");
    addCamera("CAM2");
    addServer(kA, "10.1.1.1");
    // A favourite leaves three traces: its connection record among the favourites, its favourite
    // camera record, and its tile in the favourites' group. All three are set up here and checked
    // after the deletion.
    ASSERT_TRUE(ConnectionInfoManager::favoriteDeviceID("CAM1"));
    auto info = std::make_shared<devices::CameraInfo>();
    ASSERT_TRUE(devices::FavoriteCameraInfoManager::addCameraInfo(info, "CAM1"));
    putTile(kSingle, "CAM1");
    putTile(kFav, "CAM1");

    Keys items{kFav, kSingle, kA};
    const Deletion deletion = deleteGroup(items, 1);
    EXPECT_EQ(deletion.rows, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(items, (Keys{kFav, kA}));
    // One row stands for every camera, so deleting it has to remove both camera records, also that
    // of "CAM2", which has no tile.
    EXPECT_TRUE(ConnectionInfoManager::allDeviceIDsForDeviceType(ConnectionInfo::kCamera).empty());
    EXPECT_TRUE(stored(kA));
    EXPECT_TRUE(favourite("CAM1"));
    EXPECT_NE(devices::FavoriteCameraInfoManager::cameraInfoForDeviceID("CAM1"), nullptr);
    EXPECT_TRUE(LayoutSettingManager::isAllEmptyForGroup(kSingle));
    EXPECT_FALSE(LayoutSettingManager::isAllEmptyForGroup(kFav));
}

TEST_F(GroupListStores, TheFavouritesAreNeverDeletedAndRowsOutsideChangeNothing) {
    addServer(kA, "10.1.1.1");
    Keys items{kFav, kA};
    // Row 0 is the favourites, row 2 is one past the end and -1 lies before the start. None may
    // touch the list or the stores.
    for (std::int64_t row : {0, 2, -1}) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(deleteGroup(items, row).rows.empty());
        EXPECT_EQ(items, (Keys{kFav, kA}));
    }
    EXPECT_TRUE(stored(kA));
}

TEST_F(GroupListStores, AStoreThatCannotBeReadKeepsTheGroup) {
    addServer(kA, "10.1.1.1");
    putTile(kA, "SRV");
    Keys items{kFav, kA};
    // The device registry exists but is not a file the store can read.
    const auto registry = livestore::SaveLoadManager::pathForFileName(ConnectionInfoManager::filename());
    // The file has to be there first: a registry that does not exist yet is a different situation
    // from one that cannot be read.
    ASSERT_TRUE(registry && std::filesystem::exists(*registry));
    { std::ofstream(*registry, std::ios::trunc) << "not an archive"; }

    // The failure has to be known before the tiles or the row are removed. Otherwise the server
    // would still be registered while its layout was gone.
    const Deletion deletion = deleteGroup(items, 1);
    EXPECT_TRUE(deletion.failed);
    EXPECT_TRUE(deletion.rows.empty());
    EXPECT_EQ(items, (Keys{kFav, kA}));
    EXPECT_FALSE(LayoutSettingManager::isAllEmptyForGroup(kA)) << "the tiles stay with the group";
}

TEST_F(GroupListStores, ClearingTheFavourites) {
    addCamera("CAM1");
    ASSERT_TRUE(ConnectionInfoManager::favoriteDeviceID("CAM1"));
    ASSERT_TRUE(devices::FavoriteCameraInfoManager::addCameraInfo(std::make_shared<devices::CameraInfo>(), "CAM1"));
    putTile(kFav, "CAM1");
    // The same camera has a tile in the cameras' group too, which shows that clearing works on the
    // favourites and not on the device.
    putTile(kSingle, "CAM1");

    EXPECT_TRUE(clearFavorites());
    EXPECT_TRUE(LayoutSettingManager::isAllEmptyForGroup(kFav));
    // The connection favourite, the favourite camera record and the favourites' tile go together;
    // the registry entry and the tile in the cameras' group stay.
    EXPECT_FALSE(favourite("CAM1"));
    EXPECT_EQ(devices::FavoriteCameraInfoManager::cameraInfoForDeviceID("CAM1"), nullptr);
    EXPECT_TRUE(stored("CAM1"));
    EXPECT_FALSE(LayoutSettingManager::isAllEmptyForGroup(kSingle));
}

TEST_F(GroupListStores, NamesAreAskedOnlyForUnnamedServers) {
    // Neither B nor "SUB-1" has a connection record here. Both are returned nevertheless, in the
    // order given, since what counts is whether a name is stored.
    name(kA, "Head office");
    EXPECT_EQ(serversWithoutName({kA, kB, "SUB-1"}), (std::vector<std::string>{kB, "SUB-1"}));
}

}  // namespace
}  // namespace livelayoutscreen::grouplist
