// The layout screen against the RTSP test peer's solid-colour cameras: eight CGI test cameras,
// each naming one of them, make "SingleCameraGroup" of two pages; the peer also streams a
// camera with sound ("Sound", in Magenta's colour). The colour read back from a tile says which
// camera it shows; the peer's request log says how many sessions run.
#pragma once

#include "LayoutGestureSupport.h"
#include "LayoutScreenLiveSupport.h"
#include "SolidCameras.h"

#include "testpeers/RtspServer.h"

#include <sstream>

namespace livelayoutscreen::test {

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

}  // namespace livelayoutscreen::test
