// The device records in the per-user files, read back by the store and by independent tools.
#include "CameraInfo.h"
#include "ConnectionInfo.h"

#include "AppState.h"
#include "SaveLoadManager.h"
#include "StoreFileReader.h"
#include "TempHome.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

namespace devices {
namespace {

using livestore::SaveLoadManager;
using livestore::StoreStatus;
using platform::Dictionary;
using platform::Value;

// Serves both sides: SetUp gives it to AppState for the store, and the test hands it to
// readWithTools, so the file is decrypted without the store's own reading code.
constexpr const char* kPassPhrase = "Hvbqrta52087413";

class RecordFilesTest : public ::testing::Test {
protected:
    // Registration comes before any load, as the files name each record's class in "$classname".
    // AppState is shared by the process, so user and key are set again for each test.
    void SetUp() override {
        registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser("Orvisto");
        appcore::AppState::shared().setEncryptKey(kPassPhrase);
    }
    static std::filesystem::path fileOf(const std::string& name) {
        return platform::Paths::documentsDirectory() / (name + ".plist");
    }

    // Constructed with the fixture object, before SetUp and the test body run.
    platformtest::TempHome home;
};

// Compares the whole decrypted text, so adding, renaming or dropping a stored field fails here.
// Fields the test never sets, such as ChildSubstationIDs and UseNTLM, are written too.
TEST_F(RecordFilesTest, ConnectionFileDecryptsWithOpensslToTheThreeLevels) {
    auto info = std::make_shared<ConnectionInfo>();
    info->IP = "192.0.2.7";
    info->port = 8443;
    info->useHTTPS = true;
    info->username = "admin";
    info->password = "s3cret";
    info->deviceType = ConnectionInfo::kVideoServer;
    info->isSubstation = true;
    info->ownerDeviceID = "0123456789ABCDEN";
    info->substationID = "S2";
    info->parentSubstationIDs = std::vector<std::string>{"S0", "S1"};
    info->certificateSHA256 = std::string(64, 'a');

    const std::string name = appcore::AppState::shared().perUserName("ConnectionInfoCollection");
    // The user was set as "Orvisto"; the prefix is the lower-case form, and it names both the file
    // and the collection inside it.
    ASSERT_EQ(name, "orvisto+ConnectionInfoCollection");
    ASSERT_EQ(SaveLoadManager::savePlistFrom(Dictionary{{"DEV1", Value(info)}}, name, true), StoreStatus::Ok);

    EXPECT_EQ(readWithTools(fileOf(name), kPassPhrase),
              "{\"root\":{\"orvisto+ConnectionInfoCollection\":{\"DEV1\":{\"$classname\":\"ConnectionInfo\","
              "\"CertificateSHA256\":\"" +
                  std::string(64, 'a') +
                  "\","
                  "\"ChildSubstationIDs\":[],\"DeviceType\":1,\"IP\":\"192.0.2.7\",\"IsSubstation\":true,"
                  "\"OwnerDeviceID\":\"0123456789ABCDEN\",\"ParentSubstationIDs\":[\"S0\",\"S1\"],"
                  "\"Password\":\"s3cret\",\"Port\":8443,\"SubstationID\":\"S2\",\"UseHTTPS\":true,"
                  "\"UseNTLM\":false,\"Username\":\"admin\"}}},\"top\":[\"Key\"]}");

    // And the store reads it back as a fresh record.
    Dictionary into;
    // The last argument has to match the one used for saving: true for this encrypted file, false
    // for the favourites below.
    ASSERT_EQ(SaveLoadManager::loadPlistTo(into, name, true), StoreStatus::Ok);
    auto back = into["DEV1"].object<ConnectionInfo>();
    ASSERT_NE(back, nullptr);
    // Compares the pointers, so it proves that a new object was built and not the saved one handed
    // back.
    EXPECT_NE(back, info);
    EXPECT_EQ(back->password, info->password);
    EXPECT_EQ(back->parentSubstationIDs, info->parentSubstationIDs);
    EXPECT_TRUE(back->isSubstation);
}

// The archive form differs from ConnectionInfo's: a set flag is stored as 1, not true, and
// Resolutions becomes a list of pairs.
TEST_F(RecordFilesTest, FavouriteCameraFileHoldsTheRecordsArchiveForm) {
    auto camera = std::make_shared<CameraInfo>();
    camera->MAC = "00:11:22:33:44:55";
    camera->TwoWay = true;
    camera->Resolutions = CameraInfo::StringTable{{"1280x720", "Stream 2"}};
    auto channel = std::make_shared<CameraInfo>();
    channel->MAC = "00:AA+Node1";

    const std::string name = "orvisto+FavoriteCameraInfoCollection";
    // The two shapes an entry can take here: a camera directly, or a nested dictionary of channels
    // keyed by their MAC.
    const Dictionary favourites{{"CAM", Value(camera)}, {"SRV", Value(Dictionary{{"00:AA+Node1", Value(channel)}})}};
    ASSERT_EQ(SaveLoadManager::savePlistFrom(favourites, name, false), StoreStatus::Ok);

    const std::string json = readWithTools(fileOf(name), "");
    // Searches for fragments only, so other fields may change freely. SIPPort and CapVersion are
    // never set above; their default values must be in the file.
    for (const char* expected : {"\"$classname\":\"CameraInfo\"", "\"TwoWay\":1,", "\"SIPPort\":5060,",
                                 "\"Resolutions\":[[\"1280x720\",\"Stream 2\"]]", "\"CapVersion\":\"0100\"",
                                 "\"SRV\":{\"00:AA+Node1\":{\"$classname\":\"CameraInfo\""})
        EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n" << json;

    Dictionary into;
    ASSERT_EQ(SaveLoadManager::loadPlistTo(into, name, false), StoreStatus::Ok);
    auto back = into["CAM"].object<CameraInfo>();
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEqualToCameraInfo(*camera));
    EXPECT_TRUE(back->TwoWay);
    // The only resolution is listed under "Stream 2", and the expected answer is 1, so this fails
    // if the table is lost in the round trip.
    EXPECT_EQ(back->streamWithSmallestResolutionOfChannel(1), 1);
    const Dictionary* server = into["SRV"].dictionary();
    ASSERT_NE(server, nullptr);
    ASSERT_NE((*server)["00:AA+Node1"].object<CameraInfo>(), nullptr);
}

}  // namespace
}  // namespace devices
