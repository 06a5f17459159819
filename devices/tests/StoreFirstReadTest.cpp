// A process whose first store access comes before anything registered the record decoders (the
// application at launch does no registration of its own) still reads its device records. Its
// own executable, so no other test registers them first.
#include "ConnectionInfoManager.h"

#include "AppState.h"
#include "TempHome.h"

#include <gtest/gtest.h>

namespace devices {
namespace {

TEST(StoreFirstRead, RecordsWrittenAndReadWithoutAnEarlierRegistration) {
    platformtest::TempHome home;
    appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    appcore::AppState::shared().setEncryptKey("Qwmzkla40591736");
    ConnectionInfo info;
    info.IP = "10.1.2.3";
    info.port = 8080;
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(info, "CAM0001"));
    const auto read = ConnectionInfoManager::connectionInfoForDeviceID(std::string("CAM0001"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->IP, "10.1.2.3");
    EXPECT_EQ(read->port, 8080);
}

}  // namespace
}  // namespace devices
