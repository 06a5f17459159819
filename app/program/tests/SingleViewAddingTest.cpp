// The single-camera screen joined to the adding module in the program: its title opens the real
// configuration screen, which renames the CGI test camera with new credentials; its settings
// button opens the real stream popover, whose chosen stream restarts the tile on that stream at
// the RTSP test server. What the peers print says what reached them.
#include "DeviceConfigJoin.h"
#include "SingleViewPlayback.h"
#include "SingleViewSettings.h"

#include "SingleTestSupport.h"

#include "BatchCameraInfoCollector.h"
#include "CameraSettingViewController.h"
#include "DeviceConfigViewController.h"
#include "DeviceFactsInstaller.h"
#include "FrameManager.h"
#include "PlaybackViewController.h"
#include "testpeers/CgiCamera.h"
#include "testpeers/RtspServer.h"

#include "platform/AudioOutput.h"
#include "platform/ui/SegmentedControl.h"

#include <chrono>
#include <string>

namespace livesingle::test {
namespace {

using namespace std::chrono_literals;

// Each test stores a device and a group, opens the single-camera screen on that group and drives
// it by its handlers or by clicks. The evidence is taken from three places: the navigation stack
// and the concrete type of the screen on top, the stored connection record or tile setting, and
// the requests the test peers report. The fixture installs process-wide hooks that the screens
// use, so its teardown removes the screens before it clears those hooks. Requests travel
// asynchronously, which is why their results are polled for with a time limit.
constexpr const char* kCamera = "CAM0000000000001";
constexpr const char* kServer = "SRV0000000000001N";
constexpr const char* kGroup = "Hall";

class SingleViewAdding : public SingleScreenTest {
protected:
    // The base fixture is set up first, then the shared state is put in a known condition. The
    // configuration screen factory is static on the delegate, so it outlives a test unless
    // TearDown empties it.
    void SetUp() override {
        SingleScreenTest::SetUp();
        platform::MainQueue::main().useEventLoop();
        media::FrameManager::resetTidewellForTesting();
        live::installDeviceFacts(nullptr);
        appshell::AppDelegate::setDeviceConfigFactory(appshell::deviceConfigFactory());
    }
    // Undoes SetUp in an order that matters: the pushed screens go first, then the factory, the
    // running collection and the device facts they may still use, and the base fixture last.
    void TearDown() override {
        if (nav_) {
            nav_->popToRootViewControllerAnimated(false);
            // The condition is never true, so this waits out the full 200 ms, leaving time for
            // work the popped screens had under way to finish.
            eventually([] { return false; }, 200ms);
        }
        appshell::AppDelegate::setDeviceConfigFactory({});
        devices::BatchCameraInfoCollector::sharedObject().cancel();
        media::FrameManager::setDeviceFacts({});
        SingleScreenTest::TearDown();
    }

    // Opens the screen with its sound sent to a null output, so no sound device is needed. The
    // services are moved in, so a caller that needs one of them afterwards must copy it first.
    SingleView& openQuiet(SingleViewServices services = {}) {
        SingleView& screen = open(0, kGroup, {320, 568}, std::move(services));
        screen.streamingView().frameManager().setAudioOutputFactory(
            [](const platform::AudioFormat& format) { return platform::AudioOutput::createNull(format); });
        return screen;
    }
};

TEST_F(SingleViewAdding, TheTitleOpensTheConfigurationScreenWhichAsksWithNewCredentialsAndRenames) {
    testpeers::CgiCamera camera({.user = "operator", .password = "new pass"});
    addDevice(kCamera, devices::ConnectionInfo::kCamera, camera.httpPort(), {cameraRecord(kCamera)});
    setGroup(kGroup, {tile(kCamera, "")});
    SingleView& single = openQuiet();

    single.handleNavigationBarTapGesture();
    // Three screens: the layout at the root, the single-camera screen and the one just pushed.
    ASSERT_EQ(nav_->viewControllers().size(), 3u);
    auto* config = dynamic_cast<adding::DeviceConfigViewController*>(nav_->viewControllers().back().get());
    ASSERT_NE(config, nullptr) << "the real configuration screen, not a stand-in";
    EXPECT_EQ(config->deviceID(), kCamera);
    // The field may not exist yet when the screen is pushed, so the test waits for it before
    // reading or filling it in.
    ASSERT_TRUE(eventually([&] { return config->visibleSet().nameField != nullptr; }));
    EXPECT_EQ(config->visibleSet().nameField->text(), QStringLiteral("Lobby"));

    config->visibleSet().nameField->setText(QStringLiteral("Gate & Yard"));
    config->visibleSet().usernameField->setText(QStringLiteral("operator"));
    config->visibleSet().passwordField->setText(QStringLiteral("new pass"));
    config->applyButtonDidTouch();
    ASSERT_TRUE(eventually([&] { return !config->isApplying(); }, 60s));
    EXPECT_EQ(config->alertsShown(), 0) << config->lastAlertMessage().toStdString();
    screenshot(*window_, "single-device-config-applied");

    // Both flags gather over every request, so neither the order of the requests nor extra ones in
    // between matter.
    bool askedAsOperator = false;
    bool renamed = false;
    for (const auto& r : camera.requests()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that ignores whatever query follows the path.
        askedAsOperator =
            askedAsOperator || (r.target.rfind("/cgi-bin/viewer/getparam.cgi", 0) == 0 && r.user == "operator");
        // The name holds an ampersand, which also separates parameters in a query; sent unescaped
        // it would be cut after "Gate ", and the quoted whole would not be found.
        renamed = renamed || (r.target.rfind("/cgi-bin/admin/setparam.cgi", 0) == 0 && r.user == "operator" &&
                              r.params.find("\"Gate & Yard\"") != std::string::npos);
    }
    EXPECT_TRUE(askedAsOperator) << camera.stdoutText();
    EXPECT_TRUE(renamed) << camera.stdoutText();
    // The new user name must also be kept in the stored record, not just used for these requests.
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(kCamera);
    EXPECT_EQ(record->username, "operator");
}

TEST_F(SingleViewAdding, ThePlaybackScreensTitleOpensTheConfigurationScreenOfItsCamera) {
    // No peer is started for this camera: the test looks only at which screen is pushed and for
    // which device.
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord(kCamera)});
    setGroup(kGroup, {tile(kCamera, "")});
    SingleViewServices services;
    appshell::joinSingleViewPlayback(services);
    // Copied out before the services are moved into the screen, because a moved-from function
    // cannot be relied on to hold its target.
    auto makePlayback = services.makePlayback;
    openQuiet(std::move(services));
    auto screen = makePlayback(tile(kCamera, ""), kGroup, QDateTime::currentDateTimeUtc());
    auto* playback = dynamic_cast<playback::PlaybackViewController*>(screen.get());
    ASSERT_NE(playback, nullptr);
    // This screen has a frame manager of its own, so the null output given to the single-camera
    // screen does not cover it; it is set before the screen is pushed.
    playback->streamingView().frameManager().setAudioOutputFactory(
        [](const platform::AudioFormat& format) { return platform::AudioOutput::createNull(format); });
    nav_->pushViewController(screen, false);
    settle();
    playback->handleNavigationBarTap(160, 320);
    // Four this time: layout, single-camera screen, playback and configuration on top.
    ASSERT_EQ(nav_->viewControllers().size(), 4u);
    auto* config = dynamic_cast<adding::DeviceConfigViewController*>(nav_->viewControllers().back().get());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->deviceID(), kCamera);
}

TEST_F(SingleViewAdding, TheChosenStreamRestartsTheTileOnThatStream) {
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--solid-camera", "Blue=1040D0", "--log-requests"};
    testpeers::RtspServer server(options);
    auto channel = cameraRecord("00:AA+three");
    channel->Name = "Blue";
    channel->NStream = 3;
    // One entry per stream, in stream order; these strings become the titles of the popover's
    // segments.
    channel->Resolutions = devices::CameraInfo::StringTable{{"1280x720", "640x360", "320x240"}};
    addDevice(kServer, devices::ConnectionInfo::kVideoServer, server.port(), {channel});
    setGroup(kGroup, {tile(kServer, "00:AA+three", 1, 1)});
    SingleViewServices services;
    appshell::joinSingleViewSettings(services);
    SingleView& single = openQuiet(std::move(services));
    const std::string first = "DESCRIBE /Media/Live/Normal?camera=Blue&streamindex=1";
    // The tile must already be on stream 1 before the popover opens, so that the later request for
    // stream 3 is a change of stream and not the first start.
    ASSERT_TRUE(eventually([&] { return server.process().stdoutText().find(first) != std::string::npos; }))
        << server.process().stdoutText();

    single.settingButtonDidTouch();
    ASSERT_NE(single.settingPopoverController(), nullptr);
    auto* settings =
        dynamic_cast<adding::CameraSettingViewController*>(single.settingPopoverController()->contentViewController());
    ASSERT_NE(settings, nullptr) << "the real stream popover, not a stand-in";
    // Forces the layout now, since the click below is aimed by a segment's rectangle.
    settings->layoutIfNeeded();
    platform::ui::VerticalSegmentedControl* control = settings->resolutionControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->sectionTitles(), (QStringList{"1280x720", "640x360", "320x240"}));
    EXPECT_EQ(control->selectedSegmentIndex(), 0);
    screenshot(*window_, "single-stream-popover");
    // Segments count from 0 but streams from 1: stream 1 shows as segment 0 selected, and segment
    // 2, "320x240", asks for streamindex=3.
    click(*control, control->segmentRect(2).center());

    const std::string third = "DESCRIBE /Media/Live/Normal?camera=Blue&streamindex=3";
    EXPECT_TRUE(eventually([&] { return server.process().stdoutText().find(third) != std::string::npos; }))
        << server.process().stdoutText();
    EXPECT_EQ(single.viewCellSetting().preferedStreamIndex, 3);
    // Either outcome counts as closed: the controller is gone, or it remains but is no longer
    // visible.
    EXPECT_FALSE(single.settingPopoverController() != nullptr && single.settingPopoverController()->isPopoverVisible());
}

}  // namespace
}  // namespace livesingle::test
