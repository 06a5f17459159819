// The layout screen in snapshot mode against the CGI test camera: the older models' path after
// a current-model failure, exactly once; the failure picture when both fail; a reload while
// downloads run (the cancelled ones never retry); the connecting animation only where nothing is
// cached; and a server whose connection is reset every time, which ends in the failure picture.
#include "LayoutScreenLiveSupport.h"

#include "LayoutScreenRules.h"
#include "TileArt.h"

namespace livelayoutscreen::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kViewerPath = "/cgi-bin/viewer/video.jpg";
constexpr const char* kOldPath = "/cgi-bin/video.jpg";

class LayoutScreenSnapshots : public LayoutScreenPeerTest {
protected:
    void SetUp() override {
        LayoutScreenPeerTest::SetUp();
        setSnapshotMode(true);
        storeCatalogue({"FavoriteGroup", "SingleCameraGroup"});
    }

    QImage shown(int item) const {
        auto* cell = screen_->layoutCellAt({item, 0});
        return cell && cell->backgroundImage() ? cell->backgroundImage()->image().convertToFormat(QImage::Format_RGB32)
                                               : QImage();
    }
    bool animating(int item) const {
        auto* cell = screen_->layoutCellAt({item, 0});
        return cell && cell->backgroundImage() && cell->backgroundImage()->isAnimating();
    }
    // The failure picture, with no download running for the cell any more.
    bool showsFailure(int item) const {
        return !animating(item) && shown(item) == art::failure(false).convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(LayoutScreenSnapshots, CurrentModelNotFoundThenOlderModelOnceThenFailurePicture) {
    auto& both404 = camera({{kViewerPath, "status:404"}, {kOldPath, "status:404"}});
    auto& olderOnly = camera({{kViewerPath, "status:404"}});
    addCamera("CAM1", both404.httpPort());
    addCamera("CAM2", olderOnly.httpPort());
    storeGroup("SingleCameraGroup", {"CAM1", "CAM2"});
    auto& screen = showPastWalkthroughLive();
    EXPECT_TRUE(startedViews().empty()) << "no video in snapshot mode";

    ASSERT_TRUE(eventually([&] { return answered(both404, kOldPath) == 1 && showsFailure(0); }))
        << both404.stdoutText();
    runFor(1s);
    EXPECT_EQ(answered(both404, kViewerPath), 1u) << both404.stdoutText();
    EXPECT_EQ(answered(both404, kOldPath), 1u) << both404.stdoutText();

    // The older path answers with a picture: it becomes the cell's picture and is cached.
    const std::string key = rules::snapshotKey(*tile("CAM2"));
    ASSERT_TRUE(eventually([&] { return !cache_->imageFromDiskCache(key).isNull(); })) << olderOnly.stdoutText();
    EXPECT_TRUE(eventually([&] { return shown(1).size() == QSize(16, 16); }))
        << "the cell shows a picture of " << shown(1).width() << "x" << shown(1).height()
        << (animating(1) ? ", animating" : "") << "\n"
        << olderOnly.stdoutText();
    EXPECT_EQ(answered(olderOnly, kOldPath), 1u);
    saved(window_->grab().toImage(), "layout-snapshot-mode");
    (void)screen;
}

TEST_F(LayoutScreenSnapshots, ReloadWhileDownloadsRunSendsOnePairPerTile) {
    auto& slow = camera({{kViewerPath, "delay:1500,status:404"}, {kOldPath, "status:404"}});
    addCamera("CAM1", slow.httpPort());
    addCamera("CAM2", slow.httpPort());
    storeGroup("SingleCameraGroup", {"CAM1", "CAM2"});
    auto& screen = showPastWalkthroughLive();
    ASSERT_TRUE(eventually([&] { return answered(slow, kViewerPath) == 2; })) << slow.stdoutText();
    // The reload cancels the running pair while the camera holds their answers; those late
    // answers start no retry.
    screen.downloadSnapshot();
    ASSERT_TRUE(eventually([&] { return answered(slow, kOldPath) == 2 && showsFailure(0) && showsFailure(1); }))
        << slow.stdoutText();
    runFor(3s);
    EXPECT_EQ(answered(slow, kViewerPath), 4u) << slow.stdoutText();
    EXPECT_EQ(answered(slow, kOldPath), 2u) << "one older-model request per tile, none for the cancelled ones\n"
                                            << slow.stdoutText();
}

TEST_F(LayoutScreenSnapshots, ConnectingAnimationOnlyWhereNothingIsCached) {
    auto& slow = camera({{kViewerPath, "delay:3000"}});
    addCamera("CAM1", slow.httpPort());
    addCamera("CAM2", slow.httpPort());
    storeGroup("SingleCameraGroup", {"CAM1", "CAM2"});
    QImage cached(40, 30, QImage::Format_RGB32);
    cached.fill(QColor(0x30, 0x90, 0xf0));
    cache_->storeImage(cached, rules::snapshotKey(*tile("CAM1")));
    auto& screen = showPastWalkthroughLive();
    ASSERT_TRUE(eventually([&] { return animating(1); }));
    EXPECT_FALSE(animating(0));
    EXPECT_EQ(shown(0), cached);
    // The cells drawn again while the download runs (as when a camera's name arrives) keep it.
    screen.collectionView->reloadData();
    settle();
    EXPECT_TRUE(animating(1));
    EXPECT_FALSE(animating(0));
    // The answer ends the animation.
    EXPECT_TRUE(eventually([&] { return !animating(1) && shown(1).size() == QSize(16, 16); })) << slow.stdoutText();
}

TEST_F(LayoutScreenSnapshots, ServerWhoseConnectionIsAlwaysResetEndsInTheFailurePicture) {
    constexpr const char* kServer = "SRV0000000000001N";
    auto& server = camera({{"/CamConfig/Door/cgi-bin/viewer/video.jpg", "reset:1000"},
                           {"/CamConfig/Door/cgi-bin/video.jpg", "reset:1000"}});
    devices::ConnectionInfo record;
    record.IP = "127.0.0.1";
    record.port = server.httpPort();
    record.username = "admin";
    record.password = "cam secret";
    record.deviceType = devices::ConnectionInfo::kVideoServer;
    record.ownerDeviceID = kServer;
    ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, kServer));
    auto channel = std::make_shared<devices::CameraInfo>();
    channel->MAC = "00:11+door";
    channel->Name = "Door";
    platform::Dictionary byMac;
    byMac.set(std::string("00:11+door"), platform::Value(channel));
    appcore::AppState::shared().withCameraInfoCollection(
        [&](platform::Dictionary& all) { all.set(std::string(kServer), platform::Value(std::move(byMac))); });
    platform::Array row{platform::Value(tile(kServer, "00:11+door"))};
    ASSERT_EQ(LayoutSettingManager::saveLayoutSetting(row, "SingleCameraGroup"), livelayout::LayoutStatus::Ok);

    showPastWalkthroughLive();
    ASSERT_TRUE(eventually([&] { return showsFailure(0); }, 30s)) << server.stdoutText();
    const std::size_t sent = server.requests().size();
    runFor(3s);
    EXPECT_EQ(server.requests().size(), sent) << "the requests go on after the failure picture:\n"
                                              << server.stdoutText();
    // A server request is resent three times after a reset, and the transport itself may send
    // each try twice over a fresh connection: a bounded count per path, then the older path.
    EXPECT_LE(server.requestsTo("/CamConfig/Door/cgi-bin/viewer/video.jpg").size(), 8u) << server.stdoutText();
    EXPECT_LE(server.requestsTo("/CamConfig/Door/cgi-bin/video.jpg").size(), 8u) << server.stdoutText();
    EXPECT_GE(server.requestsTo("/CamConfig/Door/cgi-bin/video.jpg").size(), 1u) << server.stdoutText();
}

}  // namespace
}  // namespace livelayoutscreen::test
