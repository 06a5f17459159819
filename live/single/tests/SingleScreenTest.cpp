// The single-camera screen on the test display with the main queue on its virtual clock: the
// tool buttons it lays out for each kind of device, the video area, when the stream starts, slot
// changes by swipe, talk through the talk stand-in's callbacks, the settings popover with its
// stream rows and output results, touches outside the popover, fisheye notifications and the
// snapshot refused while nothing streams. The devices listen nowhere: nothing here needs a
// picture.
#include "SingleTestSupport.h"

#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "PTZController.h"
#include "SingleArt.h"

#include "platform/NotificationCenter.h"

#include <QImage>
#include <QPixmap>

#include <filesystem>

namespace livesingle::test {
namespace {

using livelayout::LayoutSettingManager;
using platform::ui::Button;

constexpr const char* kCamera = "CAM0000000000001";
constexpr const char* kCameraB = "CAM0000000000002";
constexpr const char* kCameraC = "CAM0000000000003";
constexpr const char* kServer = "SRV0000000000001N";
constexpr const char* kGroup = "Hall";

// Helpers for comparing tool-button columns. Both sides of a comparison are vectors of pointers to
// the screen's own buttons, so equality checks which buttons are shown and their order in one
// step.
class SingleScreen : public SingleScreenTest {
protected:
    // The buttons shown in a column, top to bottom, by their tags.
    static std::vector<Button*> column(QWidget* container) {
        // Qt keeps children in stacking order, which need not be the order on screen, so the
        // buttons found are sorted by tag. Only direct children are looked at; a button nested
        // deeper in the container would be missed.
        std::vector<Button*> buttons;
        // A null container gives the same empty list as a container without buttons, so a test can
        // compare either with an empty expectation.
        if (container == nullptr)
            return buttons;
        for (QObject* child : container->children())
            if (auto* b = dynamic_cast<Button*>(child))
                buttons.push_back(b);
        std::sort(buttons.begin(), buttons.end(),
                  [](Button* a, Button* b) { return platform::ui::tag(*a) < platform::ui::tag(*b); });
        return buttons;
    }
    // A column counts only while its container is a direct child of the screen's view. A container
    // that exists but was never added, or was taken out, reads as empty, which is what the cases
    // without right-hand buttons rely on.
    std::vector<Button*> shown(QWidget* container) const {
        return container != nullptr && container->parentWidget() == single_->view() ? column(container)
                                                                                    : std::vector<Button*>{};
    }
    std::vector<Button*> expect(std::initializer_list<ToolButton> which) const {
        std::vector<Button*> buttons;
        for (ToolButton b : which)
            buttons.push_back(single_->button(b));
        return buttons;
    }
};

// Opens one screen per slot of a six-tile group and compares both columns with what the device,
// its record and the tile's channel call for. The tiles sharing one PTZ camera differ in channel
// only, so a difference between their columns comes from the channel alone.
TEST_F(SingleScreen, ToolButtonsFollowTheDevice) {
    auto twoWay = cameraRecord("00:01");
    twoWay->TwoWay = true;
    auto ptz = cameraRecord("00:02");
    ptz->PTZCap = 0x4;
    // The outer list has one row per channel and channels count from 1: channel 1 reads the first
    // row, while channels 3 and 0 fall outside the two rows and so must lose the preset button.
    ptz->PTZPresets = devices::CameraInfo::StringTable{{"Gate", "", "Yard"}, {"P0"}};
    auto serverChannel = cameraRecord("00:03");
    // Set on purpose although no talk button is expected: the button's absence then comes from the
    // device being a video server, not from a record without two-way audio.
    serverChannel->TwoWay = true;
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {twoWay});
    addDevice(kCameraB, devices::ConnectionInfo::kCamera, 9, {ptz});
    addDevice(kServer, devices::ConnectionInfo::kVideoServer, 9, {serverChannel});
    // No record at all: a blank camera record stands in.
    setGroup(kGroup, {tile(kCamera, "00:01"), tile(kServer, "00:03"), tile(kCameraB, "00:02", 1),
                      tile(kCameraB, "00:02", 3), tile(kCameraB, "00:02", 0), tile("CAM0000000000009", "00:09")});
    struct Case {
        const char* name;
        int slot;
        std::vector<ToolButton> left;
        std::vector<ToolButton> right;
    };
    // The left and right lists must be written in ascending tag order, because column() sorts what
    // it finds by tag and the vectors are compared element by element.
    const Case cases[] = {
        {"camera with two-way audio shows talk", 0, {ToolButton::Snapshot, ToolButton::Talk}, {}},
        {"server channel: playback and never talk", 1, {ToolButton::Playback, ToolButton::Snapshot}, {}},
        {"PTZ camera, channel with presets",
         2,
         {ToolButton::PTZ, ToolButton::Snapshot},
         {ToolButton::PTZHome, ToolButton::PTZPreset}},
        {"channel beyond the preset lists", 3, {ToolButton::PTZ, ToolButton::Snapshot}, {ToolButton::PTZHome}},
        {"channel 0", 4, {ToolButton::PTZ, ToolButton::Snapshot}, {ToolButton::PTZHome}},
        {"device without a record", 5, {ToolButton::Snapshot}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleView& screen = open(c.slot, kGroup);
        std::vector<Button*> left;
        for (ToolButton b : c.left)
            left.push_back(screen.button(b));
        std::vector<Button*> right;
        for (ToolButton b : c.right)
            right.push_back(screen.button(b));
        EXPECT_EQ(shown(screen.buttonContainerView()), left);
        // Compared before the PTZ button is touched. The right column already has its buttons at
        // this point and is merely hidden, as the check further down shows.
        EXPECT_EQ(shown(screen.rightButtonContainerView()), right);
        // The left column is flush left and centred on the video; its buttons 48 points apart.
        const QRect column = screen.buttonContainerView()->geometry();
        EXPECT_EQ(column.left(), 0);
        // Two buttons, for example, must give a column exactly 96 high, so a stray gap or an empty
        // place left for a missing button fails here.
        EXPECT_EQ(column.height(), 48 * static_cast<int>(left.size()));
        // QRect::center() rounds to whole pixels, so two rectangles of different height can be
        // centred on each other and still differ by one.
        EXPECT_NEAR(column.center().y(), screen.backgroundView->geometry().center().y(), 1);
        // The cases with right-hand buttons are also the ones whose left column has the PTZ
        // button, so the click below has a visible target.
        if (!right.empty()) {
            EXPECT_TRUE(screen.rightButtonContainerView()->isHidden()) << "hidden until PTZ is selected";
            click(*screen.button(ToolButton::PTZ));
            EXPECT_TRUE(screen.button(ToolButton::PTZ)->isChecked());
            EXPECT_FALSE(screen.rightButtonContainerView()->isHidden());
            // QRect::right() is left + width - 1, hence the last column of the view and not its
            // width.
            EXPECT_EQ(screen.rightButtonContainerView()->geometry().right(),
                      screen.view()->width() - 1);  // flush right
            EXPECT_TRUE(screen.streamingView().isPTZGestureEnabled());
        }
        // Each case leaves its screen before the next one is opened, so PTZ mode selected here
        // does not carry over into the following case.
        nav_->popViewControllerAnimated(false);
        settle();
    }
}

// Checks a 4:3 picture in both orientations. In portrait the width decides: 320 wide gives 320 * 3
// / 4 = 240 high. In landscape the height decides, after the bar has been taken off.
TEST_F(SingleScreen, VideoAreaSpansTheShorterSide) {
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:01")});
    setGroup(kGroup, {tile(kCamera, "00:01")});
    SingleView& portrait = open(0, kGroup, {320, 568});
    EXPECT_EQ(portrait.backgroundView->geometry(), QRect(0, 0, 320, 240));
    EXPECT_EQ(portrait.streamingView().size(), QSize(320, 240));
    // The info view starts 20 below the video, which ends at 240.
    EXPECT_EQ(portrait.infoView->y(), 260);
    EXPECT_FALSE(portrait.infoView->isHidden());
    nav_->popViewControllerAnimated(false);
    settle();

    // In landscape the bar lies over the view's top and the picture below it, as tall as it can be.
    SingleView& landscape = open(0, kGroup, {568, 320}, {}, true);
    const QRect area = landscape.backgroundView->geometry();
    // The view is 320 high and the bar takes 44, which leaves 276 for the picture; 276 * 4 / 3 =
    // 368 is its width.
    EXPECT_NEAR(area.width(), 368, 1.0);
    EXPECT_EQ(area.height(), 276);
    EXPECT_EQ(area.top(), 44);
    // The centre is mapped up to the screen's view instead of being read from geometry(), which is
    // relative to the direct parent only. mapTo() needs the view to be an ancestor of the
    // background view.
    const QPoint centre = landscape.backgroundView->mapTo(landscape.view(), landscape.backgroundView->rect().center());
    EXPECT_NEAR(centre.x(), landscape.view()->width() / 2, 1);
    EXPECT_TRUE(landscape.infoView->isHidden());
    EXPECT_FALSE(landscape.infoViewLandscape->isHidden());
    // The settings button moved into the landscape strip.
    EXPECT_EQ(landscape.settingButton()->parentWidget(), landscape.infoViewLandscape.data());
}

// Walks through the delayed start with steps chosen on either side of the half second, and uses
// the start counter to tell one start from two that happen to leave the same state.
TEST_F(SingleScreen, TheStreamStartsHalfASecondAfterAppearingAndOnlyOnce) {
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:01")});
    setGroup(kGroup, {tile(kCamera, "00:01")});
    auto& center = platform::NotificationCenter::defaultCenter();

    SingleView& screen = open(0, kGroup);
    advance(0.4);
    // At 0.4 s the first delay has not run out yet.
    EXPECT_FALSE(screen.isStreamStarted());
    // Becoming active again within the half second: still one start.
    center.post("UIApplicationDidBecomeActiveNotification");
    // This brings the clock to 0.6 s, past the first deadline at 0.5 s. The stream must still be
    // off because becoming active at 0.4 s began the delay anew, moving the start to about 0.9 s.
    advance(0.2);
    EXPECT_FALSE(screen.isStreamStarted());
    // Now at 1.1 s, past the new deadline. A count of one shows that the first pending start was
    // replaced and did not fire as well.
    advance(0.5);
    EXPECT_TRUE(screen.isStreamStarted());
    EXPECT_EQ(screen.streamStarts(), 1);
    EXPECT_EQ(screen.streamingView().deviceID(), kCamera);
    EXPECT_TRUE(screen.streamingView().isAudioEnabled());

    // Resigning ends it; becoming active starts it again half a second later.
    center.post("UIApplicationWillResignActiveNotification");
    // Read without advancing the clock: resigning stops the stream at once, with no delay of its
    // own.
    EXPECT_FALSE(screen.isStreamStarted());
    center.post("UIApplicationDidBecomeActiveNotification");
    center.post("UIApplicationWillResignActiveNotification");  // and resigning at once drops that
    // Twice the delay, so a start left pending by the active notification would have shown itself
    // by now.
    advance(1.0);
    EXPECT_FALSE(screen.isStreamStarted());
    EXPECT_EQ(screen.streamStarts(), 1);
}

// Two ways for a screen to be gone before its stream is due: popped by the user during the delay,
// or told beforehand to pop itself as soon as it has appeared.
TEST_F(SingleScreen, LeavingBeforeTheDelayOrWithThePopFlagStartsNothing) {
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:01")});
    setGroup(kGroup, {tile(kCamera, "00:01")});

    std::weak_ptr<SingleView> left;
    {
        SingleView& screen = open(0, kGroup);
        advance(0.2);
        // The pop comes at 0.2 s, while the start is still pending. single_ keeps the popped
        // screen alive, so the reference can still be asked below whether a start got through.
        nav_->popViewControllerAnimated(false);
        left = single_;
        advance(1.0);
        EXPECT_EQ(screen.streamStarts(), 0);
        EXPECT_FALSE(screen.streamingView().wantsStream());
    }

    // The navigation stack is built by hand here because the pop flag has to be on the screen
    // before it is pushed. The plain root controller gives the pop something to return to.
    platform::ui::Window& w = makeWindow({320, 568});
    nav_ = std::make_shared<platform::ui::NavigationController>(std::make_shared<platform::ui::ViewController>());
    w.setRootViewController(nav_);
    single_ = std::make_shared<SingleView>(0, kGroup);
    single_->shouldPopViewControllerAfterAppear = true;
    nav_->pushViewController(single_, false);
    advance(1.0);
    // The one controller left is the root, so the screen did pop itself.
    EXPECT_EQ(nav_->viewControllers().size(), 1u) << "popped at once";
    EXPECT_EQ(single_->streamStarts(), 0);
}

// The group has a hole at slot 1 and the PTZ camera in slot 3, the last one. Starting there lets
// one screen cover PTZ mode, the wrap at the end, the wrap at the start and the skipped hole.
TEST_F(SingleScreen, SwipesMoveBetweenOccupiedSlotsUnlessZoomedOrInPTZMode) {
    auto ptz = cameraRecord("00:03");
    ptz->PTZCap = 0x4;
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:01")});
    addDevice(kCameraB, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:02")});
    addDevice(kCameraC, devices::ConnectionInfo::kCamera, 9, {ptz});
    setGroup(kGroup, {tile(kCamera, "00:01"), nullptr, tile(kCameraB, "00:02"), tile(kCameraC, "00:03")});
    setGroup("Alone", {nullptr, tile(kCamera, "00:01")});

    SingleView& screen = open(3, kGroup);
    advance(0.6);
    // Works on single_ and not on a captured screen, so the same helper serves the second screen
    // opened at the end. The stroke runs 150 points horizontally, and only recognizers of the
    // wanted direction receive it.
    auto swipe = [&](platform::ui::SwipeGestureRecognizer::Direction direction) {
        for (auto* r : single_->streamingView().swipeRecognizers())
            if (r->direction() == direction)
                r->injectStroke(
                    direction == platform::ui::SwipeGestureRecognizer::kLeft ? QPointF(200, 100) : QPointF(50, 100),
                    direction == platform::ui::SwipeGestureRecognizer::kLeft ? QPointF(50, 100) : QPointF(200, 100));
        settle();
    };
    using Swipe = platform::ui::SwipeGestureRecognizer;

    // In PTZ mode a swipe moves the camera, not the slot.
    click(*screen.button(ToolButton::PTZ));
    swipe(Swipe::kLeft);
    EXPECT_EQ(screen.currentIndex(), 3);
    // Leaves PTZ mode again; otherwise the next check could pass because of PTZ mode and say
    // nothing about zoom.
    click(*screen.button(ToolButton::PTZ));

    // Zoomed (the PIP shown): the slot stays.
    screen.showPIP();
    swipe(Swipe::kLeft);
    EXPECT_EQ(screen.currentIndex(), 3);
    // With the PIP hidden and PTZ mode off, the same swipe that was refused twice must now work.
    screen.hidePIP();

    swipe(Swipe::kLeft);  // the last occupied slot wraps to the first
    // From slot 3 the search runs past the end to slot 0.
    EXPECT_EQ(screen.currentIndex(), 0);
    EXPECT_EQ(screen.viewCellSetting().deviceID, kCamera);
    // The slot index, the screen's copy of the tile and the streaming view must all move together;
    // a view left on the old device would show the wrong camera under the new slot.
    EXPECT_EQ(screen.streamingView().deviceID(), kCamera);
    EXPECT_EQ(screen.transitionsPlayed(), 1);
    EXPECT_TRUE(screen.isStreamStarted());
    swipe(Swipe::kRight);  // and back past the first
    EXPECT_EQ(screen.currentIndex(), 3);
    swipe(Swipe::kRight);
    EXPECT_EQ(screen.currentIndex(), 2);  // the hole is skipped next
    // Three swipes changed the slot (3 to 0, 0 to 3, 3 to 2) and each played one transition. The
    // two refused swipes played none.
    EXPECT_EQ(screen.transitionsPlayed(), 3);
    nav_->popViewControllerAnimated(false);
    settle();

    SingleView& alone = open(1, "Alone");
    swipe(Swipe::kLeft);
    // With a single occupied slot the search comes back to where it began, which must count as no
    // move: same index and no transition.
    EXPECT_EQ(alone.currentIndex(), 1);
    EXPECT_EQ(alone.transitionsPlayed(), 0);
}

class TalkProbe {
public:
    StandInTalk* talk = nullptr;
    SingleViewServices services() {
        SingleViewServices s;
        s.makeTalk = [this](TalkDelegate* d) {
            auto controller = std::make_unique<StandInTalk>(d);
            controller->setAnswersInitFail(false);
            talk = controller.get();
            return controller;
        };
        return s;
    }
};

// Runs one screen through a script of taps and callbacks, checking the state, the button, both
// indicator images and the alert after each step.
TEST_F(SingleScreen, TalkMovesThroughItsStatesOnTheControllersCallbacks) {
    auto camera = cameraRecord("00:01");
    camera->TwoWay = true;
    // Set so that the port handed to the controller can be recognised at the end of the test.
    camera->SIPPort = 5070;
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {camera});
    setGroup(kGroup, {tile(kCamera, "00:01")});
    TalkProbe probe;
    SingleView& screen = open(0, kGroup, {320, 568}, probe.services());
    // Non-null already here, before a tap: the screen asks for its talk controller while opening,
    // not when the first call is made.
    ASSERT_NE(probe.talk, nullptr);
    Button* talk = screen.button(ToolButton::Talk);

    // What the window shows where the button is: after every failure it must look as it does
    // before the first tap (not faded, not gone), once the alert is answered.
    auto drawnButton = [&] {
        // The window is grabbed, not the button, so an image lying over the button or an alert
        // still on screen shows up in the comparison as well.
        QWidget* window = talk->window();
        return window->grab(QRect(talk->mapTo(window, QPoint(0, 0)), talk->size())).toImage();
    };
    // Has to be taken before the first step, since it is the reference for each later return to
    // idle.
    const QImage idleLook = drawnButton();

    // `alert`: the message the step must show (one alert, answered before the next step), or
    // nothing when the user needs no message: the call is up, or the user ended it already.
    struct Step {
        const char* name;
        std::function<void()> act;
        TalkState state;
        const char* alert;
    };
    // The steps build on one another: each starts in the state the one before left, so they cannot
    // be reordered or dropped singly. A late callback for a call the user already ended must
    // change nothing, because the user would otherwise get an alert for something they did
    // themselves.
    const Step steps[] = {
        {"tap: connecting", [&] { click(*talk); }, TalkState::Connecting, nullptr},
        {"connected: talking", [&] { probe.talk->raiseConnected(); }, TalkState::Talking, nullptr},
        {"camera hangs up: idle", [&] { probe.talk->raiseDisconnected(); }, TalkState::Idle, "talk_call_ended"},
        {"tap again", [&] { click(*talk); }, TalkState::Connecting, nullptr},
        {"authentication refused: idle", [&] { probe.talk->raiseAuthFail(); }, TalkState::Idle,
         "talk_authorization_failed"},
        {"tap", [&] { click(*talk); }, TalkState::Connecting, nullptr},
        {"connect failure: idle", [&] { probe.talk->raiseConnectFail(); }, TalkState::Idle, "talk_connection_failed"},
        {"tap", [&] { click(*talk); }, TalkState::Connecting, nullptr},
        {"audio session failure: idle", [&] { probe.talk->raiseInitFail(); }, TalkState::Idle,
         "talk_audio_not_available"},
        {"tap", [&] { click(*talk); }, TalkState::Connecting, nullptr},
        {"no microphone: idle", [&] { probe.talk->raiseNoMicrophone(); }, TalkState::Idle, "talk_no_microphone"},
        {"tap", [&] { click(*talk); }, TalkState::Connecting, nullptr},
        {"second tap while connecting: idle at once", [&] { click(*talk); }, TalkState::Idle, nullptr},
        {"the cancelled call's failure arrives late", [&] { probe.talk->raiseConnectFail(); }, TalkState::Idle,
         nullptr},
        {"tap", [&] { click(*talk); }, TalkState::Connecting, nullptr},
        {"connected", [&] { probe.talk->raiseConnected(); }, TalkState::Talking, nullptr},
        {"tap while talking: idle", [&] { click(*talk); }, TalkState::Idle, nullptr},
        {"the hang-up is confirmed", [&] { probe.talk->raiseDisconnected(); }, TalkState::Idle, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int alertsBefore = screen.alertsShown();
        s.act();
        advance(0.3);
        EXPECT_EQ(screen.talkState(), s.state);
        EXPECT_EQ(talk->isChecked(), s.state == TalkState::Talking);
        // The two images exclude each other: the ring shows while connecting, the indicator while
        // talking, and neither in idle.
        EXPECT_EQ(screen.talkConnectingImageView()->isHidden(), s.state != TalkState::Connecting);
        EXPECT_EQ(screen.talkOnlineImageView()->isHidden(), s.state != TalkState::Talking);
        // Connecting fades the button to 0.3 but does not hide it, so the user can still see it
        // and tap again to cancel.
        EXPECT_NEAR(platform::ui::alpha(*talk), s.state == TalkState::Connecting ? 0.3 : 1.0, 0.01);
        EXPECT_TRUE(talk->isVisible());
        if (s.alert == nullptr) {
            EXPECT_EQ(screen.alertsShown(), alertsBefore) << screen.lastAlertMessage().toStdString();
        } else {
            EXPECT_EQ(screen.alertsShown(), alertsBefore + 1);
            EXPECT_EQ(screen.lastAlertMessage(), s.alert);
            // Stops the test if there is no alert, because the next line dereferences it.
            ASSERT_NE(screen.lastAlert(), nullptr);
            screen.lastAlert()->firstButtonDidTouch();
            // Gives the answered alert time to go away. It would otherwise still be in the window
            // grab below and fail the comparison with the idle look.
            advance(1.0);
        }
        if (s.state == TalkState::Idle) {
            EXPECT_EQ(drawnButton(), idleLook) << "the idle button is not drawn as before the first tap";
        }
    }
    // Nine taps are made in the script: seven begin a call and two end one. The ending taps must
    // not count as starts.
    EXPECT_EQ(probe.talk->starts(), 7);
    EXPECT_EQ(probe.talk->target().ip, "127.0.0.1");
    EXPECT_EQ(probe.talk->target().port, 5070);
    EXPECT_EQ(probe.talk->target().mac, "00:01");
    EXPECT_EQ(probe.talk->target().username, "admin");
    // The connecting ring and the talking indicator play the pictures drawn for them.
    EXPECT_EQ(screen.talkConnectingImageView()->animationImages().size(), 79u);
    EXPECT_EQ(screen.talkOnlineImageView()->animationImages().size(), 8u);
}

// First the refusal when the device's connection record is gone, then the path where the
// controller itself reports that audio cannot be set up.
TEST_F(SingleScreen, TalkNeedsAConnectionRecord) {
    auto camera = cameraRecord("00:01");
    camera->TwoWay = true;
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {camera});
    setGroup(kGroup, {tile(kCamera, "00:01")});
    TalkProbe probe;
    SingleView& screen = open(0, kGroup, {320, 568}, probe.services());
    // Removed only after the screen has opened, so the record is missing at the moment of the tap
    // and not during layout.
    ASSERT_TRUE(devices::ConnectionInfoManager::removeConnectionInfoForDeviceID(kCamera));
    screen.talkButtonDidTouch();
    advance(0.3);
    // The controller is never started: the refusal happens in the screen, before a target could be
    // put together.
    EXPECT_EQ(probe.talk->starts(), 0);
    EXPECT_EQ(screen.talkState(), TalkState::Idle);
    EXPECT_EQ(screen.lastAlertMessage(), "talk_connection_failed") << "the refusal was silent";

    // The default talk stand-in answers that no audio session can be set up.
    nav_->popViewControllerAnimated(false);
    settle();
    // Puts back the connection record removed above; without it the second half would end in the
    // refusal again and never reach the controller.
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {camera});
    SingleView& plain = open(0, kGroup);
    plain.talkButtonDidTouch();
    // Connecting is seen first and idle only after the clock moves, so the failure arrives later
    // and not from within the tap.
    EXPECT_EQ(plain.talkState(), TalkState::Connecting);
    advance(0.3);
    EXPECT_EQ(plain.talkState(), TalkState::Idle);
}

// The first part compares the stream rows for three channels of one camera; the second picks a row
// and follows the choice into the stored layout and the running stream.
TEST_F(SingleScreen, SettingsRowsAndAChosenStreamStoredAndRestarted) {
    auto camera = cameraRecord("00:01");
    camera->NStream = 3;
    camera->NCh = 3;
    // Two rows for three channels give three outcomes. Channel 1 has names and lists them, channel
    // 2 has an empty row and falls back to numbered names, one for each of the three streams in
    // NStream, and channel 3 has no row and lists nothing.
    camera->Resolutions = devices::CameraInfo::StringTable{{"1920x1080", "640x360"}, {}};
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {camera});
    setGroup(kGroup, {tile(kCamera, "00:01", 1), tile(kCamera, "00:01", 2), tile(kCamera, "00:01", 3)});
    struct Case {
        int slot;
        QStringList rows;
    } cases[] = {
        {0, {"1920x1080", "640x360"}},
        {1, {"Stream 1", "Stream 2", "Stream 3"}},
        {2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        SingleView& screen = open(c.slot, kGroup);
        screen.settingButtonDidTouch();
        ASSERT_NE(screen.settingPopoverController(), nullptr);
        auto* settings = dynamic_cast<StandInSettings*>(screen.settingPopoverController()->contentViewController());
        ASSERT_NE(settings, nullptr);
        QStringList rows;
        for (int i = 0; i < settings->streamList()->count(); ++i)
            rows << settings->streamList()->item(i)->text();
        EXPECT_EQ(rows, c.rows);
        EXPECT_TRUE(screen.settingButton()->isChecked());
        screen.settingButtonDidTouch();  // a second tap closes it
        // Closing with the button keeps the popover controller, so it can still be asked whether
        // it is visible. After a touch outside the popover the reference is null instead.
        EXPECT_FALSE(screen.settingPopoverController()->isPopoverVisible());
        EXPECT_FALSE(screen.settingButton()->isChecked());
        nav_->popViewControllerAnimated(false);
        settle();
    }

    SingleView& screen = open(0, kGroup);
    advance(0.6);
    // A known count to start from: the delayed first start must be over, or the restart below
    // could not be told from it.
    ASSERT_EQ(screen.streamStarts(), 1);
    screen.settingButtonDidTouch();
    auto* settings = dynamic_cast<StandInSettings*>(screen.settingPopoverController()->contentViewController());
    // Rows count from 0 and streams from 1, so row 1 becomes stream 2 in the checks below.
    settings->chooseStreamRow(1);
    // Read back from the layout manager and not from the screen, which shows that the choice was
    // stored.
    EXPECT_EQ(LayoutSettingManager::viewCellSettingAtIndex(0, kGroup)->preferedStreamIndex, 2);
    // No time passes after the choice, so this restart does not wait out the half second used on
    // appearing.
    EXPECT_EQ(screen.streamStarts(), 2);
    EXPECT_EQ(screen.streamingView().stream(), 2);
    EXPECT_FALSE(screen.settingPopoverController()->isPopoverVisible());
    EXPECT_FALSE(screen.settingButton()->isChecked());
}

// Each case opens the popover, posts one result and checks whether it was silent or led to an
// alert with the popover closed.
TEST_F(SingleScreen, OutputResultsAsATable) {
    auto camera = cameraRecord("00:01");
    camera->NDo = 2;
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {camera});
    setGroup(kGroup, {tile(kCamera, "00:01")});
    SingleView& screen = open(0, kGroup);
    auto& center = platform::NotificationCenter::defaultCenter();
    // The address of the shared collector is passed as the sender for both the camera and the
    // server notification.
    const void* collector = &devices::BatchCameraInfoCollector::sharedObject();
    auto info = [](platform::Value status, const std::string& device = kCamera) {
        platform::Dictionary d;
        d.set("DeviceID", platform::Value(device));
        d.set("Status", std::move(status));
        return d;
    };
    struct Case {
        const char* name;
        const char* notification;
        platform::Dictionary userInfo;
        const char* message;  // nullptr: no alert
    };
    // The device is matched first: a foreign device or an empty dictionary is ignored. For the
    // screen's own device, 200 is silent, 401 and 80260004 ask for authorization, and the other
    // values, even one that is not a number, count as a failed connection.
    const Case cases[] = {
        {"200: silent", "SetCameraDOCompletedNotification", info(200), nullptr},
        {"401", "SetCameraDOCompletedNotification", info(401), "obtain_authorization_before_setting_do"},
        {"server refusal", "SetServerDOCompletedNotification", info(std::int64_t{80260004}),
         "obtain_authorization_before_setting_do"},
        {"500", "SetCameraDOCompletedNotification", info(500), "failed_connecting_to_device"},
        {"transport failure", "SetServerDOCompletedNotification", info(0), "failed_connecting_to_device"},
        {"another device", "SetCameraDOCompletedNotification", info(401, kCameraB), nullptr},
        {"no user info", "SetCameraDOCompletedNotification", platform::Dictionary{}, nullptr},
        {"status of the wrong type", "SetCameraDOCompletedNotification", info(platform::Array{}),
         "failed_connecting_to_device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen.settingButtonDidTouch();
        ASSERT_TRUE(screen.settingPopoverController()->isPopoverVisible());
        const int before = screen.alertsShown();
        center.post(c.notification, collector, c.userInfo);
        settle();
        // A silent result must leave the popover open, so the test closes it itself; otherwise the
        // tap at the start of the next case would close it and not open it.
        if (c.message == nullptr) {
            EXPECT_EQ(screen.alertsShown(), before);
            EXPECT_TRUE(screen.settingPopoverController()->isPopoverVisible());
            screen.settingButtonDidTouch();
        } else {
            EXPECT_EQ(screen.alertsShown(), before + 1);
            EXPECT_EQ(screen.lastAlertMessage(), c.message);
            EXPECT_FALSE(screen.settingPopoverController()->isPopoverVisible()) << "closed first";
            EXPECT_FALSE(screen.settingButton()->isChecked());
            if (screen.lastAlert() != nullptr)
                screen.lastAlert()->dismiss();
        }
        advance(0.5);
    }
}

// Reported output states must reach the settings table while the reporting camera is shown, and
// must be dropped when the screen moves to another camera.
TEST_F(SingleScreen, OutputStatesBelongToTheDeviceThatReportedThem) {
    auto camera = cameraRecord("00:01");
    camera->NDo = 2;
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {camera});
    addDevice(kCameraB, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:02")});
    setGroup(kGroup, {tile(kCamera, "00:01"), tile(kCameraB, "00:02")});
    SingleView& screen = open(0, kGroup);
    advance(0.6);
    screen.settingButtonDidTouch();
    auto* settings = dynamic_cast<StandInSettings*>(screen.settingPopoverController()->contentViewController());
    // Noted after the popover is open, so that loading the table on opening is not mistaken for
    // the reload caused by the notification.
    const int reloads = settings->doTableReloads();
    platform::Dictionary states;
    // The key is the output's index as an integer. Only output 1 is reported; output 0 is left out
    // to show that an unreported output reads as 0.
    states.set(std::int64_t{1}, platform::Value(1));
    platform::NotificationCenter::defaultCenter().post("DOStatusUpdateNotification", nullptr, states);
    settle();
    EXPECT_EQ(screen.statusOfDO(1), 1);
    EXPECT_EQ(screen.statusOfDO(0), 0);
    EXPECT_EQ(settings->doTableReloads(), reloads + 1);
    EXPECT_EQ(settings->doTableView()->item(1)->checkState(), Qt::Checked);

    screen.settingButtonDidTouch();
    ASSERT_TRUE(screen.nextChannal());
    // The whole set is gone, not merely zeroed, and output 1, which was on a moment ago, reads 0
    // for the new camera.
    EXPECT_FALSE(screen.doStatusInfo().has_value()) << "the next camera shows no states of the last";
    EXPECT_EQ(screen.statusOfDO(1), 0);
}

// While the popover is open a shield takes the touches. Touching the settings button through it
// only closes the popover; touching another button closes it and then runs that button after a
// short delay.
TEST_F(SingleScreen, ATouchOutsideTheSettingsPopoverReplaysOnlyOtherButtons) {
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:01")});
    setGroup(kGroup, {tile(kCamera, "00:01")});
    SingleView& screen = open(0, kGroup);

    screen.settingButtonDidTouch();
    ASSERT_TRUE(screen.settingPopoverController()->isPopoverVisible());
    QWidget* shield = shieldOf(*screen.settingPopoverController());
    ASSERT_NE(shield, nullptr);
    // The button's position is converted from window to shield coordinates because the click goes
    // to the shield, not to the button beneath it.
    click(*shield, shield->mapFrom(window_, windowPointOf(*screen.settingButton())));
    EXPECT_EQ(screen.settingPopoverController(), nullptr) << "closed by the touch: the reference goes";
    EXPECT_FALSE(screen.settingButton()->isChecked());
    // Longer than the replay delay, so a replayed touch on the settings button would have opened a
    // new popover by now.
    advance(0.5);
    EXPECT_EQ(screen.settingPopoverController(), nullptr) << "the opening button's touch only closes";

    screen.settingButtonDidTouch();
    // Fetched again, since the first popover controller was let go and this tap made a new one
    // with its own shield.
    shield = shieldOf(*screen.settingPopoverController());
    const int alerts = screen.alertsShown();
    click(*shield, shield->mapFrom(window_, windowPointOf(*screen.button(ToolButton::Snapshot))));
    EXPECT_EQ(screen.settingPopoverController(), nullptr);
    EXPECT_TRUE(screen.button(ToolButton::Snapshot)->isDown()) << "highlighted until the replay";
    // 0.2 s is short of the 0.25 s delay, so nothing may have run yet; the next 0.1 s brings it to
    // 0.3 s and past it.
    advance(0.2);
    EXPECT_EQ(screen.alertsShown(), alerts);
    advance(0.1);
    EXPECT_FALSE(screen.button(ToolButton::Snapshot)->isDown());
    EXPECT_EQ(screen.alertsShown(), alerts + 1) << "the snapshot ran 0.25 s later";
    // Nothing is streaming, so this alert is the visible proof that the snapshot action ran.
    EXPECT_EQ(screen.lastAlertMessage(), "snapshot_is_not_available");
}

TEST_F(SingleScreen, SnapshotWhileNotStreamingShowsTheAlertAndSavesNothing) {
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:01")});
    setGroup(kGroup, {tile(kCamera, "00:01")});
    int shutters = 0;
    SingleViewServices services;
    // Captures the counter by reference, so the counter has to outlive each copy of the services
    // the screen may use.
    services.playShutter = [&] { ++shutters; };
    SingleView& screen = open(0, kGroup, {320, 568}, services);
    advance(0.6);
    // A precondition, not a result: were the view streaming, the snapshot could succeed and the
    // checks below would test something else.
    ASSERT_NE(screen.streamingView().status(), live::kStreamingStreaming);
    click(*screen.button(ToolButton::Snapshot));
    advance(0.5);
    EXPECT_EQ(screen.lastAlertMessage(), "snapshot_is_not_available");
    EXPECT_EQ(shutters, 0);
    const auto pictures = home_.root() / "pictures";
    EXPECT_TRUE(!std::filesystem::exists(pictures) || std::filesystem::is_empty(pictures / "Orvisto") ||
                !std::filesystem::exists(pictures / "Orvisto"));
}

// When the type reported by the stream differs from the tile's, the tile's wins, and switching to
// it ends PTZ mode. When both agree, the notification must leave PTZ mode alone.
TEST_F(SingleScreen, FisheyeNotificationsKeepTheTilesViewType) {
    auto camera = cameraRecord("00:01");
    camera->PTZCap = 0x4;
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {camera});
    // The stream reports view type 0 until a fisheye stream says otherwise.
    setGroup(kGroup, {tile(kCamera, "00:01", 1, 1, 0), tile(kCamera, "00:01", 1, 1, 1)});
    auto& center = platform::NotificationCenter::defaultCenter();
    struct Case {
        const char* name;
        int slot;
        bool changes;
    } cases[] = {{"the tile's own type: nothing changes", 0, false}, {"another type: the tile's wins", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleView& screen = open(c.slot, kGroup);
        // PTZ mode is entered first so that there is something to lose: the case with a change is
        // recognised by the button and the gesture being switched off.
        click(*screen.button(ToolButton::PTZ));
        ASSERT_TRUE(screen.button(ToolButton::PTZ)->isChecked());
        center.post("FisheyeDewrapTypeUpdateNotification", nullptr);
        settle();
        EXPECT_EQ(screen.button(ToolButton::PTZ)->isChecked(), !c.changes);
        // The two gestures trade places: PTZ gestures stay on when nothing changes, and PIP
        // gestures take over when the view type does.
        EXPECT_EQ(screen.streamingView().isPTZGestureEnabled(), !c.changes);
        EXPECT_EQ(screen.streamingView().isPIPGestureEnabled(), c.changes);
        nav_->popViewControllerAnimated(false);
        settle();
    }

    // An out-of-range choice keeps the tile's type, stores the tile again, closes the PIP and
    // leaves PTZ mode.
    SingleView& screen = open(1, kGroup);
    // Puts type 2 into storage while the open screen still holds type 1. Only then does reading 1
    // back further down prove that the tile was written again, and not just left as it was.
    ASSERT_EQ(LayoutSettingManager::setViewCellSetting(tile(kCamera, "00:01", 1, 1, 2), 1, kGroup),
              livelayout::LayoutStatus::Ok);
    click(*screen.button(ToolButton::PTZ));
    ASSERT_TRUE(screen.streamingView().isPTZGestureEnabled());
    // Shown first, so that finding it hidden afterwards is an effect of the call and not the
    // initial state.
    screen.showPIP();
    // 5 is out of range, so the type stays at the screen's own 1.
    screen.dewarpTypeChanged(5);
    EXPECT_EQ(screen.viewCellSetting().fishEyeViewType, 1);
    EXPECT_EQ(LayoutSettingManager::viewCellSettingAtIndex(1, kGroup)->fishEyeViewType, 1);
    EXPECT_TRUE(screen.isPIPHidden());
    EXPECT_FALSE(screen.button(ToolButton::PTZ)->isChecked());
    EXPECT_FALSE(screen.streamingView().isPTZGestureEnabled());

    screen.dewarpTypeChanged(2);  // a real choice is stored
    EXPECT_EQ(LayoutSettingManager::viewCellSettingAtIndex(1, kGroup)->fishEyeViewType, 2);
}

// Posts results that differ from the right one in a single respect (device, sender, channel or
// kind) and checks that only the fully matching one has an effect.
TEST_F(SingleScreen, CollectionResultsReloadTheRecordOrTellTheWaitingUser) {
    addDevice(kCamera, devices::ConnectionInfo::kCamera, 9, {cameraRecord("00:01")});
    addDevice(kServer, devices::ConnectionInfo::kVideoServer, 9, {cameraRecord("00:03")});
    setGroup(kGroup, {tile(kCamera, "00:01"), tile(kServer, "00:03")});
    auto& center = platform::NotificationCenter::defaultCenter();
    const void* cameras = &devices::BatchCameraInfoCollector::sharedObject();
    const void* servers = &devices::BatchServerInfoCollector::sharedObject();
    // The MAC is optional because a camera's result is matched by device alone, while a server's
    // must also name the channel.
    auto result = [](const char* device, std::int64_t status, const char* mac = nullptr) {
        platform::Dictionary d;
        d.set("DeviceID", platform::Value(std::string(device)));
        d.set("Status", platform::Value(status));
        if (mac != nullptr)
            d.set("MAC", platform::Value(std::string(mac)));
        return d;
    };

    SingleView& screen = open(0, kGroup);
    // Whether the talk button is up is read from its parent: it sits in the left column only when
    // the device can talk. It must start outside, or its arrival below would prove nothing.
    ASSERT_NE(screen.button(ToolButton::Talk)->parentWidget(), screen.buttonContainerView());
    // The camera now reports two-way audio: a result for another device changes nothing, one for
    // this device reloads the record and puts the talk button up.
    auto fresh = cameraRecord("00:01");
    fresh->TwoWay = true;
    fresh->RefName = "Gate";
    // Replacing the stored record does not update the open screen by itself; the screen picks it
    // up on a matching collection result.
    setRecords(kCamera, devices::ConnectionInfo::kCamera, {fresh});
    center.post("CameraInfoCollectCompletedNotification", cameras, result(kCameraB, 200));
    settle();
    EXPECT_NE(screen.button(ToolButton::Talk)->parentWidget(), screen.buttonContainerView());
    center.post("CameraInfoCollectCompletedNotification", nullptr, result(kCamera, 200));  // not the collector
    settle();
    EXPECT_NE(screen.button(ToolButton::Talk)->parentWidget(), screen.buttonContainerView());
    // An empty result is posted just before the valid one, so the checks below also show that it
    // did not disturb the screen.
    center.post("CameraInfoCollectCompletedNotification", cameras, platform::Dictionary{});
    center.post("CameraInfoCollectCompletedNotification", cameras, result(kCamera, 200));
    settle();
    EXPECT_EQ(screen.button(ToolButton::Talk)->parentWidget(), screen.buttonContainerView());
    // The title follows the reloaded record's RefName, so the whole record was taken over and not
    // only the audio flag.
    EXPECT_EQ(screen.title(), "Gate");

    // A failure tells the user only while the progress overlay is up.
    center.post("CameraInfoCollectCompletedNotification", cameras, result(kCamera, 500));
    settle();
    // The same failure as the one posted below, but with no overlay up: nobody is waiting, so no
    // alert.
    EXPECT_EQ(screen.alertsShown(), 0);
    center.post("ProgressOverlayWillAppearNotification");
    center.post("CameraInfoCollectCompletedNotification", cameras, result(kCamera, 500));
    settle();
    EXPECT_EQ(screen.alertsShown(), 1);
    EXPECT_EQ(screen.lastAlertMessage(), "failed_connecting_to_device");
    nav_->popViewControllerAnimated(false);
    advance(2.5);

    // A server's results must name the channel too; a failed preset result is silent.
    SingleView& server = open(1, kGroup);
    center.post("ProgressOverlayWillAppearNotification");
    // Right server, wrong channel (00:04, while the tile shows 00:03). The next post has the right
    // channel but reports presets. Both must stay silent although the overlay is up.
    center.post("RefreshServerNodeCompletedNotification", servers, result(kServer, 500, "00:04"));
    center.post("ServerPresetCollectCompletedNotification", servers, result(kServer, 500, "00:03"));
    settle();
    EXPECT_EQ(server.alertsShown(), 0);
    // The same kind of notification as the silent one above, now with the tile's own channel, so
    // the earlier silence was due to the MAC.
    center.post("RefreshServerNodeCompletedNotification", servers, result(kServer, 401, "00:03"));
    settle();
    EXPECT_EQ(server.alertsShown(), 1);
}

}  // namespace
// A word drawn as a button's picture (the PTZ preset button's) stays whole inside it: the ink
// keeps clear of the picture's left and right edges, where a cut word would touch them.
TEST(SingleArt, AWordPictureKeepsTheWholeWordInside) {
    // Words of different length, because a picture size that suits a short word may cut a longer
    // one.
    for (const char* word : {"PRESET", "Presets", "OK"}) {
        SCOPED_TRACE(word);
        const QImage picture = art::textImage(QString::fromLatin1(word), 10, Qt::white, QSize(48, 48));
        // Both bounds start outside the picture on the wrong side of each other, so a picture
        // without ink leaves right below left and is caught before the edge checks.
        int left = picture.width();
        int right = -1;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // Even the faintest antialiased pixel counts as ink, which makes the edge checks
                // as strict as they can be.
                if (qAlpha(picture.pixel(x, y)) > 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        ASSERT_GE(right, left) << "nothing drawn";
        // In a picture 48 pixels wide, the ink may occupy columns 1 to 46 at most; column 0 or 47
        // would mean the word reaches an edge.
        EXPECT_GT(left, 0);
        EXPECT_LT(right, picture.width() - 1);
        // Keeps the edge checks from being met by shrinking the word until it can no longer be
        // read.
        EXPECT_GT(right - left, 10) << "still a legible size";
    }
}

}  // namespace livesingle::test
