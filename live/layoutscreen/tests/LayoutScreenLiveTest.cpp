// The layout screen against real cameras: eight CGI test cameras, each naming a solid-colour
// camera of the RTSP test peer, make "SingleCameraGroup" of two pages. The colour read back
// from each tile says which camera it shows; the RTSP peer's request log says how many
// sessions run. Also the 5 s snapshot cache, read back from disk and from the cells.
#include "LayoutGestureSupport.h"
#include "LayoutScreenLiveSupport.h"
#include "SolidCameras.h"

#include "LayoutScreenRules.h"

#include "testpeers/RtspServer.h"

#include "CameraInfo.h"
#include "SingleView.h"

#include "platform/AudioOutput.h"

#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>

namespace livelayoutscreen::test {
namespace {

using namespace std::chrono_literals;

class LayoutScreenLive : public LayoutScreenPeerTest {
protected:
    void SetUp() override {
        LayoutScreenPeerTest::SetUp();

        testpeers::RtspServerOptions options;
        options.lifetimeSeconds = 240;
        options.extraArguments = {"--log-requests"};
        for (const auto& camera : kCameras) {
            options.extraArguments.push_back("--solid-camera");
            options.extraArguments.push_back(std::string(camera.name) + "=" +
                                             camera.colour.name().mid(1).toUpper().toStdString());
        }
        // A camera with sound, in Magenta's colour, for the tests that open the single view.
        options.extraArguments.push_back("--solid-camera-pcmu");
        options.extraArguments.push_back("Sound=" + kCameras[5].colour.name().mid(1).toUpper().toStdString());
        rtsp_ = std::make_unique<testpeers::RtspServer>(options);
        std::vector<std::string> ids;
        for (const auto& solid : kCameras) {
            auto& cgi = camera({}, rtsp_->port(), std::string("solid/") + solid.name);
            ids.push_back(std::string("CAM-") + solid.name);
            addCamera(ids.back(), cgi.httpPort());
        }
        storeGroup("SingleCameraGroup", ids);
        storeCatalogue({"FavoriteGroup", "SingleCameraGroup"});
    }

    void TearDown() override {
        LayoutScreenPeerTest::TearDown();
        rtsp_.reset();
    }

    // The colour at the centre of view i's picture, once it streams.
    QColor centreOf(int i) const {
        auto& view = *screen_->streamingViews[static_cast<std::size_t>(i)];
        const QImage shot = view.eaglView().grabFramebuffer();
        return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 2);
    }
    // Waits until view i streams camera `camera`'s colour.
    bool shows(int i, int camera) {
        const QColor wanted = drawnColourOf(kCameras[camera].colour);
        return eventually([&] {
            return screen_->streamingViews[static_cast<std::size_t>(i)]->status() == 1 && near(centreOf(i), wanted);
        });
    }
    void expectPage(const std::vector<int>& cameraOfSlot, const std::string& grab) {
        for (std::size_t i = 0; i < cameraOfSlot.size(); ++i) {
            EXPECT_TRUE(shows(static_cast<int>(i), cameraOfSlot[i]))
                << "slot " << i << " should show " << kCameras[cameraOfSlot[i]].name << ", its centre is "
                << centreOf(static_cast<int>(i)).name().toStdString();
            // The view lies exactly over its cell.
            auto* cell = screen_->layoutCellAt({static_cast<int>(i), static_cast<int>(screen_->currentPage())});
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(screen_->streamingViews[i]->geometry(), cell->geometry());
        }
        saved(window_->grab().toImage(), grab);
    }
    // Turns the page as a settled scroll does.
    void turnTo(int page) {
        screen_->streamEnd();
        screen_->pageControl->setCurrentPage(page);
        screen_->collectionView->setContentOffset({static_cast<double>(page * screen_->collectionView->width()), 0});
        screen_->refreshTitle();
        screen_->streamStart();
        settle();
    }

    // Sessions playing at once, at most, and the sessions still playing, from the peer's log.
    std::pair<int, int> sessions() const {
        std::istringstream log(rtsp_->process().stdoutText());
        std::string line;
        int open = 0, most = 0;
        while (std::getline(log, line)) {
            if (line.rfind("REQUEST PLAY ", 0) == 0)
                most = std::max(most, ++open);
            else if (line.rfind("REQUEST TEARDOWN ", 0) == 0)
                --open;
        }
        return {most, open};
    }
    // PLAY requests the peer took so far.
    int plays() const {
        std::istringstream log(rtsp_->process().stdoutText());
        std::string line;
        int n = 0;
        while (std::getline(log, line))
            n += line.rfind("REQUEST PLAY ", 0) == 0 ? 1 : 0;
        return n;
    }
    QPoint tileCentre(int item) const {
        auto* cell = screen_->layoutCellAt({item, static_cast<int>(screen_->currentPage())});
        EXPECT_NE(cell, nullptr) << "slot " << item;
        return cell ? cell->mapTo(window_.get(), cell->rect().center()) : QPoint();
    }
    std::vector<std::string> storedIDs() const {
        std::vector<std::string> out;
        for (const auto& slot : LayoutSettingManager::layoutSettingForGroup("SingleCameraGroup")) {
            const auto t = LayoutSettingManager::tileOf(slot);
            out.push_back(t ? t->deviceID.value_or("?") : "");
        }
        return out;
    }

    std::unique_ptr<testpeers::RtspServer> rtsp_;
};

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
    EXPECT_TRUE(eventually([&] { return sessions().second == 0; }))
        << "every stopped tile ends its session:\n" << rtsp_->process().stdoutText();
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

TEST_F(LayoutScreenLive, FiveSecondCacheKeepsEachTilesPicture) {
    auto& screen = showPastWalkthroughLive({320, 568});
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(shows(i, i)) << kCameras[i].name;
    // The snapshot timer fires 5 s after the appearance; the worker writes the files.
    std::vector<std::string> keys;
    for (const auto& tile : rules::tilesOfPage(screen.layoutSetting, 0))
        keys.push_back(rules::snapshotKey(*tile));
    const auto onDisk = [&](int i) { return std::filesystem::exists(cache_->diskPathForKey(keys[static_cast<std::size_t>(i)])); };
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < 6; ++i) {
            if (!onDisk(i))
                return false;
        }
        return true;
    }, 20s));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(kCameras[i].name);
        QImageReader reader(QString::fromStdString(cache_->diskPathForKey(keys[static_cast<std::size_t>(i)]).string()));
        const QImage picture = reader.read();
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(near(picture.pixelColor(picture.width() / 2, picture.height() / 2), drawnColourOf(kCameras[i].colour), 16))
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
        EXPECT_TRUE(near(shown.pixelColor(shown.width() / 2, shown.height() / 2), drawnColourOf(kCameras[i].colour), 16));
    }
    saved(window_->grab().toImage(), "layout-grid-cached-pictures");
}

// The live view as a user drives it: six live tiles, one of them a camera with sound and PTZ.
class LayoutLiveEndToEnd : public LayoutScreenLive {
protected:
    void SetUp() override {
        LayoutScreenLive::SetUp();
        testpeers::CgiCameraOptions options;
        options.lifetimeSeconds = 240;
        options.rtspPort = rtsp_->port();
        options.rtspMount = "solidpcmu/Sound";
        options.process.environment = {{"CGI_CAMERA_PTZ", "20"}};  // pan, tilt and zoom
        cameras_.push_back(std::make_unique<testpeers::CgiCamera>(options));
        ptzCamera_ = cameras_.back().get();
        addCamera("CAM-Sound", ptzCamera_->httpPort());
        // Magenta's slot holds the camera with sound, which sends the same colour.
        storeGroup("SingleCameraGroup", {"CAM-Red", "CAM-Green", "CAM-Blue", "CAM-Yellow", "CAM-Cyan", "CAM-Sound"});
        appshell::AppDelegate::setSingleViewFactory([this](std::int64_t index, const std::string& group) {
            auto made = livesingle::singleViewFactory({})(index, group);
            if (auto* single = dynamic_cast<livesingle::SingleView*>(made.get())) {
                single->streamingView().frameManager().setAudioOutputFactory([this](const platform::AudioFormat& format) {
                    return platform::AudioOutput::createNull(format, [this, format](std::span<const std::uint8_t> bytes) {
                        if (format.sampleFormat != platform::SampleFormat::Int16)
                            return;
                        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                            const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
                            if (std::abs(sample) > 256)
                                ++loudSamples_;
                        }
                    });
                });
            }
            return made;
        });
    }
    void TearDown() override {
        appshell::AppDelegate::setSingleViewFactory({});
        LayoutScreenLive::TearDown();
    }

    testpeers::CgiCamera* ptzCamera_ = nullptr;
    std::atomic<long> loudSamples_{0};
};

TEST_F(LayoutLiveEndToEnd, SwapDoubleTapIntoSoundAndPTZThenBackToTheGridInItsNewOrder) {
    auto& screen = showPastWalkthroughLive({320, 568});
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(shows(i, i)) << "slot " << i;
    saved(window_->grab().toImage(), "end-to-end-grid");

    // Red dropped on the camera with sound: the two change places.
    Finger finger(*window_);
    finger.press(tileCentre(0));
    ASSERT_TRUE(eventually([&] { return screen.dragView != nullptr; }, 5s));
    finger.move(tileCentre(5));
    finger.release(tileCentre(5));
    ASSERT_TRUE(eventually([&] { return screen.dragView == nullptr; }, 5s));
    EXPECT_TRUE(shows(0, 5));
    EXPECT_TRUE(shows(5, 0));

    // A double tap on it opens its single view, which plays its sound.
    Finger tap(*window_);
    for (int i = 0; i < 2; ++i) {
        tap.press(tileCentre(0));
        tap.release(tileCentre(0));
    }
    livesingle::SingleView* single = nullptr;
    ASSERT_TRUE(eventually([&] {
        single = dynamic_cast<livesingle::SingleView*>(nav_->topViewController());
        return single != nullptr;
    }, 10s)) << "the single view was pushed";
    EXPECT_TRUE(eventually([&] { return single->streamingView().status() == 1; }));
    EXPECT_TRUE(eventually([&] { return loudSamples_ > 2000; })) << "no sound reached the output";
    saved(window_->grab().toImage(), "end-to-end-single");

    // A swipe with PTZ on moves the camera.
    auto* ptz = single->button(livesingle::ToolButton::PTZ);
    ASSERT_TRUE(eventually([&] { return ptz != nullptr && ptz->isVisible(); }, 10s)) << "the PTZ button";
    QTest::mouseClick(ptz, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return single->streamingView().isPTZGestureEnabled(); }, 5s));
    for (auto* r : single->streamingView().swipeRecognizers())
        if (r->direction() == platform::ui::SwipeGestureRecognizer::kRight)
            r->injectStroke(QPointF(40, 100), QPointF(250, 100));
    EXPECT_TRUE(eventually([&] { return answered(*ptzCamera_, "/cgi-bin/viewer/camctrl.cgi") >= 1; }))
        << ptzCamera_->stdoutText();

    // Back on the grid, the six stream again in their new places.
    nav_->popViewControllerAnimated(false);
    ASSERT_TRUE(eventually([&] { return nav_->topViewController() == screen_.get() && screen.bIsStreamStart; }, 10s));
    expectPage({5, 1, 2, 3, 4, 0}, "end-to-end-back-on-the-grid");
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
    auto& screen = showPastWalkthroughLive();
    ASSERT_EQ(startedViews(), range(0, 6));
    for (auto& camera : cameras_)
        ASSERT_TRUE(eventually([&] { return answered(*camera) >= 1; }, 10s)) << camera->stdoutText();
    runFor(std::chrono::seconds(kSeconds));
    for (auto& camera : cameras_) {
        // One information request (the parameters) and one connection attempt (the streaming
        // client's first question to the camera) at the start, and at most one of each per 3 s
        // reconnect after it.
        const auto most = static_cast<std::size_t>(kSeconds / 3 + 2);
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
