// The default sound input through Qt Multimedia. The source lives in a thread of its own with an
// event loop: Qt's source signals readyRead there, so that thread is the producer; it cuts what
// it reads into 20 ms buffers. Each readyRead is read to its end and handed over as one piece,
// however long: a server that cannot give small fragments hands over seconds at a time, and the
// delivery paces them out. stopProducer() deletes the source on that thread before it
// returns, so nothing is pushed afterwards.
#include <QAudioDevice>
#include <QAudioSource>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>

#include <vector>

#include "BufferedAudioInput.h"
#include "QtContextThread.h"

namespace platform {
namespace {

class QtAudioInput final : public BufferedAudioInput {
public:
    explicit QtAudioInput(const QAudioDevice& device) : device_(device) {
        format_.setSampleRate(sampleRate);
        format_.setChannelCount(1);
        format_.setSampleFormat(QAudioFormat::Int16);
    }
    ~QtAudioInput() override { stop(); }

    bool isNull() const override { return false; }

protected:
    bool startProducer() override {
        if (!device_.isFormatSupported(format_))
            return false;
        thread_ = std::make_unique<QtContextThread>();
        bool started = false;
        QMetaObject::invokeMethod(
            thread_->context(),
            [this, &started] {
                source_ = new QAudioSource(device_, format_);
                // The period of the source follows its buffer: 40 ms keeps the sound on its way
                // to the camera within a few buffers of being heard, where the server can.
                source_->setBufferSize(static_cast<qsizetype>(bufferSamples * sizeof(std::int16_t) * 2));
                QIODevice* io = source_->start();
                started = io != nullptr && source_->error() == QAudio::NoError;
                if (started)
                    QObject::connect(io, &QIODevice::readyRead, thread_->context(), [this, io] { read(io); });
            },
            Qt::BlockingQueuedConnection);
        return started;  // on failure start() calls stop(), which tears the thread down
    }

    void stopProducer() override {
        if (!thread_)
            return;
        QMetaObject::invokeMethod(
            thread_->context(),
            [this] {
                if (source_ != nullptr)
                    source_->stop();
                delete source_;
                source_ = nullptr;
            },
            Qt::BlockingQueuedConnection);
        thread_.reset();
        filled_ = 0;
        partialByte_ = 0;
    }

private:
    void read(QIODevice* io) {
        piece_.clear();
        for (;;) {
            const qint64 want = static_cast<qint64>((bufferSamples - filled_) * sizeof(std::int16_t));
            const qint64 got =
                io->read(reinterpret_cast<char*>(pending_.data() + filled_) + partialByte_, want - partialByte_);
            if (got <= 0)
                break;
            const qint64 bytes = partialByte_ + got;
            filled_ += static_cast<int>(bytes / 2);
            partialByte_ = static_cast<int>(bytes % 2);
            if (filled_ == bufferSamples) {
                piece_.push_back(pending_);
                filled_ = 0;
            }
        }
        if (!piece_.empty())
            pushPiece(piece_);
    }

    const QAudioDevice device_;
    QAudioFormat format_;
    std::unique_ptr<QtContextThread> thread_;
    QAudioSource* source_ = nullptr;
    Buffer pending_{};
    std::vector<Buffer> piece_;
    int filled_ = 0;
    int partialByte_ = 0;
};

}  // namespace

std::unique_ptr<AudioInput> AudioInput::create() {
    // Qt's sound devices need the application object (its threads' event loops do). Without one,
    // or without a device, there is no microphone: nothing, rather than a silent stand-in, so that
    // a caller cannot mistake silence for a capture.
    if (QCoreApplication::instance() == nullptr)
        return nullptr;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return nullptr;
    return std::make_unique<QtAudioInput>(device);
}

}  // namespace platform
