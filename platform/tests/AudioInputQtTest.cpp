// The default sound input through Qt Multimedia, against private sound servers whose default
// source hears a 1 kHz tone: PulseAudio's sine source (which hands over two seconds at a time),
// and a null sink's monitor fed by paplay on PulseAudio and on PipeWire's PulseAudio server.
// Every 20 ms heard must reach the callback, at the pace heard.
#include "platform/AudioInput.h"

#include "testpeers/SoundServer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace platform;
using namespace std::chrono_literals;
using testpeers::SoundServer;

namespace {

// Qt keeps its connection to the first sound server a process meets: each server has a suite of
// its own, which runs in a process of its own.
class QtAudioInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "platform_audio_input_qt_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    virtual SoundServer::Kind kind() const = 0;
    void SetUp() override {
        try {
            server_.emplace(kind());
        } catch (const testpeers::PeerError& e) {
            server_.reset();
            GTEST_SKIP() << "the sound server could not be started here: " << e.what();
        }
    }
    void TearDown() override { server_.reset(); }

    std::optional<SoundServer> server_;
};

// Ten seconds of capture after the first sound: at least 98 % of the 20 ms buffers heard in
// that time reach the callback, each whole, with no gap over 100 ms before them, loud, and nothing
// is dropped; no gap reaches a second. (With three buffers kept of each two-second piece, 3 %
// arrived, in bursts.) A loaded machine may delay a buffer now and then: the 2 % allow for it.
void expectEveryBufferAtThePaceHeard() {
    auto input = AudioInput::create();
    ASSERT_NE(input, nullptr) << "no default sound input";
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> times;
    int quiet = 0;
    bool wrongSize = false;
    ASSERT_TRUE(input->start([&](std::span<const std::int16_t> samples) {
        const AudioLevel level = measureLevel(samples);
        std::lock_guard lock(mutex);
        times.push_back(Clock::now());
        wrongSize = wrongSize || samples.size() != 160;
        quiet += level.peakPower < -20.0F ? 1 : 0;
        changed.notify_all();
    }));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return !times.empty(); })) << "no sound at all";
        changed.wait_for(lock, 60s, [&] { return Clock::now() - times.front() >= 10s; });
    }
    input->stop();
    std::lock_guard lock(mutex);
    EXPECT_FALSE(wrongSize) << "a buffer was not 20 ms long";
    const auto span = times.back() - times.front();
    const double heard = std::chrono::duration<double>(span) / 20ms + 1;
    auto largestGap = Clock::duration::zero();
    std::size_t punctual = 1;
    for (std::size_t i = 1; i < times.size(); ++i) {
        largestGap = std::max(largestGap, times[i] - times[i - 1]);
        punctual += times[i] - times[i - 1] <= 100ms ? 1 : 0;
    }
    EXPECT_GE(static_cast<double>(punctual), 0.98 * heard) << punctual << " of " << times.size() << " buffers over "
                                                           << std::chrono::duration<double>(span).count() << " s";
    EXPECT_LT(largestGap, 1s) << "largest gap "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(largestGap).count() << " ms";
    EXPECT_EQ(input->droppedBuffers(), 0u);
    // The monitor's first buffers may be the silence before paplay's sound reached the sink.
    EXPECT_LE(quiet, 25) << "of " << times.size() << " buffers";
}

struct PulseAudioSineInput : QtAudioInputTest {
    SoundServer::Kind kind() const override { return SoundServer::Kind::pulseaudioSine; }
};
struct PulseAudioMonitorInput : QtAudioInputTest {
    SoundServer::Kind kind() const override { return SoundServer::Kind::pulseaudioMonitor; }
};
struct PipeWireMonitorInput : QtAudioInputTest {
    SoundServer::Kind kind() const override { return SoundServer::Kind::pipewireMonitor; }
};

TEST_F(PulseAudioSineInput, EveryBufferHeardArrivesAtThePaceHeard) { expectEveryBufferAtThePaceHeard(); }
TEST_F(PulseAudioMonitorInput, EveryBufferHeardArrivesAtThePaceHeard) { expectEveryBufferAtThePaceHeard(); }
TEST_F(PipeWireMonitorInput, EveryBufferHeardArrivesAtThePaceHeard) { expectEveryBufferAtThePaceHeard(); }

}  // namespace
