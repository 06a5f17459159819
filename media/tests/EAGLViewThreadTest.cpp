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

TEST_F(EAGLViewTest, FramesFromADecodeThreadWhileTheMainThreadPaints) {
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
    const QImage shot = screenshot(*view_, "threads-last");
    expectColourNear(shot, {160, 120}, expectedRgb(colours[0]));
}

}  // namespace
}  // namespace media
