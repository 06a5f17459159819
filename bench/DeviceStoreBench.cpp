// The device-record lookups the screens make on the main thread, with 500 devices in the user's
// stores: 400 cameras and 100 four-channel video servers in the encrypted connection file, and
// 100 of them (50 cameras, 50 servers) in the favourites file, with nothing in the live collection
// so each lookup reads the stores. The bar for each lookup is one 60 Hz frame (16 ms). The stores
// reuse what they decoded while a file is unchanged, so these are the lookups between saves; the
// first lookup after a save decodes the file again (BM_ConnectionInfoAfterSave). The all-parameters
// answer reader has its own benchmark (parameter_parser_bench).
#include <benchmark/benchmark.h>

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "FavoriteCameraInfoManager.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using devices::CameraInfo;
using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using devices::FavoriteCameraInfoManager;

constexpr int kCameras = 400;
constexpr int kServers = 100;
constexpr int kFavourites = 50;  // of each kind
constexpr int kChannels = 4;

std::string cameraID(int i) { return "CAMERA" + std::to_string(100000 + i); }
std::string serverID(int i) { return "SERVER" + std::to_string(100000 + i); }
std::string channelKey(int server, int channel) {
    return "0002D1" + std::to_string(200000 + server) + "+C_" + std::to_string(channel + 1);
}

std::shared_ptr<CameraInfo> record(const std::string& mac, const std::string& name) {
    auto info = std::make_shared<CameraInfo>();
    info->MAC = mac;
    info->Name = name;
    info->Model = "CAM100";
    info->FirmwareVersion = "CAM100-2.1.0a";
    info->Resolutions = CameraInfo::StringTable{{"1920x1080", "640x360"}};
    return info;
}

// The stores live in a throw-away Documents folder for the life of the program.
class Store {
public:
    Store() {
        std::string pattern = (std::filesystem::temp_directory_path() / "device-store-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser("Bench");
        appcore::AppState::shared().setEncryptKey("Mnbvcxz12345678");

        for (int i = 0; i < kCameras + kServers; ++i) {
            const bool server = i >= kCameras;
            ConnectionInfo info;
            info.IP = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
            info.username = "admin";
            info.password = "secret";
            info.deviceType = server ? ConnectionInfo::kVideoServer : ConnectionInfo::kCamera;
            const std::string id = server ? serverID(i - kCameras) : cameraID(i);
            info.ownerDeviceID = id;
            if (!ConnectionInfoManager::addConnectionInfo(info, id))
                throw std::runtime_error("cannot write the connection file");
        }
        for (int i = 0; i < kFavourites; ++i) {
            if (!FavoriteCameraInfoManager::addCameraInfo(record("0002D1" + std::to_string(100000 + i), "Camera"),
                                                          cameraID(i)))
                throw std::runtime_error("cannot write the favourites file");
            platform::Dictionary channels;
            for (int c = 0; c < kChannels; ++c)
                channels.set(channelKey(i, c), platform::Value(record(channelKey(i, c), "Channel")));
            if (!FavoriteCameraInfoManager::addCameraInfos(channels, serverID(i)))
                throw std::runtime_error("cannot write the favourites file");
        }
    }
    ~Store() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::filesystem::path root_;
};

Store& store() {
    static Store instance;
    return instance;
}

// Times `lookup` (which must find its record); `beforeEach`, untimed, runs ahead of each lookup.
template <typename Lookup>
void measure(benchmark::State& state, Lookup lookup, const std::function<bool()>& beforeEach = {}) {
    store();
    for (auto _ : state) {
        if (beforeEach) {
            state.PauseTiming();
            if (!beforeEach())
                state.SkipWithError("cannot write the store");
            state.ResumeTiming();
        }
        auto info = lookup();
        if (!info)
            state.SkipWithError("record missing");
        benchmark::DoNotOptimize(info);
    }
}

void BM_ConnectionInfoForDeviceID(benchmark::State& state) {
    measure(state, [id = cameraID(kCameras / 2)] { return ConnectionInfoManager::connectionInfoForDeviceID(id); });
}
BENCHMARK(BM_ConnectionInfoForDeviceID)->Unit(benchmark::kMillisecond);

// A save of another device's record, then the lookup, which has to read the new file.
void BM_ConnectionInfoAfterSave(benchmark::State& state) {
    ConnectionInfo changed;
    changed.IP = "10.9.9.9";
    changed.ownerDeviceID = cameraID(0);
    measure(
        state, [id = cameraID(kCameras / 2)] { return ConnectionInfoManager::connectionInfoForDeviceID(id); },
        [&] {
            changed.port = changed.port == 80 ? 8080 : 80;
            return ConnectionInfoManager::addConnectionInfo(changed, cameraID(0));
        });
}
BENCHMARK(BM_ConnectionInfoAfterSave)->Unit(benchmark::kMillisecond);

// A camera on the favourites group.
void BM_CameraInfoOfCamera(benchmark::State& state) {
    measure(state, [id = cameraID(kFavourites / 2)] { return CameraInfo::cameraInfoOfDeviceID(id, std::nullopt); });
}
BENCHMARK(BM_CameraInfoOfCamera)->Unit(benchmark::kMillisecond);

// One channel of a video server on the favourites group, named by its channel key.
void BM_CameraInfoOfServerChannel(benchmark::State& state) {
    measure(state, [id = serverID(kFavourites / 2), mac = channelKey(kFavourites / 2, 2)] {
        return CameraInfo::cameraInfoOfDeviceID(id, mac);
    });
}
BENCHMARK(BM_CameraInfoOfServerChannel)->Unit(benchmark::kMillisecond);

}  // namespace
