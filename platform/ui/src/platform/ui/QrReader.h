// Reading QR codes: the decoder (zbar over 8-bit grey images) and the reader screen that feeds it
// from a camera where Qt Multimedia finds one, or from a picture the user chooses where none is
// found. The screen is presented modally as a form sheet and reports to its delegate: a decoded
// text, or a cancel. A picture that holds no code, or is no picture, is said so on the screen and
// reported to nobody, so whatever the presenter holds stays as it was.
//
// Main thread only (camera frames are converted on Qt Multimedia's thread and decoded on the main
// queue).
#pragma once

#include "platform/ui/ViewController.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QVideoFrame;

namespace platform {

struct QrDecodeResult {
    enum class Status {
        Found,        // at least one QR code; texts holds each, in the order zbar reports them
        NoCode,       // a picture without a readable QR code
        NotAPicture,  // the file is missing or holds no picture
    };
    Status status = Status::NoCode;
    std::vector<std::string> texts;
};

// The largest picture the decoder takes: a side, and all its pixels. decodeQrGrey refuses a
// larger one (NotAPicture) before a byte of it is read; decodeQrImage and decodeQrFile bring a
// larger picture down to fit first.
constexpr int kMaxQrImageSide = 16384;
constexpr std::int64_t kMaxQrImagePixels = std::int64_t{64} * 1024 * 1024;

// Decodes the QR codes of a grey image (one byte per pixel, `stride` bytes per row). No pixels,
// a width or height of zero or less, a stride shorter than a row, or a picture over the limits
// above give NotAPicture; nothing is read then.
QrDecodeResult decodeQrGrey(const std::uint8_t* pixels, int width, int height, int stride);
// Any format: converted to 8-bit grey first, transparent parts laid on white, scaled down to the
// limits above where it is larger. A null image is NotAPicture.
QrDecodeResult decodeQrImage(const QImage& image);
// A picture file in any format Qt reads (turned upright by its orientation tag, read scaled down
// where it is larger than the limits). A missing file, a folder, or a file that holds no picture
// Qt can read (a header claiming more pixels than Qt's allocation limit allows included) is
// NotAPicture.
QrDecodeResult decodeQrFile(const QString& path);

}  // namespace platform

namespace platform::ui {

class QrReaderViewController;

class QrReaderDelegate {
public:
    virtual ~QrReaderDelegate() = default;
    // A decoded text; the reader stops scanning before it calls this.
    virtual void readerDidScanResult(QrReaderViewController* reader, const std::string& text) = 0;
    // The reader's cancel button.
    virtual void readerDidCancel(QrReaderViewController* reader) = 0;
};

class QrReaderViewController : public ViewController {
public:
    // True when this machine can read QR codes: a camera Qt Multimedia can open, or the picture
    // chooser (always there on a desktop).
    static bool supportsQrCodes();
    // True when Qt Multimedia lists a video input.
    static bool hasCamera();

    QrReaderViewController();
    ~QrReaderViewController() override;

    void setDelegate(QrReaderDelegate* delegate) { delegate_ = delegate; }
    QrReaderDelegate* delegate() const { return delegate_; }
    // Runs with the text of each result reported to the delegate.
    void setCompletion(std::function<void(const std::string&)> completion) { completion_ = std::move(completion); }

    // Scanning: the camera runs and its frames are decoded (or the chooser is offered). A result
    // stops scanning; startScanning() resumes. Appearing starts scanning, disappearing stops it.
    // Once a result was reported, nothing more is until startScanning() is called again, so one
    // scan reaches the delegate once.
    void startScanning();
    void stopScanning();
    bool isScanning() const { return scanning_; }

    // The cancel button: stops scanning and tells the delegate.
    void cancel();

    // The picture chooser: a file dialog, then chooseFile with the picture picked.
    void choosePicture();
    // Decodes a picture file as if chosen: a code goes to the delegate (the first one); no code or
    // no picture shows why on the screen. Returns what the decoder said.
    QrDecodeResult chooseFile(const QString& path);
    // A frame as the camera gives it (tests feed frames without a camera). A frame without a
    // code says nothing: most frames of a camera pointed at a code are like that.
    QrDecodeResult handleFrame(const QImage& frame);
    // The camera's way in, from any thread: while scanning, the frame is converted to grey on the
    // calling thread and handed to the main queue, where handleFrame() decodes it. While one
    // frame waits or is being decoded, later ones are dropped (false), so a slow decode never
    // lets frames pile up.
    bool offerFrame(const QImage& frame);
    // The same for a frame as Qt Multimedia delivers it (the camera's sink calls this): YUV and
    // grey frames give their luma plane to the decoder as it stands, other formats are converted.
    bool offerFrame(const QVideoFrame& frame);

    // The line under the viewfinder ("" while nothing was said).
    QString statusText() const;

protected:
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void report(const std::string& text);
    void setStatus(const QString& text);
    void updateCamera();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    QrReaderDelegate* delegate_ = nullptr;
    std::function<void(const std::string&)> completion_;
    bool scanning_ = false;
};

}  // namespace platform::ui
