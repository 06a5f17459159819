/*
 * Checks the scale transition and the option picker through the shared widget fixture. The
 * transition tests push and pop screens, step time with advance(), and read scale and opacity
 * halfway and at the end of the move. The picker tests call view() before they touch the picker's
 * widgets, then click Done and compare what the delegate heard. The sheet's colours and button
 * position are read from a real window.
 */
#include "OptionPickerViewController.h"
#include "ScaleAnimation.h"

#include "Recorder.h"
#include "WidgetTestSupport.h"

namespace {

using namespace appwidgets;
using namespace platform::ui;
using widgettest::WidgetTest;

// Hands the scale animation out for every animated move, as the application's delegate does
// for its pairs of screens.
class ScaleDelegate : public NavigationControllerDelegate {
public:
    explicit ScaleDelegate(ScaleAnimation& animation) : animation_(animation) {}
    AnimatedTransitioning* animationControllerForOperation(NavigationController*, NavigationOperation operation,
                                                           ViewController*, ViewController*) override {
        // One animation object serves both directions, so its type is set anew at each request.
        // Whatever is not a push counts as a pop.
        animation_.setType(operation == NavigationOperation::Push ? BaseAnimation::kPush : BaseAnimation::kPop);
        return &animation_;
    }

private:
    // Held by reference and handed out by address, so the animation has to outlive the delegate.
    ScaleAnimation& animation_;
};

class TransitionAndPickerTest : public WidgetTest {};

TEST_F(TransitionAndPickerTest, PushGrowsFromNothingOverPointFourSecondsAndPopShrinksAndFades) {
    uitest::Log log;
    Window& window = makeWindow();
    auto layout = std::make_shared<uitest::RecordingController>("Layout", log);
    auto nav = std::make_shared<NavigationController>(layout);
    window.setRootViewController(nav);
    ScaleAnimation animation(nav.get());
    EXPECT_EQ(animation.navigationController(), nav.get());
    ScaleDelegate delegate(animation);
    nav->setDelegate(&delegate);
    auto single = std::make_shared<uitest::RecordingController>("Single", log);
    settle();
    // Layout's own first appearance has been logged by now. Clearing after settle() leaves only
    // the events of the push for the comparison below.
    log.clear();

    nav->pushViewController(single, true);
    QWidget* singleView = single->view();
    // Read before any time passes: the push starts at scale 0 at once, with the view already at
    // its full geometry, so only the scale has to move.
    EXPECT_DOUBLE_EQ(scale(*singleView), 0.0);
    EXPECT_EQ(singleView->geometry(), nav->containerView()->rect());
    // Halfway through 0.4 seconds. The bounds are strict but loose, so the test does not depend on
    // the easing curve.
    advance(0.2);
    EXPECT_GT(scale(*singleView), 0.0);
    EXPECT_LT(scale(*singleView), 1.0);
    EXPECT_TRUE(nav->isTransitioning());
    advance(0.2);
    EXPECT_DOUBLE_EQ(scale(*singleView), 1.0);
    EXPECT_FALSE(nav->isTransitioning());
    // The new screen loads first, both "will" calls come before either "did" call, and the old
    // screen's call comes first in each pair.
    EXPECT_EQ(log, (uitest::Log{"Single.didLoad", "Layout.willDisappear", "Single.willAppear", "Layout.didDisappear",
                                "Single.didAppear"}));

    nav->popViewControllerAnimated(true);
    EXPECT_EQ(animation.type(), BaseAnimation::kPop);
    advance(0.2);
    EXPECT_LT(alpha(*singleView), 1.0);
    EXPECT_LT(scale(*singleView), 1.0);
    // A pop shrinks towards 0.5, not 0, so the halfway value lies between 0.5 and 1.
    EXPECT_GT(scale(*singleView), 0.5);
    advance(0.2);
    EXPECT_FALSE(nav->isTransitioning());
    EXPECT_DOUBLE_EQ(alpha(*singleView), 1.0);  // left opaque, though no longer shown
    EXPECT_DOUBLE_EQ(scale(*singleView), 0.5);
    EXPECT_EQ(nav->topViewController(), layout.get());
    EXPECT_EQ(singleView->parentWidget(), nullptr);
}

TEST_F(TransitionAndPickerTest, BaseAnimationTakesASecondAndDrawsNothing) {
    BaseAnimation base;
    EXPECT_EQ(base.type(), BaseAnimation::kPush);
    EXPECT_DOUBLE_EQ(base.transitionDuration(nullptr).count(), 1.0);
    EXPECT_DOUBLE_EQ(ScaleAnimation().transitionDuration(nullptr).count(), 0.4);
    // Null screens, an empty rectangle and a callback that does nothing suffice to see whether an
    // animation reports its end. Both animations get this same context, so the base one has to run
    // first, while it is still open.
    auto context = std::make_shared<TransitionContext>(nullptr, nullptr, nullptr, QRect(), [](bool) {});
    base.animateTransition(context);
    EXPECT_FALSE(context->isCompleted());
    ScaleAnimation().animateTransition(context);  // no screens to move: just reports the end
    EXPECT_TRUE(context->isCompleted());
}

TEST_F(TransitionAndPickerTest, OptionTitlesStopBeforeTheLastPlusSign) {
    struct Case {
        QString option, shown;
    };
    // The last plus sign is the cut: "a+b+c" keeps "a+b", "Lobby" has none and stays whole, and
    // "+42" leaves an empty title.
    const Case cases[] = {
        {"Front door+1234", "Front door"}, {"a+b+c", "a+b"}, {"Lobby", "Lobby"}, {"+42", ""},
        {"trailing+", "trailing"},         {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option.toStdString());
        EXPECT_EQ(optionTitle(c.option), c.shown);
    }
    OptionPickerViewController picker(QStringLiteral("OptionPickerViewController"),
                                      QStringList{"Front door+1234", "a+b+c", "Lobby"}, nullptr);
    picker.view();
    ASSERT_EQ(picker.picker->count(), 3);
    EXPECT_EQ(picker.picker->item(0)->text(), QStringLiteral("Front door"));
    EXPECT_EQ(picker.picker->item(1)->text(), QStringLiteral("a+b"));
    EXPECT_EQ(picker.picker->item(2)->text(), QStringLiteral("Lobby"));
    EXPECT_EQ(picker.doneButton->text(), QStringLiteral("Done"));
}

class Chosen : public OptionPickerViewControllerDelegate {
public:
    // Kept in call order, so a repeated report shows up as a second entry.
    std::vector<long> rows;
    void optionPickerViewControllerDidFinishSelectRow(OptionPickerViewController*, long row) override {
        rows.push_back(row);
    }
};

// Overrides nothing, so the report ends in the base class's own default.
class Deaf : public OptionPickerViewControllerDelegate {};

TEST_F(TransitionAndPickerTest, DoneReportsTheSelectedRowAndMinusOneWhenThereAreNone) {
    Chosen chosen;
    OptionPickerViewController picker(QStringLiteral("OptionPickerViewController"), QStringList{"a", "b", "c"},
                                      &chosen);
    picker.view()->resize(320, 260);
    picker.selectRow(2);
    click(*picker.doneButton);
    picker.selectRow(7);  // no such row: the selection stays
    click(*picker.doneButton);
    // Row 7 is outside 0 to 2, so the second click reports row 2 again.
    EXPECT_EQ(chosen.rows, (std::vector<long>{2, 2}));

    Chosen fromEmpty;
    OptionPickerViewController empty(QStringLiteral("OptionPickerViewController"), std::nullopt, &fromEmpty);
    empty.view()->resize(320, 260);
    EXPECT_EQ(empty.picker->count(), 0);
    // Without options there is no row 0 to select, so Done reports -1. A delegate has to expect
    // that value before using it as an index.
    empty.selectRow(0);
    click(*empty.doneButton);
    EXPECT_EQ(fromEmpty.rows, std::vector<long>{-1});  // passed on unchanged

    Deaf deaf;
    OptionPickerViewController unheard(QStringLiteral("OptionPickerViewController"), QStringList{"a"}, &deaf);
    unheard.view();
    click(*unheard.doneButton);  // nothing to hear it, nothing closes
    OptionPickerViewController alone(QStringLiteral("OptionPickerViewController"), QStringList{"a"}, nullptr);
    alone.view();
    // There is no expectation here: the test passes when a click with a null delegate simply
    // returns.
    click(*alone.doneButton);
}

TEST_F(TransitionAndPickerTest, PickerSheetIsWhiteWithItsDoneButtonOnTheRight) {
    Window& window = makeWindow();
    OptionPickerViewController picker(QStringLiteral("OptionPickerViewController"), QStringList{"a", "b"}, nullptr);
    picker.view()->setParent(&window);
    picker.view()->setGeometry(0, 0, 320, 260);
    // Qt hides a widget when its parent changes, so it has to be shown again after setParent().
    picker.view()->show();
    const QImage sheet = screenshot(*picker.view(), "option-picker-sheet");
    EXPECT_EQ(sheet.pixel(5, 5), qRgb(255, 255, 255));    // toolbar
    EXPECT_EQ(sheet.pixel(5, 250), qRgb(255, 255, 255));  // picker
    // 160 is half of the 320 set above, so the button's left edge, not just its centre, has to be
    // past the middle.
    EXPECT_GT(picker.doneButton->geometry().left(), 160);
}

}  // namespace
