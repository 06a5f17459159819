// Shared by the group list's tests: the signed-in user's stores in a throw-away home (records
// registered, defaults of this home, a user and an at-rest key), put back when it goes.
#pragma once

#include "AppState.h"
#include "CameraInfo.h"
#include "LayoutSettingManager.h"
#include "TempHome.h"

#include "platform/UserDefaults.h"

namespace livelayoutscreen::test {

class UserStores {
public:
    UserStores() {
        devices::registerDeviceRecordClasses();
        livelayout::registerLayoutRecordClasses();
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().setCurrentUser("Dana");
        appcore::AppState::shared().setEncryptKey("Qwmzkla40591736");
    }
    ~UserStores() {
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    }
    UserStores(const UserStores&) = delete;
    UserStores& operator=(const UserStores&) = delete;

private:
    platformtest::TempHome home_;
};

}  // namespace livelayoutscreen::test
