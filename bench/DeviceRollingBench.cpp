// The device-rolling engine with 200 cloud devices whose LAN routes answer on 127.0.0.2 (the route
// fixture, every other route refusing): the time from 200 force-1 requests to the 200th report
// against the request pacing floor (200 x 50 ms), one keep-alive cycle over the 200 live routes
// (wall time and the engine thread's CPU; the bar is 5 s of wall time, well inside the 30 s
// period; the cycle ends when the fixture has read the 200th keep-alive request), and the same 200 requests while the register server takes 1 s per call (reported
// only: the blocking call serialises the requests). Prints a small table at the end.
#include <benchmark/benchmark.h>

#include "DeviceClientLog.h"
#include "DeviceRolling.h"
#include "ScriptedP2PAccess.h"
#include "TLSPinStore.h"
#include "TidewellLog.h"
#include "testpeers/RouteFixture.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// When the engine's first keep-alive line was logged, seen through the log's hook.
std::mutex gKeepAliveMutex;
std::optional<Clock::time_point> gFirstKeepAlive;

void watchKeepAlive(const char* tag, int, const char* format, va_list args) {
    if (std::string_view(tag) != "device client")
        return;
    char line[64];
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard lock(gKeepAliveMutex);
    if (!gFirstKeepAlive && std::string_view(line).rfind("Do keep alive", 0) == 0)
        gFirstKeepAlive = Clock::now();
}

constexpr int kDevices = 200;

std::string deviceID(int i) {
    char id[17];
    std::snprintf(id, sizeof id, "BENCH%011d", i);
    return id;
}

struct Row {
    std::string what;
    double wallMs = 0;
    double cpuMs = -1;
    std::string note;
};
std::vector<Row>& rows() {
    static std::vector<Row> r;
    return r;
}

double cpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Counts reports; the engine's thread CPU clock is taken when it starts.
struct Engine {
    std::mutex mutex;
    std::condition_variable changed;
    int ok = 0;
    int other = 0;
    std::atomic<bool> haveClock{false};
    clockid_t clock{};
    void* handle = nullptr;

    static void callback(void* user, int status, const devices::t_device_rolling_camera_info*, const char*) {
        auto* self = static_cast<Engine*>(user);
        std::lock_guard lock(self->mutex);
        (status == devices::eStatusOK ? self->ok : self->other) += 1;
        self->changed.notify_all();
    }
    bool waitForReports(int count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return ok + other >= count; });
    }

    void start(devices::DeviceRollingSettings settings) {
        settings.startThread = [this](std::function<void()> body) {
            std::thread t(std::move(body));
            if (pthread_getcpuclockid(t.native_handle(), &clock) == 0)
                haveClock = true;
            return t;
        };
        if (devices::DeviceRolling_Init(&handle, &Engine::callback, this, "192.0.2.10", 8443, 0,
                                        "/cgi-bin/viewer/getparam.cgi", "system_hostname&system_info_deviceid",
                                        settings) != 0)
            throw std::runtime_error("the engine did not start");
    }
    ~Engine() { devices::DeviceRolling_Release(&handle); }
};

struct Setup {
    testpeers::RouteFixture fixture;
    std::shared_ptr<rollingtest::ScriptedP2PAccess> access = std::make_shared<rollingtest::ScriptedP2PAccess>();

    Setup() : fixture(options()) {
        QNTR::TLSPinStore::instance().clear();
        for (int i = 0; i < kDevices; ++i)
            access->setCamera(deviceID(i), rollingtest::cameraOnFixture(fixture, deviceID(i)));
    }
    static testpeers::RouteFixtureOptions options() {
        testpeers::RouteFixtureOptions o;
        o.routes = {{"lan", "echo"}, {"public", "status:404"}, {"tunnel", "status:404"}, {"relay", "status:404"}};
        o.lifetimeSeconds = 900;
        return o;
    }
    std::size_t keepAlives() const {
        std::size_t n = 0;
        for (const auto& r : fixture.requestsTo("lan"))
            n += r.target.find("system_info_serialnumber&system_info_deviceid") != std::string::npos;
        return n;
    }
};

// 200 force-1 requests to the 200th report, then (first run only) one keep-alive cycle.
void runRequests(benchmark::State& state, std::chrono::milliseconds registerDelay, const char* label) {
    for (auto _ : state) {
        Setup setup;
        setup.access->setQueryDelay(registerDelay);
        Engine engine;
        devices::DeviceRollingSettings settings;
        settings.p2p = setup.access;
        const bool keepAlive = registerDelay.count() == 0;
        // The engine's own periods: the first keep-alive 60 s after the start, when every device
        // has its route.
        if (!keepAlive)
            settings.firstKeepAliveDelay = 1h;
        const auto begin = Clock::now();
        engine.start(settings);
        for (int i = 0; i < kDevices; ++i)
            devices::DeviceRolling_UpdateInfo(engine.handle, deviceID(i).c_str(), "", "", nullptr, 1);
        const bool all = engine.waitForReports(kDevices, 600s);
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        state.SetIterationTime(wall / 1e3);
        rows().push_back({label, wall, engine.haveClock ? cpuMs(engine.clock) : -1,
                          (all ? "" : "incomplete; ") + std::to_string(engine.ok) + " routes, floor " +
                              std::to_string(kDevices * 50) + " ms"});

        if (keepAlive && all) {
            // The cycle starts with the engine's first keep-alive line and ends when the fixture has
            // read the 200th keep-alive request.
            {
                std::lock_guard lock(gKeepAliveMutex);
                gFirstKeepAlive.reset();
            }
            const TidewellLogHook previous = TidewellLog_SetHook(&watchKeepAlive);
            std::optional<Clock::time_point> first;
            double cpuBefore = -1;
            const std::size_t before = setup.keepAlives();
            while (true) {
                {
                    std::lock_guard lock(gKeepAliveMutex);
                    first = gFirstKeepAlive;
                    if (first)
                        break;
                }
                if (engine.haveClock)
                    cpuBefore = cpuMs(engine.clock);
                std::this_thread::sleep_for(1ms);
            }
            while (setup.keepAlives() < before + kDevices && Clock::now() - *first < 30s)
                std::this_thread::sleep_for(20ms);
            const auto end = Clock::now();
            std::this_thread::sleep_for(300ms);  // the last answers are handled
            const double cpu = engine.haveClock && cpuBefore >= 0 ? cpuMs(engine.clock) - cpuBefore : -1;
            const double cycle = std::chrono::duration<double, std::milli>(end - *first).count();
            rows().push_back({"keep-alive cycle, 200 LAN routes", cycle, cpu,
                              std::to_string(setup.keepAlives() - before) + " keep-alives; bar 5000 ms"});
            state.counters["keepalive_ms"] = cycle;
            TidewellLog_SetHook(previous);
        }
    }
}

void BM_RollingRequests(benchmark::State& state) {
    runRequests(state, 0ms, "200 force-1 requests to the 200th report");
}
void BM_RollingRequestsSlowRegisterServer(benchmark::State& state) {
    runRequests(state, 1000ms, "the same, register server 1 s per call");
}

BENCHMARK(BM_RollingRequests)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RollingRequestsSlowRegisterServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%-44s %12s %12s  %s\n", "device rolling, 200 devices", "wall ms", "engine CPU ms", "");
    for (const Row& r : rows()) {
        char cpu[32] = "-";
        if (r.cpuMs >= 0)
            std::snprintf(cpu, sizeof cpu, "%.1f", r.cpuMs);
        std::printf("%-44s %12.1f %12s  %s\n", r.what.c_str(), r.wallMs, cpu, r.note.c_str());
    }
    return 0;
}
