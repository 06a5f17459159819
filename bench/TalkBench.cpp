// The SIP step in the capture callback: 60 s of talk against sipp as the camera and the RTP
// sink, the talk client fed by the paced file input with a 1 kHz tone. Reported once the call is
// up: the median, 99th percentile and maximum time of SIPAgent::sendAudio, and the capture
// buffers dropped; before it, the worst step (up to 500 ms by design while no RTP socket exists).
#include "G711.h"
#include "SIPAgent.h"

#include "platform/AudioInput.h"
#include "platform/MainQueue.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/RtpSink.h"
#include "testpeers/Sox.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Two threads share each run: the input's callback encodes, sends and times every buffer, while
// the benchmark's own thread looks in every 100 ms to decide when to stop. The callback sets the
// up flag once, after the first send that leaves the agent talking, and this splits the timings
// and the drop count into before and after. The counters are worked out once the input has
// stopped.
void BM_TalkStep(benchmark::State& state) {
    const auto seconds = static_cast<double>(state.range(0));
    const std::string tone =
        (std::filesystem::temp_directory_path() / ("talk-bench-" + std::to_string(::getpid()) + ".raw")).string();
    // Five seconds longer than the measured span, 65 s for an argument of 60, because the file
    // already plays while the call is being set up.
    testpeers::soxToneFile(tone, 1000, seconds + 5);
    platform::MainQueue::main().useVirtualClock();  // statuses wait there; nothing reads them
    for (auto _ : state) {
        testpeers::RtpSink sink;
        testpeers::PeerProcess camera(
            {testpeers::python(), testpeers::peerScript("sipp_peer.py"), "--scenario",
             testpeers::peersDir() + "/sip/talk_uas.xml", "--calls", "2", "--rtp-port", std::to_string(sink.port()),
             "--timeout", std::to_string(static_cast<int>(seconds) + 60), "--", "-key", "direction", "recvonly", "-key",
             "camip", "127.0.0.1"},
            testpeers::PeerOptions{.name = "sipp camera"});
        SIPAgent agent;
        if (agent.open("127.0.0.1", "cam", camera.port(), "alice", "secret", 0) != 0) {
            state.SkipWithError("the talk client did not open");
            break;
        }
        auto input = platform::AudioInput::createFromFile(tone, platform::AudioInput::Pacing::realTime);
        std::mutex mutex;
        std::vector<double> upMicros;
        double worstBeforeMs = 0;
        std::uint64_t droppedAtUp = 0;
        bool up = false;
        std::chrono::steady_clock::time_point upAt;
        input->start([&](std::span<const std::int16_t> samples) {
            // Mu-law takes one byte per sample, so a buffer must not hold more than bufferSamples.
            std::uint8_t codes[platform::AudioInput::bufferSamples];
            G711_EncodeMuLaw(samples.data(), samples.size(), codes);
            const auto begin = std::chrono::steady_clock::now();
            agent.sendAudio(codes, samples.size());
            // Taken before the lock, so that waiting for the polling loop does not count as send
            // time.
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - begin;
            std::lock_guard lock(mutex);
            if (up) {
                upMicros.push_back(took.count());
            } else {
                worstBeforeMs = std::max(worstBeforeMs, took.count() / 1000.0);
                // Asked after the send, so the step that finds the call up still counts as one
                // before it.
                if (agent.isTalking()) {
                    up = true;
                    upAt = std::chrono::steady_clock::now();
                    droppedAtUp = input->droppedBuffers();
                }
            }
        });
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard lock(mutex);
            if (up && std::chrono::steady_clock::now() - upAt >= std::chrono::duration<double>(seconds))
                break;
            // Before the call is up there is no time limit here: the wait ends when the camera
            // process exits.
            if (!up && !camera.running())
                break;
        }
        // From here the shared variables are read without the lock, which relies on no callback
        // running after the stop.
        input->stop();
        const std::uint64_t dropped = input->droppedBuffers();
        agent.close();
        camera.stop();
        // Also keeps the index arithmetic and back() below from meeting an empty vector.
        if (upMicros.empty()) {
            state.SkipWithError("the call never came up");
            break;
        }
        std::sort(upMicros.begin(), upMicros.end());
        state.counters["steps_up"] = static_cast<double>(upMicros.size());
        state.counters["send_median_us"] = upMicros[upMicros.size() / 2];
        // With 3000 sorted steps this picks index 2970.
        state.counters["send_p99_us"] = upMicros[std::min(upMicros.size() - 1, upMicros.size() * 99 / 100)];
        state.counters["send_max_us"] = upMicros.back();
        state.counters["dropped_up"] = static_cast<double>(dropped - droppedAtUp);
        state.counters["dropped_before_up"] = static_cast<double>(droppedAtUp);
        state.counters["worst_step_before_up_ms"] = worstBeforeMs;
        state.counters["rtp_packets"] = static_cast<double>(sink.packets().size());
    }
    std::filesystem::remove(tone);
}
// Real time is used because this thread mostly sleeps, so its CPU time would say little.
BENCHMARK(BM_TalkStep)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
