// The LAN list's main-thread work when a search ends: 254 found devices (one per address of a
// /24) turned into rows, sorted numerically by address and filtered against the stores. The
// goal is one frame (16 ms).
#include "BatchAddRules.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

DRMDeviceMap searchOf254() {
    DRMDeviceMap map;
    for (int host = 2; host <= 255; ++host) {
        TDRMMessageInfo info{};
        const std::uint8_t address[4] = {192, 168, 1, static_cast<std::uint8_t>(host)};
        std::memcpy(&info.ipAddress, address, 4);
        const std::uint8_t mac[6] = {0x00, 0x02, 0xd1, 0x10, 0x20, static_cast<std::uint8_t>(host)};
        std::memcpy(info.mac, mac, 6);
        info.httpPort = 80;
        info.httpsPort = 443;
        std::snprintf(info.firmwareVersion, sizeof info.firmwareVersion, "FD8166A-QNTR-0%d", host);
        std::snprintf(info.modelName, sizeof info.modelName, host % 17 == 0 ? "TAVU" : "CAM-%d", host);
        map[DRM_DeviceKey(info)] = info;
    }
    return map;
}

// Every tenth address has a device stored already.
std::vector<adding::batchadd::StoredPorts> someStored(const std::string& ip) {
    const bool stored = ip.size() > 1 && ip.back() == '0';
    return stored ? std::vector<adding::batchadd::StoredPorts>{{80, 443}}
                  : std::vector<adding::batchadd::StoredPorts>{};
}

void BM_RowsAtSearchEnd(benchmark::State& state) {
    const DRMDeviceMap map = searchOf254();
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto shown = adding::batchadd::rowsOfSearch(map, someStored);
        rows = shown.size();
        benchmark::DoNotOptimize(shown.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RowsAtSearchEnd)->Unit(benchmark::kMicrosecond);

}  // namespace
