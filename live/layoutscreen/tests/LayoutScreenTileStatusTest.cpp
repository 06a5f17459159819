// What a tile shows while it has no picture: a tile whose camera is still being reached shows
// the connecting animation, a tile whose camera cannot be reached shows the failure picture, and
// a streaming tile shows the camera's picture with neither. No tile on screen is ever left
// without one of the three (a view over its cell drawing nothing would be a black tile). A tile
// whose device nothing can give an address (no connection record, no route) shows the failure
// picture at once rather than connecting for ever.
#include "LayoutScreenLiveSupport.h"
#include "SolidCameras.h"

#include "testpeers/RtspServer.h"

#include <QLabel>

namespace livelayoutscreen::test {
namespace {

using namespace std::chrono_literals;

class LayoutScreenTileStatus : public LayoutScreenPeerTest {
protected:
    void TearDown() override {
        LayoutScreenPeerTest::TearDown();
        rtsp_.reset();
        appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) { auth = {}; });
    }

    // Whether view i shows its status picture: the status label on screen, with a picture in it.
    bool showsStatusPicture(int i) const {
        const auto& eagl = screen_->streamingViews[static_cast<std::size_t>(i)]->eaglView();
        const QLabel* picture = eagl.backgroundView();
        return picture != nullptr && picture->isVisibleTo(screen_->streamingViews[static_cast<std::size_t>(i)]) &&
               !picture->pixmap().isNull() && !picture->size().isEmpty();
    }
    media::EAGLView::Status statusArt(int i) const {
        return screen_->streamingViews[static_cast<std::size_t>(i)]->eaglView().status();
    }
    // Every view on screen over a cell with a tile streams or shows its status picture.
    std::vector<int> blackTiles() const {
        std::vector<int> out;
        for (int i = 0; i < static_cast<int>(screen_->streamingViews.size()); ++i) {
            auto& view = *screen_->streamingViews[static_cast<std::size_t>(i)];
            if (view.isVisible() && view.status() != 1 && !showsStatusPicture(i))
                out.push_back(i);
        }
        return out;
    }

    std::unique_ptr<testpeers::RtspServer> rtsp_;
};

TEST_F(LayoutScreenTileStatus, ATileWithoutAPictureShowsConnectingOrFailureNeverNothing) {
    testpeers::RtspServerOptions options;
    options.lifetimeSeconds = 240;
    options.extraArguments = {"--solid-camera",
                              std::string("Red=") + kCameras[0].colour.name().mid(1).toUpper().toStdString()};
    rtsp_ = std::make_unique<testpeers::RtspServer>(options);
    // Slot 0 streams; slot 1's camera takes the connection and never answers; slot 2's
    // address has nothing listening.
    addCamera("STREAMS", camera({}, rtsp_->port(), "solid/Red").httpPort());
    addCamera("SILENT", camera({{"/cgi-bin/sysinfo.cgi", "silent"},
                                {"/cgi-bin/viewer/getparam.cgi", "silent"},
                                {"/cgi-bin/admin/getparam.cgi", "silent"}})
                            .httpPort());
    addCamera("NOWHERE", 9);
    storeGroup("SingleCameraGroup", {"STREAMS", "SILENT", "NOWHERE"});
    storeCatalogue({"FavoriteGroup", "SingleCameraGroup"});

    auto& screen = showPastWalkthroughLive({1280, 800});
    ASSERT_TRUE(screen.bIsStreamStart);
    ASSERT_EQ(visibleViews(), range(0, 3));

    // From the start (the status pictures come through the event loop), before any camera
    // answered, each tile shows at least the connecting animation.
    EXPECT_TRUE(eventually([&] { return blackTiles().empty(); }, 5s))
        << "tiles drawing nothing: " << blackTiles().size();

    EXPECT_TRUE(eventually([&] { return screen.streamingViews[0]->status() == 1; }))
        << "the streaming camera's tile never streamed";
    EXPECT_TRUE(eventually([&] {
        return statusArt(2) != media::EAGLView::Status::kConnecting && statusArt(2) != media::EAGLView::Status::kNone;
    })) << "the unreachable camera's tile shows no failure";
    EXPECT_TRUE(showsStatusPicture(2)) << "the failure picture is not on screen";
    // The silent camera is connecting until the library gives up on it, and failed after.
    EXPECT_NE(statusArt(1), media::EAGLView::Status::kNone);
    EXPECT_TRUE(showsStatusPicture(1)) << "the silent camera's tile shows neither connecting nor failure";
    // The decoder marks the stream as playing on its own thread and the status picture goes in the
    // main thread's next pass (a busy machine may take a while to run it): what must hold is that
    // it goes while the camera streams.
    EXPECT_TRUE(eventually([&] { return screen.streamingViews[0]->status() == 1 && !showsStatusPicture(0); }, 10s))
        << "the status picture covers the camera's picture";
    EXPECT_EQ(blackTiles(), std::vector<int>{});
    saved(window_->grab().toImage(), "layout-tile-status.png");
}

// The connection store was damaged and set aside: the layout still names a camera that has no
// record now. Its tile shows the disconnected picture (with its name) and starts nothing, where a
// started view would wait for an address that never comes. A camera of the signed-in account has
// no record either but gets its route from device rolling: its tile still waits. Each start of the
// page decides again, so the record back makes the tile connect.
TEST_F(LayoutScreenTileStatus, ATileWhoseDeviceHasNoRecordNorRouteShowsDisconnectedAtOnce) {
    addCamera("KNOWN");
    appcore::AppState::shared().withAuthCollection([](platform::Dictionary& auth) {
        auth.set("ACCOUNTCAM",
                 platform::Dictionary{{"Username", platform::Value("cloud")}, {"Password", platform::Value("pw")}});
    });
    storeGroup("SingleCameraGroup", {"LOST", "ACCOUNTCAM", "KNOWN"});
    storeCatalogue({"FavoriteGroup", "SingleCameraGroup"});

    auto& screen = showPastWalkthroughLive({1280, 800});
    ASSERT_TRUE(screen.bIsStreamStart);
    ASSERT_EQ(visibleViews(), range(0, 3));
    EXPECT_TRUE(eventually([&] { return statusArt(0) == media::EAGLView::Status::kDisconnected; }, 5s))
        << "the tile without a record shows no disconnected picture";
    EXPECT_TRUE(showsStatusPicture(0));
    EXPECT_FALSE(screen.streamingViews[0]->wantsStream()) << "a view waits for an address that never comes";
    EXPECT_FALSE(screen.streamingViews[0]->hasReconnectTimer());
    EXPECT_EQ(startedViews(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(eventually([&] { return statusArt(1) == media::EAGLView::Status::kConnecting; }, 5s))
        << "the account's camera does not wait for its route";
    EXPECT_EQ(blackTiles(), std::vector<int>{});
    saved(window_->grab().toImage(), "layout-tile-without-record.png");

    addCamera("LOST");
    screen.streamEnd();
    ASSERT_TRUE(screen.streamStart());
    EXPECT_EQ(startedViews(), range(0, 3)) << "the record back, the tile does not connect";
}

}  // namespace
}  // namespace livelayoutscreen::test
