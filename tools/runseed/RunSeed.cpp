// Seeds the application's data folder for a local run, through the application's own stores,
// so the window opens on a live grid of the local test cameras:
//
//   runseed --user U --password P ID=PORT [ID=PORT...]
//   runseed --seed FILE [--peers FILE] [--ports FILE --previous-ports FILE]
//
// Each ID=PORT becomes a camera record (127.0.0.1, that port, the credentials). A seed file
// (JSON, as testpeers/run_peers.py writes it) holds {"devices": [...]}, each device with "id",
// "ip", "port", "user", "password", "kind" ("camera" or "server"), optional "https" and "ntlm"
// flags and "tiles": the channels that get a tile, and optional "stream" (the tiles' stream,
// counted from 1) and "fisheye_view" (the tiles' fisheye view type).
//
// A folder is seeded once, while it holds no store file yet: the records, the cameras' group
// "SingleCameraGroup" with the tiles in the order given, the group catalogue listing the
// favourites, the cameras and each video server (the application fills a server's group with
// its channels), and the first-run walkthrough counted as seen. From then on the folder is the
// user's: the devices they added or removed, their tiles, groups and settings stay as they are.
// Only where the run's peers listen changes from run to run (each run picks free ports), so a
// later seed moves the records that reach them to this run's addresses, in every user's
// connection files, favourites included: a seeded device the user still has (with the
// substations of a seeded server) takes the seed's address and scheme, and a LAN camera of
// the peers file (run_peers.py's peers.json, "lan" "cameras") that the user added takes its
// address and the port of the scheme the user chose. Beyond those, a record the user stored
// under a key of the application's own (a camera added by address or from the LAN list, with
// HTTP or HTTPS, a favourite's copy) follows when its address and port are where one of the
// previous run's peers listened: the ports files (run_peers.py's ports.json of this run and of
// the previous one, {"addresses": [{"peer", "role", "ip", "port"}...]}) tell where each peer
// listened then and listens now, role by role. Nothing is added back or taken away.
//
// The folders come from XDG_DATA_HOME and XDG_CONFIG_HOME, as they do for the application; the
// at-rest pass phrase is the application's (read from, or on the first run made in, the
// keychain of that home).
#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceTLSPolicy.h"
#include "GroupCatalogue.h"
#include "LayoutSettingManager.h"
#include "SaveLoadManager.h"
#include "StoreFile.h"
#include "ViewCellSetting.h"

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <compare>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Where one of the run's peers listens now.
struct Address {
    std::string IP;
    std::int64_t httpPort = 0, httpsPort = 0;
    // The scheme its records use; none keeps the one of each record (the user's choice).
    std::optional<bool> https;
};

int usage() {
    std::cerr << "usage: runseed --user U --password P ID=PORT [ID=PORT...]\n"
                 "       runseed --seed FILE [--peers FILE] [--ports FILE --previous-ports FILE]"
              << std::endl;
    return 2;
}

bool validPort(std::int64_t port) { return port > 0 && port <= 65535; }

// The top object of the JSON file at `path`, which must hold an array under `array` when one is
// named; false (after saying why) when the file is unreadable or is no such `kind` of file.
bool readJsonFile(const QString& path, const char* kind, const char* array, QJsonObject& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::cerr << "runseed: cannot read " << path.toStdString() << std::endl;
        return false;
    }
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isNull() || !document.isObject() ||
        (array != nullptr && !document.object().value(QLatin1String(array)).isArray())) {
        std::cerr << "runseed: " << path.toStdString() << " is no " << kind << " file ("
                  << error.errorString().toStdString() << ")" << std::endl;
        return false;
    }
    out = document.object();
    return true;
}

// The devices of a seed file; false (after saying why) when it is unreadable or a device lacks
// what a record needs.
bool readSeed(const QString& path, std::vector<Device>& out) {
    QJsonObject document;
    if (!readJsonFile(path, "seed", "devices", document))
        return false;
    for (const auto& item : document.value("devices").toArray()) {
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

// The LAN cameras of a peers file: the user adds them from the LAN search, so they are no seeded
// devices, but their addresses change with the run like the others'. False (after saying why)
// when the file is unreadable or a camera lacks an ID, an address or its ports; a file without
// LAN cameras gives none.
bool readPeers(const QString& path, std::map<std::string, Address>& out) {
    QJsonObject document;
    if (!readJsonFile(path, "peers", nullptr, document))
        return false;
    for (const auto& item : document.value("lan").toObject().value("cameras").toArray()) {
        const auto o = item.toObject();
        const auto id = o.value("device_id").toString().toStdString();
        Address address{o.value("ip").toString().toStdString(), o.value("http_port").toInteger(),
                        o.value("https_port").toInteger(), std::nullopt};
        if (id.empty() || address.IP.empty() || !validPort(address.httpPort) || !validPort(address.httpsPort)) {
            std::cerr << "runseed: a LAN camera of " << path.toStdString() << " lacks an ID, an address or a port"
                      << std::endl;
            return false;
        }
        out[id] = std::move(address);
    }
    return true;
}

// One TCP address a peer listens on.
struct Endpoint {
    std::string IP;
    std::int64_t port = 0;
    auto operator<=>(const Endpoint&) const = default;
};

// Where each peer listened in the previous run, by the peer's name and the role of the port
// ("http", "https", ...); UDP ports are left out, as no record holds one.
using PortTable = std::map<std::pair<std::string, std::string>, Endpoint>;

// The TCP addresses of a ports file. False (after saying why) when it is unreadable or an entry
// lacks its peer, role, address or port.
bool readPorts(const QString& path, PortTable& out) {
    QJsonObject document;
    if (!readJsonFile(path, "ports", "addresses", document))
        return false;
    for (const auto& item : document.value("addresses").toArray()) {
        const auto o = item.toObject();
        const auto peer = o.value("peer").toString().toStdString();
        const auto role = o.value("role").toString().toStdString();
        Endpoint endpoint{o.value("ip").toString().toStdString(), o.value("port").toInteger()};
        if (peer.empty() || role.empty() || endpoint.IP.empty() || !validPort(endpoint.port)) {
            std::cerr << "runseed: an address of " << path.toStdString() << " lacks its peer, role, address or port"
                      << std::endl;
            return false;
        }
        if (o.value("proto").toString(QStringLiteral("tcp")) == "tcp")
            out[{peer, role}] = std::move(endpoint);
    }
    return true;
}

// Each address of the previous run to the same peer's address of the same role in this run. An
// address the previous run gave to two ports of this run is left out: no record follows a guess.
std::map<Endpoint, Endpoint> movesBetween(const PortTable& previous, const PortTable& current) {
    std::map<Endpoint, Endpoint> moves;
    std::vector<Endpoint> ambiguous;
    for (const auto& [name, before] : previous) {
        const auto now = current.find(name);
        if (now == current.end())
            continue;
        const auto [existing, added] = moves.emplace(before, now->second);
        if (!added && existing->second != now->second)
            ambiguous.push_back(before);
    }
    for (const auto& endpoint : ambiguous)
        moves.erase(endpoint);
    return moves;
}

// The address a record's host names, for comparing with the peers': the peers listen on
// 127.0.0.1, which a user may have typed as "localhost".
std::string addressOf(const std::string& host) {
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "localhost" ? std::string("127.0.0.1") : lower;
}

// Moves a record whose address and port are where a peer of the previous run listened to where
// that peer listens now. The scheme stays the record's (the port keeps its role), and so does
// the host as the user wrote it when it names the same address. False when it reaches no
// previous peer or nothing changed.
bool followPeer(devices::ConnectionInfo& record, const std::map<Endpoint, Endpoint>& moves) {
    const std::string host = record.IP.value_or("");
    const auto move = moves.find(Endpoint{addressOf(host), record.port});
    if (move == moves.end() || move->first == move->second)
        return false;
    if (addressOf(host) != addressOf(move->second.IP))
        record.IP = move->second.IP;
    record.port = move->second.port;
    return true;
}

// Moves the record to the address; false when nothing changed or the address has no port for
// the record's scheme.
bool moveTo(devices::ConnectionInfo& record, const Address& address) {
    const bool https = address.https.value_or(record.useHTTPS);
    const std::int64_t port = https ? address.httpsPort : address.httpPort;
    if (!validPort(port) || (record.IP == address.IP && record.port == port && record.useHTTPS == https))
        return false;
    record.IP = address.IP;
    record.port = port;
    record.useHTTPS = https;
    return true;
}

bool isConnectionFile(std::string_view name) {
    return name.ends_with("+ConnectionInfoCollection") || name.ends_with("+ConnectionInfoCollection+favorite");
}

// Points every kept record of the run's peers at its address of this run, in each user's
// connection files: a seeded device or a LAN camera by its device ID (a substation follows its
// server), any other record by the previous run's address it holds. Adds and removes nothing.
// False after saying which file could not be read or written (the others are still done).
bool moveToThisRun(const std::map<std::string, Address>& addresses, const std::map<Endpoint, Endpoint>& moves,
                   std::size_t& moved) {
    bool ok = true;
    for (const auto& name : livestore::SaveLoadManager::storeFileNames()) {
        if (!isConnectionFile(name))
            continue;
        const bool updated = devices::storefile::update(name, /*encrypt=*/true, [&](platform::Dictionary& records) {
            for (auto& [key, value] : records) {
                const std::string* id = devices::storefile::keyString(key);
                const auto stored = value.object<devices::ConnectionInfo>();
                if (!stored)
                    continue;
                const std::string peer =
                    stored->isSubstation ? stored->ownerDeviceID.value_or("") : (id != nullptr ? *id : "");
                const auto address = addresses.find(peer);
                auto record = stored->copy();
                const bool changed =
                    address != addresses.end() ? moveTo(*record, address->second) : followPeer(*record, moves);
                if (changed) {
                    // A record at another port trusts no certificate of the old one: the same rule
                    // the program applies to an edited address, so that a camera moved away and
                    // back is not refused for a pin left behind.
                    devices::carryCertificatePin(*record, stored.get());
                    value = platform::Value(std::move(record));
                    ++moved;
                }
            }
        });
        if (!updated) {
            std::cerr << "runseed: " << name << " could not be read or written; its records keep their addresses"
                      << std::endl;
            ok = false;
        }
    }
    return ok;
}

}  // namespace

// The first seed of a folder without stores: the records, the cameras' group, the catalogue and
// the walkthrough as seen.
int seed(const std::vector<Device>& cameras) {
    auto& state = appcore::AppState::shared();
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
        // A top server names itself as its owner, as the add screens store one; its substations
        // name it too.
        if (camera.deviceType == devices::ConnectionInfo::kVideoServer)
            record.ownerDeviceID = camera.deviceID;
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
    // The catalogue of the seeded groups: the favourites, the cameras (where the window opens),
    // then each seeded video server, whose group the application fills with its channels.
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

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvisto"));

    std::string user, password;
    std::vector<Device> cameras;
    std::map<std::string, Address> lanCameras;
    PortTable ports, previousPorts;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--seed" && i + 1 < argc) {
            if (!readSeed(QString::fromLocal8Bit(argv[++i]), cameras))
                return 2;
            continue;
        }
        if (arg == "--peers" && i + 1 < argc) {
            if (!readPeers(QString::fromLocal8Bit(argv[++i]), lanCameras))
                return 2;
            continue;
        }
        if ((arg == "--ports" || arg == "--previous-ports") && i + 1 < argc) {
            if (!readPorts(QString::fromLocal8Bit(argv[++i]), arg == "--ports" ? ports : previousPorts))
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
    if (appcore::AppState::shared().loadEncryptKey() == appcore::AppState::EncryptKeyStatus::Failed) {
        std::cerr << "runseed: the at-rest pass phrase could not be read or kept" << std::endl;
        return 1;
    }
    if (livestore::SaveLoadManager::storeFileNames().empty())
        return seed(cameras);

    // A folder of an earlier run: the user's own from now on, but for where the peers listen.
    std::map<std::string, Address> addresses = std::move(lanCameras);
    for (const auto& device : cameras) {
        Address address{device.IP, 0, 0, device.https};
        (device.https ? address.httpsPort : address.httpPort) = device.port;
        addresses[device.deviceID] = std::move(address);
    }
    std::size_t moved = 0;
    const bool ok = moveToThisRun(addresses, movesBetween(previousPorts, ports), moved);
    std::cout << "kept the devices, tiles and groups under " << platform::Paths::documentsDirectory().string() << "; "
              << moved << " records moved to this run's addresses" << std::endl;
    // An unreadable file is the application's to report and set aside at its start; the run goes on.
    if (!ok)
        std::cerr << "runseed: some records still point at an earlier run's addresses" << std::endl;
    return 0;
}
