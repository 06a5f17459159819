/*
 * Shows a stack of screens, the last one on top, under a bar with a title, a back button and item
 * buttons. A push or pop between two screens changes the stack at once and then runs transition(),
 * which moves the two views and leaves the finishing work to one closure: hiding or releasing
 * views, ending the appearance calls and rebuilding the bar. Until that closure runs,
 * transitioning_ stays set and further pushes and pops are refused. The screens own their views;
 * the container only hosts them.
 */
#include "platform/ui/NavigationController.h"

#include "platform/ui/EscapeKey.h"

#include "platform/ui/Widgets.h"

#include <QHBoxLayout>

#include <algorithm>

namespace platform::ui {

namespace {
constexpr Seconds kSlideDuration{0.3};

// Rebuilds the row from scratch. For a stretch widget() is null, and deleting null does nothing.
void fillItems(QWidget& holder, const std::vector<BarButtonItem>& items) {
    auto* layout = static_cast<QHBoxLayout*>(holder.layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const BarButtonItem& item : items) {
        if (item.flexibleSpace) {
            layout->addStretch(1);
            continue;
        }
        auto* button = new Button(&holder);
        button->setTitle(item.title);
        if (!item.image.isNull()) {
            button->setBackgroundImage(item.image);
            button->setFixedSize(item.imageSize.isValid() ? item.imageSize : item.image.size());
        }
        setTag(*button, item.tag);
        button->setProperty("uiRole", "barButtonItem");
        // Copied so that the click handler does not refer to the item, which lives only as long as
        // the caller's vector.
        auto action = item.action;
        QObject::connect(button, &QPushButton::clicked, button, [action] {
            if (action) {
                action();
            }
        });
        layout->addWidget(button);
    }
}
}  // namespace

TransitionContext::TransitionContext(QWidget* container, ViewController* from, ViewController* to, QRect finalFrame,
                                     std::function<void(bool)> onComplete)
    : container_(container), from_(from), to_(to), finalFrame_(finalFrame), onComplete_(std::move(onComplete)) {}

QWidget* TransitionContext::viewForKey(Key key) const {
    ViewController* c = viewControllerForKey(key);
    return c != nullptr ? c->view() : nullptr;
}

// The arriving screen gets its end position even while it is still moving; the leaving one gets
// where it is now. Any other controller gives an empty rectangle.
QRect TransitionContext::finalFrameForViewController(const ViewController* controller) const {
    if (controller == to_) {
        return finalFrame_;
    }
    if (controller == from_ && from_ != nullptr && from_->isViewLoaded()) {
        return from_->view()->geometry();
    }
    return {};
}

void TransitionContext::completeTransition(bool didComplete) {
    // The first call wins, so an animator that reports twice does not run the finishing work
    // again.
    if (completed_) {
        return;
    }
    completed_ = true;
    auto done = std::exchange(onComplete_, {});
    if (done) {
        done(didComplete);
    }
}

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root != nullptr) {
        stack_.push_back(std::move(root));
    }
}

NavigationController::~NavigationController() {
    // The screens' views are theirs: take them out of our widgets before those go.
    for (auto& controller : stack_) {
        controller->releaseViewFromParent();
        controller->parent_ = nullptr;
    }
}

void NavigationController::loadView() {
    auto* root = new QWidget;
    bar_ = new QWidget(root);
    bar_->setAttribute(Qt::WA_StyledBackground);
    bar_->setProperty("uiRole", "navigationBar");
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(8, 0, 8, 0);
    back_ = new Button(bar_);
    back_->setProperty("uiRole", "barButtonItem");
    // Escape takes the back button (its title is the previous screen's, no leaving text).
    setEscapeAction(*back_, [this] { back_->click(); });
    leftItems_ = new QWidget(bar_);
    leftItems_->setLayout(new QHBoxLayout);
    leftItems_->layout()->setContentsMargins(0, 0, 0, 0);
    rightItems_ = new QWidget(bar_);
    rightItems_->setLayout(new QHBoxLayout);
    rightItems_->layout()->setContentsMargins(0, 0, 0, 0);
    titleLabel_ = new QLabel(bar_);
    titleLabel_->setProperty("uiRole", "navigationTitle");
    titleLabel_->setAlignment(Qt::AlignCenter);
    barLayout->addWidget(back_);
    barLayout->addWidget(leftItems_);
    barLayout->addWidget(titleLabel_, 1);
    barLayout->addWidget(rightItems_);
    QObject::connect(back_, &QPushButton::clicked, back_, [this] {
        // The top screen may take the back button over (and leave in its own way).
        ViewController* top = topViewController();
        if (top != nullptr && !top->navigationShouldPopOnBackButton()) {
            return;
        }
        popViewControllerAnimated(true);
    });
    container_ = new QWidget(root);
    setView(root);
    // Screens stacked before the view existed, such as the root from the constructor, join the
    // container here.
    for (auto& controller : stack_) {
        adopt(*controller);
    }
    // Writing i + 1 < size() keeps the top screen shown and copes with an empty stack, where
    // size() - 1 would wrap round.
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
        stack_[i]->view()->hide();
    }
    refreshBar();
}

// Needs container_, so the view must be built first. Sets the parent pointer that makes
// pushViewController() refuse the same screen a second time.
void NavigationController::adopt(ViewController& controller) {
    controller.parent_ = this;
    QWidget* v = controller.view();
    v->setParent(container_);
    v->setGeometry(container_->rect());
    v->show();
}

QRect NavigationController::contentRect() const {
    QWidget* root = view_.data();
    if (root == nullptr) {
        return {};
    }
    // A translucent bar lies over the content, which then starts at the top.
    return barHidden_ || translucent_ ? root->rect() : root->rect().adjusted(0, kBarHeight, 0, 0);
}

void NavigationController::viewDidLayoutSubviews() {
    if (view_ == nullptr) {
        return;
    }
    bar_->setGeometry(0, 0, view_->width(), kBarHeight);
    bar_->setVisible(!barHidden_);
    container_->setGeometry(contentRect());
    // The container was created after the bar and would otherwise cover it when the bar is
    // translucent.
    bar_->raise();
    // During a transition the animation owns the frames; the closure in transition() sets the
    // final one from the container's rectangle at that time.
    if (!transitioning_ && !stack_.empty()) {
        stack_.back()->view()->setGeometry(container_->rect());
    }
}

void NavigationController::setNavigationBarHidden(bool hidden, bool /*animated*/) {
    barHidden_ = hidden;
    if (view_ != nullptr) {
        viewDidLayoutSubviews();
    }
}

void NavigationController::setNavigationBarTranslucent(bool translucent) {
    translucent_ = translucent;
    if (view_ != nullptr) {
        viewDidLayoutSubviews();
    }
}

void NavigationController::refreshBar() {
    if (bar_ == nullptr) {
        return;
    }
    ViewController* top = topViewController();
    titleLabel_->setText(top != nullptr ? top->title() : QString());
    // A screen's own colour beats the theme's rule (a widget's style sheet wins over the
    // application's); without one the label takes the theme's again.
    const QColor colour = top != nullptr ? top->navigationItem().titleColor : QColor();
    titleLabel_->setStyleSheet(colour.isValid() ? QStringLiteral("color: %1;").arg(colour.name()) : QString());
    const bool canGoBack = stack_.size() > 1 && top != nullptr && !top->navigationItem().hidesBackButton;
    back_->setVisible(canGoBack);
    if (canGoBack) {
        const QString previous = stack_[stack_.size() - 2]->title();
        back_->setTitle(previous.isEmpty() ? QStringLiteral("Back") : previous);
    }
    fillItems(*leftItems_, top != nullptr ? top->navigationItem().leftBarButtonItems : std::vector<BarButtonItem>{});
    fillItems(*rightItems_, top != nullptr ? top->navigationItem().rightBarButtonItems : std::vector<BarButtonItem>{});
}

// Counts only widgets, since a flexible space has a layout slot but no widget: for button, space,
// button, index 1 is the second button. The pointer lasts until refreshBar() rebuilds the row.
QWidget* NavigationController::rightBarButtonItemView(int index) const {
    if (rightItems_ == nullptr || index < 0) {
        return nullptr;
    }
    int seen = 0;
    auto* layout = rightItems_->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* item = layout->itemAt(i)->widget();
        if (item != nullptr && seen++ == index) {
            return item;
        }
    }
    return nullptr;
}

QWidget* NavigationController::titleView() const { return titleLabel_; }

std::vector<ViewController*> NavigationController::childViewControllersOnDisplay() const {
    if (stack_.empty()) {
        return {};
    }
    return {stack_.back().get()};
}

// Passes this controller's own appearing and disappearing on to the top screen only; the ones
// beneath hear nothing.
void NavigationController::forwardAppearance(bool appearing, bool animated, bool begin) {
    if (stack_.empty()) {
        return;
    }
    if (begin) {
        stack_.back()->beginAppearance(appearing, animated);
    } else {
        stack_.back()->endAppearance();
    }
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    // A screen that already has a parent is refused, as its view can sit in one container only.
    if (controller == nullptr || transitioning_ || controller->parent_ != nullptr) {
        return;
    }
    // Builds the bar and container that adopt() needs. It comes before the push_back, or
    // loadView() would adopt the new screen too.
    view();
    std::shared_ptr<ViewController> from = stack_.empty() ? nullptr : stack_.back();
    stack_.push_back(controller);
    adopt(*controller);
    // Nothing is leaving, so there is no transition; the screen gets its appearance calls only if
    // this controller is itself on display.
    if (from == nullptr) {
        if (isAppeared()) {
            controller->beginAppearance(true, false);
            controller->endAppearance();
        }
        refreshBar();
        return;
    }
    transition(NavigationOperation::Push, from, controller, animated, {});
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
    if (stack_.size() < 2 || transitioning_) {
        return nullptr;
    }
    auto popped = popToViewController(stack_[stack_.size() - 2].get(), animated);
    return popped.empty() ? nullptr : popped.front();
}

// Returns the removed screens, top first: with [A, B, C, D], popping to B leaves [A, B] and
// returns [D, C]. An unknown controller, or the one already on top, changes nothing and gives an
// empty list.
std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(ViewController* controller,
                                                                                       bool animated) {
    if (transitioning_) {
        return {};
    }
    auto it = std::find_if(stack_.begin(), stack_.end(), [controller](auto& c) { return c.get() == controller; });
    if (it == stack_.end() || it + 1 == stack_.end()) {
        return {};
    }
    std::vector<std::shared_ptr<ViewController>> leaving(it + 1, stack_.end());
    std::reverse(leaving.begin(), leaving.end());
    stack_.erase(it + 1, stack_.end());
    std::shared_ptr<ViewController> to = stack_.back();
    transition(NavigationOperation::Pop, leaving.front(), to, animated, leaving);
    return leaving;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
    if (stack_.empty()) {
        return {};
    }
    return popToViewController(stack_.front().get(), animated);
}

void NavigationController::transition(NavigationOperation operation, std::shared_ptr<ViewController> from,
                                      std::shared_ptr<ViewController> to, bool animated,
                                      std::vector<std::shared_ptr<ViewController>> leaving) {
    transitioning_ = true;
    QWidget* toView = to->view();
    QWidget* fromView = from->view();
    const QRect final = container_->rect();
    // A pop returns to a view that an earlier push hid.
    toView->show();
    const bool visible = isAppeared() || (inTransition_ && pendingAppearing_);
    if (visible) {
        from->beginAppearance(false, animated);
        to->beginAppearance(true, animated);
    }
    AnimatedTransitioning* animator = nullptr;
    if (animated && delegate_ != nullptr) {
        animator = delegate_->animationControllerForOperation(this, operation, from.get(), to.get());
    }
    std::weak_ptr<int> alive = alive_;
    // Holds shared pointers to the screens, so popped ones live until the move ends even if the
    // caller drops the returned list. The token tells whether this controller outlived the
    // animation.
    auto done = [this, alive, operation, from, to, leaving, visible, animator](bool completed) {
        if (alive.expired()) {
            return;
        }
        if (operation == NavigationOperation::Push) {
            from->view()->hide();
        } else {
            for (auto& gone : leaving) {
                gone->releaseViewFromParent();
                gone->parent_ = nullptr;
            }
        }
        // The container may have been resized during the move, so its rectangle is read again
        // instead of using `final`.
        to->view()->setGeometry(container_->rect());
        to->view()->show();
        // Uses the captured value, so each begin above gets its end even if the controller's state
        // has changed since.
        if (visible) {
            from->endAppearance();
            to->endAppearance();
        }
        // Cleared after the appearance calls, so a push made from those is refused, but before
        // animationEnded(), which may start another move.
        transitioning_ = false;
        refreshBar();
        if (animator != nullptr) {
            animator->animationEnded(completed);
        }
    };
    if (animator != nullptr) {
        auto context = std::make_shared<TransitionContext>(container_, from.get(), to.get(), final, done);
        // The animator must call completeTransition() on the context; until then pushes and pops
        // stay blocked.
        animator->animateTransition(context);
        return;
    }
    if (!animated) {
        done(true);
        return;
    }
    // The standard move: the new screen slides in from the right, or the old one out to it.
    const int w = final.width();
    if (operation == NavigationOperation::Push) {
        // With w = 300 the new screen starts at x = 300 and ends at 0, while the old one moves to
        // -100. Only the last animation carries `done`, so the finishing work runs once.
        toView->setGeometry(final.translated(w, 0));
        toView->raise();
        animateFrame(*fromView, final.translated(-w / 3, 0), kSlideDuration);
        animateFrame(*toView, final, kSlideDuration, done);
    } else {
        toView->setGeometry(final.translated(-w / 3, 0));
        // The reverse of a push: the screen below comes from -100 to 0 as the old one, raised
        // above it, leaves to 300.
        fromView->raise();
        animateFrame(*toView, final, kSlideDuration);
        animateFrame(*fromView, final.translated(w, 0), kSlideDuration, done);
    }
}

}  // namespace platform::ui
