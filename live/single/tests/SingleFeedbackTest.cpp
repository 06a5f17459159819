// What the single-camera screen shows a person when it acts, read back from the display: the
// snapshot's flash and the picture back after it, the PTZ button's selected look for as long as
// PTZ mode lasts, a tool button's pressed look while it is held (the home move going out on the
// release), the preset button's look while its picker is open, the outputs' switches after a
// state report and a refused output, and the refresh overlay's text until the device answers.
// The picture comes from the RTSP test server's solid-colour camera; the CGI test camera takes
// the PTZ, preset and output commands. The main queue runs on its virtual clock, so an animation
// stands still between two steps of the test while the display is read.
#include "SingleTestSupport.h"

#include "DeviceFactsInstaller.h"
#include "FrameManager.h"
#include "ProgressOverlay.h"
#include "QNTRModalProgressView.h"
#include "testpeers/CgiCamera.h"
#include "testpeers/RtspServer.h"

#include "platform/AudioOutput.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Strings.h"

#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include <functional>

namespace livesingle::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCamera = "CAM0000000000001";
constexpr const char* kServer = "SRV0000000000001N";
constexpr const char* kGroup = "Hall";
const QColor kRed(0xE0, 0x20, 0x10);

class SingleFeedback : public SingleScreenTest {
protected:
    void SetUp() override {
        SingleScreenTest::SetUp();
        media::FrameManager::resetTidewellForTesting();
        live::installDeviceFacts(nullptr);
    }
    void TearDown() override {
        if (single_)
            single_->viewStreamEnd();
        ProgressOverlay::dismiss();
        media::FrameManager::setDeviceFacts({});
        SingleScreenTest::TearDown();
    }

    // What the display shows of `widget`'s rectangle `area` (its own coordinates; all of it when
    // empty), as a person sees it.
    static QImage displayed(QWidget& widget, QRect area = {}) {
        if (area.isEmpty())
            area = widget.rect();
        const QPoint at = widget.mapToGlobal(area.topLeft());
        QScreen* screen = widget.window()->screen();
        return screen != nullptr ? screen->grabWindow(0, at.x(), at.y(), area.width(), area.height()).toImage()
                                 : QImage();
    }
    // Writes what the display showed to the screenshot folder, for a person to look at.
    static void keep(const QImage& image, const std::string& name) {
        QDir().mkpath(QStringLiteral(TIDEWELL_SCREENSHOT_DIR));
        image.save(QStringLiteral(TIDEWELL_SCREENSHOT_DIR) + u'/' + QString::fromStdString(name));
    }
    static QColor centreOf(const QImage& image) {
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    }
    static int distance(QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    }
    // The picture's red after the decoder's studio-range conversion, within a margin.
    static bool reddish(QColor c) { return c.red() > 170 && c.green() < 80 && c.blue() < 80; }
    static double meanBrightness(const QImage& image) {
        if (image.isNull())
            return -1;
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qGray(image.pixel(x, y));
        return sum / (image.width() * image.height());
    }
    // Pixels in the screen's teal, the colour of a selected tool button's picture.
    static int tealPixels(const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += (c.blue() > 120 && c.green() > 100 && c.red() < 110 && c.blue() - c.red() > 60) ? 1 : 0;
            }
        return n;
    }
    // Runs the main queue's due tasks and Qt's events (the display's exposures and paints, the
    // network's replies) until done() holds or `limit` of real time passes. The queue's clock
    // stands still meanwhile, so a fade stays where the test left it.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            platform::MainQueue::main().runPending();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            settle();
            if (done())
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return done();
    }
    // The same, moving the queue's clock on as it waits: for replies whose handling the queue
    // delays (a retry, an overlay's fade-out).
    static bool runUntilAdvancing(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return runUntil(
            [&] {
                advance(0.05);
                return done();
            },
            limit);
    }
    // Waits until the display shows what `wanted` reads.
    static bool displayShows(QWidget& widget, const std::function<bool(const QImage&)>& wanted, QRect area = {}) {
        return runUntil([&] { return wanted(displayed(widget, area)); });
    }

    static std::shared_ptr<devices::CameraInfo> redChannel() {
        auto camera = cameraRecord("00:AA+red");
        camera->Name = "Red";
        camera->NStream = 1;
        camera->Resolutions = devices::CameraInfo::StringTable{{"320x240"}};
        return camera;
    }
    std::shared_ptr<devices::CameraInfo> ptzCamera() {
        auto camera = cameraRecord("");
        camera->PTZCap = 0x4 | 0x10;
        camera->PTZPresets = devices::CameraInfo::StringTable{{"Gate", "Yard"}};
        camera->NDo = 2;
        return camera;
    }

    // The screen on the red camera, its picture on the display.
    SingleView& openStreaming(testpeers::RtspServer& server, SingleViewServices services) {
        addDevice(kServer, devices::ConnectionInfo::kVideoServer, server.port(), {redChannel()});
        setGroup(kGroup, {tile(kServer, "00:AA+red")});
        SingleView& screen = open(0, kGroup, {320, 568}, std::move(services));
        screen.streamingView().frameManager().setAudioOutputFactory(
            [](const platform::AudioFormat& format) { return platform::AudioOutput::createNull(format); });
        advance(0.6);
        return screen;
    }
};

TEST_F(SingleFeedback, ASnapshotFlashesTheScreenAndThePictureComesBack) {
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--solid-camera", "Red=E02010"};
    testpeers::RtspServer server(options);
    int shutters = 0;
    int saves = 0;
    SingleViewServices services;
    services.playShutter = [&] { ++shutters; };
    services.saveToAlbum = [&](const QImage& picture, std::function<void(bool, const std::string&)> done) {
        ++saves;
        EXPECT_TRUE(reddish(centreOf(picture))) << "the snapshot is the camera's picture";
        done(true, "album");
    };
    SingleView& screen = openStreaming(server, services);
    QWidget& video = screen.streamingView();
    ASSERT_TRUE(displayShows(video, [](const QImage& d) { return reddish(centreOf(d)); }))
        << "the camera's picture never reached the display: " << centreOf(displayed(video)).name().toStdString()
        << ", the view draws " << centreOf(screen.streamingView().eaglView().grabFramebuffer()).name().toStdString()
        << ", status " << screen.streamingView().status();
    QWidget& bar = *nav_->navigationBar();
    // A dark bar, as the program's theme draws it, against the window's light grey background.
    bar.setAttribute(Qt::WA_StyledBackground);
    bar.setStyleSheet(QStringLiteral("background-color: #202020;"));
    ASSERT_TRUE(displayShows(bar, [](const QImage& d) { return qGray(centreOf(d).rgb()) < 100; }))
        << "the bar never reached the display: " << centreOf(displayed(bar)).name().toStdString();
    const QColor barBefore = centreOf(displayed(bar));

    click(*screen.button(ToolButton::Snapshot));
    EXPECT_EQ(shutters, 1);
    EXPECT_EQ(saves, 1);
    // Halfway into the fade the whole screen, bar and picture, has left its colours.
    advance(0.12);
    EXPECT_TRUE(displayShows(video, [](const QImage& d) { return !reddish(centreOf(d)); }))
        << "no flash over the picture: " << centreOf(displayed(video)).name().toStdString();
    EXPECT_TRUE(displayShows(bar, [&](const QImage& d) { return distance(centreOf(d), barBefore) > 30; }))
        << "the bar does not take part in the flash: " << centreOf(displayed(bar)).name().toStdString();
    keep(displayed(*window_), "single-snapshot-flash.png");

    // Both halves over: the picture and the bar as before, and no effect left on the screen.
    advance(0.5);
    EXPECT_TRUE(displayShows(video, [](const QImage& d) { return reddish(centreOf(d)); }))
        << "the picture did not come back: " << centreOf(displayed(video)).name().toStdString();
    EXPECT_TRUE(displayShows(bar, [&](const QImage& d) { return distance(centreOf(d), barBefore) < 12; }))
        << "the bar did not come back: " << centreOf(displayed(bar)).name().toStdString();
    EXPECT_EQ(nav_->view()->graphicsEffect(), nullptr) << "a finished flash leaves the screen drawn directly";
    EXPECT_EQ(screen.alertsShown(), 0);
}

TEST_F(SingleFeedback, PTZControlsShowTheirStateWhileTheyAct) {
    testpeers::CgiCameraOptions options;
    options.auth = "none";  // one request per command
    testpeers::CgiCamera camera(options);
    addDevice(kCamera, devices::ConnectionInfo::kCamera, camera.httpPort(), {ptzCamera()});
    setGroup(kGroup, {tile(kCamera, "")});
    SingleView& screen = open(0, kGroup);
    platform::ui::Button& ptz = *screen.button(ToolButton::PTZ);
    const auto teal = [](const QImage& d) { return tealPixels(d) > 20; };
    const auto plain = [](const QImage& d) { return !d.isNull() && tealPixels(d) == 0; };
    ASSERT_TRUE(displayShows(ptz, plain)) << "the PTZ button starts unselected";

    // PTZ mode: the button selected, the home and preset buttons at the right edge.
    click(ptz);
    EXPECT_TRUE(displayShows(ptz, teal)) << "PTZ mode does not show on its button";
    platform::ui::Button& home = *screen.button(ToolButton::PTZHome);
    platform::ui::Button& preset = *screen.button(ToolButton::PTZPreset);
    ASSERT_TRUE(home.isVisible() && preset.isVisible());

    // Held, the home button looks pressed; released, it sends the move and looks as before.
    ASSERT_TRUE(displayShows(home, [](const QImage& d) { return meanBrightness(d) > 0; }));
    const double up = meanBrightness(displayed(home));
    QTest::mousePress(&home, Qt::LeftButton, Qt::NoModifier, home.rect().center());
    settle();
    EXPECT_TRUE(displayShows(home, [&](const QImage& d) { return meanBrightness(d) < up - 8; }))
        << "a held button looks as it did: " << meanBrightness(displayed(home)) << " against " << up;
    EXPECT_TRUE(camera.requests().empty()) << "the move goes on the release";
    QTest::mouseRelease(&home, Qt::LeftButton, Qt::NoModifier, home.rect().center());
    settle();
    ASSERT_EQ(camera.waitForRequests(1).size(), 1u);
    EXPECT_EQ(camera.requests().back().target, "/cgi-bin/viewer/camctrl.cgi?channel=0&move=home");
    EXPECT_TRUE(displayShows(home, [&](const QImage& d) { return std::abs(meanBrightness(d) - up) < 4; }))
        << "the home button stays pressed";

    // A swipe moves the camera; the PTZ button stays selected through it.
    for (auto* r : screen.streamingView().swipeRecognizers())
        if (r->direction() == platform::ui::SwipeGestureRecognizer::kLeft)
            r->injectStroke(QPointF(250, 100), QPointF(40, 100));
    ASSERT_EQ(camera.waitForRequests(2).size(), 2u);
    EXPECT_EQ(camera.requests().back().target, "/cgi-bin/viewer/camctrl.cgi?channel=0&move=right");
    EXPECT_TRUE(displayShows(ptz, teal));

    // The preset button looks selected while its picker is open, and as before once a preset
    // is chosen and recalled.
    ASSERT_TRUE(displayShows(preset, plain));
    click(preset);
    EXPECT_TRUE(displayShows(preset, teal)) << "the open picker does not show on its button";
    auto* picker = dynamic_cast<PTZPresetViewController*>(screen.settingPopoverController()->contentViewController());
    ASSERT_NE(picker, nullptr);
    picker->layoutIfNeeded();
    ASSERT_NE(picker->segmentList(), nullptr);
    keep(displayed(*window_), "single-preset-open.png");
    click(*picker->segmentList(), picker->segmentList()->segmentRect(1).center());
    ASSERT_EQ(camera.waitForRequests(3).size(), 3u);
    EXPECT_EQ(camera.requests().back().target, "/cgi-bin/viewer/recall.cgi?channel=0&recall=Yard");
    advance(0.5);
    EXPECT_TRUE(displayShows(preset, plain)) << "the preset button stays selected after the recall";
    EXPECT_FALSE(screen.settingPopoverController()->isPopoverVisible());

    // Out of PTZ mode: the button as at the start, the right column gone.
    click(ptz);
    EXPECT_TRUE(displayShows(ptz, plain)) << "the PTZ button stays selected after PTZ mode";
    EXPECT_FALSE(home.isVisible());
    keep(displayed(*window_), "single-ptz-left.png");
}

TEST_F(SingleFeedback, OutputSwitchesShowTheReportedStatesAndARefusalIsTold) {
    testpeers::CgiCameraOptions options;
    options.auth = "none";
    options.scripts = {{"/cgi-bin/dido/setdo.cgi", "status:401"}};
    testpeers::CgiCamera camera(options);
    addDevice(kCamera, devices::ConnectionInfo::kCamera, camera.httpPort(), {ptzCamera()});
    setGroup(kGroup, {tile(kCamera, "")});
    SingleView& screen = open(0, kGroup);

    screen.settingButtonDidTouch();
    settle();
    auto* settings = dynamic_cast<StandInSettings*>(screen.settingPopoverController()->contentViewController());
    ASSERT_NE(settings, nullptr);
    QListWidget& outputs = *settings->doTableView();
    ASSERT_EQ(outputs.count(), 2);
    const auto states = [&] {
        return std::vector<Qt::CheckState>{outputs.item(0)->checkState(), outputs.item(1)->checkState()};
    };
    EXPECT_EQ(states(), (std::vector<Qt::CheckState>{Qt::Unchecked, Qt::Unchecked})) << "no report yet";

    // The device's report turns the switches.
    platform::Dictionary report;
    report.set(std::int64_t{0}, platform::Value(0));
    report.set(std::int64_t{1}, platform::Value(1));
    platform::NotificationCenter::defaultCenter().post("DOStatusUpdateNotification", nullptr, report);
    settle();
    EXPECT_EQ(states(), (std::vector<Qt::CheckState>{Qt::Unchecked, Qt::Checked}));
    EXPECT_TRUE(displayShows(*settings->view(), [](const QImage& d) { return meanBrightness(d) > 0; }));
    keep(displayed(*window_), "single-outputs-reported.png");

    // The user switches output 1 on: the switch keeps it while the command goes out; the camera
    // refuses, the popover closes and the alert says why.
    outputs.item(0)->setCheckState(Qt::Checked);
    EXPECT_EQ(states(), (std::vector<Qt::CheckState>{Qt::Checked, Qt::Checked}));
    ASSERT_TRUE(runUntilAdvancing([&] { return screen.alertsShown() > 0; })) << camera.stdoutText();
    EXPECT_EQ(screen.alertsShown(), 1);
    // The screen's periodic status requests may come after the command: only its own are read.
    const auto commands = camera.requestsTo("/cgi-bin/dido/setdo.cgi");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands.back().target, "/cgi-bin/dido/setdo.cgi?do0=1");
    EXPECT_EQ(screen.lastAlertMessage(), "obtain_authorization_before_setting_do");
    EXPECT_FALSE(screen.settingButton()->isChecked());
    ASSERT_NE(screen.lastAlert(), nullptr);
    EXPECT_TRUE(screen.lastAlert()->isVisible());
    keep(displayed(*window_), "single-output-refused.png");
}

TEST_F(SingleFeedback, TheRefreshOverlayShowsItsTextUntilTheDeviceAnswers) {
    testpeers::CgiCameraOptions options;
    options.auth = "none";
    // The camera holds its answer, so the overlay is read on the display before it comes.
    options.scripts = {{"/cgi-bin/viewer/getparam.cgi", "delay:4000"}};
    testpeers::CgiCamera camera(options);
    addDevice(kCamera, devices::ConnectionInfo::kCamera, camera.httpPort(), {ptzCamera()});
    setGroup(kGroup, {tile(kCamera, "")});
    SingleView& screen = open(0, kGroup);

    screen.refreshButtonDidTouch();
    advance(0.4);  // the overlay's fade-in
    auto* overlay = appwidgets::QNTRModalProgressView::sharedView();
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(overlay->messageLabel, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->messageLabel->text(), platform::ui::strings::localized("tap_to_cancel"));
    // The message stands in light letters on the display.
    QLabel& message = *overlay->messageLabel;
    EXPECT_TRUE(displayShows(message, [](const QImage& d) {
        int light = 0;
        for (int y = 0; y < d.height(); ++y)
            for (int x = 0; x < d.width(); ++x)
                light += qGray(d.pixel(x, y)) > 160 ? 1 : 0;
        return light > 20;
    })) << "the overlay's text is not on the display";
    keep(displayed(*window_), "single-refresh-overlay.png");

    // The answer takes the overlay away (it fades out) and tells nothing more.
    ASSERT_TRUE(runUntil([] { return !ProgressOverlay::isVisible(); })) << camera.stdoutText();
    EXPECT_TRUE(runUntilAdvancing([&] { return !overlay->isVisible(); }));
    EXPECT_EQ(screen.alertsShown(), 0);
}

}  // namespace
}  // namespace livesingle::test
