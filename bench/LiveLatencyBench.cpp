// Live latency: how long after a picture's last packet arrives the picture is on the screen, for
// one stream driver drawing into a 640x360 view (as a tile of the application does) and for
// `ffplay -fflags nobuffer -flags low_delay` in a 640x360 window, on the same stream and display.
//
// How it is measured, the same way for both:
// - The stream: a 1280x720 30 fps H.264 clip (a moving test picture, no B-frames, a key frame a
//   second, about 4 Mbit/s; made once with ffmpeg into this build folder) whose every picture
//   carries its own number burnt into its top left corner: twelve blocks of 80x32 pixels, white
//   for a 1 bit, and under them the same blocks inverted, so a half-drawn or blurred code is
//   refused. The RTSP test peer serves it at its camera pace from the clip's start for each client.
// - Arrival: the client reaches the peer through a relay in this program (RTSP over TCP). The
//   relay passes every byte on at once and notes when it has passed on the last RTP packet of each
//   picture (by RTP timestamp); on loopback that is when the client can read it. Picture n of the
//   clip is the n-th RTP timestamp of the session.
// - Shown: a thread of this program reads the screen's pixels where the window's code lands
//   (XGetImage on the X server's root window, every half millisecond) and notes when each number
//   first appears. So "shown" is the moment the picture is in the X server's frame buffer, after
//   the client's own drawing, scaling and presentation, whatever way each does it.
// The latency of a picture is shown minus arrival; pictures of the first 3 s are left out. The
// counters give its median, 95th percentile, worst and mean in milliseconds, and how many of the
// pictures that arrived were seen on the screen (a picture replaced before the reader looked, or
// one the client dropped, is not). Rows alternate, ours then ffplay, for TIDEWELL_LATENCY_ROUNDS
// rounds (default 3) of TIDEWELL_LATENCY_SECONDS each (default 15); a table closes the run.
//
// The views need an X display: without DISPLAY the program runs itself again under
// cmake/with-xvfb.sh (a private Xvfb), and ffplay opens on the same display.
#include "EAGLView.h"
#include "FrameManager.h"
#include "testpeers/RtspServer.h"

#include "BenchChild.h"
#include "BenchClip.h"
#include "BenchDisplay.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSurfaceFormat>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchsupport::Child;
using benchsupport::Clock;
using namespace std::chrono_literals;

constexpr int kClipSeconds = 90;
constexpr int kFps = 30;
constexpr std::uint32_t kRtpTicksPerPicture = 90000 / kFps;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kBits = 12;
// The code's blocks as they land on a 640x360 window (half the clip's 80x32).
constexpr int kBlockWidth = 40;
constexpr int kBlockHeight = 16;
constexpr double kWarmUpSeconds = 3.0;
constexpr int kTcp = 1;

double rowSeconds() {
    return benchsupport::secondsFromEnvironment("TIDEWELL_LATENCY_SECONDS", kWarmUpSeconds + 5.0, 15.0);
}

int rounds() {
    const char* text = std::getenv("TIDEWELL_LATENCY_ROUNDS");
    const int n = text != nullptr ? std::atoi(text) : 3;
    return std::clamp(n, 1, 10);
}

// ---- The clip ------------------------------------------------------------------------------------

std::string clipPath() {
    const std::filesystem::path folder(LATENCY_BENCH_CLIP_DIR);
    // Bit k of the picture number in the block at x = 80k: white above and black below for a 1.
    const std::string bit = "mod(floor(N/pow(2,floor(X/80))),2)";
    const std::string code = "color=c=gray:size=" + std::to_string(80 * kBits) + "x64:rate=" + std::to_string(kFps) +
                             ",format=gray,geq=lum='if(lt(Y,32),if(" + bit + ",235,16),if(" + bit + ",16,235))'";
    const std::string graph = "testsrc2=size=1280x720:rate=" + std::to_string(kFps) + "[bg];" + code +
                              "[code];[bg][code]overlay=x=0:y=0:shortest=1,format=yuv420p[v]";
    return benchsupport::cameraClipOnce(folder / ("latency_720p30_numbered_" + std::to_string(kClipSeconds) + "s.h264"),
                                        "live_latency_bench", kClipSeconds, {"-filter_complex", graph, "-map", "[v]"});
}

testpeers::RtspServer& server() {
    static std::unique_ptr<testpeers::RtspServer> instance = [] {
        testpeers::RtspServerOptions options;
        options.lifetimeSeconds = 3600;
        options.extraArguments = {"--clip", "numbered=" + clipPath()};
        return std::make_unique<testpeers::RtspServer>(options);
    }();
    return *instance;
}

constexpr const char* kMount = "/clip/numbered";

// ---- The relay -----------------------------------------------------------------------------------

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// RTSP over TCP between a client and the peer, every byte passed on as it comes. From the peer to
// the client it reads the interleaved frames to note each picture's arrival, and it writes its
// own port for the peer's in the replies' addresses (Content-Base, the SDP), so that the client
// stays on the relay.
class Relay {
public:
    explicit Relay(std::uint16_t peerPort) : peerPort_(peerPort) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_, 8) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the relay cannot listen");
        }
        port_ = ntohs(address.sin_port);
        threads_.emplace_back([this] { acceptLoop(); });
    }
    ~Relay() {
        stop_ = true;
        for (auto& thread : threads_)
            thread.join();
        ::close(listen_);
    }
    std::uint16_t port() const { return port_; }

    // The arrival of each picture of the session since the last take, by its number from the
    // session's first picture.
    std::map<std::uint32_t, Clock::time_point> take() {
        std::lock_guard lock(lock_);
        auto taken = std::move(arrivals_);
        arrivals_.clear();
        firstTimestamp_.reset();
        return taken;
    }

private:
    static void noDelay(int fd) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    // Waits for fd to be readable while the relay runs; false once it stops.
    bool readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    void acceptLoop() {
        std::vector<std::thread> connections;
        while (readable(listen_)) {
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(peerPort_);
            if (peer < 0 || ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                if (peer >= 0)
                    ::close(peer);
                continue;
            }
            noDelay(client);
            noDelay(peer);
            connections.emplace_back([this, client, peer] {
                std::thread up([this, client, peer] { copy(client, peer); });
                down(peer, client);
                ::shutdown(client, SHUT_RDWR);
                ::shutdown(peer, SHUT_RDWR);
                up.join();
                ::close(client);
                ::close(peer);
            });
        }
        for (auto& thread : connections)
            thread.join();
    }

    void copy(int from, int to) {
        std::uint8_t buffer[65536];
        while (readable(from)) {
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0 || !sendAll(to, buffer, static_cast<std::size_t>(got)))
                return;
        }
    }

    void note(const std::uint8_t* rtp, std::size_t length) {
        if (length < 12)
            return;
        const std::uint32_t timestamp = be32(rtp + 4);
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(lock_);
        if (!firstTimestamp_)
            firstTimestamp_ = timestamp;
        const std::uint32_t picture = (timestamp - *firstTimestamp_ + kRtpTicksPerPicture / 2) / kRtpTicksPerPicture;
        arrivals_[picture] = now;  // the last packet of the picture wins
    }

    // An RTSP reply with the peer's port replaced by ours, its Content-Length made right.
    std::string rewritten(std::string head, std::string body) const {
        const std::string from = "127.0.0.1:" + std::to_string(peerPort_);
        const std::string to = "127.0.0.1:" + std::to_string(port_);
        const auto replaceAll = [&](std::string& text) {
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        };
        replaceAll(head);
        replaceAll(body);
        const std::size_t field = head.find("Content-Length:");
        if (field != std::string::npos) {
            const std::size_t end = head.find("\r\n", field);
            head.replace(field, end - field, "Content-Length: " + std::to_string(body.size()));
        }
        return head + body;
    }

    void down(int from, int to) {
        std::vector<std::uint8_t> pending;
        std::uint8_t buffer[65536];
        while (readable(from)) {
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            pending.insert(pending.end(), buffer, buffer + got);
            std::size_t at = 0;
            for (;;) {
                const std::size_t left = pending.size() - at;
                if (left == 0)
                    break;
                if (pending[at] == '$') {
                    if (left < 4)
                        break;
                    const std::size_t length = (std::size_t{pending[at + 2]} << 8) | pending[at + 3];
                    if (left < 4 + length)
                        break;
                    if (!sendAll(to, pending.data() + at, 4 + length))
                        return;
                    if (pending[at + 1] == 0)
                        note(pending.data() + at + 4, length);
                    at += 4 + length;
                    continue;
                }
                const std::string text(reinterpret_cast<const char*>(pending.data() + at), left);
                const std::size_t headEnd = text.find("\r\n\r\n");
                if (headEnd == std::string::npos)
                    break;
                std::size_t bodyLength = 0;
                const std::size_t field = text.find("Content-Length:");
                if (field != std::string::npos && field < headEnd)
                    bodyLength = std::strtoul(text.c_str() + field + 15, nullptr, 10);
                if (left < headEnd + 4 + bodyLength)
                    break;
                const std::string reply = rewritten(text.substr(0, headEnd + 4), text.substr(headEnd + 4, bodyLength));
                if (!sendAll(to, reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()))
                    return;
                at += headEnd + 4 + bodyLength;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
        }
    }

    std::uint16_t peerPort_;
    std::uint16_t port_ = 0;
    int listen_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::optional<std::uint32_t> firstTimestamp_;
    std::map<std::uint32_t, Clock::time_point> arrivals_;
};

Relay& relay() {
    static Relay instance(server().port());
    return instance;
}

// ---- The screen reader ---------------------------------------------------------------------------

// Reads the picture number at (x, y) of the screen until stopped: when each number was first
// seen.
class ScreenReader {
public:
    ScreenReader(int x, int y) : x_(x), y_(y) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr)
            throw std::runtime_error("the screen reader cannot open the display");
        thread_ = std::thread([this] { run(); });
    }
    ~ScreenReader() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }
    std::map<std::uint32_t, Clock::time_point> take() {
        std::lock_guard lock(lock_);
        return std::move(seen_);
    }

private:
    static int lightness(unsigned long pixel) {
        return static_cast<int>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF)) / 3;
    }

    std::optional<std::uint32_t> read(XImage* image) const {
        std::uint32_t number = 0;
        for (int k = 0; k < kBits; ++k) {
            const int x = k * kBlockWidth + kBlockWidth / 2;
            const int top = lightness(XGetPixel(image, x, kBlockHeight / 2));
            const int bottom = lightness(XGetPixel(image, x, kBlockHeight + kBlockHeight / 2));
            if (top > 160 && bottom < 96)
                number |= 1u << k;
            else if (!(top < 96 && bottom > 160))
                return std::nullopt;
        }
        return number;
    }

    void run() {
        const Window root = DefaultRootWindow(display_);
        std::optional<std::uint32_t> last;
        while (!stop_) {
            XImage* image =
                XGetImage(display_, root, x_, y_, kBits * kBlockWidth, 2 * kBlockHeight, AllPlanes, ZPixmap);
            const Clock::time_point now = Clock::now();
            if (image != nullptr) {
                const auto number = read(image);
                XDestroyImage(image);
                if (number && number != last) {
                    last = number;
                    std::lock_guard lock(lock_);
                    seen_.emplace(*number, now);  // the first sight counts
                }
            }
            std::this_thread::sleep_for(500us);
        }
    }

    int x_;
    int y_;
    Display* display_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::map<std::uint32_t, Clock::time_point> seen_;
};

// ---- Rows ----------------------------------------------------------------------------------------

struct Figures {
    std::vector<double> latencies;  // ms
    std::size_t arrived = 0;
};
std::map<std::string, std::vector<Figures>>& results() {
    static std::map<std::string, std::vector<Figures>> table;
    return table;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size())));
    return values[index];
}

Figures figuresOf(const std::map<std::uint32_t, Clock::time_point>& arrivals,
                  const std::map<std::uint32_t, Clock::time_point>& seen) {
    Figures figures;
    if (arrivals.empty())
        return figures;
    const Clock::time_point start = arrivals.begin()->second;
    const std::uint32_t clipPictures = kClipSeconds * kFps;
    for (const auto& [picture, arrival] : arrivals) {
        if (benchsupport::seconds(arrival - start) < kWarmUpSeconds)
            continue;
        ++figures.arrived;
        const auto shown = seen.find(picture % clipPictures);
        if (shown != seen.end() && shown->second >= arrival - 1ms)
            figures.latencies.push_back(std::chrono::duration<double, std::milli>(shown->second - arrival).count());
    }
    return figures;
}

void report(benchmark::State& state, const std::string& name, const Figures& figures) {
    if (figures.latencies.empty()) {
        state.SkipWithError((name + ": no picture was seen on the screen").c_str());
        return;
    }
    results()[name].push_back(figures);
    state.counters["p50_ms"] = percentile(figures.latencies, 50);
    state.counters["p95_ms"] = percentile(figures.latencies, 95);
    state.counters["max_ms"] = *std::max_element(figures.latencies.begin(), figures.latencies.end());
    state.counters["mean_ms"] = std::accumulate(figures.latencies.begin(), figures.latencies.end(), 0.0) /
                                static_cast<double>(figures.latencies.size());
    state.counters["seen_pct"] =
        100.0 * static_cast<double>(figures.latencies.size()) / static_cast<double>(figures.arrived);
}

void latencyOurs(benchmark::State& state) {
    try {
        Relay& through = relay();
        for (auto _ : state) {
            QWidget window;
            window.setWindowFlag(Qt::FramelessWindowHint);
            window.setGeometry(0, 0, kWidth, kHeight);
            auto* view = new media::EAGLView(QRect(0, 0, kWidth, kHeight), &window);
            view->setGeometry(0, 0, kWidth, kHeight);
            window.show();
            benchsupport::pump(Clock::now() + 300ms);
            const QPoint origin = view->mapToGlobal(QPoint(0, 0));
            through.take();
            ScreenReader reader(origin.x(), origin.y());
            media::FrameManager driver;
            driver.setVideoEnabled(true);
            driver.setAudioEnabled(false);
            driver.setPreferProtocol(kTcp);
            driver.setEAGLView(view);
            driver.setHostInfo("127.0.0.1", through.port(), "", "");
            const Clock::time_point start = Clock::now();
            driver.connectServer(kMount);
            benchsupport::pump(
                start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rowSeconds())));
            const bool streaming = driver.getStatus() == media::FrameManager::kStreaming;
            driver.stopStreaming();
            const auto arrivals = through.take();
            const auto seen = reader.take();
            if (!streaming) {
                state.SkipWithError("the stream showed no video");
                return;
            }
            state.SetIterationTime(rowSeconds());
            report(state, "ours", figuresOf(arrivals, seen));
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void latencyFfplay(benchmark::State& state) {
    try {
        if (!benchsupport::findProgram("ffplay")) {
            state.SkipWithError("ffplay is not installed");
            return;
        }
        Relay& through = relay();
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(through.port()) + kMount;
        for (auto _ : state) {
            through.take();
            ScreenReader reader(0, 0);
            Child ffplay({"ffplay",
                          "-hide_banner",
                          "-loglevel",
                          "error",
                          "-fflags",
                          "nobuffer",
                          "-flags",
                          "low_delay",
                          "-rtsp_transport",
                          "tcp",
                          "-an",
                          "-noborder",
                          "-x",
                          std::to_string(kWidth),
                          "-y",
                          std::to_string(kHeight),
                          "-left",
                          "0",
                          "-top",
                          "0",
                          "-window_title",
                          "ffplay latency",
                          url},
                         Child::Output::memoryFile);
            std::this_thread::sleep_for(std::chrono::duration<double>(rowSeconds()));
            ffplay.stop(SIGTERM);
            const auto arrivals = through.take();
            const auto seen = reader.take();
            state.SetIterationTime(rowSeconds());
            const Figures figures = figuresOf(arrivals, seen);
            if (figures.latencies.empty()) {
                const std::string text = ffplay.output();
                state.SkipWithError(
                    ("ffplay showed nothing readable: " + text.substr(text.size() > 400 ? text.size() - 400 : 0))
                        .c_str());
                return;
            }
            report(state, "ffplay", figures);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void printTable() {
    if (results().empty())
        return;
    std::printf(
        "\nOne 1280x720 30 fps H.264 stream (numbered clip) into a 640x360 window, RTSP over TCP;\n"
        "latency from the picture's last packet to the picture on the X server's screen, ms\n");
    std::printf("%-8s %5s %8s %8s %8s %8s %8s\n", "client", "round", "p50", "p95", "max", "mean", "seen %");
    std::map<std::string, Figures> all;
    for (const char* name : {"ours", "ffplay"}) {
        const auto rows = results().find(name);
        if (rows == results().end())
            continue;
        int round = 0;
        for (const Figures& f : rows->second) {
            ++round;
            std::printf(
                "%-8s %5d %8.1f %8.1f %8.1f %8.1f %8.1f\n", name, round, percentile(f.latencies, 50),
                percentile(f.latencies, 95), *std::max_element(f.latencies.begin(), f.latencies.end()),
                std::accumulate(f.latencies.begin(), f.latencies.end(), 0.0) / static_cast<double>(f.latencies.size()),
                100.0 * static_cast<double>(f.latencies.size()) / static_cast<double>(f.arrived));
            all[name].latencies.insert(all[name].latencies.end(), f.latencies.begin(), f.latencies.end());
        }
    }
    for (const auto& [name, f] : all) {
        std::printf("%-8s %5s %8.1f %8.1f %8.1f\n", name.c_str(), "all", percentile(f.latencies, 50),
                    percentile(f.latencies, 95), *std::max_element(f.latencies.begin(), f.latencies.end()));
    }
    const double interval = 1000.0 / kFps;
    if (all.count("ours") != 0) {
        const double p95 = percentile(all["ours"].latencies, 95);
        std::printf("ours p95 %.1f ms against one frame interval (%.1f ms): %s\n", p95, interval,
                    p95 <= interval ? "within" : "beyond");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (benchsupport::runOnADisplay(argc, argv, "live_latency_bench", TIDEWELL_XVFB_WRAPPER) != 0)
        return 1;
    QSurfaceFormat::setDefaultFormat(media::EAGLView::surfaceFormat());
    QApplication app(argc, argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (int round = 1; round <= rounds(); ++round) {
        for (const auto& [name, function] :
             {std::pair{"latency/ours", &latencyOurs}, std::pair{"latency/ffplay", &latencyFfplay}}) {
            benchmark::RegisterBenchmark((std::string(name) + "/round" + std::to_string(round)).c_str(), function)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kSecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
