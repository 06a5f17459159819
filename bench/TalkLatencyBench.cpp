// How soon the microphone's sound reaches the camera in a talk: a private sound server is handed
// 20 tones of 300 ms in small pieces in the middle of a talk from the default sound input to sipp
// as the camera, and each is timed from the moment the server took it to the first packet that
// carries it at the camera's kernel. Reported: the median, the 90th percentile and the largest
// delay in milliseconds, for PulseAudio and for PipeWire's PulseAudio server. The target is
// 200 ms. Qt keeps the first sound server a process meets, so each measurement runs in a child
// process of its own, which hands its delays back through a pipe.
#include "TalkToneTiming.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kTones = 20;

// In the child: the delays as text ("ms ms ... \n"), or "failed: why\n".
[[noreturn]] void measureInChild(testpeers::SoundServer::Kind kind, int out) {
    std::string text;
    try {
        int argc = 1;
        char name[] = "talk_latency_bench";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        testpeers::SoundServer server(kind, testpeers::SoundServer::Feed::onDemand);
        const talktiming::ToneTiming timing = talktiming::timeTones(server, kTones);
        if (!timing.failure.empty()) {
            text = "failed: " + timing.failure + "\n";
        } else {
            for (const double delay : timing.delays)
                text += std::to_string(delay * 1000.0) + " ";
            text += "\n";
        }
    } catch (const std::exception& e) {
        text = std::string("failed: ") + e.what() + "\n";
    }
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(out, at, left);
        if (n <= 0)
            break;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

void BM_TalkLatency(benchmark::State& state, testpeers::SoundServer::Kind kind) {
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            measureInChild(kind, fds[1]);
        }
        ::close(fds[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (text.rfind("failed: ", 0) == 0 || text.empty()) {
            state.SkipWithError(text.empty() ? "the measuring process said nothing" : text.c_str());
            break;
        }
        std::vector<double> delays;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t used = 0;
            try {
                delays.push_back(std::stod(text.substr(at), &used));
            } catch (const std::exception&) {
                break;
            }
            at += used;
        }
        if (delays.empty()) {
            state.SkipWithError("no delays");
            break;
        }
        std::sort(delays.begin(), delays.end());
        state.counters["tones"] = static_cast<double>(delays.size());
        state.counters["p50_ms"] = delays[delays.size() / 2];
        state.counters["p90_ms"] = delays[delays.size() * 9 / 10];
        state.counters["max_ms"] = delays.back();
        state.counters["over_200ms"] =
            static_cast<double>(std::count_if(delays.begin(), delays.end(), [](double d) { return d > 200.0; }));
    }
}

BENCHMARK_CAPTURE(BM_TalkLatency, PulseAudio, testpeers::SoundServer::Kind::pulseaudioMonitor)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_TalkLatency, PipeWire, testpeers::SoundServer::Kind::pipewireMonitor)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
