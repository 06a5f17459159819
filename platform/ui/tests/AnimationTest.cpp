#include "platform/ui/Animation.h"

#include "UITestSupport.h"

#include <QPainter>
#include <QPointer>

#include <optional>

namespace {

using namespace platform::ui;
using uitest::UITest;

class AnimationTest : public UITest {};

TEST_F(AnimationTest, FadeEndsExactlyAtItsDurationOnTheQueueClock) {
    QWidget view;
    bool done = false;
    bool completed = false;
    animateAlpha(view, 0.0, Seconds(0.3), [&](bool c) {
        done = true;
        completed = c;
    });
    advance(0.15);
    EXPECT_FALSE(done);
    EXPECT_GT(alpha(view), 0.0);
    EXPECT_LT(alpha(view), 1.0);
    advance(0.15);
    EXPECT_TRUE(done);
    EXPECT_TRUE(completed);
    EXPECT_DOUBLE_EQ(alpha(view), 0.0);
}

TEST_F(AnimationTest, AnimationStartedByADelayedTaskRunsFromThatMoment) {
    QWidget view;
    bool done = false;
    queue().postAfter(std::chrono::seconds(1), [&] { animateScale(view, 0.5, Seconds(0.4), [&](bool) { done = true; }); });
    advance(1.39);
    EXPECT_FALSE(done);
    advance(0.01);
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(scale(view), 0.5);
}

TEST_F(AnimationTest, ZeroDurationAppliesAndCompletesAtOnce) {
    QWidget view;
    bool done = false;
    animateFrame(view, QRect(5, 6, 70, 80), Seconds(0), [&](bool c) { done = c; });
    EXPECT_TRUE(done);
    EXPECT_EQ(view.geometry(), QRect(5, 6, 70, 80));
}

// A completion that guards its view with a QPointer of the view's own class (as the banner, the
// scroll view and the overlays do) finds it gone, never half-destroyed, when the view dies first.
class Subclassed : public QWidget {
public:
    int moves = 0;
};

TEST_F(AnimationTest, ViewDestroyedMidwayIsGoneForItsCompletion) {
    auto view = std::make_unique<Subclassed>();
    QPointer<Subclassed> guard(view.get());
    std::optional<bool> completed;
    bool sawView = true;
    animate(*view, Seconds(0.3), [guard](double) { if (guard) ++guard->moves; },
            [&, guard](bool c) {
                completed = c;
                sawView = guard != nullptr;
            });
    advance(0.1);
    view.reset();
    advance(0.0);
    ASSERT_TRUE(completed.has_value());
    EXPECT_FALSE(*completed);
    EXPECT_FALSE(sawView);
}

TEST_F(AnimationTest, ViewDestroyedMidwayCompletesWithFalseAndNothingTouchesIt) {
    auto view = std::make_unique<QWidget>();
    int calls = 0;
    bool completed = true;
    animateAlpha(*view, 0.0, Seconds(0.3), [&](bool c) {
        ++calls;
        completed = c;
    });
    advance(0.1);
    view.reset();
    advance(0.5);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(completed);
}

TEST_F(AnimationTest, LayerDrawsTheViewAtItsTransparencyAndScale) {
    QWidget parent;
    parent.resize(100, 100);
    parent.setAutoFillBackground(true);
    QPalette p;
    p.setColor(QPalette::Window, Qt::white);
    parent.setPalette(p);
    QWidget child(&parent);
    child.setGeometry(0, 0, 100, 100);
    child.setAutoFillBackground(true);
    QPalette red;
    red.setColor(QPalette::Window, Qt::red);
    child.setPalette(red);

    struct Case {
        const char* name;
        double alpha, scale;
        QRgb centre, corner;
    };
    const Case cases[] = {
        {"as it is", 1.0, 1.0, qRgb(255, 0, 0), qRgb(255, 0, 0)},
        {"transparent", 0.0, 1.0, qRgb(255, 255, 255), qRgb(255, 255, 255)},
        {"half transparent", 0.5, 1.0, qRgb(255, 127, 127), qRgb(255, 127, 127)},
        {"half size about the centre", 1.0, 0.5, qRgb(255, 0, 0), qRgb(255, 255, 255)},
        {"scale zero", 1.0, 0.0, qRgb(255, 255, 255), qRgb(255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAlpha(child, c.alpha);
        setScale(child, c.scale);
        const QImage picture = parent.grab().toImage();
        const QRgb centre = picture.pixel(50, 50);
        const QRgb corner = picture.pixel(5, 5);
        EXPECT_NEAR(qRed(centre), qRed(c.centre), 2);
        EXPECT_NEAR(qGreen(centre), qGreen(c.centre), 2);
        EXPECT_NEAR(qGreen(corner), qGreen(c.corner), 2);
    }
}

}  // namespace
