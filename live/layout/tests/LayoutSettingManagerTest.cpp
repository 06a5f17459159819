/*
 * Runs the tile record and the layout operations against real files under a temporary home. The
 * usual path is to store a row written as short names, run one operation and compare the row read
 * back in the same short form. Where it matters whether a save took place, the file's inode or
 * bytes are compared, since an equal row alone would not show it. The refusal tests damage the
 * file, the folder or the group key, or pass bad arguments, and check the returned status. Cases
 * in a table are labelled through SCOPED_TRACE, so a failure names its case.
 */
#include "LayoutSettingManager.h"

#include "AppState.h"
#include "SaveLoadManager.h"
#include "Fixture.h"
#include "TempHome.h"
#include "platform/KeyedArchiver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace livelayout {
namespace {

namespace fs = std::filesystem;
using LSM = LayoutSettingManager;
using livestore::SaveLoadManager;
using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Null;
using platform::Value;

// The group that stored, fileOf and seed use unless a test names another.
constexpr const char* kGroup = "FavoriteGroup";

// The default arguments equal a new tile's numbers, so a test spells out only the fields it is
// about.
Tile tile(std::string deviceID, std::string mac, std::int64_t channel = 1, std::int64_t stream = 1,
          std::int64_t fishEye = 0) {
    auto t = std::make_shared<ViewCellSetting>();
    t->deviceID = std::move(deviceID);
    t->MAC = std::move(mac);
    t->channel = channel;
    t->preferedStreamIndex = stream;
    t->fishEyeViewType = fishEye;
    return t;
}

// A row written as text: "-" is a hole, any other name a tile of that device (MAC = name + "M").
Array row(std::initializer_list<const char*> names) {
    Array slots;
    // Because the MAC is derived from the name, the A of a row and tile("A", "AM") are the same
    // tile, and a test can add or remove it by either form.
    for (const char* name : names)
        slots.push_back(std::string_view(name) == "-" ? Value(Null{}) : Value(tile(name, std::string(name) + "M")));
    return slots;
}

// The stored row read back as the same text form ("-" for a hole).
std::vector<std::string> shape(const Array& slots) {
    std::vector<std::string> out;
    for (const Value& slot : slots) {
        const Tile t = LSM::tileOf(slot);
        // A tile decoded without a device ID gets a text of its own, so it can't pass for a hole.
        out.push_back(t ? t->deviceID.value_or("<nil>") : "-");
    }
    return out;
}

// Drops the load's status, so an unreadable file looks like an empty row here. Tests that need the
// difference ask for the status themselves.
std::vector<std::string> stored(std::string_view group = kGroup) {
    return shape(LSM::loadLayoutSettingForGroup(group));
}

// The whole file; a test fails when it is missing or empty.
Bytes readBytes(const fs::path& path) { return testsupport::readFixture(path.string()); }

// Identifies one written version of a file: every save renames a new file over the old one.
ino_t inodeOf(const fs::path& path) {
    // A missing file gives 0, so it compares unequal to a version that was written.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// GoogleTest builds a new fixture object for each test, so home_ exists before SetUp runs and
// outlives TearDown.
class LayoutTest : public ::testing::Test {
protected:
    // The user is part of each group's file name, so the tests fix it to know which file to
    // expect.
    void SetUp() override { appcore::AppState::shared().setCurrentUser("Alice"); }
    // The current user is shared by the whole process and would otherwise carry over into the next
    // test.
    void TearDown() override { appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser); }

    static fs::path fileOf(std::string_view group = kGroup) {
        // The group must make a usable file name, because the resulting path is dereferenced
        // directly.
        return *SaveLoadManager::pathForFileName(LSM::fileNameForGroup(group));
    }
    static void seed(std::initializer_list<const char*> names, std::string_view group = kGroup) {
        // The whole row is replaced, so a loop can seed again for each case. A failed ASSERT
        // leaves only this helper: the test is marked failed, but its body goes on.
        ASSERT_EQ(LSM::saveLayoutSetting(row(names), group), LayoutStatus::Ok);
    }

    platformtest::TempHome home_;
};

// --- The tile record ---------------------------------------------------------------------------

TEST(ViewCellSettingTest, NewRecordHoldsTheDefaults) {
    const ViewCellSetting t;
    EXPECT_EQ(t.deviceID, std::optional<std::string>("null"));
    EXPECT_EQ(t.MAC, std::optional<std::string>("null"));
    EXPECT_EQ(t.channel, 1);
    EXPECT_EQ(t.preferedStreamIndex, 1);
    EXPECT_EQ(t.fishEyeViewType, 0);
}

TEST(ViewCellSettingTest, CopyTakesAllFiveFields) {
    // Each value differs from a new tile's default, so a field left out of the copy would show.
    const Tile original = tile("D1", "M1", 3, 2, 1);
    const Tile copy = ViewCellSetting::initWithViewCellSetting(*original);
    // Compares the pointers: the copy must be an object of its own.
    ASSERT_NE(copy, original);
    EXPECT_EQ(copy->deviceID, original->deviceID);
    EXPECT_EQ(copy->MAC, original->MAC);
    EXPECT_EQ(copy->channel, 3);
    EXPECT_EQ(copy->preferedStreamIndex, 2);
    EXPECT_EQ(copy->fishEyeViewType, 1);
}

TEST(ViewCellSettingTest, IdentityIsDeviceMacAndChannel) {
    const Tile base = tile("D1", "M1", 2, 1, 0);
    const struct {
        const char* label;
        Tile other;
        bool same;
    } cases[] = {
        {"identical", tile("D1", "M1", 2, 1, 0), true},
        {"another stream", tile("D1", "M1", 2, 3, 0), true},
        {"another fisheye view", tile("D1", "M1", 2, 1, 2), true},
        {"another device", tile("D2", "M1", 2), false},
        {"another MAC", tile("D1", "M2", 2), false},
        {"another channel", tile("D1", "M1", 3), false},
        {"device ID differing in case", tile("d1", "M1", 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Asked in both directions, because the answer must not depend on which tile is the
        // receiver.
        EXPECT_EQ(base->isEqualToViewCellSetting(*c.other), c.same);
        EXPECT_EQ(c.other->isEqualToViewCellSetting(*base), c.same);
    }
}

// Writes a record of class ViewCellSetting holding only the given keys, as another writer might.
class PartialTile : public platform::Coding {
public:
    explicit PartialTile(std::vector<std::string> keys) : keys_(std::move(keys)) {}
    // Borrowing the tile's class name makes the unarchiver hand this record to the tile's decoder.
    std::string archiveClassName() const override { return ViewCellSetting::kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        for (const auto& key : keys_) {
            // Text keys get x- and their own name, the others 7. Neither a new tile nor a missing
            // key yields such values, so each one proves that its key was read.
            if (key == "DeviceID" || key == "MAC")
                coder.encodeObject(Value("x-" + key), key);
            else
                coder.encodeInt64(7, key);
        }
    }

private:
    std::vector<std::string> keys_;
};

TEST(ViewCellSettingTest, RoundTripsThroughAnArchiveAndMissingKeysDecodeAsNothing) {
    // This test archives directly and never passes through loadGroup, which registers the class
    // for the layout operations.
    registerLayoutRecordClasses();
    // Archives and unarchives in memory, with no file involved; gives null when no tile comes
    // back.
    const auto back = [](const Value& v) {
        const auto decoded = KeyedUnarchiver::unarchiveObjectWithData(KeyedArchiver::archivedDataWithRootObject(v));
        return decoded ? decoded->object<ViewCellSetting>() : nullptr;
    };
    const Tile full = back(Value(tile("DEV", "00:11", 4, 2, 1)));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->deviceID, std::optional<std::string>("DEV"));
    EXPECT_EQ(full->MAC, std::optional<std::string>("00:11"));
    EXPECT_EQ(full->channel, 4);
    EXPECT_EQ(full->preferedStreamIndex, 2);
    EXPECT_EQ(full->fishEyeViewType, 1);

    const std::vector<std::string> all{"DeviceID", "MAC", "Channel", "PreferedStreamIndex", "FishEyeViewType"};
    // Each round leaves out one key. Without Channel, for example, the channel must read 0 and not
    // a new tile's 1, while the other two numbers still read 7.
    for (const auto& missing : all) {
        SCOPED_TRACE("without " + missing);
        std::vector<std::string> keys;
        for (const auto& k : all)
            if (k != missing)
                keys.push_back(k);
        const Tile t = back(Value(std::make_shared<PartialTile>(keys)));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->deviceID, missing == "DeviceID" ? std::nullopt : std::optional<std::string>("x-DeviceID"));
        EXPECT_EQ(t->MAC, missing == "MAC" ? std::nullopt : std::optional<std::string>("x-MAC"));
        EXPECT_EQ(t->channel, missing == "Channel" ? 0 : 7);
        EXPECT_EQ(t->preferedStreamIndex, missing == "PreferedStreamIndex" ? 0 : 7);
        EXPECT_EQ(t->fishEyeViewType, missing == "FishEyeViewType" ? 0 : 7);
    }
}

// --- Storage -----------------------------------------------------------------------------------

TEST_F(LayoutTest, EachGroupHasItsOwnFileNamedAfterTheUserInLowerCase) {
    EXPECT_EQ(LSM::fileNameForGroup("FavoriteGroup"), "alice+FavoriteGroup");
    EXPECT_EQ(LSM::fileNameForGroup("SingleCameraGroup"), "alice+SingleCameraGroup");
    EXPECT_FALSE(fs::exists(fileOf()));

    // Starts from a failure value, so the Ok below can only come from the load: a missing file is
    // not an error.
    LayoutStatus status = LayoutStatus::BadName;
    EXPECT_TRUE(LSM::loadLayoutSettingForGroup(kGroup, &status).empty());
    EXPECT_EQ(status, LayoutStatus::Ok);
    EXPECT_TRUE(LSM::isAllEmptyForGroup(kGroup));
    EXPECT_FALSE(fs::exists(fileOf())) << "reading never creates the file";

    ASSERT_EQ(LSM::addViewCellSetting(tile("A", "AM"), kGroup), LayoutStatus::Ok);
    EXPECT_TRUE(fs::exists(fileOf()));
    EXPECT_EQ(stored(), std::vector<std::string>{"A"});
    // The add wrote only the favourites' file; the other group of the same user still has none.
    EXPECT_TRUE(stored("SingleCameraGroup").empty());

    // The same group key now leads to a file that starts with bob, which does not exist yet.
    appcore::AppState::shared().setCurrentUser("Bob");
    EXPECT_TRUE(stored().empty()) << "another user's groups are apart";
}

TEST_F(LayoutTest, GroupFileReadByPlistlibHoldsTilesAndNullPlaceholders) {
    ASSERT_EQ(LSM::setViewCellSetting(tile("CAM1", "00:1A:2B", 1, 2, 1), 0, kGroup), LayoutStatus::Ok);
    ASSERT_EQ(LSM::setViewCellSetting(tile("NVR9", "00:1A:2C", 3, 1, 0), 3, kGroup), LayoutStatus::Ok);
    // Setting slot 3 in a row of one has padded slots 1 and 2. The add takes the first of them, so
    // slot 2 is the only placeholder left.
    ASSERT_EQ(LSM::addViewCellSetting(std::make_shared<ViewCellSetting>(), kGroup), LayoutStatus::Ok);

    // Each inner list is device ID, MAC, channel, stream and fisheye view. The second one is the
    // new tile with its defaults untouched.
    const std::string expected = R"([["CAM1","00:1A:2B",1,2,1],["null","null",1,1,0],null,["NVR9","00:1A:2C",3,1,0]])";
    // A reader outside the program is used because a mistake shared by the archiver and the
    // unarchiver would cancel out in a round trip. The script's error text is joined to its
    // output, so a failure can print it.
    const std::string command = "/usr/bin/python3 " TIDEWELL_SOURCE_DIR
                                "/live/layout/tests/data/check_group_file.py '" +
                                fileOf().string() + "' alice+FavoriteGroup FavoriteGroup '" + expected + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    // Called after the output has been read to its end, so the script can't be stuck on a full
    // pipe while pclose waits for its exit.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(output, "ok\n");
}

TEST_F(LayoutTest, SaveReplacesTheRowAndForeignSlotsCountAsHoles) {
    Array slots = row({"A", "-"});
    // Neither a tile nor the placeholder; it is stored as it is and keeps B at index 3.
    slots.push_back(Value("not a tile"));
    slots.push_back(Value(tile("B", "BM")));
    ASSERT_EQ(LSM::saveLayoutSetting(slots, kGroup), LayoutStatus::Ok);
    EXPECT_EQ(stored(), (std::vector<std::string>{"A", "-", "-", "B"}));
    EXPECT_TRUE(LSM::isEmptyAtIndex(2, kGroup));
    EXPECT_EQ(LSM::allDeviceIDsForGroup(kGroup), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(LSM::allCameraMACsForGroup(kGroup), (std::set<std::string>{"AM", "BM"}));

    // An add takes the first slot that holds no tile, whatever else it holds.
    ASSERT_EQ(LSM::addViewCellSetting(tile("C", "CM"), kGroup), LayoutStatus::Ok);
    // C has taken the placeholder at 1, so the text at 2 is now the first slot without a tile and
    // D replaces it.
    ASSERT_EQ(LSM::addViewCellSetting(tile("D", "DM"), kGroup), LayoutStatus::Ok);
    EXPECT_EQ(stored(), (std::vector<std::string>{"A", "C", "D", "B"}));
}

// --- Adding ------------------------------------------------------------------------------------

TEST_F(LayoutTest, AddFillsTheFirstHoleOrAppends) {
    const struct {
        const char* label;
        // The backing array of the list lives as long as the table because the braces initialise
        // the table directly. A case copied to somewhere longer-lived would not keep it.
        std::initializer_list<const char*> before;
        std::vector<std::string> after;
    } cases[] = {
        {"into the hole", {"A", "-", "B"}, {"A", "N", "B"}},
        {"no hole: appended", {"A", "B"}, {"A", "B", "N"}},
        {"first of several holes", {"-", "A", "-"}, {"N", "A", "-"}},
        {"empty group", {}, {"N"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Replaces the previous case's result, so the cases don't build on each other.
        seed(c.before);
        ASSERT_EQ(LSM::addViewCellSetting(tile("N", "NM"), kGroup), LayoutStatus::Ok);
        EXPECT_EQ(stored(), c.after);
    }
}

TEST_F(LayoutTest, AddingTheSameTileAgainChangesNothingAndWritesNothing) {
    ASSERT_EQ(LSM::addViewCellSetting(tile("A", "AM", 1, 1, 0), kGroup), LayoutStatus::Ok);
    ASSERT_EQ(LSM::addViewCellSetting(tile("B", "BM"), kGroup), LayoutStatus::Ok);
    // Taken after both adds, so a later difference can only come from the duplicate add.
    const ino_t written = inodeOf(fileOf());
    const Bytes before = readBytes(fileOf());

    // The device, MAC and channel match slot 0 while stream and fisheye view differ. The tile
    // counts as present and its new values are not taken over.
    EXPECT_EQ(LSM::addViewCellSetting(tile("A", "AM", 1, 3, 2), kGroup), LayoutStatus::Ok);
    EXPECT_EQ(inodeOf(fileOf()), written) << "a duplicate add does not save";
    EXPECT_EQ(readBytes(fileOf()), before);
    EXPECT_EQ(LSM::viewCellSettingAtIndex(0, kGroup)->preferedStreamIndex, 1) << "the first tile stays as it was";

    // The same device and MAC on another channel is another tile.
    ASSERT_EQ(LSM::addViewCellSetting(tile("A", "AM", 2), kGroup), LayoutStatus::Ok);
    EXPECT_EQ(stored(), (std::vector<std::string>{"A", "B", "A"}));
}

TEST_F(LayoutTest, AddingSeveralSeesTilesPlacedEarlierAndAlwaysSaves) {
    seed({"A", "-", "-"});
    // B fills slot 1. A on another stream and the second B are already present, and the null is
    // skipped. C fills slot 2 and D, with no hole left, is appended as slot 3.
    ASSERT_EQ(LSM::addViewCellSettings({tile("B", "BM"), tile("A", "AM", 1, 2), tile("B", "BM", 1, 1, 2), nullptr,
                                        tile("C", "CM"), tile("D", "DM")},
                                       kGroup),
              LayoutStatus::Ok);
    EXPECT_EQ(stored(), (std::vector<std::string>{"A", "B", "C", "D"}));

    // Nothing new to add still saves: a group without a file gets one, with an empty row.
    const ino_t written = inodeOf(fileOf());
    ASSERT_EQ(LSM::addViewCellSettings({tile("A", "AM")}, kGroup), LayoutStatus::Ok);
    // The row is the same as before, so only the new inode shows that a save took place.
    EXPECT_NE(inodeOf(fileOf()), written);
    ASSERT_EQ(LSM::addViewCellSettings({}, "SingleCameraGroup"), LayoutStatus::Ok);
    EXPECT_TRUE(fs::exists(fileOf("SingleCameraGroup")));
    EXPECT_TRUE(stored("SingleCameraGroup").empty());
}

TEST_F(LayoutTest, AddWithoutATileIsRefused) {
    seed({"A"});
    // The bytes are compared afterwards, since a refusal that still saved would leave an equal
    // row.
    const Bytes before = readBytes(fileOf());
    EXPECT_EQ(LSM::addViewCellSetting(nullptr, kGroup), LayoutStatus::NoTile);
    EXPECT_EQ(LSM::setViewCellSetting(nullptr, 0, kGroup), LayoutStatus::NoTile);
    EXPECT_EQ(readBytes(fileOf()), before);
}

// --- Setting and moving ------------------------------------------------------------------------

TEST_F(LayoutTest, SetPadsWithHolesUpToTheIndex) {
    // Starts without a file: slots 0 to 7 are padded and the row ends up nine slots long.
    ASSERT_EQ(LSM::setViewCellSetting(tile("A", "AM"), 8, kGroup), LayoutStatus::Ok);
    EXPECT_EQ(stored(), (std::vector<std::string>{"-", "-", "-", "-", "-", "-", "-", "-", "A"}));
    // The short form shows a foreign value as a hole too, so the padding is checked here to be the
    // null placeholder itself.
    for (std::int64_t i = 0; i < 8; ++i)
        EXPECT_TRUE(LSM::loadLayoutSettingForGroup(kGroup)[static_cast<std::size_t>(i)].isNull()) << i;

    // Setting inside the row replaces the slot and keeps the length.
    ASSERT_EQ(LSM::setViewCellSetting(tile("B", "BM"), 8, kGroup), LayoutStatus::Ok);
    ASSERT_EQ(LSM::setViewCellSetting(tile("C", "CM"), 2, kGroup), LayoutStatus::Ok);
    EXPECT_EQ(stored(), (std::vector<std::string>{"-", "-", "C", "-", "-", "-", "-", "-", "B"}));
}

TEST_F(LayoutTest, MoveSwapsTwoSlotsPaddingToTheLargerIndex) {
    const struct {
        const char* label;
        std::initializer_list<const char*> before;
        std::int64_t from, to;
        std::vector<std::string> after;
    } cases[] = {
        {"past the end: padded, hole left behind", {"A", "B", "C"}, 0, 7, {"-", "B", "C", "-", "-", "-", "-", "A"}},
        {"tile onto tile", {"A", "B", "C"}, 2, 0, {"C", "B", "A"}},
        {"tile onto a hole", {"A", "-", "C"}, 0, 1, {"-", "A", "C"}},
        {"from past the end", {"A"}, 3, 0, {"-", "-", "-", "A"}},
        {"onto itself", {"A", "B"}, 1, 1, {"A", "B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        seed(c.before);
        // Padding follows the larger index even when that is the source: moving 3 to 0 in a row
        // holding only A makes four slots, and the swap puts the hole at 0 and A at 3.
        ASSERT_EQ(LSM::moveViewCellSettingFromIndex(c.from, c.to, kGroup), LayoutStatus::Ok);
        EXPECT_EQ(stored(), c.after);
    }
}

// --- Removing ----------------------------------------------------------------------------------

TEST_F(LayoutTest, RemovingLeavesHolesAndKeepsPositions) {
    // The server's three cameras share one device ID and differ by MAC, while device A has tiles
    // on channels 1 and 2. Removing by device and removing by camera therefore leave different
    // holes.
    const auto server = [](const char* mac, std::int64_t channel) { return Value(tile("SRV", mac, channel)); };
    const Array slots{Value(tile("A", "AM")), server("M1", 1),           Value(tile("B", "BM")),
                      server("M2", 1),        Value(tile("A", "AM", 2)), server("M3", 1)};
    const struct {
        const char* label;
        std::function<LayoutStatus()> remove;
        std::vector<std::string> after;
    } cases[] = {
        {"one device, every channel",
         [] { return LSM::removeViewCellSettingOfDevice("A", kGroup); },
         {"-", "SRV", "B", "SRV", "-", "SRV"}},
        {"several devices",
         [] {
             // Z is in no slot; an unknown ID is passed over and does not turn the result into an
             // error.
             return LSM::removeViewCellSettingsOfDevices({"A", "B", "Z"}, kGroup);
         },
         {"-", "SRV", "-", "SRV", "-", "SRV"}},
        {"one camera of a server",
         [] { return LSM::removeViewCellSettingOfServer("SRV", "M2", kGroup); },
         {"A", "SRV", "B", "-", "A", "SRV"}},
        {"several cameras of a server",
         [] {
             // M2 sits between the two and must stay, which shows that the server's ID alone is
             // not enough to match.
             return LSM::removeViewCellSettingsOfServer("SRV", {"M1", "M3"}, kGroup);
         },
         {"A", "-", "B", "SRV", "A", "-"}},
        {"a MAC of another device",
         [] { return LSM::removeViewCellSettingOfServer("B", "M1", kGroup); },
         {"A", "SRV", "B", "SRV", "A", "SRV"}},
        {"nothing matches",
         [] { return LSM::removeViewCellSettingOfDevice("a", kGroup); },
         {"A", "SRV", "B", "SRV", "A", "SRV"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(LSM::saveLayoutSetting(slots, kGroup), LayoutStatus::Ok);
        // Taken after the row is stored for this case, so only the removal can change it. The last
        // case asks for a lower-case a, which matches no tile and still has to save.
        const ino_t written = inodeOf(fileOf());
        ASSERT_EQ(c.remove(), LayoutStatus::Ok);
        EXPECT_EQ(stored(), c.after);
        EXPECT_NE(inodeOf(fileOf()), written) << "a removal saves even when nothing matched";
    }
}

TEST_F(LayoutTest, RemovingAllKeepsTheLength) {
    ASSERT_EQ(LSM::setViewCellSetting(tile("A", "AM"), 0, kGroup), LayoutStatus::Ok);
    ASSERT_EQ(LSM::setViewCellSetting(tile("B", "BM"), 8, kGroup), LayoutStatus::Ok);
    ASSERT_EQ(LSM::removeAllViewCellSettingsForGroup(kGroup), LayoutStatus::Ok);
    // Nine holes and not an empty row: a tile set later at index 8 finds its slot already there.
    EXPECT_EQ(stored(), std::vector<std::string>(9, "-"));
    EXPECT_TRUE(LSM::isAllEmptyForGroup(kGroup));
    // With no tile in the row, 0 is the fallback and not a position.
    EXPECT_EQ(LSM::lastNonEmptyIndexForGroup(kGroup), 0);
    EXPECT_EQ(LSM::lastNonEmptyIndexInLayoutSetting(LSM::loadLayoutSettingForGroup(kGroup)), 0);
    EXPECT_TRUE(LSM::allDeviceIDsForGroup(kGroup).empty());
}

// --- Queries -----------------------------------------------------------------------------------

TEST_F(LayoutTest, SlotQueriesAnswerForHolesAndIndicesOutsideTheRow) {
    seed({"A", "-", "B"});
    const struct {
        std::int64_t index;
        const char* tile;  // nullptr: no tile, and the slot reads as empty
    } cases[] = {
        {0, "A"},
        {1, nullptr},
        {2, "B"},
        {3, nullptr},
        {-1, nullptr},
        {std::numeric_limits<std::int64_t>::min(), nullptr},
        {std::numeric_limits<std::int64_t>::max(), nullptr},
    };
    // Indices outside the row are legal questions here, unlike in set and move: -1, 3 and both
    // extremes must read as empty slots.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const Tile t = LSM::viewCellSettingAtIndex(c.index, kGroup);
        EXPECT_EQ(t ? *t->deviceID : std::string("<none>"), c.tile ? c.tile : "<none>");
        EXPECT_EQ(LSM::isEmptyAtIndex(c.index, kGroup), c.tile == nullptr);
    }
    // Two of the three slots hold a tile, and one would already be enough to make this false.
    EXPECT_FALSE(LSM::isAllEmptyForGroup(kGroup));
}

TEST_F(LayoutTest, NextAndPreviousOccupiedSlotWrapAround) {
    // Each case gives one row and one index with the answers expected in both directions, so
    // wrapping and clamping are checked for next and previous on the same data.
    const struct {
        const char* label;
        std::initializer_list<const char*> slots;
        std::int64_t index, next, prev;
    } cases[] = {
        {"next after the last wraps to 0", {"A", "-", "-", "B"}, 3, 0, 0},
        {"previous before 0 wraps to the last", {"A", "-", "-", "B"}, 0, 3, 3},
        {"from a hole", {"A", "-", "-", "B"}, 1, 3, 0},
        {"single tile gives its own index", {"-", "-", "A", "-"}, 2, 2, 2},
        {"single tile, from a hole", {"-", "-", "A", "-"}, 0, 2, 2},
        {"no tile gives the index back", {"-", "-", "-"}, 1, 1, 1},
        {"empty group", {}, 0, 0, 0},
        {"index past the end scans the whole row", {"-", "A", "B"}, 9, 1, 2},
        {"negative index scans the whole row", {"-", "A", "B"}, -4, 1, 2},
        {"extreme index", {"-", "A", "B"}, std::numeric_limits<std::int64_t>::max(), 1, 2},
        {"extreme negative index", {"-", "A", "B"}, std::numeric_limits<std::int64_t>::min(), 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        seed(c.slots);
        // From the hole at 1 in A, hole, hole, B, next passes 2 and finds 3, and previous finds 0.
        // For the highest possible index, adding 1 before clamping would overflow.
        EXPECT_EQ(LSM::nextNonEmptyIndexAtIndex(c.index, kGroup), c.next);
        EXPECT_EQ(LSM::prevNonEmptyIndexAtIndex(c.index, kGroup), c.prev);
    }
}

TEST_F(LayoutTest, LastOccupiedSlot) {
    const struct {
        std::initializer_list<const char*> slots;
        std::int64_t last;
    } cases[] = {
        {{}, 0}, {{"A"}, 0}, {{"-", "-"}, 0}, {{"A", "-", "B", "-", "-"}, 2}, {{"-", "-", "-", "-", "-", "-", "A"}, 6},
    };
    // Each row is asked twice, from memory and after a save, as one query takes the row and the
    // other loads it. An empty row, a tile in slot 0 alone and a row of holes all answer 0.
    for (const auto& c : cases) {
        EXPECT_EQ(LSM::lastNonEmptyIndexInLayoutSetting(row(c.slots)), c.last);
        seed(c.slots);
        EXPECT_EQ(LSM::lastNonEmptyIndexForGroup(kGroup), c.last);
    }
}

// --- Refusals ----------------------------------------------------------------------------------

TEST_F(LayoutTest, IndicesBelowZeroOrPastTheBoundAreRefusedAndTheFileStaysAsItIs) {
    // Constant expressions used only by value, so the lambdas without a capture may name them.
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // 30000, the first index that is refused.
    const std::int64_t pastBound = LSM::kMaxSlotIndex + 1;
    const struct {
        const char* label;
        std::function<LayoutStatus()> change;
    } cases[] = {
        {"set at -1", [] { return LSM::setViewCellSetting(tile("N", "NM"), -1, kGroup); }},
        {"set at the lowest index", [] { return LSM::setViewCellSetting(tile("N", "NM"), kMin, kGroup); }},
        {"set past the bound", [=] { return LSM::setViewCellSetting(tile("N", "NM"), pastBound, kGroup); }},
        {"set at the highest index", [] { return LSM::setViewCellSetting(tile("N", "NM"), kMax, kGroup); }},
        {"move from -1", [] { return LSM::moveViewCellSettingFromIndex(-1, 0, kGroup); }},
        {"move to -1", [] { return LSM::moveViewCellSettingFromIndex(0, -1, kGroup); }},
        {"move past the bound", [=] { return LSM::moveViewCellSettingFromIndex(0, pastBound, kGroup); }},
        {"move from the highest index", [] { return LSM::moveViewCellSettingFromIndex(kMax, 1, kGroup); }},
    };
    seed({"A", "-", "B"});
    // One copy serves all cases: none of them may write, so the file must still equal it after
    // each.
    const Bytes before = readBytes(fileOf());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.change(), LayoutStatus::BadIndex);
        EXPECT_EQ(readBytes(fileOf()), before);
    }
    EXPECT_EQ(stored(), (std::vector<std::string>{"A", "-", "B"}));

    // A group without a file stays without one.
    EXPECT_EQ(LSM::setViewCellSetting(tile("N", "NM"), -1, "SingleCameraGroup"), LayoutStatus::BadIndex);
    // The index is refused before the file is loaded, so no empty file is left behind.
    EXPECT_FALSE(fs::exists(fileOf("SingleCameraGroup")));
}

TEST_F(LayoutTest, TheBoundItselfIsAccepted) {
    // From a missing file this pads 29999 holes and puts the tile behind them, 30000 slots in all.
    ASSERT_EQ(LSM::setViewCellSetting(tile("A", "AM"), LSM::kMaxSlotIndex, kGroup), LayoutStatus::Ok);
    EXPECT_EQ(LSM::loadLayoutSettingForGroup(kGroup).size(), static_cast<std::size_t>(LSM::kMaxSlotIndex) + 1);
    EXPECT_EQ(LSM::lastNonEmptyIndexForGroup(kGroup), LSM::kMaxSlotIndex);
    // The swap brings A to slot 0 and a hole to the last slot. The row keeps its length, so the
    // answer below drops to 0 only because the holes are skipped.
    ASSERT_EQ(LSM::moveViewCellSettingFromIndex(LSM::kMaxSlotIndex, 0, kGroup), LayoutStatus::Ok);
    EXPECT_EQ(LSM::lastNonEmptyIndexForGroup(kGroup), 0);

    // A full row takes no more tiles, and says so.
    Array full(static_cast<std::size_t>(LSM::kMaxSlotIndex) + 1, Value(tile("A", "AM")));
    // The same tile stands in every slot, which a save accepts. The new tile N then finds neither
    // its equal nor a hole, and the row has no index left to append at.
    ASSERT_EQ(LSM::saveLayoutSetting(full, kGroup), LayoutStatus::Ok);
    const Bytes before = readBytes(fileOf());
    EXPECT_EQ(LSM::addViewCellSetting(tile("N", "NM"), kGroup), LayoutStatus::Full);
    // Full is returned without a save.
    EXPECT_EQ(readBytes(fileOf()), before);
}

// Every operation that changes the favourites' row, each as a small edit of it.
struct Change {
    const char* label;
    std::function<LayoutStatus()> change;
};
// On an undamaged row of A and B each of these edits would succeed, so another status comes from
// the state of the file and not from the arguments. A new changing operation belongs in this list,
// or the damage tests will not cover it.
std::vector<Change> everyChange() {
    return {
        {"save", [] { return LSM::saveLayoutSetting(row({"N"}), kGroup); }},
        {"set", [] { return LSM::setViewCellSetting(tile("N", "NM"), 0, kGroup); }},
        {"add", [] { return LSM::addViewCellSetting(tile("N", "NM"), kGroup); }},
        {"add several", [] { return LSM::addViewCellSettings({tile("N", "NM")}, kGroup); }},
        {"remove device", [] { return LSM::removeViewCellSettingOfDevice("A", kGroup); }},
        {"remove devices", [] { return LSM::removeViewCellSettingsOfDevices({"A"}, kGroup); }},
        {"remove camera", [] { return LSM::removeViewCellSettingOfServer("A", "AM", kGroup); }},
        {"remove cameras", [] { return LSM::removeViewCellSettingsOfServer("A", {"AM"}, kGroup); }},
        {"remove all", [] { return LSM::removeAllViewCellSettingsForGroup(kGroup); }},
        {"move", [] { return LSM::moveViewCellSettingFromIndex(0, 1, kGroup); }},
    };
}

TEST_F(LayoutTest, DamagedFileIsReportedAndNeverOverwritten) {
    const struct {
        const char* label;
        std::function<void(const fs::path&)> damage;
    } files[] = {
        {"not a property list", [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << "bplist00\x01"; }},
        {"cut short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
        {"the group's item is not a row",
         [](const fs::path&) {
             // Written through the store, so the file is a readable property list and only the
             // item has the wrong kind. This reaches the check in loadGroup, while the first two
             // cases already fail in the store's load.
             ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{kGroup, Value("text")}},
                                                      LSM::fileNameForGroup(kGroup), false),
                       livestore::StoreStatus::Ok);
         }},
        {"the group's item is a dictionary",
         [](const fs::path&) {
             // A dictionary is a container as well, but it has no order of slots and must be
             // refused like the text.
             ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{kGroup, Value(Dictionary{{"0", Value(1)}})}},
                                                      LSM::fileNameForGroup(kGroup), false),
                       livestore::StoreStatus::Ok);
         }},
    };
    const auto changes = everyChange();
    for (const auto& file : files) {
        SCOPED_TRACE(file.label);
        seed({"A", "B"});
        file.damage(fileOf());
        // Read after the damage: the damaged content itself is what the changes must leave alone.
        const Bytes before = readBytes(fileOf());
        for (const auto& c : changes) {
            SCOPED_TRACE(c.label);
            EXPECT_EQ(c.change(), LayoutStatus::Unreadable);
            EXPECT_EQ(readBytes(fileOf()), before);
        }
        LayoutStatus status = LayoutStatus::Ok;
        // The queries have no status of their own except here; the ones below answer as for an
        // empty row.
        EXPECT_TRUE(LSM::loadLayoutSettingForGroup(kGroup, &status).empty());
        EXPECT_EQ(status, LayoutStatus::Unreadable);
        EXPECT_TRUE(LSM::isAllEmptyForGroup(kGroup));
        EXPECT_EQ(LSM::viewCellSettingAtIndex(0, kGroup), nullptr);
        // With no slots to scan, the index comes back unchanged.
        EXPECT_EQ(LSM::nextNonEmptyIndexAtIndex(1, kGroup), 1);
        // The file has to go before the next round, because seed loads before it saves and would
        // be refused with Unreadable.
        fs::remove(fileOf());
    }
}

TEST_F(LayoutTest, FailedSaveIsReportedAndTheOldRowStays) {
    seed({"A", "-"});
    const Bytes before = readBytes(fileOf());
    // Text with a NUL cannot be written as it is, so the store refuses the whole file.
    ::testing::internal::CaptureStderr();
    // The explicit length of 3 keeps the NUL and the C; built from the literal alone, the text
    // would end after B.
    const LayoutStatus status = LSM::setViewCellSetting(tile(std::string("B\0C", 3), "BM"), 1, kGroup);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, LayoutStatus::WriteFailed);
    EXPECT_EQ(readBytes(fileOf()), before);
    // The tile was already placed in the loaded row when the save failed, but that row was local
    // to the call, so slot 1 is still a hole when read again.
    EXPECT_EQ(stored(), (std::vector<std::string>{"A", "-"}));
}

// Runs `change` in a child process as an unprivileged user for whom `folder` (owned by root,
// mode 0755) can be read but not written; everything else under `home` is handed to that user.
// An owner's own folder would not do: the paths module gives it back its write permission. The
// change's status, or nothing when the test does not run as root (only root can set this up) or
// the child could not become that user.
std::optional<LayoutStatus> inForeignFolder(const fs::path& home, const fs::path& folder,
                                            const std::function<LayoutStatus()>& change) {
    if (::geteuid() != 0)
        return std::nullopt;
    constexpr uid_t kNobody = 65534;
    // Changes a link itself and not what it points to, so nothing outside the home is handed over.
    if (::lchown(home.c_str(), kNobody, kNobody) != 0)
        return std::nullopt;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        // The folder stays with root while the files in it change owner. A save puts a new file
        // into the folder, so the folder's permission decides even though the old file belongs to
        // the user.
        if (entry.path() != folder && ::lchown(entry.path().c_str(), kNobody, kNobody) != 0)
            return std::nullopt;
    }
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // The user ID goes last, since without root the groups could no longer be changed. 255
        // reports a failed set-up and can't be mistaken for a status, as those run from 0 to 6.
        // The child leaves through _exit, which skips the exit handlers and destructors that
        // belong to the parent's test.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(255);
        ::_exit(static_cast<int>(change()));
    }
    int status = 0;
    // A failed fork, a child ended by a signal and the set-up code 255 all count as not run.
    const bool ran =
        child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) != 255;
    // Done before the early return, so the folder gets its owner's permissions back either way.
    fs::permissions(folder, fs::perms::owner_all);
    if (!ran)
        return std::nullopt;
    return static_cast<LayoutStatus>(WEXITSTATUS(status));
}

TEST_F(LayoutTest, SaveIntoAFolderThatCannotBeWrittenIsReported) {
    seed({"A", "-"});
    const fs::path folder = fileOf().parent_path();
    const Bytes before = readBytes(fileOf());
    const auto status = inForeignFolder(home_.root(), folder, [] {
        ::testing::internal::CaptureStderr();
        // Runs in the child process: only the exit status and whatever reached the disk are
        // visible to the test.
        const LayoutStatus s = LSM::setViewCellSetting(tile("B", "BM"), 1, kGroup);
        ::testing::internal::GetCapturedStderr();
        return s;
    });
    // Without root the set-up is impossible, so this part is left out and the rest of the test
    // still runs.
    if (status) {
        EXPECT_EQ(*status, LayoutStatus::WriteFailed) << toString(*status);
        EXPECT_EQ(readBytes(fileOf()), before);
        EXPECT_EQ(stored(), (std::vector<std::string>{"A", "-"}));
    } else {
        std::fprintf(stderr, "not root: the folder owned by another user is left out\n");
    }

    // A file where the folder should be: nothing can be read or written there, and every change
    // says so instead of returning as if saved.
    fs::remove_all(folder);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // first change runs.
    std::ofstream(folder) << "not a folder";
    for (const auto& c : everyChange()) {
        SCOPED_TRACE(c.label);
        ::testing::internal::CaptureStderr();
        const LayoutStatus result = c.change();
        ::testing::internal::GetCapturedStderr();
        // Unreadable and not WriteFailed, because the load already fails on a path that leads
        // through a plain file, and no change gets as far as its save.
        EXPECT_EQ(result, LayoutStatus::Unreadable) << toString(result);
    }
    std::ifstream in(folder);
    // The plain file must survive too: no change may clear it away to make room for the folder.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a folder");
}

TEST_F(LayoutTest, GroupKeyThatMakesNoFileNameIsRefused) {
    // The length of 9 counts the NUL in the middle; without it the key would be just Fav, which
    // makes a good name.
    const std::string withNul("Fav\0orite", 9);
    LayoutStatus status = LayoutStatus::Ok;
    EXPECT_TRUE(LSM::loadLayoutSettingForGroup(withNul, &status).empty());
    EXPECT_EQ(status, LayoutStatus::BadName);
    EXPECT_EQ(LSM::addViewCellSetting(tile("A", "AM"), withNul), LayoutStatus::BadName);
    // Far longer than the 255 bytes that common file systems allow for one name.
    EXPECT_EQ(LSM::addViewCellSetting(tile("A", "AM"), std::string(5000, 'g')), LayoutStatus::BadName);
    // This query has no way to report the bad name and answers as for an empty group.
    EXPECT_TRUE(LSM::isAllEmptyForGroup(withNul));
}

TEST_F(LayoutTest, GroupKeyWithPathCharactersStaysInsideTheDocumentsFolder) {
    ASSERT_EQ(LSM::addViewCellSetting(tile("A", "AM"), "../x/y"), LayoutStatus::Ok);
    // Read back under the same key, so the name made from it must be the same on each call.
    EXPECT_EQ(stored("../x/y"), std::vector<std::string>{"A"});
    // The same parent as an ordinary group's file: the dots did not climb out and the slashes made
    // no subfolder.
    EXPECT_EQ(fileOf("../x/y").parent_path(), fileOf().parent_path());
}

}  // namespace
}  // namespace livelayout
