#include "platform/AudioInput.h"

#include "BufferedAudioInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A raw S16 little-endian file of the given samples, removed with the object.
class RawFile {
public:
    explicit RawFile(const std::vector<std::int16_t>& samples) {
        static std::atomic<int> serial{0};
        path_ = std::filesystem::temp_directory_path() /
                ("audio-input-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".raw");
        std::ofstream out(path_, std::ios::binary);
        for (std::int16_t s : samples) {
            const char bytes[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
            out.write(bytes, 2);
        }
    }
    ~RawFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

std::vector<std::int16_t> ramp(int count) {
    std::vector<std::int16_t> samples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(i + 1);
    return samples;
}

// Collects the buffers a callback gets, and lets a test wait for a number of them.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::int16_t>> buffers;

    AudioInputCallback callback() {
        return [this](std::span<const std::int16_t> samples) {
            {
                std::lock_guard lock(mutex);
                buffers.emplace_back(samples.begin(), samples.end());
            }
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return buffers.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return buffers.size();
    }
};

TEST(FileAudioInput, UnpacedDeliversTheWholeFileInOrderThenNothing) {
    const auto samples = ramp(1000);  // six whole buffers and 40 samples
    RawFile file(samples);
    auto input = AudioInput::createFromFile(file.path(), AudioInput::Pacing::unpaced);
    EXPECT_FALSE(input->isNull());
    Collector got;
    ASSERT_TRUE(input->start(got.callback()));
    ASSERT_TRUE(got.waitFor(7));
    std::this_thread::sleep_for(100ms);  // room for a wrong eighth buffer to show up
    input->stop();
    ASSERT_EQ(got.buffers.size(), 7u);
    std::vector<std::int16_t> joined;
    for (const auto& buffer : got.buffers) {
        ASSERT_EQ(buffer.size(), 160u);
        joined.insert(joined.end(), buffer.begin(), buffer.end());
    }
    for (int i = 0; i < 1120; ++i) {
        ASSERT_EQ(joined[i], i < 1000 ? samples[i] : 0) << "sample " << i;
    }
    EXPECT_EQ(input->droppedBuffers(), 0u);
}

// Paced: one buffer per 20 ms on the steady clock, the file first, then silence.
TEST(FileAudioInput, PacedKeepsTheSampleClockAndGoesOnWithSilence) {
    RawFile file(ramp(480));  // three buffers
    auto input = AudioInput::createFromFile(file.path(), AudioInput::Pacing::realTime);
    Collector got;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(input->start(got.callback()));
    ASSERT_TRUE(got.waitFor(10));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    input->stop();
    EXPECT_GE(elapsed, 195ms) << "ten buffers of 20 ms came faster than real time";
    for (int b = 0; b < 10; ++b) {
        for (int i = 0; i < 160; ++i) {
            ASSERT_EQ(got.buffers[b][i], b < 3 ? b * 160 + i + 1 : 0) << "buffer " << b << " sample " << i;
        }
    }
}

TEST(NullAudioInput, DeliversPacedSilence) {
    auto input = AudioInput::createNull();
    EXPECT_TRUE(input->isNull());
    Collector got;
    ASSERT_TRUE(input->start(got.callback()));
    ASSERT_TRUE(got.waitFor(3));
    input->stop();
    for (const auto& buffer : got.buffers) {
        EXPECT_EQ(buffer, std::vector<std::int16_t>(160, 0));
    }
    EXPECT_EQ(input->level().peakPower, AudioLevel::silence);
}

// A callback that holds on to its buffer for seconds fills the queue; what is captured beyond
// it is lost and counted, and capture goes on once the callback returns.
TEST(PacedAudioInput, LateCallbackDropsAndCountsBuffers) {
    auto input = AudioInput::createNull();
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int calls = 0;
    ASSERT_TRUE(input->start([&](std::span<const std::int16_t>) {
        std::unique_lock lock(mutex);
        ++calls;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    }));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (input->droppedBuffers() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(input->droppedBuffers(), 2u);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return calls >= 5; })) << "capture did not go on";
    }
    input->stop();
}

// A back end whose device hands over whole pieces of sound, as a sound server that cannot give
// small fragments does (seconds at a time); each buffer holds its number in every sample.
class PieceInput final : public BufferedAudioInput {
public:
    explicit PieceInput(bool paced = true) : BufferedAudioInput(paced) {}
    ~PieceInput() override { stop(); }
    bool isNull() const override { return false; }
    // Hands over `count` buffers at once, numbered on from the last piece.
    void hand(int count) {
        std::vector<Buffer> piece(count);
        for (auto& buffer : piece)
            buffer.fill(static_cast<std::int16_t>(next_++));
        pushPiece(piece);
    }

protected:
    bool startProducer() override { return true; }
    void stopProducer() override {}

private:
    int next_ = 0;
};

struct TimedCollector : Collector {
    std::vector<std::chrono::steady_clock::time_point> times;
    AudioInputCallback callback() {
        return [this](std::span<const std::int16_t> samples) {
            {
                std::lock_guard lock(mutex);
                buffers.emplace_back(samples.begin(), samples.end());
                times.push_back(std::chrono::steady_clock::now());
            }
            changed.notify_all();
        };
    }
};

// Pieces of a second each (fifty buffers) reach the callback whole and in order, and spread at
// one buffer per 20 ms as they were heard: the fiftieth of a piece comes no sooner than 49
// periods after the piece was handed over (the schedule only moves on by whole periods, however
// late the delivery thread runs), instead of all at once.
TEST(PacedAudioInput, PiecesOfSecondsArriveWholeInOrderAtThePaceHeard) {
    PieceInput input;
    TimedCollector got;
    ASSERT_TRUE(input.start(got.callback()));
    const auto handed = std::chrono::steady_clock::now();
    input.hand(50);
    ASSERT_TRUE(got.waitFor(1));
    {
        std::unique_lock lock(got.mutex);
        EXPECT_LT(got.buffers.size(), 50u) << "the piece was handed on at once";
    }
    // The next pieces come as the last buffer of the one before is due, as a device's would.
    ASSERT_TRUE(got.waitFor(49, 60s));
    input.hand(50);
    ASSERT_TRUE(got.waitFor(99, 60s));
    input.hand(50);
    ASSERT_TRUE(got.waitFor(150, 60s));
    input.stop();
    EXPECT_EQ(input.droppedBuffers(), 0u);
    ASSERT_EQ(got.buffers.size(), 150u);
    for (std::size_t i = 0; i < got.buffers.size(); ++i)
        ASSERT_EQ(got.buffers[i], std::vector<std::int16_t>(160, static_cast<std::int16_t>(i))) << "buffer " << i;
    EXPECT_GE(got.times[49] - handed, 49 * BufferedAudioInput::period);
}

// A device whose clock runs ahead of the machine's hands over more than the pace takes; the
// queue then holds more than the largest piece, and delivery catches up rather than letting the
// delay grow: with pieces of six buffers every 100 ms (a fifth fast), what waits after 300
// buffers stays within a few pieces (without catching up, 50 would wait).
TEST(PacedAudioInput, DeliveryCatchesUpWithAFastDeviceClock) {
    PieceInput input;
    Collector got;
    ASSERT_TRUE(input.start(got.callback()));
    int handed = 0;
    auto next = std::chrono::steady_clock::now();
    while (handed < 300) {
        input.hand(6);
        handed += 6;
        next += 100ms;
        std::this_thread::sleep_until(next);
    }
    const std::size_t delivered = got.size();
    input.stop();
    EXPECT_EQ(input.droppedBuffers(), 0u);
    EXPECT_LE(static_cast<std::size_t>(handed) - delivered, 4u * 6u) << "the delay grew";
}

// When the callback is late by more than the queue holds, the oldest waiting buffers go (the
// sound stays current), counted; the rest arrive in order.
TEST(PacedAudioInput, FullQueueDropsTheOldestAndCountsThem) {
    PieceInput input(false);
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<std::int16_t> firsts;
    ASSERT_TRUE(input.start([&](std::span<const std::int16_t> samples) {
        std::unique_lock lock(mutex);
        firsts.push_back(samples[0]);
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    }));
    input.hand(1);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return !firsts.empty(); }));
    }
    const int extra = 40;
    input.hand(AudioInput::maxQueuedBuffers + extra);
    EXPECT_EQ(input.droppedBuffers(), static_cast<std::uint64_t>(extra));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return firsts.size() == 1 + AudioInput::maxQueuedBuffers; }));
    }
    input.stop();
    for (std::size_t i = 1; i < firsts.size(); ++i)
        ASSERT_EQ(firsts[i], static_cast<std::int16_t>(extra + i)) << "delivery " << i;
}

// stop() returns only after a running callback has returned, and no callback comes after it.
TEST(AudioInputStop, WaitsForTheRunningCallbackAndEndsDelivery) {
    for (auto pacing : {AudioInput::Pacing::realTime, AudioInput::Pacing::unpaced}) {
        SCOPED_TRACE(pacing == AudioInput::Pacing::unpaced ? "unpaced" : "paced");
        RawFile file(ramp(160 * 50));
        auto input = AudioInput::createFromFile(file.path(), pacing);
        std::atomic<bool> inside{false};
        std::atomic<bool> entered{false};
        std::atomic<int> calls{0};
        ASSERT_TRUE(input->start([&](std::span<const std::int16_t>) {
            inside = true;
            entered = true;
            std::this_thread::sleep_for(50ms);
            ++calls;
            inside = false;
        }));
        while (!entered)
            std::this_thread::sleep_for(1ms);
        input->stop();
        EXPECT_FALSE(inside.load()) << "stop returned while the callback ran";
        const int atStop = calls.load();
        std::this_thread::sleep_for(150ms);
        EXPECT_EQ(calls.load(), atStop) << "called after stop";
        EXPECT_LT(atStop, 50) << "stop waited for the waiting buffers";
        EXPECT_FALSE(input->isRunning());
    }
}

// Without a sound device (here: without the application object Qt's devices need) there is no
// microphone: nothing, never a silent stand-in that a talk would send as if it were a capture.
TEST(DefaultAudioInput, NothingWhereNoInputCanBeHad) { EXPECT_EQ(AudioInput::create(), nullptr); }

TEST(AudioInputStart, RefusalsAndRestart) {
    auto missing = AudioInput::createFromFile("/nonexistent/audio.raw", AudioInput::Pacing::unpaced);
    EXPECT_FALSE(missing->start([](std::span<const std::int16_t>) {}));
    EXPECT_FALSE(missing->isRunning());

    auto input = AudioInput::createNull();
    EXPECT_FALSE(input->start({}));
    Collector first;
    ASSERT_TRUE(input->start(first.callback()));
    EXPECT_FALSE(input->start([](std::span<const std::int16_t>) {})) << "started twice";
    ASSERT_TRUE(first.waitFor(1));
    input->stop();
    input->stop();  // harmless
    Collector second;
    ASSERT_TRUE(input->start(second.callback()));
    EXPECT_TRUE(second.waitFor(1));
    input->stop();
}

TEST(AudioInputLevel, AveragePowerAndPeakFromTheSamples) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        float average;
        float peak;
    };
    std::vector<std::int16_t> sine(160);
    for (int i = 0; i < 160; ++i)
        sine[i] = static_cast<std::int16_t>(std::lround(16384 * std::sin(2 * M_PI * i / 8.0)));
    std::vector<std::int16_t> square(160);
    for (int i = 0; i < 160; ++i)
        square[i] = i % 2 ? 32767 : -32768;
    const Case cases[] = {
        {"silence", std::vector<std::int16_t>(160, 0), AudioLevel::silence, AudioLevel::silence},
        {"full-scale square", square, 0.0F, 0.0F},
        {"half-scale sine", sine, -9.03F, -6.02F},
        {"empty", {}, AudioLevel::silence, AudioLevel::silence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioLevel level = measureLevel(c.samples);
        EXPECT_NEAR(level.averagePower, c.average, 0.05);
        EXPECT_NEAR(level.peakPower, c.peak, 0.05);
    }

    RawFile file(sine);
    auto input = AudioInput::createFromFile(file.path(), AudioInput::Pacing::unpaced);
    Collector got;
    ASSERT_TRUE(input->start(got.callback()));
    ASSERT_TRUE(got.waitFor(1));
    input->stop();
    EXPECT_NEAR(input->level().peakPower, -6.02F, 0.05);
}

}  // namespace
