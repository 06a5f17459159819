// A sound input for talk tests whose device falls behind only when the test says so. It hands
// over silence a buffer at a time, as fast as delivery takes it (so it never loses any by itself);
// once its trigger is set it hands over one piece larger than the input keeps, as a sound server
// that was held up for seconds would: the oldest buffers waiting are lost and counted (at least
// the 10 beyond maxQueuedBuffers), and the rest is delivered at the usual pace.
#pragma once

#include "BufferedAudioInput.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace platform::test {

class OverflowingAudioInput final : public BufferedAudioInput {
public:
    static constexpr std::uint64_t kLeastLost = 10;

    // The piece goes over once `overflow` is true (set before start, it is the first sound).
    explicit OverflowingAudioInput(std::shared_ptr<std::atomic<bool>> overflow) : overflow_(std::move(overflow)) {}
    ~OverflowingAudioInput() override { stop(); }
    bool isNull() const override { return false; }

protected:
    bool startProducer() override {
        producer_ = std::thread([this] {
            const Buffer silence{};
            for (;;) {
                if (overflow_->exchange(false)) {
                    const std::vector<Buffer> piece(maxQueuedBuffers + kLeastLost, silence);
                    if (!pushPiece(piece))
                        return;
                }
                if (!push(silence, /*wait=*/true))
                    return;
            }
        });
        return true;
    }
    // stop() has set stopping first: a waiting push returns false and the thread ends.
    void stopProducer() override {
        if (producer_.joinable())
            producer_.join();
    }

private:
    std::shared_ptr<std::atomic<bool>> overflow_;
    std::thread producer_;
};

}  // namespace platform::test
