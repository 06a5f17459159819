/*
 * Checks audio output that is fed by a pull callback: the output asks for a period of bytes, the
 * test fills it, and what came out is compared with what went in. The null output hands each
 * period to a tap, so its bytes can be checked one by one. The default device plays into a
 * recorded sink instead, where only the length and pitch of the tone are judged. Callbacks share
 * counters with the test body by reference, so the final checks depend on stop() having ended all
 * pulling.
 */
#include "platform/AudioOutput.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "testpeers/PulseNullSink.h"

namespace {

using platform::AudioFormat;
using platform::AudioOutput;
using platform::SampleFormat;

// Sample i of a 1 kHz sine with a peak of 8000. At 8000 Hz one cycle is 8 samples: i = 0 gives 0,
// i = 2 gives 8000, i = 6 gives -8000.
std::int16_t tone(std::size_t i, int rate) {
    return static_cast<std::int16_t>(
        std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / rate)));
}

TEST(NullAudioOutput, TapGetsWholeFramesOfWhatThePullWroteInOrder) {
    for (const AudioFormat& format :
         {AudioFormat{8000, 1, SampleFormat::Int16}, AudioFormat{16000, 2, SampleFormat::Float32},
          AudioFormat{44100, 2, SampleFormat::Float32}, AudioFormat{48000, 1, SampleFormat::Int16}}) {
        SCOPED_TRACE(format.sampleRate);
        std::mutex mutex;
        std::vector<std::uint8_t> tapped;
        std::size_t pulls = 0;
        // Runs on from one pull to the next and wraps after 255, so byte i of the whole stream
        // must equal i modulo 256. A lost, repeated or reordered period breaks that.
        std::uint8_t next = 0;
        auto output = AudioOutput::createNull(
            format,
            [&](std::span<const std::uint8_t> period) {
                std::lock_guard lock(mutex);
                tapped.insert(tapped.end(), period.begin(), period.end());
            },
            64);
        EXPECT_TRUE(output->isNull());
        EXPECT_EQ(output->format(), format);
        ASSERT_TRUE(output->start([&](std::span<std::uint8_t> out) {
            EXPECT_EQ(out.size(), 64u * static_cast<std::size_t>(format.bytesPerFrame()));
            for (auto& b : out)
                b = next++;
            ++pulls;
        }));
        // The refused start must also leave the first pull in place: this one counts nothing, so
        // the loop below would not see its third pull.
        EXPECT_FALSE(output->start([](std::span<std::uint8_t>) {})) << "already running";
        while (true) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard lock(mutex);
            if (pulls >= 3)
                break;
        }
        output->stop();
        // A second stop must be harmless.
        output->stop();
        EXPECT_FALSE(output->isRunning());
        const std::size_t pullsAtStop = pulls;
        ASSERT_EQ(tapped.size(), pullsAtStop * 64 * static_cast<std::size_t>(format.bytesPerFrame()));
        for (std::size_t i = 0; i < tapped.size(); ++i)
            ASSERT_EQ(tapped[i], static_cast<std::uint8_t>(i)) << i;
        // At 8000 Hz a period of 64 frames lasts 8 ms, so 20 ms is long enough for an output still
        // running in real time to pull again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(pulls, pullsAtStop) << "pulled after stop";
    }
}

TEST(NullAudioOutput, RefusesAnEmptyPullAndABadFormat) {
    EXPECT_FALSE(AudioOutput::createNull(AudioFormat{8000, 1, SampleFormat::Int16})->start({}));
    EXPECT_FALSE(
        AudioOutput::createNull(AudioFormat{0, 1, SampleFormat::Int16})->start([](std::span<std::uint8_t>) {}));
    EXPECT_FALSE(
        AudioOutput::createNull(AudioFormat{8000, 0, SampleFormat::Int16})->start([](std::span<std::uint8_t>) {}));
}

// The default device against a private PulseAudio server's null sink, whose monitor is recorded.
class PulseNullSink : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps referring to argc and argv for as long as it lives, so they are
        // static like the application itself.
        static int argc = 1;
        static char name[] = "platform_audio_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    void SetUp() override { sink_.emplace(); }
    void TearDown() override { sink_.reset(); }

    // Empty outside a test: each test gets a new sink, and TearDown ends it even when an assertion
    // has left the test early.
    std::optional<testpeers::PulseNullSink> sink_;
};

TEST_F(PulseNullSink, ToneIsPlayedThroughTheDefaultDevice) {
    const AudioFormat format{8000, 1, SampleFormat::Int16};
    auto output = AudioOutput::create(format);
    ASSERT_FALSE(output->isNull()) << "the sound server's sink was not found";
    std::size_t next = 0;
    std::size_t pulled = 0;
    std::mutex mutex;
    ASSERT_TRUE(output->start([&](std::span<std::uint8_t> out) {
        std::lock_guard lock(mutex);
        ASSERT_EQ(out.size() % 2, 0u);
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
            // The sample number carries on across pulls, which keeps the sine unbroken where two
            // periods meet.
            const std::int16_t s = tone(next++, 8000);
            std::memcpy(out.data() + i, &s, 2);
        }
        pulled += out.size();
    }));
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(mutex);
        // 8000 samples of 2 bytes make 16000 bytes a second.
        if (pulled >= 16000 * 2)
            break;  // two seconds pulled
    }
    output->stop();
    const std::size_t pulledAtStop = pulled;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pulled, pulledAtStop) << "pulled after stop";
    sink_->stopRecording();

    const std::vector<std::int16_t> samples = sink_->recorded();
    // The loud stretch of the recording, and its zero crossings: about 2000 a second at 1 kHz.
    const testpeers::RecordedTone found = testpeers::findTone(samples, 8000, 4000);
    ASSERT_LT(found.first, found.last) << "nothing audible was recorded (" << samples.size() << " samples)";
    // Counted in samples: 4000 at 8000 Hz is half a second, well under the two seconds pulled, so
    // sound not yet played at the stop does no harm.
    ASSERT_GT(found.last - found.first, 4000u) << "less than half a second of tone";
    EXPECT_NEAR(found.hz, 1000.0, 50.0);
}

}  // namespace
