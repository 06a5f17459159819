// The LAN search over 254 answering addresses: the responder answers one probe from 127.0.0.2
// to 127.0.0.255, each with a whole reply. Per search: the time from the start (the probe) to
// the last reply taken, and the replies lost (expected none). Per reply: the parse, beside a
// plain Python parse of the same datagrams (lan_camera.py --time-parse, reported as a counter).
#include <benchmark/benchmark.h>

#include "DRMSearchClient.h"
#include "DRMSearchTestSupport.h"
#include "LanResponder.h"
#include "MonotonicClock.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace drmtest;

constexpr int kDevices = 254;

std::string hexByte(int value) {
    char out[3];
    std::snprintf(out, sizeof out, "%02x", value);
    return out;
}

std::vector<LanDevice> devices() {
    std::vector<LanDevice> out;
    for (int host = 2; host <= 255; ++host) {
        out.push_back({.from = "127.0.0." + std::to_string(host),
                       .mac = "0a1b2c3d4e" + hexByte(host),
                       .https = 443,
                       .model = "FD9171-HT"});
    }
    return out;
}

// The same replies the responder sends: header, firmware, MAC, address, then the list.
std::vector<Bytes> replies() {
    std::vector<Bytes> out;
    for (int host = 2; host <= 255; ++host) {
        const Bytes mac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, static_cast<std::uint8_t>(host)};
        out.push_back(
            cat({Bytes{0x02, 0x00, 0x00, 0x00, 0x01}, element(1, text("1.0.0")), element(2, mac),
                 element(3, {127, 0, 0, static_cast<std::uint8_t>(host)}),
                 element(4, cat({element(6, port(80)), element(22, port(443)), element(9, text("FD9171-HT"))}))}));
    }
    return out;
}

void BM_SearchOver254Addresses(benchmark::State& state) {
    LanResponder responder(devices());
    QNTR::MonotonicClock::ManualMonotonicClock clock;
    double lost = 0;
    double totalMs = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t taken = 0;
        std::chrono::steady_clock::time_point last{};
        bool ended = false;
        std::size_t found = 0;
        DRMSearchSettings settings;
        settings.address = "127.0.0.1";
        settings.port = responder.port();
        settings.onReply = [&](std::size_t count) {
            const std::lock_guard lock(mutex);
            taken = count;
            last = std::chrono::steady_clock::now();
            changed.notify_all();
        };
        DRMSearch search(settings);
        const auto start = std::chrono::steady_clock::now();
        search.searchStart([&](DRMSearchResult result) {
            const std::lock_guard lock(mutex);
            ended = true;
            found = result.devicemap.size();
            changed.notify_all();
        });
        {
            // Lost replies never come: wait for all of them, at most 2 s of real time.
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(2), [&] { return taken >= kDevices; });
        }
        clock.advance(5000);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended; });
        const double ms = std::chrono::duration<double, std::milli>(last - start).count();
        state.SetIterationTime(ms / 1000.0);
        totalMs += ms;
        lost += kDevices - static_cast<double>(found);
    }
    state.counters["probe_to_last_reply_ms"] = benchmark::Counter(totalMs, benchmark::Counter::kAvgIterations);
    state.counters["replies_lost"] = benchmark::Counter(lost, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SearchOver254Addresses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ParseReply(benchmark::State& state) {
    const std::vector<Bytes> datagrams = replies();
    std::size_t next = 0;
    for (auto _ : state) {
        TDRMMessageInfo info{};
        benchmark::DoNotOptimize(DRM_ParseMessageInfo(datagrams[next], &info));
        benchmark::DoNotOptimize(info);
        next = next + 1 == datagrams.size() ? 0 : next + 1;
    }
    // The plain Python parse of the same datagrams, for comparison.
    ScenarioFile scenario(devices());
    const std::string command = testpeers::python() + " " + testpeers::peerScript("lan_camera.py") + " --time-parse " +
                                scenario.path() + " --rounds 200";
    double pythonNs = 0;
    if (FILE* pipe = ::popen(command.c_str(), "r"); pipe != nullptr) {
        char line[128] = "";
        if (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::sscanf(line, "PARSE %lf", &pythonNs);
        }
        ::pclose(pipe);
    }
    state.counters["python_ns_per_reply"] = pythonNs;
}
BENCHMARK(BM_ParseReply);

}  // namespace
