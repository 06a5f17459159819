// The server, camera and favourites stores and the camera-record lookups, on a throw-away
// Documents folder.
#include "CameraDataManager.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "FavoriteCameraInfoManager.h"
#include "ServerDataManager.h"

#include "AppState.h"
#include "SaveLoadManager.h"
#include "TempHome.h"

#include "platform/Config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace devices {
namespace {

using livestore::SaveLoadManager;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using SDM = ServerDataManager;
using FAV = FavoriteCameraInfoManager;

// The file is read in binary and taken whole, so two results compare byte for byte. A file that
// cannot be opened reads as an empty string, not as an error.
std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sets just the two fields the tests look at. RefName tells which copy a lookup returned, such as
// "Live" against "Stale", and the shared pointer lets a test check that the very same object comes
// back.
std::shared_ptr<CameraInfo> camera(const std::string& mac, const std::string& name) {
    auto info = std::make_shared<CameraInfo>();
    info->MAC = mac;
    info->RefName = name;
    return info;
}

// The stores keep their files per user under the home folder, while the live and credential
// collections sit in the process-wide AppState. A new fixture object gives each test its own home,
// but the shared state outlives it and has to be cleared by hand.
class DeviceDataStoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerDeviceRecordClasses();
        // The capital letter matters: the file name test expects the prefix "carol+", which shows
        // that the name is lower-cased on the way to the file.
        appcore::AppState::shared().setCurrentUser("Carol");
        appcore::AppState::shared().setEncryptKey("Mnbvcxz12345678");
        clearLive();
    }
    void TearDown() override {
        clearLive();
        // The exclusions are set through a static call and belong to no fixture, so a list left
        // here would change the substation answers of whichever test runs next.
        SDM::setSubstationModelExclusions({});
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    }
    // Empties both collections that the helpers below write to: setLive fills the camera
    // collection and addCloudDevice the credentials. A leftover in either could make a lookup in
    // another test find a device it expects to be missing.
    static void clearLive() {
        appcore::AppState::shared().withCameraInfoCollection([](Dictionary& live) { live.clear(); });
        appcore::AppState::shared().withAuthCollection([](Dictionary& auth) { auth.clear(); });
    }
    // A device of the portal's camera list: credentials, and no connection record.
    static void addCloudDevice(const std::string& id) {
        appcore::AppState::shared().withAuthCollection([&](Dictionary& auth) {
            auth.set(id, Value(Dictionary{{"Username", Value("cloud")}, {"Password", Value("secret")}}));
        });
    }
    // Takes a plain Value because a live entry comes in three shapes here: one CameraInfo for a
    // camera, a Dictionary of channel key to CameraInfo for a server, or Null for a device without
    // a record.
    static void setLive(const std::string& id, Value entry) {
        appcore::AppState::shared().withCameraInfoCollection([&](Dictionary& live) { live.set(id, std::move(entry)); });
    }
    // The type given here decides how the lookups treat the device, as a single camera or as a
    // server with channels. The ASSERT leaves only this helper when it fails, so the calling test
    // still goes on.
    static void addConnection(const std::string& id, std::int64_t type) {
        ConnectionInfo info;
        info.IP = "192.0.2.10";
        info.deviceType = type;
        info.ownerDeviceID = id;
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(info, id));
    }
    // Needs a name for which pathForFileName yields a path, since the result is dereferenced
    // directly. The names passed in come from the stores' filename() and so belong to the current
    // user.
    static std::filesystem::path fileOf(const std::string& name) { return *SaveLoadManager::pathForFileName(name); }

    // Being a member, it is built before SetUp and destroyed after TearDown, so the stores have
    // their folder for the whole test.
    platformtest::TempHome home;
};

// Lower-casing means that users whose names differ only in case, such as "Carol" and "CAROL", get
// the same three files.
TEST_F(DeviceDataStoresTest, FileNamesArePerLowerCasedUser) {
    EXPECT_EQ(SDM::filename(), "carol+ServerNameCollection");
    EXPECT_EQ(CameraDataManager::filename(), "carol+CameraDataCollection");
    EXPECT_EQ(FAV::filename(), "carol+FavoriteCameraInfoCollection");
}

TEST_F(DeviceDataStoresTest, ServerMergesKeepOtherFacts) {
    // A device without an entry reads differently by kind of fact: a port is 0, a text is nullopt.
    // Callers can therefore tell "never stored" from the stored default "Unknown" for texts only.
    EXPECT_EQ(SDM::httpPortForDeviceID("S"), 0);
    EXPECT_EQ(SDM::refNameForDeviceID("S"), std::nullopt);

    ASSERT_TRUE(SDM::addHTTPPort(8080, 8443, "S"));
    // Missing names are stored as defaults, "Server" for the name and "Unknown" for both models.
    // The ports 8080 and 8443 from the call before must survive, because each add merges its own
    // facts into the entry and does not replace it.
    ASSERT_TRUE(SDM::addRefName(std::nullopt, std::nullopt, std::nullopt, "S"));
    EXPECT_EQ(SDM::httpPortForDeviceID("S"), 8080);
    EXPECT_EQ(SDM::httpsPortForDeviceID("S"), 8443);
    EXPECT_EQ(SDM::refNameForDeviceID("S"), "Server");
    EXPECT_EQ(SDM::modelForDeviceID("S"), "Unknown");
    EXPECT_EQ(SDM::qntrModelForDeviceID("S"), "Unknown");

    ASSERT_TRUE(SDM::addVersion(std::nullopt, "S"));
    // Real values now replace the defaults stored above, while the port checked further down still
    // comes from the first merge, four calls earlier.
    ASSERT_TRUE(SDM::addRefName("Lobby", "NR-8", "QN-8", "S"));
    ASSERT_TRUE(SDM::addLocationNames(Dictionary{{"C1", "Disk A"}}, "S"));
    ASSERT_TRUE(SDM::addCapArray(Array{"1", "2"}, "S"));
    EXPECT_EQ(SDM::versionForDeviceID("S"), "Unknown");
    EXPECT_EQ(SDM::refNameForDeviceID("S"), "Lobby");
    EXPECT_EQ(SDM::modelForDeviceID("S"), "NR-8");
    EXPECT_EQ(SDM::httpPortForDeviceID("S"), 8080);
    EXPECT_EQ(SDM::locationNamesForDeviceID("S"), (Dictionary{{"C1", "Disk A"}}));
    EXPECT_EQ(SDM::capArrayForDeviceID("S"), (Array{"1", "2"}));

    // A version alone is enough to create an entry, so "T" is listed beside "S" and stays when "S"
    // is removed.
    ASSERT_TRUE(SDM::addVersion("2.1", "T"));
    EXPECT_EQ(SDM::allDeviceIDs(), (std::set<std::string>{"S", "T"}));
    ASSERT_TRUE(SDM::removeForDeviceID("S"));
    EXPECT_EQ(SDM::allDeviceIDs(), std::set<std::string>{"T"});
}

TEST_F(DeviceDataStoresTest, CameraFactsDefaultToUnknown) {
    // The default name of a camera is "Unknown", where a server's is "Server". The second
    // addRefName replaces the defaults, and after the removal the name reads as nullopt again, not
    // as "Unknown".
    ASSERT_TRUE(CameraDataManager::addRefName(std::nullopt, "FD-1", std::nullopt, std::nullopt, "C"));
    EXPECT_EQ(CameraDataManager::refNameForDeviceID("C"), "Unknown");
    EXPECT_EQ(CameraDataManager::modelForDeviceID("C"), "FD-1");
    EXPECT_EQ(CameraDataManager::MACForDeviceID("C"), "Unknown");
    EXPECT_EQ(CameraDataManager::versionForDeviceID("C"), "Unknown");
    ASSERT_TRUE(CameraDataManager::addRefName("Door", "FD-1", "0002D1000001", "1.0", "C"));
    EXPECT_EQ(CameraDataManager::MACForDeviceID("C"), "0002D1000001");
    EXPECT_EQ(CameraDataManager::allDeviceIDs(), std::set<std::string>{"C"});
    ASSERT_TRUE(CameraDataManager::removeForDeviceID("C"));
    EXPECT_EQ(CameraDataManager::refNameForDeviceID("C"), std::nullopt);
}

TEST_F(DeviceDataStoresTest, SubstationSupport) {
    // The first list holds exact models, the second prefixes. Both are matched without regard to
    // case: "rx-100" is refused by "RX-100", and "NVR-A16" by the prefix "nvr-a".
    SDM::setSubstationModelExclusions({{"RX-100"}, {"nvr-a", "nvr-b"}});
    struct Case {
        const char* name;
        std::optional<Array> caps;
        std::optional<std::string> model;
        bool supported;
    };
    const Array eight{"0", "0", "0", "0", "0", "0", "1", "0"};
    // A capability array with elements decides before the model. In the rows of seven and eight,
    // element 6 (counted from 0) must be 1; in the rows of two and three, element 1 must be 2; a
    // single element is refused. The second row has "2" at element 1 and is still refused, so a
    // long array does not fall back to the short rule. Only a missing or empty array lets the
    // model decide, which is why RX-100 passes in the first row.
    const Case cases[] = {
        {"eight, element 6 is 1, excluded model", eight, "RX-100", true},
        {"seven, element 6 is 0", Array{"0", "2", "0", "0", "0", "0", "0"}, std::nullopt, false},
        {"seven, element 6 is number 1", Array{0, 0, 0, 0, 0, 0, 1}, std::nullopt, true},
        {"three, element 1 is 2", Array{"0", "2", "0"}, "RX-100", true},
        {"two, element 1 is 2 with spaces", Array{"0", " 2"}, std::nullopt, true},
        {"two, element 1 is 1", Array{"0", "1"}, std::nullopt, false},
        {"two, element 1 is not a number", Array{"0", "x"}, std::nullopt, false},
        {"one element", Array{"2"}, std::nullopt, false},
        {"none, no model", std::nullopt, std::nullopt, true},
        {"empty, excluded model in other case", Array{}, "rx-100", false},
        {"none, excluded prefix", std::nullopt, "NVR-A16", false},
        {"none, other prefix", std::nullopt, "NVR-B4", false},
        {"none, other model", std::nullopt, "NR-8", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own ID, S0 to S12, so that facts merged for one row cannot leak into
        // the next.
        const std::string id = "S" + std::to_string(n++);
        // A missing array stores nothing, an empty one is stored as empty; the table expects both
        // to end at the model check. The row with neither array nor model stores no entry at all
        // and is still supported.
        if (c.caps) {
            ASSERT_TRUE(SDM::addCapArray(*c.caps, id));
        }
        if (c.model) {
            ASSERT_TRUE(SDM::addRefName("x", c.model, "x", id));
        }
        EXPECT_EQ(SDM::isSupportSubstationForDeviceID(id), c.supported);
    }
    // Without configured exclusions every model may hold substations.
    SDM::setSubstationModelExclusions({});
    // S9 is the row with the empty array and model "rx-100", refused a moment ago. The same stored
    // entry now passes, so the exclusions are applied when the question is asked, not when the
    // model is stored.
    EXPECT_TRUE(SDM::isSupportSubstationForDeviceID("S9"));
}

// By default the exclusions come from the application's configuration file: exact models, and
// prefixes marked with a trailing '*'.
TEST_F(DeviceDataStoresTest, SubstationExclusionsComeFromTheConfiguration) {
    // The star is cut off to give the prefix, and the order of the list is kept. The empty string
    // is dropped, and so is a lone "*", whose empty prefix would match every model and exclude
    // them all.
    const auto configured = SDM::configuredExclusions({"RX-100", "nvr-a*", "", "*", "ND*"});
    EXPECT_EQ(configured.models, (std::vector<std::string>{"RX-100"}));
    EXPECT_EQ(configured.prefixes, (std::vector<std::string>{"nvr-a", "ND"}));

    auto& config = platform::Config::shared();
    // The configuration is shared by the whole process, so the list found here is put aside and
    // written back at the end of the test.
    const auto saved = config.list(platform::Config::kSubstationModelExclusions);
    config.setList(platform::Config::kSubstationModelExclusions, {"RX-100", "NVR-A*"});
    SDM::useConfiguredSubstationModelExclusions();
    ASSERT_TRUE(SDM::addRefName("x", std::string("rx-100"), "x", "M1"));
    ASSERT_TRUE(SDM::addRefName("x", std::string("NVR-A16"), "x", "M2"));
    ASSERT_TRUE(SDM::addRefName("x", std::string("NVR-B4"), "x", "M3"));
    EXPECT_FALSE(SDM::isSupportSubstationForDeviceID("M1"));
    EXPECT_FALSE(SDM::isSupportSubstationForDeviceID("M2"));
    EXPECT_TRUE(SDM::isSupportSubstationForDeviceID("M3"));

    // An explicit setting wins until the configuration is used again; a missing key excludes nothing.
    SDM::setSubstationModelExclusions({{"NVR-B4"}, {}});
    // M1 was refused by the configured list and passes now: an explicit setting replaces the
    // configured exclusions, it does not add to them.
    EXPECT_TRUE(SDM::isSupportSubstationForDeviceID("M1"));
    EXPECT_FALSE(SDM::isSupportSubstationForDeviceID("M3"));
    config.remove(platform::Config::kSubstationModelExclusions);
    SDM::useConfiguredSubstationModelExclusions();
    EXPECT_TRUE(SDM::isSupportSubstationForDeviceID("M1"));
    EXPECT_TRUE(SDM::isSupportSubstationForDeviceID("M2"));
    // The list goes back into the configuration first; the explicit empty setting then leaves no
    // exclusions in force, whatever the restored list holds.
    config.setList(platform::Config::kSubstationModelExclusions, saved);
    SDM::setSubstationModelExclusions({});
}

TEST_F(DeviceDataStoresTest, FavouritesKeepCamerasAndServerChannelsApart) {
    // Both kinds of favourite live in one collection, keyed by device ID: a camera's value is one
    // record, a server's a Dictionary of channels. Each getter answers only for its own kind and
    // returns nullptr or nullopt for the other, so a caller never gets a record of the wrong
    // shape.
    ASSERT_TRUE(FAV::addCameraInfo(camera("AA", "Door"), "CAM"));
    ASSERT_TRUE(FAV::addCameraInfos(
        Dictionary{{"BB+ch1", Value(camera("BB+ch1", "One"))}, {"BB+ch2", Value(camera("BB+ch2", "Two"))}}, "SRV"));
    EXPECT_EQ(FAV::cameraInfoForDeviceID("CAM")->RefName, "Door");
    EXPECT_EQ(FAV::cameraInfoForDeviceID("SRV"), nullptr);
    EXPECT_EQ(FAV::cameraInfosForDeviceID("CAM"), std::nullopt);
    ASSERT_TRUE(FAV::cameraInfosForDeviceID("SRV"));
    EXPECT_EQ((*FAV::cameraInfosForDeviceID("SRV"))["BB+ch2"].object<CameraInfo>()->RefName, "Two");

    ASSERT_TRUE(FAV::removeForServer("SRV", "BB+ch1"));
    EXPECT_EQ(FAV::cameraInfosForDeviceID("SRV")->size(), 1u);
    const Dictionary before = FAV::cameraInfoCollection();
    // Removing a channel from an unknown server, or from a favourite that is a single camera,
    // succeeds and changes nothing. "AA" is the MAC of the favourite "CAM", so the camera must not
    // be dropped because its MAC equals the channel key.
    ASSERT_TRUE(FAV::removeForServer("NOPE", "BB+ch2"));
    ASSERT_TRUE(FAV::removeForServer("CAM", "AA"));
    EXPECT_EQ(FAV::cameraInfoCollection().size(), before.size());
    EXPECT_EQ(FAV::cameraInfoForDeviceID("CAM")->RefName, "Door");

    ASSERT_TRUE(FAV::removeForDeviceID("CAM"));
    EXPECT_EQ(FAV::cameraInfoForDeviceID("CAM"), nullptr);
    ASSERT_TRUE(FAV::removeAll());
    EXPECT_TRUE(FAV::cameraInfoCollection().empty());
}

TEST_F(DeviceDataStoresTest, RefreshTakesLiveEntriesOfFavouritesOnly) {
    // One favourite for each outcome: "LIVE" has a newer live record, "ABSENT" has no live entry,
    // and "NULLED" has an entry that holds no record.
    ASSERT_TRUE(FAV::addCameraInfo(camera("AA", "Old"), "LIVE"));
    ASSERT_TRUE(FAV::addCameraInfo(camera("CC", "Kept"), "ABSENT"));
    ASSERT_TRUE(FAV::addCameraInfo(camera("DD", "Saved"), "NULLED"));
    setLive("LIVE", Value(camera("AA", "New")));
    // The key is present but its value is null, so checking for the key alone would not do: the
    // saved record would be overwritten with nothing.
    setLive("NULLED", Value(platform::Null{}));
    setLive("NOTFAV", Value(camera("EE", "Live only")));
    ASSERT_TRUE(FAV::refresh());
    const Dictionary saved = FAV::cameraInfoCollection();
    // Still three: a refresh updates favourites in place, and neither drops those not seen live
    // nor takes in live devices that are no favourites.
    EXPECT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved["LIVE"].object<CameraInfo>()->RefName, "New");
    EXPECT_EQ(saved["ABSENT"].object<CameraInfo>()->RefName, "Kept");
    EXPECT_EQ(saved["NULLED"].object<CameraInfo>()->RefName, "Saved");
    EXPECT_FALSE(saved.contains(std::string("NOTFAV")));
}

TEST_F(DeviceDataStoresTest, CameraRecordLookups) {
    addConnection("CAM", ConnectionInfo::kCamera);
    addConnection("FAVCAM", ConnectionInfo::kCamera);
    addConnection("LIVECAM", ConnectionInfo::kCamera);
    addConnection("SRV", ConnectionInfo::kVideoServer);
    addConnection("FAVSRV", ConnectionInfo::kVideoServer);
    auto liveCam = camera("L1", "Live");
    setLive("LIVECAM", Value(liveCam));
    ASSERT_TRUE(FAV::addCameraInfo(camera("F1", "Saved"), "FAVCAM"));
    // The same device is given a live record and a saved one with different names, so the name
    // returned shows which source answered.
    ASSERT_TRUE(FAV::addCameraInfo(camera("F2", "Stale"), "LIVECAM"));
    auto liveChannel = camera("M+c1", "Live channel");
    setLive("SRV", Value(Dictionary{{"M+c1", Value(liveChannel)}}));
    // The live entry of "SRV" holds only M+c1 and its favourites only M+c2. Asking for M+c2
    // therefore shows whether a live server without that channel is wrongly completed from the
    // favourites.
    ASSERT_TRUE(FAV::addCameraInfos(Dictionary{{"M+c2", Value(camera("M+c2", "Fav channel"))}}, "SRV"));
    ASSERT_TRUE(FAV::addCameraInfos(Dictionary{{"N+c1", Value(camera("N+c1", "Saved channel"))}}, "FAVSRV"));
    // The favourite has the shape of a server while the connection record says camera. The lookups
    // go by the record's type, so neither the single lookup nor the channel lookup may return this
    // Dictionary.
    ASSERT_TRUE(FAV::addCameraInfos(Dictionary{{"X", Value(camera("X", "x"))}}, "CAM"));

    struct Case {
        const char* id;
        std::optional<std::string> mac;
        std::optional<std::string> refName;  // nothing: null record
    };
    // The second value is the channel key. It has no effect for a camera, as the "ignored" row
    // shows, but a server asked without one gives a null record, since no single channel is meant.
    const Case cases[] = {
        {"CAM", std::nullopt, std::nullopt},  // neither live nor a favourite
        {"FAVCAM", "ignored", "Saved"},       // favourite not yet seen live
        {"LIVECAM", std::nullopt, "Live"},    // live wins over the saved copy
        {"SRV", "M+c1", "Live channel"},
        {"SRV", "M+c2", std::nullopt},  // live server lacks it: favourites not asked
        {"SRV", std::nullopt, std::nullopt},
        {"FAVSRV", "N+c1", "Saved channel"},
        {"NOCONN", "N+c1", std::nullopt},  // no connection record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.mac.value_or("(null)"));
        auto found = CameraInfo::cameraInfoOfDeviceID(std::string(c.id), c.mac);
        if (!c.refName) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->RefName, c.refName);
    }
    // The live record itself is shared, not a copy.
    EXPECT_EQ(CameraInfo::cameraInfoOfDeviceID(std::string("LIVECAM"), std::nullopt), liveCam);
    EXPECT_EQ(CameraInfo::cameraInfoOfDeviceID(std::string("SRV"), std::string("M+c1")), liveChannel);
    // Having no device ID is a valid question with a null answer, so callers need not check before
    // asking.
    EXPECT_EQ(CameraInfo::cameraInfoOfDeviceID(std::nullopt, std::nullopt), nullptr);

    EXPECT_EQ(CameraInfo::cameraInfosOfDeviceID(std::string("CAM")), std::nullopt);
    // One channel, not two: the live channels are returned as they are, without the favourite
    // M+c2. "FAVSRV" has no live entry, so its channels come from the favourites.
    EXPECT_EQ(CameraInfo::cameraInfosOfDeviceID(std::string("SRV"))->size(), 1u);
    EXPECT_TRUE(CameraInfo::cameraInfosOfDeviceID(std::string("FAVSRV"))->contains(std::string("N+c1")));
}

// A cloud device has no connection record: the camera screens still find the record device
// rolling filled from its answer, by what its ID names, and only for devices of the camera list.
TEST_F(DeviceDataStoresTest, CloudDevicesAreLookedUpWithoutAConnectionRecord) {
    addCloudDevice("02AB0000A001");
    addCloudDevice("02AB0000A002");
    addCloudDevice("02AB0000A003");
    addCloudDevice("0002D1000030000N");
    setLive("02AB0000A001", Value(camera("02AB0000A001", "Gatehouse")));
    ASSERT_TRUE(FAV::addCameraInfo(camera("02AB0000A002", "Saved gate"), "02AB0000A002"));
    setLive("0002D1000030000N", Value(Dictionary{{"S+C_1", Value(camera("S+C_1", "Cloud channel"))}}));
    // This device gets a live record but no credentials, unlike the four above, so a lookup that
    // trusted the live collection alone would find it.
    setLive("NOTLISTED", Value(camera("NOTLISTED", "Removed")));

    struct Case {
        const char* id;
        std::optional<std::string> mac;
        std::optional<std::string> refName;  // nothing: null record
    };
    const Case cases[] = {
        {"02AB0000A001", std::nullopt, "Gatehouse"},       // rolling's record
        {"02AB0000A002", std::nullopt, "Saved gate"},      // a favourite not yet seen live
        {"02AB0000A003", std::nullopt, std::nullopt},      // listed, never reached
        {"0002D1000030000N", "S+C_1", "Cloud channel"},    // a cloud server's channel
        {"0002D1000030000N", std::nullopt, std::nullopt},  // ... needs its channel key
        {"NOTLISTED", std::nullopt, std::nullopt},         // live entry, but neither stored nor listed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.mac.value_or("(null)"));
        auto found = CameraInfo::cameraInfoOfDeviceID(std::string(c.id), c.mac);
        if (!c.refName) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->RefName, c.refName);
    }
    EXPECT_EQ(CameraInfo::cameraInfosOfDeviceID(std::string("02AB0000A001")), std::nullopt);
    ASSERT_NE(CameraInfo::cameraInfosOfDeviceID(std::string("0002D1000030000N")), std::nullopt);
    EXPECT_TRUE(CameraInfo::cameraInfosOfDeviceID(std::string("0002D1000030000N"))->contains(std::string("S+C_1")));
    // A stored connection record still decides the type, whatever the ID says.
    addConnection("0002D1000030000N", ConnectionInfo::kCamera);
    // The live entry is still the Dictionary that answered just above; only the new record, which
    // says camera, makes the channels disappear.
    EXPECT_EQ(CameraInfo::cameraInfosOfDeviceID(std::string("0002D1000030000N")), std::nullopt);
}

// A lookup may start while the caller holds the collections lock (the other order is never taken).
TEST_F(DeviceDataStoresTest, LookupsRunUnderTheCollectionsLock) {
    addConnection("SRV", ConnectionInfo::kVideoServer);
    ASSERT_TRUE(FAV::addCameraInfos(Dictionary{{"M+c1", Value(camera("M+c1", "Saved"))}}, "SRV"));
    // Keeps merging into the server store while the main thread runs lookups with the collections
    // lock held. If a merge held a store lock and then waited for the collections lock, the two
    // threads could block each other, and the test would hang instead of failing an expectation.
    std::thread other([] {
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(SDM::addVersion(std::to_string(i), "SRV"));
    });
    for (int i = 0; i < 50; ++i) {
        // Taken anew in each round, so the lock is free between rounds and the two threads can
        // interleave in many ways.
        std::lock_guard lock(appcore::AppState::shared().collectionsLock());
        ASSERT_NE(CameraInfo::cameraInfoOfDeviceID(std::string("SRV"), std::string("M+c1")), nullptr);
        ASSERT_TRUE(FAV::refresh());
    }
    other.join();
}

TEST_F(DeviceDataStoresTest, UnreadableFilesAreNeverReplaced) {
    // Each of the three files needs valid content first, as the loop below damages real data and
    // later puts it back.
    ASSERT_TRUE(SDM::addVersion("1", "S"));
    ASSERT_TRUE(CameraDataManager::addRefName("a", "b", "c", "d", "C"));
    ASSERT_TRUE(FAV::addCameraInfo(camera("AA", "Door"), "CAM"));
    struct Op {
        std::string file;
        const char* name;
        std::function<bool()> run;
    };
    // Includes calls that could do without the old content, such as removeAll, and one that would
    // change nothing, removeForServer on a camera. With a readable file that last call returns
    // true; here it has to report the failure as well.
    const std::vector<Op> ops = {
        {SDM::filename(), "addRefName", [] { return SDM::addRefName("n", "m", "q", "S"); }},
        {SDM::filename(), "addVersion", [] { return SDM::addVersion("2", "S"); }},
        {SDM::filename(), "addHTTPPort", [] { return SDM::addHTTPPort(1, 2, "S"); }},
        {SDM::filename(), "addLocationNames", [] { return SDM::addLocationNames({}, "S"); }},
        {SDM::filename(), "addCapArray", [] { return SDM::addCapArray({}, "S"); }},
        {SDM::filename(), "remove", [] { return SDM::removeForDeviceID("S"); }},
        {CameraDataManager::filename(), "addRefName",
         [] { return CameraDataManager::addRefName("a", "b", "c", "d", "C2"); }},
        {CameraDataManager::filename(), "remove", [] { return CameraDataManager::removeForDeviceID("C"); }},
        {FAV::filename(), "addCameraInfo", [] { return FAV::addCameraInfo(camera("B", "b"), "B"); }},
        {FAV::filename(), "addCameraInfos", [] { return FAV::addCameraInfos({}, "B"); }},
        {FAV::filename(), "remove", [] { return FAV::removeForDeviceID("CAM"); }},
        {FAV::filename(), "removeForServer", [] { return FAV::removeForServer("CAM", "AA"); }},
        {FAV::filename(), "removeAll", [] { return FAV::removeAll(); }},
        {FAV::filename(), "refresh", [] { return FAV::refresh(); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.file + " " + op.name);
        const auto file = fileOf(op.file);
        const std::string good = bytesOf(file);
        // Half of a real file: it exists and begins correctly but cannot be read to its end, which
        // is harder to recognise than a missing or empty file.
        const std::string damaged = good.substr(0, good.size() / 2);
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged; }
        // The stream above is a temporary, destroyed at the end of its statement, so the damaged
        // bytes are already in the file when the operation loads it.
        EXPECT_FALSE(op.run());
        // Returning false is not enough: the damaged bytes must be left as they were, so that
        // whatever they still hold is not lost. The good bytes are then written back, giving the
        // next operation the same start.
        EXPECT_EQ(bytesOf(file), damaged);
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << good; }
    }
    // Getters read an unreadable file as empty.
    { std::ofstream(fileOf(SDM::filename()), std::ios::binary | std::ios::trunc) << "bplist00"; }
    // Version "1" was stored, yet the answer is that of a device never stored. With neither
    // capabilities nor a model to read, substation support falls back to yes, as for an unknown
    // server.
    EXPECT_EQ(SDM::versionForDeviceID("S"), std::nullopt);
    EXPECT_TRUE(SDM::isSupportSubstationForDeviceID("S"));
}

// The route finder merges from its own thread while the main thread merges too. Each thread
// owns one server entry and checks before every merge that the entry still holds its last
// value: a merge of the other thread that saved a stale load would have reverted it.
TEST_F(DeviceDataStoresTest, ConcurrentServerMergesLoseNoKey) {
    constexpr int kRounds = 1000;
    // The count goes out through a pointer, one integer per thread, and is read only after both
    // joins, so it needs no lock.
    auto worker = [](const std::string& own, int* reverted) {
        std::optional<std::string> last;
        for (int i = 0; i < kRounds; ++i) {
            // Example: one thread loads the file while B is "5", B stores "6", and the first
            // thread then saves its old copy. B finds "5" where it expects "6" and counts it. In
            // the first round both sides are nullopt, as there is no entry yet.
            if (SDM::versionForDeviceID(own) != last)
                ++*reverted;
            const std::string version = std::to_string(i);
            // A failed merge ends the thread without a message. The failure still shows, because
            // the version then never reaches the final value checked below.
            if (!SDM::addVersion(version, own))
                return;
            last = version;
        }
    };
    int revertedA = 0, revertedB = 0;
    std::thread a(worker, "A", &revertedA), b(worker, "B", &revertedB);
    a.join();
    b.join();
    EXPECT_EQ(revertedA, 0);
    EXPECT_EQ(revertedB, 0);
    // The last merge of a thread is followed by no check inside its loop, so a loss there would go
    // unnoticed without these two. With 1000 rounds counted from 0, both must read "999".
    EXPECT_EQ(SDM::versionForDeviceID("A"), std::to_string(kRounds - 1));
    EXPECT_EQ(SDM::versionForDeviceID("B"), std::to_string(kRounds - 1));
}

}  // namespace
}  // namespace devices
