// The swipe, pinch and pan recognisers fed by real Qt mouse, wheel and touch events: what each
// reports, in which states, and that all of them see the same events together.
#include "platform/ui/Gestures.h"

#include "UITestSupport.h"

#include <QPointingDevice>
#include <QWheelEvent>

#include <vector>

namespace platform::ui {
namespace {

struct Heard {
    int state;
    double a = 0;
    double b = 0;
    friend bool operator==(const Heard&, const Heard&) = default;
};

class GesturesTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        view_.resize(300, 300);
    }

    void wheel(int angle) {
        QWheelEvent e(QPointF(150, 150), view_.mapToGlobal(QPointF(150, 150)), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view_, &e);
    }

    QWidget view_;
};

TEST_F(GesturesTest, SwipeReportsOnceWhenLiftedInItsOwnDirectionOnly) {
    struct Case {
        const char* name;
        QPoint from, to;
        std::vector<int> heardBy;  // directions that report
    };
    const Case cases[] = {
        {"right", {50, 150}, {200, 160}, {SwipeGestureRecognizer::kRight}},
        {"left", {200, 150}, {50, 140}, {SwipeGestureRecognizer::kLeft}},
        {"up", {150, 250}, {150, 40}, {SwipeGestureRecognizer::kUp}},
        {"down", {150, 40}, {170, 250}, {SwipeGestureRecognizer::kDown}},
        {"too short", {100, 100}, {130, 100}, {}},
        {"diagonal", {50, 50}, {200, 200}, {}},
    };
    std::vector<std::unique_ptr<SwipeGestureRecognizer>> swipes;
    std::vector<int> heard;
    for (auto d : {SwipeGestureRecognizer::kRight, SwipeGestureRecognizer::kLeft, SwipeGestureRecognizer::kUp,
                   SwipeGestureRecognizer::kDown}) {
        swipes.push_back(std::make_unique<SwipeGestureRecognizer>(view_, d));
        swipes.back()->addTarget("record", [&heard](GestureRecognizer& r) {
            EXPECT_EQ(r.state(), GestureState::kEnded);
            heard.push_back(static_cast<SwipeGestureRecognizer&>(r).direction());
        });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        drag(view_, c.from, c.to);
        EXPECT_EQ(heard, c.heardBy);
    }
}

TEST_F(GesturesTest, PanBeginsPastItsDistanceChangesAndEndsWithTheDrag) {
    PanGestureRecognizer pan(view_);
    std::vector<Heard> heard;
    pan.addTarget("record", [&](GestureRecognizer& r) {
        auto& p = static_cast<PanGestureRecognizer&>(r);
        heard.push_back({static_cast<int>(p.state()), p.translation().x(), p.translation().y()});
    });
    drag(view_, {100, 100}, {103, 100}, 1);
    EXPECT_TRUE(heard.empty()) << "a move under the start distance is no pan";
    drag(view_, {100, 100}, {130, 80}, 3);
    const std::vector<Heard> expected = {{1, 10, -6.666}, {2, 20, -13.333}, {2, 30, -20}, {3, 30, -20}};
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].state, expected[i].state) << i;
        EXPECT_NEAR(heard[i].a, expected[i].a, 1.0) << i;
        EXPECT_NEAR(heard[i].b, expected[i].b, 1.0) << i;
    }
}

TEST_F(GesturesTest, WheelNotchIsOnePinchEvent) {
    PinchGestureRecognizer pinch(view_);
    std::vector<Heard> heard;
    pinch.addTarget("record", [&](GestureRecognizer& r) {
        auto& p = static_cast<PinchGestureRecognizer&>(r);
        heard.push_back({static_cast<int>(p.state()), p.scale(), p.velocity()});
    });
    wheel(120);
    wheel(-240);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].state, 2);
    EXPECT_DOUBLE_EQ(heard[0].a, PinchGestureRecognizer::kWheelStep);
    EXPECT_GT(heard[0].b, 0) << "forward zooms in";
    EXPECT_LT(heard[1].b, 0) << "backward zooms out";
    EXPECT_LT(heard[2].b, 0);
    EXPECT_NEAR(heard[2].a, 1.0 / PinchGestureRecognizer::kWheelStep, 1e-9);
    wheel(60);
    EXPECT_EQ(heard.size(), 3u) << "half a notch is none";
}

TEST_F(GesturesTest, TwoFingersPinchAndOneFingerPans) {
    // One touch screen for the process (Qt keeps the devices it knows for its lifetime).
    static QPointingDevice* const screen = QTest::createTouchDevice();
    PinchGestureRecognizer pinch(view_);
    PanGestureRecognizer pan(view_);
    std::vector<Heard> pinches;
    int pans = 0;
    pinch.addTarget("record", [&](GestureRecognizer& r) {
        auto& p = static_cast<PinchGestureRecognizer&>(r);
        pinches.push_back({static_cast<int>(p.state()), p.scale(), p.velocity()});
    });
    pan.addTarget("record", [&](GestureRecognizer&) { ++pans; });
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    QTest::touchEvent(&view_, screen).press(0, {100, 150}).press(1, {200, 150});
    QTest::touchEvent(&view_, screen).move(0, {50, 150}).move(1, {250, 150});
    QTest::touchEvent(&view_, screen).release(0, {50, 150}).release(1, {250, 150});
    settle();
    ASSERT_GE(pinches.size(), 2u);
    EXPECT_EQ(pinches.front().state, 1);
    EXPECT_EQ(pinches.back().state, 3);
    EXPECT_NEAR(pinches.back().a, 2.0, 1e-9) << "the fingers twice as far apart";
    EXPECT_EQ(pans, 0) << "two fingers make no pan";

    QTest::touchEvent(&view_, screen).press(0, {100, 100});
    QTest::touchEvent(&view_, screen).move(0, {100, 140});
    QTest::touchEvent(&view_, screen).release(0, {100, 140});
    settle();
    EXPECT_EQ(pans, 2) << "one finger: began, then ended";
}

TEST_F(GesturesTest, ActionsRunInOrderOnceEachAndCanBeRemoved) {
    PinchGestureRecognizer pinch(view_);
    std::vector<std::string> order;
    pinch.addTarget("first", [&](GestureRecognizer&) { order.push_back("first"); });
    pinch.addTarget("second", [&](GestureRecognizer&) { order.push_back("second"); });
    pinch.addTarget("first", [&](GestureRecognizer&) { order.push_back("again"); });
    pinch.injectPinch(GestureState::kChanged, 1.0, 1.0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    pinch.removeTarget("first");
    order.clear();
    pinch.injectPinch(GestureState::kChanged, 1.0, 1.0);
    EXPECT_EQ(order, std::vector<std::string>{"second"});
    pinch.setEnabled(false);
    order.clear();
    pinch.injectPinch(GestureState::kChanged, 1.0, 1.0);
    EXPECT_TRUE(order.empty());
}

} // namespace
} // namespace platform::ui
