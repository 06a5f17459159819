// Live latency and pictures shown: how long after a picture's last packet arrives the picture is on
// the screen, how many pictures a second reach it, and the CPU it takes, for one stream driver
// drawing into a 640x360 view (as a tile of the application does) and for ffplay at its lowest
// latency for each stream in a 640x360 window, on the same stream and display: `-vf setpts=0`
// (each picture shown as soon as it is decoded, not held to the stream's clock) with
// `-fflags nobuffer -flags low_delay`, or for the 4K H.265 stream with its frame threads (see
// Stream::ffplayLowDelay).
//
// The streams (each a clip made once with ffmpeg into this build folder, a moving test picture as
// a camera codes it: no B-frames, a key frame a second, 30 fps):
// - 720p: 1280x720 H.264 at about 4 Mbit/s;
// - 4K H.265 and 4K H.264: 3840x2160 at 16 Mbit/s, one slice per picture (and no wavefronts), as
//   many 4K cameras send them: no decoder can split a picture between slice threads.
//
// How it is measured, the same way for both clients:
// - Every picture carries its own number burnt into its top left corner: twelve blocks, white for
//   a 1 bit, and under them the same blocks inverted, so a half-drawn or blurred code is refused;
//   the blocks are sized so that each is 40x16 pixels in the 640x360 window. The RTSP test peer
//   serves the clip at its camera pace from the clip's start for each client.
// - Arrival: the client reaches the peer through a relay in this program (RTSP over TCP). The
//   relay passes every byte on at once and notes when it has passed on the last RTP packet of each
//   picture (by RTP timestamp); on loopback that is when the client can read it. Picture n of the
//   clip is the n-th RTP timestamp of the session.
// - Shown: a thread of this program reads the screen's pixels where the window's code lands
//   (XGetImage on the X server's root window, every half millisecond) and notes when each number
//   first appears. So "shown" is the moment the picture is in the X server's frame buffer, after
//   the client's own drawing, scaling and presentation, whatever way each does it.
// - CPU: ours is the CPU of this process's threads but the relay's and the screen reader's
//   (receiving, decoding with the codec's threads, drawing, the event loop); ffplay's is its
//   process's. Both over the steady stretch after the first 3 s, in per cent of one core.
// The latency of a picture is shown minus arrival; pictures of the first 3 s are left out, and
// those of the last 1.5 s, still on their way to the screen when the client is stopped. The
// counters give its median, 95th percentile, worst and mean in milliseconds, the pictures shown
// per second (fps_shown: pictures that arrived and were seen, over the stretch), and how many of
// the pictures that arrived were seen on the screen (a picture replaced before the reader looked,
// or one the client dropped, is not). Rows alternate, ours then ffplay, clip by clip, for
// TIDEWELL_LATENCY_ROUNDS rounds (default 3) of TIDEWELL_LATENCY_SECONDS each (default 15); a
// table closes the run. Pin both clients to the same cores by running the program under taskset
// (ffplay and the peer inherit it).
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
#include <dirent.h>
#include <pthread.h>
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
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchsupport::Child;
using benchsupport::Clock;
using namespace std::chrono_literals;

constexpr int kFps = 30;
constexpr std::uint32_t kRtpTicksPerPicture = 90000 / kFps;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kBits = 12;
// The code's blocks as they land on a 640x360 window.
constexpr int kBlockWidth = 40;
constexpr int kBlockHeight = 16;
constexpr double kWarmUpSeconds = 3.0;
constexpr double kTailSeconds = 1.5;  // above the slowest client's latency (ffplay's, 0.9 s)
constexpr int kTcp = 1;

// One stream of the run: its clip and where the peer serves it.
struct Stream {
    const char* name;  // the rows' and the mount's name
    const char* title;
    const char* file;  // in the clip folder
    int width;
    int height;
    int seconds;
    std::vector<std::string> (*encoder)();
    // Whether ffplay plays it with "-fflags nobuffer -flags low_delay" (always with
    // "-vf setpts=0"). Not the single-slice 4K H.265 stream: low_delay turns FFmpeg's frame
    // threads off, so ffplay decoded it on one thread and showed 4-8 of its 30 pictures a second;
    // and nobuffer throws away the packets read while probing, so its decoder starts without the
    // key frame's references and shows grey smears ("Could not find ref with POC"). With frame
    // threads it shows them all.
    bool ffplayLowDelay;
};
const Stream kStreams[] = {
    {"720p", "1280x720 H.264, 4 Mbit/s", "latency_720p30_numbered_90s.h264", 1280, 720, 90,
     [] { return benchsupport::cameraH264(); }, true},
    {"4k-h265", "3840x2160 H.265, 16 Mbit/s, one slice, no wavefronts", "decoder_2160p30_numbered_20s.h265", 3840, 2160,
     20, &benchsupport::cameraH265OneSlice, false},
    {"4k-h264", "3840x2160 H.264, 16 Mbit/s, one slice", "decoder_2160p30_numbered_20s.h264", 3840, 2160, 20,
     &benchsupport::cameraH264OneSlice, true},
};

std::string mountOf(const Stream& stream) { return std::string("/clip/") + stream.name; }

double rowSeconds() {
    return benchsupport::secondsFromEnvironment("TIDEWELL_LATENCY_SECONDS", kWarmUpSeconds + 5.0, 15.0);
}

int rounds() {
    const char* text = std::getenv("TIDEWELL_LATENCY_ROUNDS");
    const int n = text != nullptr ? std::atoi(text) : 3;
    return std::clamp(n, 1, 10);
}

// ---- The clip ------------------------------------------------------------------------------------

std::string clipPath(const Stream& stream) {
    const std::filesystem::path folder(LATENCY_BENCH_CLIP_DIR);
    // Bit k of the picture number in the k-th block: white above and black below for a 1. The
    // blocks scale with the picture, to 40x16 in the window.
    const int block = kBlockWidth * stream.width / kWidth;
    const int blockHeight = kBlockHeight * stream.height / kHeight;
    const std::string bit = "mod(floor(N/pow(2,floor(X/" + std::to_string(block) + "))),2)";
    const std::string code = "color=c=gray:size=" + std::to_string(block * kBits) + "x" +
                             std::to_string(2 * blockHeight) + ":rate=" + std::to_string(kFps) +
                             ",format=gray,geq=lum='if(lt(Y," + std::to_string(blockHeight) + "),if(" + bit +
                             ",235,16),if(" + bit + ",16,235))'";
    const std::string graph = "testsrc2=size=" + std::to_string(stream.width) + "x" + std::to_string(stream.height) +
                              ":rate=" + std::to_string(kFps) + "[bg];" + code +
                              "[code];[bg][code]overlay=x=0:y=0:shortest=1,format=yuv420p[v]";
    return benchsupport::cameraClipOnce(folder / stream.file, "live_latency_bench", stream.seconds,
                                        {"-filter_complex", graph, "-map", "[v]"}, stream.encoder());
}

testpeers::RtspServer& server() {
    static std::unique_ptr<testpeers::RtspServer> instance = [] {
        testpeers::RtspServerOptions options;
        options.lifetimeSeconds = 3600;
        for (const Stream& stream : kStreams) {
            options.extraArguments.push_back("--clip");
            options.extraArguments.push_back(std::string(stream.name) + "=" + clipPath(stream));
        }
        return std::make_unique<testpeers::RtspServer>(options);
    }();
    return *instance;
}

// ---- The relay -----------------------------------------------------------------------------------

// The benchmark's own threads (the relay's, the screen reader's) are named so that the client's
// CPU leaves them out.
void nameBenchThread() { pthread_setname_np(pthread_self(), "benchaux"); }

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
        threads_.emplace_back([this] {
            nameBenchThread();
            acceptLoop();
        });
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
                nameBenchThread();
                std::thread up([this, client, peer] {
                    nameBenchThread();
                    copy(client, peer);
                });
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
        thread_ = std::thread([this] {
            nameBenchThread();
            run();
        });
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
    double stretchSeconds = 0.0;  // from the first to the last picture counted
    double cpuPercent = 0.0;      // of one core, over the steady stretch
};
// Rows by stream, then by client.
std::map<std::string, std::map<std::string, std::vector<Figures>>>& results() {
    static std::map<std::string, std::map<std::string, std::vector<Figures>>> table;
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

double shownPerSecond(const Figures& figures) {
    return figures.stretchSeconds > 0 ? static_cast<double>(figures.latencies.size()) / figures.stretchSeconds : 0.0;
}

Figures figuresOf(const Stream& stream, const std::map<std::uint32_t, Clock::time_point>& arrivals,
                  const std::map<std::uint32_t, Clock::time_point>& seen) {
    Figures figures;
    if (arrivals.empty())
        return figures;
    const Clock::time_point start = arrivals.begin()->second;
    // Pictures that arrived within kTailSeconds of the row's end were still on their way to the
    // screen when the client was stopped: counted as neither arrived nor shown.
    const Clock::time_point end = arrivals.rbegin()->second - std::chrono::duration_cast<Clock::duration>(
                                                                  std::chrono::duration<double>(kTailSeconds));
    const std::uint32_t clipPictures = static_cast<std::uint32_t>(stream.seconds * kFps);
    std::optional<Clock::time_point> first;
    Clock::time_point last{};
    for (const auto& [picture, arrival] : arrivals) {
        if (benchsupport::seconds(arrival - start) < kWarmUpSeconds || arrival > end)
            continue;
        ++figures.arrived;
        if (!first)
            first = arrival;
        last = arrival;
        const auto shown = seen.find(picture % clipPictures);
        if (shown != seen.end() && shown->second >= arrival - 1ms)
            figures.latencies.push_back(std::chrono::duration<double, std::milli>(shown->second - arrival).count());
    }
    // The stretch holds `arrived` pictures, one interval apart.
    figures.stretchSeconds = first ? benchsupport::seconds(last - *first) + 1.0 / kFps : 0.0;
    return figures;
}

// The CPU (user+sys) so far of this process's threads but the benchmark's own (named "bench...").
double clientCpuSeconds() {
    double total = 0.0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return total;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "tid (comm) state ... utime stime": fields counted from the last ')'.
        const std::size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open ||
            text.compare(open + 1, 5, "bench") == 0)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 3; i <= 15 && (rest >> field); ++i) {
            if (i == 14 || i == 15)
                ticks += std::strtoull(field.c_str(), nullptr, 10);
        }
        total += static_cast<double>(ticks) / tick;
    }
    closedir(tasks);
    return total;
}

void report(benchmark::State& state, const Stream& stream, const std::string& client, const Figures& figures) {
    if (figures.latencies.empty()) {
        state.SkipWithError((client + ": no picture was seen on the screen").c_str());
        return;
    }
    results()[stream.name][client].push_back(figures);
    state.counters["fps_shown"] = shownPerSecond(figures);
    state.counters["cpu_pct"] = figures.cpuPercent;
    state.counters["p50_ms"] = percentile(figures.latencies, 50);
    state.counters["p95_ms"] = percentile(figures.latencies, 95);
    state.counters["max_ms"] = *std::max_element(figures.latencies.begin(), figures.latencies.end());
    state.counters["mean_ms"] = std::accumulate(figures.latencies.begin(), figures.latencies.end(), 0.0) /
                                static_cast<double>(figures.latencies.size());
    state.counters["seen_pct"] =
        100.0 * static_cast<double>(figures.latencies.size()) / static_cast<double>(figures.arrived);
}

Clock::duration secondsOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void latencyOurs(benchmark::State& state, const Stream& stream) {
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
            driver.connectServer(mountOf(stream).c_str());
            benchsupport::pump(start + secondsOf(kWarmUpSeconds));
            const double cpuBefore = clientCpuSeconds();
            const Clock::time_point steady = Clock::now();
            benchsupport::pump(start + secondsOf(rowSeconds()));
            const double cpu = clientCpuSeconds() - cpuBefore;
            const double stretch = benchsupport::seconds(Clock::now() - steady);
            const bool streaming = driver.getStatus() == media::FrameManager::kStreaming;
            driver.stopStreaming();
            const auto arrivals = through.take();
            const auto seen = reader.take();
            if (!streaming) {
                state.SkipWithError("the stream showed no video");
                return;
            }
            state.SetIterationTime(rowSeconds());
            Figures figures = figuresOf(stream, arrivals, seen);
            figures.cpuPercent = 100.0 * cpu / stretch;
            report(state, stream, "ours", figures);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void latencyFfplay(benchmark::State& state, const Stream& stream) {
    try {
        if (!benchsupport::findProgram("ffplay")) {
            state.SkipWithError("ffplay is not installed");
            return;
        }
        Relay& through = relay();
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(through.port()) + mountOf(stream);
        for (auto _ : state) {
            through.take();
            ScreenReader reader(0, 0);
            const Clock::time_point start = Clock::now();
            std::vector<std::string> command{"ffplay", "-hide_banner", "-loglevel", "error"};
            if (stream.ffplayLowDelay)
                command.insert(command.end(), {"-fflags", "nobuffer", "-flags", "low_delay"});
            // Without it ffplay holds each picture to its time on the stream's clock, a quarter
            // second and more behind what it has decoded.
            command.insert(command.end(), {"-vf", "setpts=0"});
            command.insert(command.end(), {"-rtsp_transport", "tcp", "-an", "-noborder", "-x", std::to_string(kWidth),
                                           "-y", std::to_string(kHeight), "-left", "0", "-top", "0", "-window_title",
                                           "ffplay latency", url});
            Child ffplay(command, Child::Output::memoryFile);
            std::this_thread::sleep_until(start + secondsOf(kWarmUpSeconds));
            const double cpuBefore = ffplay.cpuSecondsNow();
            const Clock::time_point steady = Clock::now();
            std::this_thread::sleep_until(start + secondsOf(rowSeconds()));
            const double cpu = ffplay.cpuSecondsNow() - cpuBefore;
            const double stretch = benchsupport::seconds(Clock::now() - steady);
            ffplay.stop(SIGTERM);
            const auto arrivals = through.take();
            const auto seen = reader.take();
            state.SetIterationTime(rowSeconds());
            Figures figures = figuresOf(stream, arrivals, seen);
            figures.cpuPercent = 100.0 * cpu / stretch;
            if (figures.latencies.empty()) {
                const std::string text = ffplay.output();
                const std::string numbers = seen.empty() ? std::string("none")
                                                         : std::to_string(seen.size()) + ", " +
                                                               std::to_string(seen.begin()->first) + " to " +
                                                               std::to_string(seen.rbegin()->first);
                state.SkipWithError(("ffplay showed nothing readable (" + std::to_string(arrivals.size()) +
                                     " pictures arrived; numbers read: " + numbers +
                                     "): " + text.substr(text.size() > 400 ? text.size() - 400 : 0))
                                        .c_str());
                return;
            }
            report(state, stream, "ffplay", figures);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void printTable() {
    if (results().empty())
        return;
    std::printf(
        "\nOne 30 fps stream (numbered clip) into a 640x360 window, RTSP over TCP: pictures shown per second,\n"
        "CPU in per cent of one core, latency from the picture's last packet to the picture on the X server's\n"
        "screen in ms\n");
    for (const Stream& stream : kStreams) {
        const auto rows = results().find(stream.name);
        if (rows == results().end())
            continue;
        std::printf("\n%s (%s)\n", stream.name, stream.title);
        std::printf("%-8s %5s %8s %8s %8s %8s %8s %8s %8s\n", "client", "round", "fps", "cpu %", "p50", "p95", "max",
                    "mean", "seen %");
        std::map<std::string, Figures> all;
        for (const char* name : {"ours", "ffplay"}) {
            const auto client = rows->second.find(name);
            if (client == rows->second.end())
                continue;
            int round = 0;
            for (const Figures& f : client->second) {
                ++round;
                std::printf("%-8s %5d %8.1f %8.0f %8.1f %8.1f %8.1f %8.1f %8.1f\n", name, round, shownPerSecond(f),
                            f.cpuPercent, percentile(f.latencies, 50), percentile(f.latencies, 95),
                            *std::max_element(f.latencies.begin(), f.latencies.end()),
                            std::accumulate(f.latencies.begin(), f.latencies.end(), 0.0) /
                                static_cast<double>(f.latencies.size()),
                            100.0 * static_cast<double>(f.latencies.size()) / static_cast<double>(f.arrived));
                Figures& sum = all[name];
                sum.latencies.insert(sum.latencies.end(), f.latencies.begin(), f.latencies.end());
                sum.arrived += f.arrived;
                sum.stretchSeconds += f.stretchSeconds;
                sum.cpuPercent += f.cpuPercent / static_cast<double>(client->second.size());
            }
        }
        for (const auto& [name, f] : all) {
            std::printf("%-8s %5s %8.1f %8.0f %8.1f %8.1f %8.1f\n", name.c_str(), "all", shownPerSecond(f),
                        f.cpuPercent, percentile(f.latencies, 50), percentile(f.latencies, 95),
                        *std::max_element(f.latencies.begin(), f.latencies.end()));
        }
        const double interval = 1000.0 / kFps;
        if (all.count("ours") != 0) {
            const double p95 = percentile(all["ours"].latencies, 95);
            std::printf("ours p95 %.1f ms against one frame interval (%.1f ms): %s\n", p95, interval,
                        p95 <= interval ? "within" : "beyond");
        }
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
    // Interleaved: each round runs every stream, ours then ffplay, so that a busy stretch of the
    // machine falls on both.
    for (int round = 1; round <= rounds(); ++round) {
        for (const Stream& stream : kStreams) {
            for (const auto& [client, function] :
                 {std::pair{"ours", &latencyOurs}, std::pair{"ffplay", &latencyFfplay}}) {
                benchmark::RegisterBenchmark(
                    ("latency/" + std::string(stream.name) + "/" + client + "/round" + std::to_string(round)).c_str(),
                    function, stream)
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kSecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
