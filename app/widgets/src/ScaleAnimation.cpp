/*
 * Runs the push and pop animations between two view controllers' views and reports the end through
 * the transition context. type() picks the branch: kPush grows the new view, and any other value
 * runs the pop.
 */
#include "ScaleAnimation.h"

#include <QPointer>

namespace appwidgets {

using namespace platform::ui;

Seconds BaseAnimation::transitionDuration(const TransitionContext*) const { return Seconds(1.0); }

void BaseAnimation::animateTransition(std::shared_ptr<TransitionContext>) {}

Seconds ScaleAnimation::transitionDuration(const TransitionContext*) const { return Seconds(0.4); }

void ScaleAnimation::animationEnded(bool) {}

void ScaleAnimation::animateTransition(std::shared_ptr<TransitionContext> context) {
    if (context == nullptr) {
        return;
    }
    ViewController* from = context->viewControllerForKey(TransitionContext::Key::From);
    ViewController* to = context->viewControllerForKey(TransitionContext::Key::To);
    if (from == nullptr || to == nullptr) {
        // With a side missing there is nothing to animate, but the move must still be reported as
        // finished.
        context->completeTransition(true);
        return;
    }
    QWidget* fromView = from->view();
    QWidget* toView = to->view();
    toView->setGeometry(context->finalFrameForViewController(to));
    const Seconds duration = transitionDuration(context.get());
    if (type() == kPush) {
        setScale(*toView, 0.0);
        toView->show();
        toView->raise();  // above the source
        // Capturing the context keeps it alive until the animation ends.
        animateScale(*toView, 1.0, duration, [context](bool) { context->completeTransition(true); });
        return;
    }
    toView->show();
    // The destination lies beneath, so it shows through as the source fades.
    toView->stackUnder(fromView);
    // Relative to the present scale: 1.0 goes to 0.5, 0.8 to 0.4.
    const double shrunk = scale(*fromView) * 0.5;
    QPointer<QWidget> source(fromView);
    animateAlpha(*fromView, 0.0, duration);
    animateScale(*fromView, shrunk, duration, [context, source](bool) {
        // The source may be destroyed while the animation runs; completion is reported either way.
        if (source != nullptr) {
            setAlpha(*source, 1.0);
        }
        context->completeTransition(true);
    });
}

}  // namespace appwidgets
