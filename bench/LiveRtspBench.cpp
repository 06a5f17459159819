// Live RTSP through the public function API against the GStreamer RTSP server (testpeers), side
// by side with two other RTSP clients measured in the same run on the same stream:
//   ffmpeg:   ffmpeg -rtsp_transport tcp -i URL -c copy -f null -
//   gst:      gst-launch-1.0 rtspsrc protocols=tcp location=URL ! rtph264depay ! h264parse ! fakesink
//
// cpu/<client>/connections:N  N simultaneous connections to /h264hd (1920x1080, 30 fps, about
//   8 Mbit/s H.264) for a fixed stretch of wall time (TIDEWELL_LIVE_BENCH_SECONDS, default 15),
//   whole frames received and nothing decoded. Counters: cpu_ms_per_min (user+sys CPU of the
//   client per minute of stream, all N streams together, over the client's whole life),
//   steady_cpu_ms_per_min (the same from 3 s into the stream until its end, start-up and
//   probing left out), cpu_ms_per_stream_min, frames, bytes (of frame payload) and the
//   received rate. Ours is this process's getrusage from the connects to the stop reports (the
//   server is a child process and not counted); each peer is one process per connection, read from /proc/<pid>/stat while it
//   runs and with wait4 after SIGINT, so its whole-life figure includes start-up and shut-down.
//   Ours also reports steady_user_ms_per_min and steady_sys_ms_per_min (the kernel's share:
//   socket reads, wake-ups), and copies_per_payload_byte: the bytes the packet parsers copied on
//   the way from the receive buffer to the frame blocks, per RTP payload byte they took (the
//   parsers' own counters, added to the process totals when the stop deletes them; the aim is
//   one). ffmpeg's rows carry ours_over_ffmpeg: our steady CPU over ffmpeg's for the same
//   number of connections, measured just before.
//   Wake-ups: wakeups_per_s is the context switches (voluntary and not) per second of the steady
//   stretch, of every thread of the client (for the peers, of all their processes together);
//   ours also gives wakeups_per_s/<thread name> for each of its threads that switched at all,
//   threads of one name added up (the library's Worker, its monitor, the bench's own thread).
// first_frame/<client>/<mount>  from the start of the connection to the first video frame (the
//   manual time; first_frame_ms the same in ms). Ours is Tidewell_Connect to the first media
//   callback; a peer's is its process start to the first frame it writes out (ffmpeg's framecrc
//   line, gst's fakesink message), so it includes loading the program. The server starts a new
//   pipeline for every client, so each begins with a key frame.
//
// To count frames and bytes, gst runs with -v and fakesink silent=false (one line per frame on
// a memory file; a few ms of CPU over the stretch) and ffmpeg with -nostats (its final report is
// still printed).
#include "Tidewell.h"

#include "PacketParser.h"
#include "testpeers/RtspServer.h"

#include "BenchChild.h"
#include "BenchRtspServer.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kHDMount = "/h264hd";
// Every codec the RTSP path can deliver.
constexpr std::uint32_t kAllMedia = 0xFF1F;
// A model of the RTSP-only family: straight to RTSP, no device probe.
constexpr const char* kServerType = "Dunmore-QAK1";
constexpr auto kFirstFrameWait = 15s;
constexpr auto kStopWait = 10s;
constexpr int kLatencyIterations = 5;
// The steady-state counters leave out the first seconds of each stream (start-up, probing).
constexpr double kWarmUpSeconds = 3.0;

double streamSeconds() {
    return benchsupport::secondsFromEnvironment("TIDEWELL_LIVE_BENCH_SECONDS", kWarmUpSeconds + 2.0, 15.0);
}

using benchsupport::processCpuSeconds;
using benchsupport::seconds;

// User and system CPU of this process apart.
struct CpuSplit {
    double user = 0.0;
    double system = 0.0;
};

CpuSplit processCpuSplit() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6,
            static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6};
}

// Context switches (voluntary and involuntary) of every thread of a process ("self" or a pid), by
// thread name; threads of one name are added up.
std::map<std::string, std::uint64_t> threadSwitches(const std::string& pid) {
    std::map<std::string, std::uint64_t> switches;
    const std::string tasks = "/proc/" + pid + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return switches;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const std::string task = tasks + "/" + entry->d_name;
        std::string name = "?";
        if (std::FILE* file = std::fopen((task + "/comm").c_str(), "r")) {
            char buffer[64] = {};
            if (std::fgets(buffer, sizeof buffer, file) != nullptr) {
                name = buffer;
                while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
                    name.pop_back();
            }
            std::fclose(file);
        }
        std::FILE* file = std::fopen((task + "/status").c_str(), "r");
        if (file == nullptr) {
            continue;
        }
        char line[256];
        std::uint64_t count = 0;
        while (std::fgets(line, sizeof line, file) != nullptr) {
            unsigned long long value = 0;
            if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &value) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %llu", &value) == 1) {
                count += value;
            }
        }
        std::fclose(file);
        switches[name] += count;
    }
    closedir(dir);
    return switches;
}

// Per second between two readings, per thread name (threads that came or went count from zero).
std::map<std::string, double> switchesPerSecond(const std::map<std::string, std::uint64_t>& before,
                                                const std::map<std::string, std::uint64_t>& after, double seconds) {
    std::map<std::string, double> rates;
    for (const auto& [name, count] : after) {
        const auto old = before.find(name);
        const std::uint64_t start = old != before.end() && old->second <= count ? old->second : 0;
        rates[name] = static_cast<double>(count - start) / seconds;
    }
    return rates;
}

// Steady CPU ms per stream-minute of our run, by connection count, for ffmpeg's row after it.
std::map<int, double>& oursSteadyPerStream() {
    static std::map<int, double> figures;
    return figures;
}

// Waits until `parsers` more packet parsers have ended since `before` (the connections delete
// theirs after the stop report, on their own threads) and returns the counters they added.
std::optional<QNTR::t_PacketParserCopyCounters> endedParserCopies(const QNTR::t_PacketParserCopyCounters& before,
                                                                  int parsers) {
    const Clock::time_point deadline = Clock::now() + kStopWait;
    while (Clock::now() < deadline) {
        const QNTR::t_PacketParserCopyCounters now = QNTR::PacketParser::copyTotals();
        if (now.parsers - before.parsers >= static_cast<std::uint64_t>(parsers)) {
            return QNTR::t_PacketParserCopyCounters{now.payloadBytes - before.payloadBytes,
                                                    now.copiedBytes - before.copiedBytes, now.parsers - before.parsers};
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// ---- The server: started once, on first use, from the main thread --------------------------

testpeers::RtspServer& server() { return benchsupport::rtspServer(); }

// ---- Our side: the function API ---------------------------------------------------------------

// What one connection received. Kept until the process ends: the library's monitor frees a
// deleted connection later, and a late callback must still find its context.
struct Receiver {
    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> bytes{0};
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Clock::time_point> firstFrame;
    bool stopped = false;
    std::string statuses;

    static std::intptr_t onStatus(void* context, std::uint32_t code, std::uintptr_t value1, std::uintptr_t) {
        auto* self = static_cast<Receiver*>(context);
        {
            std::lock_guard<std::mutex> guard(self->lock);
            self->statuses += ' ';
            self->statuses += std::to_string(code);
            if (code == kTidewellStatusStopped) {
                self->statuses += '(';
                self->statuses += std::to_string(value1);
                self->statuses += ')';
                self->stopped = true;
            }
        }
        self->changed.notify_all();
        return 0;
    }
    static std::intptr_t onMedia(void* context, TMediaDataPacketInfo* info) {
        auto* self = static_cast<Receiver*>(context);
        if (info->mediaType > 254) {
            return 0;  // not video
        }
        self->bytes.fetch_add(info->payloadLength, std::memory_order_relaxed);
        if (self->frames.fetch_add(1, std::memory_order_relaxed) == 0) {
            {
                std::lock_guard<std::mutex> guard(self->lock);
                self->firstFrame = Clock::now();
            }
            self->changed.notify_all();
        }
        return 0;
    }
    bool waitFirstFrame() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kFirstFrameWait, [&] { return firstFrame.has_value() || stopped; }) &&
               firstFrame.has_value();
    }
    bool waitStopped() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kStopWait, [&] { return stopped; });
    }
    std::string describe() {
        std::lock_guard<std::mutex> guard(lock);
        return "statuses:" + statuses + ", frames " + std::to_string(frames.load());
    }
};

TTidewellHandle library() {
    static TTidewellHandle handle = [] {
        TTidewellHandle created = nullptr;
        if (Tidewell_Initial(&created, 32, &Receiver::onStatus, &Receiver::onMedia, kAllMedia, nullptr,
                             kTidewellAPIVersion) != kTidewellOk) {
            throw std::runtime_error("Tidewell_Initial failed");
        }
        return created;
    }();
    return handle;
}

Receiver& newReceiver() {
    static auto* kept = new std::deque<Receiver>();  // never freed, see Receiver
    return kept->emplace_back();
}

// One connection over RTSP-over-TCP to a mount of the server.
class Connection {
public:
    Connection(const std::string& mount, Receiver& receiver) : receiver_(receiver) {
        if (Tidewell_CreateConnection(library(), &connection_) != kTidewellOk) {
            throw std::runtime_error("Tidewell_CreateConnection failed");
        }
        const std::uint16_t port = server().port();
        TConnectionOption option{};
        option.serverType = kServerType;
        option.host = "127.0.0.1";
        option.user = "";
        option.password = "";
        option.protocol = kTidewellTransportTCP;
        option.mediaMode = 2;
        option.port = port;
        option.statusCallback = &Receiver::onStatus;
        option.mediaCallback = &Receiver::onMedia;
        option.statusContext = &receiver;
        option.mediaContext = &receiver;
        option.flags = kTidewellOptPort | kTidewellOptMediaMode | kTidewellOptStatusCallback |
                       kTidewellOptMediaCallback | kTidewellOptStatusContext | kTidewellOptMediaContext;
        if (Tidewell_SetConnectionOption(connection_, &option) != kTidewellOk ||
            Tidewell_SetParameter(connection_, kTidewellParamRTSPPort, port, 0) != kTidewellOk ||
            Tidewell_SetURL(connection_, mount.c_str(), nullptr) != kTidewellOk) {
            Tidewell_DeleteConnection(library(), &connection_);
            throw std::runtime_error("the connection refused its options");
        }
    }
    ~Connection() {
        if (connection_ != nullptr) {
            stop();
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connect() { return Tidewell_Connect(connection_) == kTidewellOk; }
    // Disconnects, waits for the stop report and deletes; false when no stop came.
    bool stop() {
        Tidewell_Disconnect(connection_);
        const bool stopped = receiver_.waitStopped();
        Tidewell_DeleteConnection(library(), &connection_);
        return stopped;
    }

private:
    Receiver& receiver_;
    TTidewellConnection connection_ = nullptr;
};

// ---- The peers: ffmpeg and gst-launch as child processes ------------------------------------

using benchsupport::Child;

std::string url(const std::string& mount) { return server().url(mount); }

// ffmpeg's final report: "frame=  450 ..." and "video:14820kB".
void readFfmpegCounts(const std::string& text, std::uint64_t& frames, std::uint64_t& bytes) {
    const std::size_t frame = text.rfind("frame=");
    if (frame != std::string::npos) {
        frames += std::strtoull(text.c_str() + frame + 6, nullptr, 10);
    }
    const std::size_t video = text.rfind("video:");
    if (video != std::string::npos) {
        bytes += std::strtoull(text.c_str() + video + 6, nullptr, 10) * 1024;
    }
}

// gst-launch -v with fakesink silent=false: "last-message = chain ... (33154 bytes, dts: ...".
void readGstCounts(const std::string& text, std::uint64_t& frames, std::uint64_t& bytes) {
    constexpr std::string_view marker = "last-message = chain";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t open = text.find(") (", at);
        const std::size_t end = text.find('\n', at);
        if (open == std::string::npos || open > end)
            continue;
        ++frames;
        bytes += std::strtoull(text.c_str() + open + 3, nullptr, 10);
    }
}

std::vector<std::string> ffmpegStream(const std::string& target) {
    return {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-rtsp_transport", "tcp", "-i", target, "-c",
            "copy",   "-f",       "null",         "-"};
}

std::vector<std::string> gstStream(const std::string& target) {
    return {"gst-launch-1.0", "-v", "-e",        "rtspsrc", "protocols=tcp", "location=" + target, "!",
            "rtph264depay",   "!",  "h264parse", "!",       "fakesink",      "silent=false"};
}

// ---- The measurements ------------------------------------------------------------------------

// cpu_ms_per_min covers the clients' whole lives (start-up and shut-down included);
// steady_cpu_ms_per_min only the stretch from kWarmUpSeconds into the stream to its end.
void setStreamCounters(benchmark::State& state, double cpuSeconds, double wallSeconds, double steadyCpuSeconds,
                       double steadySeconds, int connections, std::uint64_t frames, std::uint64_t bytes) {
    const double perMinute = cpuSeconds * 1000.0 * 60.0 / wallSeconds;
    state.counters["cpu_ms_per_min"] = perMinute;
    state.counters["steady_cpu_ms_per_min"] = steadyCpuSeconds * 1000.0 * 60.0 / steadySeconds;
    state.counters["cpu_ms_per_stream_min"] = perMinute / connections;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["fps_per_stream"] = static_cast<double>(frames) / wallSeconds / connections;
    state.counters["mbit_s_per_stream"] = static_cast<double>(bytes) * 8.0 / 1e6 / wallSeconds / connections;
}

void cpuOurs(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    const double duration = streamSeconds();
    try {
        server();
        library();
        for (auto _ : state) {
            std::vector<Receiver*> receivers;
            std::vector<std::unique_ptr<Connection>> open;
            for (int i = 0; i < connections; ++i) {
                receivers.push_back(&newReceiver());
                open.push_back(std::make_unique<Connection>(kHDMount, *receivers.back()));
            }
            const QNTR::t_PacketParserCopyCounters copiesBefore = QNTR::PacketParser::copyTotals();
            const double cpuBefore = processCpuSeconds();
            const Clock::time_point start = Clock::now();
            for (auto& connection : open) {
                if (!connection->connect()) {
                    state.SkipWithError("Tidewell_Connect failed");
                    return;
                }
            }
            std::this_thread::sleep_until(start + std::chrono::duration<double>(kWarmUpSeconds));
            const double cpuWarm = processCpuSeconds();
            const CpuSplit splitWarm = processCpuSplit();
            const std::map<std::string, std::uint64_t> switchesWarm = threadSwitches("self");
            const Clock::time_point warm = Clock::now();
            std::this_thread::sleep_until(start + std::chrono::duration<double>(duration));
            const double steadyCpu = processCpuSeconds() - cpuWarm;
            const CpuSplit splitEnd = processCpuSplit();
            const std::map<std::string, std::uint64_t> switchesEnd = threadSwitches("self");
            const double steady = seconds(Clock::now() - warm);
            const double wall = seconds(Clock::now() - start);
            bool allStopped = true;
            for (auto& connection : open) {
                allStopped = connection->stop() && allStopped;
            }
            const double cpu = processCpuSeconds() - cpuBefore;
            std::uint64_t frames = 0;
            std::uint64_t bytes = 0;
            for (Receiver* receiver : receivers) {
                if (receiver->frames.load() == 0) {
                    state.SkipWithError(("a connection received no frame: " + receiver->describe()).c_str());
                    return;
                }
                frames += receiver->frames.load();
                bytes += receiver->bytes.load();
            }
            if (!allStopped) {
                state.SkipWithError("a connection did not report its stop after the disconnect");
                return;
            }
            state.SetIterationTime(wall);
            setStreamCounters(state, cpu, wall, steadyCpu, steady, connections, frames, bytes);
            state.counters["steady_user_ms_per_min"] = (splitEnd.user - splitWarm.user) * 1000.0 * 60.0 / steady;
            state.counters["steady_sys_ms_per_min"] = (splitEnd.system - splitWarm.system) * 1000.0 * 60.0 / steady;
            double wakeups = 0.0;
            for (const auto& [name, rate] : switchesPerSecond(switchesWarm, switchesEnd, steady)) {
                wakeups += rate;
                if (rate > 0.0) {
                    state.counters["wakeups_per_s/" + name] = rate;
                }
            }
            state.counters["wakeups_per_s"] = wakeups;
            oursSteadyPerStream()[connections] = steadyCpu * 1000.0 * 60.0 / steady / connections;
            const std::optional<QNTR::t_PacketParserCopyCounters> copies = endedParserCopies(copiesBefore, connections);
            if (copies && copies->payloadBytes != 0) {
                state.counters["copies_per_payload_byte"] =
                    static_cast<double>(copies->copiedBytes) / static_cast<double>(copies->payloadBytes);
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// N peer processes on the stream for the same stretch; SIGINT ends each cleanly (ffmpeg writes
// its final report, gst-launch -e sends EOS).
void cpuPeer(benchmark::State& state, std::vector<std::string> (*command)(const std::string&),
             void (*readCounts)(const std::string&, std::uint64_t&, std::uint64_t&)) {
    const int connections = static_cast<int>(state.range(0));
    const double duration = streamSeconds();
    try {
        const std::string target = url(kHDMount);
        for (auto _ : state) {
            std::vector<std::unique_ptr<Child>> peers;
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < connections; ++i) {
                peers.push_back(std::make_unique<Child>(command(target), Child::Output::memoryFile));
            }
            const auto peersCpu = [&peers] {
                double sum = 0.0;
                for (auto& peer : peers)
                    sum += peer->cpuSecondsNow();
                return sum;
            };
            const auto peersSwitches = [&peers] {
                std::uint64_t sum = 0;
                for (auto& peer : peers) {
                    for (const auto& [name, count] : threadSwitches(std::to_string(peer->pid())))
                        sum += count;
                }
                return sum;
            };
            std::this_thread::sleep_until(start + std::chrono::duration<double>(kWarmUpSeconds));
            const double cpuWarm = peersCpu();
            const std::uint64_t switchesWarm = peersSwitches();
            const Clock::time_point warm = Clock::now();
            std::this_thread::sleep_until(start + std::chrono::duration<double>(duration));
            const double steadyCpu = peersCpu() - cpuWarm;
            const std::uint64_t switchesEnd = peersSwitches();
            const double steady = seconds(Clock::now() - warm);
            const double wall = seconds(Clock::now() - start);
            double cpu = 0.0;
            for (auto& peer : peers) {
                cpu += peer->stop(SIGINT);
            }
            std::uint64_t frames = 0;
            std::uint64_t bytes = 0;
            for (auto& peer : peers) {
                std::uint64_t peerFrames = 0;
                readCounts(peer->output(), peerFrames, bytes);
                if (peerFrames == 0) {
                    const std::string text = peer->output();
                    state.SkipWithError(
                        ("a peer received no frame: " + text.substr(text.size() > 600 ? text.size() - 600 : 0))
                            .c_str());
                    return;
                }
                frames += peerFrames;
            }
            state.SetIterationTime(wall);
            setStreamCounters(state, cpu, wall, steadyCpu, steady, connections, frames, bytes);
            state.counters["wakeups_per_s"] =
                static_cast<double>(switchesEnd >= switchesWarm ? switchesEnd - switchesWarm : 0) / steady;
            const auto ours = oursSteadyPerStream().find(connections);
            if (command == &ffmpegStream && ours != oursSteadyPerStream().end() && steadyCpu > 0.0) {
                state.counters["ours_over_ffmpeg"] = ours->second / (steadyCpu * 1000.0 * 60.0 / steady / connections);
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void cpuFfmpeg(benchmark::State& state) { cpuPeer(state, &ffmpegStream, &readFfmpegCounts); }
void cpuGst(benchmark::State& state) { cpuPeer(state, &gstStream, &readGstCounts); }

void setFirstFrameCounters(benchmark::State& state, double total, double worst) {
    state.counters["first_frame_ms"] = benchmark::Counter(total * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["first_frame_max_ms"] = worst * 1000.0;
}

void firstFrameOurs(benchmark::State& state, std::string mount) {
    try {
        server();
        library();
        double worst = 0.0;
        double total = 0.0;
        for (auto _ : state) {
            Receiver& receiver = newReceiver();
            Connection connection(mount, receiver);
            const Clock::time_point start = Clock::now();
            if (!connection.connect()) {
                state.SkipWithError("Tidewell_Connect failed");
                return;
            }
            if (!receiver.waitFirstFrame()) {
                state.SkipWithError(("no frame: " + receiver.describe()).c_str());
                return;
            }
            const double latency = seconds(*receiver.firstFrame - start);
            state.SetIterationTime(latency);
            worst = std::max(worst, latency);
            total += latency;
        }
        setFirstFrameCounters(state, total, worst);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void firstFramePeer(benchmark::State& state, const std::vector<std::string>& command,
                    const std::function<bool(const std::string&)>& isFrameLine) {
    try {
        double worst = 0.0;
        double total = 0.0;
        for (auto _ : state) {
            Child peer(command, Child::Output::pipe);
            const auto seen = peer.waitForLine(isFrameLine, Clock::now() + kFirstFrameWait);
            if (!seen) {
                state.SkipWithError(("no frame from " + command[0]).c_str());
                return;
            }
            const double latency = seconds(*seen - peer.started());
            state.SetIterationTime(latency);
            worst = std::max(worst, latency);
            total += latency;
            peer.stop(SIGINT);
        }
        setFirstFrameCounters(state, total, worst);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void firstFrameFfmpeg(benchmark::State& state, std::string mount) {
    // framecrc writes one line per packet after its '#' header; flushed per packet.
    const std::vector<std::string> command = {
        "ffmpeg", "-nostdin",       "-v", "error", "-rtsp_transport", "tcp", "-i", url(mount), "-frames:v", "1", "-c",
        "copy",   "-flush_packets", "1",  "-f",    "framecrc",        "-"};
    firstFramePeer(state, command, [](const std::string& line) { return !line.empty() && line[0] != '#'; });
}

void firstFrameGst(benchmark::State& state, std::string mount) {
    const std::vector<std::string> command = {
        "gst-launch-1.0", "-v", "rtspsrc",  "protocols=tcp", "location=" + url(mount), "!", "rtph264depay", "!",
        "h264parse",      "!",  "fakesink", "silent=false"};
    firstFramePeer(state, command,
                   [](const std::string& line) { return line.find("last-message = chain") != std::string::npos; });
}

// Registered in this order, so that each client's run sits next to the others' for the same case.
const bool registered = [] {
    using Stream = void (*)(benchmark::State&);
    const std::pair<const char*, Stream> streams[] = {
        {"cpu/ours", cpuOurs}, {"cpu/ffmpeg", cpuFfmpeg}, {"cpu/gst", cpuGst}};
    for (const int connections : {1, 6}) {
        for (const auto& [name, function] : streams) {
            benchmark::RegisterBenchmark(name, function)
                ->ArgName("connections")
                ->Arg(connections)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
    using FirstFrame = void (*)(benchmark::State&, std::string);
    const std::pair<const char*, FirstFrame> firsts[] = {{"first_frame/ours", firstFrameOurs},
                                                         {"first_frame/ffmpeg", firstFrameFfmpeg},
                                                         {"first_frame/gst", firstFrameGst}};
    for (const std::string mount : {kHDMount, "/h264"}) {
        for (const auto& [name, function] : firsts) {
            benchmark::RegisterBenchmark((name + mount).c_str(), function, mount)
                ->Iterations(kLatencyIterations)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
