// The local port relay against direct UDT, with 1, 4 and 16 sessions, each to the echo camera
// (p2p_test_camera): per session the echo throughput over 10 s and the median and 99th
// percentile round trip of 1 KB messages; and the relay thread's CPU while idle. The bar: 8
// Mbit/s per session (or 90 % of direct UDT where direct UDT itself is slower) and less than
// 5 ms added median round trip.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <udt/udt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "MessageQueue.h"
#include "P2PBenchSupport.h"
#include "ProxyConnection.h"
#include "ProxyManager.h"
#include "testpeers/PeerProcess.h"

namespace {

using namespace p2pbench;

testpeers::PeerProcess& camera() {
    static testpeers::PeerProcess peer({P2P_TEST_CAMERA, "echo"}, {.name = "p2p_test_camera"});
    return peer;
}

// P2P_BENCH_UDT_BUFFER=<bytes> runs with other UDT and UDP buffer sizes, to find the smallest
// that meets the bar.
void applyBufferOverride() {
    if (const char* bytes = std::getenv("P2P_BENCH_UDT_BUFFER"); bytes != nullptr) {
        const int size = std::atoi(bytes);
        setUdtBufferSettings({size, size, size, size});
    }
}

void report(benchmark::State& state, const Results& r) {
    state.counters["Mbit/s/session"] = r.mbitPerSession;
    state.counters["median_Mbit/s"] = r.medianMbit();
    state.counters["max_Mbit/s"] = r.maxMbit();
    state.counters["rtt_median_ms"] = r.medianMs;
    state.counters["rtt_p99_ms"] = r.p99Ms;
    state.counters["udt_buffer"] = udtBufferSettings().udtSendBuffer;
}

void BM_DirectUdt(benchmark::State& state) {
    applyBufferOverride();
    udtStartup();
    for (auto _ : state) {
        std::vector<std::unique_ptr<Pipe>> pipes;
        for (int i = 0; i < state.range(0); ++i) {
            const int s = createUDTConnectSocket(0, htonl(INADDR_LOOPBACK), camera().port(), false, true);
            if (s == -1) {
                state.SkipWithError("UDT connect failed");
                return;
            }
            pipes.push_back(std::make_unique<UdtPipe>(s));
        }
        report(state, measure(pipes));
    }
    udtCleanup();
}

// The relay on its thread, with a stand-in for the client thread that answers each request with
// a UDT connection to the echo camera.
struct RunningRelay {
    MessageQueue inbox;
    MessageQueue outbox;
    ProxyManager relay{&inbox, &outbox};
    std::thread relayThread;
    std::thread clientThread;
    std::atomic<bool> stop{false};
    std::uint16_t port = 0;

    RunningRelay() {
        const int fd = createTCPListenSocket(0);
        port = tcpLocalPort(fd);
        inbox.push(new AppMessage(eAppMessageAddListenSocket, "CAM0000000000001", fd));
        relayThread = std::thread([this] { relay.run(); });
        clientThread = std::thread([this] {
            while (!stop.load()) {
                Message* message = outbox.pop();
                if (message == nullptr) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                const auto* request = static_cast<ManagerMessage*>(message);
                const int s = createUDTConnectSocket(0, htonl(INADDR_LOOPBACK), camera().port(), false, false);
                inbox.push(new P2PMessage(eP2PMessageResponseExternalConnection, request->iSessionID, 443, s));
                delete message;
            }
        });
    }
    ~RunningRelay() {
        stop.store(true);
        clientThread.join();
        relay.stop();
        relayThread.join();
    }
    double relayCpuSeconds() {
        clockid_t id{};
        pthread_getcpuclockid(relayThread.native_handle(), &id);
        timespec ts{};
        clock_gettime(id, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
};

void BM_Relay(benchmark::State& state) {
    applyBufferOverride();
    udtStartup();
    for (auto _ : state) {
        RunningRelay relay;
        std::vector<std::unique_ptr<Pipe>> pipes;
        for (int i = 0; i < state.range(0); ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa.sin_port = htons(relay.port);
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
                state.SkipWithError("player connect failed");
                return;
            }
            auto pipe = std::make_unique<TcpPipe>(fd);
            char first[3];
            // The echo camera returns the service port in front of the player's first byte.
            if (!sendAll(*pipe, "w", 1) || !receiveExactly(*pipe, first, 3)) {
                state.SkipWithError("relay session did not come up");
                return;
            }
            pipes.push_back(std::move(pipe));
        }
        const double cpuBefore = relay.relayCpuSeconds();
        const auto start = Clock::now();
        report(state, measure(pipes));
        state.counters["relay_cpu_%"] =
            100 * (relay.relayCpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - start).count();
        pipes.clear();
    }
    udtCleanup();
}

void BM_RelayIdleCpu(benchmark::State& state) {
    udtStartup();
    for (auto _ : state) {
        RunningRelay relay;
        const double before = relay.relayCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["relay_cpu_ms_per_10s"] = 1000 * (relay.relayCpuSeconds() - before);
    }
    udtCleanup();
}

}  // namespace

BENCHMARK(BM_RelayIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DirectUdt)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Relay)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);
