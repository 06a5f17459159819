/*
 * Drives alert views through their whole life on a clock that the tests move by hand with
 * advance(). A test sets up a screen or a bare window, makes an alert through one of the two
 * factory methods, shows it, moves the clock and looks at opacity, parent and buttons. An alert
 * that is shown is held in a QPointer, which does not own it and turns null when the alert is
 * destroyed; that is how the tests see an alert end its own life. Alerts that are made but not
 * shown are held in a unique_ptr, as nothing else would delete them.
 */
#include "QNTRAlertView.h"

#include "Recorder.h"
#include "TextLegibility.h"
#include "WidgetTestSupport.h"
#include "WindowOverlay.h"
#include "platform/ui/Images.h"
#include "platform/ui/Nib.h"

namespace {

using namespace appwidgets;
using namespace platform::ui;
using widgettest::WidgetTest;

// Writes down the number of each button heard, in order, so that comparing with {2} proves both
// that the second button was reported and that nothing else was, not even the same click twice.
class Answers : public QNTRAlertViewDelegate {
public:
    std::vector<int> clicked;
    void clickedFirstButton(QNTRAlertView*) override { clicked.push_back(1); }
    void clickedSecondButton(QNTRAlertView*) override { clicked.push_back(2); }
    void clickedThirdButton(QNTRAlertView*) override { clicked.push_back(3); }
};

// Only the first answer.
class FirstOnly : public QNTRAlertViewDelegate {
public:
    int first = 0;
    void clickedFirstButton(QNTRAlertView*) override { ++first; }
};

class AlertViewTest : public WidgetTest {
protected:
    // Counts direct children only, shown or not, so an alert still attached after its fade is
    // found as well.
    static int overlays(QWidget& base) {
        int n = 0;
        for (QObject* child : base.children()) {
            n += dynamic_cast<QNTRAlertView*>(child) != nullptr ? 1 : 0;
        }
        return n;
    }
    static QImage warningIcon() { return images::imageNamed(QStringLiteral("icon_warning.png")); }
};

// Walks through zero to four titles. The button at position i must be shown exactly when there is
// a title at position i, and a fourth title must not disturb the first three.
TEST_F(AlertViewTest, ButtonsFollowTheTitlesGivenThreeAtMost) {
    makeScreen();
    struct Case {
        const char* name;
        QStringList titles;
        std::vector<bool> shown;
    };
    const Case cases[] = {
        {"none", {}, {false, false, false}},
        {"one", {"OK"}, {true, false, false}},
        {"two", {"Yes", "No"}, {true, true, false}},
        {"three", {"A", "B", "C"}, {true, true, true}},
        {"four: the fourth is ignored", {"A", "B", "C", "D"}, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QNTRAlertView> alert(
            QNTRAlertView::viewWithTitle(QStringLiteral("T"), warningIcon(), "m", nullptr, c.titles));
        ASSERT_NE(alert, nullptr);
        Button* buttons[] = {alert->firstButton, alert->secondButton, alert->thirdButton};
        for (int i = 0; i < 3; ++i) {
            // isHidden() reports the button's own state. isVisible() would also depend on the
            // alert being on screen, which it is not here.
            EXPECT_EQ(!buttons[i]->isHidden(), c.shown[i]) << "button " << i + 1;
            if (c.shown[i]) {
                // Read only for shown buttons, because the list may be shorter than three and
                // indexing past its end is not allowed.
                EXPECT_EQ(buttons[i]->text(), c.titles[i]);
            }
        }
        // A new alert is fully transparent and already as large as the screen, so show() has only
        // to attach it and fade it in.
        EXPECT_DOUBLE_EQ(alpha(*alert), 0.0);
        EXPECT_EQ(alert->geometry(), application::mainScreenBounds());
    }
}

// An empty title and no title at all are different values of the optional but must look the same:
// the side icon gives way to the centre one.
TEST_F(AlertViewTest, AnEmptyOrAbsentTitleShowsTheCentreIcon) {
    makeScreen();
    struct Case {
        const char* name;
        std::optional<QString> title;
        bool side;
    };
    const Case cases[] = {
        {"with a title", QStringLiteral("Failed"), true}, {"empty", QString(), false}, {"absent", std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QNTRAlertView> alert(QNTRAlertView::viewWithTitle(c.title, warningIcon(), "m", nullptr, {}));
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(!alert->sideTitleIcon->isHidden(), c.side);
        EXPECT_EQ(!alert->centerTitleIcon->isHidden(), !c.side);
        // Checked in all three cases: the centre icon has its picture even where it is hidden in
        // favour of the side one.
        EXPECT_FALSE(alert->centerTitleIcon->image().isNull());
    }
}

// Follows one fade each way. The fade takes 0.3 seconds, so 0.15 seconds in the opacity must lie
// strictly between 0 and 1, and after another 0.15 it must be exactly 1.
TEST_F(AlertViewTest, ShowFadesInOverTheBaseViewOnceAndDismissFadesOutAndRemoves) {
    auto screen = makeScreen();
    QWidget* base = baseWindowView();
    ASSERT_EQ(base, screen->view());
    QPointer<QNTRAlertView> alert =
        QNTRAlertView::viewWithTitle(QStringLiteral("T"), warningIcon(), "m", nullptr, {"OK"});
    alert->show();
    alert->show();  // a second show never adds it twice
    EXPECT_EQ(overlays(*base), 1);
    EXPECT_EQ(alert->geometry(), base->rect());
    advance(0.15);
    EXPECT_GT(alpha(*alert), 0.0);
    EXPECT_LT(alpha(*alert), 1.0);
    advance(0.15);
    EXPECT_DOUBLE_EQ(alpha(*alert), 1.0);

    alert->dismiss();
    advance(0.3);
    // When the fade ends the alert has left the base view, but the object may live a moment
    // longer, so its deletion is checked separately below.
    EXPECT_EQ(overlays(*base), 0);
    advance(0.01);  // out of every view: it goes at the queue's next turn
    EXPECT_EQ(alert, nullptr);
}

// Clicks each of the three buttons twice over, once with a delegate that defines all the methods
// and once with one that defines only the first. The alert must go away in all six runs, heard or
// not.
TEST_F(AlertViewTest, AButtonTellsItsDelegateIfItCanAndAlwaysDismisses) {
    auto screen = makeScreen();
    struct Case {
        const char* name;
        int button;
        std::vector<int> heardByFull;
        // The number of calls FirstOnly receives: 1 for the first button and 0 for the others,
        // whose calls end in the base class.
        int heardByFirstOnly;
    };
    const Case cases[] = {{"first", 1, {1}, 1}, {"second", 2, {2}, 0}, {"third", 3, {3}, 0}};
    for (const Case& c : cases) {
        for (bool partial : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (partial ? ", delegate without that method" : ""));
            Answers full;
            FirstOnly firstOnly;
            // The cast gives both branches a common type; FirstOnly* and Answers* do not convert
            // to each other.
            QNTRAlertViewDelegate* delegate = partial ? static_cast<QNTRAlertViewDelegate*>(&firstOnly) : &full;
            QPointer<QNTRAlertView> alert =
                QNTRAlertView::viewWithTitle(QStringLiteral("T"), warningIcon(), "m", delegate, {"A", "B", "C"});
            alert->show();
            advance(0.3);
            Button* buttons[] = {alert->firstButton, alert->secondButton, alert->thirdButton};
            // Cases count buttons from 1, the array from 0.
            click(*buttons[c.button - 1]);
            // The 0.3 second fade and a little more, for the deletion that follows it.
            advance(0.31);
            EXPECT_EQ(alert, nullptr);
            if (partial) {
                EXPECT_EQ(firstOnly.first, c.heardByFirstOnly);
            } else {
                EXPECT_EQ(full.clicked, c.heardByFull);
            }
        }
    }
}

// The first half tries a tap with the setting off and then on. The second lets a timer close an
// alert that has no button to close it.
TEST_F(AlertViewTest, TapDismissesOnlyWhenAllowedAndTimersCloseAnAlertWithoutButtons) {
    auto screen = makeScreen();
    QPointer<QNTRAlertView> alert =
        QNTRAlertView::viewWithTitle(std::nullopt, warningIcon(), "No network", nullptr, {});
    alert->show();
    advance(0.3);
    click(*alert, QPoint(10, 10));
    advance(0.5);
    ASSERT_NE(alert, nullptr);  // shouldTapToDismiss is off
    EXPECT_DOUBLE_EQ(alpha(*alert), 1.0);
    alert->setShouldTapToDismiss(true);
    // The tap lands on a label inside the alert and not on the alert itself, so touches on its
    // contents must count too.
    click(*alert->descriptionLabel);
    advance(0.31);
    EXPECT_EQ(alert, nullptr);

    QPointer<QNTRAlertView> timed =
        QNTRAlertView::viewWithTitle(std::nullopt, warningIcon(), "No network", nullptr, {});
    timed->show();
    timed->dismissAfter(2.0);
    // Just short of the 2 seconds the alert must still be fully opaque: the delay runs out before
    // the fade begins and is not part of it. The next step adds the missing 0.01 and the 0.3 of
    // the fade, 2.3 seconds in all.
    advance(1.99);
    ASSERT_NE(timed, nullptr);
    EXPECT_DOUBLE_EQ(alpha(*timed), 1.0);
    advance(0.01 + 0.3);
    EXPECT_EQ(timed, nullptr);
}

// Leaves two timers pending, at 2.0 and 2.5 seconds, and closes the alert by its button at 0.3.
// The alert is gone soon after 0.6, and the clock then runs on to 3.3, past both timers, which
// must find nothing to do. The delegate must have heard the one click and no more.
TEST_F(AlertViewTest, ADelayedDismissalAfterAButtonDidItAlreadyIsHarmless) {
    auto screen = makeScreen();
    Answers answers;
    QPointer<QNTRAlertView> alert =
        QNTRAlertView::viewWithTitle(QStringLiteral("T"), warningIcon(), "m", &answers, {"OK"});
    alert->show();
    alert->dismissAfter(2.0);
    alert->dismissAndPopToViewController(nullptr, 2.5);
    advance(0.3);
    click(*alert->firstButton);
    advance(3.0);
    EXPECT_EQ(alert, nullptr);
    EXPECT_EQ(answers.clicked, std::vector<int>{1});
}

// A screen that is also the alert's delegate.
class DelegateScreen : public uitest::RecordingController, public QNTRAlertViewDelegate {
public:
    using RecordingController::RecordingController;
};

// The pop needs two things at once: a screen to return to, and a delegate that is itself a screen.
// With both, the stack of three shrinks to the root alone; with either missing, the alert still
// closes on time but the stack keeps its three screens.
TEST_F(AlertViewTest, TimedPopReturnsToTheGivenScreenOnlyThroughAScreenDelegate) {
    struct Case {
        const char* name;
        bool giveScreen;
        bool delegateIsScreen;
        std::size_t stackAfter;
    };
    const Case cases[] = {
        {"screen given, screen delegate", true, true, 1},
        {"no screen given", false, true, 3},
        {"delegate is no screen", true, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uitest::Log log;
        Window& window = makeWindow();
        auto root = std::make_shared<uitest::RecordingController>("Root", log);
        auto nav = std::make_shared<NavigationController>(root);
        window.setRootViewController(nav);
        auto middle = std::make_shared<uitest::RecordingController>("Middle", log);
        auto top = std::make_shared<DelegateScreen>("Top", log);
        nav->pushViewController(middle, false);
        nav->pushViewController(top, false);
        Answers plain;
        // The plain delegate only records clicks and is no view controller, so the alert has no
        // screen to start the pop from.
        QNTRAlertViewDelegate* delegate = c.delegateIsScreen ? static_cast<QNTRAlertViewDelegate*>(top.get()) : &plain;
        QPointer<QNTRAlertView> alert =
            QNTRAlertView::viewWithImage(images::imageNamed(QStringLiteral("icon_successful.png")), delegate, {});
        alert->show();
        alert->dismissAndPopToViewController(c.giveScreen ? root.get() : nullptr, 5.0);
        advance(4.9);
        EXPECT_EQ(nav->viewControllers().size(), 3u);
        ASSERT_NE(alert, nullptr);
        // At 4.9 of the 5 seconds the alert must still be attached to the base view.
        EXPECT_NE(alert->parentWidget(), nullptr);
        advance(0.1);
        // Both outcomes are accepted, already destroyed or only detached, because deletion may
        // come a turn later than removal. Half a second on, it must be destroyed.
        EXPECT_EQ(alert == nullptr || alert->parentWidget() == nullptr, true);  // removed at once, no fade
        advance(0.5);
        EXPECT_EQ(nav->viewControllers().size(), c.stackAfter);
        EXPECT_EQ(alert, nullptr);
    }
}

// The picture form first shows only its picture in the middle; after one second the picture moves
// up and the buttons appear. A resize after that must lay out the raised position again and not
// fall back to the middle.
TEST_F(AlertViewTest, PictureFormRisesAfterASecondAndStaysRaisedAfterALaterResize) {
    auto screen = makeScreen();
    QPointer<QNTRAlertView> alert =
        QNTRAlertView::viewWithImage(images::imageNamed(QStringLiteral("icon_successful.png")), nullptr, {"OK"});
    ASSERT_NE(alert, nullptr);
    ImageView* picture = alert->centerImageView();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->size(), QSize(40, 40));
    EXPECT_TRUE(alert->sideTitleIcon->isHidden());
    EXPECT_TRUE(alert->centerTitleIcon->isHidden());
    alert->show();
    // QRect::center() rounds down for even sizes, hence the added point. In a width of 568 it
    // gives 283, and with the point added 284, which is half the width. The picture's own centre
    // is corrected in the same way, so the two can be compared exactly.
    const QPoint centre = QRect(QPoint(0, 0), alert->size()).center() + QPoint(1, 1);
    EXPECT_EQ(picture->geometry().center() + QPoint(1, 1), centre);
    EXPECT_DOUBLE_EQ(alpha(*alert->firstButton), 0.0);
    advance(1.0);
    EXPECT_EQ(picture->geometry().center() + QPoint(1, 1), centre);  // not yet
    advance(0.2);
    EXPECT_EQ(picture->geometry().center().y() + 1, centre.y() - QNTRAlertView::kPictureRise);
    EXPECT_DOUBLE_EQ(alpha(*alert->firstButton), 1.0);

    screen->view()->window()->resize(568, 320);  // turned, later than the rise
    settle();
    EXPECT_EQ(alert->size(), QSize(568, 320));
    // Half of the new height of 320, less the rise.
    EXPECT_EQ(picture->geometry().center().y() + 1, 160 - QNTRAlertView::kPictureRise);
    EXPECT_EQ(picture->geometry().center().x() + 1, 284);
}

TEST_F(AlertViewTest, PadPictureIsLargerAndAFileWhoseLastObjectIsNoAlertGivesNothing) {
    makeScreen({768, 1024});
    // An empty image still gives a 50 by 50 view, so the size follows the idiom and not the
    // picture.
    std::unique_ptr<QNTRAlertView> pad(QNTRAlertView::viewWithImage(QImage(), nullptr, {}));
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->centerImageView()->size(), QSize(50, 50));

    // The alert first, then something else: the last object decides.
    nib::registerBuilder(QStringLiteral("QNTRAlertViewiPad"), [](ViewController*) {
        nib::Objects objects;
        objects.emplace_back(new QNTRAlertView);
        objects.emplace_back(new QWidget);
        return objects;
    });
    // Both factory methods must refuse, though the file does contain an alert, because it is not
    // the last object.
    EXPECT_EQ(QNTRAlertView::viewWithImage(QImage(), nullptr, {"OK"}), nullptr);
    EXPECT_EQ(QNTRAlertView::viewWithTitle(QStringLiteral("T"), QImage(), "m", nullptr, {}), nullptr);
    // Builders are registered for the whole process, so the one above must be replaced before
    // another test loads the pad alert. The checks before this line use EXPECT, which carries on
    // after a failure, so the line is still reached.
    registerInterfaceFiles();
}

// With nowhere to attach, show() must leave the alert without a parent. A timed dismissal must
// still delete it, or an alert that never appeared would stay in memory.
TEST_F(AlertViewTest, WithoutABaseViewNothingIsShown) {
    makeWindow();  // a key window with no subviews
    EXPECT_EQ(baseWindowView(), nullptr);
    QPointer<QNTRAlertView> alert = QNTRAlertView::viewWithTitle(QStringLiteral("T"), QImage(), "m", nullptr, {"OK"});
    ASSERT_NE(alert, nullptr);
    alert->show();
    EXPECT_EQ(alert->parentWidget(), nullptr);
    EXPECT_TRUE(alert->geometry().isEmpty());
    alert->dismissAfter(1.0);
    // Covers the 1 second delay and the fade after it.
    advance(2.0);
    EXPECT_EQ(alert, nullptr);
}

// The sign-out question's three long answers, a message of many lines and a long title, in a
// desktop and a phone-sized window: every text gets the room its font needs (answers too wide to
// stand side by side go one above the other), short answers stay in a row, and the panel stays
// inside the window.
TEST_F(AlertViewTest, EveryTextGetsTheRoomItNeedsInBothWindowSizes) {
    const QString longMessage = QStringLiteral(
        "The camera did not answer in time. Check that it is switched on, that its network cable is in place, "
        "that the address and port are right, and that no firewall between here and the camera refuses the "
        "connection, then try again.");
    struct Case {
        const char* name;
        std::optional<QString> title;
        QString message;
        QStringList buttons;
        // Looked at only where there are two buttons or more; for a single one the value means
        // nothing.
        bool inARow;
    };
    const Case cases[] = {
        {"the sign-out question",
         std::nullopt,
         localized("are_you_sure_you_want_to_log_out"),
         {localized("log_out_save_password"), localized("log_out_remove_password"), localized("CANCEL")},
         false},
        {"a message of many lines", QStringLiteral("Failed"), longMessage, {localized("CANCEL")}, false},
        {"a long title",
         QStringLiteral("The camera cannot be reached at this address"),
         QStringLiteral("Try again"),
         {QStringLiteral("Yes"), QStringLiteral("No")},
         true},
    };
    for (QSize size : {QSize(1280, 800), QSize(480, 854)}) {
        auto screen = makeScreen(size);
        QWidget& window = *screen->view()->window();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(size.width()));
            QPointer<QNTRAlertView> alert =
                QNTRAlertView::viewWithTitle(c.title, warningIcon(), c.message, nullptr, c.buttons);
            ASSERT_NE(alert, nullptr);
            alert->show();
            advance(QNTRAlertView::kFadeSeconds);
            // The reference points into the array, so the subtraction gives the case's index and
            // each picture its own name, such as alert-room-1280-0.
            screenshot(window,
                       std::string("alert-room-") + std::to_string(size.width()) + "-" + std::to_string(&c - cases));
            for (const std::string& problem : uitest::clippedTexts(window))
                ADD_FAILURE() << problem;
            // The panel's position is relative to its parent, so it is mapped to the window before
            // the two are compared.
            EXPECT_TRUE(
                window.rect().contains(QRect(alert->panel->mapTo(&window, QPoint(0, 0)), alert->panel->size())));
            if (c.buttons.size() >= 2) {
                EXPECT_EQ(alert->firstButton->y() == alert->secondButton->y(), c.inARow)
                    << "short answers side by side";
            }
            // The text check and the picture take in the whole window, so this alert must be gone
            // before the next case puts up its own.
            alert->dismiss();
            advance(QNTRAlertView::kFadeSeconds);
            settle();
        }
    }
}

}  // namespace
