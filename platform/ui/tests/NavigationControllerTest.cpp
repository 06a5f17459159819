/*
 * Puts a NavigationController in a test window and checks the screen stack, the order of the
 * lifecycle calls, the bar's layout and title, and the transitions. RecordingController screens
 * write their calls into a shared Log, which tests clear between steps so that a comparison covers
 * one move only. Time is moved on by advance(), which lets animated moves finish. Where a test has
 * to look inside a transition, a HeldAnimator handed out by an AnimatorDelegate keeps it open
 * until the test reports its end through the context.
 */
#include "platform/ui/NavigationController.h"

#include "Recorder.h"
#include "UITestSupport.h"

#include <QLabel>

namespace {

using namespace platform::ui;
using uitest::Log;
using uitest::RecordingController;
using uitest::UITest;

class NavigationControllerTest : public UITest {
protected:
    // The stack starts with the root screen A. The log is cleared after A has been shown, so a
    // test sees only the calls caused by its own moves. The window holds the controller as well as
    // the caller, which matters when a test wants it destroyed.
    std::shared_ptr<NavigationController> makeStack(Log& log) {
        auto nav = std::make_shared<NavigationController>(std::make_shared<RecordingController>("A", log));
        makeWindow().setRootViewController(nav);
        settle();
        log.clear();
        return nav;
    }

    // Counts the pixels of exactly `colour` in the bar's title label as drawn (the glyphs' cores).
    static int titlePixelsOf(NavigationController& nav, QColor colour) {
        QLabel* label = nullptr;
        for (auto* candidate : nav.navigationBar()->findChildren<QLabel*>()) {
            if (candidate->property("uiRole").toString() == QStringLiteral("navigationTitle")) {
                label = candidate;
            }
        }
        if (label == nullptr) {
            // A missing label gives -1 and not 0, so it fails the checks for "some pixels" and
            // those for "no pixels" alike.
            return -1;
        }
        // In this format pixel() returns an opaque value that can be compared directly with
        // colour.rgb().
        const QImage picture = UITest::screenshot(*label, "navigation-title").convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // The comparison counts as 1 or 0. Only exact matches add up, so the blended edge
                // pixels of the letters are left out.
                n += picture.pixel(x, y) == colour.rgb();
            }
        }
        return n;
    }
};

// Records the context it gets and ends the move when told to.
class HeldAnimator : public AnimatedTransitioning {
public:
    Seconds transitionDuration(const TransitionContext*) const override { return Seconds(0.4); }
    // Keeps the context and returns without finishing, so the transition stays open until a test
    // calls completeTransition.
    void animateTransition(std::shared_ptr<TransitionContext> context) override { this->context = context; }
    // One entry for each report, so a test can tell an end reported twice from one reported once.
    void animationEnded(bool completed) override { ended.push_back(completed); }
    std::shared_ptr<TransitionContext> context;
    std::vector<bool> ended;
};

class AnimatorDelegate : public NavigationControllerDelegate {
public:
    // Records that it was asked, then hands out a raw pointer. The test owns the animator and must
    // keep it alive during the transition; it is null until a test sets it.
    AnimatedTransitioning* animationControllerForOperation(NavigationController*, NavigationOperation operation,
                                                           ViewController*, ViewController*) override {
        operations.push_back(operation);
        return animator;
    }
    AnimatedTransitioning* animator = nullptr;
    std::vector<NavigationOperation> operations;
};

TEST_F(NavigationControllerTest, PushAndPopCallTheLifecycleInOrder) {
    // Both ways of moving must give the same calls in the same order; only the time they take
    // differs.
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "at once");
        Log log;
        auto nav = makeStack(log);
        auto b = std::make_shared<RecordingController>("B", log);
        nav->pushViewController(b, animated);
        // Gives the animated move time to reach its end, without which the "did" calls would be
        // missing from the log.
        advance(0.3);
        EXPECT_EQ(log, (Log{"B.didLoad", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear"}));
        EXPECT_EQ(nav->topViewController(), b.get());
        EXPECT_EQ(b->navigationController(), nav.get());
        EXPECT_EQ(b->view()->geometry(), nav->containerView()->rect());
        log.clear();
        EXPECT_EQ(nav->popViewControllerAnimated(animated), b);
        advance(0.3);
        EXPECT_EQ(log, (Log{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear"}));
        EXPECT_EQ(b->navigationController(), nullptr);
        // The popped screen is still owned by the test, but its view must have been taken out of
        // the container.
        EXPECT_EQ(b->view()->parentWidget(), nullptr);
    }
}

TEST_F(NavigationControllerTest, PopToAScreenOrTheRootReturnsThePoppedTopFirst) {
    Log log;
    auto nav = makeStack(log);
    auto b = std::make_shared<RecordingController>("B", log);
    auto c = std::make_shared<RecordingController>("C", log);
    auto d = std::make_shared<RecordingController>("D", log);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    nav->pushViewController(d, false);
    log.clear();

    // The stack is A, B, C, D. Popping to B removes D and C, returned from the top down, while C,
    // which was covered, gets no lifecycle calls.
    auto popped = nav->popToViewController(b.get(), false);
    ASSERT_EQ(popped.size(), 2u);
    EXPECT_EQ(popped[0], d);
    EXPECT_EQ(popped[1], c);
    // Only the visible screens hear of it.
    EXPECT_EQ(log, (Log{"D.willDisappear", "B.willAppear", "D.didDisappear", "B.didAppear"}));

    // Never pushed, so it is no valid target: the call returns an empty list and leaves the stack
    // alone.
    RecordingController stranger("X", log);
    EXPECT_TRUE(nav->popToViewController(&stranger, false).empty());
    EXPECT_TRUE(nav->popToViewController(b.get(), false).empty());  // already on top

    auto toRoot = nav->popToRootViewControllerAnimated(false);
    ASSERT_EQ(toRoot.size(), 1u);
    EXPECT_EQ(toRoot[0], b);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // Only A is left, and popping the last screen returns null instead of emptying the stack.
    EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr);  // the root stays
}

TEST_F(NavigationControllerTest, BackButtonShowsAboveTheRootAndPops) {
    Log log;
    auto nav = makeStack(log);
    nav->viewControllers().front()->setTitle(QStringLiteral("Cameras"));
    EXPECT_FALSE(nav->backButton()->isVisible());
    auto b = std::make_shared<RecordingController>("B", log);
    b->setTitle(QStringLiteral("Single"));
    nav->pushViewController(b, false);
    ASSERT_TRUE(nav->backButton()->isVisible());
    // The button carries the title of the screen it leads back to, not that of the screen on show.
    EXPECT_EQ(nav->backButton()->text(), QStringLiteral("Cameras"));
    click(*nav->backButton());
    advance(0.3);
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    nav->setNavigationBarHidden(true, false);
    EXPECT_FALSE(nav->navigationBar()->isVisible());
    // With the bar hidden the content takes the whole view; shown again, it starts below the bar's
    // height.
    EXPECT_EQ(nav->containerView()->geometry(), nav->view()->rect());
    nav->setNavigationBarHidden(false, false);
    EXPECT_EQ(nav->containerView()->geometry().top(), NavigationController::kBarHeight);
}

TEST_F(NavigationControllerTest, DelegateAnimatorGetsTheContextAndEndsTheMove) {
    Log log;
    auto nav = makeStack(log);
    HeldAnimator animator;
    AnimatorDelegate delegate;
    delegate.animator = &animator;
    nav->setDelegate(&delegate);
    ViewController* a = nav->topViewController();
    auto b = std::make_shared<RecordingController>("B", log);

    nav->pushViewController(b, false);  // not animated: nobody is asked
    EXPECT_TRUE(delegate.operations.empty());
    // Returns to A alone, so that the animated push below starts from the same stack as the first
    // one.
    nav->popViewControllerAnimated(false);
    log.clear();

    nav->pushViewController(b, true);
    ASSERT_EQ(delegate.operations, std::vector<NavigationOperation>{NavigationOperation::Push});
    ASSERT_NE(animator.context, nullptr);
    EXPECT_EQ(animator.context->containerView(), nav->containerView());
    EXPECT_EQ(animator.context->viewControllerForKey(TransitionContext::Key::From), a);
    EXPECT_EQ(animator.context->viewControllerForKey(TransitionContext::Key::To), b.get());
    EXPECT_EQ(animator.context->finalFrameForViewController(b.get()), nav->containerView()->rect());
    EXPECT_TRUE(nav->isTransitioning());
    // While the transition is open only the "will" half has been sent; the "did" half waits for
    // completeTransition.
    EXPECT_EQ(log, (Log{"A.willDisappear", "B.willAppear"}));

    // Moves asked for during the transition are ignored.
    auto c = std::make_shared<RecordingController>("C", log);
    nav->pushViewController(c, true);
    // An ignored pop returns null, just as one at the root does. The count of 2 then shows that
    // neither C was added nor B removed.
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    animator.context->completeTransition(true);
    animator.context->completeTransition(true);  // a second report changes nothing
    EXPECT_FALSE(nav->isTransitioning());
    // A single entry although completeTransition was called twice: the animator hears of the end
    // once.
    EXPECT_EQ(animator.ended, std::vector<bool>{true});
    EXPECT_EQ(log, (Log{"A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear"}));
    EXPECT_FALSE(a->view()->isVisible());
}

TEST_F(NavigationControllerTest, TransitionEndingAfterTheControllerWentAwayIsHarmless) {
    Log log;
    HeldAnimator animator;
    AnimatorDelegate delegate;
    delegate.animator = &animator;
    auto b = std::make_shared<RecordingController>("B", log);
    {
        auto nav = makeStack(log);
        nav->setDelegate(&delegate);
        nav->pushViewController(b, true);
        // Takes the controller away from the window, leaving the local pointer as the test's last
        // hold on it when the block ends. The context lives on because the animator shares its
        // ownership.
        static_cast<Window*>(nav->view()->window())->setRootViewController(nullptr);
    }
    ASSERT_NE(animator.context, nullptr);
    animator.context->completeTransition(true);
    // With the controller gone nobody passes the end on to the animator, so the late report has no
    // effect.
    EXPECT_TRUE(animator.ended.empty());
}

}  // namespace

namespace {

// A screen that takes the back button over and counts the touches.
class KeepingController : public RecordingController {
public:
    using RecordingController::RecordingController;
    // Returning false keeps the screen on the stack, and true lets the back button pop it. The
    // count shows that the question was put once for each click.
    bool navigationShouldPopOnBackButton() override {
        ++asked;
        return allow;
    }
    int asked = 0;
    bool allow = false;
};

TEST_F(NavigationControllerTest, TheTopScreenMayTakeTheBackButtonOver) {
    Log log;
    auto nav = makeStack(log);
    auto b = std::make_shared<KeepingController>("B", log);
    nav->pushViewController(b, false);
    advance(0.1);
    click(*nav->backButton());
    advance(0.4);
    EXPECT_EQ(b->asked, 1);
    EXPECT_EQ(nav->topViewController(), b.get());
    // The answer is asked for afresh on each click, so changing it between two clicks is enough to
    // let the second one pop.
    b->allow = true;
    click(*nav->backButton());
    advance(0.4);
    EXPECT_EQ(b->asked, 2);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(NavigationControllerTest, ATranslucentBarLiesOverTheContent) {
    Log log;
    auto nav = makeStack(log);
    const int height = nav->view()->height();
    // An opaque bar pushes the content down by its height and shortens it by as much, so the two
    // never overlap.
    EXPECT_EQ(nav->containerView()->geometry(), QRect(0, NavigationController::kBarHeight, nav->view()->width(),
                                                      height - NavigationController::kBarHeight));
    nav->setNavigationBarTranslucent(true);
    EXPECT_TRUE(nav->isNavigationBarTranslucent());
    // Made translucent, the bar stays visible but no longer takes room from the content, which now
    // fills the whole view.
    EXPECT_EQ(nav->containerView()->geometry(), nav->view()->rect());
    EXPECT_TRUE(nav->navigationBar()->isVisible());
    nav->setNavigationBarTranslucent(false);
    EXPECT_EQ(nav->containerView()->geometry().top(), NavigationController::kBarHeight);
}

TEST_F(NavigationControllerTest, AScreenMayColourItsTitleAndTheNextScreenGetsTheThemeBack) {
    Log log;
    auto nav = makeStack(log);
    const QColor teal(0x0d, 0xad, 0xb7);
    auto b = std::make_shared<RecordingController>("B", log);
    b->navigationItem().titleColor = teal;
    // Thick upright strokes leave pixels wholly covered by the letter, which the exact colour
    // count depends on.
    b->setTitle(QStringLiteral("MMMM"));
    nav->pushViewController(b, false);
    settle();
    EXPECT_GT(titlePixelsOf(*nav, teal), 0);

    // A later screen without its own colour shows the theme's, not the one before it.
    auto c = std::make_shared<RecordingController>("C", log);
    c->setTitle(QStringLiteral("MMMM"));
    nav->pushViewController(c, false);
    settle();
    // The title text is the same as on B, so a zero here comes from the colour and not from other
    // letters.
    EXPECT_EQ(titlePixelsOf(*nav, teal), 0);

    // Back on B its colour returns, and a change while shown applies at once.
    nav->popViewControllerAnimated(false);
    settle();
    EXPECT_GT(titlePixelsOf(*nav, teal), 0);
    b->navigationItem().titleColor = Qt::white;
    // Set again with the same text, and after the colour, so that a refresh of the title finds the
    // new colour already in place.
    b->setTitle(QStringLiteral("MMMM"));
    settle();
    // Both counts are needed: no teal alone would also hold for a title that was not drawn at all.
    EXPECT_EQ(titlePixelsOf(*nav, teal), 0);
    EXPECT_GT(titlePixelsOf(*nav, Qt::white), 0);
}

}  // namespace
