#include "platform/ui/QrReader.h"

#include "platform/MainQueue.h"
#include "platform/ui/Widgets.h"

#include <zbar.h>

#include <QCamera>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace platform {

namespace {

struct ScannerDeleter {
    void operator()(zbar::zbar_image_scanner_t* scanner) const { zbar::zbar_image_scanner_destroy(scanner); }
};
struct ImageDeleter {
    void operator()(zbar::zbar_image_t* image) const { zbar::zbar_image_destroy(image); }
};

QrDecodeResult notAPicture() {
    QrDecodeResult result;
    result.status = QrDecodeResult::Status::NotAPicture;
    return result;
}

// The picture as 8-bit grey; what is transparent counts as white paper, not as black ink.
QImage toGrey(const QImage& image) {
    if (image.isNull() || image.format() == QImage::Format_Grayscale8) {
        return image;
    }
    if (!image.hasAlphaChannel()) {
        return image.convertToFormat(QImage::Format_Grayscale8);
    }
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull()) {
        return flat;
    }
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    return flat.convertToFormat(QImage::Format_Grayscale8);
}

// The size a picture of `size` is brought down to so the decoder takes it; `size` itself when
// it already does.
QSize fittingSize(QSize size) {
    if (size.width() <= kMaxQrImageSide && size.height() <= kMaxQrImageSide &&
        std::int64_t{size.width()} * size.height() <= kMaxQrImagePixels) {
        return size;
    }
    QSize fitted = size;
    if (size.width() > kMaxQrImageSide || size.height() > kMaxQrImageSide) {
        fitted = size.scaled(QSize(kMaxQrImageSide, kMaxQrImageSide), Qt::KeepAspectRatio);
    }
    const double pixels = double(fitted.width()) * fitted.height();
    if (pixels > double(kMaxQrImagePixels)) {
        const double shrink = std::sqrt(double(kMaxQrImagePixels) / pixels);
        fitted = QSize(std::max(1, int(fitted.width() * shrink)), std::max(1, int(fitted.height() * shrink)));
    }
    return fitted;
}

QImage readPicture(const QString& path) {
    if (path.isEmpty()) {
        return {};
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // A photo larger than the decoder takes is read scaled down to fit it (formats that can
    // scale while decoding never hold the full picture). Qt's allocation limit still refuses a
    // file whose header claims more than any real picture holds.
    const QSize size = reader.size();
    if (size.isValid() && fittingSize(size) != size) {
        reader.setScaledSize(fittingSize(size));
    }
    return reader.read();
}

QrDecodeResult fromRead(const QImage& picture) { return picture.isNull() ? notAPicture() : decodeQrImage(picture); }

}  // namespace

QrDecodeResult decodeQrGrey(const std::uint8_t* pixels, int width, int height, int stride) {
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width || width > kMaxQrImageSide ||
        height > kMaxQrImageSide || std::int64_t{width} * height > kMaxQrImagePixels) {
        return notAPicture();
    }
    // zbar reads packed rows: a padded picture is copied row by row first.
    std::vector<std::uint8_t> packed;
    const std::uint8_t* data = pixels;
    if (stride != width) {
        packed.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            std::copy_n(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                        static_cast<std::size_t>(width), packed.data() + static_cast<std::size_t>(y) * width);
        }
        data = packed.data();
    }

    std::unique_ptr<zbar::zbar_image_scanner_t, ScannerDeleter> scanner(zbar::zbar_image_scanner_create());
    std::unique_ptr<zbar::zbar_image_t, ImageDeleter> image(zbar::zbar_image_create());
    QrDecodeResult result;
    if (scanner == nullptr || image == nullptr) {
        return result;  // NoCode: nothing could be read
    }
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    // No clean-up handler: the pixels stay ours and outlive the image.
    zbar::zbar_image_set_data(image.get(), data, static_cast<unsigned long>(width) * static_cast<unsigned long>(height),
                              nullptr);
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) {
        return result;
    }
    for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get()); symbol != nullptr;
         symbol = zbar::zbar_symbol_next(symbol)) {
        if (zbar::zbar_symbol_get_type(symbol) != zbar::ZBAR_QRCODE) {
            continue;
        }
        const char* text = zbar::zbar_symbol_get_data(symbol);
        const unsigned length = zbar::zbar_symbol_get_data_length(symbol);
        result.texts.emplace_back(text != nullptr ? std::string(text, length) : std::string());
    }
    if (!result.texts.empty()) {
        result.status = QrDecodeResult::Status::Found;
    }
    return result;
}

QrDecodeResult decodeQrImage(const QImage& image) {
    if (image.isNull()) {
        return notAPicture();
    }
    const QSize fitted = fittingSize(image.size());
    const QImage grey =
        toGrey(fitted == image.size() ? image : image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    if (grey.isNull()) {
        return notAPicture();
    }
    return decodeQrGrey(grey.constBits(), grey.width(), grey.height(), static_cast<int>(grey.bytesPerLine()));
}

QrDecodeResult decodeQrFile(const QString& path) { return fromRead(readPicture(path)); }

}  // namespace platform

namespace platform::ui {

namespace {

const QString kNoCodeText = QStringLiteral("No QR code was found in this picture.");
const QString kNotAPictureText = QStringLiteral("This file is not a picture.");
const QString kCameraFailedText = QStringLiteral("The camera cannot be used. Choose a picture of the QR code instead.");
const QString kNoCameraNote = QStringLiteral("No camera was found.\nChoose a picture that shows the QR code.");
const QString kAimNote = QStringLiteral("Point the camera at the QR code.");

// The camera's picture, scaled to fit and centred on black, or a note where there is none.
class Viewfinder : public QWidget {
public:
    explicit Viewfinder(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("viewfinder"));
        setMinimumHeight(200);
    }
    void setFrame(const QImage& frame) {
        frame_ = frame;
        update();
    }
    void setNote(const QString& note) {
        note_ = note;
        update();
    }
    const QString& note() const { return note_; }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!frame_.isNull()) {
            const QSize fitted = frame_.size().scaled(size(), Qt::KeepAspectRatio);
            const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, frame_);
            return;
        }
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, note_);
    }

private:
    QImage frame_;
    QString note_;
};

// What the camera's thread shares with the main thread. The controller goes away on the main
// thread, where the posted frames run too, so `owner` needs no lock; the flags are read from the
// camera's thread.
struct FrameGate {
    std::atomic<bool> open{false};  // scanning: frames are wanted
    std::atomic<bool> busy{false};  // a frame waits on the main queue or is being decoded
    QrReaderViewController* owner = nullptr;
};

// Claims the gate for one frame; false while frames are not wanted or one is still in hand.
bool claim(FrameGate& gate) {
    if (!gate.open.load()) {
        return false;
    }
    bool expected = false;
    return gate.busy.compare_exchange_strong(expected, true);
}

// Where a video layout keeps its luma: plane 0, every `step`th byte from `offset`. False for
// layouts without a luma plane (RGB and the like), which Qt converts.
bool lumaLayout(QVideoFrameFormat::PixelFormat format, int* step, int* offset) {
    *offset = 0;
    switch (format) {
    case QVideoFrameFormat::Format_Y8:
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
        *step = 1;
        return true;
    case QVideoFrameFormat::Format_YUYV:
        *step = 2;
        return true;
    case QVideoFrameFormat::Format_UYVY:
        *step = 2;
        *offset = 1;
        return true;
    default:
        return false;
    }
}

// The luma plane of a frame as an 8-bit grey picture, which is all the decoder needs; null when
// the frame cannot be mapped or its plane is shorter than its size promises.
QImage lumaOf(const QVideoFrame& input, int step, int offset) {
    QVideoFrame frame(input);
    if (!frame.map(QVideoFrame::ReadOnly)) {
        return {};
    }
    QImage grey;
    const int width = frame.width();
    const int height = frame.height();
    const int stride = frame.bytesPerLine(0);
    const uchar* bits = frame.bits(0);
    const std::int64_t needed = std::int64_t{height - 1} * stride + std::int64_t{width} * step;
    if (bits != nullptr && width > 0 && height > 0 && std::int64_t{stride} >= std::int64_t{width} * step &&
        needed <= frame.mappedBytes(0)) {
        grey = QImage(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height && !grey.isNull(); ++y) {
            const uchar* row = bits + std::int64_t{y} * stride + offset;
            uchar* out = grey.scanLine(y);
            for (int x = 0; x < width; ++x) {
                out[x] = row[std::int64_t{x} * step];
            }
        }
    }
    frame.unmap();
    return grey;
}

}  // namespace

struct QrReaderViewController::Impl {
    std::shared_ptr<FrameGate> gate = std::make_shared<FrameGate>();
    Viewfinder* viewfinder = nullptr;
    QLabel* status = nullptr;
    Button* chooseButton = nullptr;
    Button* cancelButton = nullptr;
    QString statusText;
    // Set by a reported result, cleared by startScanning(): one scan, one report.
    bool resultHeld = false;
    bool cameraFailed = false;
    std::unique_ptr<QCamera> camera;
    std::unique_ptr<QMediaCaptureSession> session;
    std::unique_ptr<QVideoSink> sink;

    // A frame from the camera's thread: taken when the gate is free, converted there.
    static bool offer(const std::shared_ptr<FrameGate>& gate, const QVideoFrame& frame) {
        if (!frame.isValid() || !claim(*gate)) {
            return false;
        }
        // A YUV or grey frame is read from its luma plane and the viewfinder shows that too: it is
        // not handed to Qt's colour conversion, which in Qt 6.4 writes past its buffer for some
        // YUV layouts (YUV422P). Other layouts are converted once, for both.
        int step = 0;
        int offset = 0;
        QImage grey;
        QImage shown;
        if (lumaLayout(frame.pixelFormat(), &step, &offset)) {
            grey = lumaOf(frame, step, offset);
            shown = grey;
        } else {
            shown = frame.toImage();
            grey = toGrey(shown);
        }
        if (grey.isNull()) {
            gate->busy.store(false);
            return false;
        }
        post(gate, std::move(shown), std::move(grey));
        return true;
    }

    // Hands a claimed frame (already grey for the decoder) to the main queue; the gate is
    // released there once the frame has been decoded, or when its reader has gone.
    static void post(const std::shared_ptr<FrameGate>& gate, QImage shown, QImage grey) {
        MainQueue::main().post([gate, shown = std::move(shown), grey = std::move(grey)] {
            QrReaderViewController* owner = gate->owner;
            if (owner != nullptr && gate->open.load()) {
                if (owner->impl_->viewfinder != nullptr) {
                    owner->impl_->viewfinder->setFrame(shown);
                }
                owner->handleFrame(grey);
            }
            gate->busy.store(false);
        });
    }
};

// Every camera a Linux media back end can open is a V4L2 device node. Without one there is
// nothing to list, and asking Qt Multimedia would only start a back end's device monitors
// (a second's work, and allocations kept until exit) to learn that.
bool QrReaderViewController::hasCamera() {
    const QStringList nodes = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
    if (nodes.isEmpty()) {
        return false;
    }
    return !QMediaDevices::videoInputs().isEmpty();
}

// The picture chooser stands in wherever there is no camera, and a desktop session always has it.
bool QrReaderViewController::supportsQrCodes() { return true; }

QrReaderViewController::QrReaderViewController() : impl_(std::make_unique<Impl>()) {
    impl_->gate->owner = this;
    setModalPresentationStyle(ModalPresentationStyle::FormSheet);
}

bool QrReaderViewController::offerFrame(const QVideoFrame& frame) { return Impl::offer(impl_->gate, frame); }

QrReaderViewController::~QrReaderViewController() {
    impl_->gate->open.store(false);
    impl_->gate->owner = nullptr;
    // The camera stops before the sink it feeds goes.
    if (impl_->camera != nullptr) {
        impl_->camera->stop();
    }
    impl_->session.reset();
    impl_->camera.reset();
    impl_->sink.reset();
}

void QrReaderViewController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("qrReader"));
    root->setAttribute(Qt::WA_StyledBackground);
    root->setStyleSheet(QStringLiteral("#qrReader { background: white; }"));
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    impl_->viewfinder = new Viewfinder(root);
    layout->addWidget(impl_->viewfinder, 1);

    impl_->status = new QLabel(root);
    impl_->status->setObjectName(QStringLiteral("statusLine"));
    impl_->status->setWordWrap(true);
    impl_->status->setAlignment(Qt::AlignCenter);
    impl_->status->setText(impl_->statusText);
    layout->addWidget(impl_->status);

    impl_->chooseButton = new Button(root);
    impl_->chooseButton->setObjectName(QStringLiteral("choosePictureButton"));
    impl_->chooseButton->setTitle(QStringLiteral("Choose a Picture"));
    layout->addWidget(impl_->chooseButton);

    impl_->cancelButton = new Button(root);
    impl_->cancelButton->setObjectName(QStringLiteral("cancelButton"));
    impl_->cancelButton->setTitle(QStringLiteral("Cancel"));
    layout->addWidget(impl_->cancelButton);

    QObject::connect(impl_->chooseButton, &QPushButton::clicked, root, [this] { choosePicture(); });
    QObject::connect(impl_->cancelButton, &QPushButton::clicked, root, [this] { cancel(); });

    impl_->viewfinder->setNote(hasCamera() ? kAimNote : kNoCameraNote);
    setView(root);
}

void QrReaderViewController::viewDidAppear(bool /*animated*/) { startScanning(); }

void QrReaderViewController::viewWillDisappear(bool /*animated*/) { stopScanning(); }

void QrReaderViewController::startScanning() {
    impl_->resultHeld = false;
    scanning_ = true;
    impl_->gate->open.store(true);
    if (!impl_->cameraFailed) {
        setStatus({});
    }
    updateCamera();
}

void QrReaderViewController::stopScanning() {
    scanning_ = false;
    impl_->gate->open.store(false);
    updateCamera();
}

// The camera runs while scanning on screen, where there is one that works.
void QrReaderViewController::updateCamera() {
    const bool wanted = scanning_ && isAppeared() && !impl_->cameraFailed;
    if (!wanted) {
        if (impl_->camera != nullptr) {
            impl_->camera->stop();
        }
        return;
    }
    if (impl_->camera == nullptr) {
        if (!hasCamera()) {
            return;  // no camera: the chooser is the way in
        }
        const QCameraDevice device = QMediaDevices::defaultVideoInput();
        if (device.isNull()) {
            return;  // no camera: the chooser is the way in
        }
        impl_->camera = std::make_unique<QCamera>(device);
        impl_->session = std::make_unique<QMediaCaptureSession>();
        impl_->session->setCamera(impl_->camera.get());
        impl_->sink = std::make_unique<QVideoSink>();
        impl_->session->setVideoSink(impl_->sink.get());
        // Frames arrive on the camera's thread and are taken there, so that none queue up on the
        // main thread while it decodes.
        std::shared_ptr<FrameGate> gate = impl_->gate;
        QObject::connect(
            impl_->sink.get(), &QVideoSink::videoFrameChanged, impl_->sink.get(),
            [gate](const QVideoFrame& frame) { Impl::offer(gate, frame); }, Qt::DirectConnection);
        QObject::connect(impl_->camera.get(), &QCamera::errorOccurred, impl_->camera.get(),
                         [this](QCamera::Error error, const QString& /*description*/) {
                             if (error == QCamera::NoError) {
                                 return;
                             }
                             impl_->cameraFailed = true;
                             impl_->camera->stop();
                             impl_->viewfinder->setNote(kNoCameraNote);
                             setStatus(kCameraFailedText);
                         });
    }
    impl_->camera->start();
}

bool QrReaderViewController::offerFrame(const QImage& frame) {
    const std::shared_ptr<FrameGate>& gate = impl_->gate;
    if (frame.isNull() || !claim(*gate)) {
        return false;
    }
    QImage grey = toGrey(frame);
    Impl::post(gate, frame, std::move(grey));
    return true;
}

void QrReaderViewController::cancel() {
    stopScanning();
    // The delegate may let go of this screen; it stays alive until the call has returned.
    const std::shared_ptr<ViewController> keep = weak_from_this().lock();
    if (delegate_ != nullptr) {
        delegate_->readerDidCancel(this);
    }
}

void QrReaderViewController::choosePicture() {
    auto* dialog = new QFileDialog(view(), QStringLiteral("Choose a Picture of the QR Code"),
                                   QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                   QStringLiteral("Pictures (*.png *.jpg *.jpeg *.bmp *.gif *.webp);;All files (*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Tied to the view: a dialog still open when this screen goes reports to nobody.
    QObject::connect(dialog, &QFileDialog::fileSelected, view(), [this](const QString& path) { chooseFile(path); });
    dialog->open();
}

QrDecodeResult QrReaderViewController::chooseFile(const QString& path) {
    const QImage picture = readPicture(path);
    const QrDecodeResult result = fromRead(picture);
    switch (result.status) {
    case QrDecodeResult::Status::Found:
        if (impl_->viewfinder != nullptr) {
            impl_->viewfinder->setFrame(picture);
        }
        setStatus({});
        if (!impl_->resultHeld) {
            report(result.texts.front());
        }
        break;
    case QrDecodeResult::Status::NoCode:
        if (impl_->viewfinder != nullptr) {
            impl_->viewfinder->setFrame(picture);
        }
        setStatus(kNoCodeText);
        break;
    case QrDecodeResult::Status::NotAPicture:
        setStatus(kNotAPictureText);
        break;
    }
    return result;
}

QrDecodeResult QrReaderViewController::handleFrame(const QImage& frame) {
    const QrDecodeResult result = decodeQrImage(frame);
    if (result.status == QrDecodeResult::Status::Found && !impl_->resultHeld) {
        report(result.texts.front());
    }
    return result;
}

QString QrReaderViewController::statusText() const { return impl_->statusText; }

void QrReaderViewController::setStatus(const QString& text) {
    impl_->statusText = text;
    if (impl_->status != nullptr) {
        impl_->status->setText(text);
    }
}

void QrReaderViewController::report(const std::string& text) {
    stopScanning();
    impl_->resultHeld = true;
    const std::shared_ptr<ViewController> keep = weak_from_this().lock();
    // Copied first: the delegate may replace the completion while it runs.
    const std::function<void(const std::string&)> completion = completion_;
    if (delegate_ != nullptr) {
        delegate_->readerDidScanResult(this, text);
    }
    if (completion) {
        completion(text);
    }
}

}  // namespace platform::ui
