// runseed on a data folder it seeded before: the folder is the user's from the first seed on.
// A later seed leaves the devices the user added or removed, the tiles they moved and the groups
// they deleted as they are, and only moves the records of the run's own peers to where those
// listen in this run (each run picks free ports). The program runs as scripts/run runs it; the
// test reads and changes the stores in-process as the application does.
#include "TempHome.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceTLSPolicy.h"
#include "TLSPinStore.h"
#include "GroupCatalogue.h"
#include "LayoutSettingManager.h"
#include "ManualAddRules.h"
#include "SaveLoadManager.h"
#include "StoreFile.h"
#include "ViewCellSetting.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using livelayout::LayoutSettingManager;
using livepages::GroupCatalogue;

constexpr const char* kLocalUser = appcore::AppState::kDefaultUser;
constexpr const char* kAccount = "user@example.com";

// Where the run's peers listen in one run.
struct Ports {
    int front, garage, lobby, server;
    int workshopHttp, workshopHttps, porchHttp, porchHttps;
    int serverHttps;
};
constexpr Ports kFirstRun{41001, 41002, 41003, 41004, 41011, 41012, 41013, 41014, 41005};
constexpr Ports kSecondRun{42001, 42002, 42003, 42004, 42011, 42012, 42013, 42014, 42005};
// A run whose peers took each other's ports of the first run (the server kept its own): a record
// moves once, from where its peer was to where it is, never on along a chain.
constexpr Ports kSwappedRun{41003, 41002, 41001, 41004, 41013, 41014, 41011, 41012, 41005};

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

class RunSeedKeep : public ::testing::Test {
protected:
    void SetUp() override {
        devices::registerDeviceRecordClasses();
        livelayout::registerLayoutRecordClasses();
        platform::UserDefaults::resetStandard();
    }
    void TearDown() override {
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().setCurrentUser(kLocalUser);
    }

    std::string write(const std::string& name, const std::string& text) {
        const auto path = home_.root() / name;
        std::ofstream(path) << text;
        return path.string();
    }

    // The files run_peers.py writes for a run on these ports: three cameras and a video server
    // seeded, two LAN cameras the user may add.
    void writeRunFiles(const Ports& p) {
        const auto device = [](const char* id, int port, const char* kind, const char* tiles) {
            return std::string(R"({"id": ")") + id + R"(", "ip": "127.0.0.1", "port": )" + std::to_string(port) +
                   R"(, "user": "admin", "password": "cam secret", "kind": ")" + kind + R"(", "tiles": )" + tiles + "}";
        };
        seed_ = write("seed.json", "{\"devices\": [" + device("FRONT", p.front, "camera", "[1]") + ", " +
                                       device("GARAGE", p.garage, "camera", "[1]") + ", " +
                                       device("LOBBY", p.lobby, "camera", "[1]") + ", " +
                                       device("SRV", p.server, "server", "[]") + "]}\n");
        const auto lan = [](const char* id, int http, int https) {
            return std::string(R"({"name": "x", "device_id": ")") + id + R"(", "ip": "127.0.0.1", "http_port": )" +
                   std::to_string(http) + ", \"https_port\": " + std::to_string(https) + "}";
        };
        peers_ = write("peers.json", "{\"lan\": {\"cameras\": [" + lan("WORKSHOP", p.workshopHttp, p.workshopHttps) +
                                         ", " + lan("PORCH", p.porchHttp, p.porchHttps) + "]}}\n");
        // Where every peer listens, as run_peers.py lists it for the next run; the last run's
        // list is what scripts/run kept in the run's home.
        const auto address = [](const char* peer, const char* role, int port, const char* proto = "tcp") {
            return std::string(R"({"peer": ")") + peer + R"(", "role": ")" + role + R"(", "proto": ")" + proto +
                   R"(", "ip": "127.0.0.1", "port": )" + std::to_string(port) + "}";
        };
        const std::string table =
            "{\"addresses\": [" + address("camera-FRONT", "http", p.front) + ", " +
            address("camera-GARAGE", "http", p.garage) + ", " + address("camera-LOBBY", "http", p.lobby) + ", " +
            address("server", "http", p.server) + ", " + address("server", "https", p.serverHttps) + ", " +
            address("lan_open", "http", p.workshopHttp) + ", " + address("lan_open", "https", p.workshopHttps) + ", " +
            address("lan_locked", "http", p.porchHttp) + ", " + address("lan_locked", "https", p.porchHttps) + ", " +
            // A UDP port: no record holds one, so a record on that number is not the peer's.
            address("lan_search", "port", p.front + 100, "udp") + "]}\n";
        if (!ports_.empty())
            previousPorts_ = write("ports-previous.json", readFile(ports_));
        ports_ = write("ports.json", table);
    }
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    int runSeed(const std::string& arguments) {
        const std::string command = shellQuoted(RUNSEED_PATH) + " " + arguments + " >/dev/null";
        return std::system(command.c_str()) / 256;
    }
    int runSeedFiles() {
        std::string arguments = "--seed " + shellQuoted(seed_) + " --peers " + shellQuoted(peers_);
        if (!previousPorts_.empty())
            arguments += " --ports " + shellQuoted(ports_) + " --previous-ports " + shellQuoted(previousPorts_);
        return runSeed(arguments);
    }

    // The stores as the application opens them, after runseed made the pass phrase.
    void openStores(const char* user) {
        auto& state = appcore::AppState::shared();
        ASSERT_NE(state.loadEncryptKey(), appcore::AppState::EncryptKeyStatus::Failed);
        state.setCurrentUser(user);
        platform::UserDefaults::standard().synchronize();
    }

    static std::shared_ptr<ConnectionInfo> record(const std::string& id) {
        return ConnectionInfoManager::connectionInfoForDeviceID(id);
    }
    static ConnectionInfo lanRecord(int port, bool https, const char* password) {
        ConnectionInfo r;
        r.IP = "127.0.0.1";
        r.port = port;
        r.useHTTPS = https;
        r.username = "admin";
        r.password = password;
        return r;
    }
    static livelayout::Tile tile(const std::string& id) {
        auto t = std::make_shared<livelayout::ViewCellSetting>();
        t->deviceID = id;
        t->MAC = "";
        t->channel = 1;
        t->preferedStreamIndex = 1;
        return t;
    }
    // The device IDs of the cameras' group, slot by slot ("" for a hole).
    static std::vector<std::string> cameraSlots() {
        std::vector<std::string> ids;
        for (const auto& slot : LayoutSettingManager::layoutSettingForGroup(GroupCatalogue::kSingleCameraGroup)) {
            const auto t = slot.object<livelayout::ViewCellSetting>();
            ids.push_back(t ? t->deviceID.value_or("") : "");
        }
        return ids;
    }

    platformtest::TempHome home_;
    std::string seed_, peers_, ports_, previousPorts_;
};

TEST_F(RunSeedKeep, ASecondRunKeepsWhatTheUserDidAndFollowsTheRunsPeers) {
    writeRunFiles(kFirstRun);
    ASSERT_EQ(runSeedFiles(), 0);
    openStores(kLocalUser);
    // The first seed: the run's devices, their tiles, the catalogue and the walkthrough as seen.
    EXPECT_EQ(cameraSlots(), (std::vector<std::string>{"FRONT", "GARAGE", "LOBBY"}));
    EXPECT_EQ(ConnectionInfoManager::allDeviceIDsForDeviceType(ConnectionInfo::kVideoServer),
              ConnectionInfoManager::DeviceIDs{"SRV"});
    EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(),
              (GroupCatalogue::Keys{"FavoriteGroup", "SingleCameraGroup", "SRV"}));
    EXPECT_EQ(platform::UserDefaults::standard().boolean("should_skip_walkthrough"), true);

    // What the user does in the application meanwhile.
    // Adds the LAN camera Workshop over HTTP and a camera of their own elsewhere, each with a tile.
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(lanRecord(kFirstRun.workshopHttp, false, ""), "WORKSHOP"));
    ConnectionInfo own = lanRecord(8080, false, "own");
    own.IP = "10.1.2.3";
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(own, "OWNCAM"));
    ASSERT_EQ(LayoutSettingManager::addViewCellSettings({tile("WORKSHOP"), tile("OWNCAM")},
                                                        GroupCatalogue::kSingleCameraGroup),
              livelayout::LayoutStatus::Ok);
    // Swaps Front door and Lobby, and gives Front door credentials of their own.
    ASSERT_EQ(LayoutSettingManager::setViewCellSetting(tile("LOBBY"), 0, GroupCatalogue::kSingleCameraGroup),
              livelayout::LayoutStatus::Ok);
    ASSERT_EQ(LayoutSettingManager::setViewCellSetting(tile("FRONT"), 2, GroupCatalogue::kSingleCameraGroup),
              livelayout::LayoutStatus::Ok);
    auto front = record("FRONT");
    front->password = "changed by the user";
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(*front, "FRONT"));
    // Makes Garage a favourite, then drops it on the trash can of the cameras' group: its tile
    // and its record go, its copy in the favourites stays.
    ASSERT_TRUE(ConnectionInfoManager::favoriteDeviceID("GARAGE"));
    ASSERT_EQ(LayoutSettingManager::removeViewCellSettingOfDevice("GARAGE", GroupCatalogue::kSingleCameraGroup),
              livelayout::LayoutStatus::Ok);
    ASSERT_TRUE(ConnectionInfoManager::removeConnectionInfoForDeviceID("GARAGE"));
    // The server's topology gave it a substation, reached through the server's address and
    // naming the server as its owner.
    ConnectionInfo substation = *record("SRV");
    EXPECT_EQ(substation.ownerDeviceID, "SRV");
    substation.isSubstation = true;
    substation.substationID = "branch";
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(substation, "SUBSTATION-1"));
    // Reorders the groups.
    ASSERT_TRUE(platform::UserDefaults::standard().set(
        GroupCatalogue::defaultsKey(),
        platform::Value(platform::Array{platform::Value("FavoriteGroup"), platform::Value("SRV"),
                                        platform::Value("SingleCameraGroup")})));
    // Signed in, adds the LAN camera Porch over HTTPS to the account's own devices.
    openStores(kAccount);
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(lanRecord(kFirstRun.porchHttps, true, "porch2468"), "PORCH"));

    // The next run: every peer on another port.
    writeRunFiles(kSecondRun);
    ASSERT_EQ(runSeedFiles(), 0);

    openStores(kLocalUser);
    EXPECT_EQ(cameraSlots(), (std::vector<std::string>{"LOBBY", "", "FRONT", "WORKSHOP", "OWNCAM"}))
        << "the tiles are not as the user left them";
    EXPECT_EQ(ConnectionInfoManager::allDeviceIDsForDeviceType(ConnectionInfo::kCamera),
              (ConnectionInfoManager::DeviceIDs{"FRONT", "LOBBY", "OWNCAM", "WORKSHOP"}))
        << "a removed camera came back, or an added one went";
    EXPECT_EQ(GroupCatalogue::cachedOrderedGroupItems(),
              (GroupCatalogue::Keys{"FavoriteGroup", "SRV", "SingleCameraGroup"}));

    struct Expected {
        const char* id;
        std::string IP;
        int port;
        bool https;
        const char* password;
    };
    const Expected expected[] = {
        {"FRONT", "127.0.0.1", kSecondRun.front, false, "changed by the user"},
        {"LOBBY", "127.0.0.1", kSecondRun.lobby, false, "cam secret"},
        {"SRV", "127.0.0.1", kSecondRun.server, false, "cam secret"},
        {"SUBSTATION-1", "127.0.0.1", kSecondRun.server, false, "cam secret"},
        {"WORKSHOP", "127.0.0.1", kSecondRun.workshopHttp, false, ""},
        {"OWNCAM", "10.1.2.3", 8080, false, "own"},
        // Only the favourites still hold it: the copy follows the peer, outside the registry.
        {"GARAGE", "127.0.0.1", kSecondRun.garage, false, "cam secret"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const auto r = record(e.id);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->IP, e.IP);
        EXPECT_EQ(r->port, e.port);
        EXPECT_EQ(r->useHTTPS, e.https);
        EXPECT_EQ(r->password, e.password);
    }
    EXPECT_EQ(record("SUBSTATION-1")->substationID, "branch");

    openStores(kAccount);
    const auto porch = record("PORCH");
    ASSERT_NE(porch, nullptr);
    EXPECT_EQ(porch->port, kSecondRun.porchHttps) << "the user's HTTPS record got another scheme's port";
    EXPECT_TRUE(porch->useHTTPS);
    EXPECT_EQ(porch->password, "porch2468");
    EXPECT_EQ(record("FRONT"), nullptr) << "a seeded device reached the account's own devices";
}

// The devices the user adds are stored under keys of the application's own (a new ID for each),
// not the peers' device IDs: they follow their peers by the address they hold, whether added by
// address or from the LAN list, over HTTP or HTTPS, in the favourites too, a server added by
// address with the substations its topology gave it, whichever user stored them. A record that
// holds no address of the previous run's peers stays where it is.
TEST_F(RunSeedKeep, DevicesAddedUnderTheirOwnKeysFollowTheirPeers) {
    writeRunFiles(kFirstRun);
    ASSERT_EQ(runSeedFiles(), 0);
    openStores(kLocalUser);

    // As the add screens store them: add by address (the address as typed, the scheme chosen),
    // from the LAN list (the search's port of the scheme chosen, the credentials the credential
    // screen took), each under a new device ID, with a tile.
    const auto added = [](const std::string& host, int port, bool https, const char* user, const char* password) {
        ConnectionInfo r;
        r.IP = host;
        r.port = port;
        r.useHTTPS = https;
        r.username = user;
        r.password = password;
        r.deviceType = ConnectionInfo::kCamera;
        const std::string id = adding::manualadd::newDeviceID();
        EXPECT_TRUE(ConnectionInfoManager::addConnectionInfo(r, id));
        return id;
    };
    const std::string workshop = added("127.0.0.1", kFirstRun.workshopHttp, false, "", "");
    const std::string porch = added("127.0.0.1", kFirstRun.porchHttps, true, "admin", "porch2468");
    const std::string workshopSecure = added("LocalHost", kFirstRun.workshopHttps, true, "", "");
    const std::string frontAgain = added("127.0.0.1", kFirstRun.front, false, "admin", "cam secret");
    // Elsewhere on a port number one of the peers had, and here on a port none had.
    const std::string elsewhere = added("10.1.2.3", kFirstRun.workshopHttp, false, "", "");
    const std::string noPeer = added("127.0.0.1", 41999, false, "", "");
    const std::string onUdpNumber = added("127.0.0.1", kFirstRun.front + 100, false, "", "");
    ASSERT_EQ(
        LayoutSettingManager::addViewCellSettings({tile(workshop), tile(porch)}, GroupCatalogue::kSingleCameraGroup),
        livelayout::LayoutStatus::Ok);
    ASSERT_TRUE(ConnectionInfoManager::favoriteDeviceID(porch));

    // Signed in: the account's own server, added by address over HTTPS, and the substation its
    // topology stored under a key of its own, naming the server as its owner.
    openStores(kAccount);
    ConnectionInfo server;
    server.IP = "127.0.0.1";
    server.port = kFirstRun.serverHttps;
    server.useHTTPS = true;
    server.username = "admin";
    server.password = "server1234";
    server.deviceType = ConnectionInfo::kVideoServer;
    const std::string serverID = adding::manualadd::newDeviceID();
    server.ownerDeviceID = serverID;
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(server, serverID));
    ConnectionInfo substation = server;
    substation.isSubstation = true;
    substation.substationID = "branch";
    const std::string substationID = adding::manualadd::newDeviceID();
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(substation, substationID));

    struct Expected {
        const char* user;
        std::string id;
        std::string IP;
        int port;
        bool https;
    };
    const auto check = [&](const Ports& p) {
        const Expected expected[] = {
            {kLocalUser, workshop, "127.0.0.1", p.workshopHttp, false},
            {kLocalUser, porch, "127.0.0.1", p.porchHttps, true},
            {kLocalUser, workshopSecure, "LocalHost", p.workshopHttps, true},
            {kLocalUser, frontAgain, "127.0.0.1", p.front, false},
            {kLocalUser, elsewhere, "10.1.2.3", kFirstRun.workshopHttp, false},
            {kLocalUser, noPeer, "127.0.0.1", 41999, false},
            {kLocalUser, onUdpNumber, "127.0.0.1", kFirstRun.front + 100, false},
            {kAccount, serverID, "127.0.0.1", p.serverHttps, true},
            {kAccount, substationID, "127.0.0.1", p.serverHttps, true},
        };
        for (const auto& e : expected) {
            SCOPED_TRACE(std::string(e.user) + " " + e.id + " at " + e.IP + ":" + std::to_string(e.port));
            openStores(e.user);
            const auto r = record(e.id);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->IP, e.IP);
            EXPECT_EQ(r->port, e.port);
            EXPECT_EQ(r->useHTTPS, e.https);
        }
        // The favourites' copy of Porch follows as well, and keeps the credentials.
        openStores(kLocalUser);
        const auto favorites = devices::storefile::load(ConnectionInfoManager::favoriteFilename(), true);
        ASSERT_TRUE(favorites);
        const platform::Value* copy = favorites->find(std::string_view(porch));
        ASSERT_NE(copy, nullptr);
        const auto favorite = copy->object<ConnectionInfo>();
        ASSERT_NE(favorite, nullptr);
        EXPECT_EQ(favorite->port, p.porchHttps);
        EXPECT_TRUE(favorite->useHTTPS);
        EXPECT_EQ(favorite->password, "porch2468");
        EXPECT_EQ(cameraSlots(), (std::vector<std::string>{"FRONT", "GARAGE", "LOBBY", workshop, porch}));
    };

    for (const Ports* run : {&kSwappedRun, &kSwappedRun, &kSecondRun}) {
        SCOPED_TRACE("the peers on ports from " + std::to_string(run->front));
        writeRunFiles(*run);
        ASSERT_EQ(runSeedFiles(), 0);
        check(*run);
    }
}

// A camera whose certificate was trusted at one port and that runseed moves to another trusts no
// certificate there yet, as after the user edits its port; moved back, it is not refused for a
// pin left behind at the old port. A record that stays keeps its pin, the favourite's copy alike.
TEST_F(RunSeedKeep, AMovedCameraLeavesItsCertificatePinBehind) {
    writeRunFiles(kFirstRun);
    ASSERT_EQ(runSeedFiles(), 0);
    openStores(kLocalUser);
    const std::string porch = adding::manualadd::newDeviceID();
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(lanRecord(kFirstRun.porchHttps, true, "porch2468"), porch));
    ASSERT_TRUE(ConnectionInfoManager::favoriteDeviceID(porch));
    const std::string digest(64, 'c');
    ASSERT_TRUE(devices::trustDeviceCertificate(porch, *record(porch), digest));
    const auto pinOf = [&](bool favorite) -> std::optional<std::string> {
        const auto file = devices::storefile::load(
            favorite ? ConnectionInfoManager::favoriteFilename() : ConnectionInfoManager::filename(), true);
        const platform::Value* value = file ? file->find(std::string_view(porch)) : nullptr;
        const auto stored = value != nullptr ? value->object<ConnectionInfo>() : nullptr;
        return stored ? stored->certificateSHA256 : std::optional<std::string>("no record");
    };
    const struct {
        const char* what;
        const Ports* run;
        std::string pin;
    } steps[] = {
        {"the same ports", &kFirstRun, digest},
        {"moved away", &kSecondRun, ""},
        {"moved back", &kFirstRun, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        writeRunFiles(*step.run);
        ASSERT_EQ(runSeedFiles(), 0);
        openStores(kLocalUser);
        ASSERT_NE(record(porch), nullptr);
        EXPECT_EQ(record(porch)->port, step.run->porchHttps);
        EXPECT_EQ(pinOf(false), step.pin);
        EXPECT_EQ(pinOf(true), step.pin);
    }
    QNTR::TLSPinStore::instance().clear();
    ASSERT_TRUE(devices::loadDevicePins());
    EXPECT_EQ(QNTR::TLSPinStore::instance().checkOrPin("127.0.0.1", kFirstRun.porchHttps, std::string(64, 'd')),
              QNTR::TLSPinStore::Verdict::kPinned);
    QNTR::TLSPinStore::instance().clear();
}

// A connection file that cannot be read is the application's to report and set aside: the run
// goes on, and the file stays byte for byte as it was.
TEST_F(RunSeedKeep, AnUnreadableConnectionFileIsLeftAsItIs) {
    writeRunFiles(kFirstRun);
    ASSERT_EQ(runSeedFiles(), 0);
    openStores(kLocalUser);
    const auto path = livestore::SaveLoadManager::pathForFileName(ConnectionInfoManager::filename());
    ASSERT_TRUE(path && std::filesystem::exists(*path));
    std::string bytes;
    {
        std::ifstream in(*path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    std::ofstream(*path, std::ios::binary | std::ios::trunc) << bytes;

    writeRunFiles(kSecondRun);
    EXPECT_EQ(runSeedFiles(), 0);
    std::ifstream in(*path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

// Files that are not what run_peers.py writes stop runseed before it writes anything.
TEST_F(RunSeedKeep, BadRunFilesAreRefusedBeforeAnythingIsWritten) {
    writeRunFiles(kFirstRun);
    struct Case {
        const char* name;
        const char* peers;  // the peers file's text; null: no such file
    };
    const Case cases[] = {
        {"missing", nullptr},
        {"not JSON", "{\"lan\": "},
        {"a LAN camera without its HTTPS port",
         R"({"lan": {"cameras": [{"device_id": "W", "ip": "127.0.0.1", "http_port": 80}]}})"},
        {"a LAN camera without an ID",
         R"({"lan": {"cameras": [{"ip": "127.0.0.1", "http_port": 80, "https_port": 443}]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string peers =
            c.peers ? write("bad-peers.json", c.peers) : (home_.root() / "no-such-file.json").string();
        EXPECT_EQ(runSeed("--seed " + shellQuoted(seed_) + " --peers " + shellQuoted(peers)), 2);
        EXPECT_TRUE(livestore::SaveLoadManager::storeFileNames().empty());
    }
    const Case portsCases[] = {
        {"missing", nullptr},
        {"not JSON", "{\"addresses\": "},
        {"no list of addresses", "{}"},
        {"an address without its port", R"({"addresses": [{"peer": "server", "role": "http", "ip": "127.0.0.1"}]})"},
        {"an address without its peer", R"({"addresses": [{"role": "http", "ip": "127.0.0.1", "port": 80}]})"},
    };
    for (const auto& c : portsCases) {
        SCOPED_TRACE(std::string("ports file: ") + c.name);
        const std::string ports =
            c.peers ? write("bad-ports.json", c.peers) : (home_.root() / "no-such-file.json").string();
        EXPECT_EQ(runSeed("--seed " + shellQuoted(seed_) + " --ports " + shellQuoted(ports)), 2);
        EXPECT_EQ(runSeed("--seed " + shellQuoted(seed_) + " --previous-ports " + shellQuoted(ports)), 2);
        EXPECT_TRUE(livestore::SaveLoadManager::storeFileNames().empty());
    }
    // Without LAN cameras the peers file is fine.
    EXPECT_EQ(runSeed("--seed " + shellQuoted(seed_) + " --peers " + shellQuoted(write("no-lan.json", "{}"))), 0);
}

}  // namespace
