// Seeds the application's data folder for a local run, through the application's own stores,
// so the window opens on a live grid of the local test cameras:
//
//   runseed --user U --password P ID=PORT [ID=PORT...]
//   runseed --seed FILE
//
// Each ID=PORT becomes a camera record (127.0.0.1, that port, the credentials). A seed file
// (JSON, as testpeers/run_peers.py writes it) holds {"devices": [...]}, each device with "id",
// "ip", "port", "user", "password", "kind" ("camera" or "server"), optional "https" and "ntlm"
// flags and "tiles": the channels that get a tile, and optional "stream" (the tiles' stream,
// counted from 1) and "fisheye_view" (the tiles' fisheye view type). The cameras' group
// "SingleCameraGroup" holds the tiles in the order given (any earlier tiles are replaced), the
// group catalogue lists the favourites, the cameras and each video server (the application
// fills a server's group with its channels), and the first-run walkthrough counts as seen. The folders come from XDG_DATA_HOME and XDG_CONFIG_HOME, as they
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
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Device {
    std::string deviceID;
    std::string IP = "127.0.0.1";
    std::int64_t port = 0;
    std::string user, password;
    std::int64_t deviceType = devices::ConnectionInfo::kCamera;
    bool https = false, ntlm = false;
    std::vector<std::int64_t> tiles{1};
    std::int64_t stream = 1;
    std::int64_t fisheyeView = 0;
};

int usage() {
    std::cerr << "usage: runseed --user U --password P ID=PORT [ID=PORT...]\n       runseed --seed FILE" << std::endl;
    return 2;
}

bool validPort(std::int64_t port) { return port > 0 && port <= 65535; }

// The devices of a seed file; false (after saying why) when it is unreadable or a device lacks
// what a record needs.
bool readSeed(const QString& path, std::vector<Device>& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::cerr << "runseed: cannot read " << path.toStdString() << std::endl;
        return false;
    }
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isNull() || !document.isObject() || !document.object().value("devices").isArray()) {
        std::cerr << "runseed: " << path.toStdString() << " is no seed file (" << error.errorString().toStdString()
                  << ")" << std::endl;
        return false;
    }
    for (const auto& item : document.object().value("devices").toArray()) {
        const auto o = item.toObject();
        Device d;
        d.deviceID = o.value("id").toString().toStdString();
        d.IP = o.value("ip").toString(QStringLiteral("127.0.0.1")).toStdString();
        d.port = o.value("port").toInteger();
        d.user = o.value("user").toString().toStdString();
        d.password = o.value("password").toString().toStdString();
        const auto kind = o.value("kind").toString(QStringLiteral("camera"));
        d.deviceType = kind == "server" ? devices::ConnectionInfo::kVideoServer : devices::ConnectionInfo::kCamera;
        d.https = o.value("https").toBool();
        d.ntlm = o.value("ntlm").toBool();
        d.stream = o.value("stream").toInteger(1);
        d.fisheyeView = o.value("fisheye_view").toInteger(0);
        if (o.contains("tiles")) {
            d.tiles.clear();
            for (const auto& channel : o.value("tiles").toArray())
                d.tiles.push_back(channel.toInteger());
        }
        const bool tilesValid =
            std::all_of(d.tiles.begin(), d.tiles.end(), [](std::int64_t c) { return c >= 1 && c <= 64; });
        if (d.deviceID.empty() || !validPort(d.port) || (kind != "camera" && kind != "server") || !tilesValid ||
            d.stream < 1 || d.fisheyeView < 0 || d.fisheyeView > 2) {
            std::cerr << "runseed: a device of " << path.toStdString() << " lacks an id, a port, a kind or valid tiles"
                      << std::endl;
            return false;
        }
        out.push_back(std::move(d));
    }
    return !out.empty();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvisto"));

    std::string user, password;
    std::vector<Device> cameras;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--seed" && i + 1 < argc) {
            if (!readSeed(QString::fromLocal8Bit(argv[++i]), cameras))
                return 2;
            continue;
        }
        if ((arg == "--user" || arg == "--password") && i + 1 < argc) {
            (arg == "--user" ? user : password) = argv[++i];
            continue;
        }
        const auto eq = arg.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return usage();
        Device camera;
        camera.deviceID = std::string(arg.substr(0, eq));
        const auto digits = arg.substr(eq + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), camera.port);
        if (ec != std::errc() || end != digits.data() + digits.size() || !validPort(camera.port))
            return usage();
        camera.user = user;
        camera.password = password;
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
        record.IP = camera.IP;
        record.port = camera.port;
        record.username = camera.user;
        record.password = camera.password;
        record.deviceType = camera.deviceType;
        record.useHTTPS = camera.https;
        record.useNTLM = camera.ntlm;
        if (!devices::ConnectionInfoManager::addConnectionInfo(record, camera.deviceID)) {
            std::cerr << "runseed: the record of " << camera.deviceID << " was not stored" << std::endl;
            return 1;
        }
        for (const auto channel : camera.tiles) {
            auto tile = std::make_shared<livelayout::ViewCellSetting>();
            tile->deviceID = camera.deviceID;
            tile->MAC = "";
            tile->channel = channel;
            tile->preferedStreamIndex = camera.stream;
            tile->fishEyeViewType = camera.fisheyeView;
            tiles.emplace_back(std::move(tile));
        }
    }
    const auto stored =
        livelayout::LayoutSettingManager::saveLayoutSetting(tiles, livepages::GroupCatalogue::kSingleCameraGroup);
    if (stored != livelayout::LayoutStatus::Ok) {
        std::cerr << "runseed: the cameras' group was not stored: " << livelayout::toString(stored) << std::endl;
        return 1;
    }
    // The catalogue of this run's groups: the favourites, the cameras (where the window opens),
    // then each seeded video server, whose group the application fills with its channels. A
    // catalogue of an earlier run is replaced, as the tiles are.
    auto& defaults = platform::UserDefaults::standard();
    platform::Array groups{platform::Value(std::string(livepages::GroupCatalogue::kFavoriteGroup))};
    if (std::any_of(cameras.begin(), cameras.end(),
                    [](const Device& d) { return d.deviceType == devices::ConnectionInfo::kCamera; }))
        groups.emplace_back(std::string(livepages::GroupCatalogue::kSingleCameraGroup));
    for (const auto& device : cameras)
        if (device.deviceType == devices::ConnectionInfo::kVideoServer)
            groups.emplace_back(device.deviceID);
    defaults.set(livepages::GroupCatalogue::defaultsKey(), platform::Value(std::move(groups)));
    if (livepages::GroupCatalogue::initCachedOrderedGroupItems() != livepages::GroupCatalogue::Status::Ok) {
        std::cerr << "runseed: the group catalogue is unreadable" << std::endl;
        return 1;
    }
    if (!defaults.set("should_skip_walkthrough", platform::Value(true)) || !defaults.synchronize()) {
        std::cerr << "runseed: the user defaults were not written" << std::endl;
        return 1;
    }
    std::cout << "seeded " << cameras.size() << " devices and " << tiles.size() << " tiles under "
              << platform::Paths::documentsDirectory().string() << std::endl;
    return 0;
}
