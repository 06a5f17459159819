#include "EAGLView.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Pictures from a decode thread while the main thread paints. Kept apart from the other view
// tests so the ThreadSanitizer build runs only this one (see cmake/xvfb-tsan.supp for what Qt
// and Mesa report of themselves there).
namespace media {
namespace {

using namespace viewtest;

TEST_P(EAGLViewTest, FramesFromADecodeThreadWhileTheMainThreadPaints) {
    makeView();
    constexpr int kFrames = 300;
    const YUV colours[2] = {{60, 100, 200}, {180, 200, 60}};
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        const TestPicture pictures[2] = {quadrantPicture(64, 48, pixel_format::kYUV420P, 96, 48),
                                         flatPicture(48, 36, colours[1])};
        const TestPicture last = flatPicture(40, 30, colours[0]);
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_EQ(pictures[i % 2].renderInto(*view_), PictureError::kNone);
            view_->switchShaderMode(0);
            if (i % 50 == 0) {
                view_->drawConnected();
            }
        }
        EXPECT_EQ(last.renderInto(*view_), PictureError::kNone);
        done = true;
    });
    // At least one paint, even when the decoder is done before this thread first looks.
    int paints = 0;
    do {
        QApplication::processEvents();
        view_->grabFramebuffer();
        ++paints;
    } while (!done);
    decoder.join();
    EXPECT_GT(paints, 0);
    // The last picture may wait behind the one before it for one more paint.
    const QColor wanted = expectedRgb(colours[0]);
    QImage shot;
    eventually([&] {
        shot = view_->grabFramebuffer();
        const QColor got = shot.pixelColor(160, 120);
        return std::abs(got.red() - wanted.red()) <= 3 && std::abs(got.green() - wanted.green()) <= 3 &&
               std::abs(got.blue() - wanted.blue()) <= 3;
    });
    expectColourNear(saved(shot, "threads-last"), {160, 120}, wanted);
}

// A window of a view and a time label, as a playback screen holds them, that notes what each of
// its paint passes drew: the passes are where the window reaches the display (each one ends in a
// flush), so after each of them the picture and the label on the display are the last ones drawn.
class TimedWindow : public QWidget {
public:
    TimedWindow() {
        resize(320, 280);
        view = new EAGLView(QRect(0, 0, 320, 240), this);
        label = new QLabel(this);
        label->setGeometry(0, 244, 320, 30);
        label->setStyleSheet(QStringLiteral("color: white; background: black; font-size: 14pt;"));
        label->installEventFilter(this);
        view->setPictureTimeHandler([this](std::int64_t time) { label->setText(QString::number(time)); });
        view->setPictureShownHandler([this] { paintedTime = view->pictureTime(); });
    }

    EAGLView* view = nullptr;
    QLabel* label = nullptr;
    std::optional<std::int64_t> paintedTime;  // of the picture the latest paint pass drew
    QString paintedLabel;                     // the label's text as the latest pass drew it
    std::function<void()> afterPass;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label && event->type() == QEvent::Paint) {
            paintedLabel = label->text();
        }
        return QWidget::eventFilter(watched, event);
    }
    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        // The window's paint pass: every widget marked for repainting is drawn, then flushed.
        if (event->type() == QEvent::UpdateRequest && afterPass) {
            afterPass();
        }
        return handled;
    }
};

inline YUV colourOfTime(std::int64_t time) {
    return {static_cast<std::uint8_t>(40 + 20 * (time % 9)), static_cast<std::uint8_t>(90 + 8 * (time % 5)), 150};
}

// The time handed over with a picture is told in the pass that presents the picture, before its
// paint, so a label set from it is drawn in the same paint pass and reaches the display in the
// same flush. The main thread is kept busy (other work blocks it for a while, again and again)
// while the decode thread hands over bursts of pictures, so the pictures wait, replace each other
// and are presented in passes far apart: after every paint pass of the window the picture drawn
// last and the label drawn last still say the same time.
TEST_P(EAGLViewTest, ThePictureTimeIsPaintedInTheSamePassAsItsPictureUnderLoad) {
    EAGLView::setPreferredRenderer(GetParam());
    auto window = std::make_unique<TimedWindow>();
    std::vector<std::string> mismatches;
    int passesWithANewPicture = 0;
    std::optional<std::int64_t> checkedTime;
    window->afterPass = [&] {
        if (!window->paintedTime) {
            return;
        }
        if (window->paintedLabel != QString::number(*window->paintedTime)) {
            mismatches.push_back("picture " + std::to_string(*window->paintedTime) + ", label \"" +
                                 window->paintedLabel.toStdString() + "\"");
        }
        if (window->paintedTime != checkedTime) {
            checkedTime = window->paintedTime;
            ++passesWithANewPicture;
        }
    };
    window->show();
    ASSERT_TRUE(eventually([&] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); }));

    // Other work of the main thread: each time it runs it holds the thread for a while.
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); });
    busy.start(1);

    std::mutex lock;
    std::condition_variable changed;
    std::int64_t ordered = 0;
    std::int64_t handedOver = 0;
    bool quit = false;
    std::thread decoder([&] {
        std::unique_lock guard(lock);
        while (true) {
            changed.wait(guard, [&] { return quit || handedOver < ordered; });
            if (quit) {
                return;
            }
            const std::int64_t time = ++handedOver;
            guard.unlock();
            const TestPicture picture = flatPicture(64, 48, colourOfTime(time));
            EXPECT_EQ(picture.renderInto(*window->view, time), PictureError::kNone);
            guard.lock();
            changed.notify_all();
        }
    });

    constexpr int kBursts = 24;
    for (int burst = 0; burst < kBursts && !HasFailure(); ++burst) {
        std::int64_t last = 0;
        {
            std::unique_lock guard(lock);
            ordered += 1 + burst % 4;
            last = ordered;
            changed.notify_all();
            // Every other burst the main thread is held until the whole burst was handed over.
            if (burst % 2 == 0) {
                EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return handedOver == ordered; }));
            }
        }
        EXPECT_TRUE(eventually([&] { return window->paintedTime == last; }))
            << "burst " << burst << ": the picture of time " << last << " was never painted";
    }
    {
        std::lock_guard guard(lock);
        quit = true;
        changed.notify_all();
    }
    decoder.join();
    busy.stop();

    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " paint passes drew a label of another picture, first "
                                    << (mismatches.empty() ? std::string() : mismatches.front());
    EXPECT_GE(passesWithANewPicture, kBursts);
    // What reached the display: the last picture with its time beside it.
    const std::int64_t last = handedOver;
    EXPECT_EQ(window->label->text(), QString::number(last));
    const QColor shown = displayedCentreOf(*window->view);
    const QColor wanted = expectedRgb(colourOfTime(last));
    EXPECT_LE(std::abs(shown.red() - wanted.red()) + std::abs(shown.green() - wanted.green()) +
                  std::abs(shown.blue() - wanted.blue()),
              9)
        << "the display shows " << shown.name().toStdString() << ", not the last picture's "
        << wanted.name().toStdString();
    saved(window->screen()->grabWindow(window->winId()).toImage(),
          std::string("picture-and-time-") + (GetParam() == EAGLView::Renderer::kGL ? "GL" : "Raster"));
}

INSTANTIATE_TEST_SUITE_P(Renderers, EAGLViewTest,
                         ::testing::Values(EAGLView::Renderer::kGL, EAGLView::Renderer::kRaster), rendererName);

}  // namespace
}  // namespace media
