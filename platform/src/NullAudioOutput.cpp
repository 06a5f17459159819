// The null output: a thread that pulls one period at a time, paced by the steady clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/AudioOutput.h"

namespace platform {
namespace {

// A joinable thread_ is the only running state: start() makes it so and stop() ends it by joining.
class NullAudioOutput final : public AudioOutput {
public:
    // A periodFrames of zero or less picks a fiftieth of a second: 48000 / 50 gives 960 frames.
    // The floor of 1 keeps a rate below 50 from giving an empty period.
    NullAudioOutput(const AudioFormat& format, AudioTap tap, int periodFrames)
        : format_(format),
          tap_(std::move(tap)),
          periodFrames_(periodFrames > 0 ? periodFrames : std::max(1, format.sampleRate / 50)) {}
    ~NullAudioOutput() override { stop(); }

    bool start(AudioPull pull) override {
        if (!pull || !format_.isValid() || thread_.joinable())
            return false;
        {
            std::lock_guard lock(mutex_);
            // Clears the flag an earlier stop() left set; otherwise the new thread would return
            // before its first pull.
            stopping_ = false;
        }
        pull_ = std::move(pull);
        thread_ = std::thread([this] { run(); });
        return true;
    }

    // Must not be called from the pull or the tap: both run on thread_, which cannot join itself.
    void stop() override {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        // Dropped only after the join, since run() calls pull_ without holding the lock.
        pull_ = nullptr;
    }

    bool isRunning() const override { return thread_.joinable(); }
    const AudioFormat& format() const override { return format_; }
    bool isNull() const override { return true; }

private:
    void run() {
        std::vector<std::uint8_t> period(static_cast<std::size_t>(periodFrames_) *
                                         static_cast<std::size_t>(format_.bytesPerFrame()));
        const auto length = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(periodFrames_) / format_.sampleRate));
        auto due = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                // The first deadline has already passed, so the first period is pulled at once;
                // later a stop cuts the wait short.
                if (wake_.wait_until(lock, due, [this] { return stopping_; }))
                    return;
            }
            pull_(period);
            if (tap_)
                tap_(period);
            // Counts on from the deadline, not from the present time, so delays do not add up:
            // with 20 ms periods, a pull ending 25 ms after its deadline is followed at once by
            // the next.
            due += length;
        }
    }

    const AudioFormat format_;
    const AudioTap tap_;
    const int periodFrames_;
    AudioPull pull_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::createNull(const AudioFormat& format, AudioTap tap, int periodFrames) {
    return std::make_unique<NullAudioOutput>(format, std::move(tap), periodFrames);
}

}  // namespace platform
