// The group catalogue over the connection store, the server-name store and the user defaults:
// how it is first built, that a built or damaged one is left alone, removal, positions, titles.
#include "GroupCatalogue.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "ServerDataManager.h"
#include "TempHome.h"

#include "platform/UserDefaults.h"
#include "platform/ui/Strings.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace livepages {
namespace {

using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using Keys = GroupCatalogue::Keys;
using platform::Value;

// A failed ASSERT in these void helpers records the failure and leaves the helper, but the calling
// test runs on.
void addCamera(const std::string& id) {
    ConnectionInfo info;
    info.IP = "10.0.0.1";
    info.deviceType = ConnectionInfo::kCamera;
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(info, id));
}
// A top-level server is its own owner: the owner ID equals the ID it is stored under.
void addServer(const std::string& id) {
    ConnectionInfo info;
    info.IP = "10.0.0.2";
    info.deviceType = ConnectionInfo::kVideoServer;
    info.ownerDeviceID = id;
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(info, id));
}
// Has the same device type as a server; the substation flag is what makes the catalogue pass it
// over in its server loop. The owner ID ties it to the server it must follow.
void addSubstation(const std::string& id, const std::string& owner) {
    ConnectionInfo info;
    info.IP = "10.0.0.2";
    info.deviceType = ConnectionInfo::kVideoServer;
    info.isSubstation = true;
    info.ownerDeviceID = owner;
    info.substationID = id;
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(info, id));
}

// Writes straight to the defaults, so a test's starting list does not rely on the catalogue's own
// writer. The key holds the current user's name, so the user must be set before this is called.
void store(const Keys& keys) {
    platform::Array array;
    for (const auto& k : keys)
        array.emplace_back(k);
    ASSERT_TRUE(platform::UserDefaults::standard().set(GroupCatalogue::defaultsKey(), Value(array)));
}

// Gives each test a temporary home, fresh defaults and a fixed user. The home is a member, so it
// exists before SetUp and outlives TearDown, and both resets of the defaults happen while it is in
// place.
class GroupCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        devices::registerDeviceRecordClasses();
        platform::UserDefaults::resetStandard();
        // This name becomes part of the defaults key, so the tests work on
        // "Alice+CachedOrderedGroupItems" until they switch users.
        appcore::AppState::shared().setCurrentUser("Alice");
        appcore::AppState::shared().setEncryptKey("Qwmzkla40591736");
    }
    // The defaults, the string table and the current user are shared by the whole process; without
    // this they would carry over into later tests.
    void TearDown() override {
        platform::UserDefaults::resetStandard();
        platform::ui::strings::clear();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    }

    platformtest::TempHome home;
};

// The devices are given as a function because they must be added after the case's own home is set
// up. In `stored`, nullopt means no key in the defaults at all, while an empty list means a key
// holding an empty array.
struct BuildCase {
    const char* name;
    std::function<void()> devices;
    std::optional<Keys> stored;
    Keys expected;
};

// The cases cover both sides of the build condition. No list, an empty list and the favourites
// alone lead to a build; anything else is kept, even when servers are missing from it. The
// favourites stored twice are kept as well, since the condition asks for exactly one entry.
TEST_F(GroupCatalogueTest, BuildingOnFirstAppearance) {
    const auto twoServers = [] {
        // Stored out of order: servers join in device-ID order, each followed by its substations.
        addServer("S2");
        addSubstation("S1-b", "S1");
        addServer("S1");
        addSubstation("S1-a", "S1");
        addCamera("C1");
        addCamera("C2");
    };
    const BuildCase cases[] = {
        {"two servers, substations and cameras",
         twoServers,
         std::nullopt,
         {"FavoriteGroup", "S1", "S1-a", "S1-b", "S2", "SingleCameraGroup"}},
        {"only the favourites stored counts as new",
         twoServers,
         Keys{"FavoriteGroup"},
         {"FavoriteGroup", "S1", "S1-a", "S1-b", "S2", "SingleCameraGroup"}},
        {"an empty list counts as new", [] { addCamera("C1"); }, Keys{}, {"FavoriteGroup", "SingleCameraGroup"}},
        {"no devices", [] {}, std::nullopt, {"FavoriteGroup"}},
        {"cameras only", [] { addCamera("C1"); }, std::nullopt, {"FavoriteGroup", "SingleCameraGroup"}},
        {"a server without cameras", [] { addServer("S1"); }, std::nullopt, {"FavoriteGroup", "S1"}},
        {"a reordered catalogue stays",
         twoServers,
         Keys{"SingleCameraGroup", "FavoriteGroup"},
         {"SingleCameraGroup", "FavoriteGroup"}},
        {"any other entry keeps it as it is", twoServers, Keys{"FavoriteGroup", "S2"}, {"FavoriteGroup", "S2"}},
        {"favourites not alone",
         twoServers,
         Keys{"FavoriteGroup", "FavoriteGroup"},
         {"FavoriteGroup", "FavoriteGroup"}},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps the devices of one case out of the next. The defaults are
        // reset after it is made, so that they are read afresh for this home, and the devices and
        // the stored list follow before the build.
        platformtest::TempHome fresh;
        platform::UserDefaults::resetStandard();
        c.devices();
        if (c.stored)
            store(*c.stored);
        EXPECT_EQ(GroupCatalogue::initCachedOrderedGroupItems(), GroupCatalogue::Status::Ok);
        EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(), c.expected);
        // Written through to the file: a fresh read of the defaults sees it.
        platform::UserDefaults::resetStandard();
        EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(), c.expected);
    }
}

// With no devices the first call stores the favourites alone, which is the very state that counts
// as not yet built, so the second call adds S9 and the cameras. The list then has three entries
// and the third call leaves S1 out.
TEST_F(GroupCatalogueTest, BuildingRunsAgainUntilDevicesExist) {
    ASSERT_EQ(GroupCatalogue::initCachedOrderedGroupItems(), GroupCatalogue::Status::Ok);
    EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(), Keys{"FavoriteGroup"});
    addServer("S9");
    addCamera("C1");
    ASSERT_EQ(GroupCatalogue::initCachedOrderedGroupItems(), GroupCatalogue::Status::Ok);
    EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(), (Keys{"FavoriteGroup", "S9", "SingleCameraGroup"}));
    // Now built, a later server is not added here.
    addServer("S1");
    ASSERT_EQ(GroupCatalogue::initCachedOrderedGroupItems(), GroupCatalogue::Status::Ok);
    EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(), (Keys{"FavoriteGroup", "S9", "SingleCameraGroup"}));
}

// S1 stands at positions 1 and 3, so a removal that stopped at the first match would leave one
// behind. The order of the remaining keys must not change.
TEST_F(GroupCatalogueTest, RemovingTakesEveryOccurrence) {
    store({"FavoriteGroup", "S1", "SingleCameraGroup", "S1"});
    ASSERT_EQ(GroupCatalogue::removeCachedOrderedGroupItems("S1"), GroupCatalogue::Status::Ok);
    EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(), (Keys{"FavoriteGroup", "SingleCameraGroup"}));
    // Removing it again changes nothing; the list is still written.
    ASSERT_EQ(GroupCatalogue::removeCachedOrderedGroupItems("S1"), GroupCatalogue::Status::Ok);
    EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(), (Keys{"FavoriteGroup", "SingleCameraGroup"}));
    // Keys compare exactly.
    ASSERT_EQ(GroupCatalogue::removeCachedOrderedGroupItems("favoritegroup"), GroupCatalogue::Status::Ok);
    EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(), (Keys{"FavoriteGroup", "SingleCameraGroup"}));
}

// A missing list reads as an empty one, which is not an error, so the removal goes on to write.
// Comparing with an empty array shows that the key now exists, where it was absent before.
TEST_F(GroupCatalogueTest, RemovingFromNoCatalogueWritesAnEmptyOne) {
    ASSERT_FALSE(platform::UserDefaults::standard().contains(GroupCatalogue::defaultsKey()));
    ASSERT_EQ(GroupCatalogue::removeCachedOrderedGroupItems("S1"), GroupCatalogue::Status::Ok);
    EXPECT_EQ(platform::UserDefaults::standard().array(GroupCatalogue::defaultsKey()), platform::Array{});
}

// Positions count from zero. The value for an absent key is checked once as the plain maximum,
// which pins the number itself, and once through the constant.
TEST_F(GroupCatalogueTest, PositionOfAKey) {
    store({"FavoriteGroup", "S1", "SingleCameraGroup"});
    EXPECT_EQ(GroupCatalogue::indexOfCachedOrderedGroupItems("FavoriteGroup"), 0);
    EXPECT_EQ(GroupCatalogue::indexOfCachedOrderedGroupItems("SingleCameraGroup"), 2);
    EXPECT_EQ(GroupCatalogue::indexOfCachedOrderedGroupItems("S2"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(GroupCatalogue::indexOfCachedOrderedGroupItems("EmptyGroup"), GroupCatalogue::kNotFound);
}

// The user's name goes into the key with its case kept, so "Alice" and "ALICE" are two keys.
// Storing B for the second user must leave A in place for the first.
TEST_F(GroupCatalogueTest, UsersWhoseNamesDifferInCaseHaveTheirOwnCatalogues) {
    store({"FavoriteGroup", "A"});
    appcore::AppState::shared().setCurrentUser("ALICE");
    EXPECT_EQ(GroupCatalogue::defaultsKey(), "ALICE+CachedOrderedGroupItems");
    EXPECT_TRUE(GroupCatalogue::cachedOrderedGroupItems().empty());
    store({"FavoriteGroup", "B"});
    appcore::AppState::shared().setCurrentUser("Alice");
    EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(), (Keys{"FavoriteGroup", "A"}));
}

// The cases reach both rejections in the reader: a value that is no list at all, and a list with
// one entry that is not a text. In the latter, the valid first entry must not be returned either.
TEST_F(GroupCatalogueTest, ADamagedCatalogueReadsAsNothingAndIsNeverWrittenOver) {
    const struct {
        const char* name;
        Value stored;
    } cases[] = {
        {"a text", Value("FavoriteGroup")},
        {"a number", Value(std::int64_t{7})},
        {"a list holding a number", Value(platform::Array{Value("FavoriteGroup"), Value(std::int64_t{3})})},
        {"a dictionary", Value(platform::Dictionary{{"0", Value("FavoriteGroup")}})},
    };
    // Gives the build something to add. If it took the damaged value for an empty list, it would
    // store the favourites and the camera group, and the last comparison would fail.
    addCamera("C1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::UserDefaults::standard().set(GroupCatalogue::defaultsKey(), c.stored));
        testsupport::LogCapture capture;
        // Starts as Ok, so the check below proves that the call itself set the status.
        GroupCatalogue::Status status = GroupCatalogue::Status::Ok;
        EXPECT_TRUE(GroupCatalogue::cachedOrderedGroupItems(&status).empty());
        EXPECT_EQ(status, GroupCatalogue::Status::Unreadable);
        EXPECT_EQ(GroupCatalogue::initCachedOrderedGroupItems(), GroupCatalogue::Status::Unreadable);
        EXPECT_EQ(GroupCatalogue::removeCachedOrderedGroupItems("FavoriteGroup"), GroupCatalogue::Status::Unreadable);
        EXPECT_EQ(GroupCatalogue::indexOfCachedOrderedGroupItems("FavoriteGroup"), GroupCatalogue::kNotFound);
        // The log must name the defaults key, so that a reader can find the damaged value.
        const std::string log = capture.text();
        EXPECT_NE(log.find(GroupCatalogue::defaultsKey()), std::string::npos) << log;
        // Read afresh before comparing, so the check covers what was stored and not just the copy
        // in memory. Both the build and the removal have run by now, and neither may have changed
        // the value.
        platform::UserDefaults::resetStandard();
        EXPECT_EQ(platform::UserDefaults::standard().value(GroupCatalogue::defaultsKey()), c.stored);
    }
}

// The table's texts differ from their keys, so a title that matches must have come from the table.
// S1 has a reference name and shows it; S2 has none and falls back to "Server".
TEST_F(GroupCatalogueTest, Titles) {
    const auto table = home.root() / "strings.json";
    std::ofstream(table) << R"({"Cameras": "All cameras", "my_favorite": "My favourites"})";
    ASSERT_TRUE(platform::ui::strings::loadTable(QString::fromStdString(table.string())));
    ASSERT_TRUE(devices::ServerDataManager::addRefName("Warehouse", "NR1", "NR1", "S1"));
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"SingleCameraGroup", "All cameras"},
        {"FavoriteGroup", "My favourites"},
        {"EmptyGroup", ""},
        {"S1", "Warehouse"},
        {"S2", "Server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(GroupCatalogue::titleForGroupKey(c.key), c.expected);
    }
    // Without a table the fixed groups show no text, not their keys.
    platform::ui::strings::clear();
    EXPECT_EQ(GroupCatalogue::titleForGroupKey("SingleCameraGroup"), "");
    EXPECT_EQ(GroupCatalogue::titleForGroupKey("FavoriteGroup"), "");
}

}  // namespace
}  // namespace livepages
