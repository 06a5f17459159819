/*
 * Checks view animations on a clock the tests move by hand, so that no test waits in real time and
 * an end can be checked to a hundredth of a second. A test starts an animation, calls advance()
 * with seconds, then reads the view's alpha, scale or frame and what the completion was told: true
 * when it ran to its end, false when its view died first. The later tests paint widgets into
 * pictures and compare single pixels with blends worked out from the colours and transparencies.
 * There a message handler also collects Qt's painting complaints, since a picture can look right
 * while Qt reports a fault.
 */
#include "platform/ui/Animation.h"

#include "UITestSupport.h"

#include <QPainter>
#include <QPointer>

#include <QStringList>

#include <functional>
#include <optional>
#include <string>

namespace {

using namespace platform::ui;
using uitest::UITest;

class AnimationTest : public UITest {};

// What Qt reports about painting while it is installed.
class PainterWarnings {
public:
    // The list is shared by all instances and emptied here, so only one instance should be alive
    // at a time. It is emptied before the handler goes in, so nothing from an earlier case counts.
    PainterWarnings() {
        seen().clear();
        previous_ = qInstallMessageHandler(&record);
    }
    ~PainterWarnings() { qInstallMessageHandler(previous_); }
    const QStringList& all() const { return seen(); }

private:
    // Qt takes a plain function pointer with no room for an object, so the handler is static and
    // its list must be static too.
    static QStringList& seen() {
        static QStringList messages;
        return messages;
    }
    // Messages are not passed on to the previous handler: while this is installed, those that
    // match neither word are dropped.
    static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains(QLatin1String("Painter")) || text.contains(QLatin1String("EffectSource"))) {
            seen().append(text);
        }
    }
    QtMessageHandler previous_ = nullptr;
};

void fill(QWidget& widget, QColor colour) {
    // A plain child widget does not paint its palette's window colour unless this is set; it would
    // stay see-through.
    widget.setAutoFillBackground(true);
    QPalette p;
    p.setColor(QPalette::Window, colour);
    widget.setPalette(p);
}

TEST_F(AnimationTest, FadeEndsExactlyAtItsDurationOnTheQueueClock) {
    QWidget view;
    bool done = false;
    bool completed = false;
    animateAlpha(view, 0.0, Seconds(0.3), [&](bool c) {
        done = true;
        completed = c;
    });
    // Only strict bounds are checked halfway, so the test holds for any easing curve. The second
    // 0.15 brings the clock to 0.3, where the fade must already be complete.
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
    // The task falls due at 1.0 and the animation lasts 0.4, so it ends at 1.4. A single advance
    // to 1.39 runs the task on the way; were the start taken from the end of that step, the
    // animation would last until 1.79.
    queue().postAfter(std::chrono::seconds(1),
                      [&] { animateScale(view, 0.5, Seconds(0.4), [&](bool) { done = true; }); });
    advance(1.39);
    EXPECT_FALSE(done);
    advance(0.01);
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(scale(view), 0.5);
}

TEST_F(AnimationTest, ZeroDurationAppliesAndCompletesAtOnce) {
    QWidget view;
    bool done = false;
    // The clock is never advanced here, so both the new frame and the completion must come before
    // the call returns.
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
    // Empty means the completion never ran, which a plain bool could not tell from a completion
    // that got false.
    std::optional<bool> completed;
    bool sawView = true;
    animate(
        *view, Seconds(0.3),
        [guard](double) {
            if (guard)
                ++guard->moves;
        },
        [&, guard](bool c) {
            completed = c;
            sawView = guard != nullptr;
        });
    advance(0.1);
    view.reset();
    // The clock does not move, so the completion must arrive without waiting for the 0.2 seconds
    // that were left.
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
    // This passes the planned end at 0.3, so a second completion delivered there would raise the
    // count to 2.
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
    // Declared after its parent so that it is destroyed first and leaves the parent's list of
    // children. The other way round, the parent would delete an object that lives on the stack.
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
    // Red at 0.5 over white leaves green at 255 * 0.5, about 127. At scale 0.5 the 100-pixel child
    // covers 25 to 75, so (50, 50) is red while (5, 5) shows the white parent.
    const Case cases[] = {
        {"as it is", 1.0, 1.0, qRgb(255, 0, 0), qRgb(255, 0, 0)},
        {"transparent", 0.0, 1.0, qRgb(255, 255, 255), qRgb(255, 255, 255)},
        {"half transparent", 0.5, 1.0, qRgb(255, 127, 127), qRgb(255, 127, 127)},
        {"half size about the centre", 1.0, 0.5, qRgb(255, 0, 0), qRgb(255, 255, 255)},
        {"scale zero", 1.0, 0.0, qRgb(255, 255, 255), qRgb(255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same child serves all cases, so both values are set each time; otherwise the scale
        // or alpha of the case before would remain.
        setAlpha(child, c.alpha);
        setScale(child, c.scale);
        const QImage picture = parent.grab().toImage();
        const QRgb centre = picture.pixel(50, 50);
        const QRgb corner = picture.pixel(5, 5);
        EXPECT_NEAR(qRed(centre), qRed(c.centre), 2);
        EXPECT_NEAR(qGreen(centre), qGreen(c.centre), 2);
        // Green alone tells the colours apart in the corner: red is 255 in red, in white and in
        // every blend of the two.
        EXPECT_NEAR(qGreen(corner), qGreen(c.corner), 2);
    }
}

// A container brought back to full after a fade or a grow must draw as if it had never moved: a
// transparent child inside it (the information strip at 0.6 inside a screen that grew in) stays
// drawn at its own transparency, and Qt reports no painting fault.
TEST_F(AnimationTest, ContainerBackAtFullDrawsItsTransparentChildren) {
    struct Case {
        const char* name;
        // The moves capture nothing, so they can call advance() only because it needs no fixture
        // object.
        std::function<void(QWidget&)> move;
    };
    const Case cases[] = {
        {"faded out and back in",
         [](QWidget& v) {
             animateAlpha(v, 0.0, Seconds(0.2));
             advance(0.2);
             animateAlpha(v, 1.0, Seconds(0.2));
             advance(0.2);
         }},
        {"grown from nothing",
         [](QWidget& v) {
             setScale(v, 0.0);
             animateScale(v, 1.0, Seconds(0.4));
             advance(0.4);
         }},
        {"shrunk and faded, then set back",
         [](QWidget& v) {
             // Scale and alpha are both away from full before either is restored, so for a moment
             // one is back at 1 while the other is not.
             setScale(v, 0.5);
             setAlpha(v, 0.0);
             setAlpha(v, 1.0);
             setScale(v, 1.0);
         }},
        {"half transparent, then opaque",
         [](QWidget& v) {
             setAlpha(v, 0.5);
             setAlpha(v, 1.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(200, 100);
        fill(window, Qt::white);
        QWidget container(&window);
        container.setGeometry(0, 0, 200, 100);
        fill(container, Qt::blue);
        QWidget strip(&container);
        strip.setGeometry(0, 0, 100, 100);
        fill(strip, Qt::red);
        setAlpha(strip, 0.5);
        QWidget button(&container);
        button.setGeometry(100, 0, 100, 100);
        fill(button, Qt::green);

        c.move(container);
        EXPECT_DOUBLE_EQ(alpha(container), 1.0);
        EXPECT_DOUBLE_EQ(scale(container), 1.0);

        // Installed after the move, so it hears only the painting of the container back at full,
        // and removed at the end of each case.
        const PainterWarnings warnings;
        const QImage picture = screenshot(window, std::string("back-at-full-") + c.name);
        EXPECT_TRUE(warnings.all().isEmpty()) << warnings.all().join(u'\n').toStdString();
        const QRgb blended = picture.pixel(50, 50);  // half red over blue
        // 255 * 0.5 gives about 128 of red and of blue. Green must stay near 0: more would mean
        // that the white window shines through the container.
        EXPECT_NEAR(qRed(blended), 128, 3);
        EXPECT_NEAR(qGreen(blended), 0, 3);
        EXPECT_NEAR(qBlue(blended), 128, 3);
        // Compared exactly, because an opaque button in a container back at full has nothing to
        // blend with.
        EXPECT_EQ(picture.pixel(150, 50), qRgb(0, 255, 0));
    }
}

// A fade inside a fade: both transparencies apply, each to its own subtree.
TEST_F(AnimationTest, TransparentViewInsideAFadingViewIsDrawnAtBothTransparencies) {
    QWidget window;
    window.resize(200, 100);
    fill(window, Qt::white);
    QWidget container(&window);
    container.setGeometry(0, 0, 200, 100);
    fill(container, Qt::blue);
    QWidget strip(&container);
    strip.setGeometry(0, 0, 100, 100);
    fill(strip, Qt::red);
    setAlpha(strip, 0.5);

    animateAlpha(container, 0.0, Seconds(0.2));
    const PainterWarnings warnings;
    advance(0.1);
    // The transparency reached is read back rather than assumed to be 0.5, so the expected colours
    // follow whatever curve the fade uses.
    const double outer = alpha(container);
    ASSERT_GT(outer, 0.0);
    ASSERT_LT(outer, 1.0);
    const QImage picture = screenshot(window, "fade-inside-a-fade");
    EXPECT_TRUE(warnings.all().isEmpty()) << warnings.all().join(u'\n').toStdString();
    // Half red over blue, then that at the container's transparency over white.
    const QRgb strips = picture.pixel(50, 50);
    // With the container at 0.5, red and blue come to 127.5 + 64, about 191, and green to about
    // 127, all of it from the white window.
    EXPECT_NEAR(qRed(strips), 255 * (1 - outer) + 128 * outer, 4);
    EXPECT_NEAR(qBlue(strips), 255 * (1 - outer) + 128 * outer, 4);
    EXPECT_NEAR(qGreen(strips), 255 * (1 - outer), 4);
}

}  // namespace
