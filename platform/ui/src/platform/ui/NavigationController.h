// A stack of screens under a navigation bar: push, pop, pop to a screen and pop to the root,
// the bar hidden or shown, with a back button while more than one screen is on the stack.
//
// A delegate may supply an animator for a move; the animator gets a TransitionContext
// (container, source, destination, final frame) and calls completeTransition() when its
// animation ends. Without one, a move slides over 0.3 s, or happens at once when not animated.
// Moves asked for while a transition runs are ignored.
//
// The back button pops the top screen unless that screen's navigationShouldPopOnBackButton()
// says no (it then leaves in its own way).
//
// Lifecycle order of a move: the leaving screen's viewWillDisappear, the coming screen's
// viewWillAppear, the transition, then viewDidDisappear and viewDidAppear, in that order.
// Main thread only.
#pragma once

#include "platform/ui/Animation.h"
#include "platform/ui/ViewController.h"

#include "platform/ui/Widgets.h"
#include <QLabel>

#include <memory>
#include <vector>

namespace platform::ui {

class NavigationController;

enum class NavigationOperation { None = 0, Push = 1, Pop = 2 };

class TransitionContext {
public:
    enum class Key { From, To };
    TransitionContext(QWidget* container, ViewController* from, ViewController* to, QRect finalFrame,
                      std::function<void(bool)> onComplete);
    QWidget* containerView() const { return container_; }
    ViewController* viewControllerForKey(Key key) const { return key == Key::From ? from_ : to_; }
    QWidget* viewForKey(Key key) const;
    // The destination's frame once the move is done; the source's current frame.
    QRect finalFrameForViewController(const ViewController* controller) const;
    // Ends the move; later calls do nothing.
    void completeTransition(bool didComplete);
    bool isCompleted() const { return completed_; }

private:
    QWidget* container_;
    ViewController* from_;
    ViewController* to_;
    QRect finalFrame_;
    std::function<void(bool)> onComplete_;
    bool completed_ = false;
};

class AnimatedTransitioning {
public:
    virtual ~AnimatedTransitioning() = default;
    virtual Seconds transitionDuration(const TransitionContext* context) const = 0;
    virtual void animateTransition(std::shared_ptr<TransitionContext> context) = 0;
    virtual void animationEnded(bool /*completed*/) {}
};

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    // The animator for this move, or nullptr for the standard one.
    virtual AnimatedTransitioning* animationControllerForOperation(NavigationController* /*nav*/,
                                                                   NavigationOperation /*operation*/,
                                                                   ViewController* /*from*/, ViewController* /*to*/) {
        return nullptr;
    }
};

class NavigationController : public ViewController {
public:
    explicit NavigationController(std::shared_ptr<ViewController> root);
    ~NavigationController() override;

    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // The popped screen; nullptr when only the root is left or a move runs.
    std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    // The screens popped, top first; none when `controller` is not on the stack.
    std::vector<std::shared_ptr<ViewController>> popToViewController(ViewController* controller, bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    bool isTransitioning() const { return transitioning_; }

    void setNavigationBarHidden(bool hidden, bool animated);
    bool isNavigationBarHidden() const { return barHidden_; }
    // A translucent bar lies over the top screen's view, which then fills the whole controller.
    void setNavigationBarTranslucent(bool translucent);
    bool isNavigationBarTranslucent() const { return translucent_; }
    QWidget* navigationBar() const { return bar_; }
    Button* backButton() const { return back_; }
    // The view of the top screen's right bar button item `index` (null when there is none), an
    // anchor for a popover hanging from it.
    QWidget* rightBarButtonItemView(int index = 0) const;
    // The title of the bar (null before the bar is made).
    QWidget* titleView() const;
    QWidget* containerView() const { return container_; }

    void setDelegate(NavigationControllerDelegate* delegate) { delegate_ = delegate; }
    NavigationControllerDelegate* delegate() const { return delegate_; }

    // Shows the top screen's title and items in the bar.
    void refreshBar();

    static constexpr int kBarHeight = 44;

    // The top screen.
    std::vector<ViewController*> childViewControllersOnDisplay() const override;

protected:
    void loadView() override;
    void viewDidLayoutSubviews() override;
    void forwardAppearance(bool appearing, bool animated, bool begin) override;

private:
    void transition(NavigationOperation operation, std::shared_ptr<ViewController> from,
                    std::shared_ptr<ViewController> to, bool animated,
                    std::vector<std::shared_ptr<ViewController>> leaving);
    QRect contentRect() const;
    void adopt(ViewController& controller);

    std::vector<std::shared_ptr<ViewController>> stack_;
    NavigationControllerDelegate* delegate_ = nullptr;
    QWidget* bar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    Button* back_ = nullptr;
    QWidget* leftItems_ = nullptr;
    QWidget* rightItems_ = nullptr;
    QWidget* container_ = nullptr;
    bool barHidden_ = false;
    bool translucent_ = false;
    bool transitioning_ = false;
    // Expires with the controller, so a transition that ends after it does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform::ui
