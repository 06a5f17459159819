// The single-camera screen's decisions without a widget: the tool buttons for each kind of
// device and fisheye state, the video area, the stream and transport asked for, the model text,
// the PIP maths, talk taps, the settings popover's rows and the digital-output verdicts.
#include "SingleRules.h"

#include "CameraInfo.h"

#include <gtest/gtest.h>

namespace livesingle {
namespace {

using Buttons = std::vector<ToolButton>;
constexpr auto PTZ = ToolButton::PTZ;
constexpr auto Home = ToolButton::PTZHome;
constexpr auto Preset = ToolButton::PTZPreset;
constexpr auto Playback = ToolButton::Playback;
constexpr auto Snapshot = ToolButton::Snapshot;
constexpr auto Talk = ToolButton::Talk;

TEST(SingleToolbar, ButtonsFollowTheDeviceAndTheFisheyeState) {
    struct Case {
        const char* name;
        ToolbarInputs in;
        Buttons left;
        Buttons right;
        bool rightVisible;
        bool fisheye;
    };
    // Starts from default inputs and lets the row change what it needs, so a row shows just the
    // fields its result depends on. The first row changes nothing and so pins the defaults: a
    // plain camera with a snapshot button.
    auto in = [](auto&& set) {
        ToolbarInputs i;
        set(i);
        return i;
    };
    // The button lists are compared as vectors, so their order counts as well as their content:
    // PTZ stands before Snapshot and Talk after it.
    const Case cases[] = {
        {"plain camera", in([](auto&) {}), {Snapshot}, {}, false, false},
        {"server channel with two-way flag: playback, never talk",
         in([](auto& i) {
             i.deviceType = kDeviceTypeServer;
             // The same flag gives a camera its Talk button in the next row, so the device type
             // must be looked at before the flag.
             i.twoWayAudio = true;
         }),
         {Playback, Snapshot},
         {},
         false,
         false},
        {"camera with two-way audio", in([](auto& i) { i.twoWayAudio = true; }), {Snapshot, Talk}, {}, false, false},
        {"PTZ camera without presets: home only, column hidden",
         in([](auto& i) { i.ptzSupported = true; }),
         {PTZ, Snapshot},
         {Home},
         false,
         false},
        {"PTZ selected shows the column",
         in([](auto& i) {
             i.ptzSupported = true;
             // Selecting PTZ changes the visibility of the right column and not its content: the
             // buttons are those of the row above.
             i.ptzSelected = true;
         }),
         {PTZ, Snapshot},
         {Home},
         true,
         false},
        {"PTZ camera with presets",
         in([](auto& i) {
             i.ptzSupported = true;
             // Presets add a button below Home but do not show the column, which still waits for
             // PTZ to be selected.
             i.channelHasPresets = true;
         }),
         {PTZ, Snapshot},
         {Home, Preset},
         false,
         false},
        {"three at most on the left",
         in([](auto& i) {
             i.ptzSupported = true;
             i.twoWayAudio = true;
         }),
         {PTZ, Snapshot, Talk},
         {Home},
         false,
         false},
        {"dewarp type 3: no PTZ or PIP",
         in([](auto& i) {
             i.dewarping = true;
             // View type 2 and PTZ support would each give a PTZ button elsewhere in this table.
             // Type 3 overrides both and also keeps fisheye mode off, although dewarping is set.
             i.dewarpType = 3;
             i.ptzSupported = true;
             i.viewType = 2;
         }),
         {Snapshot},
         {},
         false,
         false},
        {"view type 0: no PIP button",
         in([](auto& i) {
             i.dewarping = true;
             i.viewType = 0;
             i.mountType = 1;
         }),
         {Snapshot},
         {},
         false,
         true},
        {"view type 1 mount 0: no PIP button",
         in([](auto& i) {
             i.dewarping = true;
             i.viewType = 1;
             // This row and the next differ in the mount type alone: 0 gives no button and 2 gives
             // one.
             i.mountType = 0;
         }),
         {Snapshot},
         {},
         false,
         true},
        {"view type 1 mount 2: PIP button",
         in([](auto& i) {
             i.dewarping = true;
             i.viewType = 1;
             i.mountType = 2;
         }),
         {PTZ, Snapshot},
         {},
         false,
         true},
        {"view type 2 whatever the mount; no right column while dewarping",
         in([](auto& i) {
             i.dewarping = true;
             i.viewType = 2;
             // While dewarping, the button on the left comes from the view type. PTZ support is
             // set here to show that it does not bring Home back on the right.
             i.ptzSupported = true;
         }),
         {PTZ, Snapshot},
         {},
         false,
         true},
        {"another device type: snapshot only",
         in([](auto& i) {
             i.deviceType = 7;
             i.twoWayAudio = true;
         }),
         {Snapshot},
         {},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolbarPlan bar = toolbarFor(c.in);
        EXPECT_EQ(bar.left, c.left);
        EXPECT_EQ(bar.right, c.right);
        EXPECT_EQ(bar.rightColumnVisible, c.rightVisible);
        EXPECT_EQ(bar.fisheyeMode, c.fisheye);
        // Checks the limit on every row, so a new row that expects four buttons fails even if
        // toolbarFor agrees with it.
        EXPECT_LE(bar.left.size(), 3u);
    }
}

TEST(SingleToolbar, PresetsNeedANonEmptyListAtTheChannel) {
    devices::CameraInfo camera;
    // The outer list has one entry per channel: channel 1 reads the first, with three names, and
    // channel 2 the second, which is empty.
    camera.PTZPresets = devices::CameraInfo::StringTable{{"Gate", "", "Yard"}, {}};
    // Channels count from 1, so 0 and -1 lie before the table and 3 and 1000 past its two entries;
    // each must answer false without reading outside it.
    struct Case {
        std::int64_t channel;
        bool presets;
    } cases[] = {{1, true}, {2, false}, {3, false}, {0, false}, {-1, false}, {1000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(channelHasPresets(camera, c.channel), c.presets);
    }
    // A record may have no table at all, which is a different state from a table with an empty
    // entry.
    camera.PTZPresets.reset();
    EXPECT_FALSE(channelHasPresets(camera, 1));
}

TEST(SingleGeometry, VideoAreaIsFourByThreeAcrossTheShorterSide) {
    // In portrait the width sets the size: 320 gives a height of 240, placed at the top, and the
    // 504 points of view height play no part.
    const QRectF portrait = videoArea(false, 320, QSizeF(320, 504));
    EXPECT_EQ(portrait, QRectF(0, 0, 320, 240));
    const QRectF landscape = videoArea(true, 320, QSizeF(568, 320));
    // The height of 320 times 4/3. No inset is passed here, and the picture takes the full height.
    EXPECT_NEAR(landscape.width(), 426.67, 0.01);
    EXPECT_EQ(landscape.height(), 320);
    EXPECT_EQ(landscape.center(), QPointF(284, 160));

    // In landscape the whole picture stays below the navigation bar over the view's top.
    struct Case {
        const char* name;
        double shorter;
        QSizeF view;
        // The height taken from the view's top by the bar; the picture is both shortened and moved
        // down by it.
        double inset;
        QRectF expected;
    };
    // First row: 800 less 44 leaves 756, which is 1008 wide at 4:3, and (1280 - 1008) / 2 puts it
    // at x 136. In the last row the inset of 400 exceeds the view's 288, so the height stops at 0
    // instead of going negative, and y stops at 288.
    const Case cases[] = {
        {"desktop window under a 44-point bar", 800, {1280, 800}, 44, {136, 44, 1008, 756}},
        {"phone under the bar", 480, {854, 480}, 44, {136.33, 44, 581.33, 436}},
        {"bar hidden (full screen): the whole height", 480, {854, 480}, 0, {107, 0, 640, 480}},
        {"a view shorter than the screen: no taller than the view", 320, {568, 288}, 0, {92, 0, 384, 288}},
        {"a bar taller than the view leaves nothing", 320, {568, 288}, 400, {284, 288, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF area = videoArea(true, c.shorter, c.view, c.inset);
        EXPECT_NEAR(area.x(), c.expected.x(), 0.01);
        EXPECT_NEAR(area.y(), c.expected.y(), 0.01);
        EXPECT_NEAR(area.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(area.height(), c.expected.height(), 0.01);
    }
    EXPECT_EQ(toolButtonSide(false), 48);
    EXPECT_EQ(toolButtonSide(true), 61);
}

TEST(SingleStream, ChoiceOfStreamAndTransport) {
    devices::CameraInfo two;
    two.NStream = 2;
    two.Resolutions = devices::CameraInfo::StringTable{{"1920x1080", "640x360"}};
    devices::CameraInfo three = two;
    three.NStream = 3;
    three.Resolutions = devices::CameraInfo::StringTable{{"1920x1080", "640x360", "320x240"}};
    const devices::CameraInfo blank;
    struct Case {
        const char* name;
        // A reference to the records above, not a copy, so they must be declared before the table
        // and outlive it.
        const devices::CameraInfo& camera;
        std::int64_t preferred;
        std::int64_t stream;
    } cases[] = {
        {"prefers 3, two streams: the smallest", two, 3, 2},
        {"prefers 3, three streams: stream 3", three, 3, 3},
        {"blank record, prefers 1", blank, 1, 1},
        {"blank record, prefers 2: no resolutions give stream 1", blank, 2, 1},
        {"prefers 0: the view picks", two, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseStream(c.camera, 1, c.preferred), c.stream);
    }
    // The second argument turns both known device types to HTTPS; without it a camera gets HTTP
    // and a server TCP. An unknown type gets None even when the argument is true.
    EXPECT_EQ(chooseTransport(kDeviceTypeCamera, false), Transport::HTTP);
    EXPECT_EQ(chooseTransport(kDeviceTypeCamera, true), Transport::HTTPS);
    EXPECT_EQ(chooseTransport(kDeviceTypeServer, false), Transport::TCP);
    EXPECT_EQ(chooseTransport(kDeviceTypeServer, true), Transport::HTTPS);
    EXPECT_EQ(chooseTransport(5, true), Transport::None);
}

TEST(SingleInfo, ModelTextAndLensNamesNeverReadPastTheList) {
    devices::CameraInfo camera;
    camera.Model = "CAM100";
    // This text stands for a missing value, so the plain model is shown until a real extended name
    // replaces it.
    camera.ExtModel = "Unknown";
    camera.NCh = 4;
    EXPECT_EQ(modelText(camera, 1), "CAM100");
    camera.ExtModel = "CAM100-X";
    EXPECT_EQ(modelText(camera, 1), "CAM100-X");
    // One name for each of the four channels, counted from 1: channel 3 reads the third. Channels
    // outside 1 to 4 fall back to the first name.
    camera.LensModelNames = devices::CameraInfo::Strings{"L1", "L2", "L3", "L4"};
    struct Case {
        std::int64_t channel;
        const char* text;
    } cases[] = {{3, "L3"}, {4, "L4"}, {0, "L1"}, {5, "L1"}, {-2, "L1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(modelText(camera, c.channel), c.text);
    }
    // With two names for four channels the list cannot be matched to channels, so channel 2 gets
    // the first name although a second exists.
    camera.LensModelNames = devices::CameraInfo::Strings{"A", "B"};  // not one per channel
    EXPECT_EQ(modelText(camera, 2), "A");
    // An empty list has no first name to fall back to, so the text returns to the extended model.
    camera.LensModelNames = devices::CameraInfo::Strings{};
    EXPECT_EQ(modelText(camera, 2), "CAM100-X");
}

TEST(SinglePIP, ZoomAreaAndPanMoves) {
    const QRect background(216, 8, 96, 72);
    EXPECT_EQ(pipAreaForZoom(background, 1.0), background);
    const QRect half = pipAreaForZoom(background, 2.0);
    EXPECT_EQ(half.size(), QSize(48, 36));
    // The centres are compared after QRect's rounding: the background spans x 216 to 311 and the
    // half-size area 240 to 287, and both give 263.
    EXPECT_EQ(half.center(), background.center());

    // 100 points right of the view's own translation: 20 after the 0.2 step; a phone moves the
    // area 6 points left, a pad 20.
    const QRect start(240, 20, 48, 36);
    EXPECT_EQ(pipAreaAfterPan(start, background, QPointF(130, 0), QPointF(30, 0), false).x(), 234);
    EXPECT_EQ(pipAreaAfterPan(start, background, QPointF(130, 0), QPointF(30, 0), true).x(), 220);
    // Never out of the background, in either direction.
    const QRect far = pipAreaAfterPan(start, background, QPointF(5000, -5000), QPointF(0, 0), true);
    // The area moves against the pan, so a far pan to the right and up ends at the left and bottom
    // edges: x is 216, and y is 8 + 72 - 36 = 44.
    EXPECT_EQ(far.topLeft(), QPoint(216, 44));
    EXPECT_EQ(far.size(), start.size());
    const QRect other = pipAreaAfterPan(start, background, QPointF(-5000, 5000), QPointF(0, 0), true);
    // The opposite corner: x is 216 + 96 - 48 = 264, and y is the background's top, 8.
    EXPECT_EQ(other.topLeft(), QPoint(264, 8));
}

// The second argument decides a tap from Idle. During Connecting a tap must already stop, so that
// a person can give up before the connection stands, and a running talk can be stopped while the
// argument is false.
TEST(SingleTalk, TapsByState) {
    EXPECT_EQ(talkTap(TalkState::Idle, true), TalkTap::Start);
    EXPECT_EQ(talkTap(TalkState::Idle, false), TalkTap::Refuse);
    EXPECT_EQ(talkTap(TalkState::Connecting, true), TalkTap::Stop);
    EXPECT_EQ(talkTap(TalkState::Talking, false), TalkTap::Stop);
}

TEST(SingleSettings, StreamRowsFollowTheChannelsEntry) {
    devices::CameraInfo camera;
    camera.NStream = 3;
    camera.Resolutions = devices::CameraInfo::StringTable{{"1920x1080", "640x360"}, {}};
    // The channel's own list of two wins over the stream count of 3.
    EXPECT_EQ(numberOfResolution(camera, 1), 2);
    EXPECT_EQ(titleOfResolution(camera, 1, 1), "640x360");
    // Channel 2 has an entry without titles, so the rows come from the stream count, with numbered
    // names: row 0 reads "Stream 1".
    EXPECT_EQ(numberOfResolution(camera, 2), 3);
    EXPECT_EQ(titleOfResolution(camera, 2, 0), "Stream 1");
    EXPECT_EQ(titleOfResolution(camera, 2, 2), "Stream 3");
    // A channel without an entry gets no rows; the stream count is not used as it is for an empty
    // entry.
    for (std::int64_t beyond : {3, 0, -1}) {
        SCOPED_TRACE(beyond);
        EXPECT_EQ(numberOfResolution(camera, beyond), 0);
    }
    EXPECT_EQ(titleOfResolution(camera, 1, 7), "");  // asked past the list: nothing read
    camera.Resolutions.reset();
    EXPECT_EQ(numberOfResolution(camera, 1), 0);

    camera.PTZPresets = devices::CameraInfo::StringTable{{"Gate", "", "Yard"}, {"P"}};
    // The blank name stays in the list, so the names after it keep their positions.
    EXPECT_EQ(presetNames(camera, 1), (std::vector<std::string>{"Gate", "", "Yard"}));
    EXPECT_TRUE(presetNames(camera, 3).empty());
    EXPECT_TRUE(presetNames(camera, 0).empty());
}

TEST(SingleSettings, OutputStatesReadAsZeroWhenAbsent) {
    // No dictionary at all must read the same as a dictionary without the key.
    std::optional<platform::Dictionary> states;
    EXPECT_EQ(statusOfDO(states, 0), 0);
    states = platform::Dictionary{};
    states->set(std::int64_t{1}, platform::Value(1));
    // Text under a valid key is no number and reads as 0, like an absent state.
    states->set(std::int64_t{2}, platform::Value("on"));
    EXPECT_EQ(statusOfDO(states, 1), 1);
    EXPECT_EQ(statusOfDO(states, 0), 0);
    EXPECT_EQ(statusOfDO(states, 2), 0);
}

TEST(SingleSettings, OutputCompletionVerdicts) {
    const std::string tile = "CAM0000000000001";
    // The device defaults to the one under test, so most rows vary the status alone.
    auto info = [&](platform::Value status, std::string device = "CAM0000000000001") {
        platform::Dictionary d;
        d.set("DeviceID", platform::Value(device));
        d.set("Status", std::move(status));
        return d;
    };
    struct Case {
        const char* name;
        std::optional<platform::Dictionary> userInfo;
        DOOutcome::Kind kind;
        const char* message;
    };
    // Built by hand because info always sets a status, and this case needs the key to be absent.
    platform::Dictionary noStatus;
    noStatus.set("DeviceID", platform::Value(tile));
    // The device ID is matched before the status is read: a 401 for another device is ignored,
    // while an unreadable or missing status for this one still counts as a failure. Status text is
    // read as a number, so "401" gives the same message as 401.
    const Case cases[] = {
        {"200 is silent", info(200), DOOutcome::Success, ""},
        {"401 asks for authorisation", info(401), DOOutcome::Failure, "obtain_authorization_before_setting_do"},
        {"server refusal", info(std::int64_t{80260004}), DOOutcome::Failure, "obtain_authorization_before_setting_do"},
        {"500", info(500), DOOutcome::Failure, "failed_connecting_to_device"},
        {"transport failure (0)", info(0), DOOutcome::Failure, "failed_connecting_to_device"},
        {"status as text", info("401"), DOOutcome::Failure, "obtain_authorization_before_setting_do"},
        {"status of the wrong type", info(platform::Array{}), DOOutcome::Failure, "failed_connecting_to_device"},
        {"no status", noStatus, DOOutcome::Failure, "failed_connecting_to_device"},
        {"another device", info(401, "CAM0000000000002"), DOOutcome::Ignore, ""},
        {"empty device ID", info(401, ""), DOOutcome::Ignore, ""},
        {"no user info", std::nullopt, DOOutcome::Ignore, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without user info passes a null pointer, which the function has to accept; the
        // other rows pass a pointer into the table.
        const DOOutcome out = doCompletionOutcome(c.userInfo ? &*c.userInfo : nullptr, tile);
        EXPECT_EQ(out.kind, c.kind);
        // Qt treats a null and an empty QString as equal, so outcomes without a message may return
        // either.
        EXPECT_EQ(out.messageKey, QString::fromLatin1(c.message));
    }
}

TEST(SingleTaps, PlaybackArrowAndNavigationBarMiddle) {
    // With the first argument false the arrow depends on the length: 568 is too short and 667 is
    // enough.
    EXPECT_FALSE(playbackSearchHasArrow(false, 480));
    EXPECT_FALSE(playbackSearchHasArrow(false, 568));
    EXPECT_TRUE(playbackSearchHasArrow(false, 667));
    EXPECT_TRUE(playbackSearchHasArrow(true, 1024));
    EXPECT_FALSE(acceptsNavigationBarTap(64, 320));  // 20 %
    EXPECT_TRUE(acceptsNavigationBarTap(160, 320));  // 50 %
    // 80 of 320 is exactly 25 %, so the lower limit is inclusive; 241 below is just over 75 % and
    // is refused.
    EXPECT_TRUE(acceptsNavigationBarTap(80, 320));   // the edge counts
    EXPECT_FALSE(acceptsNavigationBarTap(241, 320));
}

// The title is a name a person gave the camera: the record's, else the one kept from its last
// answer (a camera refused this run has no record), never the "Unknown" a missing name is kept as.
TEST(SingleTitle, TheCamerasNameNeverUnknown) {
    struct Case {
        const char* name;
        // Absent, empty and "Unknown" are distinct inputs that must all lead to the kept name.
        std::optional<std::string> record;
        std::optional<std::string> kept;
        QString title;
    };
    const Case cases[] = {
        {"the record's name", "Lobby", "Old name", QStringLiteral("Lobby")},
        {"no record: the kept name", std::nullopt, "Porch", QStringLiteral("Porch")},
        {"an empty record name", "", "Porch", QStringLiteral("Porch")},
        {"Unknown in the record", "Unknown", "Porch", QStringLiteral("Porch")},
        {"Unknown kept", std::nullopt, "Unknown", QString()},
        {"nothing known", std::nullopt, std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titleText(c.record, c.kept), c.title);
    }
}

// A certificate's fingerprint as people compare it, in lines a phone's alert shows whole; anything that is no SHA-256 shows nothing
// (so nothing is offered for trust).
TEST(SingleCertificate, FingerprintInPairsEightToALine) {
    // 64 hexadecimal digits make 32 pairs, four lines of eight. The digits are in mixed case on
    // purpose, since the result must be upper case throughout. A colon also ends the first three
    // lines, but not the last.
    const std::string digest = "00112233445566778899aabbccddeeff0123456789abcdefFEDCBA9876543210";
    EXPECT_EQ(fingerprintText(digest), QStringLiteral("00:11:22:33:44:55:66:77:\n"
                                                      "88:99:AA:BB:CC:DD:EE:FF:\n"
                                                      "01:23:45:67:89:AB:CD:EF:\n"
                                                      "FE:DC:BA:98:76:54:32:10"));
    // In order: empty, one digit short, one digit too long, and the right length with a letter
    // that is not hexadecimal. The last shows that checking the length is not enough.
    for (const std::string& bad : {std::string(), digest.substr(1), digest + "0", std::string(63, 'a') + "g"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(fingerprintText(bad), QString());
    }
}

}  // namespace
}  // namespace livesingle
