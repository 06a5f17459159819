// The application's activity follows its window: minimising or hiding it sends the screens to
// the background (so they stop streaming), showing it again brings them back, and losing the
// keyboard focus to another program changes nothing.
#include "platform/NotificationCenter.h"
#include "platform/ui/ApplicationActivity.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <string>
#include <vector>

namespace {

using platform::ui::ApplicationActivity;

// The observer captures this object's address, so a Recorder must not be copied or moved. Each
// test declares it before the activity, so the notification center outlives the activity that
// posts to it.
struct Recorder {
    platform::NotificationCenter center;
    std::vector<std::string> seen;
    Recorder() {
        center.addObserver(std::nullopt, nullptr, nullptr,
                           [this](const platform::Notification& n) { seen.push_back(n.name); });
    }
};

// The order within each pair is part of the rule: resign before background, and on return
// foreground before active. The tests compare whole lists.
const std::vector<std::string> kAway{ApplicationActivity::kWillResignActive, ApplicationActivity::kDidEnterBackground};
const std::vector<std::string> kBack{ApplicationActivity::kWillEnterForeground, ApplicationActivity::kDidBecomeActive};

TEST(ApplicationActivity, MinimisingAndRestoringTheWindowPostTheBackgroundAndForegroundPairs) {
    Recorder r;
    QWidget window;
    window.resize(320, 240);
    window.show();
    std::vector<std::string> hooks;
    // Built after the window is shown, so it starts active and posts nothing. The hooks write to a
    // list declared earlier, which therefore outlives them.
    ApplicationActivity activity(&window, r.center,
                                 {[&] { hooks.push_back("resign"); }, [&] { hooks.push_back("background"); },
                                  [&] { hooks.push_back("foreground"); }, [&] { hooks.push_back("active"); }});
    EXPECT_TRUE(activity.active());
    EXPECT_TRUE(r.seen.empty()) << "nothing changes at the start";

    // The flag is added to the present state and later removed alone, so other state bits such as
    // maximised are kept.
    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    EXPECT_EQ(r.seen, kAway);
    EXPECT_FALSE(activity.active());
    window.setWindowState(window.windowState() | Qt::WindowMinimized);  // again: no second pair
    EXPECT_EQ(r.seen, kAway);

    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    // The recorder is never emptied, so after the return it must hold the away pair followed by
    // the back pair, four names in all.
    std::vector<std::string> both = kAway;
    both.insert(both.end(), kBack.begin(), kBack.end());
    EXPECT_EQ(r.seen, both);
    EXPECT_TRUE(activity.active());
    // Minimising twice still gives one "resign" and one "background": the hooks keep to the same
    // single pairs as the notifications.
    EXPECT_EQ(hooks, (std::vector<std::string>{"resign", "background", "foreground", "active"}));
}

TEST(ApplicationActivity, HidingAndShowingTheWindowCountAsLeavingAndComingBack) {
    Recorder r;
    QWidget window;
    window.show();
    ApplicationActivity activity(&window, r.center);
    window.hide();
    EXPECT_EQ(r.seen, kAway);
    window.show();
    EXPECT_EQ(r.seen.size(), 4u);
    EXPECT_TRUE(activity.active());
}

TEST(ApplicationActivity, AWindowNotYetShownStartsInactiveAndItsFirstShowMakesItActive) {
    Recorder r;
    QWidget window;
    ApplicationActivity activity(&window, r.center);
    EXPECT_FALSE(activity.active());
    window.show();
    // Only the back pair is there, so starting inactive did not itself post an away pair.
    EXPECT_EQ(r.seen, kBack);
}

TEST(ApplicationActivity, LosingTheFocusToAnotherProgramKeepsTheScreensActive) {
    Recorder r;
    QWidget window;
    window.show();
    ApplicationActivity activity(&window, r.center);
    // The events are sent by hand, straight to the window, so no second program is needed to take
    // the focus.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&window, &deactivate);
    QEvent focusOut(QEvent::ActivationChange);
    QCoreApplication::sendEvent(&window, &focusOut);
    EXPECT_TRUE(r.seen.empty());
    EXPECT_TRUE(activity.active());
}

TEST(ApplicationActivity, ADetachedActivityPostsNothingAndOutlivesItsWindow) {
    Recorder r;
    // On the heap, so that the test chooses the moment the window dies, while the activity lives
    // on to the end of the test.
    auto* window = new QWidget;
    window->show();
    ApplicationActivity activity(window, r.center);
    activity.detach();  // as the program does when it quits, before its window goes
    // While attached, this would post the away pair, as the hiding test shows.
    window->hide();
    delete window;
    EXPECT_TRUE(r.seen.empty());

    auto* second = new QWidget;
    second->show();
    ApplicationActivity follows(second, r.center);
    // Here the activity is still attached. Nothing is checked about what this posts; the point is
    // that neither this deletion, nor another window coming and going, nor the activity's own end
    // uses the dead window.
    delete second;  // the activity forgets the window without touching it again
    QWidget other;
    other.show();
    other.hide();
}

}  // namespace
