// The gesture decisions of the streaming view without a widget: PIP zoom steps and their
// bounds, the pan's double truncation, the dewarped view's turns, and the PTZ operations, each
// recorded as the calls they make on the picture.
#include "StreamingGestures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace live {
namespace {

using State = platform::ui::GestureState;

// Stands in for the picture and writes down each call it receives. The tests feed
// StreamingGestures made-up gesture states with velocities, translations or directions, then
// compare the recorded calls and the pinchScale and panTranslation it keeps between events. The
// PIP functions act on the picture, while the PTZ functions return an optional operation for the
// caller to carry out. Streaming and not dewarping are the defaults here, so a test changes only
// the condition it is about.
struct RecordingPicture : PictureControl {
    int status = 1;
    bool dewarping = false;
    // Holds the order of calls across all kinds. The exact numbers of zooms and moves go to
    // `scales` and `locations`, where they can be compared with a tolerance or one by one.
    std::vector<std::string> calls;
    std::vector<std::pair<double, double>> scales;
    std::vector<std::pair<double, double>> locations;

    int streamingStatus() override { return status; }
    bool isDewarping() override { return dewarping; }
    void setScaleWithXY(double x, double y) override {
        calls.push_back("scale");
        scales.emplace_back(x, y);
    }
    void setScaleWithDeltaX(double x) override { calls.push_back("delta " + std::to_string(static_cast<int>(x))); }
    void setLocationWithXY(double x, double y) override {
        calls.push_back("location");
        locations.emplace_back(x, y);
    }
    // std::to_string writes six decimals, so 3.5 is recorded as 3.500000; expected strings must be
    // spelled that way.
    void setLocationWithPoints(double bx, double by, double ex, double ey) override {
        calls.push_back("points " + std::to_string(bx) + " " + std::to_string(by) + " " + std::to_string(ex) + " " +
                        std::to_string(ey));
    }
    void setGestureEndPan(bool end) override { calls.push_back(end ? "glide" : "no glide"); }
    void resetLocation() override { calls.push_back("reset location"); }
    void resetScale() override { calls.push_back("reset scale"); }
};

class StreamingGesturesTest : public ::testing::Test {
protected:
    // Declared before gestures_, which is built from it, since members are constructed in the
    // order of their declaration.
    RecordingPicture picture_;
    StreamingGestures gestures_{picture_};
    // Any start value other than 1.0 would do: it makes a reset to 1.0 visible.
    double recognizerScale_ = 1.7;
};

TEST_F(StreamingGesturesTest, ThirtyPinchOutsStopAtTwoAndThirtyPinchInsReturnToOne) {
    gestures_.pipPinch(State::kBegan, 1.0, recognizerScale_, false);
    // With the began event this makes 30 steps of 0.05, whatever the size of the velocity: 1 + 20
    // × 0.05 = 2, so steps 21 to 30 meet the bound.
    for (int i = 1; i < 30; ++i) {
        gestures_.pipPinch(State::kChanged, 0.5, recognizerScale_, false);
    }
    EXPECT_NEAR(gestures_.pinchScale, 2.0, 1e-9);
    ASSERT_EQ(picture_.scales.size(), 30u) << "every event calls the zoom, also at the bound";
    // Index 18 is the 19th step, 1.95. The margin allows for the rounding that repeated additions
    // of 0.05 build up.
    EXPECT_LT(picture_.scales[18].first, 2.0 - 1e-9) << "19 steps stay below 2";
    EXPECT_NEAR(picture_.scales[19].first, 2.0, 1e-9) << "the 20th step reaches 2";
    // Compared exactly, because at the bound the value has to stay put and not drift.
    EXPECT_EQ(picture_.scales[29], picture_.scales[19]);
    EXPECT_EQ(picture_.calls.front(), "reset location") << "a new pinch re-centres the picture first";

    picture_.scales.clear();
    // The same way back: 20 steps of 0.05 lead from 2 to 1, and the last ten have to hold there.
    for (int i = 0; i < 30; ++i) {
        gestures_.pipPinch(State::kChanged, -0.5, recognizerScale_, false);
    }
    EXPECT_NEAR(gestures_.pinchScale, 1.0, 1e-9);
    ASSERT_EQ(picture_.scales.size(), 30u);
    EXPECT_NEAR(picture_.scales.back().first, 1.0, 1e-9);
    EXPECT_EQ(recognizerScale_, 1.7) << "the recogniser's own scale is left alone until the end";
    gestures_.pipPinch(State::kEnded, 0, recognizerScale_, false);
    EXPECT_EQ(recognizerScale_, 1.0);
}

TEST_F(StreamingGesturesTest, VelocityZeroIsAPinchInAndAZoomOut) {
    gestures_.pinchScale = 1.5;
    gestures_.pipPinch(State::kChanged, 0.0, recognizerScale_, false);
    // One step down from 1.5. Only a velocity above 0 counts as a pinch out, so 0 falls on the
    // other side, for the PTZ operation below as well.
    EXPECT_NEAR(gestures_.pinchScale, 1.45, 1e-9);
    EXPECT_EQ(gestures_.ptzPinch(State::kEnded, 0.0, recognizerScale_), kPTZZoomOut);
    EXPECT_EQ(gestures_.ptzPinch(State::kEnded, 0.1, recognizerScale_), kPTZZoomIn);
    EXPECT_EQ(recognizerScale_, 1.0);
}

TEST_F(StreamingGesturesTest, PanMovesByTwiceTruncatedStepsBetweenEvents) {
    struct Case {
        const char* name;
        double spacing;
        double expectedStep;
    };
    // A step is a fifth of the distance, cut toward zero: 9.9 gives 1, 12 / 5 = 2.4 gives 2, and
    // -12 gives -2 where rounding down would give -3.
    const Case cases[] = {
        {"3 points apart move nothing", 3, 0}, {"4.9 points apart move nothing", 4.9, 0},
        {"5 points apart move 1", 5, 1},       {"9.9 points apart move 1 (truncated twice)", 9.9, 1},
        {"12 points apart move 2", 12, 2},     {"-12 points apart move -2", -12, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picture_.locations.clear();
        gestures_.pipPan(State::kBegan, QPointF(c.spacing, 0), false);
        // Translations are totals since the gesture began, as a recogniser reports them, so each
        // step has to be measured from the previous event: at spacing 12 the totals 24 and 36
        // again give 12.
        for (int i = 2; i <= 5; ++i) {
            gestures_.pipPan(State::kChanged, QPointF(c.spacing * i, c.spacing * i), false);
        }
        ASSERT_EQ(picture_.locations.size(), 5u);
        for (std::size_t i = 1; i < picture_.locations.size(); ++i) {
            EXPECT_EQ(picture_.locations[i].first, c.expectedStep) << i;
        }
        EXPECT_EQ(gestures_.panTranslation, QPointF(c.spacing * 5, c.spacing * 5));
        // The end has to clear the stored translation, or the next case, which uses the same
        // gestures_, would measure its first step from this case's last point.
        gestures_.pipPan(State::kEnded, QPointF(c.spacing * 5, c.spacing * 5), false);
        EXPECT_EQ(gestures_.panTranslation, QPointF(0, 0));
    }
}

TEST_F(StreamingGesturesTest, CancelledPanLeavesItsTranslationForTheNextPan) {
    gestures_.pipPan(State::kBegan, QPointF(40, 0), false);
    gestures_.pipPan(State::kCancelled, QPointF(40, 0), false);
    EXPECT_EQ(gestures_.panTranslation, QPointF(40, 0));
    picture_.locations.clear();
    gestures_.pipPan(State::kBegan, QPointF(10, 0), false);
    ASSERT_EQ(picture_.locations.size(), 1u);
    // (10 - 40) / 5 = -6. Only an end clears the stored point, a cancellation does not.
    EXPECT_EQ(picture_.locations[0].first, -6) << "measured from the cancelled pan's last point";
}

TEST_F(StreamingGesturesTest, DewarpedViewTurnsAndZoomsByItsOwnSteps) {
    picture_.dewarping = true;
    // While dewarping, a pinch sends a fixed turn of 5 or -5 in place of a scale; velocity 0 again
    // counts as a pinch in.
    gestures_.pipPinch(State::kBegan, 1.0, recognizerScale_, false);
    gestures_.pipPinch(State::kChanged, 0.0, recognizerScale_, false);
    // The points go through as they are, from the stored (0, 0) to (3.5, -2), without the fifth or
    // the truncation of the ordinary pan. The end adds the glide.
    gestures_.pipPan(State::kBegan, QPointF(3.5, -2), false);
    gestures_.pipPan(State::kEnded, QPointF(3.5, -2), false);
    const std::vector<std::string> expected = {"delta 5", "delta -5", "points 0.000000 0.000000 3.500000 -2.000000",
                                               "glide"};
    EXPECT_EQ(picture_.calls, expected) << "no re-centring and no digital zoom while dewarping";
    EXPECT_EQ(gestures_.pinchScale, 1.0);
}

TEST_F(StreamingGesturesTest, PIPActsOnlyWhileStreamingAllowedAndOutsidePTZ) {
    struct Case {
        const char* name;
        int status;
        bool allow;
        bool ptz;
    };
    // Each row breaks exactly one of the conditions for PIP, so a missing check shows up under its
    // own name.
    const Case cases[] = {
        {"connecting", 0, true, false},
        {"stopped", 2, true, false},
        {"gestures off", 1, false, false},
        {"PTZ mode", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picture_.calls.clear();
        picture_.status = c.status;
        gestures_.allowGestures = c.allow;
        gestures_.pipPinch(State::kBegan, 1.0, recognizerScale_, c.ptz);
        // 30 points would otherwise move the picture by 6, so the empty call list is due to the
        // blocked state and not to a movement too short to count.
        gestures_.pipPan(State::kBegan, QPointF(30, 30), c.ptz);
        EXPECT_TRUE(picture_.calls.empty());
        EXPECT_EQ(gestures_.pinchScale, 1.0);
    }
}

TEST_F(StreamingGesturesTest, PTZSwipesMoveAgainstTheSwipeOnceWhenEnded) {
    struct Case {
        int direction;
        PTZOperation expected;
    };
    // The directions are single bits, each with one operation. 0 and 16 below lie outside the four
    // and must give none.
    const Case cases[] = {{1, kPTZMoveLeft}, {2, kPTZMoveRight}, {4, kPTZMoveDown}, {8, kPTZMoveUp}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        EXPECT_EQ(gestures_.ptzSwipe(State::kEnded, c.direction), c.expected);
        // Only the ended state yields an operation, so one swipe moves the camera once however
        // many events it sends.
        EXPECT_FALSE(gestures_.ptzSwipe(State::kChanged, c.direction));
        EXPECT_FALSE(gestures_.ptzSwipe(State::kBegan, c.direction));
    }
    EXPECT_FALSE(gestures_.ptzSwipe(State::kEnded, 0));
    EXPECT_FALSE(gestures_.ptzSwipe(State::kEnded, 16));
    // The same call gave kPTZMoveLeft above, so only the switch can be what stops it.
    gestures_.allowGestures = false;
    EXPECT_FALSE(gestures_.ptzSwipe(State::kEnded, 1));
    EXPECT_FALSE(gestures_.ptzPinch(State::kEnded, 1, recognizerScale_));
}

TEST_F(StreamingGesturesTest, PTZZoomsOnceAtATouchPinchsEndAndOnceForEachWheelNotch) {
    struct Event {
        State state;
        double velocity;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<PTZOperation> expected;
    };
    // What tells the two sources apart is the began event: a touch pinch starts with one and its
    // changes are held back until the end, while a wheel notch arrives as a lone changed event and
    // counts at once. A cancelled pinch has to close the touch pinch too, or the notch after it
    // would be swallowed.
    const Case cases[] = {
        {"a touch pinch apart zooms in once, at its end",
         {{State::kBegan, 0}, {State::kChanged, 0.4}, {State::kChanged, 0.9}, {State::kEnded, 0.9}},
         {kPTZZoomIn}},
        {"a touch pinch together zooms out once",
         {{State::kBegan, 0}, {State::kChanged, -0.4}, {State::kEnded, -0.4}},
         {kPTZZoomOut}},
        {"each notch away zooms in", {{State::kChanged, 1}, {State::kChanged, 1}}, {kPTZZoomIn, kPTZZoomIn}},
        {"a notch toward zooms out", {{State::kChanged, -1}}, {kPTZZoomOut}},
        {"notches after a finished touch pinch step again",
         {{State::kBegan, 0}, {State::kEnded, 0.5}, {State::kChanged, -1}},
         {kPTZZoomIn, kPTZZoomOut}},
        {"a cancelled touch pinch zooms nothing, the next notch does",
         {{State::kBegan, 0}, {State::kChanged, 0.5}, {State::kCancelled, 0.5}, {State::kChanged, 1}},
         {kPTZZoomIn}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so that no pinch under way carries over from the case
        // before.
        StreamingGestures gestures(picture_);
        std::vector<PTZOperation> operations;
        for (const Event& e : c.events) {
            // Tracking comes first: ptzPinch needs to know whether a changed event belongs to a
            // touch pinch. At the end the pinch is already closed when ptzPinch runs, and the
            // ended state still yields its operation.
            gestures.trackPinch(e.state);
            // Set anew for each event, so the check below sees the reset made by this very step.
            double scale = 1.3;
            if (const auto operation = gestures.ptzPinch(e.state, e.velocity, scale)) {
                operations.push_back(*operation);
                EXPECT_EQ(scale, 1.0) << "each step starts the recogniser's scale afresh";
            }
        }
        EXPECT_EQ(operations, c.expected);
        EXPECT_FALSE(gestures.isPinchUnderWay());
    }
    gestures_.allowGestures = false;
    // The fixture's own object has seen no began event, so this would count as a wheel notch if
    // gestures were allowed.
    EXPECT_FALSE(gestures_.ptzPinch(State::kChanged, 1, recognizerScale_)) << "gestures off: no wheel step either";
}

TEST_F(StreamingGesturesTest, ResetReturnsToFullView) {
    gestures_.pinchScale = 1.5;
    gestures_.resetPIP();
    EXPECT_EQ(gestures_.pinchScale, 1.0);
    // Re-centring comes before the zoom is undone, and nothing else is called.
    EXPECT_EQ(picture_.calls, (std::vector<std::string>{"reset location", "reset scale"}));
}

}  // namespace
}  // namespace live
