/*
 * Drives the QR reader screen the way its presenter, its user and a camera would. A picture
 * reaches it as a chosen file, as a frame handled directly, or as a frame offered from another
 * thread, which waits on the main queue until that queue runs. All three depend on one scanning
 * state: appearing or startScanning() turns it on, while a result, a cancel, stopScanning() or
 * disappearing turns it off, and one scan gives at most one report. The fixture collects reports
 * from the delegate and the completion separately. A test that offers frames has to run the queue
 * before it looks at what was reported.
 */
#include "platform/ui/QrReader.h"

#include "QrTestPictures.h"
#include "Recorder.h"
#include "UITestSupport.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <atomic>
#include <thread>

namespace {

using namespace platform::ui;
using platform::QrDecodeResult;
using Status = QrDecodeResult::Status;
using uitest::Log;
using uitest::RecordingController;

// These two texts are compared word for word with the status line, so a change of wording in the
// reader has to be made here as well.
const QString kNoCode = QStringLiteral("No QR code was found in this picture.");
const QString kNotAPicture = QStringLiteral("This file is not a picture.");

// Writes what the reader tells it: "result:<text>" or "cancel".
class RecordingDelegate : public QrReaderDelegate {
public:
    std::vector<std::string> heard;
    QrReaderViewController* from = nullptr;
    // Starts as true, so the check for false passes only if the delegate was really called and saw
    // scanning already stopped.
    bool scanningWhenTold = true;
    // Optional hook that lets a test act from inside the delegate call, for instance by dropping
    // the reader.
    std::function<void()> onResult;

    void readerDidScanResult(QrReaderViewController* reader, const std::string& text) override {
        heard.push_back("result:" + text);
        from = reader;
        scanningWhenTold = reader->isScanning();
        // Runs last because the hook may destroy the reader; nothing after it may use `reader`.
        if (onResult)
            onResult();
    }
    void readerDidCancel(QrReaderViewController* reader) override {
        heard.push_back("cancel");
        from = reader;
    }
};

class QrReaderTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        reader_ = std::make_shared<QrReaderViewController>();
        reader_->setDelegate(&delegate_);
        // The completion is a second channel beside the delegate, kept in its own list so that a
        // missing or doubled call on either one shows.
        reader_->setCompletion([this](const std::string& text) { completions_.push_back(text); });
    }
    void TearDown() override {
        reader_.reset();
        UITest::TearDown();
    }

    // The reader presented over a root screen in a window of `size`, the slide finished.
    void present(QSize size) {
        Window& window = makeWindow(size);
        root_ = std::make_shared<RecordingController>("R", log_);
        window.setRootViewController(root_);
        // Drops the entries from the root's own appearance, so the log afterwards holds only what
        // the presentation caused.
        log_.clear();
        root_->presentViewController(reader_, true);
        advance(0.3);
    }

    template <typename W>
    W* child(const char* name) {
        // Looks a widget up by its object name and type, and gives null when there is none, so
        // callers assert before using it.
        return reader_->view()->findChild<W*>(QString::fromLatin1(name));
    }

    qrtest::Pictures pictures_;
    // The reader is given the address of this object. Being declared before `reader_`, it is
    // destroyed after it.
    RecordingDelegate delegate_;
    std::vector<std::string> completions_;
    std::shared_ptr<QrReaderViewController> reader_;
    std::shared_ptr<RecordingController> root_;
    Log log_;
};

TEST_F(QrReaderTest, PresentedAsAFormSheetCentredOverAPadWindowAndFullOverAPhone) {
    present({768, 1024});
    QWidget* view = reader_->view();
    const QRect onWindow(view->mapTo(view->window(), QPoint(0, 0)), view->size());
    // Centred: (768 - 540) / 2 = 114 and (1024 - 620) / 2 = 202.
    EXPECT_EQ(onWindow, QRect(114, 202, 540, 620));
    EXPECT_TRUE(reader_->isAppeared());
    EXPECT_TRUE(reader_->isScanning());  // appearing starts a scan
    // The presenter stays on screen under the veil.
    EXPECT_EQ(log_, Log{});
    ASSERT_NE(child<QPushButton>("choosePictureButton"), nullptr);
    EXPECT_TRUE(child<QPushButton>("choosePictureButton")->isVisible());
    ASSERT_NE(child<QPushButton>("cancelButton"), nullptr);
    EXPECT_TRUE(child<QPushButton>("cancelButton")->isVisible());
    ASSERT_NE(child<QWidget>("viewfinder"), nullptr);
    EXPECT_GT(child<QWidget>("viewfinder")->height(), 200);

    // Without animation, so the disappearance has happened by the time the call returns and can be
    // checked at once.
    reader_->dismissViewController(false);
    EXPECT_FALSE(reader_->isScanning());  // disappearing stops it

    // The same reader, shown again over a phone-sized window, covers it.
    Window& phone = makeWindow({320, 568});
    auto phoneRoot = std::make_shared<RecordingController>("P", log_);
    phone.setRootViewController(phoneRoot);
    phoneRoot->presentViewController(reader_, false);
    EXPECT_EQ(reader_->view()->geometry(), phone.rect());
    // The view sits directly in the window, which is what makes the geometry compared above window
    // coordinates.
    EXPECT_EQ(reader_->view()->parentWidget(), &phone);
    EXPECT_TRUE(reader_->isScanning());
}

TEST_F(QrReaderTest, AChosenPictureWithACodeReachesTheDelegateOnceAfterScanningStopped) {
    present({768, 1024});
    const QString path = pictures_.code(QStringLiteral("mac"), QStringLiteral("00ab12cd34ef"));
    // The file is decoded and reported before the call returns, so the expectations below need no
    // queue run.
    const QrDecodeResult result = reader_->chooseFile(path);
    EXPECT_EQ(result.status, Status::Found);
    EXPECT_EQ(delegate_.heard, std::vector<std::string>{"result:00ab12cd34ef"});
    EXPECT_EQ(delegate_.from, reader_.get());
    EXPECT_FALSE(delegate_.scanningWhenTold);
    EXPECT_EQ(completions_, std::vector<std::string>{"00ab12cd34ef"});
    EXPECT_FALSE(reader_->isScanning());
    EXPECT_EQ(reader_->statusText(), QString());

    // The same picture again, and a camera frame with a code: one scan, one report.
    EXPECT_EQ(reader_->chooseFile(path).status, Status::Found);
    // Scanning has stopped, yet the decode result is still returned to the caller; only the report
    // to delegate and completion is held back.
    EXPECT_EQ(reader_->handleFrame(QImage(path)).status, Status::Found);
    EXPECT_EQ(delegate_.heard.size(), 1u);
    EXPECT_EQ(completions_.size(), 1u);

    // Scanning again (the presenter's "try again") reports the next code.
    reader_->startScanning();
    EXPECT_TRUE(reader_->isScanning());
    reader_->chooseFile(pictures_.code(QStringLiteral("id"), QStringLiteral("0123456789ABCDEN")));
    EXPECT_EQ(delegate_.heard, (std::vector<std::string>{"result:00ab12cd34ef", "result:0123456789ABCDEN"}));
    EXPECT_EQ(completions_, (std::vector<std::string>{"00ab12cd34ef", "0123456789ABCDEN"}));
}

TEST_F(QrReaderTest, APictureWithoutACodeOrNoPictureIsSaidOnTheScreenAndToNobody) {
    present({768, 1024});
    QImage damaged = QImage(pictures_.code(QStringLiteral("d"), QStringLiteral("00ab12cd34ef")))
                         .convertToFormat(QImage::Format_RGB32);
    // The whole picture is painted white, so it stays a valid picture with no code left in it.
    damaged.fill(Qt::white);
    QFile text(pictures_.file(QStringLiteral("readme.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    struct Case {
        const char* name;
        QString path;
        Status status;
        QString said;
    };
    const Case cases[] = {
        {"blank picture", pictures_.save(QStringLiteral("blank.png"), damaged), Status::NoCode, kNoCode},
        {"text file", text.fileName(), Status::NotAPicture, kNotAPicture},
        {"missing file", pictures_.file(QStringLiteral("gone.png")), Status::NotAPicture, kNotAPicture},
    };
    auto* status = child<QLabel>("statusLine");
    ASSERT_NE(status, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three cases share one reader without a reset, which also shows that each message
        // replaces the one before it.
        EXPECT_EQ(reader_->chooseFile(c.path).status, c.status);
        EXPECT_EQ(reader_->statusText(), c.said);
        EXPECT_EQ(status->text(), c.said);
        EXPECT_TRUE(status->isVisible());
        EXPECT_TRUE(delegate_.heard.empty());
        EXPECT_TRUE(completions_.empty());
        EXPECT_TRUE(reader_->isScanning());  // the user may try another picture
    }
    // A good picture afterwards clears the line and reports.
    reader_->chooseFile(pictures_.code(QStringLiteral("ok"), QStringLiteral("00ab12cd34ef")));
    // The line must be empty again, or the message for the previous file would remain beside a
    // successful result.
    EXPECT_EQ(reader_->statusText(), QString());
    EXPECT_EQ(delegate_.heard, std::vector<std::string>{"result:00ab12cd34ef"});
}

TEST_F(QrReaderTest, TheCancelButtonStopsScanningAndTellsTheDelegate) {
    present({768, 1024});
    auto* cancel = child<QPushButton>("cancelButton");
    ASSERT_NE(cancel, nullptr);
    click(*cancel);
    EXPECT_EQ(delegate_.heard, std::vector<std::string>{"cancel"});
    EXPECT_EQ(delegate_.from, reader_.get());
    EXPECT_FALSE(reader_->isScanning());
    EXPECT_TRUE(completions_.empty());
}

TEST_F(QrReaderTest, CameraFramesWithACodeAreReportedAndFramesWithoutSayNothing) {
    present({768, 1024});
    QImage blank(640, 480, QImage::Format_RGB32);
    blank.fill(QColor(40, 40, 40));
    // Unlike a chosen file, a frame without a code sets no message: a camera delivers such frames
    // continuously, and the line would never be quiet.
    EXPECT_EQ(reader_->handleFrame(blank).status, Status::NoCode);
    EXPECT_EQ(reader_->statusText(), QString());
    EXPECT_TRUE(delegate_.heard.empty());

    // A camera's frame: the code small in a larger colour picture.
    QImage frame(640, 480, QImage::Format_ARGB32);
    frame.fill(QColor(200, 190, 170));
    {
        QPainter painter(&frame);
        // The code covers only part of the frame, starting at (300, 200), and its surroundings are
        // tinted and not white.
        painter.drawImage(300, 200, QImage(pictures_.code(QStringLiteral("f"), QStringLiteral("0123456789ABCDEN"))));
    }
    EXPECT_EQ(reader_->handleFrame(frame).status, Status::Found);
    EXPECT_EQ(delegate_.heard, std::vector<std::string>{"result:0123456789ABCDEN"});
    EXPECT_FALSE(reader_->isScanning());
}

TEST_F(QrReaderTest, FramesFromTheCameraThreadNeverQueueUpBehindADecode) {
    present({768, 1024});
    const QImage code(pictures_.code(QStringLiteral("c"), QStringLiteral("00ab12cd34ef")));
    QImage blank(320, 240, QImage::Format_RGB32);
    blank.fill(Qt::gray);
    // The queue may already hold other work, so the counts below are taken relative to this one.
    const std::size_t pendingBefore = queue().pendingCount();

    // A burst of frames while the main queue is busy elsewhere: one is taken, the rest dropped.
    std::atomic<int> taken{0};
    // Offers frames from a second thread, as a camera would. The main thread waits in join() and
    // cannot run the queue, so the first frame stays pending and the other 199 must be refused.
    std::thread camera([&] {
        for (int i = 0; i < 200; ++i)
            taken += reader_->offerFrame(blank) ? 1 : 0;
    });
    camera.join();
    EXPECT_EQ(taken.load(), 1);
    // Exactly one more job: refused frames leave nothing behind on the queue, so its length does
    // not grow with the length of the burst.
    EXPECT_EQ(queue().pendingCount(), pendingBefore + 1);

    // Once decoded, the next frame is taken again.
    queue().runPending();
    // The blank frame was decoded without a result, so scanning goes on and the slot for a waiting
    // frame is free again.
    EXPECT_TRUE(delegate_.heard.empty());
    std::thread second([&] { taken += reader_->offerFrame(code) ? 1 : 0; });
    second.join();
    EXPECT_EQ(taken.load(), 2);
    queue().runPending();
    EXPECT_EQ(delegate_.heard, std::vector<std::string>{"result:00ab12cd34ef"});

    // Not scanning (a result stopped it): frames are not even converted.
    EXPECT_FALSE(reader_->offerFrame(code));
    // The refused frame posted nothing, and the jobs from before have all run.
    EXPECT_EQ(queue().pendingCount(), pendingBefore);
}

TEST_F(QrReaderTest, AFrameStillWaitingWhenScanningStopsOrTheReaderGoesIsDropped) {
    present({768, 1024});
    const QImage code(pictures_.code(QStringLiteral("c"), QStringLiteral("00ab12cd34ef")));

    ASSERT_TRUE(reader_->offerFrame(code));
    // The frame was accepted while scanning and is still waiting. Whether to report therefore has
    // to be decided when the job runs, not when the frame was offered.
    reader_->stopScanning();
    queue().runPending();
    EXPECT_TRUE(delegate_.heard.empty());

    reader_->startScanning();
    ASSERT_TRUE(reader_->offerFrame(code));
    reader_->dismissViewController(false);
    reader_.reset();  // the screen goes with a frame still posted to the main queue
    // The root presented the reader, so its reference goes too before the queue runs. The waiting
    // job must neither need the reader nor report for it.
    root_.reset();
    queue().runPending();
    EXPECT_TRUE(delegate_.heard.empty());
}

TEST_F(QrReaderTest, ADelegateThatLetsTheReaderGoWhileToldLeavesNothingDangling) {
    // The presenter dismisses the reader and drops it from inside the delegate call.
    present({768, 1024});
    // Watches the reader without keeping it alive, so the last line can tell whether something
    // still holds it.
    std::weak_ptr<QrReaderViewController> watch = reader_;
    delegate_.onResult = [this] {
        root_->dismissViewController(false);
        reader_.reset();
    };
    // The hook empties `reader_` while chooseFile() is still running, so the call goes through a
    // plain pointer taken beforehand.
    QrReaderViewController* raw = reader_.get();
    raw->chooseFile(pictures_.code(QStringLiteral("c"), QStringLiteral("00ab12cd34ef")));
    EXPECT_EQ(delegate_.heard, std::vector<std::string>{"result:00ab12cd34ef"});
    // The completion is still called although the delegate has just let the reader go, so
    // chooseFile() has to keep what it needs alive until it has told both.
    EXPECT_EQ(completions_, std::vector<std::string>{"00ab12cd34ef"});
    // Whatever kept the reader alive during the call must be gone once it returns.
    EXPECT_TRUE(watch.expired());
}

// A video frame of `format` whose luma is `grey` and whose chroma is neutral.
QVideoFrame videoFrame(const QImage& grey, QVideoFrameFormat::PixelFormat format) {
    QVideoFrame frame(QVideoFrameFormat(grey.size(), format));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // 128 is the neutral chroma value. Filling every plane also sets row padding and luma; the
    // luma is then overwritten pixel by pixel.
    for (int plane = 0; plane < frame.planeCount(); ++plane)
        std::fill_n(frame.bits(plane), frame.mappedBytes(plane), uchar(128));
    for (int y = 0; y < grey.height(); ++y) {
        // Rows are stepped by bytesPerLine, since a mapped frame may pad them beyond the picture's
        // width.
        uchar* row = frame.bits(0) + y * frame.bytesPerLine(0);
        const uchar* in = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            switch (format) {
            case QVideoFrameFormat::Format_YUYV:
                // YUYV stores Y U Y V, so luma sits on the even bytes: pixel 3 goes to byte 6.
                row[2 * x] = in[x];
                break;
            case QVideoFrameFormat::Format_UYVY:
                // UYVY stores U Y V Y, so luma sits on the odd bytes: pixel 3 goes to byte 7.
                row[2 * x + 1] = in[x];
                break;
            case QVideoFrameFormat::Format_XRGB8888:
                // Equal values in all four bytes give a grey pixel, wherever the unused byte lies.
                std::fill_n(row + 4 * x, 4, in[x]);
                break;
            default:
                // The remaining layouts used here keep luma in the first plane, one byte per
                // pixel.
                row[x] = in[x];
            }
        }
    }
    // The writing map must end before the frame is handed on, so that the reader can map it for
    // reading.
    frame.unmap();
    return frame;
}

TEST_F(QrReaderTest, VideoFramesInTheCamerasLayoutsAreDecodedFromTheirLuma) {
    present({768, 1024});
    const QImage code = QImage(pictures_.code(QStringLiteral("v"), QStringLiteral("0123456789ABCDEN"),
                                              {QStringLiteral("-s"), QStringLiteral("4")}))
                            .convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(code.isNull());
    // On a wider, even-sized frame, as a camera gives them.
    QImage grey(code.width() + 130, code.height() + 40, QImage::Format_Grayscale8);
    grey.fill(200);
    {
        QPainter painter(&grey);
        painter.drawImage(90, 20, code);
    }
    // Clears the lowest bit of each side, so 231 becomes 230. Layouts with halved chroma share one
    // chroma sample between two neighbouring pixels and need even sides.
    grey = grey.copy(0, 0, grey.width() & ~1, grey.height() & ~1);
    struct Case {
        const char* name;
        QVideoFrameFormat::PixelFormat format;
    };
    const Case cases[] = {
        {"NV12", QVideoFrameFormat::Format_NV12},       {"NV21", QVideoFrameFormat::Format_NV21},
        {"YUV420P", QVideoFrameFormat::Format_YUV420P}, {"YUV422P", QVideoFrameFormat::Format_YUV422P},
        {"YUYV", QVideoFrameFormat::Format_YUYV},       {"UYVY", QVideoFrameFormat::Format_UYVY},
        {"Y8", QVideoFrameFormat::Format_Y8},           {"XRGB8888 (converted)", QVideoFrameFormat::Format_XRGB8888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVideoFrame frame = videoFrame(grey, c.format);
        ASSERT_TRUE(frame.isValid());
        delegate_.heard.clear();
        // The result of the previous case stopped scanning, so each case has to start it again or
        // its frame would be refused.
        reader_->startScanning();
        bool taken = false;
        // `taken` can be a plain bool because join() orders the write before the read that
        // follows.
        std::thread camera([&] { taken = reader_->offerFrame(frame); });
        camera.join();
        EXPECT_TRUE(taken);
        queue().runPending();
        EXPECT_EQ(delegate_.heard, std::vector<std::string>{"result:0123456789ABCDEN"});
    }
    // An empty frame is not taken.
    reader_->startScanning();
    // Scanning is on at this point, so the refusal comes from the frame being empty and not from
    // the reader's state.
    EXPECT_FALSE(reader_->offerFrame(QVideoFrame()));
}

TEST_F(QrReaderTest, TheChooseButtonOpensAFileDialogWhosePictureIsDecoded) {
    present({768, 1024});
    auto* choose = child<QPushButton>("choosePictureButton");
    ASSERT_NE(choose, nullptr);
    const QString path = pictures_.code(QStringLiteral("chosen"), QStringLiteral("00ab12cd34ef"));

    click(*choose);
    // The dialog is found as a child of the reader's view; null would mean that the click opened
    // none.
    auto* dialog = reader_->view()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->selectFile(path);
    // accept() is protected in QFileDialog, but as a slot it can be called by name.
    QMetaObject::invokeMethod(dialog, "accept");  // the Open button
    settle();
    EXPECT_EQ(delegate_.heard, std::vector<std::string>{"result:00ab12cd34ef"});

    // A dialog closed without a choice says nothing to anyone.
    reader_->startScanning();
    click(*choose);
    // Looked up again, because the pointer from the first round belongs to a dialog that has
    // already been closed.
    dialog = reader_->view()->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    settle();
    // Still the single report from the first dialog; scanning also goes on, so the user can choose
    // again.
    EXPECT_EQ(delegate_.heard.size(), 1u);
    EXPECT_EQ(reader_->statusText(), QString());
    EXPECT_TRUE(reader_->isScanning());
}

}  // namespace
