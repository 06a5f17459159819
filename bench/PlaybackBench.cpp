// The playback screen's costs beside ffmpeg on the same streams:
//  - seek/first_picture: from the screen's search by date to the first picture decoded for the
//    view, 20 starts at different recording times against GStreamer's recording mount /mod.sdp
//    (the real screen, stores and library, RTSP over TCP), set against the wall time of
//    `ffmpeg -rtsp_transport tcp -i <same address> -frames:v 1 -f null -` on each address.
//    Counters: median and worst of each, and the ratio of the medians (bar: 1.2).
//  - pacing/16X and pacing/64X: CPU seconds per minute of this whole process (receive, decode,
//    draw) while the scripted playback peer paces a 720p clip's key frames at 16X or 64X, against
//    ffmpeg decoding the same stream from the same peer (`-f null`); pictures per second of each.
//  - label/64_per_second: the main thread's time for each picture time the playback screen is
//    told as its view shows the picture (the time label's update and repaint), 64 a second for
//    10 s; median, p99 and the main thread's share of each second.
//
// The views need an X display: without DISPLAY the program runs itself again under
// cmake/with-xvfb.sh (a private Xvfb). Set PLAYBACK_BENCH_SECONDS to measure the pacing longer
// than its 20 s.
#include "PlaybackAddress.h"
#include "PlaybackViewController.h"

#include "BenchChild.h"
#include "BenchDisplay.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceFactsInstaller.h"
#include "QNTRStreamingView.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/RtspServer.h"

#include "platform/Calendar.h"
#include "platform/MainQueue.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QLabel>
#include <QSurfaceFormat>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchsupport::Clock;
using namespace std::chrono_literals;

constexpr const char* kCamera = "00AABBCCDDEE";

void runEventsFor(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(1ms);
    }
}

template <typename Condition>
bool runEventsUntil(Condition done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Runs Qt's event loop (waiting, not polling) for `d`: the measured stretches cost only what the
// streams and the screen make the main thread do.
void idleFor(std::chrono::milliseconds d) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(d.count()), &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

double percentile99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// A throw-away home for the user's stores, one signed-in user, and the camera record.
class Home {
public:
    Home() {
        std::string pattern = (std::filesystem::temp_directory_path() / "playback-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_PICTURES_DIR", (root_ / "pictures").c_str(), 1);
        ::setenv("ORVISTO_KEYCHAIN", "file", 1);
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser("Bench");
        appcore::AppState::shared().setEncryptKey("Qwertyu12345678");
        live::installDeviceFacts(nullptr);
        platform::Calendar::setLocalTimeZone("UTC");
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    static bool storeCamera(std::uint16_t port) {
        devices::ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = port;
        record.username = "admin";
        record.password = "secret";
        record.deviceType = devices::ConnectionInfo::kCamera;
        return devices::ConnectionInfoManager::addConnectionInfo(record, kCamera);
    }

private:
    std::filesystem::path root_;
};

// The playback screen of the camera on a navigation stack in a phone-sized window.
struct Screen {
    Screen() {
        auto tile = std::make_shared<playback::PlaybackScreenTile>();
        tile->deviceID = kCamera;
        tile->MAC = kCamera;
        tile->channel = 1;
        controller = std::make_shared<playback::PlaybackViewController>(
            QString::fromLatin1(playback::PlaybackViewController::kNibName), tile, "SingleCameraGroup");
        window = std::make_unique<platform::ui::Window>(QSize(320, 568));
        navigation = std::make_shared<platform::ui::NavigationController>(controller);
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        runEventsFor(200ms);
    }
    ~Screen() {
        controller->session().viewStreamEnd();
        navigation.reset();
        window.reset();
        controller.reset();
        runEventsFor(200ms);
    }
    std::shared_ptr<playback::PlaybackViewController> controller;
    std::unique_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::NavigationController> navigation;
};

platform::Date startAt(int i) {
    // 20 moments seven seconds apart from 2015-03-07 09:05:00.
    return *platform::Calendar::utc().date({2015, 3, 7, 9, 5, 0}) + std::chrono::seconds(7 * i);
}

// The wall time of ffmpeg taking its first picture of `url` (process start to exit).
double ffmpegFirstPicture(const std::string& url) {
    benchsupport::Child ffmpeg(
        {"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-frames:v", "1", "-f", "null", "-"},
        benchsupport::Child::Output::pipe);
    ffmpeg.waitForLine([](const std::string&) { return false; }, Clock::now() + 60s);  // until it exits
    const double took = benchsupport::seconds(Clock::now() - ffmpeg.started());
    ffmpeg.stop(SIGTERM);
    return took;
}

void seekToFirstPicture(benchmark::State& state) {
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--prepare-recording"};
    options.process.readyTimeout = 180s;
    options.lifetimeSeconds = 3600;
    testpeers::RtspServer server(options);
    Home home;
    if (!Home::storeCamera(server.port())) {
        state.SkipWithError("cannot store the camera record");
        return;
    }
    Screen screen;
    auto& view = screen.controller->streamingView();
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            const auto span = playback::spanForRecordingTime(
                std::chrono::duration_cast<std::chrono::seconds>(startAt(i).time_since_epoch()).count(),
                platform::Calendar::utc());
            const playback::RecordingSource camera;  // device type 0
            const std::string address = playback::recordingAddress(camera, *span).value_or("");
            theirs.push_back(ffmpegFirstPicture(server.url(address)));

            const std::uint64_t before = view.frameManager().picturesDecoded();
            const auto started = Clock::now();
            screen.controller->playbackSearchByDate(startAt(i));
            if (!runEventsUntil([&] { return view.frameManager().picturesDecoded() > before; }, 60s)) {
                state.SkipWithError("no picture from the recording");
                return;
            }
            ours.push_back(benchsupport::seconds(Clock::now() - started));
            screen.controller->session().viewStreamEnd();
            runEventsFor(300ms);  // the old connection winds down before the next start
        }
    }
    state.counters["ours_median_ms"] = median(ours) * 1e3;
    state.counters["ours_worst_ms"] = worst(ours) * 1e3;
    state.counters["ffmpeg_median_ms"] = median(theirs) * 1e3;
    state.counters["ffmpeg_worst_ms"] = worst(theirs) * 1e3;
    state.counters["ratio_of_medians"] = median(ours) / median(theirs);
    std::printf(
        "seek to first picture, 20 starts: ours median %.1f ms worst %.1f ms; ffmpeg median %.1f ms worst "
        "%.1f ms; ratio %.2f (bar 1.2)\n",
        median(ours) * 1e3, worst(ours) * 1e3, median(theirs) * 1e3, worst(theirs) * 1e3,
        median(ours) / median(theirs));
}

// The 720p clip of the pacing runs, encoded once like the recording clip (a key frame a second).
std::string clip720p() {
    const auto path = std::filesystem::temp_directory_path() / "tidewell-testpeers" / "playback_bench_720p_60s.mov";
    if (std::filesystem::exists(path))
        return path.string();
    std::filesystem::create_directories(path.parent_path());
    const std::string part = path.string() + ".part.mov";
    benchsupport::Child ffmpeg({"ffmpeg",      "-nostdin", "-v",
                                "error",       "-y",       "-f",
                                "lavfi",       "-i",       "testsrc=size=1280x720:rate=25",
                                "-t",          "60",       "-c:v",
                                "libx264",     "-preset",  "veryfast",
                                "-profile:v",  "baseline", "-pix_fmt",
                                "yuv420p",     "-g",       "25",
                                "-keyint_min", "25",       "-sc_threshold",
                                "0",           "-f",       "mov",
                                part},
                               benchsupport::Child::Output::pipe);
    ffmpeg.waitForLine([](const std::string&) { return false; }, Clock::now() + 300s);
    ffmpeg.stop(SIGTERM);
    std::filesystem::rename(part, path);
    return path.string();
}

// The scripted playback peer on the 720p clip, pacing at `rate` from its first PLAY on.
struct PacingPeer {
    explicit PacingPeer(int rate)
        : child({"python3", testpeers::peerScript("playback_rtsp.py"), "--clip", clip720p(), "--rate",
                 std::to_string(rate), "--lifetime", "600"},
                benchsupport::Child::Output::pipe) {
        child.waitForLine(
            [&](const std::string& line) {
                if (line.rfind("READY ", 0) != 0)
                    return false;
                port = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
                return true;
            },
            Clock::now() + 300s);
    }
    ~PacingPeer() { child.stop(SIGTERM); }
    benchsupport::Child child;
    std::uint16_t port = 0;
};

void pacing(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const double measure = benchsupport::secondsFromEnvironment("PLAYBACK_BENCH_SECONDS", 5, 20);
    PacingPeer peer(rate);
    if (peer.port == 0) {
        state.SkipWithError("the scripted playback peer did not start");
        return;
    }
    const std::string address = "/mod.sdp?stime=20150307_090500&etime=20160306_090500&loctime=1";
    double ourCpu = 0;
    double ourFps = 0;
    double theirCpu = 0;
    for (auto _ : state) {
        {
            live::QNTRStreamingView view(nullptr, QRect(0, 0, 640, 360));
            view.show();
            view.preferProtocolTCP();
            media::FrameManager& driver = view.frameManager();
            driver.setEAGLView(&view.eaglView());
            driver.setHostInfo("127.0.0.1", peer.port, "admin", "secret");
            driver.connectPlayback(address.c_str());
            if (!runEventsUntil([&] { return driver.picturesDecoded() > 0; }, 60s)) {
                state.SkipWithError("no picture from the scripted peer");
                return;
            }
            driver.playbackForwardSpeed(rate);  // as the screen asks (the peer already paces at it)
            runEventsFor(2s);
            const double cpu0 = benchsupport::processCpuSeconds();
            const std::uint64_t pictures0 = driver.picturesDecoded();
            const auto t0 = Clock::now();
            idleFor(std::chrono::milliseconds(static_cast<int>(measure * 1000)));
            const double wall = benchsupport::seconds(Clock::now() - t0);
            ourCpu = (benchsupport::processCpuSeconds() - cpu0) / wall * 60.0;
            ourFps = static_cast<double>(driver.picturesDecoded() - pictures0) / wall;
            view.endStreaming();
            runEventsFor(500ms);
        }
        {
            benchsupport::Child ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                        "rtsp://127.0.0.1:" + std::to_string(peer.port) + address, "-f", "null", "-"},
                                       benchsupport::Child::Output::pipe);
            std::this_thread::sleep_for(2s);
            const double cpu0 = ffmpeg.cpuSecondsNow();
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(measure * 1000)));
            const double wall = benchsupport::seconds(Clock::now() - t0);
            theirCpu = (ffmpeg.cpuSecondsNow() - cpu0) / wall * 60.0;
            ffmpeg.stop(SIGTERM);
        }
    }
    state.counters["ours_cpu_s_per_min"] = ourCpu;
    state.counters["ffmpeg_cpu_s_per_min"] = theirCpu;
    state.counters["ours_pictures_per_s"] = ourFps;
    std::printf("pacing %dX of 720p key frames: ours %.2f CPU s/min (%.1f pictures/s), ffmpeg %.2f CPU s/min\n", rate,
                ourCpu, ourFps, theirCpu);
}

void labelUpdates(benchmark::State& state) {
    Home home;
    Home::storeCamera(9);  // nothing streams: the screen is only told the pictures' times
    Screen screen;
    QLabel* label = screen.controller->playbackTimeLabel;
    std::vector<double> costs;
    std::int64_t second = 1425719100;  // 2015-03-07 09:05:00
    for (auto _ : state) {
        // 64 a second for 10 s, each delivered and handled before the next is due.
        const auto start = Clock::now();
        for (int i = 0; i < 640; ++i) {
            const auto due = start + std::chrono::microseconds(1'000'000 * i / 64);
            if (due > Clock::now()) {
                idleFor(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()));
            }
            const QString before = label->text();
            ++second;
            const auto t0 = Clock::now();
            // As the view tells it in the pass that presents a picture of that time.
            screen.controller->session().pictureShown(second);
            const auto limit = t0 + 5s;
            while (label->text() == before && Clock::now() < limit) {
                QApplication::processEvents();  // no sleep: the time is the main thread's until the label shows it
            }
            costs.push_back(benchsupport::seconds(Clock::now() - t0));
        }
    }
    double sum = 0;
    for (double c : costs)
        sum += c;
    const double perSecond = sum / 10.0;
    state.counters["median_us"] = median(costs) * 1e6;
    state.counters["p99_us"] = percentile99(costs) * 1e6;
    state.counters["main_thread_ms_per_s"] = perSecond * 1e3;
    std::printf("time label at 64 picture times/s: median %.1f us, p99 %.1f us, main thread %.2f ms per second\n",
                median(costs) * 1e6, percentile99(costs) * 1e6, perSecond * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    if (benchsupport::runOnADisplay(argc, argv, "playback_bench", TIDEWELL_XVFB_WRAPPER) != 0)
        return 1;
    QSurfaceFormat::setDefaultFormat(media::EAGLView::surfaceFormat());
    QApplication app(argc, argv);
    platform::MainQueue::main().useEventLoop();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("seek/first_picture", &seekToFirstPicture)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pacing", &pacing)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("label/64_per_second", &labelUpdates)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
