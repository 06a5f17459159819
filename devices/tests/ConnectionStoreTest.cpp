// The connection store on a throw-away Documents folder: lookups, the two files, the owner
// repair, what leaves the files readable by independent tools, and refusal to touch a file that
// cannot be read.
#include "ConnectionInfoManager.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "SaveLoadManager.h"
#include "StoreFileReader.h"
#include "TempHome.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <csignal>
#include <sys/resource.h>

namespace devices {
namespace {

using livestore::SaveLoadManager;
using livestore::StoreStatus;
using platform::Dictionary;
using platform::Value;
using CIM = ConnectionInfoManager;

// Set as the app's encryption key and also handed to the independent reader, so both must use the
// same text for the decryption test to mean anything.
constexpr const char* kPassPhrase = "Qwmzkla40591736";

ConnectionInfo record(const std::string& ip, std::int64_t port, std::int64_t type = ConnectionInfo::kCamera) {
    ConnectionInfo info;
    info.IP = ip;
    info.port = port;
    info.deviceType = type;
    info.username = "admin";
    info.password = "pw-" + ip;
    return info;
}

// All substations share one address and port, so lookups can tell them apart only by owner and
// substation ID.
ConnectionInfo substation(const std::string& owner, const std::string& id) {
    ConnectionInfo info = record("10.0.0.9", 80, ConnectionInfo::kVideoServer);
    info.isSubstation = true;
    info.ownerDeviceID = owner;
    info.substationID = id;
    return info;
}

// Returns the raw, still encrypted bytes, for checking that a file was not touched. A file that
// cannot be opened gives an empty string.
std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary home is a member, so each test starts with an empty folder and loses it at the
// end. The current user and the key live in the app-wide state instead, which is why they are set
// again for every test.
class ConnectionStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any file is read or written: a stored record names its class, so the
        // classes have to be known by then.
        registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey(kPassPhrase);
    }
    // Tests switch users, and the file names depend on the user, so a leftover one would send the
    // next test to other files.
    void TearDown() override { appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser); }

    static std::filesystem::path fileOf(const std::string& name) { return *SaveLoadManager::pathForFileName(name); }
    // Writes a record straight into a file, bypassing the store (as an older version would).
    static void put(const std::string& name, const std::string& id, std::shared_ptr<ConnectionInfo> info) {
        Dictionary d;
        // Loads first so that records already in the file are kept when the new one is added.
        // Anything but Unreadable will do, because the first put of a test finds no file yet.
        ASSERT_NE(SaveLoadManager::loadPlistTo(d, name, true), StoreStatus::Unreadable);
        d.set(id, Value(std::move(info)));
        ASSERT_EQ(SaveLoadManager::savePlistFrom(d, name, true), StoreStatus::Ok);
    }
    // Reads one file by itself. A lookup through the store would also search the favourites and
    // repair owners, and so could not show what this file alone holds.
    static Dictionary contentOf(const std::string& name) {
        Dictionary d;
        EXPECT_EQ(SaveLoadManager::loadPlistTo(d, name, true), StoreStatus::Ok);
        return d;
    }

    platformtest::TempHome home;
};

TEST_F(ConnectionStoreTest, FileNamesFollowTheLowerCasedUser) {
    EXPECT_EQ(CIM::filename(), "orvisto+ConnectionInfoCollection");
    EXPECT_EQ(CIM::favoriteFilename(), "orvisto+ConnectionInfoCollection+favorite");

    // Adding as "Alice" and looking up as "ALICE" meet in the same alice+ file, while "bob" has a
    // file of his own and finds nothing.
    appcore::AppState::shared().setCurrentUser("Alice");
    ASSERT_TRUE(CIM::addConnectionInfo(record("192.0.2.1", 80), "D1"));
    appcore::AppState::shared().setCurrentUser("ALICE");
    EXPECT_EQ(CIM::filename(), "alice+ConnectionInfoCollection");
    EXPECT_NE(CIM::connectionInfoForDeviceID(std::string("D1")), nullptr);
    appcore::AppState::shared().setCurrentUser("bob");
    EXPECT_EQ(CIM::connectionInfoForDeviceID(std::string("D1")), nullptr);
}

TEST_F(ConnectionStoreTest, LookupGivesAFreshCopyAndNullForUnknownOrNullIDs) {
    EXPECT_EQ(CIM::connectionInfoForDeviceID(std::nullopt), nullptr);
    EXPECT_EQ(CIM::connectionInfoForDeviceID(std::string("none")), nullptr);
    ASSERT_TRUE(CIM::addConnectionInfo(record("192.0.2.1", 8080), "D1"));
    auto a = CIM::connectionInfoForDeviceID(std::string("D1"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->IP, "192.0.2.1");
    EXPECT_EQ(a->port, 8080);
    EXPECT_EQ(a->password, "pw-192.0.2.1");
    // Changes only the returned copy. The next lookup must still give 8080; a shared object would
    // give 1.
    a->port = 1;
    EXPECT_EQ(CIM::connectionInfoForDeviceID(std::string("D1"))->port, 8080);
}

TEST_F(ConnectionStoreTest, FavouritesBackUpTheMainFile) {
    // A favourite that was removed from the registry is still found through its copy.
    ASSERT_TRUE(CIM::addConnectionInfo(record("192.0.2.1", 80), "FAV"));
    ASSERT_TRUE(CIM::favoriteDeviceID("FAV"));
    ASSERT_TRUE(CIM::removeConnectionInfoForDeviceID("FAV"));
    // Looks into the main file itself, since the lookup that follows would find the device through
    // the favourites and hide whether it was removed.
    EXPECT_FALSE(contentOf(CIM::filename()).contains(std::string("FAV")));
    auto found = CIM::connectionInfoForDeviceID(std::string("FAV"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->IP, "192.0.2.1");

    // Adding a favourite updates both files; adding another device leaves the favourites alone.
    ASSERT_TRUE(CIM::addConnectionInfo(record("192.0.2.2", 81), "FAV"));
    ASSERT_TRUE(CIM::addConnectionInfo(record("192.0.2.3", 80), "PLAIN"));
    const Dictionary favorites = contentOf(CIM::favoriteFilename());
    EXPECT_EQ(favorites.size(), 1u);
    EXPECT_EQ(favorites["FAV"].object<ConnectionInfo>()->IP, "192.0.2.2");
    EXPECT_EQ(contentOf(CIM::filename())["FAV"].object<ConnectionInfo>()->IP, "192.0.2.2");

    // Favouriting a device the registry lacks changes nothing.
    const std::string before = bytesOf(fileOf(CIM::favoriteFilename()));
    // Succeeds although there is no such device: a missing record counts as nothing to do, not as
    // a failure, and the favourites file stays the same byte for byte.
    ASSERT_TRUE(CIM::favoriteDeviceID("MISSING"));
    EXPECT_EQ(bytesOf(fileOf(CIM::favoriteFilename())), before);

    ASSERT_TRUE(CIM::unfavoriteDeviceID("FAV"));
    EXPECT_TRUE(contentOf(CIM::favoriteFilename()).empty());
    ASSERT_TRUE(CIM::favoriteDeviceID("PLAIN"));
    ASSERT_TRUE(CIM::clearFavoriteDevice());
    // Clearing writes an empty collection and does not delete the file.
    EXPECT_TRUE(std::filesystem::exists(fileOf(CIM::favoriteFilename())));
    EXPECT_TRUE(contentOf(CIM::favoriteFilename()).empty());
    // FAV, which was added again further up, and PLAIN. Taking devices out of the favourites
    // leaves the main file alone.
    EXPECT_EQ(contentOf(CIM::filename()).size(), 2u);
}

TEST_F(ConnectionStoreTest, OwnerRepairIsWrittenWhereTheRecordWasFound) {
    // A fresh record for each call, so that a repair of one cannot show up in another through a
    // shared pointer.
    auto server = [] {
        auto info = std::make_shared<ConnectionInfo>(record("192.0.2.5", 80, ConnectionInfo::kVideoServer));
        info->ownerDeviceID.reset();  // as decoded from an archive without an owner
        return info;
    };
    put(CIM::filename(), "TOP", server());
    put(CIM::favoriteFilename(), "GONE", server());
    // An owner that is present but empty is a different case from no owner at all, as the last
    // checks show.
    auto emptyOwner = server();
    emptyOwner->ownerDeviceID = "";
    put(CIM::filename(), "EMPTY", emptyOwner);
    auto camera = std::make_shared<ConnectionInfo>(record("192.0.2.6", 80));
    camera->ownerDeviceID.reset();
    put(CIM::filename(), "CAM", camera);

    // The lookup itself does the repair: a top-level video server without an owner becomes its own
    // owner. The next check reads the file to show that the change was also written and not only
    // put into the returned copy.
    EXPECT_EQ(CIM::connectionInfoForDeviceID(std::string("TOP"))->ownerDeviceID, "TOP");
    EXPECT_EQ(contentOf(CIM::filename())["TOP"].object<ConnectionInfo>()->ownerDeviceID, "TOP");

    // Found only among the favourites: repaired there, and the registry does not get it back.
    EXPECT_EQ(CIM::connectionInfoForDeviceID(std::string("GONE"))->ownerDeviceID, "GONE");
    EXPECT_FALSE(contentOf(CIM::filename()).contains(std::string("GONE")));
    EXPECT_EQ(contentOf(CIM::favoriteFilename())["GONE"].object<ConnectionInfo>()->ownerDeviceID, "GONE");

    // The empty owner counts as set and is left alone. The camera has no owner either but is not a
    // video server, so the repair passes it by.
    EXPECT_EQ(CIM::connectionInfoForDeviceID(std::string("EMPTY"))->ownerDeviceID, "");
    EXPECT_FALSE(CIM::connectionInfoForDeviceID(std::string("CAM"))->ownerDeviceID.has_value());
}

TEST_F(ConnectionStoreTest, AddressLookupsDifferInLetterCase) {
    ASSERT_TRUE(CIM::addConnectionInfo(record("cam.example.net", 8080), "D1"));
    struct Case {
        std::string ip;
        std::int64_t port;
        bool has;
        std::optional<std::string> id;
    };
    // The upper-case row is the one that separates the lookups: the two has... functions ignore
    // letter case and say yes, while the ID lookup compares exactly and finds nothing. The port
    // has to match for all three.
    for (const Case& c :
         {Case{"cam.example.net", 8080, true, "D1"}, Case{"CAM.EXAMPLE.NET", 8080, true, std::nullopt},
          Case{"cam.example.net", 80, false, std::nullopt}, Case{"other.example.net", 8080, false, std::nullopt}}) {
        SCOPED_TRACE(c.ip + ":" + std::to_string(c.port));
        const ConnectionInfo probe = record(c.ip, c.port);
        EXPECT_EQ(CIM::hasConnectionInfoOfIP(c.ip, c.port), c.has);
        EXPECT_EQ(CIM::hasConnectionInfo(probe), c.has);
        EXPECT_EQ(CIM::deviceIDForConnectionInfo(probe), c.id);
    }
}

TEST_F(ConnectionStoreTest, SubstationsAndDeviceTypes) {
    ConnectionInfo top = record("192.0.2.9", 80, ConnectionInfo::kVideoServer);
    // The top server is its own owner and has an empty substation ID, which is what lets the
    // lookup for "" under TOP find the server itself.
    top.ownerDeviceID = "TOP";
    top.substationID = "";
    ASSERT_TRUE(CIM::addConnectionInfo(top, "TOP"));
    ASSERT_TRUE(CIM::addConnectionInfo(substation("TOP", "S1"), "SUB1"));
    ASSERT_TRUE(CIM::addConnectionInfo(substation("TOP", "S2"), "SUB2"));
    // Uses the ID S1 a second time under another owner, so a lookup that ignored the owner could
    // return the wrong device.
    ASSERT_TRUE(CIM::addConnectionInfo(substation("OTHER", "S1"), "SUBX"));
    ASSERT_TRUE(CIM::addConnectionInfo(record("192.0.2.1", 80), "CAM"));

    EXPECT_EQ(CIM::deviceIDForSubstationID("", "TOP"), "TOP");
    EXPECT_EQ(CIM::deviceIDForSubstationID("S1", "OTHER"), "SUBX");
    EXPECT_EQ(CIM::deviceIDForSubstationID("S3", "TOP"), std::nullopt);
    // TOP also names itself as owner but is not listed, because it is not a substation.
    EXPECT_EQ(CIM::allDeviceIDsOfSubstationForOwner("TOP"), (std::vector<std::string>{"SUB1", "SUB2"}));
    EXPECT_EQ(CIM::allDeviceIDsForDeviceType(ConnectionInfo::kCamera), CIM::DeviceIDs{"CAM"});
    // Substations are stored as video servers, so the type alone selects them together with the
    // top server.
    EXPECT_EQ(CIM::allDeviceIDsForDeviceType(ConnectionInfo::kVideoServer),
              (CIM::DeviceIDs{"TOP", "SUB1", "SUB2", "SUBX"}));
    EXPECT_EQ(CIM::allConnectionInfosForDeviceType(ConnectionInfo::kCamera).size(), 1u);
    EXPECT_EQ(CIM::allConnectionInfos().size(), 5u);

    // Removes SUB1 and SUB2 only: the owner itself stays, and so does SUBX, which belongs to
    // OTHER.
    ASSERT_TRUE(CIM::removeConnectionInfosOfSubstationForOwner("TOP"));
    EXPECT_EQ(CIM::allDeviceIDsForDeviceType(ConnectionInfo::kVideoServer), (CIM::DeviceIDs{"TOP", "SUBX"}));
    // An ID that is not in the store does not make the call fail, nor keep the others from being
    // removed.
    ASSERT_TRUE(CIM::removeConnectionInfosForDeviceIDs({"SUBX", "CAM", "ABSENT"}));
    EXPECT_EQ(CIM::allDeviceIDsForDeviceType(ConnectionInfo::kVideoServer), CIM::DeviceIDs{"TOP"});
    EXPECT_TRUE(CIM::allDeviceIDsForDeviceType(ConnectionInfo::kCamera).empty());
}

TEST_F(ConnectionStoreTest, WrittenFileDecryptsWithIndependentTools) {
    ConnectionInfo info = record("192.0.2.7", 8443, ConnectionInfo::kVideoServer);
    info.useHTTPS = true;
    info.ownerDeviceID = "DEV1";
    ASSERT_TRUE(CIM::addConnectionInfo(info, "DEV1"));
    const std::string json = readWithTools(fileOf(CIM::filename()), kPassPhrase);
    // The collection is stored under the file's own name, then by device ID, and each record
    // starts with its class name. This check depends on that order and on JSON without spaces; the
    // fields below are looked for one by one, so their order is free.
    EXPECT_NE(json.find("\"orvisto+ConnectionInfoCollection\":{\"DEV1\":{\"$classname\":\"ConnectionInfo\""),
              std::string::npos)
        << json;
    for (const char* field : {"\"IP\":\"192.0.2.7\"", "\"Port\":8443", "\"UseHTTPS\":true",
                              "\"Password\":\"pw-192.0.2.7\"", "\"DeviceType\":1", "\"OwnerDeviceID\":\"DEV1\""})
        EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
}

// Every changing operation, on a main or favourites file that exists but cannot be read, fails
// and leaves the file as it was.
TEST_F(ConnectionStoreTest, UnreadableFileIsNeverReplaced) {
    ASSERT_TRUE(CIM::addConnectionInfo(record("192.0.2.1", 80), "D1"));
    // Makes the favourites file exist as well, since the loop below damages each of the two in
    // turn.
    ASSERT_TRUE(CIM::favoriteDeviceID("D1"));
    struct Op {
        const char* name;
        std::function<bool()> run;
    };
    // Held as functions so that each one can be run against either damaged file. D1 is the target
    // nearly throughout, so with a readable file the removals would really take something away.
    const std::vector<Op> ops = {
        {"add", [] { return CIM::addConnectionInfo(record("192.0.2.2", 80), "D2"); }},
        {"remove", [] { return CIM::removeConnectionInfoForDeviceID("D1"); }},
        {"removeMany", [] { return CIM::removeConnectionInfosForDeviceIDs({"D1"}); }},
        {"favorite", [] { return CIM::favoriteDeviceID("D1"); }},
        {"unfavorite", [] { return CIM::unfavoriteDeviceID("D1"); }},
        {"clearFavorites", [] { return CIM::clearFavoriteDevice(); }},
        {"removeSubstations", [] { return CIM::removeConnectionInfosOfSubstationForOwner("D1"); }},
    };
    // Which operations need which file.
    const std::map<std::string, std::vector<std::string>> needs = {
        {"main", {"add", "remove", "removeMany", "favorite", "removeSubstations"}},
        {"favorites", {"add", "favorite", "unfavorite", "clearFavorites"}},
    };
    for (const auto& [which, names] : needs) {
        const std::filesystem::path file = fileOf(which == "main" ? CIM::filename() : CIM::favoriteFilename());
        const std::string good = bytesOf(file);
        std::string damaged = good;
        // Flipping bits in the middle byte always changes it, and cutting three bytes off the end
        // changes the length too, so the file is wrong in both content and size.
        damaged[damaged.size() / 2] ^= 0x5A;
        damaged.resize(damaged.size() - 3);
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged; }
        // The stream above is destroyed at the end of its statement, so the damaged bytes are in
        // the file before the first operation runs.
        for (const Op& op : ops) {
            if (std::find(names.begin(), names.end(), op.name) == names.end())
                continue;
            SCOPED_TRACE(which + std::string(" file, ") + op.name);
            EXPECT_FALSE(op.run());
            // Checked after every operation, since they all work on the same damaged file and a
            // later one could otherwise hide which of them replaced it.
            EXPECT_EQ(bytesOf(file), damaged);
        }
        // A lookup reads an unreadable file as empty, and repairs nothing into it.
        EXPECT_EQ(bytesOf(file), damaged);
        { std::ofstream(file, std::ios::binary | std::ios::trunc) << good; }
    }
    EXPECT_NE(CIM::connectionInfoForDeviceID(std::string("D1")), nullptr);
}

// Writes are made to fail with a file-size limit, which holds for every user (file modes do not
// stop a privileged one).
TEST_F(ConnectionStoreTest, FailedWriteIsReported) {
    ASSERT_TRUE(CIM::addConnectionInfo(record("192.0.2.1", 80), "D1"));
    const std::string before = bytesOf(fileOf(CIM::filename()));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write fails with an error instead, and that is the failure under test.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard one stays as it was, so an ordinary user can raise
    // the soft limit again afterwards.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The results are kept and checked only after the limit is lifted, because the limit holds for
    // the whole process and would also hit a report the test framework writes to a file.
    const bool added = CIM::addConnectionInfo(record("192.0.2.2", 80), "D2");
    const bool cleared = CIM::clearFavoriteDevice();
    const bool removed = CIM::removeConnectionInfoForDeviceID("D1");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(added);
    // There is no favourites file yet, but clearing writes an empty one, so it fails under the
    // limit as well.
    EXPECT_FALSE(cleared);
    EXPECT_FALSE(removed);
    // The failed add and remove left the old file whole, not cut short at the limit.
    EXPECT_EQ(bytesOf(fileOf(CIM::filename())), before);
    EXPECT_TRUE(CIM::addConnectionInfo(record("192.0.2.2", 80), "D2"));
}

}  // namespace
}  // namespace devices
