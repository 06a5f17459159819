// The layout screen's window-free decisions: the tiles of a page, the page count, the transport
// per device, the title text, the page area per screen, the group picked on appearance, what an
// appearance and a highlighted device start; what a removal takes from the stores and from the
// page on screen; the snapshot request and its one retry.
#include "LayoutScreenRules.h"

#include "SnapshotRequest.h"
#include "TileRemoval.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "FavoriteCameraInfoManager.h"
#include "SaveLoadManager.h"
#include "StoreFile.h"
#include "TempHome.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace livelayoutscreen {
namespace {

using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using livelayout::LayoutSettingManager;
using livelayout::Tile;
using platform::Array;
using platform::Null;
using platform::Value;
using platform::ui::Idiom;
using platform::ui::Orientation;

// Makes a fresh tile held by a shared pointer. Calls that take a tile by reference pass
// `*tile(...)`, and the temporary pointer keeps it alive until the full expression ends. The
// channel is 1 unless a test needs to tell two channels of one device apart.
Tile tile(const std::string& deviceID, const std::string& mac, std::int64_t channel = 1) {
    auto t = std::make_shared<livelayout::ViewCellSetting>();
    t->deviceID = deviceID;
    t->MAC = mac;
    t->channel = channel;
    return t;
}

// A row written as text: "-" is a hole, any other name a tile of that device with MAC name + "M".
Array row(std::initializer_list<const char*> names) {
    Array cells;
    // A hole is stored as Null rather than left out, so each name keeps its position as the flat
    // index. row({"A", "-", "C"}) puts C at index 2, with MAC "CM".
    for (const char* name : names)
        cells.push_back(std::string_view(name) == "-" ? Value(Null{}) : Value(tile(name, std::string(name) + "M")));
    return cells;
}

// Turns a page back into text so that a failed comparison prints readable slots. A null pointer
// reads "-", and a tile whose optional device ID is unset reads "?", so the two cannot be mistaken
// for each other.
std::vector<std::string> names(const std::vector<Tile>& tiles) {
    std::vector<std::string> out;
    for (const auto& t : tiles)
        out.push_back(t ? t->deviceID.value_or("?") : "-");
    return out;
}

TEST(LayoutScreenRules, TilesOfAPageByFlatIndex) {
    // Eight tiles fill one page of six and part of a second. Page 1 starts at flat index 6, so it
    // holds G and H and is padded with four holes.
    const Array eight = row({"A", "B", "C", "D", "E", "F", "G", "H"});
    EXPECT_EQ(names(rules::tilesOfPage(eight, 0)), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
    EXPECT_EQ(names(rules::tilesOfPage(eight, 1)), (std::vector<std::string>{"G", "H", "-", "-", "-", "-"}));
    // Page 2 would start at index 12, past the end of the row. That page and the negative one both
    // give six holes, so a caller still gets a slot for every cell.
    EXPECT_EQ(names(rules::tilesOfPage(eight, 2)), std::vector<std::string>(6, "-"));
    EXPECT_EQ(names(rules::tilesOfPage(eight, -1)), std::vector<std::string>(6, "-"));
    EXPECT_EQ(names(rules::tilesOfPage(row({"A", "-", "C"}), 0)),
              (std::vector<std::string>{"A", "-", "C", "-", "-", "-"}));
    // A slot holding anything but a tile is a hole.
    Array odd{Value(std::string("not a tile")), Value(tile("B", "BM"))};
    // The string in slot 0 becomes a hole without shifting its neighbour: B stays in slot 1.
    EXPECT_EQ(names(rules::tilesOfPage(odd, 0)), (std::vector<std::string>{"-", "B", "-", "-", "-", "-"}));
}

// The count comes from the index of the last tile, not from the row's length: index / 6 + 1, and 1
// when there is no tile. A tile at index 6 gives 2 pages and one at index 12 gives 3. The
// thirteen-slot row whose last tile is at index 6 also gives 2, because trailing holes add no
// page.
TEST(LayoutScreenRules, PageCountFollowsTheLastTile) {
    struct Case {
        const char* name;
        Array layout;
        std::int64_t pages;
    };
    const Case cases[] = {
        {"no tiles", {}, 1},
        {"only holes", row({"-", "-", "-", "-", "-", "-", "-", "-"}), 1},
        {"six tiles", row({"A", "B", "C", "D", "E", "F"}), 1},
        {"last tile at index 6", row({"-", "-", "-", "-", "-", "-", "G"}), 2},
        {"holes after the last tile", row({"A", "B", "C", "D", "E", "F", "G", "-", "-", "-", "-", "-", "-"}), 2},
        {"index 12", row({"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "M"}), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rules::pageCount(c.layout), c.pages);
    }
    // Pages are zero-based, so with 2 pages the highest is 1, and 5 is brought down to it.
    EXPECT_EQ(rules::clampPage(5, 2), 1);
    EXPECT_EQ(rules::clampPage(-1, 2), 0);
    // With a page count of 0 the upper bound would be -1; the result must still be 0.
    EXPECT_EQ(rules::clampPage(3, 0), 0);
    EXPECT_EQ(rules::clampPage(1, 2), 1);
}

// HTTPS on the record wins for both cameras and servers. Without it a camera uses HTTP and a
// server TCP, while the unlisted kind 7 yields Keep.
TEST(LayoutScreenRules, TransportByDeviceKindAndHttps) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> type;
        bool https;
        rules::Transport expected;
    };
    const Case cases[] = {
        {"camera with HTTPS", ConnectionInfo::kCamera, true, rules::Transport::HTTPS},
        {"camera", ConnectionInfo::kCamera, false, rules::Transport::HTTP},
        {"server with HTTPS", ConnectionInfo::kVideoServer, true, rules::Transport::HTTPS},
        {"server", ConnectionInfo::kVideoServer, false, rules::Transport::TCP},
        {"another kind", 7, false, rules::Transport::Keep},
        {"no record", std::nullopt, false, rules::Transport::HTTP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionInfo record;
        record.useHTTPS = c.https;
        if (c.type)
            record.deviceType = *c.type;
        // A case without a type passes a null pointer instead of the record, which is how a device
        // with no stored connection reaches the rule. The result is then plain HTTP.
        EXPECT_EQ(rules::transportFor(c.type ? &record : nullptr), c.expected);
    }
}

// The limit is 12 characters in portrait and 22 in landscape, and the three dots come on top of
// it. A title of exactly 12 or 22 characters is left whole. One of 13 is cut to 12 plus dots,
// which makes the shown text longer than the title it replaces.
TEST(LayoutScreenRules, TitleCutByOrientation) {
    struct Case {
        const char* title;
        bool landscape;
        const char* shown;
    };
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", false, "ABCDEFGHIJKL..."},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", true, "ABCDEFGHIJKLMNOPQRSTUV..."},
        {"ABCDEFGHIJKL", false, "ABCDEFGHIJKL"},
        {"ABCDEFGHIJKLMNOPQRSTUV", true, "ABCDEFGHIJKLMNOPQRSTUV"},
        {"ABCDEFGHIJKLM", false, "ABCDEFGHIJKL..."},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto text = rules::titleText(QString::fromLatin1(c.title), 2, 3, c.landscape);
        EXPECT_EQ(text.title, QString::fromLatin1(c.shown));
        // The page text is the same whether or not the title is cut.
        EXPECT_EQ(text.pages, QStringLiteral("2/3"));
    }
}

// The area takes the full screen width in each case, and its height follows from that width. In
// portrait the height is width × 1.125 on both idioms: 320 gives 360 and 768 gives 864. The phones
// of height 480 and 568 therefore get the same area. In landscape the 480 phone and the pad use
// width / 2, and the 568 phone uses width / 2.4.
TEST(LayoutScreenRules, PageAreaPerScreen) {
    struct Case {
        const char* name;
        Orientation orientation;
        Idiom idiom;
        QSizeF screen;
        QSizeF expected;
    };
    const Case cases[] = {
        {"phone 480 landscape", Orientation::LandscapeLeft, Idiom::Phone, {480, 320}, {480, 240}},
        {"phone 568 landscape", Orientation::LandscapeRight, Idiom::Phone, {568, 320}, {568, 568 / 2.4}},
        {"phone portrait", Orientation::Portrait, Idiom::Phone, {320, 568}, {320, 360}},
        {"upside down counts as portrait", Orientation::PortraitUpsideDown, Idiom::Phone, {320, 480}, {320, 360}},
        {"pad landscape", Orientation::LandscapeLeft, Idiom::Pad, {1024, 768}, {1024, 512}},
        {"pad portrait", Orientation::Portrait, Idiom::Pad, {768, 1024}, {768, 864}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QSizeF size = rules::collectionViewSize(c.orientation, c.idiom, c.screen);
        // Compared with a tolerance because 568 / 2.4 is about 236.67 and has no exact
        // floating-point value.
        EXPECT_NEAR(size.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(size.height(), c.expected.height(), 0.01);
    }
}

// The favourites are not picked, even when they come first or stand alone; the first other key in
// the list is taken. With no such key the answer is the name "EmptyGroup", not an empty string.
TEST(LayoutScreenRules, GroupPickedOnAppearance) {
    using Keys = std::vector<std::string>;
    EXPECT_EQ(rules::initialGroupKey(Keys{}), "EmptyGroup");
    EXPECT_EQ(rules::initialGroupKey(Keys{"FavoriteGroup"}), "EmptyGroup");
    EXPECT_EQ(rules::initialGroupKey(Keys{"FavoriteGroup", "SingleCameraGroup"}), "SingleCameraGroup");
    EXPECT_EQ(rules::initialGroupKey(Keys{"SRV0000000000001N", "FavoriteGroup"}), "SRV0000000000001N");
}

// Either of the first two flags is enough for SwitchGroup, and the first outranks a true third
// flag. The third flag matters only when both are false, where it chooses between Restart and
// Highlight.
TEST(LayoutScreenRules, AppearanceStart) {
    using rules::AppearanceStart;
    EXPECT_EQ(rules::appearanceStart(true, false, true), AppearanceStart::SwitchGroup);
    EXPECT_EQ(rules::appearanceStart(false, true, false), AppearanceStart::SwitchGroup);
    EXPECT_EQ(rules::appearanceStart(false, false, false), AppearanceStart::Restart);
    EXPECT_EQ(rules::appearanceStart(false, false, true), AppearanceStart::Highlight);
}

// Gives each test its own stores on disk together with a signed-in user. The user defaults and the
// application state are shared by the whole process, so SetUp and TearDown both have to bring them
// to a known state.
class LayoutScreenStores : public ::testing::Test {
protected:
    void SetUp() override {
        devices::registerDeviceRecordClasses();
        livelayout::registerLayoutRecordClasses();
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().setCurrentUser("Dana");
        appcore::AppState::shared().setEncryptKey("Qwmzkla40591736");
    }
    void TearDown() override {
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        // Empties the account's devices. An entry left behind would still give its device a route,
        // and so an address, in a later test.
        appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) { auth = {}; });
    }

    // The assertion makes this a void function, and when it fails it leaves only this helper: the
    // calling test carries on. Calling it again for an ID that is already stored must succeed,
    // since the removal table adds the same server for each case.
    static void addDevice(const std::string& id, std::int64_t type, std::uint16_t port = 8080) {
        ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = port;
        record.username = "admin";
        record.password = "cam secret";
        record.deviceType = type;
        if (type == ConnectionInfo::kVideoServer)
            record.ownerDeviceID = id;
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(record, id));
    }
    // Looks at the keys in the store file instead of asking the manager for a record, so the tests
    // check what a removal left stored. isFavourite does the same with the separate favourites
    // file.
    static bool inDeviceList(const std::string& id) {
        return devices::storefile::keysOf(ConnectionInfoManager::filename(), true).count(id) != 0;
    }
    static bool isFavourite(const std::string& id) {
        return devices::storefile::keysOf(ConnectionInfoManager::favoriteFilename(), true).count(id) != 0;
    }

    // As a member it exists before SetUp runs and outlives TearDown, so the stores have their
    // temporary home for the whole test.
    platformtest::TempHome home_;
};

// The last ID in the list decides, whatever comes before it. The same two devices in opposite
// order give a camera group in one case and a server group in the other.
TEST_F(LayoutScreenStores, HighlightedDeviceDecidesTheGroup) {
    addDevice("CAM1", ConnectionInfo::kCamera);
    addDevice("SRV0000000000001N", ConnectionInfo::kVideoServer);
    using Kind = rules::HighlightStep::Kind;
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        Kind kind;
    };
    const Case cases[] = {
        {"nothing highlighted", {}, Kind::Restart},
        {"a camera, last of the list", {"SRV0000000000001N", "CAM1"}, Kind::CameraGroup},
        {"a server", {"CAM1", "SRV0000000000001N"}, Kind::ServerGroup},
        {"a device without a record counts as a camera", {"CAM9"}, Kind::CameraGroup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto step = rules::highlightStep(c.ids);
        EXPECT_EQ(step.kind, c.kind);
        // Calling back() on an empty vector is undefined, so the case with nothing highlighted
        // checks the kind alone.
        if (!c.ids.empty()) {
            EXPECT_EQ(step.deviceID, c.ids.back());
        }
    }
}

// Whether anything can give a tile's device an address: its record (in the device list or the
// favourites), or for a device of the signed-in account its route; a device with neither (its
// record lost with the connection store), or whose records cannot be read, has none.
TEST_F(LayoutScreenStores, ADeviceWithoutARecordHasAnAddressOnlyAsTheAccountsDevice) {
    addDevice("CAM1", ConnectionInfo::kCamera);
    addDevice("SRV0000000000001N", ConnectionInfo::kVideoServer);
    addDevice("FAVCAM", ConnectionInfo::kCamera);
    // Favouriting first and then removing the device from the list leaves FAVCAM with a record in
    // the favourites only. The table below expects that record to be enough for an address.
    ASSERT_TRUE(ConnectionInfoManager::favoriteDeviceID("FAVCAM"));
    ASSERT_TRUE(ConnectionInfoManager::removeConnectionInfoForDeviceID("FAVCAM"));
    appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) {
        // This ID is never passed to addDevice, so the account entry is the only thing that can
        // give it an address.
        auth.set("0002D1000001", platform::Dictionary{{"Username", Value("cloud")}, {"Password", Value("pw")}});
    });
    struct Case {
        const char* deviceID;
        bool noAddress;
    };
    const Case cases[] = {
        {"CAM1", false}, {"SRV0000000000001N", false}, {"FAVCAM", false}, {"0002D1000001", false}, {"LOSTCAM", true},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceID);
        EXPECT_EQ(rules::deviceHasNoAddress(c.deviceID), c.noAddress);
    }

    // The device list damaged on disk: no record can be read from it, the account's device is
    // still reached over its route.
    const auto list = *livestore::SaveLoadManager::pathForFileName(ConnectionInfoManager::filename());
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the file. Binary mode keeps the bytes and offsets exact.
    std::fstream file(list, std::ios::in | std::ios::out | std::ios::binary);
    const auto middle = static_cast<std::streamoff>(std::filesystem::file_size(list) / 2);
    char byte = 0;
    file.seekg(middle);
    file.get(byte);
    // Reading the byte moved the position on by one, so it has to go back before writing. A file
    // stream also needs a seek between a read and a write.
    file.seekp(middle);
    // Flipping one bit is certain to change the byte, whereas a fixed value might equal the one
    // already there.
    file.put(static_cast<char>(byte ^ 0x01));
    // Closing flushes the changed byte to disk before the checks below read the list again.
    file.close();
    // CAM1 had an address in the table above. It was never made a favourite, so the unreadable
    // device list leaves it with nothing.
    EXPECT_TRUE(rules::deviceHasNoAddress("CAM1"));
    EXPECT_FALSE(rules::deviceHasNoAddress("0002D1000001"));
}

// The removal table: by the device's kind and the group, which records go and which cells of
// the page on screen empty.
TEST_F(LayoutScreenStores, RemovalByDeviceKindAndGroup) {
    constexpr const char* kServer = "SRV0000000000001N";
    struct Case {
        const char* name;
        std::string group;
        Tile removed;
        bool cameraStays;      // CAM1's record in the device list
        bool cameraFavourite;  // CAM1 still a favourite
        bool serverFavourite;  // the server still a favourite
        std::vector<int> emptied;
    };
    // A camera is matched whatever its channel: removing CAM1 on channel 1 also empties slot 3,
    // which holds channel 2. A server's tile is matched by its own MAC, so removing "K+k" empties
    // slot 1 and leaves "L+l" in slot 2. Removing a camera from the favourites keeps its device
    // record, while removing it from all cameras deletes that record but keeps the favourite.
    const Case cases[] = {
        {"camera from the favourites", "FavoriteGroup", tile("CAM1", "CAM1M"), true, false, true, {0, 3}},
        {"camera from all cameras", "SingleCameraGroup", tile("CAM1", "CAM1M"), false, true, true, {0, 3}},
        {"channel from the favourites, another channel stays",
         "FavoriteGroup",
         tile(kServer, "K+k"),
         true,
         true,
         true,
         {1}},
        {"channel from the server's group", kServer, tile(kServer, "K+k"), true, true, true, {1}},
        {"device without a record", "FavoriteGroup", tile("GONE", "GONEM"), true, true, true, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addDevice("CAM1", ConnectionInfo::kCamera);
        addDevice(kServer, ConnectionInfo::kVideoServer);
        ASSERT_TRUE(ConnectionInfoManager::favoriteDeviceID("CAM1"));
        ASSERT_TRUE(ConnectionInfoManager::favoriteDeviceID(kServer));
        // Seven slots, so that CAM2 at index 6 falls on page 1. No case removes it, which is why
        // the group is never reported empty and the page count stays at 2 (6 / 6 + 1). Slot 4 is a
        // hole from the start and must not be listed among the emptied ones.
        Array cells{Value(tile("CAM1", "CAM1M")),
                    Value(tile(kServer, "K+k")),
                    Value(tile(kServer, "L+l")),
                    Value(tile("CAM1", "CAM1M", 2)),
                    Value(Null{}),
                    Value(tile("GONE", "GONEM")),
                    Value(tile("CAM2", "CAM2M"))};
        // The row has to be stored first, because the removal is given only the tile, the group
        // and the page.
        ASSERT_EQ(LayoutSettingManager::saveLayoutSetting(cells, c.group), livelayout::LayoutStatus::Ok);

        const auto outcome = TileRemoval::remove(*c.removed, c.group, 0);
        // True for GONE as well: a tile can be removed although its device has no record.
        EXPECT_TRUE(outcome.removed);
        EXPECT_EQ(outcome.emptiedSlots, c.emptied);
        EXPECT_FALSE(outcome.groupNowEmpty);
        EXPECT_EQ(inDeviceList("CAM1"), c.cameraStays);
        EXPECT_EQ(isFavourite("CAM1"), c.cameraFavourite);
        EXPECT_EQ(isFavourite(kServer), c.serverFavourite);
        EXPECT_TRUE(inDeviceList(kServer));
        EXPECT_EQ(outcome.layout.size(), cells.size()) << "a removal leaves holes, it never shortens the row";
        EXPECT_EQ(rules::pageCount(outcome.layout), 2);
        // All cases run inside one fixture, so the camera and the favourites are cleared for the
        // next one. Without this, what one case left behind could satisfy the checks of another.
        ConnectionInfoManager::removeConnectionInfoForDeviceID("CAM1");
        ConnectionInfoManager::clearFavoriteDevice();
    }
}

// A favourite is kept per server, while tiles are kept per channel. The server may leave the
// favourites only when no tile of it remains in the group's row.
TEST_F(LayoutScreenStores, LastChannelOfAServerLeavesTheFavouritesWithItsServer) {
    constexpr const char* kServer = "SRV0000000000001N";
    addDevice(kServer, ConnectionInfo::kVideoServer);
    ASSERT_TRUE(ConnectionInfoManager::favoriteDeviceID(kServer));
    ASSERT_EQ(LayoutSettingManager::saveLayoutSetting(Array{Value(tile(kServer, "K+k")), Value(tile(kServer, "L+l"))},
                                                      "FavoriteGroup"),
              livelayout::LayoutStatus::Ok);

    TileRemoval::remove(*tile(kServer, "K+k"), "FavoriteGroup", 0);
    EXPECT_TRUE(isFavourite(kServer)) << "channel L is still a favourite";
    // This second removal works on the row as the first one stored it, a hole followed by channel
    // L. Taking L out leaves only holes, so the group counts as empty although the row still has
    // its slots.
    const auto outcome = TileRemoval::remove(*tile(kServer, "L+l"), "FavoriteGroup", 0);
    EXPECT_FALSE(isFavourite(kServer));
    EXPECT_TRUE(outcome.groupNowEmpty);
    EXPECT_TRUE(inDeviceList(kServer)) << "unfavouriting keeps the server in the device list";
}

TEST_F(LayoutScreenStores, RemovalReportsOnlyThePageOnScreen) {
    addDevice("CAM1", ConnectionInfo::kCamera);
    // CAM1 on page 0 slot 2 and page 1 slot 1; the page on screen is page 1.
    Array cells = row({"A", "B", "-", "D", "E", "F", "G", "-"});
    cells[2] = Value(tile("CAM1", "CAM1M"));
    cells[7] = Value(tile("CAM1", "CAM1M"));
    ASSERT_EQ(LayoutSettingManager::saveLayoutSetting(cells, "SingleCameraGroup"), livelayout::LayoutStatus::Ok);
    // The last argument is the zero-based page on screen. Both CAM1 tiles match the removal, but
    // only those on this page are reported.
    const auto outcome = TileRemoval::remove(*tile("CAM1", "CAM1M"), "SingleCameraGroup", 1);
    // Slots are counted within the page: flat index 7 less the 6 slots of page 0 gives 1. Slot 2
    // of page 0 is left out, as no cell on screen shows it.
    EXPECT_EQ(outcome.emptiedSlots, std::vector<int>{1});
    EXPECT_FALSE(inDeviceList("CAM1"));
}

TEST_F(LayoutScreenStores, SnapshotRequestAndItsOneRetry) {
    // The two devices get different ports, so the port in the camera's address shows that it came
    // from the camera's own record.
    addDevice("CAM1", ConnectionInfo::kCamera, 8081);
    addDevice("SRV0000000000001N", ConnectionInfo::kVideoServer, 8082);
    // Channel 2 rather than the default, so the query in the address proves that the tile's
    // channel is used.
    const auto camera = tile("CAM1", "CAM1M", 2);

    const auto first = SnapshotRequest::forTile(*camera, false);
    EXPECT_EQ(first.route, SnapshotRequest::Route::Camera);
    EXPECT_EQ(first.url, "http://127.0.0.1:8081/cgi-bin/viewer/video.jpg?channel=2");
    EXPECT_EQ(first.username, "admin");
    EXPECT_EQ(first.password, "cam secret");
    // The retry is built from the failed request and the same tile. It moves to the path without
    // "viewer" and drops the channel query. Its own retry is empty, so one tile leads to two
    // requests at most.
    const auto retry = first.retryAfterFailure(*camera);
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->oldModel);
    EXPECT_EQ(retry->url, "http://127.0.0.1:8081/cgi-bin/video.jpg");
    EXPECT_FALSE(retry->retryAfterFailure(*camera)) << "an older-model failure is not repeated";

    const auto server = SnapshotRequest::forTile(*tile("SRV0000000000001N", "K+k"), false);
    EXPECT_EQ(server.route, SnapshotRequest::Route::Server);

    const auto unknown = SnapshotRequest::forTile(*tile("NOBODY", "X"), false);
    EXPECT_EQ(unknown.route, SnapshotRequest::Route::Camera) << "no record reads as a camera";
    // Without a record there is no host or port to build from, so the address is empty even though
    // the route is set. The route alone does not show that a request can be sent.
    EXPECT_TRUE(unknown.url.empty());
}

}  // namespace
}  // namespace livelayoutscreen
