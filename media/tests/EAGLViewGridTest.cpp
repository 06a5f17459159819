// Six views in one window, as the live grid holds them: pictures that arrive out of step go to the
// display together rather than one window paint each, and a view whose stream stalls holds up none
// of the others.
#include "EAGLView.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace media {
namespace {

using namespace viewtest;

constexpr int kTileWidth = 320;
constexpr int kTileHeight = 180;
constexpr int kTiles = 6;

class EAGLViewGrid : public EAGLViewTest {
protected:
    // Counts the window's update requests: each one paints and puts the window on the display once.
    struct PaintCounter : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::UpdateRequest) {
                ++count;
            }
            return false;
        }
        int count = 0;
    };

    void makeGrid() {
        EAGLView::setPreferredRenderer(GetParam());
        window_ = std::make_unique<QWidget>();
        window_->resize(3 * kTileWidth, 2 * kTileHeight);
        for (int i = 0; i < kTiles; ++i) {
            auto* view = new EAGLView(QRect((i % 3) * kTileWidth, (i / 3) * kTileHeight, kTileWidth, kTileHeight),
                                      window_.get());
            view->setPictureShownHandler([this, i] { ++shown_[static_cast<std::size_t>(i)]; });
            views_.push_back(view);
        }
        window_->installEventFilter(&paints_);
        window_->show();
        ASSERT_TRUE(eventually([&] {
            const QWindow* native = window_->windowHandle();
            if (native == nullptr || !native->isExposed()) {
                return false;
            }
            for (const EAGLView* view : views_) {
                if (!view->isValid()) {
                    return false;
                }
            }
            return true;
        }));
    }

    // Until every view in `which` showed a picture more than in `before`.
    bool allShowedOneMore(const std::array<int, kTiles>& before, int which = kTiles) {
        return eventually([&] {
            for (int i = 0; i < which; ++i) {
                if (shown_[static_cast<std::size_t>(i)] <= before[static_cast<std::size_t>(i)]) {
                    return false;
                }
            }
            return true;
        });
    }

    std::unique_ptr<QWidget> window_;
    std::vector<EAGLView*> views_;
    std::array<int, kTiles> shown_{};
    PaintCounter paints_;
};

const YUV kColours[2] = {{81, 90, 240}, {145, 54, 34}};

TEST_P(EAGLViewGrid, PicturesArrivingOutOfStepGoToTheDisplayTogether) {
    makeGrid();
    const TestPicture pictures[2] = {flatPicture(64, 36, kColours[0]), flatPicture(64, 36, kColours[1])};
    constexpr int kRounds = 10;
    int paints = 0;
    int allowed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::array<int, kTiles> before = shown_;
        const int paintsBefore = paints_.count;
        QElapsedTimer arrivals;
        arrivals.start();
        for (EAGLView* view : views_) {
            ASSERT_EQ(pictures[round % 2].renderInto(*view), PictureError::kNone);
            // The next stream's picture comes a little later: the main thread takes this one's
            // repaint request on its own.
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const qint64 span = arrivals.elapsed();
        ASSERT_TRUE(allShowedOneMore(before)) << "round " << round;
        paints += paints_.count - paintsBefore;
        // Paced by the display interval (16 ms) at the most: one paint for the first picture, one
        // per interval the arrivals spanned, one for those that came after the last. A paint per
        // picture would be six. (On a loaded machine the arrivals spread out and allow more.)
        allowed += 2 + static_cast<int>(span / 16);
    }
    EXPECT_LE(paints, allowed) << "window paints for " << kRounds << " rounds of six pictures";
    for (int i = 0; i < kTiles; ++i) {
        EXPECT_EQ(shown_[static_cast<std::size_t>(i)], kRounds) << "tile " << i;
        const QImage shot =
            saved(views_[static_cast<std::size_t>(i)]->grabFramebuffer(), "grid-tile-" + std::to_string(i));
        expectColourNear(shot, {kTileWidth / 2, kTileHeight / 2}, expectedRgb(kColours[(kRounds - 1) % 2]));
    }
}

TEST_P(EAGLViewGrid, AStalledTileHoldsUpNoOther) {
    makeGrid();
    const TestPicture stalledPicture = flatPicture(64, 36, {41, 240, 110});
    ASSERT_EQ(stalledPicture.renderInto(*views_.back()), PictureError::kNone);
    ASSERT_TRUE(eventually([&] { return shown_.back() == 1; }));
    const TestPicture pictures[2] = {flatPicture(64, 36, kColours[0]), flatPicture(64, 36, kColours[1])};
    for (int round = 0; round < 8; ++round) {
        const std::array<int, kTiles> before = shown_;
        for (int i = 0; i < kTiles - 1; ++i) {
            ASSERT_EQ(pictures[round % 2].renderInto(*views_[static_cast<std::size_t>(i)]), PictureError::kNone);
        }
        ASSERT_TRUE(allShowedOneMore(before, kTiles - 1)) << "round " << round;
        const QImage live = views_.front()->grabFramebuffer();
        expectColourNear(live, {kTileWidth / 2, kTileHeight / 2}, expectedRgb(kColours[round % 2]));
    }
    EXPECT_EQ(shown_.back(), 1);
    const QImage stalled = saved(views_.back()->grabFramebuffer(), "grid-stalled-tile");
    expectColourNear(stalled, {kTileWidth / 2, kTileHeight / 2}, expectedRgb({41, 240, 110}));
}

INSTANTIATE_TEST_SUITE_P(Renderers, EAGLViewGrid,
                         ::testing::Values(EAGLView::Renderer::kGL, EAGLView::Renderer::kRaster), rendererName);

}  // namespace
}  // namespace media
