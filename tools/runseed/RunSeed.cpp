// Seeds the application's data folder for a local run, through the application's own stores,
// so the window opens on a live grid of the local test cameras:
//
//   runseed --user U --password P ID=PORT [ID=PORT...]
//
// Each ID=PORT becomes a camera record (127.0.0.1, that port, the credentials), the cameras'
// group "SingleCameraGroup" holds one tile per camera in the order given (any earlier tiles are
// replaced), the group catalogue is built when it holds nothing yet, and the first-run
// walkthrough counts as seen. The folders come from XDG_DATA_HOME and XDG_CONFIG_HOME, as they
// do for the application; the at-rest pass phrase is the application's (read from, or on the
// first run made in, the keychain of that home).
#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "GroupCatalogue.h"
#include "LayoutSettingManager.h"
#include "ViewCellSetting.h"

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <charconv>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Camera {
    std::string deviceID;
    std::int64_t port = 0;
};

int usage() {
    std::cerr << "usage: runseed --user U --password P ID=PORT [ID=PORT...]" << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvisto"));

    std::string user, password;
    std::vector<Camera> cameras;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--user" || arg == "--password") && i + 1 < argc) {
            (arg == "--user" ? user : password) = argv[++i];
            continue;
        }
        const auto eq = arg.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return usage();
        Camera camera{std::string(arg.substr(0, eq))};
        const auto digits = arg.substr(eq + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), camera.port);
        if (ec != std::errc() || end != digits.data() + digits.size() || camera.port <= 0 || camera.port > 65535)
            return usage();
        cameras.push_back(std::move(camera));
    }
    if (cameras.empty())
        return usage();

    devices::registerDeviceRecordClasses();
    livelayout::registerLayoutRecordClasses();
    auto& state = appcore::AppState::shared();
    if (state.loadEncryptKey() == appcore::AppState::EncryptKeyStatus::Failed) {
        std::cerr << "runseed: the at-rest pass phrase could not be read or kept" << std::endl;
        return 1;
    }
    state.setCurrentUser(appcore::AppState::kDefaultUser);

    platform::Array tiles;
    for (const auto& camera : cameras) {
        devices::ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = camera.port;
        record.username = user;
        record.password = password;
        record.deviceType = devices::ConnectionInfo::kCamera;
        if (!devices::ConnectionInfoManager::addConnectionInfo(record, camera.deviceID)) {
            std::cerr << "runseed: the record of " << camera.deviceID << " was not stored" << std::endl;
            return 1;
        }
        auto tile = std::make_shared<livelayout::ViewCellSetting>();
        tile->deviceID = camera.deviceID;
        tile->MAC = "";
        tile->channel = 1;
        tile->preferedStreamIndex = 1;
        tiles.emplace_back(std::move(tile));
    }
    const auto stored = livelayout::LayoutSettingManager::saveLayoutSetting(tiles, livepages::GroupCatalogue::kSingleCameraGroup);
    if (stored != livelayout::LayoutStatus::Ok) {
        std::cerr << "runseed: the cameras' group was not stored: " << livelayout::toString(stored) << std::endl;
        return 1;
    }
    if (livepages::GroupCatalogue::initCachedOrderedGroupItems() != livepages::GroupCatalogue::Status::Ok) {
        std::cerr << "runseed: the group catalogue is unreadable" << std::endl;
        return 1;
    }
    auto& defaults = platform::UserDefaults::standard();
    if (!defaults.set("should_skip_walkthrough", platform::Value(true)) || !defaults.synchronize()) {
        std::cerr << "runseed: the user defaults were not written" << std::endl;
        return 1;
    }
    std::cout << "seeded " << cameras.size() << " cameras under " << platform::Paths::documentsDirectory().string()
              << std::endl;
    return 0;
}
