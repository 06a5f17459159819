// Six views as the tiles of one window, the way the live grid holds them: pictures that arrive out
// of step between two display refreshes reach the display in one present, a tile that stalls holds
// up none of the others, and each tile keeps its own zoom, status picture and snapshot. The pacer
// runs on its manual clock, so a refresh is an event of the test, never a span of time.
#include "EAGLView.h"
#include "PresentPacer.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

namespace media {
namespace {

using namespace viewtest;

constexpr int kTiles = 6;

// Counts the window's update requests: each is one paint of the window and one flush to the display.
class PresentCounter : public QObject {
public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest) {
      ++presents;
    }
    return false;
  }
  int presents = 0;
};

class EAGLViewGridTest : public EAGLViewTest {
protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->resize(3 * 160, 2 * 120);
    auto* grid = new QGridLayout(window_.get());
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    for (int i = 0; i < kTiles; ++i) {
      tiles_[i] = new EAGLView(QRect(0, 0, 160, 120), window_.get());
      tiles_[i]->setFixedSize(160, 120);
      grid->addWidget(tiles_[i], i / 3, i % 3);
    }
    window_->show();
    ASSERT_TRUE(eventually([&] { return window_->windowHandle() != nullptr && window_->windowHandle()->isExposed(); }));
    window_->installEventFilter(&counter_);
    PresentPacer::instance().setManualClock(true);
  }
  void TearDown() override {
    PresentPacer::instance().setManualClock(false);
    window_.reset();
  }

  // One display refresh (the pictures handed over so far have reached the main thread): the
  // pacer's flush, then the window's paint and flush.
  void refresh() {
    settle();
    PresentPacer::instance().tick();
    settle();
  }

  std::uint64_t shownBy(int tile) const { return tiles_[tile]->picturesShown(); }

  std::unique_ptr<QWidget> window_;
  std::array<EAGLView*, kTiles> tiles_{};
  PresentCounter counter_;
};

// Six colours, one per tile, and a seventh for a second round.
const YUV kColours[kTiles + 1] = {{81, 90, 240},  {145, 54, 34},  {41, 240, 110}, {170, 150, 90},
                                  {120, 200, 60}, {200, 100, 160}, {60, 128, 128}};

TEST_F(EAGLViewGridTest, PicturesArrivingOutOfStepShareOnePresent) {
  const int orders[2][kTiles] = {{4, 0, 5, 2, 1, 3}, {1, 3, 0, 4, 2, 5}};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    settle();
    const int presentsBefore = counter_.presents;
    std::array<std::uint64_t, kTiles> shownBefore{};
    for (int i = 0; i < kTiles; ++i) {
      shownBefore[i] = shownBy(i);
    }
    // Each picture reaches the main thread in its own pass of the event loop, as pictures of
    // streams out of step do; none is presented before the refresh.
    for (int tile : orders[round]) {
      ASSERT_EQ(flatPicture(32, 24, kColours[(tile + round) % (kTiles + 1)]).renderInto(*tiles_[tile]),
                PictureError::kNone);
      settle();
      EXPECT_EQ(counter_.presents, presentsBefore) << "presented before the refresh, after tile " << tile;
    }
    EXPECT_EQ(PresentPacer::instance().pendingViews(), static_cast<std::size_t>(kTiles));
    refresh();
    EXPECT_EQ(counter_.presents, presentsBefore + 1);
    for (int i = 0; i < kTiles; ++i) {
      SCOPED_TRACE("tile " + std::to_string(i));
      EXPECT_EQ(shownBy(i), shownBefore[i] + 1);
      const QColor shown = displayedCentreOf(*tiles_[i]);
      ASSERT_TRUE(shown.isValid());
      const QColor expected = expectedRgb(kColours[(i + round) % (kTiles + 1)]);
      EXPECT_LE(std::abs(shown.red() - expected.red()), 3);
      EXPECT_LE(std::abs(shown.green() - expected.green()), 3);
      EXPECT_LE(std::abs(shown.blue() - expected.blue()), 3);
    }
  }
  // A refresh with nothing new presents nothing.
  const int presents = counter_.presents;
  refresh();
  EXPECT_EQ(counter_.presents, presents);
}

TEST_F(EAGLViewGridTest, StalledTileHoldsUpNoneOfTheOthers) {
  constexpr int kStalled = 3;
  ASSERT_EQ(flatPicture(32, 24, kColours[kStalled]).renderInto(*tiles_[kStalled]), PictureError::kNone);
  refresh();
  ASSERT_EQ(shownBy(kStalled), 1u);
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int presentsBefore = counter_.presents;
    for (int i = 0; i < kTiles; ++i) {
      if (i != kStalled) {
        ASSERT_EQ(flatPicture(32, 24, kColours[(i + round) % (kTiles + 1)]).renderInto(*tiles_[i]), PictureError::kNone);
        settle();
      }
    }
    refresh();
    EXPECT_EQ(counter_.presents, presentsBefore + 1);
    for (int i = 0; i < kTiles; ++i) {
      EXPECT_EQ(shownBy(i), i == kStalled ? 1u : static_cast<std::uint64_t>(round)) << "tile " << i;
    }
  }
  // The stalled tile still shows its last picture, and its next one is shown like any other.
  const QColor held = displayedCentreOf(*tiles_[kStalled]);
  const QColor expected = expectedRgb(kColours[kStalled]);
  EXPECT_LE(std::abs(held.red() - expected.red()), 3);
  EXPECT_LE(std::abs(held.blue() - expected.blue()), 3);
  ASSERT_EQ(flatPicture(32, 24, kColours[kTiles]).renderInto(*tiles_[kStalled]), PictureError::kNone);
  settle();
  refresh();
  EXPECT_EQ(shownBy(kStalled), 2u);
}

TEST_F(EAGLViewGridTest, ZoomStatusPictureAndSnapshotStayWithTheirTile) {
  for (int i = 0; i < kTiles; ++i) {
    ASSERT_EQ(flatPicture(32, 24, kColours[i]).renderInto(*tiles_[i]), PictureError::kNone);
  }
  EAGLView& zoomed = *tiles_[1];
  ASSERT_EQ(quadrantPicture(64, 48, pixel_format::kYUV420P, 128, 64).renderInto(zoomed), PictureError::kNone);
  refresh();
  // Zoomed twice and pulled to the bottom right: the bottom-right quadrant fills the tile.
  zoomed.setScaleWithX(2, 2);
  zoomed.setLocationWithX(-100, -100);
  settle();
  const QImage snapshot = saved(zoomed.snapUIImage(), "grid-snapshot-zoomed");
  ASSERT_EQ(snapshot.size(), QSize(160, 120));
  expectColourNear(snapshot, {20, 20}, expectedRgb(kQuadrants[3]));
  expectColourNear(snapshot, {140, 100}, expectedRgb(kQuadrants[3]));
  const QColor shownZoomed = displayedCentreOf(zoomed);
  const QColor expectedZoomed = expectedRgb(kQuadrants[3]);
  EXPECT_LE(std::abs(shownZoomed.red() - expectedZoomed.red()), 3);
  EXPECT_LE(std::abs(shownZoomed.blue() - expectedZoomed.blue()), 3);

  // A status picture over one tile; its neighbours keep their video.
  EAGLView& lost = *tiles_[4];
  lost.label()->setText(QStringLiteral("Camera 5"));
  lost.drawLost();
  ASSERT_TRUE(eventually([&] { return lost.status() == EAGLView::Status::kLost; }));
  EXPECT_TRUE(lost.backgroundView()->isVisible());
  EXPECT_TRUE(lost.label()->isVisible());
  const QImage withStatus = saved(lost.grab().toImage(), "grid-tile-lost");
  EXPECT_GT(meanDifference(withStatus, saved(lost.grabFramebuffer(), "grid-tile-lost-video")), 5.0)
      << "the status picture is not over the video";
  for (int i : {3, 5}) {
    const QColor neighbour = displayedCentreOf(*tiles_[i]);
    const QColor expected = expectedRgb(kColours[i]);
    EXPECT_LE(std::abs(neighbour.red() - expected.red()), 3) << "tile " << i;
    EXPECT_LE(std::abs(neighbour.green() - expected.green()), 3) << "tile " << i;
  }
  // Snapshots of the other tiles are their own pictures at their own size.
  const QImage plain = saved(tiles_[0]->snapUIImage(), "grid-snapshot-plain");
  ASSERT_EQ(plain.size(), QSize(160, 120));
  expectColourNear(plain, {80, 60}, expectedRgb(kColours[0]));
}

} // namespace
} // namespace media
