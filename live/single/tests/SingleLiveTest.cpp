// The single-camera screen against real peers: the RTSP test server's solid-colour cameras (one
// of them also sending a PCMU tone) behind the CGI test camera or as a server's channels, and
// the CGI test camera for PTZ, presets and digital outputs. Each peer prints the requests it
// got; the picture's centre says which camera the screen shows.
#include "SingleTestSupport.h"

#include "AppDelegate.h"
#include "BatchCameraInfoCollector.h"
#include "DeviceFactsInstaller.h"
#include "FrameManager.h"
#include "testpeers/CgiCamera.h"
#include "testpeers/RtspServer.h"
#include "testpeers/TavuServer.h"

#include "DeviceTLSPolicy.h"
#include "FavoriteCameraInfoManager.h"
#include "SingleRules.h"
#include "TLSPinCheck.h"
#include "TLSPinStore.h"
#include "URLTestSupport.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Strings.h"

#include "platform/AudioOutput.h"
#include "platform/Paths.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace livesingle::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kCamera = "CAM0000000000001";
constexpr const char* kServer = "SRV0000000000001N";
constexpr const char* kGroup = "Hall";
const QColor kRed(0xE0, 0x20, 0x10);
const QColor kBlue(0x10, 0x40, 0xD0);

// Counts the samples a null audio output pulled that were not silence.
struct AudioProbe {
    std::atomic<int> outputs{0};
    std::atomic<long> loudSamples{0};
    RemoteIOPlayer::OutputFactory factory() {
        return [this](const platform::AudioFormat& format) {
            ++outputs;
            return platform::AudioOutput::createNull(format, [this, format](std::span<const std::uint8_t> bytes) {
                if (format.sampleFormat != platform::SampleFormat::Int16)
                    return;
                long loud = 0;
                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
                    if (std::abs(sample) > 256)
                        ++loud;
                }
                loudSamples += loud;
            });
        };
    }
};

// The SHA-256 the streaming library pins for a certificate file.
std::string certificateDigest(const std::string& pemFile) {
    FILE* file = std::fopen(pemFile.c_str(), "r");
    if (file == nullptr)
        return {};
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    const std::string digest = QNTR::certificateSha256(certificate);
    X509_free(certificate);
    return digest;
}

class SingleLive : public SingleScreenTest {
protected:
    void SetUp() override {
        SingleScreenTest::SetUp();
        videoUnderneath_ = true;
        platform::MainQueue::main().useEventLoop();
        media::FrameManager::resetTidewellForTesting();
        live::installDeviceFacts(nullptr);
    }
    void TearDown() override {
        if (single_) {
            nav_->popViewControllerAnimated(false);
            eventually([] { return false; }, 200ms);
        }
        media::FrameManager::setDeviceFacts({});
        SingleScreenTest::TearDown();
    }

    // The screen with its sound going to a null output (no sound card is needed or touched).
    SingleView& openLive(std::int64_t index, const std::string& group, SingleViewServices services = {}) {
        SingleView& screen = open(index, group, {320, 568}, std::move(services));
        screen.streamingView().frameManager().setAudioOutputFactory(
            [](const platform::AudioFormat& format) { return platform::AudioOutput::createNull(format); });
        return screen;
    }

    // What the view draws for a camera's colour after BT.601 studio-range YUV and back.
    static QColor drawnColourOf(QColor source) {
        const double r = source.redF(), g = source.greenF(), b = source.blueF();
        const double y = (16 + 65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
        const double u = (128 - 37.797 * r - 74.203 * g + 112.0 * b) / 255.0 - 0.5;
        const double v = (128 + 112.0 * r - 93.786 * g - 18.214 * b) / 255.0 - 0.5;
        auto c = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
        return QColor(c(y + 1.402 * v), c(y - 0.34413 * u - 0.71414 * v), c(y + 1.772 * u));
    }
    static bool near(QColor a, QColor b, int tolerance = 6) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }

    // The screen streams and its picture's centre shows the camera of `source`: in the view's
    // own drawing and on the display, where a person sees it (a view can draw every picture while
    // its window composes black in its place).
    bool showsColour(SingleView& screen, QColor source, const std::string& name) {
        const QColor wanted = drawnColourOf(source);
        auto& view = screen.streamingView().eaglView();
        QColor centre, onDisplay;
        QImage display;
        const bool shown = eventually([&] {
            if (screen.streamingView().status() != live::kStreamingStreaming)
                return false;
            const QImage shot = view.grabFramebuffer();
            centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
            if (!near(centre, wanted))
                return false;
            onDisplay = displayedCentreOf(view, &display);
            return near(onDisplay, wanted, 10);
        });
        screenshot(*window_, name);
        if (!display.isNull())
            display.save(QStringLiteral(TIDEWELL_SCREENSHOT_DIR "/%1-display.png").arg(QString::fromStdString(name)));
        EXPECT_TRUE(shown) << name << ": the view draws " << centre.name().toStdString() << ", the display shows "
                           << onDisplay.name().toStdString() << ", wanted " << wanted.name().toStdString()
                           << ", status " << screen.streamingView().status();
        return shown;
    }

    static testpeers::RtspServerOptions cameras() {
        testpeers::RtspServerOptions options;
        options.extraArguments = {"--solid-camera",      "Red=E02010",   "--solid-camera", "Blue=1040D0",
                                  "--solid-camera-pcmu", "Sound=E02010", "--log-requests"};
        return options;
    }

    static std::shared_ptr<devices::CameraInfo> channel(const std::string& mac, const std::string& name,
                                                        std::int64_t streams, devices::CameraInfo::Strings sizes) {
        auto camera = cameraRecord(mac);
        camera->Name = name;
        camera->NStream = streams;
        camera->Resolutions = devices::CameraInfo::StringTable{std::move(sizes)};
        return camera;
    }

    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(SingleLive, ATileOfTheLayoutStreamsWithSound) {
    testpeers::RtspServer server(cameras());
    testpeers::CgiCameraOptions options;
    options.rtspPort = server.port();
    options.rtspMount = "solidpcmu/Sound";
    testpeers::CgiCamera camera(options);
    addDevice(kCamera, devices::ConnectionInfo::kCamera, camera.httpPort());
    setGroup(kGroup, {tile(kCamera, "")});

    // The layout's own tile of the same camera plays silently beside it.
    AudioProbe tileAudio;
    live::QNTRStreamingView layoutTile(nullptr, QRect(0, 0, 160, 120));
    layoutTile.frameManager().setAudioOutputFactory(tileAudio.factory());
    layoutTile.setupDeviceID(kCamera, "", 1);
    layoutTile.show();

    // Opened the way the layout opens it: through the application's factory.
    appshell::AppDelegate::setSingleViewFactory(singleViewFactory({}));
    auto made = appshell::AppDelegate::makeSingleView(0, kGroup);
    appshell::AppDelegate::setSingleViewFactory({});
    auto screen = std::dynamic_pointer_cast<SingleView>(made);
    ASSERT_NE(screen, nullptr) << "the factory makes the live screen, a kind of the delegate's SingleScreen";
    AudioProbe audio;
    screen->streamingView().frameManager().setAudioOutputFactory(audio.factory());

    platform::ui::Window& w = makeWindow({320, 568});
    window_ = &w;
    nav_ = std::make_shared<platform::ui::NavigationController>(std::make_shared<platform::ui::ViewController>());
    w.setRootViewController(nav_);
    single_ = screen;
    nav_->pushViewController(screen, false);
    layoutTile.startStreaming();

    ASSERT_TRUE(showsColour(*screen, kRed, "single-sound-camera"));
    EXPECT_TRUE(eventually([&] { return audio.loudSamples > 2000; })) << "no sound reached the output";
    EXPECT_EQ(live::StreamingView::audioOwner(), &screen->streamingView());
    EXPECT_EQ(tileAudio.loudSamples, 0);
    EXPECT_FALSE(layoutTile.isAudioEnabled());
    // The camera's answer (two-way audio over SIP) puts the talk button up.
    EXPECT_TRUE(
        eventually([&] { return screen->button(ToolButton::Talk)->parentWidget() == screen->buttonContainerView(); }));
    layoutTile.endStreaming();
}

TEST_F(SingleLive, StreamChoiceAndTransportAsTheServerSeesThem) {
    testpeers::RtspServer server(cameras());
    addDevice(kServer, devices::ConnectionInfo::kVideoServer, server.port(),
              {channel("00:AA+two", "Red", 2, {"1280x720", "320x240"}),
               channel("00:AA+three", "Blue", 3, {"1280x720", "640x360", "320x240"})});
    // The third tile's channel has no camera record: a blank one (one stream) stands in, and a
    // server cannot be asked for a channel it has no name of, so only the choice is seen.
    setGroup(kGroup,
             {tile(kServer, "00:AA+two", 1, 3), tile(kServer, "00:AA+three", 1, 3), tile(kServer, "00:AA+none", 1, 3)});
    struct Case {
        int slot;
        const char* request;  // nullptr: not asked of the server
        int stream;
    } cases[] = {
        {0, "DESCRIBE /Media/Live/Normal?camera=Red&streamindex=2", 2},
        {1, "DESCRIBE /Media/Live/Normal?camera=Blue&streamindex=3", 3},
        {2, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        SingleView& screen = openLive(c.slot, kGroup);
        ASSERT_TRUE(eventually([&] { return screen.isStreamStarted(); }));
        EXPECT_EQ(screen.streamingView().stream(), c.stream);
        if (c.request != nullptr) {
            EXPECT_TRUE(eventually([&] { return server.process().stdoutText().find(c.request) != std::string::npos; }))
                << server.process().stdoutText();
        }
        nav_->popViewControllerAnimated(false);
        eventually([] { return false; }, 100ms);
    }
    // Without HTTPS a server is asked over plain RTSP (TCP), never through an HTTP tunnel.
    EXPECT_EQ(server.process().stdoutText().find("REQUEST GET"), std::string::npos) << server.process().stdoutText();
}

TEST_F(SingleLive, TwoQuickAppearancesStartOnce) {
    testpeers::RtspServer server(cameras());
    addDevice(kServer, devices::ConnectionInfo::kVideoServer, server.port(),
              {channel("00:AA+red", "Red", 1, {"320x240"})});
    setGroup(kGroup, {tile(kServer, "00:AA+red")});
    SingleView& screen = openLive(0, kGroup);
    platform::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
    ASSERT_TRUE(showsColour(screen, kRed, "single-started-once"));
    eventually([] { return false; }, 700ms);
    EXPECT_EQ(count(server.process().stdoutText(), "REQUEST DESCRIBE"), 1u) << server.process().stdoutText();
    EXPECT_EQ(screen.streamStarts(), 1);
}

TEST_F(SingleLive, ASwipeOnTheLastSlotWrapsToTheFirstCamera) {
    testpeers::RtspServer server(cameras());
    addDevice(kServer, devices::ConnectionInfo::kVideoServer, server.port(),
              {channel("00:AA+red", "Red", 1, {"320x240"}), channel("00:AA+blue", "Blue", 1, {"320x240"})});
    setGroup(kGroup, {tile(kServer, "00:AA+red"), nullptr, tile(kServer, "00:AA+blue")});
    SingleView& screen = openLive(2, kGroup);
    ASSERT_TRUE(showsColour(screen, kBlue, "single-swipe-before"));
    for (auto* r : screen.streamingView().swipeRecognizers())
        if (r->direction() == platform::ui::SwipeGestureRecognizer::kLeft)
            r->injectStroke(QPointF(250, 100), QPointF(40, 100));
    EXPECT_EQ(screen.currentIndex(), 0);
    EXPECT_TRUE(showsColour(screen, kRed, "single-swipe-after"));
}

TEST_F(SingleLive, SnapshotsAreNewPicturesOfTheCamera) {
    testpeers::RtspServer server(cameras());
    addDevice(kServer, devices::ConnectionInfo::kVideoServer, server.port(),
              {channel("00:AA+red", "Red", 1, {"320x240"})});
    setGroup(kGroup, {tile(kServer, "00:AA+red")});
    int shutters = 0;
    SingleViewServices services;
    services.playShutter = [&] { ++shutters; };
    SingleView& screen = openLive(0, kGroup, services);
    ASSERT_TRUE(showsColour(screen, kRed, "single-snapshot"));

    const fs::path folder = platform::Paths::picturesDirectory();
    auto pictures = [&] {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".jpg")
                files.push_back(e.path());
        return files;
    };
    click(*screen.button(ToolButton::Snapshot));
    click(*screen.button(ToolButton::Snapshot));  // twice within the second: two files
    ASSERT_TRUE(eventually([&] { return pictures().size() == 2; })) << pictures().size();
    EXPECT_EQ(shutters, 2);
    for (const fs::path& file : pictures()) {
        const QImage picture(QString::fromStdString(file.string()));
        ASSERT_FALSE(picture.isNull()) << file;
        EXPECT_TRUE(near(picture.pixelColor(picture.width() / 2, picture.height() / 2), drawnColourOf(kRed), 10))
            << file;
    }
    EXPECT_EQ(screen.alertsShown(), 0);

    // A pictures folder that cannot be written: the user hears of it.
    fs::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    click(*screen.button(ToolButton::Snapshot));
    EXPECT_TRUE(eventually([&] { return screen.alertsShown() == 1; }));
    EXPECT_EQ(screen.lastAlertMessage(), "snapshot_is_not_available");
    fs::remove(folder);
}

TEST_F(SingleLive, PinchAndPanMoveThePictureInPicture) {
    testpeers::RtspServer server(cameras());
    addDevice(kServer, devices::ConnectionInfo::kVideoServer, server.port(),
              {channel("00:AA+red", "Red", 1, {"320x240"})});
    setGroup(kGroup, {tile(kServer, "00:AA+red")});
    SingleView& screen = openLive(0, kGroup);
    ASSERT_TRUE(showsColour(screen, kRed, "single-pip"));
    auto& pinch = screen.streamingView().pinchRecognizer();
    using State = platform::ui::GestureState;
    for (int i = 0; i < 12; ++i)
        pinch.injectPinch(i == 0 ? State::kBegan : State::kChanged, 1.5, 1.0);
    pinch.injectPinch(State::kChanged, 1.5, 1.0);
    EXPECT_FALSE(screen.isPIPHidden());
    const QRect background = screen.pipBackground->geometry();
    const QRect area = screen.pipArea->geometry();
    EXPECT_LT(area.width(), background.width());
    EXPECT_TRUE(background.contains(area));

    auto& pan = screen.streamingView().panRecognizer();
    pan.injectPan(State::kBegan, QPointF(0, 0));
    const QPointF base = screen.streamingView().panTranslation();
    pan.injectPan(State::kChanged, base + QPointF(100, 0));
    EXPECT_EQ(screen.pipArea->x(), area.x() - 6) << "a phone moves the area 6 points against the finger";
    for (int i = 0; i < 40; ++i)
        pan.injectPan(State::kChanged, screen.streamingView().panTranslation() + QPointF(-500, -500));
    EXPECT_TRUE(background.contains(screen.pipArea->geometry())) << "never out of the background";

    for (int i = 0; i < 40; ++i)
        pinch.injectPinch(State::kChanged, 0.5, -1.0);
    pinch.injectPinch(State::kEnded, 0.5, -1.0);
    pinch.injectPinch(State::kBegan, 0.5, -1.0);
    EXPECT_TRUE(screen.isPIPHidden()) << "back at 1.0 the PIP goes";
}

TEST_F(SingleLive, TheFisheyeOverviewShowsThePictureOfTheViewType) {
    testpeers::RtspServerOptions lens;
    lens.extraArguments = {"--camera", "Fish=lens:ceiling,size:480x480,pattern:pinwheel,fps:10"};
    testpeers::RtspServer server(lens);
    testpeers::CgiCameraOptions options;
    options.rtspPort = server.port();
    options.rtspMount = "camera/Fish";
    testpeers::CgiCamera camera(options);
    addDevice(kCamera, devices::ConnectionInfo::kCamera, camera.httpPort());
    setGroup(kGroup, {tile(kCamera, "", 1, 1, 2)});
    SingleView& screen = open(0, kGroup, {854, 480});
    platform::ui::Button& pipButton = *screen.button(ToolButton::PTZ);
    ASSERT_TRUE(eventually([&] {
        return screen.streamingView().isFisheyeDewarping() && screen.streamingView().fisheyeDewarpType() == 2 &&
               pipButton.parentWidget() == screen.buttonContainerView();
    })) << "the lens record never turned dewarping on";

    // Teal pixels of the overview's picture where the display shows the overview: the stream's
    // own picture here is black and white only.
    auto overviewOnDisplay = [&](platform::ui::ImageView& overview, const std::string& name) {
        int teal = 0;
        const bool shown = eventually([&] {
            QImage shot;
            displayedCentreOf(overview, &shot);
            if (shot.isNull())
                return false;
            const QRect at(overview.mapTo(window_, QPoint(0, 0)) * shot.devicePixelRatio(),
                           overview.size() * shot.devicePixelRatio());
            teal = 0;
            for (int y = at.top(); y <= at.bottom(); ++y)
                for (int x = at.left(); x <= at.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (c.green() > c.red() + 30 && c.blue() > c.red() + 30)
                        ++teal;
                }
            return teal > at.width() * at.height() / 20;
        });
        screenshot(*window_, name);
        return shown;
    };
    click(pipButton);
    ASSERT_TRUE(pipButton.isChecked());
    ASSERT_FALSE(screen.pipFisheye1R->isHidden());
    EXPECT_TRUE(screen.pipFisheye1P->isHidden());
    EXPECT_FALSE(screen.pipFisheye1R->image().isNull());
    EXPECT_TRUE(overviewOnDisplay(*screen.pipFisheye1R, "single-fisheye-1r")) << "an empty overview";
    const QRect picture(screen.backgroundView->mapTo(window_, QPoint(0, 0)), screen.backgroundView->size());
    const QRect overview(screen.pipFisheye1R->mapTo(window_, QPoint(0, 0)), screen.pipFisheye1R->size());
    EXPECT_TRUE(picture.contains(overview));
    EXPECT_FALSE(overview.intersects(nav_->navigationBar()->geometry())) << "not under the bar";

    // The panorama, picked on the landscape picker: its own picture, another than the regional
    // view's.
    platform::ui::SegmentedControl& picker = *screen.fisheyeVerticalSegmentedControl();
    ASSERT_FALSE(picker.isHidden());
    click(picker, picker.segmentRect(1).center());
    ASSERT_EQ(screen.viewCellSetting().fishEyeViewType, 1);
    ASSERT_TRUE(screen.isPIPHidden());
    ASSERT_TRUE(eventually([&] { return pipButton.parentWidget() == screen.buttonContainerView(); }));
    click(pipButton);
    ASSERT_FALSE(screen.pipFisheye1P->isHidden());
    EXPECT_TRUE(screen.pipFisheye1R->isHidden());
    EXPECT_NE(screen.pipFisheye1P->image(), screen.pipFisheye1R->image());
    EXPECT_TRUE(overviewOnDisplay(*screen.pipFisheye1P, "single-fisheye-1p")) << "an empty overview";
    click(pipButton);
    EXPECT_TRUE(screen.isPIPHidden());
}

// ---- PTZ, presets and outputs against the CGI camera (the stream is never started: the screen
// runs on the virtual clock, so its camera record stays the one stored) ----

class SingleCommands : public SingleScreenTest {
protected:
    std::shared_ptr<devices::CameraInfo> ptzCamera() {
        auto camera = cameraRecord("");
        camera->PTZCap = 0x4 | 0x10;
        // A gap in the names, and a name that must reach the camera as one query value.
        camera->PTZPresets = devices::CameraInfo::StringTable{{"Gate", "", "Yard&move=home"}};
        camera->NDo = 2;
        return camera;
    }
};

TEST_F(SingleCommands, GesturesButtonsAndPresetsReachTheCamera) {
    testpeers::CgiCameraOptions options;
    options.auth = "none";  // one request per command
    testpeers::CgiCamera camera(options);
    addDevice(kCamera, devices::ConnectionInfo::kCamera, camera.httpPort(), {ptzCamera()});
    setGroup(kGroup, {tile(kCamera, "")});
    SingleView& screen = open(0, kGroup);
    click(*screen.button(ToolButton::PTZ));
    ASSERT_TRUE(screen.streamingView().isPTZGestureEnabled());

    for (auto* r : screen.streamingView().swipeRecognizers())
        if (r->direction() == platform::ui::SwipeGestureRecognizer::kRight)
            r->injectStroke(QPointF(40, 100), QPointF(250, 100));
    ASSERT_EQ(camera.waitForRequests(1).size(), 1u);
    EXPECT_EQ(camera.requests().back().target, "/cgi-bin/viewer/camctrl.cgi?channel=0&move=left")
        << camera.stdoutText();
    EXPECT_EQ(screen.currentIndex(), 0);

    auto& pinch = screen.streamingView().pinchRecognizer();
    pinch.injectPinch(platform::ui::GestureState::kBegan, 1.2, 0.5);
    pinch.injectPinch(platform::ui::GestureState::kEnded, 1.4, 0.8);
    ASSERT_EQ(camera.waitForRequests(2).size(), 2u);
    EXPECT_EQ(camera.requests().back().target, "/cgi-bin/viewer/camctrl.cgi?channel=0&zoom=tele")
        << camera.stdoutText();

    click(*screen.button(ToolButton::PTZHome));
    ASSERT_EQ(camera.waitForRequests(3).size(), 3u);
    EXPECT_EQ(camera.requests().back().target, "/cgi-bin/viewer/camctrl.cgi?channel=0&move=home");

    // The preset picker shows the two names; the second segment recalls the second name.
    click(*screen.button(ToolButton::PTZPreset));
    ASSERT_NE(screen.settingPopoverController(), nullptr);
    auto* picker = dynamic_cast<PTZPresetViewController*>(screen.settingPopoverController()->contentViewController());
    ASSERT_NE(picker, nullptr);
    picker->layoutIfNeeded();
    ASSERT_NE(picker->segmentList(), nullptr);
    EXPECT_EQ(picker->segmentList()->sectionTitles(), (QStringList{"Gate", "Yard&move=home"}));
    click(*picker->segmentList(), picker->segmentList()->segmentRect(1).center());
    ASSERT_EQ(camera.waitForRequests(4).size(), 4u);
    EXPECT_EQ(camera.requests().back().target, "/cgi-bin/viewer/recall.cgi?channel=0&recall=Yard%26move%3Dhome");
    EXPECT_FALSE(screen.button(ToolButton::PTZPreset)->isChecked());
    EXPECT_FALSE(screen.settingPopoverController()->isPopoverVisible());

    // Switching output 0 on in the settings popover.
    screen.settingButtonDidTouch();
    auto* settings = dynamic_cast<StandInSettings*>(screen.settingPopoverController()->contentViewController());
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(settings->doTableView()->count(), 2);
    settings->doTableView()->item(0)->setCheckState(Qt::Checked);
    ASSERT_EQ(camera.waitForRequests(5).size(), 5u);
    EXPECT_EQ(camera.requests().back().target, "/cgi-bin/dido/setdo.cgi?do0=1");
    EXPECT_TRUE(pumpUntil([&] { return true; }));
    EXPECT_EQ(screen.alertsShown(), 0);
}

TEST_F(SingleCommands, EachWheelNotchOverThePictureZoomsTheCameraInPTZMode) {
    testpeers::CgiCameraOptions options;
    options.auth = "none";  // one request per command
    testpeers::CgiCamera camera(options);
    addDevice(kCamera, devices::ConnectionInfo::kCamera, camera.httpPort(), {ptzCamera()});
    setGroup(kGroup, {tile(kCamera, "")});
    SingleView& screen = open(0, kGroup);
    // The wheel turned over the middle of the picture, delivered as Qt delivers it: to the
    // widget under the pointer, passed up to its parents while none takes it.
    auto wheel = [&](int notches) {
        const QPoint at = windowPointOf(screen.streamingView());
        QWidget* under = window_->childAt(at);
        ASSERT_NE(under, nullptr);
        const QPointF local = under->mapFrom(window_, QPointF(at));
        QWheelEvent e(local, window_->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&e);  // as the window system's: passed up (a made-up one is not)
        qApp->notify(under, &e);                // sendEvent would mark it as the program's own again
        settle();
    };
    const std::string tele = "/cgi-bin/viewer/camctrl.cgi?channel=0&zoom=tele";
    const std::string wide = "/cgi-bin/viewer/camctrl.cgi?channel=0&zoom=wide";

    wheel(1);
    pumpUntil([] { return false; }, 300ms);
    EXPECT_TRUE(camera.requests().empty()) << "outside PTZ mode the wheel is the digital zoom's";

    click(*screen.button(ToolButton::PTZ));
    ASSERT_TRUE(screen.streamingView().isPTZGestureEnabled());
    wheel(1);
    ASSERT_EQ(camera.waitForRequests(1).size(), 1u) << camera.stdoutText();
    EXPECT_EQ(camera.requests().back().target, tele) << "a notch away from the user zooms in";
    wheel(-2);
    const auto requests = camera.waitForRequests(3);
    ASSERT_EQ(requests.size(), 3u) << camera.stdoutText();
    EXPECT_EQ(requests[1].target, wide) << "each notch toward the user zooms out";
    EXPECT_EQ(requests[2].target, wide);
    EXPECT_EQ(screen.alertsShown(), 0);
}

TEST_F(SingleCommands, ARefusedCommandAsksForAuthorisationOnce) {
    testpeers::CgiCameraOptions options;
    options.scripts = {{"/cgi-bin/viewer/camctrl.cgi", "status:401"}};
    testpeers::CgiCamera camera(options);
    addDevice(kCamera, devices::ConnectionInfo::kCamera, camera.httpPort(), {ptzCamera()});
    setGroup(kGroup, {tile(kCamera, "")});
    SingleView& screen = open(0, kGroup);
    click(*screen.button(ToolButton::PTZHome));
    ASSERT_TRUE(pumpUntil([&] { return screen.alertsShown() > 0; }));
    EXPECT_EQ(screen.lastAlertMessage(), "obtain_authorization_before_using_ptz_function");
    pumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(screen.alertsShown(), 1);
}

TEST_F(SingleCommands, AServerChannelsPresetsAndOutputsGoThroughTheServer) {
    testpeers::TavuServerOptions options;
    options.auth = "none";
    options.scenario = {{"SetDO", testpeers::TavuAnswer{std::string("<R><Code>80260004</Code></R>")}}};
    testpeers::TavuServer server(options);
    auto channel = cameraRecord("00:AA+C_2");
    channel->Name = "C_2";
    channel->PTZCap = 0x80 | 0x8000;
    channel->PTZPresets = devices::CameraInfo::StringTable{{"Gate", "", "Yard"}};
    channel->NDo = 1;
    addDevice(kServer, devices::ConnectionInfo::kVideoServer, server.httpPort(), {channel});
    setGroup(kGroup, {tile(kServer, "00:AA+C_2")});
    SingleView& screen = open(0, kGroup);
    ASSERT_EQ(screen.button(ToolButton::Playback)->parentWidget(), screen.buttonContainerView());
    auto bodies = [&] {
        std::string all;
        for (const auto& r : server.requests())
            all += r.body + "\n";
        return all;
    };

    click(*screen.button(ToolButton::PTZ));
    click(*screen.button(ToolButton::PTZPreset));
    auto* picker = dynamic_cast<PTZPresetViewController*>(screen.settingPopoverController()->contentViewController());
    ASSERT_NE(picker, nullptr);
    picker->layoutIfNeeded();
    click(*picker->segmentList(), picker->segmentList()->segmentRect(1).center());
    ASSERT_TRUE(pumpUntil([&] { return bodies().find("<Pos>Yard</Pos>") != std::string::npos; })) << bodies();

    // The refused output: the settings popover closes and the user is asked for authorisation.
    screen.settingButtonDidTouch();
    screen.setDO(0, 1);
    ASSERT_TRUE(pumpUntil([&] { return screen.alertsShown() > 0; })) << bodies();
    EXPECT_NE(bodies().find("<SetDO><Entry><Name>C_2</Name><DO><Idx>1</Idx><Val>H</Val></DO></Entry></SetDO>"),
              std::string::npos)
        << bodies();
    EXPECT_EQ(screen.lastAlertMessage(), "obtain_authorization_before_setting_do");
    EXPECT_FALSE(screen.settingPopoverController()->isPopoverVisible());
}

// The camera's certificate changed for a good reason (a reset gave it a new one on the same
// HTTPS port): the screen is refused, offers the new certificate's fingerprint (the one the camera
// shows) and, once the user confirms with the alert's own button, plays the camera again with
// its record, ID, tiles and favourite as they were; nothing reached the camera while refused.
TEST_F(SingleLive, AChangedCertificateIsTrustedAndTheCameraKeepsItsPlace) {
    ASSERT_TRUE(platform::ui::strings::loadTable(QStringLiteral(LIVESINGLE_STRINGS)));
    testpeers::RtspServer server(cameras());
    testpeers::CgiCameraOptions options;
    options.rtspPort = server.port();
    options.rtspMount = "solid/Red";
    auto camera = std::make_unique<testpeers::CgiCamera>(options);
    const std::uint16_t httpsPort = camera->httpsPort();
    addDevice(kCamera, devices::ConnectionInfo::kCamera, httpsPort, {cameraRecord("")}, true);
    setGroup(kGroup, {tile(kCamera, "")});
    setGroup("FavoriteGroup", {nullptr, tile(kCamera, "")});
    ASSERT_TRUE(devices::FavoriteCameraInfoManager::addCameraInfo(cameraRecord(""), kCamera));
    const auto sameAsBefore = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(std::string(kCamera));
        ASSERT_NE(record, nullptr) << "the camera keeps its record and ID";
        EXPECT_EQ(record->port, httpsPort);
        EXPECT_TRUE(record->useHTTPS);
        const auto hall = livelayout::LayoutSettingManager::viewCellSettingAtIndex(0, kGroup);
        ASSERT_NE(hall, nullptr);
        EXPECT_EQ(hall->deviceID, std::string(kCamera));
        const auto favourite = livelayout::LayoutSettingManager::viewCellSettingAtIndex(1, "FavoriteGroup");
        ASSERT_NE(favourite, nullptr);
        EXPECT_EQ(favourite->deviceID, std::string(kCamera));
        EXPECT_NE(devices::FavoriteCameraInfoManager::cameraInfoForDeviceID(kCamera), nullptr);
    };

    SingleView& screen = openLive(0, kGroup);
    ASSERT_TRUE(showsColour(screen, kRed, "single-certificate-first"));
    EXPECT_EQ(screen.titleLabel()->text(), QStringLiteral("Lobby"));
    const int alertsBefore = screen.alertsShown();

    // The camera comes back from a reset with a new certificate on its HTTPS port.
    camera.reset();
    options.httpsPort = httpsPort;
    camera = std::make_unique<testpeers::CgiCamera>(options);
    const std::string renewed = certificateDigest(camera->certificatePath());
    ASSERT_EQ(renewed.size(), 64u);
    screen.streamingView().reconnectStreaming();
    ASSERT_TRUE(eventually([&] { return screen.offeredCertificate() == renewed; }))
        << "offered: \"" << screen.offeredCertificate() << "\"";
    ASSERT_NE(screen.lastAlert(), nullptr);
    EXPECT_EQ(screen.alertsShown(), alertsBefore + 1);
    EXPECT_EQ(screen.streamingView().eaglView().status(), media::EAGLView::Status::kCertificateChanged);
    EXPECT_TRUE(camera->requests().empty()) << "nothing reaches the camera while it is refused";
    sameAsBefore("refused");

    // The alert shows the fingerprint of the certificate that will be trusted, and asks.
    QString shownText;
    for (QLabel* label : screen.lastAlert()->findChildren<QLabel*>())
        shownText += label->text() + QLatin1Char('\n');
    platform::ui::Button* trust = screen.lastAlert()->secondButton;
    ASSERT_NE(trust, nullptr);
    EXPECT_EQ(trust->titleForState(platform::ui::ControlState::Normal), QStringLiteral("Trust"));
    EXPECT_EQ(screen.lastAlert()->firstButton->titleForState(platform::ui::ControlState::Normal),
              QStringLiteral("Cancel"));
    EXPECT_TRUE(shownText.contains(fingerprintText(renewed))) << shownText.toStdString();
    EXPECT_TRUE(shownText.contains(QStringLiteral("Lobby"))) << shownText.toStdString();
    // Grabbed once the alert has faded in, as a person reads it.
    EXPECT_TRUE(eventually([&] { return platform::ui::alpha(*screen.lastAlert()) >= 1.0; }));
    screenshot(*window_, "single-certificate-offer");
    EXPECT_GE(screen.streamingView().certificateRefusalsInARow(), 1) << "while refused the view waits longer";

    // Until the user confirms, nothing is trusted.
    EXPECT_NE(QNTR::TLSPinStore::instance().find("127.0.0.1", httpsPort), renewed);
    QTest::mouseClick(trust, Qt::LeftButton);
    EXPECT_EQ(QNTR::TLSPinStore::instance().find("127.0.0.1", httpsPort), renewed);
    ASSERT_TRUE(showsColour(screen, kRed, "single-certificate-trusted")) << "plays again at once";
    EXPECT_FALSE(camera->requests().empty());
    sameAsBefore("trusted");
    EXPECT_EQ(screen.alertsShown(), alertsBefore + 1) << "no failure told";
    platform::ui::strings::clear();
}

// A cloud camera has no record: device rolling reaches its own HTTPS port, where its pin is kept
// by its ID, and its stream goes over the route, which carries no certificate. The camera came
// back from a reset with a new certificate: rolling is refused there, and the camera's screen
// (playing all the while) offers the certificate shown on the refused route as it opens; the user's Trust
// keeps it under the camera's ID, asks for its route again, and the next session keeps it.
TEST_F(SingleLive, ACloudCameraRefusedOnItsRouteIsOfferedTheCertificateShownThere) {
    ASSERT_TRUE(platform::ui::strings::loadTable(QStringLiteral(LIVESINGLE_STRINGS)));
    constexpr const char* kCloud = "02AB0000A001";
    testpeers::RtspServer server(cameras());
    testpeers::CgiCameraOptions options;
    options.user = "cloudaccount";
    options.password = "portal pw";
    options.rtspPort = server.port();
    options.rtspMount = "solid/Red";
    auto camera = std::make_unique<testpeers::CgiCamera>(options);
    const std::uint16_t httpsPort = camera->httpsPort();

    std::shared_ptr<devices::RollingInfo> route;
    live::CloudLookUps cloud;
    cloud.route = [&](const std::string& id) -> std::shared_ptr<const devices::RollingInfo> {
        return id == kCloud ? route : nullptr;
    };
    cloud.deviceType = [](const std::string&) { return 0; };
    cloud.credentials = [](const std::string& id) -> std::optional<std::pair<std::string, std::string>> {
        if (id != kCloud)
            return std::nullopt;
        return std::make_pair(std::string("cloudaccount"), std::string("portal pw"));
    };
    live::installDeviceFacts(nullptr, std::move(cloud));
    setRecords(kCloud, devices::ConnectionInfo::kCamera, {cameraRecord("")});
    setGroup(kGroup, {tile(kCloud, "")});

    // What device rolling does on the camera's own HTTPS route: its place pinned by the camera's
    // ID, then a request there through the devices' TLS policy.
    urltest::SessionHarness harness;
    const auto rollingAsks = [&] {
        devices::pinCloudDeviceRoute(kCloud, "127.0.0.1", httpsPort);
        platform::URLRequest request =
            urltest::get("https://127.0.0.1:" + std::to_string(httpsPort) + "/cgi-bin/viewer/getparam.cgi");
        request.tls = devices::deviceTLSPolicy();
        return harness.fetch(request);
    };
    ASSERT_EQ(rollingAsks().error, platform::URLErrorKind::none);
    const std::string first = certificateDigest(camera->certificatePath());
    ASSERT_EQ(QNTR::TLSPinStore::instance().find("127.0.0.1", httpsPort), first) << "pinned on first use";

    camera.reset();
    options.httpsPort = httpsPort;
    camera = std::make_unique<testpeers::CgiCamera>(options);
    const std::string renewed = certificateDigest(camera->certificatePath());
    ASSERT_EQ(renewed.size(), 64u);
    ASSERT_NE(renewed, first);
    EXPECT_EQ(rollingAsks().error, platform::URLErrorKind::certificateChanged);
    // The route found anyway (say, through the relay) plays the camera over HTTP.
    route = std::make_shared<devices::RollingInfo>(kCloud, "127.0.0.1", camera->httpPort(), httpsPort, 554, "",
                                                   devices::eLAN);

    int routesAsked = 0;
    SingleViewServices services;
    services.findCloudRoute = [&](const std::string& id) { routesAsked += id == kCloud ? 1 : 100; };
    SingleView& screen = openLive(0, kGroup, std::move(services));
    ASSERT_TRUE(eventually([&] { return screen.offeredCertificate() == renewed; }))
        << "offered: \"" << screen.offeredCertificate() << "\"";
    ASSERT_NE(screen.lastAlert(), nullptr);
    QString shownText;
    for (QLabel* label : screen.lastAlert()->findChildren<QLabel*>())
        shownText += label->text() + QLatin1Char('\n');
    EXPECT_TRUE(shownText.contains(fingerprintText(renewed))) << shownText.toStdString();
    // Named as the screen is titled, or by the refused route's address while it has no name.
    const QString name =
        screen.titleLabel()->text().isEmpty() ? QStringLiteral("127.0.0.1") : screen.titleLabel()->text();
    EXPECT_TRUE(shownText.contains(name)) << shownText.toStdString();
    EXPECT_TRUE(eventually([&] { return platform::ui::alpha(*screen.lastAlert()) >= 1.0; }));
    screenshot(*window_, "single-cloud-certificate-offer");
    EXPECT_TRUE(eventually([&] { return screen.streamingView().status() == live::kStreamingStreaming; }))
        << "the camera plays under the offer";
    EXPECT_EQ(routesAsked, 0);
    EXPECT_NE(QNTR::TLSPinStore::instance().find("127.0.0.1", httpsPort), renewed) << "nothing trusted unasked";

    platform::ui::Button* trust = screen.lastAlert()->secondButton;
    ASSERT_NE(trust, nullptr);
    QTest::mouseClick(trust, Qt::LeftButton);
    EXPECT_EQ(QNTR::TLSPinStore::instance().find("127.0.0.1", httpsPort), renewed);
    EXPECT_EQ(routesAsked, 1) << "its route is looked for again";
    EXPECT_EQ(rollingAsks().error, platform::URLErrorKind::none) << "the route is reached again";
    EXPECT_FALSE(devices::ConnectionInfoManager::connectionInfoForDeviceID(std::string(kCloud)))
        << "a cloud camera gets no record";
    ASSERT_TRUE(showsColour(screen, kRed, "single-cloud-certificate-trusted"));

    // The next session finds the trust under the camera's ID.
    QNTR::TLSPinStore::instance().clear();
    ASSERT_TRUE(devices::loadDevicePins());
    devices::pinCloudDeviceRoute(kCloud, "127.0.0.1", httpsPort);
    EXPECT_EQ(QNTR::TLSPinStore::instance().find("127.0.0.1", httpsPort), renewed);
    platform::ui::strings::clear();
}

}  // namespace
}  // namespace livesingle::test
