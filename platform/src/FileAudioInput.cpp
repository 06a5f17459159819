// The file and null inputs: a producer thread reads 20 ms buffers from memory (the file, read
// whole at start) and pushes them, paced on the steady clock or, unpaced, as fast as the
// callback takes them.
#include "BufferedAudioInput.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace platform {
namespace {

class FileAudioInput final : public BufferedAudioInput {
public:
    FileAudioInput(std::optional<std::string> path, Pacing pacing)
        : BufferedAudioInput(pacing == Pacing::realTime), path_(std::move(path)), pacing_(pacing) {}
    ~FileAudioInput() override { stop(); }

    bool isNull() const override { return !path_; }

protected:
    bool startProducer() override {
        samples_.clear();
        if (path_) {
            std::ifstream in(*path_, std::ios::binary);
            if (!in)
                return false;
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            samples_.resize(bytes.size() / 2);
            for (std::size_t i = 0; i < samples_.size(); ++i) {
                samples_[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                        static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
            }
        }
        producer_ = std::thread([this] { produce(); });
        return true;
    }

    void stopProducer() override {
        if (producer_.joinable())
            producer_.join();
    }

private:
    // The next buffer: file samples, then silence; false after the end of an unpaced file.
    bool fill(Buffer& buffer) {
        if (pacing_ == Pacing::unpaced && next_ >= samples_.size())
            return false;
        buffer.fill(0);
        for (std::size_t i = 0; i < buffer.size() && next_ < samples_.size(); ++i)
            buffer[i] = samples_[next_++];
        return true;
    }

    void produce() {
        next_ = 0;
        Buffer buffer;
        if (pacing_ == Pacing::unpaced) {
            while (fill(buffer) && push(buffer, true)) {
            }
            return;
        }
        auto due = std::chrono::steady_clock::now() + period;  // a buffer is full after 20 ms
        while (sleepUntil(due)) {
            fill(buffer);
            if (!push(buffer, false))
                return;
            due += period;
        }
    }

    const std::optional<std::string> path_;
    const Pacing pacing_;
    std::vector<std::int16_t> samples_;
    std::size_t next_ = 0;
    std::thread producer_;
};

}  // namespace

std::unique_ptr<AudioInput> AudioInput::createFromFile(const std::string& path, Pacing pacing) {
    return std::make_unique<FileAudioInput>(path, pacing);
}

std::unique_ptr<AudioInput> AudioInput::createNull() {
    return std::make_unique<FileAudioInput>(std::nullopt, Pacing::realTime);
}

}  // namespace platform
