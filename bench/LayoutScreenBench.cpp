// The layout screen with six live 720p tiles, as a camera owner runs it, against ffmpeg on the
// same streams. The RTSP test peer serves a pre-encoded clip (1280x720, 30 fps, H.264 without
// B-frames, a key frame every second, about 4 Mbit/s, 120 s looped), made once with ffmpeg into
// the build folder, so that the peer only reads and packs. Each tile is a camera record of the
// user's stores behind a CGI test camera that names the clip's mount; "SingleCameraGroup" holds
// twelve such tiles (two pages). The window is a 1024x768 tablet window on an X display (a
// private Xvfb when there is none); llvmpipe draws on the CPU, in this process.
//
//   layout6/ffmpeg      six `ffmpeg -rtsp_transport tcp -i URL -f null -` (receive and decode):
//                       CPU seconds per minute over the steady stretch, and the sum of their
//                       peak resident memory.
//   layout6/ours        the layout window with the six tiles of page 1 streaming: CPU seconds per
//                       minute over the same stretch, split by thread (receive: the streaming
//                       library's threads; decode: the decode threads and the codec's own; main:
//                       the GL upload of each picture, the draw calls and the UI; llvmpipe: the
//                       rasterising; other), pictures drawn per tile and second, resident memory
//                       after 60 s, and its growth from there to the end of the run (600 s, or
//                       --growth_seconds=N for a quick run).
//   layout6/switch      20 page switches between the two pages: from the end of the scroll (the
//                       call of scrollViewDidEndDecelerating) to the first picture drawn by each
//                       of the six new tiles (median and worst of the 120, and of each switch's
//                       last tile), and the main thread's block in that call (six stops, six
//                       starts).
//   layout6/ffmpeg_ttff 20 rounds of six `ffmpeg ... -frames:v 1 -f null -` at once: start to
//                       exit of each (its first decoded frame, process start-up included).
// The steady stretch runs from 3 s after the six stream to 63 s. A table comes at the end.
#include "LayoutViewController.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceFactsInstaller.h"
#include "EAGLView.h"
#include "GroupCatalogue.h"
#include "LayoutSettingManager.h"
#include "ViewCellSetting.h"
#include "testpeers/CgiCamera.h"
#include "testpeers/RtspServer.h"

#include "platform/MainQueue.h"
#include "platform/MallocArenas.h"
#include "platform/UserDefaults.h"
#include "platform/ui/ImageCache.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include "BenchChild.h"
#include "BenchClip.h"
#include "BenchDisplay.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSurfaceFormat>

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchsupport::Child;
using benchsupport::Clock;
using benchsupport::pump;
using namespace std::chrono_literals;

constexpr int kTiles = 6;
constexpr int kCameras = 12;  // two pages
constexpr int kClipSeconds = 120;
constexpr double kWarmUpSeconds = 3.0;
constexpr double kSteadySeconds = 60.0;
constexpr double kMemorySampleSeconds = 60.0;
constexpr int kSwitches = 20;
constexpr double kBar = 1.1;
const QSize kWindowSize(1024, 768);

double gGrowthSeconds = 600.0;

double seconds(Clock::duration d) { return benchsupport::seconds(d); }
double ms(Clock::duration d) { return seconds(d) * 1000.0; }
Clock::time_point after(Clock::time_point start, double s) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// ---- The closing table ------------------------------------------------------------------------

struct Results {
    std::optional<double> ffmpegCpuPerMinute, oursCpuPerMinute;
    std::map<std::string, double> oursShares;     // CPU seconds per minute by thread group
    std::optional<double> oursFps, oursComposes;  // pictures per tile, window composes, a second
    std::optional<double> ffmpegPeakMb, ffmpegRss60Mb;
    std::optional<double> oursRss60Mb, oursRssEndMb, oursPeakMb, growthSeconds;
    std::vector<double> tileFirstPictureMs, switchLastTileMs, switchBlockMs, ffmpegFirstFrameMs;
    std::vector<double> switchStopMs, switchStartMs;  // the block's two halves, timed apart
};
Results& results() {
    static Results r;
    return r;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}
double worst(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// ---- CPU per thread -------------------------------------------------------------------------------

// The CPU (user+sys) of each of this process's threads so far, by thread id, with its name.
struct ThreadTime {
    std::string name;
    double cpu = 0.0;
};
std::map<long, ThreadTime> threadTimes() {
    std::map<long, ThreadTime> out;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "tid (comm) state ... utime stime": the name may hold spaces and brackets, so the
        // fields are counted from the last ')'.
        const std::size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        ThreadTime t;
        t.name = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && (rest >> field); ++i) {
            if (i == 14)
                utime = std::strtoull(field.c_str(), nullptr, 10);
            if (i == 15)
                stime = std::strtoull(field.c_str(), nullptr, 10);
        }
        t.cpu = static_cast<double>(utime + stime) / tick;
        out[std::strtol(entry->d_name, nullptr, 10)] = t;
    }
    closedir(tasks);
    return out;
}

// The thread groups the shares are given for.
std::string groupOf(long tid, const std::string& name) {
    if (tid == static_cast<long>(getpid()))
        return "main (upload, draw calls, UI)";
    if (name.rfind("tw-", 0) == 0)
        return "receive (library threads)";
    if (name.rfind("vdecode", 0) == 0)
        return "decode (decode threads, codec)";
    if (name.rfind("llvmpipe", 0) == 0)
        return "draw (llvmpipe)";
    return "other";
}

// CPU seconds per group between two readings (threads that ended in between are not counted).
std::map<std::string, double> cpuByGroup(const std::map<long, ThreadTime>& from, const std::map<long, ThreadTime>& to) {
    std::map<std::string, double> out;
    for (const auto& [tid, t] : to) {
        const auto before = from.find(tid);
        out[groupOf(tid, t.name)] += t.cpu - (before != from.end() ? before->second.cpu : 0.0);
    }
    return out;
}

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// ---- The peers and the user's stores, made once -------------------------------------------------

// The clip: made with ffmpeg the first time into the build folder and kept there.
std::string clipPath() {
    const std::filesystem::path folder(LAYOUT_BENCH_CLIP_DIR);
    return benchsupport::cameraClipOnce(folder / ("layout_720p30_" + std::to_string(kClipSeconds) + "s.h264"),
                                        "layout_screen_bench", kClipSeconds,
                                        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30"});
}

// A throw-away home for the user's stores, as the application finds it through XDG_*.
struct Home {
    Home() {
        std::string pattern = (std::filesystem::temp_directory_path() / "layout-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_PICTURES_DIR", (root / "pictures").c_str(), 1);
        ::setenv("ORVISTO_KEYCHAIN", "file", 1);
    }
    ~Home() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
};

struct Session {
    Session() {
        testpeers::RtspServerOptions options;
        options.lifetimeSeconds = 7200;
        options.extraArguments = {"--clip", "hd720=" + clipPath()};
        rtsp = std::make_unique<testpeers::RtspServer>(options);

        devices::registerDeviceRecordClasses();
        livelayout::registerLayoutRecordClasses();
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().setCurrentUser("Bench");
        appcore::AppState::shared().setEncryptKey("Qwmzkla40591736");
        platform::Array tiles;
        for (int i = 0; i < kCameras; ++i) {
            testpeers::CgiCameraOptions camera;
            camera.lifetimeSeconds = 7200;
            camera.rtspPort = rtsp->port();
            camera.rtspMount = "clip/hd720";
            cameras.push_back(std::make_unique<testpeers::CgiCamera>(camera));
            devices::ConnectionInfo record;
            record.IP = "127.0.0.1";
            record.port = cameras.back()->httpPort();
            record.username = camera.user;
            record.password = camera.password;
            record.deviceType = devices::ConnectionInfo::kCamera;
            const std::string id = "BENCHCAM" + std::to_string(100 + i);
            if (!devices::ConnectionInfoManager::addConnectionInfo(record, id))
                throw std::runtime_error("the camera record was not stored");
            auto tile = std::make_shared<livelayout::ViewCellSetting>();
            tile->deviceID = id;
            tile->MAC = "";
            tile->channel = 1;
            tiles.emplace_back(std::move(tile));
        }
        if (livelayout::LayoutSettingManager::saveLayoutSetting(tiles, livepages::GroupCatalogue::kSingleCameraGroup) !=
            livelayout::LayoutStatus::Ok)
            throw std::runtime_error("the cameras' group was not stored");
        platform::Array catalogue;
        catalogue.emplace_back(std::string(livepages::GroupCatalogue::kFavoriteGroup));
        catalogue.emplace_back(std::string(livepages::GroupCatalogue::kSingleCameraGroup));
        platform::UserDefaults::standard().set(livepages::GroupCatalogue::defaultsKey(), platform::Value(catalogue));
        platform::UserDefaults::standard().set(livelayoutscreen::LayoutViewController::kSkipWalkthroughKey,
                                               platform::Value(true));
        cache = std::make_unique<platform::ui::ImageCache>(home.root / "cache");
        live::QNTRStreamingView::setImageCache(cache.get());
        live::installDeviceFacts(nullptr);
        platform::MainQueue::main().useEventLoop();
    }
    std::string url() const { return rtsp->url("clip/hd720"); }

    Home home;
    std::unique_ptr<testpeers::RtspServer> rtsp;
    std::vector<std::unique_ptr<testpeers::CgiCamera>> cameras;
    std::unique_ptr<platform::ui::ImageCache> cache;
};
Session& session() {
    static Session s;
    return s;
}

bool pumpUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

// The layout screen as the root of a navigation controller in a shown window; pictures drawn
// counted per view.
struct Screen {
    Screen() {
        controller = std::make_shared<livelayoutscreen::LayoutViewController>();
        controller->setImageCache(session().cache.get());
        nav = std::make_shared<platform::ui::NavigationController>(controller);
        window = std::make_unique<platform::ui::Window>(kWindowSize);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        window->installEventFilter(&composes);
        swaps.assign(controller->streamingViews.size(), 0);
        for (std::size_t i = 0; i < controller->streamingViews.size(); ++i) {
            controller->streamingViews[i]->eaglView().setPictureShownHandler([this, i] { onSwap(i); });
        }
    }
    ~Screen() {
        for (auto* view : controller->streamingViews)
            view->endStreaming();
        nav.reset();
        window.reset();
        controller.reset();
        pump(Clock::now() + 300ms);
    }
    void onSwap(std::size_t i) {
        ++swaps[i];
        if (switchStart && !firstPicture[i] && controller->streamingViews[i]->status() == 1) {
            firstPicture[i] = Clock::now() - *switchStart;
        }
    }
    bool allStreaming() const {
        for (auto* view : controller->streamingViews) {
            if (view->status() != 1)
                return false;
        }
        return true;
    }
    // Every view drew a picture since the switch began.
    bool allShowedAPicture() const {
        return std::all_of(firstPicture.begin(), firstPicture.end(),
                           [](const auto& first) { return first.has_value(); });
    }
    int drawn() const {
        int n = 0;
        for (int s : swaps)
            n += s;
        return n;
    }

    // Counts the window's update requests: each one composes the whole window once.
    struct ComposeCounter : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::UpdateRequest)
                ++count;
            return false;
        }
        int count = 0;
    };

    ComposeCounter composes;
    std::shared_ptr<livelayoutscreen::LayoutViewController> controller;
    std::shared_ptr<platform::ui::NavigationController> nav;
    std::unique_ptr<platform::ui::Window> window;
    std::vector<int> swaps;
    std::optional<Clock::time_point> switchStart;
    std::vector<std::optional<Clock::duration>> firstPicture;
};

// ---- The benchmarks -----------------------------------------------------------------------------

void layoutOurs(benchmark::State& state) {
    try {
        session();
        for (auto _ : state) {
            Screen screen;
            if (!pumpUntil([&] { return screen.allStreaming(); }, 60s)) {
                state.SkipWithError("the six tiles did not all stream within 60 s");
                return;
            }
            const Clock::time_point start = Clock::now();
            pump(after(start, kWarmUpSeconds));
            const auto threadsWarm = threadTimes();
            const double cpuWarm = benchsupport::processCpuSeconds();
            const int drawnWarm = screen.drawn();
            const int composesWarm = screen.composes.count;
            const Clock::time_point warm = Clock::now();
            pump(after(start, kWarmUpSeconds + kSteadySeconds));
            const double steady = seconds(Clock::now() - warm);
            const double cpu = benchsupport::processCpuSeconds() - cpuWarm;
            const auto shares = cpuByGroup(threadsWarm, threadTimes());
            const int drawnSteady = screen.drawn() - drawnWarm;
            Results& r = results();
            r.oursCpuPerMinute = cpu / steady * 60.0;
            r.oursShares.clear();
            for (const auto& [group, seconds] : shares)
                r.oursShares[group] = seconds / steady * 60.0;
            r.oursFps = drawnSteady / steady / kTiles;
            r.oursComposes = (screen.composes.count - composesWarm) / steady;
            // Memory: after 60 s, then every minute to the end; growth from the first reading.
            pump(after(start, kMemorySampleSeconds));
            const std::uint64_t rss60 = benchsupport::residentBytes("self");
            const Clock::time_point end = after(start, std::max(gGrowthSeconds, kMemorySampleSeconds));
            std::uint64_t highest = rss60;
            for (Clock::time_point next = after(start, 2 * kMemorySampleSeconds); next <= end;
                 next = after(next, kMemorySampleSeconds)) {
                pump(next);
                highest = std::max(highest, benchsupport::residentBytes("self"));
                // The heap's bytes in use beside the resident memory: growth of the first is real,
                // growth of the second alone is the allocator keeping freed pages.
                const struct mallinfo2 heap = mallinfo2();
                std::fprintf(stderr, "layout6/ours: %.0f s, RSS %.1f MB, heap in use %.1f MB (of %.1f MB held)\n",
                             seconds(Clock::now() - start), mb(benchsupport::residentBytes("self")),
                             mb(heap.uordblks + heap.hblkhd), mb(heap.arena + heap.hblkhd));
            }
            pump(end);
            const std::uint64_t rssEnd = benchsupport::residentBytes("self");
            if (!screen.allStreaming()) {
                state.SkipWithError("a tile stopped streaming during the run");
                return;
            }
            r.oursRss60Mb = mb(rss60);
            r.oursRssEndMb = mb(rssEnd);
            r.oursPeakMb = mb(std::max(highest, rssEnd));
            r.growthSeconds = seconds(end - start);
            state.SetIterationTime(steady);
            state.counters["cpu_s_per_min"] = *r.oursCpuPerMinute;
            state.counters["fps_per_tile"] = *r.oursFps;
            state.counters["composes_per_s"] = *r.oursComposes;
            state.counters["rss60_mb"] = *r.oursRss60Mb;
            state.counters["growth_mb"] = *r.oursRssEndMb - *r.oursRss60Mb;
            if (r.ffmpegCpuPerMinute)
                state.counters["over_ffmpeg"] = *r.oursCpuPerMinute / *r.ffmpegCpuPerMinute;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void layoutFfmpeg(benchmark::State& state) {
    try {
        const std::string url = session().url();
        for (auto _ : state) {
            std::vector<std::unique_ptr<Child>> peers;
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < kTiles; ++i) {
                peers.push_back(std::make_unique<Child>(
                    std::vector<std::string>{"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-rtsp_transport", "tcp",
                                             "-i", url, "-f", "null", "-"},
                    Child::Output::memoryFile));
            }
            const auto cpuNow = [&] {
                double sum = 0.0;
                for (auto& peer : peers)
                    sum += peer->cpuSecondsNow();
                return sum;
            };
            std::this_thread::sleep_until(after(start, kWarmUpSeconds));
            const double cpuWarm = cpuNow();
            const Clock::time_point warm = Clock::now();
            std::this_thread::sleep_until(after(start, kWarmUpSeconds + kSteadySeconds));
            const double cpu = cpuNow() - cpuWarm;
            const double steady = seconds(Clock::now() - warm);
            std::uint64_t rss = 0, peak = 0;
            for (auto& peer : peers) {
                rss += peer->residentBytesNow();
                peak += benchsupport::peakResidentBytes(std::to_string(peer->pid()));
            }
            for (auto& peer : peers)
                peer->stop(SIGINT);
            if (cpu <= 0.0 || peak == 0) {
                const std::string text = peers.front()->output();
                state.SkipWithError(
                    ("ffmpeg did not run: " + text.substr(text.size() > 600 ? text.size() - 600 : 0)).c_str());
                return;
            }
            Results& r = results();
            r.ffmpegCpuPerMinute = cpu / steady * 60.0;
            r.ffmpegPeakMb = mb(peak);
            r.ffmpegRss60Mb = mb(rss);
            state.SetIterationTime(steady);
            state.counters["cpu_s_per_min"] = *r.ffmpegCpuPerMinute;
            state.counters["peak_rss_mb"] = *r.ffmpegPeakMb;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void layoutSwitch(benchmark::State& state) {
    try {
        session();
        for (auto _ : state) {
            Screen screen;
            auto& c = *screen.controller;
            if (!pumpUntil([&] { return screen.allStreaming(); }, 60s) || !c.collectionView || !c.pageControl ||
                c.pageControl->numberOfPages() != 2) {
                state.SkipWithError("the first page did not stream, or the group is not two pages");
                return;
            }
            Results& r = results();
            r.tileFirstPictureMs.clear();
            r.switchLastTileMs.clear();
            r.switchBlockMs.clear();
            double measured = 0.0;
            for (int k = 0; k < kSwitches; ++k) {
                pump(Clock::now() + 1s);  // the page streams steadily before it is left
                const int target = 1 - static_cast<int>(c.currentPage());
                // The scroll: the content moves onto the other page, then the scroll ends.
                c.collectionView->setContentOffset({static_cast<double>(target * c.collectionView->width()), 0});
                screen.firstPicture.assign(c.streamingViews.size(), std::nullopt);
                const Clock::time_point t0 = Clock::now();
                screen.switchStart = t0;
                c.scrollViewDidEndDecelerating(c.collectionView);
                const Clock::duration block = Clock::now() - t0;
                const bool all = pumpUntil([&] { return screen.allShowedAPicture(); }, 30s);
                screen.switchStart.reset();
                if (!all || c.currentPage() != target) {
                    state.SkipWithError(
                        ("switch " + std::to_string(k + 1) + ": not every new tile showed a picture").c_str());
                    return;
                }
                double last = 0.0;
                for (const auto& first : screen.firstPicture) {
                    r.tileFirstPictureMs.push_back(ms(*first));
                    last = std::max(last, ms(*first));
                }
                r.switchLastTileMs.push_back(last);
                r.switchBlockMs.push_back(ms(block));
                measured += last / 1000.0;
            }
            // Five more switches made of the same steps called one by one, to tell which half of
            // the block weighs: the six stops, or the six starts.
            r.switchStopMs.clear();
            r.switchStartMs.clear();
            for (int k = 0; k < 5; ++k) {
                pump(Clock::now() + 1s);
                const int target = 1 - static_cast<int>(c.currentPage());
                screen.firstPicture.assign(c.streamingViews.size(), std::nullopt);
                const Clock::time_point t0 = Clock::now();
                screen.switchStart = t0;
                c.streamEnd();
                const Clock::time_point t1 = Clock::now();
                c.pageControl->setCurrentPage(target);
                c.collectionView->setContentOffset({static_cast<double>(target * c.collectionView->width()), 0});
                c.refreshTitle();
                const Clock::time_point t2 = Clock::now();
                c.streamStart();
                r.switchStopMs.push_back(ms(t1 - t0));
                r.switchStartMs.push_back(ms(Clock::now() - t2));
                pumpUntil([&] { return screen.allShowedAPicture(); }, 30s);
                screen.switchStart.reset();
            }
            state.SetIterationTime(measured);
            state.counters["block_stop6_median_ms"] = median(r.switchStopMs);
            state.counters["block_start6_median_ms"] = median(r.switchStartMs);
            state.counters["tile_first_picture_median_ms"] = median(r.tileFirstPictureMs);
            state.counters["tile_first_picture_worst_ms"] = worst(r.tileFirstPictureMs);
            state.counters["block_median_ms"] = median(r.switchBlockMs);
            state.counters["block_worst_ms"] = worst(r.switchBlockMs);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void layoutFfmpegFirstFrame(benchmark::State& state) {
    try {
        const std::string url = session().url();
        for (auto _ : state) {
            Results& r = results();
            r.ffmpegFirstFrameMs.clear();
            for (int k = 0; k < kSwitches; ++k) {
                std::this_thread::sleep_for(1s);
                std::vector<std::unique_ptr<Child>> peers;
                for (int i = 0; i < kTiles; ++i) {
                    peers.push_back(std::make_unique<Child>(
                        std::vector<std::string>{"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-rtsp_transport",
                                                 "tcp", "-i", url, "-frames:v", "1", "-f", "null", "-"},
                        Child::Output::memoryFile));
                }
                // All six watched together, so each exit is seen when it happens.
                const Clock::time_point deadline = Clock::now() + 30s;
                const auto allExited = [&] {
                    bool all = true;
                    for (auto& peer : peers)
                        all = peer->exited(Clock::now()) && all;
                    return all;
                };
                while (!allExited() && Clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                for (auto& peer : peers) {
                    if (!peer->exitTime() || peer->exitStatus() != 0) {
                        state.SkipWithError(("ffmpeg gave no frame: " + peer->output()).c_str());
                        return;
                    }
                    r.ffmpegFirstFrameMs.push_back(ms(*peer->exitTime() - peer->started()));
                }
            }
            state.SetIterationTime(median(r.ffmpegFirstFrameMs) / 1000.0);
            state.counters["first_frame_median_ms"] = median(r.ffmpegFirstFrameMs);
            state.counters["first_frame_worst_ms"] = worst(r.ffmpegFirstFrameMs);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void printTable() {
    const Results& r = results();
    const auto value = [](const std::optional<double>& v, const char* format) {
        char text[64] = "-";
        if (v)
            std::snprintf(text, sizeof text, format, *v);
        return std::string(text);
    };
    std::printf("\nSix 1280x720 30 fps H.264 tiles (clip looped by the RTSP test peer), window %dx%d, load %s\n",
                kWindowSize.width(), kWindowSize.height(), [] {
                    static char text[64] = "?";
                    std::ifstream load("/proc/loadavg");
                    std::string line;
                    if (std::getline(load, line))
                        std::snprintf(text, sizeof text, "%s", line.substr(0, 14).c_str());
                    return text;
                }());
    std::printf("CPU seconds per minute (steady %.0f s):\n", kSteadySeconds);
    std::printf("  %-34s %8s\n", "six ffmpeg -f null", value(r.ffmpegCpuPerMinute, "%.1f").c_str());
    std::printf("  %-34s %8s\n", "layout window, six tiles", value(r.oursCpuPerMinute, "%.1f").c_str());
    for (const auto& [group, perMinute] : r.oursShares) {
        const double share =
            r.oursCpuPerMinute && *r.oursCpuPerMinute > 0 ? perMinute / *r.oursCpuPerMinute * 100.0 : 0.0;
        std::printf("    %-32s %8.1f  (%4.1f %%)\n", group.c_str(), perMinute, share);
    }
    std::printf("  %-34s %8s\n", "pictures drawn per tile and second", value(r.oursFps, "%.1f").c_str());
    std::printf("  %-34s %8s\n", "window composes per second", value(r.oursComposes, "%.1f").c_str());
    if (r.ffmpegCpuPerMinute && r.oursCpuPerMinute && *r.ffmpegCpuPerMinute > 0) {
        const double ratio = *r.oursCpuPerMinute / *r.ffmpegCpuPerMinute;
        std::printf("  ours / ffmpeg: %.2fx (bar %.1fx: %s)\n", ratio, kBar, ratio <= kBar ? "met" : "not met");
    }
    if (!r.switchLastTileMs.empty() || !r.ffmpegFirstFrameMs.empty()) {
        std::printf("Page switch to first picture, %d switches (ms):      median    worst\n", kSwitches);
        std::printf("  %-44s %8.0f %8.0f\n", "each new tile", median(r.tileFirstPictureMs),
                    worst(r.tileFirstPictureMs));
        std::printf("  %-44s %8.0f %8.0f\n", "last of the six", median(r.switchLastTileMs), worst(r.switchLastTileMs));
        std::printf("  %-44s %8.0f %8.0f\n", "ffmpeg -frames:v 1 (start to exit, x6)", median(r.ffmpegFirstFrameMs),
                    worst(r.ffmpegFirstFrameMs));
        std::printf("  %-44s %8.1f %8.1f  (goal well under 100)\n", "main thread block (six stops, six starts)",
                    median(r.switchBlockMs), worst(r.switchBlockMs));
        std::printf("  %-44s %8.1f %8.1f\n", "  of which six stops (5 more switches)", median(r.switchStopMs),
                    worst(r.switchStopMs));
        std::printf("  %-44s %8.1f %8.1f\n", "  of which six starts (5 more switches)", median(r.switchStartMs),
                    worst(r.switchStartMs));
    }
    std::printf("Resident memory (MB):\n");
    std::printf("  %-34s %8s\n", "six ffmpeg, sum of peaks", value(r.ffmpegPeakMb, "%.1f").c_str());
    std::printf("  %-34s %8s\n", "layout window after 60 s", value(r.oursRss60Mb, "%.1f").c_str());
    if (r.oursRss60Mb && r.oursRssEndMb) {
        std::printf("  %-34s %8.1f  (at %.0f s; highest %.1f)\n", "growth from 60 s to the end",
                    *r.oursRssEndMb - *r.oursRss60Mb, r.growthSeconds.value_or(0.0), r.oursPeakMb.value_or(0.0));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does, so the memory measured is the program's.
    platform::limitMallocArenas();
    if (benchsupport::runOnADisplay(argc, argv, "layout_screen_bench", TIDEWELL_XVFB_WRAPPER) != 0)
        return 1;
    // Our own flag: --growth_seconds=N shortens the memory run (at least 60 s).
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--growth_seconds=", 0) == 0) {
            gGrowthSeconds = std::max(kMemorySampleSeconds + kWarmUpSeconds, std::atof(arg.c_str() + 17));
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    QSurfaceFormat::setDefaultFormat(media::EAGLView::surfaceFormat());
    QApplication app(count, args.data());
    appwidgets::loadResources();

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    // ffmpeg first, so that our row can carry the ratio to it.
    for (const auto& [name, function] :
         {std::pair{"layout6/ffmpeg", &layoutFfmpeg}, std::pair{"layout6/ours", &layoutOurs},
          std::pair{"layout6/switch", &layoutSwitch}, std::pair{"layout6/ffmpeg_ttff", &layoutFfmpegFirstFrame}}) {
        benchmark::RegisterBenchmark(name, function)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
