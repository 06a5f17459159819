#include "EAGLView.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <thread>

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

INSTANTIATE_TEST_SUITE_P(Renderers, EAGLViewTest,
                         ::testing::Values(EAGLView::Renderer::kGL, EAGLView::Renderer::kRaster), rendererName);

}  // namespace
}  // namespace media
