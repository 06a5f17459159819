// The swipe, pinch and pan recognisers fed by real Qt mouse, wheel and touch events: what each
// reports, in which states, and that all of them see the same events together.
#include "platform/ui/Gestures.h"

#include "UITestSupport.h"

#include <QPointingDevice>
#include <QWheelEvent>

#include <vector>

namespace platform::ui {
namespace {

// Sends mouse, wheel and touch events to a 300 x 300 widget and compares the reports of the
// recognisers attached to it with the expected sequence. A target appends to a local list, often
// as a Heard: the state as a number (1 began, 2 changed, 3 ended, 4 cancelled) and two values
// whose meaning the test chooses, such as translation, scale and velocity, or location. The first
// fixture covers swipe, pan and pinch. The second adds long presses and taps, where advance() has
// to run between events because elapsed time decides the result. Some tests call the inject
// methods instead, to reach a recogniser without any event.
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
        // The tests use coordinates up to 250, so the view has to be large enough to contain them.
        view_.resize(300, 300);
    }

    // The angle is in Qt's unit of an eighth of a degree, where 120 is one notch of a usual mouse
    // wheel. The pixel delta is left empty, so the angle is all a recogniser can go by.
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
    // Each of the first four drags drifts a little sideways at most: "right" goes 150 across and
    // 10 down. "too short" covers only 30 pixels, and "diagonal" goes 150 both ways, so no
    // direction claims it.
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
    // All four directions listen on the same view, so each drag reaches every one of them and the
    // list shows exactly which answered.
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
    // Three steps of about (10, -6.67). The first is already past the start distance and reports
    // began with the full 10, so the translation counts from the press and not from where the pan
    // was recognised. The lift repeats the last translation.
    drag(view_, {100, 100}, {130, 80}, 3);
    const std::vector<Heard> expected = {{1, 10, -6.666}, {2, 20, -13.333}, {2, 30, -20}, {3, 30, -20}};
    // Equal sizes are required before the loop, which indexes both lists together.
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].state, expected[i].state) << i;
        // The tolerance of one pixel leaves room for a third of the way landing on a whole pixel.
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
    // Two notches in one event give two reports, so with the one before there are three. None is
    // left over for a separate began or ended around them.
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
    // Touch events are delivered through the native window, so it must be on screen before the
    // first one is sent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    // The event is sent when the temporary sequence ends with the statement, so chaining both
    // fingers puts them into a single event. They start 100 apart and move to 200 apart, hence the
    // final scale of 2.0.
    QTest::touchEvent(&view_, screen).press(0, {100, 150}).press(1, {200, 150});
    QTest::touchEvent(&view_, screen).move(0, {50, 150}).move(1, {250, 150});
    QTest::touchEvent(&view_, screen).release(0, {50, 150}).release(1, {250, 150});
    settle();
    // Only a lower bound, as the test does not fix how many changes lie between began and ended.
    ASSERT_GE(pinches.size(), 2u);
    EXPECT_EQ(pinches.front().state, 1);
    EXPECT_EQ(pinches.back().state, 3);
    EXPECT_NEAR(pinches.back().a, 2.0, 1e-9) << "the fingers twice as far apart";
    EXPECT_EQ(pans, 0) << "two fingers make no pan";

    QTest::touchEvent(&view_, screen).press(0, {100, 100});
    // A single move of 40 pixels is enough to begin the pan, and with no second move there is no
    // change to report before the lift.
    QTest::touchEvent(&view_, screen).move(0, {100, 140});
    QTest::touchEvent(&view_, screen).release(0, {100, 140});
    settle();
    EXPECT_EQ(pans, 2) << "one finger: began, then ended";
}

TEST_F(GesturesTest, APinchEndsWithTheSpeedOfItsLastMoveWhenTheFingersLiftWhereTheyStopped) {
    static QPointingDevice* const screen = QTest::createTouchDevice();
    PinchGestureRecognizer pinch(view_);
    std::vector<Heard> pinches;
    pinch.addTarget("record", [&](GestureRecognizer& r) {
        auto& p = static_cast<PinchGestureRecognizer&>(r);
        pinches.push_back({static_cast<int>(p.state()), p.scale(), p.velocity()});
    });
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    struct Case {
        const char* name;
        int to0, to1;  // where the two fingers (from 100 and 200) move and then lift
        bool parting;
    };
    // The distance starts at 100 and becomes 200 for "apart" and 40 for "together", so the
    // velocity must be positive in one case and negative in the other.
    for (const Case& c : {Case{"apart", 50, 250, true}, Case{"together", 130, 170, false}}) {
        SCOPED_TRACE(c.name);
        pinches.clear();
        QTest::touchEvent(&view_, screen).press(0, {100, 150}).press(1, {200, 150});
        QTest::touchEvent(&view_, screen).move(0, {c.to0, 150}).move(1, {c.to1, 150});
        // The fingers lift exactly where the last move left them. A speed worked out from this
        // event alone would be zero, yet the ended report has to carry the sign of the movement
        // before it.
        QTest::touchEvent(&view_, screen).release(0, {c.to0, 150}).release(1, {c.to1, 150});
        settle();
        ASSERT_GE(pinches.size(), 3u);
        EXPECT_EQ(pinches.back().state, 3);
        if (c.parting) {
            EXPECT_GT(pinches.back().b, 0) << "a parting ends parting";
        } else {
            EXPECT_LT(pinches.back().b, 0) << "a closing ends closing";
        }
        for (const Heard& h : pinches) {
            // Fails if the motionless lift is also reported as a change with velocity 0.
            EXPECT_NE(h.state == 2 && h.b == 0, true) << "no change without a movement";
        }
    }
}

TEST_F(GesturesTest, ActionsRunInOrderOnceEachAndCanBeRemoved) {
    PinchGestureRecognizer pinch(view_);
    std::vector<std::string> order;
    pinch.addTarget("first", [&](GestureRecognizer&) { order.push_back("first"); });
    pinch.addTarget("second", [&](GestureRecognizer&) { order.push_back("second"); });
    // The name "first" is already taken, so this action is not added and the earlier one stays:
    // "again" must not show up below.
    pinch.addTarget("first", [&](GestureRecognizer&) { order.push_back("again"); });
    pinch.injectPinch(GestureState::kChanged, 1.0, 1.0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    pinch.removeTarget("first");
    order.clear();
    pinch.injectPinch(GestureState::kChanged, 1.0, 1.0);
    EXPECT_EQ(order, std::vector<std::string>{"second"});
    // Disabling silences the remaining target even for an injected pinch.
    pinch.setEnabled(false);
    order.clear();
    pinch.injectPinch(GestureState::kChanged, 1.0, 1.0);
    EXPECT_TRUE(order.empty());
}

}  // namespace
}  // namespace platform::ui

namespace platform::ui {
namespace {

// Long presses, taps and the rules between recognisers, from mouse events on a 300 x 300 view
// with the main queue's virtual clock deciding when a press becomes long.
class PressAndTapTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        view_.resize(300, 300);
    }
    // Qt's buttons() gives the state after the event, so a release carries none while a press or
    // move has the left button down. No timestamp is set, which leaves the timing of taps to the
    // clock that advance() moves.
    void mouse(QEvent::Type type, QPoint at) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(at), view_.mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(&view_, &e);
    }
    void tap(QPoint at) {
        mouse(QEvent::MouseButtonPress, at);
        mouse(QEvent::MouseButtonRelease, at);
    }
    // Drops the locations, so a case can list its expected states alone.
    static std::vector<int> statesOf(const std::vector<Heard>& heard) {
        std::vector<int> out;
        for (const auto& h : heard)
            out.push_back(h.state);
        return out;
    }

    QWidget view_;
};

TEST_F(PressAndTapTest, LongPressBeginsAfterHalfASecondHeldStillThenFollowsTheFinger) {
    struct Case {
        const char* name;
        double heldFor;    // seconds before the first move
        QPoint firstMove;  // from the press at (100, 100)
        std::vector<int> states;
    };
    // In the first case the half second makes the press begin, both moves are changes and the lift
    // ends it. In the second a move of 15 pixels after 0.2 s gives the press up for good. In the
    // third the shake of (5, 4), about 6.4 pixels, is tolerated, so the press begins during the
    // next wait and only the later move counts as a change.
    const Case cases[] = {
        {"held, moved, lifted", 0.5, {160, 100}, {1, 2, 2, 3}},
        {"moved away before it became long", 0.2, {115, 100}, {}},
        {"a small shake is still a press", 0.2, {105, 104}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and destroyed at its end, so just one recogniser listens at a
        // time.
        LongPressGestureRecognizer press(view_);
        std::vector<Heard> heard;
        press.addTarget("record", [&](GestureRecognizer& r) {
            heard.push_back({static_cast<int>(r.state()), r.locationInView().x(), r.locationInView().y()});
        });
        mouse(QEvent::MouseButtonPress, {100, 100});
        advance(c.heldFor);
        mouse(QEvent::MouseMove, c.firstMove);
        advance(0.5);
        mouse(QEvent::MouseMove, {200, 120});
        mouse(QEvent::MouseButtonRelease, {200, 120});
        // Gives a timer that was left running the chance to fire, which would add a state to the
        // list.
        advance(1.0);
        EXPECT_EQ(statesOf(heard), c.states);
        if (!heard.empty()) {
            EXPECT_EQ(heard.back().a, 200) << "the lift's location";
            EXPECT_EQ(heard.back().b, 120);
        }
    }

    LongPressGestureRecognizer press(view_);
    int heard = 0;
    press.addTarget("record", [&](GestureRecognizer&) { ++heard; });
    mouse(QEvent::MouseButtonPress, {100, 100});
    advance(0.45);
    mouse(QEvent::MouseButtonRelease, {100, 100});
    // Runs well past the half second counted from the press, so the lift must have called off the
    // pending start.
    advance(1.0);
    EXPECT_EQ(heard, 0) << "lifted before it became long";
}

TEST_F(PressAndTapTest, LongPressEndsCancelledWhenAModalWindowTakesThePointer) {
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    LongPressGestureRecognizer press(view_);
    std::vector<int> states;
    press.addTarget("record", [&](GestureRecognizer& r) { states.push_back(static_cast<int>(r.state())); });
    mouse(QEvent::MouseButtonPress, {100, 100});
    // Longer than the half second a press needs, so it has begun and there is something to cancel.
    advance(0.6);
    QWidget modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    settle();
    EXPECT_EQ(states, (std::vector<int>{1, 4}));
    // Sent straight to the view, so it arrives although the modal window blocks the view's own
    // window.
    mouse(QEvent::MouseButtonRelease, {100, 100});
    EXPECT_EQ(states, (std::vector<int>{1, 4})) << "the lift after the cancel reports nothing";
    modal.hide();
    settle();
}

TEST_F(PressAndTapTest, ShouldBeginHoldsTheLongPressAndThePanUntilItSaysYes) {
    LongPressGestureRecognizer press(view_);
    PanGestureRecognizer pan(view_);
    bool picked = false;
    bool pressMay = false;
    std::vector<int> presses, pans;
    // The two conditions are chained: the press asks pressMay, and its began handler sets picked,
    // which is what the pan asks. The pan can therefore begin only after the press has.
    press.setShouldBegin([&](GestureRecognizer&) { return pressMay; });
    pan.setShouldBegin([&](GestureRecognizer&) { return picked; });
    press.addTarget("record", [&](GestureRecognizer& r) {
        presses.push_back(static_cast<int>(r.state()));
        if (r.state() == GestureState::kBegan)
            picked = true;  // as a screen picking up a tile
    });
    pan.addTarget("record", [&](GestureRecognizer& r) { pans.push_back(static_cast<int>(r.state())); });

    // Refused: the press never begins, and the pan never does either.
    mouse(QEvent::MouseButtonPress, {100, 100});
    advance(0.6);
    // Fifty pixels would be enough for a pan, so its silence comes from picked still being false.
    mouse(QEvent::MouseMove, {150, 100});
    mouse(QEvent::MouseButtonRelease, {150, 100});
    EXPECT_TRUE(presses.empty());
    EXPECT_TRUE(pans.empty());

    // Allowed: the press begins, and the pan, recognised together with it, follows the moves.
    pressMay = true;
    mouse(QEvent::MouseButtonPress, {100, 100});
    advance(0.6);
    // This move is the press's first change and the pan's began; the next is a change for both and
    // the lift ends both. That gives 1, 2, 2, 3 for the press and 1, 2, 3 for the pan.
    mouse(QEvent::MouseMove, {130, 100});
    mouse(QEvent::MouseMove, {160, 100});
    mouse(QEvent::MouseButtonRelease, {160, 100});
    EXPECT_EQ(presses, (std::vector<int>{1, 2, 2, 3}));
    EXPECT_EQ(pans, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(pan.locationInView().x(), 160);
}

TEST_F(PressAndTapTest, TapsCountWithinTheGapOnTheSameSpot) {
    MultiTapGestureRecognizer single(view_, 1);
    MultiTapGestureRecognizer twice(view_, 2);
    int singles = 0;
    std::vector<QPointF> doubles;
    single.addTarget("record", [&](GestureRecognizer&) { ++singles; });
    twice.addTarget("record", [&](GestureRecognizer& r) {
        EXPECT_EQ(r.state(), GestureState::kEnded);
        doubles.push_back(r.locationInView());
    });

    tap({50, 60});
    advance(0.2);
    // Within the gap and only (3, 2) away, so it completes a double tap, reported at the second
    // tap's place. The single tap recogniser counts both taps, as it does not wait for a second
    // one.
    tap({53, 62});
    EXPECT_EQ(singles, 2);
    ASSERT_EQ(doubles.size(), 1u);
    EXPECT_EQ(doubles[0], QPointF(53, 62));

    doubles.clear();
    tap({50, 60});
    advance(0.5);
    tap({50, 60});
    EXPECT_TRUE(doubles.empty()) << "too slow";
    // A pause longer than the gap keeps the last tap from pairing with the first tap of the next
    // check.
    advance(1.0);
    tap({50, 60});
    advance(0.1);
    // Only 0.1 s later, so the distance of 100 pixels each way is the sole reason to refuse it.
    tap({150, 160});
    EXPECT_TRUE(doubles.empty()) << "too far apart";
    advance(1.0);
    mouse(QEvent::MouseButtonPress, {50, 60});
    mouse(QEvent::MouseButtonRelease, {90, 60});
    // Had the drag counted as a tap, this one would have completed a pair. It is the first of a
    // new pair instead, and the tap after the check completes it.
    tap({50, 60});
    EXPECT_TRUE(doubles.empty()) << "a drag is no tap";
    tap({50, 60});
    EXPECT_EQ(doubles.size(), 1u);
}

// A busy main thread takes the user's clicks in late: the events' own times decide, and the
// main queue's clock only where an event has no time.
TEST_F(PressAndTapTest, TheGapBetweenTapsIsTheEventsOwnTimeWhereTheyHaveOne) {
    MultiTapGestureRecognizer twice(view_, 2);
    int doubles = 0;
    twice.addTarget("record", [&](GestureRecognizer&) { ++doubles; });
    // Press and release carry the same time, so a tap has a single moment to measure the gap from.
    const auto timedTap = [&](QPoint at, quint64 ms) {
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent e(type, QPointF(at), view_.mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
            e.setTimestamp(ms);
            QApplication::sendEvent(&view_, &e);
        }
    };
    struct Case {
        const char* name;
        quint64 firstMs, secondMs;  // the events' times
        double seenApart;           // seconds the main thread took between them
        int expected;
    };
    // The limit is 350 ms and includes it: 350 pairs, 351 does not. The first case pairs although
    // the clock moves by a whole second, and the next three are handled with no clock time between
    // the taps, so the stamps alone decide.
    const Case cases[] = {
        {"clicked 100 ms apart, seen 1 s apart", 10'000, 10'100, 1.0, 1},
        {"clicked 350 ms apart, seen at once", 20'000, 20'350, 0.0, 1},
        {"clicked 351 ms apart, seen at once", 30'000, 30'351, 0.0, 0},
        {"clicked 2 s apart, seen at once", 40'000, 42'000, 0.0, 0},
        {"a time that goes back", 50'000, 49'000, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doubles = 0;
        // Separates the cases on the clock; their timestamps also lie at least 8 s apart, so no
        // tap pairs with one from the case before.
        advance(1.0);
        timedTap({50, 60}, c.firstMs);
        advance(c.seenApart);
        timedTap({50, 60}, c.secondMs);
        EXPECT_EQ(doubles, c.expected);
    }
    // Events without a time (0) fall back on the clock: seen 1 s apart is too slow.
    doubles = 0;
    advance(1.0);
    timedTap({50, 60}, 0);
    advance(1.0);
    timedTap({50, 60}, 0);
    EXPECT_EQ(doubles, 0);
}

TEST_F(PressAndTapTest, DoubleTapWaitsOnALongPressThatIsRecognising) {
    LongPressGestureRecognizer press(view_);
    MultiTapGestureRecognizer twice(view_, 2);
    // Makes the double tap depend on the press: while the press is recognising, taps do not count.
    twice.requireToFail(press);
    int doubles = 0;
    twice.addTarget("record", [&](GestureRecognizer&) { ++doubles; });
    press.addTarget("noop", [](GestureRecognizer&) {});
    mouse(QEvent::MouseButtonPress, {10, 10});
    advance(0.6);
    ASSERT_TRUE(press.isRecognizing());
    // Injected because the mouse button is still held for the long press. No time passes between
    // the two, so the gap cannot be what stops them.
    twice.injectTap({10, 10});
    twice.injectTap({10, 10});
    EXPECT_EQ(doubles, 0) << "while the long press runs";
    // No release is sent, so this call is what ends the press. The two taps after it make exactly
    // one double tap; those refused earlier add nothing.
    press.cancel();
    twice.injectTap({10, 10});
    twice.injectTap({10, 10});
    EXPECT_EQ(doubles, 1);
}

}  // namespace
}  // namespace platform::ui
