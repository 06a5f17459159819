// The instance monitor's pass (what its thread does every 50 ms) over a table of 32 slots: empty,
// and with one idle connection. Reports the table locks taken per pass beside the time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "Connection.h"
#include "TidewellImp.h"

namespace {

QNTR::TidewellImp::Threading handDriven() {
    QNTR::TidewellImp::Threading threading;
    threading.ownMonitorThread = false;
    threading.workerOwnThread = false;
    threading.workerTick = std::chrono::hours(1);
    return threading;
}

void runPasses(benchmark::State& state, QNTR::TidewellImp& imp) {
    const std::uint64_t before = imp.tableLockCount();
    for (auto _ : state) {
        imp.monitorPass();
        imp.freeDeadConnections();
    }
    state.counters["locks_per_pass"] = benchmark::Counter(static_cast<double>(imp.tableLockCount() - before) /
                                                          static_cast<double>(state.iterations()));
}

void BM_MonitorPassEmpty(benchmark::State& state) {
    QNTR::TidewellImp imp(handDriven());
    imp.init(32, nullptr, nullptr, 0xF07, nullptr, 0x206);
    runPasses(state, imp);
}
BENCHMARK(BM_MonitorPassEmpty);

void BM_MonitorPassOneIdleConnection(benchmark::State& state) {
    QNTR::TidewellImp imp(handDriven());
    imp.init(32, nullptr, nullptr, 0xF07, nullptr, 0x206);
    std::intptr_t code = 0;
    QNTR::Connection* connection = imp.createConnection(&code);
    if (connection == nullptr) {
        state.SkipWithError("no connection");
        return;
    }
    runPasses(state, imp);
}
BENCHMARK(BM_MonitorPassOneIdleConnection);

}  // namespace
