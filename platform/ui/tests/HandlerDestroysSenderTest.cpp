// A control's handler may destroy the control that called it: a bar item whose action leaves
// its screen, an alert action whose screen takes the alert with it, a tap or a swipe that drops
// the view it landed on. The control then touches nothing of itself, and Qt delivers nothing
// more to it. Each case is driven by real input through the window (or, for keys and the
// wheel, sent to the widget as Qt sends them), so Qt's own delivery runs around the handler as
// it does for a user; under AddressSanitizer any touch of the freed control aborts the run.
#include "platform/ui/Alert.h"
#include "platform/ui/Banner.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RefreshControl.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"

#include "UITestSupport.h"

#include <QDateTimeEdit>
#include <QPointer>
#include <QWheelEvent>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>

namespace platform::ui {
namespace {

// A screen's view filling the window, and what the handlers did.
struct Scene {
    QPointer<QWidget> screen;
    QWindow* window = nullptr;
    int ran = 0;
    // What most handlers do: the screen goes, and the control with it.
    void leave() {
        ++ran;
        delete screen.data();
    }
    QPoint centreOf(const QWidget& w) const { return w.mapTo(w.window(), w.rect().center()); }
};

// What a case made: the control that must be gone once its handler ran, what the user does to
// it, and whatever must stay alive meanwhile (controllers, data sources).
struct Made {
    QPointer<QObject> sender;
    std::function<void()> input;
    std::shared_ptr<void> keep;
};

struct Case {
    const char* name;
    std::function<Made(Scene&)> make;
};

using uitest::UITest;

// The widget tests' input and clock, for the cases below.
struct Input : UITest {
    using UITest::advance;
    using UITest::dragIn;
    using UITest::pressIn;
    using UITest::releaseIn;
    using UITest::settle;
};

void tapAt(Scene& s, QPoint at) {
    Input::pressIn(s.window, at);
    Input::releaseIn(s.window, at);
}

// A plain view over most of the screen, for the recognisers.
QWidget* area(Scene& s) {
    auto* view = new QWidget(s.screen);
    view->setGeometry(10, 60, 300, 300);
    view->show();
    return view;
}

// Rows of plain cells (or swipeable ones with a right button) whose taps and buttons leave.
class LeavingRows : public TableViewDataSource, public TableViewDelegate, public SwipeableTableViewCellDelegate {
public:
    explicit LeavingRows(Scene& scene) : scene_(scene) {}
    int numberOfRows(TableView*) override { return 3; }
    TableViewCell* cellForRow(TableView* table, int row) override {
        TableViewCell* cell = table->dequeueReusableCell("ROW", row);
        if (auto* swipeable = dynamic_cast<SwipeableTableViewCell*>(cell)) {
            swipeable->setDelegate(this);
            swipeable->setRightUtilityButton(QStringLiteral("Delete"), Qt::red);
        }
        return cell;
    }
    void didSelectRow(TableView*, int) override { scene_.leave(); }
    void didTriggerRightUtilityButton(SwipeableTableViewCell*, int) override { scene_.leave(); }

private:
    Scene& scene_;
};

TableView* tableIn(Scene& s, std::shared_ptr<LeavingRows> rows, bool swipeable) {
    auto* table = new TableView(s.screen);
    table->setGeometry(0, 0, 320, 400);
    table->registerCellBuilder("ROW", [swipeable](QWidget* parent) -> TableViewCell* {
        return swipeable ? new SwipeableTableViewCell(parent) : new TableViewCell(parent);
    });
    table->setTableDelegate(rows.get());
    table->setDataSource(rows.get());
    table->show();
    Input::settle();
    return table;
}

// A screen whose back button closes the whole stack it is on.
class ClosesItsStack : public ViewController {
public:
    std::function<void()> onBack;
    bool navigationShouldPopOnBackButton() override {
        onBack();
        return false;
    }
};

class LeavesOnReturn : public TextFieldDelegate {
public:
    explicit LeavesOnReturn(Scene& scene) : scene_(scene) {}
    bool textFieldShouldReturn(TextField*) override {
        scene_.leave();
        return false;
    }

private:
    Scene& scene_;
};

const Case kCases[] = {
    {"ButtonClicked",
     [](Scene& s) {
         auto* button = new Button(s.screen);
         button->setTitle(QStringLiteral("Live"));
         button->setTitle(QStringLiteral("Live!"), ControlState::Highlighted);
         button->setGeometry(10, 10, 100, 40);
         button->show();
         QObject::connect(button, &QPushButton::clicked, [&s] { s.leave(); });
         return Made{button, [&s, at = s.centreOf(*button)] { tapAt(s, at); }, nullptr};
     }},
    {"ButtonPressedWithTheSpaceKey",
     [](Scene& s) {
         auto* button = new Button(s.screen);
         button->setTitle(QStringLiteral("Done"));
         button->show();
         QObject::connect(button, &QPushButton::clicked, [&s] { s.leave(); });
         return Made{button, [button] { QTest::keyClick(button, Qt::Key_Space); }, nullptr};
     }},
    {"ToolbarItem",
     [](Scene& s) {
         auto* bar = new Toolbar(s.screen);
         bar->setGeometry(0, 400, 320, 44);
         bar->setItems({BarButtonItem{QStringLiteral("Done"), [&s] { s.leave(); }}});
         bar->show();
         Input::settle();
         return Made{bar->buttonAt(0), [&s, at = s.centreOf(*bar->buttonAt(0))] { tapAt(s, at); }, nullptr};
     }},
    // The item is rebuilt when the bar follows the new top screen: the pop deletes the very button
    // being released.
    {"NavigationBarItemThatPopsItsScreen",
     [](Scene& s) {
         auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
         nav->view()->setParent(s.screen);
         nav->view()->setGeometry(s.screen->rect());
         nav->view()->show();
         auto top = std::make_shared<ViewController>();
         top->navigationItem().rightBarButtonItems = {BarButtonItem{QStringLiteral("Live"), [&s, n = nav.get()] {
                                                                        ++s.ran;
                                                                        n->popViewControllerAnimated(false);
                                                                    }}};
         nav->pushViewController(std::move(top), false);
         Input::settle();
         QWidget* item = nav->rightBarButtonItemView(0);
         return Made{item, [&s, at = s.centreOf(*item)] { tapAt(s, at); }, nav};
     }},
    {"NavigationBackButtonWhoseScreenClosesTheStack",
     [](Scene& s) {
         auto holder = std::make_shared<std::shared_ptr<NavigationController>>(
             std::make_shared<NavigationController>(std::make_shared<ViewController>()));
         NavigationController& nav = **holder;
         nav.view()->setParent(s.screen);
         nav.view()->setGeometry(s.screen->rect());
         nav.view()->show();
         auto top = std::make_shared<ClosesItsStack>();
         top->onBack = [&s, stack = holder.get()] {
             ++s.ran;
             stack->reset();
         };
         nav.pushViewController(std::move(top), false);
         Input::settle();
         return Made{nav.backButton(), [&s, at = s.centreOf(*nav.backButton())] { tapAt(s, at); }, holder};
     }},
    // A screen that keeps its alert deletes it when it goes, and the action made it go.
    {"AlertActionWhoseScreenDeletesTheAlert",
     [](Scene& s) {
         auto alert = std::make_shared<QPointer<AlertController>>();
         *alert = AlertController::show(QStringLiteral("Sign out?"), QString(),
                                        {{QStringLiteral("OK"),
                                          [&s, kept = alert.get()] {
                                              ++s.ran;
                                              delete kept->data();
                                          }}},
                                        s.screen);
         Input::settle();
         Button* ok = (*alert)->actionButton(0);
         return Made{ok, [&s, at = s.centreOf(*ok)] { tapAt(s, at); }, alert};
     }},
    {"Switch",
     [](Scene& s) {
         auto* toggle = new Switch(s.screen);
         toggle->setGeometry(10, 10, 51, 31);
         toggle->setValueChangedBlock([&s](bool) { s.leave(); });
         toggle->show();
         return Made{toggle, [&s, at = s.centreOf(*toggle)] { tapAt(s, at); }, nullptr};
     }},
    {"SegmentedControl",
     [](Scene& s) {
         auto* segments = new SegmentedControl({QStringLiteral("1P"), QStringLiteral("2P")}, s.screen);
         segments->setGeometry(10, 10, 200, 40);
         segments->setSelectedSegmentIndex(0);
         segments->setIndexChangeBlock([&s](int) { s.leave(); });
         segments->show();
         const QPoint second = segments->mapTo(segments->window(), segments->segmentRect(1).center());
         return Made{segments, [&s, second] { tapAt(s, second); }, nullptr};
     }},
    {"TapRecognizer",
     [](Scene& s) {
         QWidget* view = area(s);
         new TapGestureRecognizer(*view, [&s] { s.leave(); });
         return Made{view, [&s, at = s.centreOf(*view)] { tapAt(s, at); }, nullptr};
     }},
    {"SingleTapRecognizer",
     [](Scene& s) {
         QWidget* view = area(s);
         (new MultiTapGestureRecognizer(*view, 1))->addTarget("leave", [&s](GestureRecognizer&) { s.leave(); });
         return Made{view, [&s, at = s.centreOf(*view)] { tapAt(s, at); }, nullptr};
     }},
    {"SwipeRecognizer",
     [](Scene& s) {
         QWidget* view = area(s);
         (new SwipeGestureRecognizer(*view, SwipeGestureRecognizer::kRight))
             ->addTarget("leave", [&s](GestureRecognizer&) { s.leave(); });
         const QPoint from = s.centreOf(*view) - QPoint(100, 0);
         return Made{view, [&s, from] { Input::dragIn(s.window, from, from + QPoint(200, 0)); }, nullptr};
     }},
    {"PanRecognizerEnded",
     [](Scene& s) {
         QWidget* view = area(s);
         (new PanGestureRecognizer(*view))->addTarget("leave", [&s](GestureRecognizer& pan) {
             if (pan.state() == GestureState::kEnded)
                 s.leave();
         });
         const QPoint from = s.centreOf(*view);
         return Made{view, [&s, from] { Input::dragIn(s.window, from, from + QPoint(0, 80)); }, nullptr};
     }},
    {"LongPressEnded",
     [](Scene& s) {
         QWidget* view = area(s);
         (new LongPressGestureRecognizer(*view))->addTarget("leave", [&s](GestureRecognizer& press) {
             if (press.state() == GestureState::kEnded)
                 s.leave();
         });
         return Made{view,
                     [&s, at = s.centreOf(*view)] {
                         Input::pressIn(s.window, at);
                         Input::advance(0.6);
                         Input::releaseIn(s.window, at);
                     },
                     nullptr};
     }},
    // Two notches in one wheel event: the first one's action already dropped the view.
    {"PinchByTheWheel",
     [](Scene& s) {
         QWidget* view = area(s);
         (new PinchGestureRecognizer(*view))->addTarget("leave", [&s](GestureRecognizer&) { s.leave(); });
         return Made{view,
                     [view] {
                         QWheelEvent e(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 240),
                                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                         QApplication::sendEvent(view, &e);
                     },
                     nullptr};
     }},
    {"TableRowTapped",
     [](Scene& s) {
         auto rows = std::make_shared<LeavingRows>(s);
         TableView* table = tableIn(s, rows, false);
         return Made{table, [&s, at = s.centreOf(*table->cellForRow(1))] { tapAt(s, at); }, rows};
     }},
    {"SwipeableRowsButton",
     [](Scene& s) {
         auto rows = std::make_shared<LeavingRows>(s);
         TableView* table = tableIn(s, rows, true);
         auto* cell = static_cast<SwipeableTableViewCell*>(table->cellForRow(1));
         cell->showRightUtilityButtons(false);
         Button* button = cell->rightUtilityButton();
         return Made{button, [&s, at = s.centreOf(*button)] { tapAt(s, at); }, rows};
     }},
    // The pull starts on a row, which hands the drag to the table.
    {"PullToRefresh",
     [](Scene& s) {
         auto rows = std::make_shared<LeavingRows>(s);
         TableView* table = tableIn(s, rows, false);
         auto* control = new RefreshControl;
         control->setValueChangedAction([&s] { s.leave(); });
         table->setRefreshControl(control);
         const QPoint from = s.centreOf(*table->cellForRow(0));
         return Made{
             table, [&s, from] { Input::dragIn(s.window, from, from + QPoint(0, 2 * RefreshControl::kHeight)); }, rows};
     }},
    {"BannerTapped",
     [](Scene& s) {
         WarningBanner* banner = WarningBanner::show(
             *s.screen, QStringLiteral("Camera offline"), [&s] { s.leave(); }, Seconds(3));
         Input::advance(WarningBanner::kSlideSeconds + 0.05);
         return Made{banner, [&s, at = s.centreOf(*banner)] { tapAt(s, at); }, nullptr};
     }},
    {"TextFieldReturn",
     [](Scene& s) {
         auto leaves = std::make_shared<LeavesOnReturn>(s);
         auto* field = new TextField(s.screen);
         field->setGeometry(10, 10, 200, 30);
         field->setDelegate(leaves.get());
         field->show();
         return Made{field, [field] { QTest::keyClick(field, Qt::Key_Return); }, leaves};
     }},
    {"DatePickerStepped",
     [](Scene& s) {
         auto* picker = new DatePicker(s.screen);
         picker->setGeometry(10, 10, 300, 40);
         picker->setValueChangedAction([&s] { s.leave(); });
         picker->show();
         picker->editor()->setCurrentSection(QDateTimeEdit::DaySection);
         QDateTimeEdit* editor = picker->editor();
         return Made{picker, [editor] { QTest::keyClick(editor, Qt::Key_Up); }, nullptr};
     }},
};

class HandlerDestroysSender : public UITest, public ::testing::WithParamInterface<Case> {};

TEST_P(HandlerDestroysSender, TheHandlerRunsOnceAndNothingTouchesTheSenderAfterIt) {
    Window& window = makeWindow({320, 480});
    Scene scene;
    scene.screen = new QWidget(&window);
    scene.screen->setGeometry(window.rect());
    scene.screen->show();
    scene.window = window.windowHandle();
    ASSERT_NE(scene.window, nullptr);
    settle();
    Made made = GetParam().make(scene);
    ASSERT_FALSE(made.sender.isNull());
    settle();
    made.input();
    settle();
    EXPECT_EQ(scene.ran, 1);
    EXPECT_TRUE(made.sender.isNull()) << "the handler destroyed its sender";
    // The window goes on taking input.
    tapAt(scene, {5, 470});
    made.keep.reset();
    delete scene.screen.data();
    settle();
}

INSTANTIATE_TEST_SUITE_P(Controls, HandlerDestroysSender, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::ui
