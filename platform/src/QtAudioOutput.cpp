// The default sound device through Qt Multimedia. The sink lives in a thread of its own with an
// event loop: Qt's sink pulls from its QIODevice on the sink's thread, so that thread is the
// pull thread, and stop() deletes the sink there before it returns.
#include <QAudioDevice>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>

#include "QtContextThread.h"
#include "platform/AudioOutput.h"

namespace platform {
namespace {

// Hands Qt's read requests to the pull, in whole frames.
class PullDevice final : public QIODevice {
public:
    PullDevice(AudioPull pull, int bytesPerFrame) : pull_(std::move(pull)), bytesPerFrame_(bytesPerFrame) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 1 << 20; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 bytes = maxSize - maxSize % bytesPerFrame_;
        if (bytes <= 0)
            return 0;
        pull_(std::span(reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(bytes)));
        return bytes;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioPull pull_;
    const int bytesPerFrame_;
};

QAudioFormat toQt(const AudioFormat& format) {
    QAudioFormat qt;
    qt.setSampleRate(format.sampleRate);
    qt.setChannelCount(format.channelCount);
    qt.setSampleFormat(format.sampleFormat == SampleFormat::Int16 ? QAudioFormat::Int16 : QAudioFormat::Float);
    return qt;
}

class QtAudioOutput final : public AudioOutput {
public:
    QtAudioOutput(const AudioFormat& format, const QAudioDevice& device) : format_(format), device_(device) {}
    ~QtAudioOutput() override { stop(); }

    bool start(AudioPull pull) override {
        if (!pull || running_ || !device_.isFormatSupported(toQt(format_)))
            return false;
        thread_ = std::make_unique<QtContextThread>();
        bool started = false;
        QMetaObject::invokeMethod(
            thread_->context(),
            [&] {
                device_io_ = new PullDevice(std::move(pull), format_.bytesPerFrame());
                device_io_->open(QIODevice::ReadOnly);
                sink_ = new QAudioSink(device_, toQt(format_));
                sink_->start(device_io_);
                started = sink_->error() == QAudio::NoError;
            },
            Qt::BlockingQueuedConnection);
        running_ = true;
        if (!started) {
            stop();
            return false;
        }
        return true;
    }

    void stop() override {
        if (!running_)
            return;
        QMetaObject::invokeMethod(
            thread_->context(),
            [this] {
                sink_->stop();
                delete sink_;
                sink_ = nullptr;
                delete device_io_;
                device_io_ = nullptr;
            },
            Qt::BlockingQueuedConnection);
        thread_.reset();
        running_ = false;
    }

    bool isRunning() const override { return running_; }
    const AudioFormat& format() const override { return format_; }
    bool isNull() const override { return false; }

private:
    const AudioFormat format_;
    const QAudioDevice device_;
    std::unique_ptr<QtContextThread> thread_;
    QAudioSink* sink_ = nullptr;
    PullDevice* device_io_ = nullptr;
    bool running_ = false;
};

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::create(const AudioFormat& format) {
    // Qt's sound devices need the application object (its threads' event loops do).
    if (QCoreApplication::instance() == nullptr)
        return createNull(format);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return createNull(format);
    return std::make_unique<QtAudioOutput>(format, device);
}

}  // namespace platform
