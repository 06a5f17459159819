// The P2P proxy facade on loopback, with the P2P server fixture (testpeers/p2p_server.py) and
// the camera fixture (p2p_test_camera camera) relaying to a TCP echo service of this process:
// - the idle cost with three P2P servers and no camera: CPU time and voluntary context switches
//   per second of the relay and client threads, from /proc (P2P_BENCH_IDLE_SECONDS, default 60;
//   the bar is under 0.1 % of one core);
// - the time from a player's connect to its first byte back through a new hole (invitation,
//   punch, UDT connect, the camera's connection to the service), on loopback and between the
//   kernel NATs of testpeers/natlab.py (the run moves into a private network namespace first;
//   that case is skipped with the reason where one cannot be made);
// - the relay table of p2p_relay_bench (1, 4 and 16 sessions: echo throughput, 1 KB round
//   trips) through the whole facade and the open hole, each count run right after the same
//   count of direct UDT sessions to the echo camera (p2p_test_camera echo), and at the end a
//   table of every session's rate beside direct UDT's equal share (its total over the sessions).
//   The bar: every session through the facade gets at least 90 % of that share.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "P2PBenchSupport.h"
#include "P2PProxy.h"
#include "P2PTestKey.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/PrivateNetwork.h"

namespace {

using namespace p2pbench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string& sharedKey() { return p2ptest::testKey(); }

const std::string& keyFile() {
    static const std::string path = [] {
        const fs::path file = fs::temp_directory_path() / ("p2p-proxy-bench-key-" + std::to_string(::getpid()));
        std::ofstream(file) << sharedKey();
        return file.string();
    }();
    return path;
}

// launcher goes in front of a command (nsenter into a namespace of the NAT lab).
testpeers::PeerProcess startP2PServer(const std::string& host, const char* invite,
                                      std::vector<std::string> launcher = {}) {
    launcher.insert(launcher.end(), {testpeers::python(), testpeers::peerScript("p2p_server.py"), "--key-file",
                                     keyFile(), "--host", host, "--invite", invite, "--lifetime", "600"});
    return testpeers::PeerProcess(launcher, {.name = "p2p_server " + host, .stopGrace = 2s});
}

testpeers::PeerProcess startCamera(const std::string& host, std::uint16_t port, std::vector<std::string> launcher = {},
                                   const char* bindIP = "127.0.0.5") {
    launcher.insert(launcher.end(), {P2P_TEST_CAMERA, "camera", host, std::to_string(port), bindIP, "127.0.0.1"});
    return testpeers::PeerProcess(launcher, {.name = "p2p_test_camera camera"});
}

int connectPlayer(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A TCP echo service on 127.0.0.1, one thread per connection, for the camera fixture to reach.
class EchoService {
public:
    EchoService() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        ::listen(fd_, 64);
        socklen_t length = sizeof(sa);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0 || stopping_.load()) {
                    if (c >= 0) {
                        ::close(c);
                    }
                    return;
                }
                std::thread([c] {
                    const int on = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
                    std::vector<char> buffer(64 * 1024);
                    for (;;) {
                        const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
                        if (n <= 0 || ::send(c, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                            break;
                        }
                    }
                    ::close(c);
                }).detach();
            }
        });
    }
    ~EchoService() {
        // A blocked accept does not wake when its socket is shut down: a last connection does.
        stopping_.store(true);
        const int waker = connectPlayer(port_);
        thread_.join();
        if (waker >= 0) {
            ::close(waker);
        }
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

t_P2PCameraInfo cameraRecord(const testpeers::PeerProcess& server, const std::string& serverHost,
                             std::uint16_t servicePort) {
    t_P2PCameraInfo info{};
    std::snprintf(info.cameraID, sizeof(info.cameraID), "%s", "0002D1A0B0C0");
    info.lanIP = inet_addr("192.168.1.20");
    info.lanHTTPPort = servicePort;
    info.lanRTSPPort = servicePort;
    info.lanHTTPSPort = servicePort;
    info.p2pServerIP = inet_addr(serverHost.c_str());
    info.p2pServerPort = server.port();
    info.p2pCameraIP = inet_addr("127.0.0.5");
    info.p2pCameraPort = 40000;
    return info;
}

// A started proxy with the camera fixture added (invited through a P2P server on 127.0.0.2),
// whose service is the echo service; no hole yet.
struct CameraThroughProxy {
    explicit CameraThroughProxy(const EchoService& echo)
        : server(startP2PServer("127.0.0.2", "accept")), camera(startCamera("127.0.0.2", server.port())) {
        proxy.start();
        const t_P2PCameraInfo record = cameraRecord(server, "127.0.0.2", echo.port());
        port = proxy.addCamera(&record);
    }
    testpeers::PeerProcess server;
    testpeers::PeerProcess camera;
    P2PViewerProxy proxy{nullptr, 1, sharedKey()};
    std::uint16_t port = 0;
};

// One player's echo of a byte through the camera port: true when it came back.
bool firstByte(std::uint16_t port) {
    const int fd = connectPlayer(port);
    if (fd < 0) {
        return false;
    }
    TcpPipe pipe(fd);
    char back = 0;
    return sendAll(pipe, "w", 1) && receiveExactly(pipe, &back, 1) && back == 'w';
}

// ---- idle cost ---------------------------------------------------------------------------------

struct ThreadSample {
    double cpuSeconds = 0;
    long long voluntarySwitches = 0;
};

// The threads of this process with the given name (comm), by task ID.
std::map<int, ThreadSample> sampleThreads(const std::vector<std::string>& names) {
    std::map<int, ThreadSample> samples;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::ifstream(entry.path() / "comm") >> comm;
        if (std::find(names.begin(), names.end(), comm) == names.end()) {
            continue;
        }
        ThreadSample sample;
        // schedstat's first field is the time on a CPU in nanoseconds (stat's ticks are 10 ms).
        long long onCpuNs = 0;
        std::ifstream(entry.path() / "schedstat") >> onCpuNs;
        sample.cpuSeconds = static_cast<double>(onCpuNs) / 1e9;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                sample.voluntarySwitches = std::stoll(line.substr(line.find(':') + 1));
            }
        }
        samples[std::stoi(entry.path().filename().string())] = sample;
    }
    return samples;
}

void BM_ProxyIdle(benchmark::State& state) {
    const char* env = std::getenv("P2P_BENCH_IDLE_SECONDS");
    const int seconds = env != nullptr ? std::atoi(env) : 60;
    std::vector<testpeers::PeerProcess> servers;
    t_P2PServerList list{};
    for (int i = 0; i < 3; ++i) {
        const std::string host = "127.0.0." + std::to_string(2 + i);
        servers.push_back(startP2PServer(host, "silent"));
        list.servers[i] = {inet_addr(host.c_str()), servers.back().port()};
    }
    list.count = 3;
    for (auto _ : state) {
        P2PViewerProxy proxy(&list, 1, sharedKey());
        if (proxy.start() != 0) {
            state.SkipWithError("the proxy did not start");
            return;
        }
        std::this_thread::sleep_for(1s);  // the first prediction cycle
        const auto before = sampleThreads({"p2p-relay", "p2p-client"});
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const auto after = sampleThreads({"p2p-relay", "p2p-client"});
        proxy.stop();
        if (before.size() != 2 || after.size() != 2) {
            state.SkipWithError("the two worker threads were not found in /proc");
            return;
        }
        double cpu = 0;
        long long switches = 0;
        for (const auto& [tid, sample] : after) {
            cpu += sample.cpuSeconds - before.at(tid).cpuSeconds;
            switches += sample.voluntarySwitches - before.at(tid).voluntarySwitches;
        }
        state.counters["seconds"] = seconds;
        state.counters["cpu_ms"] = 1000 * cpu;
        state.counters["switches"] = static_cast<double>(switches);
        state.counters["cpu_%_of_core"] = 100 * cpu / seconds;
        state.counters["wakeups_per_s"] = static_cast<double>(switches) / seconds;
    }
}

// ---- first byte through a new hole -------------------------------------------------------------

void BM_FirstByteThroughNewHole(benchmark::State& state) {
    EchoService echo;
    for (auto _ : state) {
        const CameraThroughProxy path(echo);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = firstByte(path.port);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("no byte came back through the hole");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}

// ---- first byte through a new hole between kernel NATs --------------------------------------------

// The viewer (this process) behind NAT V, the P2P server in the "internet", the camera fixture and
// python3 -m http.server behind NAT C (testpeers/natlab.py). The first byte is the start of the
// HTTP answer to "GET /".
void BM_FirstByteThroughNatHole(benchmark::State& state) {
    if (!testpeers::privateNetwork().ready) {
        state.SkipWithError(("no private network namespace: " + testpeers::privateNetwork().reason).c_str());
        return;
    }
    testpeers::PeerProcess lab({testpeers::python(), testpeers::peerScript("natlab.py"), "--lifetime", "600"},
                               {.name = "natlab", .stopGrace = 2s});
    auto inside = [&](const std::string& name) {
        return std::vector<std::string>{"nsenter", "-t", testpeers::outputLineValue(lab.stdoutText(), "NS " + name),
                                        "-n"};
    };
    static const char* const kWebScript =
        "\"$1\" -u -m http.server --bind 127.0.0.1 0 2>&1 | while IFS= read -r line; do "
        "case \"$line\" in \"Serving HTTP on \"*) p=${line#* port }; printf 'READY %s\\n' \"${p%% *}\";; esac; done";
    std::vector<std::string> web = inside("camera");
    web.insert(web.end(), {"/bin/sh", "-c", kWebScript, "http.server", testpeers::python()});
    testpeers::PeerProcess service(web, {.name = "python3 -m http.server", .stopGrace = 2s});
    for (auto _ : state) {
        testpeers::PeerProcess server = startP2PServer("192.0.2.10", "accept", inside("internet"));
        testpeers::PeerProcess camera = startCamera("192.0.2.10", server.port(), inside("camera"), "0.0.0.0");
        t_P2PServerList list{};
        list.servers[0] = {inet_addr("192.0.2.10"), server.port()};
        list.count = 1;
        P2PViewerProxy proxy(&list, 1, sharedKey());
        proxy.start();
        const t_P2PCameraInfo record = cameraRecord(server, "192.0.2.10", service.port());
        const std::uint16_t port = proxy.addCamera(&record);
        const auto start = std::chrono::steady_clock::now();
        const int fd = connectPlayer(port);
        bool ok = false;
        if (fd >= 0) {
            TcpPipe pipe(fd);
            char first = 0;
            const char request[] = "GET / HTTP/1.0\r\n\r\n";
            ok = sendAll(pipe, request, sizeof(request) - 1) && receiveExactly(pipe, &first, 1) && first == 'H';
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("no answer came back through the hole");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}

// ---- the relay table through the facade ----------------------------------------------------------

struct RateRow {
    long sessions = 0;
    Results direct;
    Results facade;
    bool hasDirect = false;
    bool hasFacade = false;
};

std::vector<RateRow>& rateRows() {
    static std::vector<RateRow> rows;
    return rows;
}

RateRow& rateRow(long sessions) {
    auto& rows = rateRows();
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const RateRow& r) { return r.sessions == sessions; });
    if (it != rows.end()) {
        return *it;
    }
    RateRow row;
    row.sessions = sessions;
    rows.push_back(row);
    return rows.back();
}

void reportRates(benchmark::State& state, const Results& r) {
    state.counters["min_Mbit/s"] = r.minMbit();
    state.counters["median_Mbit/s"] = r.medianMbit();
    state.counters["max_Mbit/s"] = r.maxMbit();
    state.counters["total_Mbit/s"] = r.totalMbit();
    state.counters["rtt_median_ms"] = r.medianMs;
    state.counters["rtt_p99_ms"] = r.p99Ms;
}

void printRateTable() {
    if (rateRows().empty()) {
        return;
    }
    std::printf("\nEcho throughput per session, Mbit/s (share: direct UDT's total over the sessions; bar 90 %%)\n");
    std::printf("%8s  %-7s %7s %7s %7s %8s %7s %8s  %s\n", "sessions", "path", "min", "median", "max", "total", "share",
                "min/shr", "each session");
    for (const RateRow& row : rateRows()) {
        const double share = row.hasDirect ? row.direct.totalMbit() / static_cast<double>(row.sessions) : 0;
        auto line = [&](const char* path, const Results& r) {
            std::printf("%8ld  %-7s %7.1f %7.1f %7.1f %8.1f %7.1f %7.0f%%  %s\n", row.sessions, path, r.minMbit(),
                        r.medianMbit(), r.maxMbit(), r.totalMbit(), share, share > 0 ? 100 * r.minMbit() / share : 0.0,
                        r.allMbit().c_str());
        };
        if (row.hasDirect) {
            line("direct", row.direct);
        }
        if (row.hasFacade) {
            line("facade", row.facade);
        }
    }
    std::fflush(stdout);
}

testpeers::PeerProcess& echoCamera() {
    static testpeers::PeerProcess peer({P2P_TEST_CAMERA, "echo"}, {.name = "p2p_test_camera echo"});
    return peer;
}

// Direct UDT sessions to the echo camera, each on a socket of its own, as p2p_relay_bench makes
// them: what the same machine reaches at the same moment without the facade.
void BM_DirectUdt(benchmark::State& state) {
    udtStartup();
    for (auto _ : state) {
        std::vector<std::unique_ptr<Pipe>> pipes;
        for (int i = 0; i < state.range(0); ++i) {
            const int s = createUDTConnectSocket(0, htonl(INADDR_LOOPBACK), echoCamera().port(), false, true);
            if (s == -1) {
                state.SkipWithError("UDT connect failed");
                break;
            }
            pipes.push_back(std::make_unique<UdtPipe>(s));
        }
        if (pipes.size() != static_cast<std::size_t>(state.range(0))) {
            break;
        }
        const Results r = measure(pipes);
        reportRates(state, r);
        RateRow& row = rateRow(state.range(0));
        row.direct = r;
        row.hasDirect = true;
    }
    udtCleanup();
}

void BM_FacadeRelay(benchmark::State& state) {
    EchoService echo;
    const CameraThroughProxy path(echo);
    const std::uint16_t port = path.port;
    if (!firstByte(port)) {
        state.SkipWithError("the hole did not open");
        return;
    }
    for (auto _ : state) {
        std::vector<std::unique_ptr<Pipe>> pipes;
        for (int i = 0; i < state.range(0); ++i) {
            const int fd = connectPlayer(port);
            if (fd < 0) {
                state.SkipWithError("player connect failed");
                return;
            }
            auto pipe = std::make_unique<TcpPipe>(fd);
            char back = 0;
            if (!sendAll(*pipe, "w", 1) || !receiveExactly(*pipe, &back, 1)) {
                state.SkipWithError("relay session did not come up");
                return;
            }
            pipes.push_back(std::move(pipe));
        }
        const Results r = measure(pipes);
        reportRates(state, r);
        RateRow& row = rateRow(state.range(0));
        row.facade = r;
        row.hasFacade = true;
    }
}

}  // namespace

BENCHMARK(BM_ProxyIdle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FirstByteThroughNewHole)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstByteThroughNatHole)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
// Each count through the facade right after the same count of direct UDT, so that both meet the
// same load of the machine.
BENCHMARK(BM_DirectUdt)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FacadeRelay)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DirectUdt)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FacadeRelay)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_DirectUdt)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FacadeRelay)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

// The whole run moves into a private network namespace first (before any thread), where the NAT
// lab can be built without touching the host; loopback works there as outside.
int main(int argc, char** argv) {
    testpeers::enterPrivateNetwork();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printRateTable();
    benchmark::Shutdown();
    return 0;
}
