// The layout screen against real cameras: eight CGI test cameras, each naming a solid-colour
// camera of the RTSP test peer, make "SingleCameraGroup" of two pages. The colour read back
// from each tile says which camera it shows; the RTSP peer's request log says how many
// sessions run. Also the 5 s snapshot cache, read back from disk and from the cells.
#include "LayoutScreenLiveFixture.h"

#include "LayoutScreenRules.h"

#include "testpeers/RtspServer.h"

#include <QEvent>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <sstream>

namespace livelayoutscreen::test {
namespace {

using namespace std::chrono_literals;

TEST_F(LayoutScreenLive, EightCamerasOnTwoPages) {
    auto& screen = showPastWalkthroughLive({320, 568});
    ASSERT_TRUE(screen.bIsStreamStart);
    EXPECT_EQ(screen.shownPages(), "1/2");
    expectPage({0, 1, 2, 3, 4, 5}, "layout-grid-portrait");

    // A rotation lays the same six out 3 x 2 and the views follow their cells.
    window_->resize(568, 320);
    settle();
    screen.layoutIfNeeded();
    settle();
    EXPECT_EQ(screen.collectionView->size(), QSize(568, 237));
    expectPage({0, 1, 2, 3, 4, 5}, "layout-grid-landscape");
    window_->resize(320, 568);
    settle();
    screen.layoutIfNeeded();

    turnTo(1);
    EXPECT_EQ(screen.shownPages(), "2/2");
    expectPage({6, 7}, "layout-grid-page-2");
    EXPECT_EQ(startedViews(), (std::vector<int>{0, 1}));
    EXPECT_EQ(visibleViews(), (std::vector<int>{0, 1}));

    turnTo(0);
    EXPECT_EQ(visibleViews(), range(0, 6));
    expectPage({0, 1, 2, 3, 4, 5}, "layout-grid-back-on-page-1");

    screen.streamEnd();
    EXPECT_TRUE(eventually([&] { return sessions().second == 0; })) << "every stopped tile ends its session:\n"
                                                                    << rtsp_->process().stdoutText();
    EXPECT_LE(sessions().first, 6) << rtsp_->process().stdoutText();
}

TEST_F(LayoutScreenLive, DragAndDropSwapsLiveTilesOnAPageAndAcrossPages) {
    auto& screen = showPastWalkthroughLive({320, 568});
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(shows(i, i)) << kCameras[i].name;
    ASSERT_TRUE(eventually([&] { return plays() >= 6; }));
    const int before = plays();

    // Red onto Magenta on the first page: the two pictures change places, no session restarts.
    Finger finger(*window_);
    finger.press(tileCentre(0));
    ASSERT_TRUE(eventually([&] { return screen.dragView != nullptr; }, 5s));
    finger.move(tileCentre(5));
    finger.release(tileCentre(5));
    ASSERT_TRUE(eventually([&] { return screen.dragView == nullptr; }, 5s));
    EXPECT_TRUE(shows(0, 5)) << centreOf(0).name().toStdString();
    EXPECT_TRUE(shows(5, 0)) << centreOf(5).name().toStdString();
    EXPECT_EQ(storedIDs()[0], "CAM-Magenta");
    EXPECT_EQ(storedIDs()[5], "CAM-Red");
    runFor(1s);
    EXPECT_EQ(plays(), before) << "no new RTSP session:\n" << rtsp_->process().stdoutText();
    saved(window_->grab().toImage(), "layout-drag-swapped-on-page");

    // Green held at the right edge turns to the second page and lands on Orange's slot.
    finger.press(tileCentre(1));
    ASSERT_TRUE(eventually([&] { return screen.dragView != nullptr; }, 5s));
    finger.move({312, tileCentre(1).y()});
    ASSERT_TRUE(eventually([&] { return screen.currentPage() == 1; }, 5s));
    // The page turn started the second page's two tiles.
    ASSERT_TRUE(eventually([&] { return plays() >= before + 2; }));
    ASSERT_TRUE(shows(1, 7));
    const int atDrop = plays();
    finger.move(tileCentre(0));
    finger.release(tileCentre(0));
    EXPECT_TRUE(shows(0, 1)) << "the drop slot streams Green: " << centreOf(0).name().toStdString();
    EXPECT_TRUE(shows(1, 7));
    EXPECT_EQ(storedIDs()[1], "CAM-Orange");
    EXPECT_EQ(storedIDs()[6], "CAM-Green");
    EXPECT_EQ(screen.shownPages(), "2/2");
    runFor(1s);
    EXPECT_EQ(plays(), atDrop + 1) << "only the drop slot's stream restarts:\n" << rtsp_->process().stdoutText();

    turnTo(0);
    expectPage({5, 6, 2, 3, 4, 0}, "layout-drag-swapped-across-pages");
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A live tile's new picture repaints its view alone: not the cell under it (its picture and
// caption), though the tile's border lies over the view and the group indicators at the sides
// of the grid overlap the outer tiles. Only a tile under the page control's dots has its cell
// painted with it (see-through over the picture). The border still shows around each picture.
TEST_F(LayoutScreenLive, EachNewPictureRepaintsOnlyItsOwnView) {
    auto& screen = showPastWalkthroughLive({568, 320});
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(shows(i, i)) << kCameras[i].name;
    std::vector<std::unique_ptr<PaintCounter>> views;
    std::vector<std::vector<std::unique_ptr<PaintCounter>>> under(6);
    for (int i = 0; i < 6; ++i) {
        views.push_back(std::make_unique<PaintCounter>());
        screen.streamingViews[static_cast<std::size_t>(i)]->eaglView().installEventFilter(views.back().get());
        auto* cell = screen.layoutCellAt({i, 0});
        ASSERT_NE(cell, nullptr);
        for (QWidget* w : {static_cast<QWidget*>(cell), cell->contentView(),
                           static_cast<QWidget*>(cell->backgroundImage()), static_cast<QWidget*>(cell->label())}) {
            under[static_cast<std::size_t>(i)].push_back(std::make_unique<PaintCounter>());
            w->installEventFilter(under[static_cast<std::size_t>(i)].back().get());
        }
    }
    // The start's own paints (a cell's last change as its tile began to play, still waiting for
    // the window's next paint on a busy machine) are not a picture's: the count starts once every
    // view has drawn a few more pictures, which flushes them.
    ASSERT_TRUE(eventually([&] {
        return std::all_of(views.begin(), views.end(), [](const auto& counter) { return counter->paints >= 3; });
    }));
    for (auto& counter : views)
        counter->paints = 0;
    for (auto& counters : under) {
        for (auto& counter : counters)
            counter->paints = 0;
    }
    runFor(std::chrono::milliseconds(1500));
    const QRect dots =
        screen.pageControl->mask().boundingRect().translated(screen.pageControl->mapTo(window_.get(), QPoint(0, 0)));
    int free = 0;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(kCameras[i].name);
        auto* view = screen.streamingViews[static_cast<std::size_t>(i)];
        const int pictures = views[static_cast<std::size_t>(i)]->paints;
        EXPECT_GT(pictures, 5) << "the tile keeps drawing its pictures";
        int paintsUnder = 0;
        for (const auto& counter : under[static_cast<std::size_t>(i)])
            paintsUnder += counter->paints;
        if (QRect(view->mapTo(window_.get(), QPoint(0, 0)), view->size()).intersects(dots))
            continue;
        ++free;
        // A cell may be painted for its own reasons (its snapshot renewed); not for each picture.
        EXPECT_LE(paintsUnder, 4) << paintsUnder << " paints under the view for " << pictures << " pictures";
    }
    EXPECT_GE(free, 5) << "the dots lie over one tile at most";

    const QImage shot = window_->grab().toImage();
    saved(shot, "layout-grid-borders");
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(kCameras[i].name);
        auto* view = screen.streamingViews[static_cast<std::size_t>(i)];
        const QPoint edge = view->mapTo(window_.get(), QPoint(0, view->height() / 2));
        const QPoint inside = edge + QPoint(3, 0);
        EXPECT_TRUE(near(shot.pixelColor(edge), QColor(0x3e, 0x3e, 0x3e), 4))
            << shot.pixelColor(edge).name().toStdString();
        EXPECT_TRUE(near(shot.pixelColor(inside), drawnColourOf(kCameras[i].colour), 16))
            << shot.pixelColor(inside).name().toStdString();
    }
}

TEST_F(LayoutScreenLive, FiveSecondCacheKeepsEachTilesPicture) {
    auto& screen = showPastWalkthroughLive({320, 568});
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(shows(i, i)) << kCameras[i].name;
    // The snapshot timer fires 5 s after the appearance; the worker writes the files.
    std::vector<std::string> keys;
    for (const auto& tile : rules::tilesOfPage(screen.layoutSetting, 0))
        keys.push_back(rules::snapshotKey(*tile));
    const auto onDisk = [&](int i) {
        return std::filesystem::exists(cache_->diskPathForKey(keys[static_cast<std::size_t>(i)]));
    };
    ASSERT_TRUE(eventually(
        [&] {
            for (int i = 0; i < 6; ++i) {
                if (!onDisk(i))
                    return false;
            }
            return true;
        },
        20s));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(kCameras[i].name);
        QImageReader reader(QString::fromStdString(cache_->diskPathForKey(keys[static_cast<std::size_t>(i)]).string()));
        const QImage picture = reader.read();
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(
            near(picture.pixelColor(picture.width() / 2, picture.height() / 2), drawnColourOf(kCameras[i].colour), 16))
            << picture.pixelColor(picture.width() / 2, picture.height() / 2).name().toStdString();
    }

    // Stopped, the cells show the cached pictures where no video covers them.
    screen.streamEnd();
    cache_->clearMemory();
    screen.collectionView->reloadData();
    settle();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(kCameras[i].name);
        auto* cell = screen.layoutCellAt({i, 0});
        ASSERT_NE(cell, nullptr);
        const QImage shown = cell->backgroundImage()->image();
        ASSERT_FALSE(shown.isNull());
        EXPECT_TRUE(
            near(shown.pixelColor(shown.width() / 2, shown.height() / 2), drawnColourOf(kCameras[i].colour), 16));
    }
    saved(window_->grab().toImage(), "layout-grid-cached-pictures");
}

}  // namespace
}  // namespace livelayoutscreen::test

namespace livelayoutscreen::test {
namespace {

// Six cameras that fail every request (503) and stream nothing.
class LayoutScreenFailingCameras : public LayoutScreenPeerTest {
protected:
    void SetUp() override {
        LayoutScreenPeerTest::SetUp();
        std::vector<std::string> ids;
        for (int i = 0; i < 6; ++i) {
            std::vector<std::pair<std::string, std::string>> scripts;
            for (const char* path : {"/cgi-bin/viewer/getparam.cgi", "/cgi-bin/admin/getparam.cgi",
                                     "/cgi-bin/sysinfo.cgi", "/cgi-bin/viewer/video.jpg", "/cgi-bin/video.jpg"})
                scripts.emplace_back(path, "status:503");
            ids.push_back("FAIL" + std::to_string(i));
            addCamera(ids.back(), camera(std::move(scripts)).httpPort());
        }
        storeGroup("SingleCameraGroup", ids);
        storeCatalogue({"FavoriteGroup", "SingleCameraGroup"});
    }
};

TEST_F(LayoutScreenFailingCameras, EachTileAsksAtMostOncePerReconnectPeriodAndNotAfterTheStop) {
    constexpr int kSeconds = 30;
    // The tiles ask from the moment they are shown; on a busy machine the wait for every
    // camera's first answer takes a while too, so the bound counts the periods that really
    // passed since the screen came up.
    const auto shown = std::chrono::steady_clock::now();
    auto& screen = showPastWalkthroughLive();
    ASSERT_EQ(startedViews(), range(0, 6));
    for (auto& camera : cameras_)
        ASSERT_TRUE(eventually([&] { return answered(*camera) >= 1; }, 10s)) << camera->stdoutText();
    runFor(std::chrono::seconds(kSeconds));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
    for (auto& camera : cameras_) {
        // One information request (the parameters) and one connection attempt (the streaming
        // client's first question to the camera) at the start, and at most one of each per 3 s
        // reconnect after it.
        const auto most = static_cast<std::size_t>(seconds / 3 + 2);
        EXPECT_LE(answered(*camera, "/cgi-bin/viewer/getparam.cgi"), most) << camera->stdoutText();
        EXPECT_LE(answered(*camera, "/cgi-bin/sysinfo.cgi"), most) << camera->stdoutText();
    }
    screen.streamEnd();
    // An exchange already under way at the stop finishes (its challenged leg included); after
    // that, two reconnect periods pass without a word to any camera.
    runFor(std::chrono::seconds(1));
    std::vector<std::size_t> atStop;
    for (auto& camera : cameras_)
        atStop.push_back(answered(*camera));
    runFor(std::chrono::seconds(7));
    for (std::size_t i = 0; i < cameras_.size(); ++i)
        EXPECT_EQ(answered(*cameras_[i]), atStop[i]) << "requests after the stop\n" << cameras_[i]->stdoutText();
}

}  // namespace
}  // namespace livelayoutscreen::test
