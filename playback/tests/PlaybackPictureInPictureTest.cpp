/*
 * Checks the arithmetic behind the picture-in-picture rectangle: a pinch sizes it, a pan becomes
 * an offset, and keepInside() then holds the moved rectangle within the frame. The last test
 * covers the small tables that choose overlays, view type, the button's effect and the snapshot
 * action.
 */
#include "PlaybackPictureInPicture.h"

#include <gtest/gtest.h>

namespace playback {
namespace {

TEST(PlaybackPictureInPicture, PinchSizesACentredRectangle) {
    const QRectF background(10.7, 20.2, 120.9, 90.5);  // whole: (10, 20, 120, 90)
    // The background is cut to whole numbers, divided by the zoom and centred: 120 x 90 at 2.0
    // gives 60 x 45, set in by 30 and 22.5.
    EXPECT_EQ(pipAreaForPinch(background, 2.0), QRectF(40, 42.5, 60, 45));
    EXPECT_EQ(pipAreaForPinch(background, 1.0), QRectF(10, 20, 120, 90));
    EXPECT_EQ(pipAreaForPinch(QRectF(0, 0, 100, 80), 1.6), QRectF(50 - 31.25, 40 - 25, 62.5, 50));
    // A zoom the view never reports is read as none.
    EXPECT_EQ(pipAreaForPinch(QRectF(0, 0, 100, 80), 0), QRectF(0, 0, 100, 80));
    EXPECT_EQ(pinchOutcome(2.0, false), PinchOutcome::Show);
    EXPECT_EQ(pinchOutcome(1.0, false), PinchOutcome::Hide);
    EXPECT_EQ(pinchOutcome(1.0, true), PinchOutcome::Leave);
}

TEST(PlaybackPictureInPicture, PanMovesAgainstTheFinger) {
    EXPECT_EQ(pipPanOffset(QPointF(100, 0), QPointF(0, 0), false), QPointF(-6, 0));
    EXPECT_EQ(pipPanOffset(QPointF(100, 0), QPointF(0, 0), true), QPointF(-20, 0));
    // The movement is (100, -47.9); a fifth of it, turned round, is (-20, 9.58), and the fraction
    // is dropped.
    EXPECT_EQ(pipPanOffset(QPointF(130, -47.9), QPointF(30, 0), true), QPointF(-20, 9));
    // Under five points the movement truncates to nothing.
    EXPECT_EQ(pipPanOffset(QPointF(4.9, 4), QPointF(0, 0), true), QPointF(0, 0));
}

TEST(PlaybackPictureInPicture, TheRectangleNeverLeavesTheFrame) {
    const QRectF frame(10, 20, 120, 90);
    struct Case {
        const char* name;
        QRectF area;
        QRectF expected;
    };
    // The frame runs from x 10 to 130 and y 20 to 110, so the rectangle stops at 130 - 60 = 70 on
    // the right and at 110 - 45 = 65 below.
    const Case cases[] = {
        {"inside", QRectF(40, 42, 60, 45), QRectF(40, 42, 60, 45)},
        {"past the left", QRectF(-30, 42, 60, 45), QRectF(10, 42, 60, 45)},
        {"past the right", QRectF(100, 42, 60, 45), QRectF(70, 42, 60, 45)},
        {"past the top and the left", QRectF(0, 0, 60, 45), QRectF(10, 20, 60, 45)},
        {"past the bottom", QRectF(40, 100, 60, 45), QRectF(40, 65, 60, 45)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keepInside(c.area, frame), c.expected);
    }
    // Many pans the same way end flush with the frame, the size unchanged.
    QRectF area = pipAreaForPinch(frame, 2.0);
    for (int i = 0; i < 50; ++i) {
        area.translate(pipPanOffset(QPointF(100, 0), QPointF(0, 0), false));
        // The held rectangle is where the next pan starts, so overshoot does not pile up: from x
        // 40, steps of 6 reach 10 after five pans and the other 45 change nothing.
        area = keepInside(area, frame);
    }
    EXPECT_EQ(area, QRectF(10, 42.5, 60, 45));
}

TEST(PlaybackPictureInPicture, FisheyeModeTable) {
    struct Case {
        const char* name;
        bool dewarping;
        int mode;
        PipOverlays overlays;
    };
    const Case cases[] = {
        {"plain picture", false, 0, {true, true, false, false}},
        {"1O", true, 0, {false, false, false, false}},
        {"1P", true, 1, {false, false, true, false}},
        {"1R", true, 2, {false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownOverlays(c.dewarping, c.mode), c.overlays);
    }
    // The first argument wins if it is a known type; 3 and -1 are not, so the second is taken.
    EXPECT_EQ(viewTypeAfterChoice(2, 0), 2);
    EXPECT_EQ(viewTypeAfterChoice(0, 2), 0);
    EXPECT_EQ(viewTypeAfterChoice(3, 1), 1);
    EXPECT_EQ(viewTypeAfterChoice(-1, 1), 1);
    EXPECT_FALSE(tileOverrulesDewarpType(2, 2));
    EXPECT_TRUE(tileOverrulesDewarpType(0, 2));
    EXPECT_TRUE(pipButtonToggles({true, 2, 0, 2}));
    // Agrees with buttonColumn(), which leaves the PIP button out for 1P on a mount that reads 0.
    EXPECT_FALSE(pipButtonToggles({true, 1, 0, 1}));
    EXPECT_FALSE(pipButtonToggles({false, 2, 1, 2}));
    EXPECT_EQ(snapshotAction(1), SnapshotAction::Capture);
    EXPECT_EQ(snapshotAction(0), SnapshotAction::NotAvailable);
    EXPECT_EQ(snapshotAction(2), SnapshotAction::NotAvailable);
}

}  // namespace
}  // namespace playback
