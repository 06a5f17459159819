// Six live tiles as the application runs them, against other programs on the same streams:
//   ours:    six FrameManagers over RTSP-over-TCP on /h264hd720 of the RTSP test peer (1280x720,
//            30 fps, about 4 Mbit/s H.264), each decoding and drawing into its own 640x360
//            EAGLView in one window, drawn as the application draws them (EAGLView's own choice:
//            on Xvfb, whose GL is Mesa's llvmpipe, without GL); the process's CPU (getrusage)
//            covers receiving, decoding, the copy to the view, the drawing and the window's compose.
//   ours-gl: the same with the views drawing through GL (llvmpipe draws on the CPU, in this
//            process), for comparison.
//   ours-undrawn: the same with the window never shown: each picture is received, decoded and
//            handed to its view (which holds the decoder's frame) but never drawn (the work
//            ffmpeg's row does).
//   ffmpeg:  six `ffmpeg -rtsp_transport tcp -i URL -f null -` (receive and decode, nothing drawn).
//   ffplay:  six ffplay windows of 640x360 (receive, decode, scale and draw through SDL), on the
//            same X display as our window, when ffplay is installed.
// Each runs for TIDEWELL_STREAM_BENCH_SECONDS (default 15) of wall time; the CPU counted is the
// steady stretch from 3 s after the start to the end. Counters: cpu_pct_per_stream (per cent of
// one core per stream), cpu_ms_per_stream_s, fps_per_stream (pictures drawn in the steady
// stretch; for ffmpeg the pictures decoded over its whole life, start-up included), rss_mb
// (resident memory of all six: this process, or the sum of the six peer processes, read at the
// end of the stretch), and on our rows over_ffmpeg (our CPU per stream over ffmpeg's, measured
// just before). A table of the rows is printed at the end, with the drawn rows against ffmpeg
// (goal: at most 1.2x its CPU and no more memory) and against ffplay (goal: at most 0.5x).
//
// The views need an X display: without DISPLAY the program runs itself again under
// cmake/with-xvfb.sh (a private Xvfb), and the ffplay windows open on the same display.
#include "EAGLView.h"
#include "FrameManager.h"
#include "testpeers/RtspServer.h"

#include "BenchChild.h"
#include "BenchDisplay.h"
#include "BenchRtspServer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QSurfaceFormat>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using benchsupport::Child;
using benchsupport::Clock;
using benchsupport::pump;
using namespace std::chrono_literals;

constexpr const char* kMount = "/h264hd720";
constexpr int kStreams = 6;
constexpr int kTileWidth = 640;
constexpr int kTileHeight = 360;
constexpr int kTcp = 1;
constexpr double kWarmUpSeconds = 3.0;
constexpr double kOverFfmpegGoal = 1.2;
constexpr double kOverFfplayGoal = 0.5;

double streamSeconds() {
    return benchsupport::secondsFromEnvironment("TIDEWELL_STREAM_BENCH_SECONDS", kWarmUpSeconds + 2.0, 15.0);
}

using benchsupport::processCpuSeconds;
using benchsupport::seconds;

testpeers::RtspServer& server() { return benchsupport::rtspServer(); }

// One row of the closing table.
struct Row {
    double cpuPerStream = 0.0;  // per cent of a core
    double fpsPerStream = 0.0;
    double rssMb = 0.0;
    bool drawn = false;  // the figure includes drawing
};
std::map<std::string, Row>& rows() {
    static std::map<std::string, Row> table;
    return table;
}

void setCounters(benchmark::State& state, const std::string& name, double steadyCpu, double steady, double frames,
                 double wall, std::uint64_t rss, bool drawn) {
    Row row;
    row.cpuPerStream = steadyCpu / steady / kStreams * 100.0;
    row.fpsPerStream = frames / wall / kStreams;
    row.rssMb = static_cast<double>(rss) / (1024.0 * 1024.0);
    row.drawn = drawn;
    rows()[name] = row;
    state.counters["cpu_pct_per_stream"] = row.cpuPerStream;
    state.counters["cpu_ms_per_stream_s"] = row.cpuPerStream * 10.0;
    if (frames > 0)
        state.counters["fps_per_stream"] = row.fpsPerStream;
    state.counters["rss_mb"] = row.rssMb;
}

Clock::time_point after(Clock::time_point start, double secondsLater) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secondsLater));
}

// ---- Ours -------------------------------------------------------------------------------------

// How the application would draw on this display (asked before any row sets it).
media::EAGLView::Renderer automaticRenderer() {
    static const media::EAGLView::Renderer automatic = media::EAGLView::preferredRenderer();
    return automatic;
}

// shown: the window is on the screen and every picture is drawn; otherwise the views exist but
// are never shown, so each picture is received, decoded and copied for the view, never drawn.
void streamsOurs(benchmark::State& state, bool shown, std::optional<media::EAGLView::Renderer> renderer) {
    const std::string name = !shown ? "ours-undrawn" : renderer ? "ours-gl" : "ours";
    media::EAGLView::setPreferredRenderer(renderer.value_or(automaticRenderer()));
    const double duration = streamSeconds();
    try {
        testpeers::RtspServer& peer = server();
        for (auto _ : state) {
            QWidget window;
            auto* grid = new QGridLayout(&window);
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setSpacing(0);
            std::vector<media::EAGLView*> views;
            std::vector<int> swaps(kStreams, 0);
            for (int i = 0; i < kStreams; ++i) {
                auto* view = new media::EAGLView(QRect(0, 0, kTileWidth, kTileHeight), &window);
                view->setFixedSize(kTileWidth, kTileHeight);
                view->setPictureShownHandler([&swaps, i] { ++swaps[static_cast<std::size_t>(i)]; });
                grid->addWidget(view, i / 3, i % 3);
                views.push_back(view);
            }
            if (shown)
                window.show();
            pump(Clock::now() + 300ms);

            std::vector<std::unique_ptr<media::FrameManager>> drivers;
            const Clock::time_point start = Clock::now();
            for (media::EAGLView* view : views) {
                auto driver = std::make_unique<media::FrameManager>();
                driver->setVideoEnabled(true);
                driver->setAudioEnabled(false);
                driver->setPreferProtocol(kTcp);
                driver->setEAGLView(view);
                driver->setHostInfo(peer.host().c_str(), peer.port(), "", "");
                driver->connectServer(kMount);
                drivers.push_back(std::move(driver));
            }
            pump(after(start, kWarmUpSeconds));
            const double cpuWarm = processCpuSeconds();
            int swapsWarm = 0;
            for (int n : swaps)
                swapsWarm += n;
            const Clock::time_point warm = Clock::now();
            pump(after(start, duration));
            const double steadyCpu = processCpuSeconds() - cpuWarm;
            const double steady = seconds(Clock::now() - warm);
            const std::uint64_t rss = benchsupport::residentBytes("self");
            int swapsEnd = 0;
            for (int n : swaps)
                swapsEnd += n;
            int streaming = 0;
            for (auto& driver : drivers)
                streaming += driver->getStatus() == 1;
            for (auto& driver : drivers) {
                driver->stopStreaming();
                driver.reset();
            }
            if (streaming != kStreams) {
                state.SkipWithError((std::to_string(kStreams - streaming) + " of the streams showed no video").c_str());
                return;
            }
            state.SetIterationTime(steady);
            setCounters(state, name, steadyCpu, steady, swapsEnd - swapsWarm, steady, rss, shown);
            const auto ffmpeg = rows().find("ffmpeg");
            if (ffmpeg != rows().end() && ffmpeg->second.cpuPerStream > 0) {
                state.counters["over_ffmpeg"] = rows()[name].cpuPerStream / ffmpeg->second.cpuPerStream;
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// ---- The other programs -------------------------------------------------------------------------

std::vector<std::string> ffmpegDecode(const std::string& url, int) {
    return {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-rtsp_transport", "tcp", "-i", url, "-f", "null", "-"};
}

std::vector<std::string> ffplayWindow(const std::string& url, int index) {
    return {"ffplay",
            "-hide_banner",
            "-loglevel",
            "error",
            "-rtsp_transport",
            "tcp",
            "-an",
            "-x",
            std::to_string(kTileWidth),
            "-y",
            std::to_string(kTileHeight),
            "-left",
            std::to_string((index % 3) * kTileWidth),
            "-top",
            std::to_string((index / 3) * kTileHeight),
            "-window_title",
            "ffplay " + std::to_string(index + 1),
            url};
}

// ffmpeg's final report: "frame=  450 ...".
double ffmpegFrames(const std::string& text) {
    const std::size_t frame = text.rfind("frame=");
    return frame == std::string::npos ? 0.0 : std::strtod(text.c_str() + frame + 6, nullptr);
}

void streamsPeer(benchmark::State& state, const std::string& name,
                 std::vector<std::string> (*command)(const std::string&, int)) {
    const double duration = streamSeconds();
    try {
        if (!benchsupport::findProgram(command("", 0).at(0))) {
            state.SkipWithError((command("", 0).at(0) + " is not installed").c_str());
            return;
        }
        const std::string url = server().url(kMount);
        for (auto _ : state) {
            std::vector<std::unique_ptr<Child>> peers;
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < kStreams; ++i) {
                peers.push_back(std::make_unique<Child>(command(url, i), Child::Output::memoryFile));
            }
            const auto peersCpu = [&peers] {
                double sum = 0.0;
                for (auto& peer : peers)
                    sum += peer->cpuSecondsNow();
                return sum;
            };
            std::this_thread::sleep_until(after(start, kWarmUpSeconds));
            const double cpuWarm = peersCpu();
            const Clock::time_point warm = Clock::now();
            std::this_thread::sleep_until(after(start, duration));
            const double steadyCpu = peersCpu() - cpuWarm;
            const double steady = seconds(Clock::now() - warm);
            const double wall = seconds(Clock::now() - start);
            std::uint64_t rss = 0;
            for (auto& peer : peers)
                rss += peer->residentBytesNow();
            double frames = 0.0;
            for (auto& peer : peers) {
                peer->stop(SIGINT);
                frames += ffmpegFrames(peer->output());
            }
            if (steadyCpu <= 0.0 || rss == 0) {
                const std::string text = peers.front()->output();
                state.SkipWithError(
                    (name + " did not run: " + text.substr(text.size() > 600 ? text.size() - 600 : 0)).c_str());
                return;
            }
            state.SetIterationTime(steady);
            setCounters(state, name, steadyCpu, steady, frames, wall, rss, command == &ffplayWindow);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void streamsOursDrawn(benchmark::State& state) { streamsOurs(state, true, std::nullopt); }
void streamsOursGL(benchmark::State& state) { streamsOurs(state, true, media::EAGLView::Renderer::kGL); }
void streamsOursUndrawn(benchmark::State& state) { streamsOurs(state, false, std::nullopt); }
void streamsFfmpeg(benchmark::State& state) { streamsPeer(state, "ffmpeg", &ffmpegDecode); }
void streamsFfplay(benchmark::State& state) { streamsPeer(state, "ffplay", &ffplayWindow); }

void printTable() {
    if (rows().empty())
        return;
    std::printf("\nSix 1280x720 30 fps H.264 streams (%s), steady %.0f s:\n", kMount, streamSeconds() - kWarmUpSeconds);
    std::printf("%-13s %-22s %14s %10s %10s\n", "client", "work", "CPU/stream %", "fps/stream", "RSS MB");
    const char* work[] = {"receive+decode", "receive+decode+hold", "receive+decode+draw", "receive+decode+draw (GL)",
                          "receive+decode+draw"};
    const char* names[] = {"ffmpeg", "ours-undrawn", "ours", "ours-gl", "ffplay"};
    for (int i = 0; i < 5; ++i) {
        const auto row = rows().find(names[i]);
        if (row == rows().end())
            continue;
        const std::string fps =
            row->second.fpsPerStream > 0 ? std::to_string(row->second.fpsPerStream).substr(0, 5) : "-";
        std::printf("%-13s %-22s %14.1f %10s %10.1f\n", names[i], work[i], row->second.cpuPerStream, fps.c_str(),
                    row->second.rssMb);
    }
    std::printf("ours draws %s\n", automaticRenderer() == media::EAGLView::Renderer::kGL
                                       ? "with GL"
                                       : "without GL (the display's GL is a software rasteriser or missing)");
    const auto ffmpeg = rows().find("ffmpeg");
    const auto ffplay = rows().find("ffplay");
    for (const char* name : {"ours-undrawn", "ours", "ours-gl"}) {
        const auto ours = rows().find(name);
        if (ours == rows().end())
            continue;
        if (ffmpeg != rows().end() && ffmpeg->second.cpuPerStream > 0) {
            const double ratio = ours->second.cpuPerStream / ffmpeg->second.cpuPerStream;
            std::printf("%-12s / ffmpeg CPU: %.2fx (goal %.1fx: %s), memory %.2fx (goal 1x: %s)\n", name, ratio,
                        kOverFfmpegGoal, ratio <= kOverFfmpegGoal ? "met" : "not met",
                        ours->second.rssMb / ffmpeg->second.rssMb,
                        ours->second.rssMb <= ffmpeg->second.rssMb ? "met" : "not met");
        }
        if (ours->second.drawn && ffplay != rows().end() && ffplay->second.cpuPerStream > 0) {
            const double ratio = ours->second.cpuPerStream / ffplay->second.cpuPerStream;
            std::printf("%-12s / ffplay CPU: %.2fx (goal %.1fx: %s)\n", name, ratio, kOverFfplayGoal,
                        ratio <= kOverFfplayGoal ? "met" : "not met");
        }
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The views and ffplay need an X display; a private Xvfb when there is none.
    if (benchsupport::runOnADisplay(argc, argv, "stream_driver_bench", TIDEWELL_XVFB_WRAPPER) != 0)
        return 1;
    QSurfaceFormat::setDefaultFormat(media::EAGLView::surfaceFormat());
    QApplication app(argc, argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // ffmpeg first, so that our row can carry the ratio to it.
    for (const auto& [name, function] :
         {std::pair{"streams6/ffmpeg", &streamsFfmpeg}, std::pair{"streams6/ours-undrawn", &streamsOursUndrawn},
          std::pair{"streams6/ours", &streamsOursDrawn}, std::pair{"streams6/ours-gl", &streamsOursGL},
          std::pair{"streams6/ffplay", &streamsFfplay}}) {
        benchmark::RegisterBenchmark(name, function)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
