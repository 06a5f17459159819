// Escape takes the way out of whatever is in front: the navigation bar's back button, a
// popover (asking its delegate, as a touch outside does, but replaying no touch), a screen's
// own Back or Cancel; never a control something else covers, and nothing where nothing leaves.
#include "platform/ui/EscapeKey.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"

#include "Recorder.h"
#include "UITestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

namespace platform::ui {
namespace {

using uitest::Log;
using uitest::RecordingController;

class EscapeKeyTest : public uitest::UITest {
protected:
    // Escape pressed on the window's focus widget (or the window), as a person presses it.
    void pressEscape(QWidget& window) {
        // QTest delivers the key straight to the widget it is given, so the focus widget has to be
        // looked up here for a text field to get the key first.
        QWidget* target = window.focusWidget() != nullptr ? window.focusWidget() : &window;
        QTest::keyClick(target, Qt::Key_Escape);
        settle();
    }
    // A window with Escape on it and a navigation stack of "A" with `pushed` screens above it.
    std::shared_ptr<NavigationController> stack(Log& log, std::vector<std::shared_ptr<ViewController>> pushed) {
        auto nav = std::make_shared<NavigationController>(std::make_shared<RecordingController>("A", log));
        Window& window = makeWindow();
        window.setRootViewController(nav);
        escape_ = new EscapeKey(window);  // the window owns it
        // Pushed without animation, so the whole stack stands when the helper returns. The vector
        // is the helper's own copy, which is why its screens can be moved out.
        for (auto& screen : pushed)
            nav->pushViewController(std::move(screen), false);
        settle();
        return nav;
    }
    // Set by stack() alone and null until then; the last test makes its own on the stack instead.
    EscapeKey* escape_ = nullptr;
};

TEST_F(EscapeKeyTest, EscapeGoesBackOneScreenAtATimeAndStopsAtTheRoot) {
    Log log;
    auto nav =
        stack(log, {std::make_shared<RecordingController>("B", log), std::make_shared<RecordingController>("C", log)});
    QWidget& window = *nav->view()->window();
    ASSERT_EQ(nav->viewControllers().size(), 3u);

    pressEscape(window);
    // Gives the way back time to finish before the next press, so that each press is judged on a
    // screen at rest.
    advance(1.0);
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    pressEscape(window);
    advance(1.0);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // Calling escape() directly shows its answer, which a key press would hide: false means
    // nothing was found to leave.
    EXPECT_FALSE(escape_->escape()) << "the root screen has no way back";
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(EscapeKeyTest, EscapeInATextFieldStillLeavesTheScreen) {
    Log log;
    auto form = std::make_shared<RecordingController>("Form", log);
    auto nav = stack(log, {form});
    QWidget& window = *nav->view()->window();
    auto* field = new QLineEdit(form->view());
    field->setGeometry(10, 10, 200, 30);
    field->show();
    // With the focus here pressEscape sends the key to the field and not to the window, so the
    // test covers a key that has to get past an editor.
    field->setFocus();
    settle();
    pressEscape(window);
    advance(1.0);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// Writes down the calls in order and answers the question with allow. The touch is recorded only
// so that its absence can be checked.
struct PopoverEvents : PopoverControllerDelegate {
    bool allow = true;
    std::vector<std::string> heard;
    bool popoverControllerShouldDismissPopover(PopoverController*) override {
        heard.push_back("should");
        return allow;
    }
    void popoverControllerTouchOutside(PopoverController*, QPoint) override { heard.push_back("touch"); }
    void popoverControllerDidDismissPopover(PopoverController*) override { heard.push_back("did"); }
};

TEST_F(EscapeKeyTest, APopoverInFrontClosesFirstAskingItsDelegateAndReplayingNoTouch) {
    Log log;
    auto nav = stack(log, {std::make_shared<RecordingController>("B", log)});
    QWidget& window = *nav->view()->window();
    auto content = std::make_shared<ViewController>();
    content->setView(new QLabel(QStringLiteral("content")));
    PopoverController popover(content);
    PopoverEvents events;
    popover.setDelegate(&events);
    popover.setContentSize({120, 80});
    popover.presentFromRect(QRect(100, 100, 40, 30), *nav->view(), ArrowDirection::Any, false);
    settle();

    // A refusal uses up the key: Escape must not pass on to the navigation stack and take away the
    // screen behind the open popover.
    events.allow = false;
    pressEscape(window);
    EXPECT_TRUE(popover.isPopoverVisible()) << "the delegate said no";
    EXPECT_EQ(nav->viewControllers().size(), 2u) << "the screen behind the popover stays";

    events.allow = true;
    // The refused attempt has left its "should" in the list.
    events.heard.clear();
    pressEscape(window);
    EXPECT_FALSE(popover.isPopoverVisible());
    // The delegate is asked, then told. No "touch" stands between them, because a key has no
    // position to replay.
    EXPECT_EQ(events.heard, (std::vector<std::string>{"should", "did"}));
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    pressEscape(window);
    advance(1.0);
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "then the screen itself";
}

TEST_F(EscapeKeyTest, AScreensOwnCancelIsTakenUnlessSomethingCoversIt) {
    Window& window = makeWindow();
    auto root = std::make_shared<ViewController>();
    window.setRootViewController(root);
    settle();
    // The given label adds to those the key knows already: this same object later takes a button
    // named "Cancel" too.
    EscapeKey escape(window, {QStringLiteral("Annuler")});
    int cancelled = 0, other = 0;
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), root->view());
    cancel->setGeometry(10, 10, 100, 40);
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancelled; });
    // A second button on the same screen shows that the label decides, and not merely that a
    // button is there.
    auto* save = new QPushButton(QStringLiteral("Save"), root->view());
    save->setGeometry(10, 60, 100, 40);
    QObject::connect(save, &QPushButton::clicked, [&] { ++other; });
    cancel->show();
    save->show();
    settle();
    pressEscape(window);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(other, 0);

    // A veil in front (an alert without a way out) covers the Cancel behind it.
    auto* veil = new QWidget(&window);
    // Covers the whole window, and raise() puts it above the root view. The Cancel behind stays
    // visible and enabled, so only the covering can rule it out.
    veil->setGeometry(window.rect());
    veil->show();
    veil->raise();
    settle();
    EXPECT_FALSE(escape.escape());
    EXPECT_EQ(cancelled, 1);

    // The veil's own Cancel is in front.
    auto* veilCancel = new QPushButton(QStringLiteral("Cancel"), veil);
    veilCancel->setGeometry(100, 200, 100, 40);
    // Hiding the veil is what uncovers the screen's own button for the press after this one.
    QObject::connect(veilCancel, &QPushButton::clicked, veil, [veil] { veil->hide(); });
    veilCancel->show();
    settle();
    pressEscape(window);
    EXPECT_FALSE(veil->isVisible());
    // One press takes one way out: the button behind must not be clicked in the same go.
    EXPECT_EQ(cancelled, 1);
    pressEscape(window);
    EXPECT_EQ(cancelled, 2) << "with the veil gone, the screen's Cancel again";

    // The button is in front and has the right label, so being disabled is the only thing that can
    // make the answer false.
    cancel->setEnabled(false);
    EXPECT_FALSE(escape.escape()) << "a disabled Cancel is no way out";
}

}  // namespace
}  // namespace platform::ui
