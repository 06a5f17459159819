// The single-camera screen's playback button through the program's join: the screen on the test
// display with the real date picker in its popover and the real playback screen pushed for the
// chosen moment, against GStreamer's RTSP server playing its recording clip at /mod.sdp. What the
// server prints says what reached it.
#include "SingleViewPlayback.h"

#include "SingleTestSupport.h"

#include "DeviceFactsInstaller.h"
#include "FrameManager.h"
#include "PlaybackSearchViewController.h"
#include "PlaybackViewController.h"
#include "testpeers/RtspServer.h"

#include "platform/Calendar.h"
#include "platform/AudioOutput.h"
#include "platform/ui/Window.h"

#include <QImage>

#include <chrono>
#include <string>

namespace livesingle::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCamera = "CAM0000000000001";
constexpr const char* kGroup = "Hall";

class SingleViewPlaybackScreen : public SingleScreenTest {
protected:
    void SetUp() override {
        SingleScreenTest::SetUp();
        platform::MainQueue::main().useEventLoop();
        media::FrameManager::resetTidewellForTesting();
        live::installDeviceFacts(nullptr);
        platform::Calendar::setLocalTimeZone("UTC");
    }
    void TearDown() override {
        if (nav_) {
            nav_->popToRootViewControllerAnimated(false);
            eventually([] { return false; }, 200ms);
        }
        media::FrameManager::setDeviceFacts({});
        platform::Calendar::setLocalTimeZone("");
        SingleScreenTest::TearDown();
    }

    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    static bool picturedAndNotBlack(playback::PlaybackViewController& screen) {
        if (screen.streamingView().status() != 1)
            return false;
        const QImage shot = screen.streamingView().eaglView().grabFramebuffer();
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        return centre.red() + centre.green() + centre.blue() > 60;
    }
};

TEST_F(SingleViewPlaybackScreen, ThePickedMomentStreamsTheRecordingPausesResumesAndGoesBack) {
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--prepare-recording"};
    options.process.readyTimeout = 120s;
    testpeers::RtspServer server(options);
    addDevice(kCamera, devices::ConnectionInfo::kCamera, server.port(), {cameraRecord(kCamera)});
    setGroup(kGroup, {tile(kCamera, kCamera)});
    SingleViewServices services;
    appshell::joinSingleViewPlayback(services);
    // Both screens' sound goes to a null output (no sound server is needed or touched).
    services.makePlayback = [make = services.makePlayback](std::shared_ptr<livelayout::ViewCellSetting> cell,
                                                           const std::string& group, const QDateTime& moment) {
        auto made = make(std::move(cell), group, moment);
        if (auto* playback = dynamic_cast<playback::PlaybackViewController*>(made.get()))
            playback->streamingView().frameManager().setAudioOutputFactory(
                [](const platform::AudioFormat& format) { return platform::AudioOutput::createNull(format); });
        return made;
    };
    SingleView& single = open(0, kGroup, {320, 568}, std::move(services));
    single.streamingView().frameManager().setAudioOutputFactory(
        [](const platform::AudioFormat& format) { return platform::AudioOutput::createNull(format); });

    // The playback button shows the real date picker in the popover.
    platform::ui::Button* button = single.button(ToolButton::Playback);
    ASSERT_NE(button, nullptr);
    click(*button);
    auto* search = dynamic_cast<playback::PlaybackSearchViewController*>(single.playbackSearchViewController());
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(eventually([&] { return search->datePicker != nullptr && search->datePicker->isVisible(); }));
    screenshot(*window_, "single-playback-date-picker");

    // A moment picked with seconds in it plays from the start of its minute.
    search->datePicker->setDate(*platform::Calendar::utc().date({2015, 3, 7, 9, 5, 42}));
    ASSERT_NE(search->playbackButton(), nullptr);
    click(*search->playbackButton());
    ASSERT_TRUE(eventually([&] { return nav_->viewControllers().size() == 3; }));
    auto* screen = dynamic_cast<playback::PlaybackViewController*>(nav_->viewControllers().back().get());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->viewCellSetting()->deviceID, kCamera);
    EXPECT_TRUE(appshell::isModulePlaybackScreen(screen));
    EXPECT_FALSE(appshell::isModulePlaybackScreen(&single));

    const std::string line = "RECORDING DESCRIBE rtsp://127.0.0.1:" + std::to_string(server.port()) +
                             "/mod.sdp?stime=20150307_090500&etime=20160306_090500&loctime=1 RTSP/1.0";
    EXPECT_TRUE(eventually([&] { return server.process().stdoutText().find(line) != std::string::npos; }))
        << server.process().stdoutText();
    EXPECT_TRUE(eventually([&] { return picturedAndNotBlack(*screen); }))
        << "status " << screen->streamingView().status();
    screenshot(*window_, "single-playback-playing");

    screen->playbackPause();
    EXPECT_TRUE(eventually([&] { return count(server.process().stdoutText(), "RECORDING PAUSE") > 0; }))
        << server.process().stdoutText();
    const std::size_t plays = count(server.process().stdoutText(), "RECORDING PLAY");
    screen->playbackResume();
    EXPECT_TRUE(eventually([&] { return count(server.process().stdoutText(), "RECORDING PLAY") > plays; }))
        << server.process().stdoutText();

    // A fisheye mode chosen here is the tile's: the single-camera screen's tile follows, and an
    // out-of-range choice changes neither.
    ASSERT_EQ(single.viewCellSetting().fishEyeViewType, 0);
    screen->dewarpTypeChanged(2);
    EXPECT_EQ(screen->viewCellSetting()->fishEyeViewType, 2);
    EXPECT_EQ(single.viewCellSetting().fishEyeViewType, 2);
    screen->dewarpTypeChanged(7);
    EXPECT_EQ(single.viewCellSetting().fishEyeViewType, 2);

    // Back returns to the single-camera screen, which then goes on to the layout beneath it.
    screen->back();
    ASSERT_EQ(nav_->viewControllers().size(), 2u);
    EXPECT_EQ(nav_->viewControllers().back().get(), &single);
    EXPECT_TRUE(single.shouldPopViewControllerAfterAppear);
    EXPECT_TRUE(eventually([&] { return nav_->viewControllers().size() == 1; }));
}

}  // namespace
}  // namespace livesingle::test
