/*
 * Checks the functions that decide how the playback screen looks: which buttons and segments a
 * camera gets, what full screen hides, where video, labels and toolbar go, and which model name is
 * shown. They take plain values and return values, so no widget is created here. The toolbar test
 * chains them, passing the results of videoFrame() and timeLabelY() to toolbarPlacement(), and
 * checks rules over a list of window shapes instead of fixed coordinates.
 */
#include "PlaybackControls.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace playback {
namespace {

TEST(PlaybackControls, ButtonColumnByFisheyeStateAndDevice) {
    using B = ColumnButton;
    struct Case {
        const char* name;
        FisheyeTileState state;
        bool pad;
        bool landscape;
        std::vector<ColumnButton> buttons;
        int height;
        bool horizontal;
        bool vertical;
        const char* pipImage;
    };
    // The height is the number of buttons times 48 on a phone and 61 on a pad, so three buttons
    // give 144 or 183. Mode 1P gets the PIP button on the mount that reads 1 but not on the one
    // that reads 0. A dewarp type of 3, or a mode left set while dewarping is off, is treated like
    // a plain camera, down to the image.
    const Case cases[] = {
        {"plain camera, phone", {}, false, false, {B::Playback, B::Snapshot}, 96, false, false, "btn_single_ptz.png"},
        {"plain camera, pad", {}, true, false, {B::Playback, B::Snapshot}, 122, false, false, "btn_single_ptz.png"},
        {"fisheye 1R, portrait",
         {true, 2, 1, 2},
         false,
         false,
         {B::PIP, B::Playback, B::Snapshot},
         144,
         true,
         false,
         "btn_single_fisheye.png"},
        {"fisheye 1R, landscape pad",
         {true, 2, 1, 2},
         true,
         true,
         {B::PIP, B::Playback, B::Snapshot},
         183,
         false,
         true,
         "btn_single_fisheye.png"},
        {"fisheye 1P on a mount that reads 0",
         {true, 1, 0, 1},
         false,
         false,
         {B::Playback, B::Snapshot},
         96,
         true,
         false,
         "btn_single_fisheye.png"},
        {"fisheye 1P on a ceiling mount",
         {true, 1, 1, 1},
         false,
         false,
         {B::PIP, B::Playback, B::Snapshot},
         144,
         true,
         false,
         "btn_single_fisheye.png"},
        {"fisheye in mode 1O",
         {true, 0, 1, 0},
         false,
         false,
         {B::Playback, B::Snapshot},
         96,
         true,
         false,
         "btn_single_fisheye.png"},
        {"dewarp type 3",
         {true, 3, 1, 2},
         false,
         false,
         {B::Playback, B::Snapshot},
         96,
         false,
         false,
         "btn_single_ptz.png"},
        {"mode set but no dewarping",
         {false, 2, 1, 2},
         false,
         false,
         {B::Playback, B::Snapshot},
         96,
         false,
         false,
         "btn_single_ptz.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto column = buttonColumn(c.state, c.pad, c.landscape);
        EXPECT_EQ(column.buttons, c.buttons);
        EXPECT_EQ(column.height, c.height);
        EXPECT_EQ(column.showHorizontalSegments, c.horizontal);
        EXPECT_EQ(column.showVerticalSegments, c.vertical);
        // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(column.pipImage, c.pipImage);
    }
}

TEST(PlaybackControls, FullscreenHidesTheBarOnlyInLandscape) {
    EXPECT_EQ(fullscreenLook(false, false), FullscreenLook{});
    EXPECT_EQ(fullscreenLook(false, true), FullscreenLook{});
    auto portrait = fullscreenLook(true, false);
    // In portrait the bar itself stays, so its right item, back button and title are taken away
    // one by one; in landscape the whole bar goes.
    EXPECT_FALSE(portrait.navigationBarHidden);
    EXPECT_FALSE(portrait.rightItemShown);
    EXPECT_TRUE(portrait.backButtonHidden);
    EXPECT_FALSE(portrait.titleShown);
    auto landscape = fullscreenLook(true, true);
    EXPECT_TRUE(landscape.navigationBarHidden);
    for (const auto& look : {portrait, landscape}) {
        EXPECT_EQ(look.infoAlpha, 0);
        EXPECT_EQ(look.controlsAlpha, 0);
    }
    EXPECT_EQ(FullscreenLook{}.infoAlpha, 0.6);
}

TEST(PlaybackControls, NavigationBarTapsAndTitleColour) {
    struct Case {
        double x;
        bool receives;
    };
    // A 320-point bar takes taps in its middle half, from 80 to 240 with both ends included; 79.9
    // and 240.1 pin the limits from outside.
    const Case taps[] = {{64, false}, {79.9, false}, {80, true}, {160, true}, {240, true}, {240.1, false}};
    for (const auto& c : taps) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(navigationBarTapReceives(c.x, 320), c.receives);
    }
    EXPECT_TRUE(navigationBarTapOpensConfiguration("SingleCameraGroup", 0));
    EXPECT_FALSE(navigationBarTapOpensConfiguration("FavoriteGroup", 0));
    EXPECT_FALSE(navigationBarTapOpensConfiguration("SingleCameraGroup", 1));
    // The coloured title goes with the tap that opens the configuration: the same group name and 0
    // satisfy both functions.
    EXPECT_STREQ(titleColour("SingleCameraGroup", 0), "#0dadb7");
    EXPECT_STREQ(titleColour("FavoriteGroup", 0), "#ffffff");
    EXPECT_STREQ(titleColour("0011223344556677N", 1), "#ffffff");
}

TEST(PlaybackControls, GeometryByOrientationAndDevice) {
    EXPECT_EQ(datePopoverArrow(false, 568), PopoverArrow::None);
    EXPECT_EQ(datePopoverArrow(false, 667), PopoverArrow::Left);
    EXPECT_EQ(datePopoverArrow(true, 1024), PopoverArrow::Left);
    // The picture is 4:3. Portrait takes the shorter side as its width (320 gives a height of
    // 240), landscape as its height (375 gives a width of 500).
    EXPECT_EQ(videoFrame(320, false), QRectF(0, 0, 320, 240));
    EXPECT_EQ(videoFrame(375, true), QRectF(0, 0, 500, 375));

    // In landscape the whole picture stays below the navigation bar over the view's top.
    struct Case {
        const char* name;
        double shorter;
        QSizeF view;
        double inset;
        QRectF expected;
    };
    // The picture is fitted into the room below the inset and centred there. For 1280x800 under 44
    // points, 756 remain, so the width is 756 x 4 / 3 = 1008 and the left edge (1280 - 1008) / 2 =
    // 136. In the 500-point window a height of 436 would need a width of 581.33, so the width is
    // held to 500, the height becomes 375, and half of the 61 points left over puts the top at
    // 74.5.
    const Case cases[] = {
        {"desktop window under a 44-point bar", 800, {1280, 800}, 44, {136, 44, 1008, 756}},
        {"phone under the bar", 480, {854, 480}, 44, {136.33, 44, 581.33, 436}},
        {"bar hidden (full screen): the whole height", 480, {854, 480}, 0, {107, 0, 640, 480}},
        {"a narrow window: no wider than the view", 480, {500, 480}, 44, {0, 74.5, 500, 375}},
        {"a bar taller than the view leaves nothing", 320, {568, 288}, 400, {284, 288, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF area = videoFrame(c.shorter, true, c.view, c.inset);
        EXPECT_NEAR(area.x(), c.expected.x(), 0.01);
        EXPECT_NEAR(area.y(), c.expected.y(), 0.01);
        EXPECT_NEAR(area.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(area.height(), c.expected.height(), 0.01);
    }
    EXPECT_EQ(videoFrame(320, false, QSizeF(320, 504), 44), QRectF(0, 0, 320, 240)) << "portrait keeps its frame";
    EXPECT_EQ(timeLabelY(false, true, 1024), 5);
    EXPECT_EQ(timeLabelY(true, true, 1024), 65);
    EXPECT_EQ(timeLabelY(true, false, 736), 45);
    EXPECT_EQ(timeLabelY(true, false, 667), 35);
    // 304 is 240 + 44 and 20 more; the flag moves the view down by a further 45, the third
    // argument.
    EXPECT_EQ(infoViewY(240, 44, 45, false), 304);
    EXPECT_EQ(infoViewY(240, 44, 45, true), 349);
    EXPECT_TRUE(reachabilityClosesPopover(0));
    EXPECT_FALSE(reachabilityClosesPopover(1));
    EXPECT_FALSE(reachabilityClosesPopover(2));
}

// The toolbar, its row of buttons and its time never leave the view, in either orientation and
// whatever the window's shape; in landscape the toolbar lies on the information strip along the
// bottom edge, over the video, and the time sits at its own y with the model line beside it.
TEST(PlaybackControls, ToolbarStaysInsideTheView) {
    struct Case {
        QSize view;
        bool landscape;
        bool pad;
    };
    const QSize row(180, 30);
    // Some shapes strain the rules. At 900x800 the landscape video is about 1067 wide and
    // overhangs the view on both sides. At 400x366, wider than high but laid out as portrait, the
    // video is about 275 high and leaves some 91 points for the toolbar.
    for (const Case& c : {Case{{320, 524}, false, false}, Case{{480, 810}, false, false}, Case{{768, 980}, false, true},
                          Case{{568, 320}, true, false}, Case{{736, 414}, true, false}, Case{{1024, 768}, true, true},
                          Case{{1920, 1040}, true, true}, Case{{900, 800}, true, true}, Case{{300, 200}, true, false},
                          Case{{400, 366}, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.view.width() << "x" << c.view.height());
        const double shorter = std::min(c.view.width(), c.view.height());
        QRect video = videoFrame(shorter, c.landscape).toRect();
        if (c.landscape) {
            // Without a view size videoFrame() starts at the origin, so the landscape video is
            // centred here before the placement sees it.
            video.moveCenter(QRect(QPoint(0, 0), c.view).center());
        }
        const int labelY = timeLabelY(c.landscape, c.pad, std::max(c.view.width(), c.view.height()));
        const ToolbarPlacement at = toolbarPlacement(c.view, video, c.landscape, labelY, row);
        const QRect viewRect(QPoint(0, 0), c.view);
        EXPECT_TRUE(viewRect.contains(at.toolbar)) << at.toolbar.y() << "+" << at.toolbar.height();
        // The button row and the time are placed in the toolbar's own coordinates, so they are
        // held against a rectangle at the origin.
        const QRect inToolbar(QPoint(0, 0), at.toolbar.size());
        EXPECT_TRUE(inToolbar.contains(at.controls));
        EXPECT_TRUE(inToolbar.contains(at.timeLabel));
        EXPECT_FALSE(at.controls.intersects(at.timeLabel));
        EXPECT_EQ(at.controls.size(), row) << "the row fits whole";
        EXPECT_EQ(at.timeLabel.y(), labelY);
        if (c.landscape) {
            // This equality also makes the overlap check below meaningful: the model label is
            // relative to the strip and the time to the toolbar, and the two coincide.
            EXPECT_EQ(at.toolbar, at.infoLandscape);
            // QRect::bottom() is one less than y plus height, so the edge is taken from the sum.
            EXPECT_EQ(at.toolbar.y() + at.toolbar.height(), c.view.height()) << "on the bottom edge";
            EXPECT_TRUE(QRect(QPoint(0, 0), at.infoLandscape.size()).contains(at.infoLandscapeLabel));
            EXPECT_FALSE(at.infoLandscapeLabel.intersects(at.timeLabel));
            EXPECT_GT(at.infoLandscapeLabel.width(), 0);
        } else {
            EXPECT_EQ(at.toolbar.y(), video.y() + video.height()) << "right under the video";
            EXPECT_EQ(at.toolbar.height(), kToolbarHeight);
        }
    }
}

TEST(PlaybackControls, ModelLine) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        ModelFacts facts;
        const char* expected;
        bool reasoned;
    };
    // The lens list comes first, then the extended model, then the model; an empty list, an empty
    // text or "Unknown" counts as absent. Channels count from 1, so channel 2 reads L2. Channel 3
    // of 4 with two names quietly gives the first name, whereas channel 0 or one above NCh gives
    // the first name and a reason.
    const Case cases[] = {
        {"model", {"M-1", std::nullopt, std::nullopt, 1, 1}, "M-1", false},
        {"extended model wins", {"M-1", "M-1X", std::nullopt, 1, 1}, "M-1X", false},
        {"unknown extended model", {"M-1", "Unknown", std::nullopt, 1, 1}, "M-1", false},
        {"empty extended model", {"M-1", "", std::nullopt, 1, 1}, "M-1", false},
        {"empty lens list", {"M-1", std::nullopt, Names{}, 1, 1}, "M-1", false},
        {"lens per channel", {"M-1", "M-1X", Names{"L1", "L2"}, 2, 2}, "L2", false},
        {"lens list shorter than the channels", {"M-1", std::nullopt, Names{"L1", "L2"}, 4, 3}, "L1", false},
        {"channel 0", {"M-1", std::nullopt, Names{"L1", "L2"}, 2, 0}, "L1", true},
        {"channel beyond NCh", {"M-1", std::nullopt, Names{"L1", "L2"}, 2, 3}, "L1", true},
        {"nothing known", {}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(modelName(c.facts, &why), c.expected);
        EXPECT_EQ(!why.empty(), c.reasoned);
    }
    EXPECT_EQ(infoLine("Model", "M-1").toStdString(), "Model  M-1");
}

}  // namespace
}  // namespace playback
