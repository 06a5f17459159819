// The playback screen end to end on the test display: the look-ups served from the real device
// stores, the real streaming library and decoders, and real peers: GStreamer's RTSP server
// playing its recording clip at /mod.sdp, and the scripted playback peer for the speeds a file
// clip cannot serve. What the peers print says what reached them.
#include "PlaybackViewController.h"

#include "DeviceFactsInstaller.h"
#include "ViewTestSupport.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "TempHome.h"
#include "ViewCellSetting.h"
#include "testpeers/PlaybackRtsp.h"
#include "testpeers/RtspServer.h"

#include "platform/Calendar.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace playback {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCamera = "00AABBCCDDEE";

class PlaybackScreenLive : public media::viewtest::EAGLViewTest {
protected:
    void SetUp() override {
        platform::MainQueue::main().useEventLoop();
        media::FrameManager::resetTidewellForTesting();
        devices::registerDeviceRecordClasses();
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().setCurrentUser("Dana");
        appcore::AppState::shared().setEncryptKey("Qwertyu12345678");
        live::installDeviceFacts(nullptr);
        platform::Calendar::setLocalTimeZone("UTC");
    }

    void TearDown() override {
        screen_.reset();
        navigation_.reset();
        window_.reset();
        settle();
        media::FrameManager::setDeviceFacts({});
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        platform::Calendar::setLocalTimeZone("");
        platform::UserDefaults::resetStandard();
        platform::MainQueue::main().useVirtualClock();
    }

    static void storeCamera(std::uint16_t port) {
        devices::ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = port;
        record.username = "admin";
        record.password = "secret";
        record.deviceType = devices::ConnectionInfo::kCamera;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, kCamera));
    }

    template <typename Condition>
    static bool eventually(Condition condition, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QApplication::processEvents();
            std::this_thread::sleep_for(5ms);
        }
        settle();
        return true;
    }

    // The screen for the camera on top of a navigation stack in a phone-sized window.
    PlaybackViewController& open(platform::Date moment, PlaybackScreenServices services = {}) {
        auto tile = std::make_shared<livelayout::ViewCellSetting>();
        tile->deviceID = kCamera;
        tile->MAC = kCamera;
        tile->channel = 1;
        if (!services.snapshotFolder) {
            services.snapshotFolder = home_.root() / "album";
        }
        screen_ = std::make_shared<PlaybackViewController>(QString::fromLatin1(PlaybackViewController::kNibName), tile,
                                                           "SingleCameraGroup", std::move(services));
        screen_->setCurrentSelectedDate(moment);
        window_ = std::make_unique<platform::ui::Window>(QSize(320, 568));
        navigation_ = std::make_shared<platform::ui::NavigationController>(screen_);
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        settle();
        return *screen_;
    }

    static bool picturedAndNotBlack(PlaybackViewController& screen) {
        if (screen.streamingView().status() != 1) {
            return false;
        }
        const QImage shot = screen.streamingView().eaglView().grabFramebuffer();
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        return centre.red() + centre.green() + centre.blue() > 60;
    }

    static std::size_t filesIn(const std::filesystem::path& folder) {
        std::error_code ignored;
        if (!std::filesystem::exists(folder, ignored)) {
            return 0;
        }
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            n += entry.path().extension() == ".jpg";
        }
        return n;
    }

    static platform::Date picked() { return *platform::Calendar::utc().date({2015, 3, 7, 9, 5, 0}); }

    platformtest::TempHome home_;
    std::unique_ptr<platform::ui::Window> window_;
    std::shared_ptr<platform::ui::NavigationController> navigation_;
    std::shared_ptr<PlaybackViewController> screen_;
};

TEST_F(PlaybackScreenLive, StreamsTheRecordingAndPausesAndResumesAtTheServer) {
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--prepare-recording"};
    options.process.readyTimeout = 120s;
    testpeers::RtspServer server(options);
    storeCamera(server.port());
    PlaybackViewController& screen = open(picked());

    const std::string line = "RECORDING DESCRIBE rtsp://127.0.0.1:" + std::to_string(server.port()) +
                             "/mod.sdp?stime=20150307_090500&etime=20160306_090500&loctime=1 RTSP/1.0";
    EXPECT_TRUE(eventually([&] { return server.process().stdoutText().find(line) != std::string::npos; }))
        << server.process().stdoutText();
    EXPECT_TRUE(eventually([&] { return picturedAndNotBlack(screen); })) << "status " << screen.streamingView().status();
    composedScreenshot(screen.streamingView().eaglView(), "playback-streaming-video");
    saved(window_->grab().toImage(), "playback-screen");
    EXPECT_TRUE(screen.playbackPauseButton->isVisible());

    screen.playbackPause();
    EXPECT_TRUE(eventually([&] { return server.process().stdoutText().find("RECORDING PAUSE") != std::string::npos; }))
        << server.process().stdoutText();
    EXPECT_TRUE(screen.playbackPlayButton->isVisible());
    const auto plays = [&] {
        const std::string out = server.process().stdoutText();
        std::size_t n = 0;
        for (auto at = out.find("RECORDING PLAY"); at != std::string::npos; at = out.find("RECORDING PLAY", at + 1)) {
            ++n;
        }
        return n;
    };
    const std::size_t before = plays();
    screen.playbackResume();
    EXPECT_TRUE(eventually([&] { return plays() > before; })) << server.process().stdoutText();

    // A snapshot of the picture on screen becomes a new JPEG in the album.
    const auto album = home_.root() / "album";
    screen.snapshotButtonDidTouch();
    EXPECT_TRUE(eventually([&] { return filesIn(album) == 1; }));
    EXPECT_EQ(screen.shownAlert(), nullptr);
}

TEST_F(PlaybackScreenLive, ASnapshotThatCannotBeTakenOrSavedShowsTheAlert) {
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--prepare-recording"};
    options.process.readyTimeout = 120s;
    testpeers::RtspServer server(options);
    storeCamera(server.port());
    // The album's place is taken by a file: nothing can be saved there.
    const auto blocked = home_.root() / "blocked";
    { std::ofstream(blocked) << "not a folder"; }
    PlaybackScreenServices services;
    services.snapshotFolder = blocked / "album";
    int clicks = 0;
    services.playTickSound = [&] { ++clicks; };
    PlaybackViewController& screen = open(picked(), services);

    // Not streaming yet: the alert, no click.
    screen.session().viewStreamEnd();
    screen.snapshotButtonDidTouch();
    ASSERT_NE(screen.shownAlert(), nullptr);
    EXPECT_EQ(clicks, 0);
    screen.shownAlert()->firstButtonDidTouch();
    settle();

    screen.playbackSearchByDate(picked());
    ASSERT_TRUE(eventually([&] { return picturedAndNotBlack(screen); }));
    screen.snapshotButtonDidTouch();
    EXPECT_TRUE(eventually([&] { return screen.shownAlert() != nullptr; }));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(std::filesystem::is_directory(blocked));
}

TEST_F(PlaybackScreenLive, FastSpeedsReachTheRecorder) {
    testpeers::PlaybackRtsp peer;
    storeCamera(peer.port());
    PlaybackViewController& screen = open(picked());
    ASSERT_TRUE(eventually([&] { return picturedAndNotBlack(screen); })) << peer.process().stdoutText();
    for (int i = 0; i < 6; ++i) {
        screen.playbackForward();
    }
    EXPECT_EQ(screen.playbackSpeedLabel->text().toStdString(), "64X");
    const auto asked = [&](const char* header) {
        for (const auto& request : peer.requests()) {
            if (request.find(header) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(eventually([&] { return asked("Speed: 16") && asked("Speed: 64"); })) << peer.process().stdoutText();
}

// The screen's controls, with no stream started (no moment set).
class PlaybackScreenControls : public PlaybackScreenLive {
protected:
    PlaybackViewController& openIn(QSize windowSize, std::string group, PlaybackScreenServices services = {}) {
        auto tile = std::make_shared<livelayout::ViewCellSetting>();
        tile->deviceID = kCamera;
        tile->MAC = kCamera;
        tile->channel = 1;
        screen_ = std::make_shared<PlaybackViewController>(QString::fromLatin1(PlaybackViewController::kNibName), tile,
                                                           std::move(group), std::move(services));
        window_ = std::make_unique<platform::ui::Window>(windowSize);
        layout_ = std::make_shared<platform::ui::ViewController>();
        single_ = std::make_shared<platform::ui::ViewController>();
        navigation_ = std::make_shared<platform::ui::NavigationController>(layout_);
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        navigation_->pushViewController(single_, false);
        navigation_->pushViewController(screen_, false);
        settle();
        return *screen_;
    }
    void tapBar(double fraction) {
        QWidget* bar = navigation_->navigationBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(static_cast<int>(bar->width() * fraction), 20));
        settle();
    }
    std::shared_ptr<platform::ui::ViewController> layout_;
    std::shared_ptr<platform::ui::ViewController> single_;

    // A camera without fisheye: the date and snapshot buttons only, `height` high, centred on
    // the video at the left edge, both segmented controls hidden.
    void expectPlainColumn(QSize window, int height) {
        PlaybackViewController& screen = openIn(window, "SingleCameraGroup");
        EXPECT_EQ(screen.buttonContainerView->height(), height);
        EXPECT_FALSE(screen.ptzButton->isVisible());
        EXPECT_TRUE(screen.playbackButton->isVisible());
        EXPECT_EQ(platform::ui::tag(*screen.playbackButton), 1);
        EXPECT_EQ(platform::ui::tag(*screen.snapshotButton), 2);
        EXPECT_EQ(screen.buttonContainerView->x(), 0);
        // Centred on the video (QRect's centre rounds down on odd sizes).
        EXPECT_NEAR(screen.buttonContainerView->geometry().center().y(), screen.backgroundView->geometry().center().y(), 1);
        EXPECT_FALSE(screen.fisheyeSegmentedControl->isVisible());
        EXPECT_FALSE(screen.fisheyeVerticalSegmentedControl->isVisible());
    }
};

TEST_F(PlaybackScreenControls, PhoneColumnWithoutFisheye) { expectPlainColumn({320, 568}, 96); }

TEST_F(PlaybackScreenControls, PadColumnWithoutFisheye) { expectPlainColumn({768, 1024}, 122); }

TEST_F(PlaybackScreenControls, NavigationBarTapsOpenTheConfigurationOnlyInTheTitleRegion) {
    int opened = 0;
    PlaybackScreenServices services;
    services.deviceConfiguration = [&](const std::string& deviceID) {
        EXPECT_EQ(deviceID, kCamera);
        ++opened;
        return std::make_shared<platform::ui::ViewController>();
    };
    openIn({320, 568}, "SingleCameraGroup", services);
    tapBar(0.2);
    EXPECT_EQ(opened, 0);
    tapBar(0.5);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(navigation_->viewControllers().size(), 4u);
}

TEST_F(PlaybackScreenControls, FavouritesDoNotOpenTheConfiguration) {
    int opened = 0;
    PlaybackScreenServices services;
    services.deviceConfiguration = [&](const std::string&) {
        ++opened;
        return std::make_shared<platform::ui::ViewController>();
    };
    openIn({320, 568}, "FavoriteGroup", services);
    tapBar(0.5);
    EXPECT_EQ(opened, 0);
}

TEST_F(PlaybackScreenControls, BackReturnsToTheLayoutAndLiveToTheSingleScreen) {
    openIn({320, 568}, "SingleCameraGroup");
    QTest::mouseClick(navigation_->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(navigation_->topViewController(), layout_.get());

    openIn({320, 568}, "SingleCameraGroup").liveButtonDidTouch();
    settle();
    EXPECT_EQ(navigation_->topViewController(), single_.get());
}

TEST_F(PlaybackScreenControls, FullScreenHidesTheBarOnlyInLandscape) {
    PlaybackViewController& portrait = openIn({320, 568}, "SingleCameraGroup");
    portrait.handleSingleTap();
    EXPECT_TRUE(portrait.isFullscreen());
    EXPECT_FALSE(navigation_->isNavigationBarHidden());
    EXPECT_FALSE(navigation_->backButton()->isVisible());
    EXPECT_FALSE(portrait.buttonContainerView->isVisible());
    portrait.handleSingleTap();
    EXPECT_TRUE(navigation_->backButton()->isVisible());
    EXPECT_TRUE(portrait.buttonContainerView->isVisible());

    PlaybackViewController& landscape = openIn({568, 320}, "SingleCameraGroup");
    EXPECT_TRUE(navigation_->isNavigationBarTranslucent());
    landscape.handleSingleTap();
    EXPECT_TRUE(navigation_->isNavigationBarHidden());
    landscape.handleSingleTap();
    EXPECT_FALSE(navigation_->isNavigationBarHidden());
}

}  // namespace
}  // namespace playback
