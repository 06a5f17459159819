/*
 * Checks how RemoteIOPlayer turns frames from a pull source into output bytes. In the pull tests,
 * DirectPlayer keeps the pull function the player hands to its output, so the test thread makes
 * each request itself and can predict the kept bytes exactly. The output tests run the player on
 * the platform's null output instead and record the played periods through a tap, which is why
 * Recorder has a lock. A successful start needs intialiseAudio first, and whatever the player
 * refers to is declared ahead of it so that it lives longer.
 */
#include "RemoteIOPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Tidewell.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Yields bytes from 1 to 251, never 0, so data can be told from silence. With steps of 7 and the
// prime 251, the values repeat only after 251 bytes, which exposes most shifted or skipped ranges.
// Seed 3 starts 4, 11, 18.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251 + 1);
    return bytes;
}

// Hands out queued frames, then the result set for an empty queue.
class QueueSource : public AudioPullSource {
public:
    // On entry byteCount holds the buffer's capacity, on success the frame's size; otherwise it is
    // left as it was.
    int getAudioData(std::uint8_t* buffer, int* byteCount) override {
        std::lock_guard lock(mutex);
        ++calls;
        if (frames.empty())
            return whenEmpty;
        const Bytes frame = frames.front();
        // The frame leaves the queue before its size is checked, so one larger than the caller's
        // capacity is lost and reported as kNoData.
        frames.pop_front();
        if (static_cast<int>(frame.size()) > *byteCount)
            return kNoData;
        std::memcpy(buffer, frame.data(), frame.size());
        *byteCount = static_cast<int>(frame.size());
        return kDecoded;
    }
    std::mutex mutex;
    std::deque<Bytes> frames;
    int whenEmpty = kNoData;
    int calls = 0;
};

// An output without a thread: it keeps the pull it was started with for the test to call.
class ManualOutput : public platform::AudioOutput {
public:
    ManualOutput(const platform::AudioFormat& format, platform::AudioPull* pull) : format_(format), pull_(pull) {}
    bool start(platform::AudioPull pull) override {
        *pull_ = std::move(pull);
        return true;
    }
    // Emptying the shared pull is what makes isRunning false and sends DirectPlayer::pull to
    // renderCallback.
    void stop() override { *pull_ = nullptr; }
    bool isRunning() const override { return static_cast<bool>(*pull_); }
    const platform::AudioFormat& format() const override { return format_; }
    bool isNull() const override { return true; }

private:
    platform::AudioFormat format_;
    platform::AudioPull* pull_;
};

// A started player for 8 kHz mono 16-bit audio whose pulls the test makes.
struct DirectPlayer {
    DirectPlayer()
        : player([this](const platform::AudioFormat& f) { return std::make_unique<ManualOutput>(f, &pullFn); }) {
        player.setFrameManager(&source);
        player.intialiseAudio(kTidewellMediaG711MuLaw, 8000, 1);
        EXPECT_EQ(player.start(), 0);
    }
    // Pulls n bytes into a buffer with guard bytes on both sides and checks that they survive.
    Bytes pull(std::size_t n) {
        Bytes area(n + 64, 0xAA);
        std::span<std::uint8_t> out(area.data() + 32, n);
        // Once the player is stopped no pull is held, so the request goes straight to the render
        // callback.
        if (pullFn) {
            pullFn(out);
        } else {
            player.renderCallback(out);
        }
        for (std::size_t i = 0; i < 32; ++i) {
            EXPECT_EQ(area[i], 0xAA) << "written before the buffer";
            EXPECT_EQ(area[32 + n + i], 0xAA) << "written past the buffer";
        }
        return Bytes(area.begin() + 32, area.begin() + 32 + static_cast<std::ptrdiff_t>(n));
    }
    // source and pullFn are declared before player so that they are destroyed after it: the player
    // was given source's address, and its output writes to pullFn when it stops.
    QueueSource source;
    platform::AudioPull pullFn;
    RemoteIOPlayer player;
};

Bytes slice(const Bytes& b, std::size_t from, std::size_t size) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + size));
}

TEST(RemoteIOPlayerPull, PlaysKeptPcmFirstAndMovesTheRestToTheStart) {
    DirectPlayer p;
    // 14096 bytes less the 4096 pulled leave 10000 kept; the second pull takes 4096 of those and
    // leaves 5904, which begin at frame offset 8192.
    const Bytes frame = pattern(14096, 3);
    p.source.frames.push_back(frame);
    EXPECT_EQ(p.pull(4096), slice(frame, 0, 4096));
    ASSERT_EQ(p.player.bufferedBytes(), 10000u);
    const int callsBefore = p.source.calls;
    EXPECT_EQ(p.pull(4096), slice(frame, 4096, 4096));
    EXPECT_EQ(p.source.calls, callsBefore) << "decoded although enough PCM was kept";
    ASSERT_EQ(p.player.bufferedBytes(), 5904u);
    EXPECT_EQ(Bytes(p.player.buffer(), p.player.buffer() + 5904), slice(frame, 8192, 5904));
}

TEST(RemoteIOPlayerPull, DecodesOneFrameWhenKeptPcmIsShort) {
    DirectPlayer p;
    const Bytes first = pattern(5096, 1);  // leaves 1000 bytes kept after one 4096-byte pull
    const Bytes second = pattern(8192, 9);
    p.source.frames = {first, second};
    p.pull(4096);
    ASSERT_EQ(p.player.bufferedBytes(), 1000u);
    // The 1000 kept bytes come first and 3096 from the second frame complete the 4096 asked for,
    // so 8192 - 3096 = 5096 stay.
    Bytes expected = slice(first, 4096, 1000);
    expected.insert(expected.end(), second.begin(), second.begin() + 3096);
    EXPECT_EQ(p.pull(4096), expected);
    EXPECT_EQ(p.player.bufferedBytes(), 5096u);
    EXPECT_TRUE(p.source.frames.empty());
}

TEST(RemoteIOPlayerPull, ShortOrMissingDataPlaysSilenceForTheRest) {
    struct Case {
        const char* name;
        int whenEmpty;
        std::size_t frameBytes;  // 0: no frame queued
    };
    for (const Case& c :
         {Case{"empty queue", AudioPullSource::kNoData, 0}, Case{"stream stopping", AudioPullSource::kStopping, 0},
          Case{"less than asked", AudioPullSource::kNoData, 1000},
          Case{"less than asked, then stopping", AudioPullSource::kStopping, 1000}}) {
        SCOPED_TRACE(c.name);
        DirectPlayer p;
        p.source.whenEmpty = c.whenEmpty;
        // With frameBytes 0 this is empty and nothing is queued, so the checks below demand 4096
        // bytes of silence; with 1000 they demand the frame and then 3096 zeros.
        const Bytes frame = pattern(c.frameBytes, 5);
        if (c.frameBytes > 0)
            p.source.frames.push_back(frame);
        const Bytes out = p.pull(4096);
        EXPECT_EQ(slice(out, 0, c.frameBytes), frame);
        EXPECT_EQ(slice(out, c.frameBytes, 4096 - c.frameBytes), Bytes(4096 - c.frameBytes, 0));
        EXPECT_EQ(p.player.bufferedBytes(), 0u);
    }
}

TEST(RemoteIOPlayerPull, KeptPcmStaysBoundedAndKeepsTheNewest) {
    DirectPlayer p;
    // Frames larger than half the buffer: keeping two of them would pass its end.
    const Bytes first = pattern(150000, 1);
    const Bytes second = pattern(150000, 2);
    p.source.frames = {first, second};
    EXPECT_EQ(p.pull(100000), slice(first, 0, 100000));
    ASSERT_EQ(p.player.bufferedBytes(), 50000u);
    // 50000 kept and 150000 more do not fit in 192000: the oldest 8000 bytes make room.
    Bytes expected = slice(first, 108000, 42000);
    expected.insert(expected.end(), second.begin(), second.begin() + 18000);
    EXPECT_EQ(p.pull(60000), expected);
    // The second frame gave 18000 of its 150000 bytes, so 132000 remain, which is the full 192000
    // less this pull.
    EXPECT_EQ(p.player.bufferedBytes(), RemoteIOPlayer::kBufferBytes - 60000);
    EXPECT_EQ(Bytes(p.player.buffer(), p.player.buffer() + 8), slice(second, 18000, 8));
}

// The request exceeds the 192000-byte buffer, so the kept PCM alone can never cover it. Five
// frames of 60000 give 300000 bytes: 250000 are played and 50000 stay, without needing the sixth.
TEST(RemoteIOPlayerPull, RequestLargerThanTheBufferIsServedWholeInOrder) {
    DirectPlayer p;
    Bytes stream;
    for (std::uint8_t i = 0; i < 6; ++i) {
        p.source.frames.push_back(pattern(60000, i));
        stream.insert(stream.end(), p.source.frames.back().begin(), p.source.frames.back().end());
    }
    EXPECT_EQ(p.pull(250000), slice(stream, 0, 250000));
    EXPECT_EQ(p.player.bufferedBytes(), 50000u);
}

// Zero calls show that a pull after stop leaves the queued frame alone, and the zeros show that
// the player overwrote the 0xAA fill of the test buffer.
TEST(RemoteIOPlayerPull, StoppedPlayerWritesSilenceAndTakesNothing) {
    DirectPlayer p;
    p.source.frames.push_back(pattern(8000, 2));
    EXPECT_EQ(p.player.stop(), 0);
    EXPECT_EQ(p.player.stop(), 0) << "a second stop returns at once";
    EXPECT_EQ(p.pull(4096), Bytes(4096, 0));
    EXPECT_EQ(p.source.calls, 0);
}

TEST(RemoteIOPlayerFormat, FollowsTheStreamsCodecRateAndChannels) {
    struct Case {
        std::uint32_t mediaType, rate, channels;
        platform::AudioFormat expected;
    };
    using platform::SampleFormat;
    for (const Case& c : {
             Case{kTidewellMediaG711MuLaw, 8000, 1, {8000, 1, SampleFormat::Int16}},
             Case{kTidewellMediaG711ALaw, 8000, 1, {8000, 1, SampleFormat::Int16}},
             Case{kTidewellMediaG726, 8000, 1, {8000, 1, SampleFormat::Int16}},
             Case{kTidewellMediaAMRStorage, 8000, 1, {8000, 1, SampleFormat::Float32}},
             Case{kTidewellMediaAAC, 16000, 2, {16000, 2, SampleFormat::Float32}},
             Case{kTidewellMediaAAC, 44100, 2, {44100, 2, SampleFormat::Float32}},
             Case{kTidewellMediaAAC, 48000, 2, {48000, 2, SampleFormat::Float32}},
             // The AAC decoder always gives two channels; one declared channel plays as two.
             Case{kTidewellMediaAAC, 32000, 1, {32000, 2, SampleFormat::Float32}},
         }) {
        SCOPED_TRACE(c.mediaType);
        platform::AudioFormat made;
        RemoteIOPlayer player([&](const platform::AudioFormat& f) {
            made = f;
            return platform::AudioOutput::createNull(f);
        });
        player.intialiseAudio(c.mediaType, c.rate, c.channels);
        EXPECT_EQ(made, c.expected);
        EXPECT_EQ(player.audioFormat(), c.expected);
        // The size covers all channels of a frame: 16-bit mono gives 2 bytes, stereo float 2 * 4 =
        // 8.
        EXPECT_EQ(player.audioFormat().bytesPerFrame(),
                  static_cast<int>(c.expected.channelCount) * (c.expected.sampleFormat == SampleFormat::Int16 ? 2 : 4));
    }
}

// 1 kHz at 8 kHz, 16-bit: sample i of the whole stream.
std::int16_t tone(std::size_t i) {
    return static_cast<std::int16_t>(
        std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 8000.0)));
}

std::vector<std::int16_t> toSamples(const Bytes& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Played samples (in 80-frame periods) are the tone from its start. The period being pulled when
// stop came may end in silence.
void expectToneInOrder(const std::vector<std::int16_t>& samples) {
    // Also keeps the unsigned subtraction below from wrapping.
    ASSERT_GE(samples.size(), 80u);
    const std::size_t lastPeriod = samples.size() - 80;
    for (std::size_t i = 0; i < lastPeriod; ++i)
        ASSERT_EQ(samples[i], tone(i)) << "sample " << i;
    for (std::size_t i = lastPeriod; i < samples.size(); ++i) {
        ASSERT_TRUE(samples[i] == tone(i) || samples[i] == 0) << "sample " << i;
    }
}

// A source that decodes 20 ms frames of an endless tone.
class ToneSource : public AudioPullSource {
public:
    // 160 samples at 8 kHz are 20 ms and 320 bytes. The capacity passed in is not looked at, so
    // the caller has to offer at least 320 bytes.
    int getAudioData(std::uint8_t* buffer, int* byteCount) override {
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        std::vector<std::int16_t> samples(160);
        for (auto& s : samples)
            s = tone(next++);
        std::memcpy(buffer, samples.data(), 320);
        *byteCount = 320;
        return kDecoded;
    }
    // Runs on across calls and is never reset, so a frame lost by the player shows as a jump in
    // the tone.
    std::size_t next = 0;
    std::chrono::milliseconds delay{0};
};

// Records what the null output's tap saw.
struct Recorder {
    platform::AudioTap tap() {
        return [this](std::span<const std::uint8_t> period) {
            std::lock_guard lock(mutex);
            bytes.insert(bytes.end(), period.begin(), period.end());
            grown.notify_all();
        };
    }
    bool waitFor(std::size_t size) {
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so bytes recorded earlier count; after 20
        // seconds without enough of them the result is false and the test does not hang.
        return grown.wait_for(lock, std::chrono::seconds(20), [&] { return bytes.size() >= size; });
    }
    Bytes taken() {
        std::lock_guard lock(mutex);
        return bytes;
    }
    std::mutex mutex;
    std::condition_variable grown;
    Bytes bytes;
};

RemoteIOPlayer::OutputFactory nullWithTap(Recorder& recorder) {
    return [&recorder](const platform::AudioFormat& f) {
        // 80 frames per period are 10 ms and 160 bytes for 8 kHz mono 16-bit. The recorder is
        // captured by reference and must outlive the player.
        return platform::AudioOutput::createNull(f, recorder.tap(), 80);
    };
}

// Plays source through the null output until at least `bytes` were played; what was played.
Bytes playUntil(AudioPullSource& source, std::uint32_t mediaType, std::uint32_t rate, std::uint32_t channels,
                std::size_t bytes) {
    Recorder recorder;
    RemoteIOPlayer player(nullWithTap(recorder));
    player.setFrameManager(&source);
    player.intialiseAudio(mediaType, rate, channels);
    // EXPECT rather than ASSERT, because the bare return inside ASSERT does not compile in a
    // function that returns a value.
    EXPECT_EQ(player.start(), 0);
    EXPECT_TRUE(recorder.waitFor(bytes));
    EXPECT_EQ(player.stop(), 0);
    const Bytes played = recorder.taken();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // three periods
    EXPECT_EQ(recorder.taken().size(), played.size()) << "played after stop";
    return played;
}

TEST(RemoteIOPlayerOutput, ToneReachesTheOutputInOrder) {
    ToneSource source;
    const Bytes played = playUntil(source, kTidewellMediaG711MuLaw, 8000, 1, 3200);
    const std::vector<std::int16_t> samples = toSamples(played);
    expectToneInOrder(samples);
    int peak = 0;
    for (auto s : samples)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 7000);
}

TEST(RemoteIOPlayerOutput, EmptySourcePlaysSilence) {
    QueueSource source;
    // Four periods of 80 frames, each frame 8 bytes for two float channels.
    const Bytes played = playUntil(source, kTidewellMediaAAC, 16000, 2, 4 * 80 * 8);
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played, Bytes(played.size(), 0));
}

TEST(RemoteIOPlayerOutput, SlowSourceKeepsEveryPeriodWholeAndStopReturns) {
    ToneSource source;
    // Each 20 ms frame takes 25 ms to arrive, so the source cannot keep up; the tone check still
    // accepts added silence only in the last period.
    source.delay = std::chrono::milliseconds(25);  // slower than the 10 ms periods it feeds
    const Bytes played = playUntil(source, kTidewellMediaG711MuLaw, 8000, 1, 1600);
    EXPECT_EQ(played.size() % 160, 0u) << "periods are whole";
    expectToneInOrder(toSamples(played));
}

TEST(RemoteIOPlayerLifecycle, StopStartAndDestroyWhileThePullRuns) {
    ToneSource source;
    for (int round = 0; round < 5; ++round) {
        Recorder recorder;
        auto player = std::make_unique<RemoteIOPlayer>(nullWithTap(recorder));
        player->setFrameManager(&source);
        player->intialiseAudio(kTidewellMediaG711MuLaw, 8000, 1);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(player->start(), 0);
            EXPECT_EQ(player->start(), 0) << "a second start keeps the running output";
            // 160 more bytes are one further period, which shows that output flows again after
            // this start.
            ASSERT_TRUE(recorder.waitFor(recorder.taken().size() + 160));
            EXPECT_EQ(player->stop(), 0);
            EXPECT_EQ(player->stop(), 0);
        }
        ASSERT_EQ(player->start(), 0);
        // Odd rounds clean up first, so destruction is tried both straight from running and after
        // cleanUp.
        if (round % 2 == 1)
            player->cleanUp();
        player.reset();  // destroyed while running
    }
}

TEST(RemoteIOPlayerLifecycle, StartWithoutSetUpFails) {
    RemoteIOPlayer player([](const platform::AudioFormat& f) { return platform::AudioOutput::createNull(f); });
    EXPECT_EQ(player.start(), -1);
    player.intialiseAudio(kTidewellMediaG711MuLaw, 8000, 1);
    // cleanUp has to undo intialiseAudio, so that start reports failure again as it did before the
    // set-up.
    player.cleanUp();
    EXPECT_EQ(player.start(), -1);
}

}  // namespace
