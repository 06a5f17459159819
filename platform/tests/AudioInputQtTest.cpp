// The default sound input through Qt Multimedia, against the monitor of a private PulseAudio
// server's null sink into which paplay plays a 1 kHz tone.
#include "platform/AudioInput.h"

#include "testpeers/PulseNullSink.h"
#include "testpeers/Sox.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

using namespace platform;
using namespace std::chrono_literals;

namespace {

class QtAudioInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "platform_audio_input_qt_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    void SetUp() override {
        tone_ = std::filesystem::temp_directory_path() / ("input-tone-" + std::to_string(::getpid()) + ".raw");
        testpeers::soxToneFile(tone_.string(), 1000, 2.0);
        try {
            sink_.emplace();
            sink_->feedDefaultSource(tone_.string());
        } catch (const testpeers::PeerError& e) {
            sink_.reset();
            GTEST_SKIP() << "no PulseAudio server could be started here: " << e.what();
        }
    }
    void TearDown() override {
        sink_.reset();
        std::filesystem::remove(tone_);
    }

    std::filesystem::path tone_;
    std::optional<testpeers::PulseNullSink> sink_;
};

TEST_F(QtAudioInputTest, CapturesTheToneInWholeBuffers) {
    auto input = AudioInput::create();
    ASSERT_FALSE(input->isNull()) << "the sound server's source was not found";
    std::mutex mutex;
    std::condition_variable changed;
    int buffers = 0;
    int loud = 0;
    bool wrongSize = false;
    ASSERT_TRUE(input->start([&](std::span<const std::int16_t> samples) {
        const AudioLevel level = measureLevel(samples);
        std::lock_guard lock(mutex);
        ++buffers;
        wrongSize = wrongSize || samples.size() != 160;
        if (level.peakPower > -20.0F)
            ++loud;
        changed.notify_all();
    }));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return loud >= 10; }))
            << buffers << " buffers, " << loud << " of them loud";
    }
    input->stop();
    std::lock_guard lock(mutex);
    EXPECT_FALSE(wrongSize) << "a buffer was not 20 ms long";
}

}  // namespace
