/*
 * Shows alerts in real windows and checks what a user would meet: where the alert lies, which
 * action runs, where the keyboard focus goes and whether every text fits. Most tests make a
 * window, show an alert through the fixture's two-action question or directly, call settle(), then
 * act and look at the alert that visibleAlert() reports. The question's handlers write into one
 * list in the fixture, so a handler that ran twice, or ran when it should not, shows up as a wrong
 * list. An alert may be destroyed once it closes, so the tests that look at it afterwards hold it
 * in a QPointer.
 */
#include "platform/ui/Alert.h"

#include "TextLegibility.h"
#include "UITestSupport.h"

#include "platform/ui/Widgets.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <string>
#include <vector>

namespace {

using platform::ui::AlertAction;
using platform::ui::AlertController;

// GoogleTest builds a new fixture for each test, so the list of run actions starts empty every
// time. Only a test that shows several questions in a loop has to clear it itself.
class AlertTest : public uitest::UITest {
protected:
    // Shows the two-action question, each action noting its name when it runs.
    AlertController* showQuestion(QWidget* over = nullptr) {
        // Both handlers capture the fixture, so they must not run after the test has ended. With
        // no view given, the alert goes over the key window.
        return AlertController::show(
            "Secure connection", "Use HTTPS to connect?",
            {{"No", [this] { ran_.push_back("No"); }}, {"Yes", [this] { ran_.push_back("Yes"); }}}, over);
    }
    // Names stand in the order the handlers ran. Tests compare the whole list, so a second "Yes"
    // fails as surely as a missing one.
    std::vector<std::string> ran_;
};

TEST_F(AlertTest, ShowsTitleMessageAndActionsInOrderOverTheWindow) {
    platform::ui::Window& window = makeWindow();
    AlertController* alert = showQuestion();
    // An ASSERT rather than an EXPECT, because every later line dereferences the pointer.
    ASSERT_NE(alert, nullptr);
    settle();
    EXPECT_EQ(AlertController::visibleAlert(), alert);
    EXPECT_EQ(alert->parentWidget(), &window);
    EXPECT_EQ(alert->geometry(), window.rect()) << "it covers the whole window";
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->title(), "Secure connection");
    EXPECT_EQ(alert->message(), "Use HTTPS to connect?");
    ASSERT_EQ(alert->actionCount(), 2U);
    EXPECT_EQ(alert->actionTitle(0), "No");
    EXPECT_EQ(alert->actionTitle(1), "Yes");
    // Index 2 is one past the last of two actions: asking for it gives nullptr, not a read beyond
    // the end.
    EXPECT_EQ(alert->actionButton(2), nullptr);
    // Two actions stand side by side, the first on the left, both inside the window.
    const QRect no = alert->actionButton(0)->geometry();
    const QRect yes = alert->actionButton(1)->geometry();
    EXPECT_LT(no.x(), yes.x());
    EXPECT_EQ(no.y(), yes.y());
    EXPECT_GT(no.width(), 0);
    platform::ui::Button* yesButton = alert->actionButton(1);
    // A button's own position is relative to the panel that holds it, so it is mapped to window
    // coordinates before it is compared with the window's rectangle.
    EXPECT_TRUE(window.rect().contains(QRect(yesButton->mapTo(&window, QPoint(0, 0)), yesButton->size())));
}

TEST_F(AlertTest, DarkensTheWindowAroundALightPanel) {
    platform::ui::Window& window = makeWindow();
    // A white backdrop has lightness 255 whatever the desktop theme, so a corner below 200 must
    // have been darkened by the alert.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    AlertController* alert = showQuestion();
    ASSERT_NE(alert, nullptr);
    settle();
    const QImage shot = screenshot(window, "alert_over_window");
    const QColor corner = shot.pixelColor(5, 5);
    EXPECT_LT(corner.lightness(), 200) << "the veil darkens what lies under the alert";
    const QWidget* panel = alert->actionButton(0)->parentWidget();
    // The point is halfway across the panel and 4 pixels below its top edge, mapped to the window
    // because the picture is of the window.
    const QPoint inPanel = panel->mapTo(&window, QPoint(panel->width() / 2, 4));
    EXPECT_GT(shot.pixelColor(inPanel).lightness(), 230) << "the panel is drawn light over it";
}

TEST_F(AlertTest, CoversTheWindowOfTheViewItIsShownOver) {
    platform::ui::Window& first = makeWindow();
    // The window owns this view through Qt's parent link. The alert is expected to become a child
    // of the window itself, not of the view it was asked to cover.
    auto* view = new QWidget(&first);
    platform::ui::Window& second = makeWindow({768, 1024});  // now the key window
    AlertController* overFirst = showQuestion(view);
    ASSERT_NE(overFirst, nullptr);
    EXPECT_EQ(overFirst->parentWidget(), &first);
    AlertController* overKey = showQuestion();
    ASSERT_NE(overKey, nullptr);
    EXPECT_EQ(overKey->parentWidget(), &second);
    EXPECT_EQ(overKey->geometry(), second.rect());
    EXPECT_EQ(AlertController::visibleAlert(), overKey) << "the one shown last";
    // Nothing is settled between the dismissal and the check, so dismiss() must take the alert out
    // of visibleAlert() before it returns, and the earlier alert, still open, is reported again.
    overKey->dismiss();
    EXPECT_EQ(AlertController::visibleAlert(), overFirst);
}

TEST_F(AlertTest, ATapRunsItsActionOnceAndClosesTheAlert) {
    // One pass taps "No", the other "Yes", each in a window of its own. Both passes share the
    // fixture, hence the clearing of the list.
    for (std::size_t index : {0U, 1U}) {
        SCOPED_TRACE(index);
        ran_.clear();
        makeWindow();
        // The QPointer turns null when the alert is destroyed; a raw pointer would dangle and
        // could not show that the alert went away.
        QPointer<AlertController> alert = showQuestion();
        ASSERT_NE(alert, nullptr);
        settle();
        platform::ui::Button* button = alert->actionButton(index);
        click(*button);
        EXPECT_EQ(ran_, std::vector<std::string>{index == 0 ? "No" : "Yes"});
        EXPECT_EQ(AlertController::visibleAlert(), nullptr);
        EXPECT_EQ(alert, nullptr) << "a closed alert goes away";
    }
}

TEST_F(AlertTest, ASecondTapOrADismissRunsNothingMore) {
    makeWindow();
    QPointer<AlertController> alert = showQuestion();
    ASSERT_NE(alert, nullptr);
    settle();
    // Two clicks queued before the alert is gone: only the first one acts.
    platform::ui::Button* yes = alert->actionButton(1);
    QTest::mouseClick(yes, Qt::LeftButton);
    // The buttons go with the alert. If the first click already destroyed it, the second pointer
    // dangles, and the test on the alert stops the condition before that pointer is used.
    // Otherwise the click is invoked directly, with no settling in between.
    if (alert != nullptr && yes != nullptr)
        QMetaObject::invokeMethod(yes, "click");
    settle();
    EXPECT_EQ(ran_, std::vector<std::string>{"Yes"});

    AlertController* other = showQuestion();
    ASSERT_NE(other, nullptr);
    // Dismissing closes the alert without choosing an action, so the list still holds only the
    // "Yes" of the first alert, even after settling.
    other->dismiss();
    EXPECT_EQ(AlertController::visibleAlert(), nullptr);
    settle();
    EXPECT_EQ(ran_, std::vector<std::string>{"Yes"});
}

TEST_F(AlertTest, TabMovesAmongTheActionsOnly) {
    platform::ui::Window& window = makeWindow();
    auto* field = new QLineEdit(&window);
    field->show();
    // QApplication reports a focus widget only for the active window, so the window is activated
    // before the field asks for the focus.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    settle();
    // If the field never had the focus, finding it elsewhere later would prove nothing.
    ASSERT_EQ(QApplication::focusWidget(), field);
    AlertController* alert = showQuestion();
    ASSERT_NE(alert, nullptr);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), alert) << "the field under the alert no longer takes keys";
    std::vector<QWidget*> focused;
    for (int i = 0; i < 3; ++i) {
        // Each key goes to whichever widget has the focus at that moment. From the alert itself,
        // three Tabs reach action 0, action 1 and then action 0 again, so the focus wraps and
        // never gets to the field.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focused.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(focused, (std::vector<QWidget*>{alert->actionButton(0), alert->actionButton(1), alert->actionButton(0)}));
    // Going back from action 0 wraps to the last action, which is action 1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), alert->actionButton(1));
    // The focused action runs from the keyboard too.
    QTest::keyClick(alert->actionButton(1), Qt::Key_Space);
    settle();
    EXPECT_EQ(ran_, std::vector<std::string>{"Yes"});
}

TEST_F(AlertTest, AHandlerMayShowTheNextAlert) {
    makeWindow();
    // The handler fills this in while the first alert's button is being clicked. Closing the first
    // alert must not take the second with it, nor hide it from visibleAlert().
    AlertController* second = nullptr;
    AlertController* first =
        AlertController::show("", "First", {{"Next", [&] {
                                                 second = AlertController::show("", "Second", {{"OK", {}}});
                                             }}});
    ASSERT_NE(first, nullptr);
    settle();
    click(*first->actionButton(0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(AlertController::visibleAlert(), second);
    EXPECT_EQ(second->message(), "Second");
    click(*second->actionButton(0));  // an action without a handler only closes
    EXPECT_EQ(AlertController::visibleAlert(), nullptr);
}

TEST_F(AlertTest, TouchesDoNotReachWhatLiesUnder) {
    platform::ui::Window& window = makeWindow();
    auto* under = new platform::ui::Button(&window);
    // The button spans x 0 to 320 and y 0 to 60, so the click at (160, 30) falls on its centre.
    // The alert covers the window from its top left corner, so the same point serves as the
    // alert's own coordinate.
    under->setGeometry(0, 0, 320, 60);
    under->show();
    int underTaps = 0;
    QObject::connect(under, &QPushButton::clicked, [&] { ++underTaps; });
    AlertController* alert = showQuestion();
    ASSERT_NE(alert, nullptr);
    settle();
    // A click where the button lies lands on the alert's veil.
    click(*alert, QPoint(160, 30));
    EXPECT_EQ(underTaps, 0);
    // A tap beside the panel neither closes the alert nor counts as an answer.
    EXPECT_EQ(AlertController::visibleAlert(), alert);
    EXPECT_TRUE(ran_.empty());
}

// Long titles, a message of many lines and action titles too wide for half the panel, in a
// desktop and a phone-sized window: every text gets the room its font needs, two short actions
// still stand side by side and the panel stays inside the window.
TEST_F(AlertTest, EveryTextGetsTheRoomItNeedsAndLongActionsStack) {
    const QString longMessage = QStringLiteral(
        "The camera did not answer in time. Check that it is switched on, that its network cable is in place, "
        "that the address and port are right, and that no firewall between here and the camera refuses the "
        "connection, then try again.");
    struct Case {
        const char* name;
        QString title;
        QString message;
        std::vector<QString> actions;
        // Looked at only when there are exactly two actions; for one or three the value has no
        // effect.
        bool sideBySide;
    };
    const Case cases[] = {
        {"short question", "Secure connection", "Use HTTPS to connect?", {"No", "Yes"}, true},
        {"long actions",
         "Sign out",
         "Do you want to sign out?",
         {"Sign out and keep the password", "Sign out and forget the password"},
         false},
        {"a message of many lines", "The camera cannot be reached at this address", longMessage, {"OK"}, false},
        {"three actions",
         "",
         "Choose",
         {"Sign out and keep the password", "Sign out and forget the password", "Cancel"},
         false},
    };
    // By the window's rule of 768 points on the shorter side, the first size (800) is a pad and
    // the second (480) a phone.
    for (QSize size : {QSize(1280, 800), QSize(480, 854)}) {
        platform::ui::Window& window = makeWindow(size);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(size.width()));
            std::vector<AlertAction> actions;
            // The cases are const and used again for the second size, so a fresh list is built
            // each time and only that list is moved into the alert.
            for (const QString& title : c.actions)
                actions.push_back({title, {}});
            QPointer<AlertController> alert = AlertController::show(c.title, c.message, std::move(actions), &window);
            ASSERT_NE(alert, nullptr);
            settle();
            // Each clipped text becomes a failure of its own and the test goes on, so one run
            // lists them all.
            for (const std::string& problem : uitest::clippedTexts(window))
                ADD_FAILURE() << problem;
            for (std::size_t i = 0; i < c.actions.size(); ++i) {
                const QRect frame(alert->actionButton(i)->mapTo(&window, QPoint(0, 0)), alert->actionButton(i)->size());
                EXPECT_TRUE(window.rect().contains(frame)) << i;
            }
            if (c.actions.size() == 2) {
                // Equal y means one row, different y means stacked. "No" and "Yes" must share a
                // row in both windows; the two long sign-out titles must not.
                EXPECT_EQ(alert->actionButton(0)->y() == alert->actionButton(1)->y(), c.sideBySide);
            }
            // All cases of one size share a window, so an alert left open would be examined again
            // along with the next one.
            alert->dismiss();
            settle();
        }
    }
}

}  // namespace
