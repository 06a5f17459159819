// The main thread's wait for one PIP zoom step of a device streaming view while that view
// receives, decodes and draws a 1080p30 stream (/h264hd of the RTSP test peer, RTSP over TCP):
// each step is a pinch event through the view's PIP handler, which takes the stream driver's view
// lock (shared with the decode thread's drawing) and redraws the zoomed picture. Between steps
// the event loop runs for 5 ms, as a finger moves. Counters: median_ms and p99_ms of the step,
// frame_ms (one frame of the stream, the bar the step must stay well under), steps, and
// fps (pictures decoded per second during the measurement).
//
// The view needs an X display: without DISPLAY the program runs itself again under
// cmake/with-xvfb.sh (a private Xvfb).
#include "QNTRStreamingView.h"

#include "BenchDisplay.h"
#include "BenchRtspServer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSurfaceFormat>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSteps = 600;
constexpr double kFrameMs = 1000.0 / 30.0;

void runEventsFor(std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(1ms);
    }
}

void pipStep(benchmark::State& state) {
    testpeers::RtspServer& server = benchsupport::rtspServer();
    platform::MainQueue::main().useEventLoop();
    live::QNTRStreamingView view(nullptr, QRect(0, 0, 960, 540));
    view.show();
    view.preferProtocolTCP();
    media::FrameManager& driver = view.frameManager();
    driver.setEAGLView(&view.eaglView());
    driver.setHostInfo(server.host().c_str(), server.port(), "", "");
    driver.connectServer("/h264hd");
    const auto until = Clock::now() + 30s;
    while (view.status() != live::kStreamingStreaming && Clock::now() < until) {
        runEventsFor(10ms);
    }
    if (view.status() != live::kStreamingStreaming) {
        state.SkipWithError("the 1080p stream never showed a picture");
        view.endStreaming();
        return;
    }
    runEventsFor(2s);  // past the start-up
    view.enablePIPGesture();
    auto& pinch = view.pinchRecognizer();

    std::vector<double> waits;
    waits.reserve(kSteps);
    const std::uint64_t picturesBefore = driver.picturesDecoded();
    const auto started = Clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            // Twenty steps in, twenty out: the zoom moves on every step.
            const double velocity = (i / 20) % 2 == 0 ? 1.0 : -1.0;
            const auto before = Clock::now();
            pinch.injectPinch(platform::ui::GestureState::kChanged, 1.0, velocity);
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            runEventsFor(5ms);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const std::uint64_t pictures = driver.picturesDecoded() - picturesBefore;
    view.endStreaming();

    std::sort(waits.begin(), waits.end());
    state.counters["median_ms"] = waits[waits.size() / 2];
    state.counters["p99_ms"] = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    state.counters["frame_ms"] = kFrameMs;
    state.counters["steps"] = static_cast<double>(waits.size());
    state.counters["fps"] = static_cast<double>(pictures) / elapsed;
    std::printf("PIP step while drawing 1080p30: median %.3f ms, p99 %.3f ms (one frame %.1f ms), %.1f fps\n",
                waits[waits.size() / 2], waits[std::min(waits.size() - 1, waits.size() * 99 / 100)], kFrameMs,
                static_cast<double>(pictures) / elapsed);
}

}  // namespace

int main(int argc, char** argv) {
    if (benchsupport::runOnADisplay(argc, argv, "pip_step_bench", TIDEWELL_XVFB_WRAPPER) != 0)
        return 1;
    QSurfaceFormat::setDefaultFormat(media::EAGLView::surfaceFormat());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("pip_step/1080p30", &pipStep)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
