// The device stores reuse what they decoded from a file: every save through a store is seen by
// the next lookup, a lookup never gives a record older than the last finished save, a file changed
// behind the stores' back is read anew, and the records handed out are the caller's own.
#include "StoreFile.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "FavoriteCameraInfoManager.h"
#include "SaveLoadManager.h"
#include "ServerDataManager.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace devices {
namespace {

using livestore::SaveLoadManager;
using livestore::StoreStatus;
using platform::Dictionary;
using platform::Value;
using CIM = ConnectionInfoManager;
using FAV = FavoriteCameraInfoManager;

constexpr const char* kPassPhrase = "Plokmijn2468097";

ConnectionInfo connection(std::int64_t port) {
    ConnectionInfo info;
    info.IP = "192.0.2.20";
    info.port = port;
    info.username = "admin";
    info.password = "pw";
    return info;
}

std::shared_ptr<CameraInfo> camera(const std::string& name) {
    auto info = std::make_shared<CameraInfo>();
    info->MAC = "0002D1000001";
    info->Name = name;
    return info;
}

std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

class StoreCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser("Dora");
        appcore::AppState::shared().setEncryptKey(kPassPhrase);
    }
    void TearDown() override {
        appcore::AppState::shared().setEncryptKey(kPassPhrase);
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    }
    static std::filesystem::path fileOf(const std::string& name) { return *SaveLoadManager::pathForFileName(name); }
    static std::optional<std::int64_t> portOf(const std::string& id) {
        auto info = CIM::connectionInfoForDeviceID(id);
        return info ? std::optional<std::int64_t>(info->port) : std::nullopt;
    }
    static std::optional<std::string> favouriteNameOf(const std::string& id) {
        auto info = FAV::cameraInfoForDeviceID(id);
        return info ? info->Name : std::nullopt;
    }

    platformtest::TempHome home;
};

// Each store, saved and read in turn: the read after a save gives what was saved.
TEST_F(StoreCacheTest, EverySaveThroughTheStoreIsSeen) {
    struct Case {
        const char* store;
        std::function<bool(int)> save;
        std::function<std::optional<std::string>()> read;
    };
    const Case cases[] = {
        {"connections", [](int i) { return CIM::addConnectionInfo(connection(1000 + i), "D1"); },
         [] {
             const auto port = portOf("D1");
             return port ? std::optional<std::string>(std::to_string(*port - 1000)) : std::nullopt;
         }},
        {"favourites", [](int i) { return FAV::addCameraInfo(camera(std::to_string(i)), "D1"); },
         [] { return favouriteNameOf("D1"); }},
        {"server facts", [](int i) { return ServerDataManager::addVersion(std::to_string(i), "S1"); },
         [] { return ServerDataManager::versionForDeviceID("S1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(c.save(i));
            EXPECT_EQ(c.read(), std::to_string(i));
            EXPECT_EQ(c.read(), std::to_string(i));  // the second read is served from the cache
        }
    }
    ASSERT_TRUE(CIM::removeConnectionInfoForDeviceID("D1"));
    EXPECT_EQ(portOf("D1"), std::nullopt);
    ASSERT_TRUE(FAV::removeForDeviceID("D1"));
    EXPECT_EQ(favouriteNameOf("D1"), std::nullopt);
}

// One thread saves while another reads: a read that starts after a save has finished never gives
// an older record.
TEST_F(StoreCacheTest, ReadsNeverGoBehindAFinishedSave) {
    ASSERT_TRUE(CIM::addConnectionInfo(connection(1), "D1"));
    constexpr int kSaves = 150;
    std::atomic<int> finished{1};
    std::thread writer([&] {
        for (int port = 2; port <= kSaves; ++port) {
            if (!CIM::addConnectionInfo(connection(port), "D1")) {
                ADD_FAILURE() << "save " << port << " failed";
                finished.store(kSaves);  // ends the reader
                return;
            }
            finished.store(port);
        }
    });
    int stale = 0;
    while (finished.load() < kSaves) {
        const int before = finished.load();
        const auto port = portOf("D1");
        if (!port || *port < before)
            ++stale;
    }
    writer.join();
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(portOf("D1"), kSaves);
}

// Records handed out are copies: changing one changes neither the next lookup nor the file.
TEST_F(StoreCacheTest, RecordsHandedOutAreTheCallersOwn) {
    const std::string channel = "0002D1000009+C_1";
    ConnectionInfo server = connection(80);
    server.deviceType = ConnectionInfo::kVideoServer;
    ASSERT_TRUE(CIM::addConnectionInfo(connection(80), "D1"));
    ASSERT_TRUE(CIM::addConnectionInfo(server, "S1"));
    ASSERT_TRUE(FAV::addCameraInfo(camera("Lobby"), "D1"));
    ASSERT_TRUE(FAV::addCameraInfos(Dictionary{{channel, Value(camera("Gate"))}}, "S1"));
    for (int round = 0; round < 2; ++round) {  // first from the file, then from the cache
        SCOPED_TRACE(round);
        CIM::connectionInfoForDeviceID(std::string("D1"))->port = 9999;
        FAV::cameraInfoForDeviceID("D1")->Name = "changed";
        FAV::cameraInfoCollection().find(platform::Key{std::string("D1")})->object<CameraInfo>()->Name = "changed";
        CameraInfo::cameraInfoOfDeviceID(std::string("S1"), channel)->Name = "changed";
        EXPECT_EQ(portOf("D1"), 80);
        EXPECT_EQ(favouriteNameOf("D1"), "Lobby");
        EXPECT_EQ(CameraInfo::cameraInfoOfDeviceID(std::string("S1"), channel)->Name, "Gate");
    }
}

// A file rewritten behind the store (another program, an older copy put back, damage) is read
// anew; a damaged file still refuses every change and stays byte-identical.
TEST_F(StoreCacheTest, FileChangedBehindTheStoreIsReadAnew) {
    const std::filesystem::path file = fileOf(CIM::filename());
    ASSERT_TRUE(CIM::addConnectionInfo(connection(80), "D1"));
    const std::string first = bytesOf(file);
    ASSERT_EQ(portOf("D1"), 80);

    // Another writer, straight to the file.
    Dictionary other;
    other.set("D1", Value(connection(8080).copy()));
    ASSERT_EQ(SaveLoadManager::savePlistFrom(other, CIM::filename(), true), StoreStatus::Ok);
    EXPECT_EQ(portOf("D1"), 8080);

    // The first bytes put back in place.
    writeBytes(file, first);
    EXPECT_EQ(portOf("D1"), 80);

    // One byte changed in place: the same size, the same file.
    std::string damaged = first;
    damaged[damaged.size() / 2] ^= 0x5A;
    writeBytes(file, damaged);
    EXPECT_EQ(portOf("D1"), std::nullopt);
    EXPECT_FALSE(CIM::addConnectionInfo(connection(81), "D2"));
    EXPECT_EQ(bytesOf(file), damaged);

    writeBytes(file, first);
    EXPECT_EQ(portOf("D1"), 80);
}

// What was decoded under one pass phrase is not served under another.
TEST_F(StoreCacheTest, AnotherPassPhraseReadsTheFileAnew) {
    ASSERT_TRUE(CIM::addConnectionInfo(connection(80), "D1"));
    ASSERT_EQ(portOf("D1"), 80);
    appcore::AppState::shared().setEncryptKey("Zaqxswcde135790");
    EXPECT_EQ(portOf("D1"), std::nullopt);
    EXPECT_FALSE(CIM::addConnectionInfo(connection(81), "D1"));
    appcore::AppState::shared().setEncryptKey(kPassPhrase);
    EXPECT_EQ(portOf("D1"), 80);
}

}  // namespace
}  // namespace devices
