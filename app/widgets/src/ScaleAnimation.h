// The custom push and pop transitions of the root navigation. BaseAnimation is the plain
// animator (1.0 s, draws nothing); ScaleAnimation grows a pushed screen out of the centre from
// scale 0 over 0.4 s, and shrinks a popped one to half size while it fades out, leaving its
// view at transparency 1.0 afterwards. Both report the move completed whatever happens; they
// are not interactive and cannot be cancelled.
//
// Main thread only.
#pragma once

#include "platform/ui/NavigationController.h"

#include <cstdint>

namespace appwidgets {

class BaseAnimation : public platform::ui::AnimatedTransitioning {
public:
    static constexpr std::int32_t kPush = 0;
    static constexpr std::int32_t kPop = 1;

    std::int32_t type() const { return type_; }
    void setType(std::int32_t type) { type_ = type; }

    platform::ui::Seconds transitionDuration(const platform::ui::TransitionContext* context) const override;
    void animateTransition(std::shared_ptr<platform::ui::TransitionContext> context) override;

private:
    std::int32_t type_ = kPush;
};

class ScaleAnimation : public BaseAnimation {
public:
    explicit ScaleAnimation(platform::ui::NavigationController* navigationController = nullptr)
        : navigationController_(navigationController) {}
    platform::ui::NavigationController* navigationController() const { return navigationController_; }
    void setNavigationController(platform::ui::NavigationController* nav) { navigationController_ = nav; }

    platform::ui::Seconds transitionDuration(const platform::ui::TransitionContext* context) const override;
    void animateTransition(std::shared_ptr<platform::ui::TransitionContext> context) override;
    void animationEnded(bool completed) override;

private:
    platform::ui::NavigationController* navigationController_;  // not owned
};

}  // namespace appwidgets
