#include "BufferedAudioInput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform {

AudioLevel measureLevel(std::span<const std::int16_t> samples) {
    AudioLevel level;
    if (samples.empty())
        return level;
    double sum = 0.0;
    int peak = 0;
    for (std::int16_t s : samples) {
        sum += static_cast<double>(s) * s;
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    const auto decibels = [](double ratio) {
        return ratio <= 0.0 ? AudioLevel::silence
                            : std::max(AudioLevel::silence, static_cast<float>(20.0 * std::log10(ratio)));
    };
    level.averagePower = decibels(std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0);
    level.peakPower = decibels(peak / 32768.0);
    return level;
}

BufferedAudioInput::~BufferedAudioInput() = default;

bool BufferedAudioInput::start(AudioInputCallback callback) {
    if (!callback || running_)
        return false;
    {
        std::lock_guard lock(mutex_);
        waiting_.clear();
        largestPiece_ = 1;
        level_ = AudioLevel{};
    }
    stopping_ = false;
    dropped_ = 0;
    callback_ = std::move(callback);
    delivery_ = std::thread([this] { deliver(); });
    running_ = true;
    if (!startProducer()) {
        stop();
        return false;
    }
    return true;
}

void BufferedAudioInput::stop() {
    if (!running_)
        return;
    {
        // Under the lock, so that no waiter checks the flag, misses the change and then sleeps.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    stopProducer();
    delivery_.join();
    callback_ = nullptr;
    {
        std::lock_guard lock(mutex_);
        waiting_.clear();
    }
    running_ = false;
}

AudioLevel BufferedAudioInput::level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

bool BufferedAudioInput::push(const Buffer& buffer, bool wait) {
    if (!wait)
        return pushPiece(std::span<const Buffer>(&buffer, 1));
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || waiting_.size() < queuedBuffers; });
    if (stopping_)
        return false;
    waiting_.push_back(buffer);
    lock.unlock();
    changed_.notify_all();
    return true;
}

bool BufferedAudioInput::pushPiece(std::span<const Buffer> buffers) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        largestPiece_ = std::max(largestPiece_, std::min<std::size_t>(buffers.size(), maxQueuedBuffers));
        for (const Buffer& buffer : buffers) {
            if (waiting_.size() >= maxQueuedBuffers) {
                waiting_.pop_front();
                ++dropped_;
            }
            waiting_.push_back(buffer);
        }
    }
    changed_.notify_all();
    return true;
}

bool BufferedAudioInput::sleepUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_until(lock, until, [this] { return stopping_.load(); });
}

void BufferedAudioInput::deliver() {
    using Clock = std::chrono::steady_clock;
    // When the next buffer is due. The first is due the reserve after it arrives. A buffer that
    // arrives after its due time, into an empty queue, starts the schedule anew at once: the time
    // without sound is not made up for, nor made longer.
    Clock::time_point due = Clock::now();
    bool first = true;
    Buffer buffer;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            const bool ranDry = waiting_.empty();
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_)
                return;
            if (paced_) {
                if (first)
                    due = Clock::now() + static_cast<int>(reserveBuffers) * period;
                else if (ranDry)
                    due = std::max(due, Clock::now());
                first = false;
                if (changed_.wait_until(lock, due, [this] { return stopping_.load(); }))
                    return;
                // Behind (more waits than a piece brings): a little faster until caught up. Short
                // of the reserve: a little slower until it is back.
                const std::size_t waiting = waiting_.size();
                if (waiting > largestPiece_ + reserveBuffers + catchUpSlack)
                    due += catchUpPeriod;
                else if (waiting <= reserveBuffers)
                    due += refillPeriod;
                else
                    due += period;
            }
            buffer = waiting_.front();
            waiting_.pop_front();
            level_ = measureLevel(buffer);
        }
        changed_.notify_all();  // a waiting producer has room again
        callback_(buffer);
    }
}

}  // namespace platform
