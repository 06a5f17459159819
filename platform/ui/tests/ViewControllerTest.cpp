/*
 * Checks how view controllers load their views, present and dismiss one another, and how a
 * window's size decides idiom and orientation. Recording controllers write their lifecycle calls
 * into a shared log, which a test clears after the setup and then compares with the exact sequence
 * it expects. Animated transitions run on the main queue's virtual clock, so a test starts one,
 * looks at the state in between and calls advance() to finish it. Most controllers are held by
 * shared pointers, and two tests drop theirs on purpose to see what the presenter keeps alive.
 */
#include "platform/ui/ViewController.h"

#include "Recorder.h"
#include "UITestSupport.h"
#include "platform/ui/Nib.h"

#include <QLabel>
#include <QPushButton>

namespace {

using namespace platform::ui;
using uitest::Log;
using uitest::RecordingController;
using uitest::UITest;

class ViewControllerTest : public UITest {};

// The shorter side decides the idiom: 767 of 767x1024 is still a phone, 768 of 768x1024 is a pad,
// whichever way the window is turned. Landscape needs a width greater than the height, so the
// 800x800 square counts as upright.
TEST_F(ViewControllerTest, IdiomComesFromTheShorterSideAtLaunchAndOrientationFromTheShape) {
    struct Case {
        const char* name;
        QSize size;
        Idiom idiom;
        bool landscape;
    };
    const Case cases[] = {
        {"phone upright", {320, 568}, Idiom::Phone, false},        {"phone landscape", {568, 320}, Idiom::Phone, true},
        {"just short of a pad", {767, 1024}, Idiom::Phone, false}, {"pad upright", {768, 1024}, Idiom::Pad, false},
        {"pad landscape", {1024, 768}, Idiom::Pad, true},          {"square", {800, 800}, Idiom::Pad, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Windows made here live until the test ends, so the earlier ones still exist in later
        // rounds. The application-wide values must therefore follow the window made key last.
        Window& window = makeWindow(c.size);
        EXPECT_EQ(window.idiom(), c.idiom);
        EXPECT_EQ(application::idiom(), c.idiom);
        EXPECT_EQ(isLandscape(application::statusBarOrientation()), c.landscape);
        EXPECT_EQ(application::mainScreenBounds(), QRect(QPoint(0, 0), c.size));
    }
    Window& window = makeWindow({320, 568});
    // A window launched at 1024x768 would be a pad, as in the table above; this one started at
    // 320x568 and stays a phone.
    window.resize(1024, 768);  // a later resize changes the orientation, never the idiom
    EXPECT_EQ(window.idiom(), Idiom::Phone);
    EXPECT_TRUE(isLandscape(window.orientation()));
    // An orientation set by hand wins over the shape: the window is still 1024x768 here, yet it
    // reports Unknown.
    window.setOrientation(Orientation::Unknown);
    EXPECT_EQ(window.orientation(), Orientation::Unknown);
}

TEST_F(ViewControllerTest, ViewLoadsOnceFromItsInterfaceFileWithTagsAndLayoutCalls) {
    Log log;
    // The builder stands in for an interface file and is registered under a global name, so the
    // test removes it again at its end.
    nib::registerBuilder(QStringLiteral("TestScreen"), [](ViewController* owner) {
        nib::Objects objects;
        auto* root = new QWidget;
        auto* label = new QLabel(QStringLiteral("seven"), root);
        setTag(*label, 7);
        // The builder itself hands the view to the owner; the returned list also holds an object
        // that is no view, which loading has to cope with.
        owner->setView(root);
        objects.emplace_back(new QObject);  // a top-level object that is not the view
        objects.emplace_back(root);
        return objects;
    });
    auto screen = std::make_shared<RecordingController>("S", log, QStringLiteral("TestScreen"));
    EXPECT_FALSE(screen->isViewLoaded());
    // The first call to view() runs the builder, while isViewLoaded() above only asks. The second
    // call must give the same widget and leave the load count at 1.
    QWidget* view = screen->view();
    EXPECT_EQ(screen->view(), view);
    EXPECT_EQ(screen->loads, 1);
    auto* seven = qobject_cast<QLabel*>(screen->viewWithTag(7));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->text(), QStringLiteral("seven"));
    EXPECT_EQ(screen->viewWithTag(8), nullptr);

    view->setParent(&makeWindow());
    view->show();
    // Counted only after the view has its parent and is shown, since those steps may lay it out
    // too. From here one resize must give exactly one more layout call.
    const int before = screen->layouts;
    view->resize(200, 100);
    EXPECT_EQ(screen->layouts, before + 1);
    nib::unregisterBuilder(QStringLiteral("TestScreen"));
}

TEST_F(ViewControllerTest, MissingInterfaceFileGivesAnEmptyViewNotACrash) {
    Log log;
    // An unknown name still yields a view and one load call, so a controller's load code runs as
    // usual; only the list of loaded objects is empty.
    RecordingController screen("S", log, QStringLiteral("NoSuchFile"));
    ASSERT_NE(screen.view(), nullptr);
    EXPECT_EQ(screen.loads, 1);
    EXPECT_TRUE(nib::load(QStringLiteral("NoSuchFile")).empty());
}

TEST_F(ViewControllerTest, ModalPresentationAndDismissalCallTheLifecycleInOrder) {
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "at once");
        Log log;
        Window& window = makeWindow();
        auto root = std::make_shared<RecordingController>("R", log);
        window.setRootViewController(root);
        auto modal = std::make_shared<RecordingController>("M", log);
        // Drops what the root logged while it became the window's controller. The modal's view has
        // not been asked for yet, so its didLoad belongs to the presentation and comes first in
        // the expected log.
        log.clear();
        bool presented = false;
        root->presentViewController(modal, animated, [&] { presented = true; });
        const Log shown{"M.didLoad", "R.willDisappear", "M.willAppear", "R.didDisappear", "M.didAppear"};
        // Animated, the did-calls wait for the end of the slide.
        EXPECT_EQ(log, animated ? Log(shown.begin(), shown.begin() + 3) : shown);
        // Long enough on the virtual clock for the slide to end. The completion is checked only
        // after it, in both rounds.
        advance(0.3);
        EXPECT_TRUE(presented);
        EXPECT_EQ(log, shown);
        EXPECT_EQ(root->presentedViewController(), modal.get());
        EXPECT_EQ(modal->presentingViewController(), root.get());
        EXPECT_EQ(modal->view()->geometry(), window.rect());

        log.clear();
        bool dismissed = false;
        modal->dismissViewController(animated, [&] { dismissed = true; });  // asks its presenter
        advance(0.3);
        EXPECT_TRUE(dismissed);
        EXPECT_EQ(log, (Log{"M.willDisappear", "R.willAppear", "M.didDisappear", "R.didAppear"}));
        EXPECT_EQ(root->presentedViewController(), nullptr);
        // The dismissed view is taken out of the window but not destroyed, as the test still holds
        // the modal.
        EXPECT_EQ(modal->view()->parentWidget(), nullptr);
    }
}

TEST_F(ViewControllerTest, DismissingAScreenAlreadyBeingDismissedDoesNothing) {
    Log log;
    Window& window = makeWindow();
    auto root = std::make_shared<RecordingController>("R", log);
    window.setRootViewController(root);
    // Watches the modal without owning it. The block below ends the test's own ownership, so
    // afterwards only the presenter keeps the modal alive and expiry shows that it let go.
    std::weak_ptr<RecordingController> modalWatch;
    {
        auto modal = std::make_shared<RecordingController>("M", log);
        modalWatch = modal;
        root->presentViewController(modal, true);
    }
    advance(0.3);
    log.clear();
    int completions = 0;
    root->dismissViewController(true, [&] { ++completions; });
    // Stops partway through the dismissal, so the next two requests, one through the presenter and
    // one through the modal itself, meet one still running. Their completions are dropped, not
    // queued: the count ends at 1, not 3.
    advance(0.1);
    root->dismissViewController(true, [&] { ++completions; });
    modalWatch.lock()->dismissViewController(true, [&] { ++completions; });
    advance(0.5);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(log, (Log{"M.willDisappear", "R.willAppear", "M.didDisappear", "R.didAppear"}));
    EXPECT_TRUE(modalWatch.expired());                          // the presenter let go of it
    root->dismissViewController(true, [&] { ++completions; });  // nothing presented any more
    EXPECT_EQ(completions, 1);
}

TEST_F(ViewControllerTest, PresentingWhilePresentingOrItselfIsRefused) {
    Log log;
    Window& window = makeWindow();
    auto root = std::make_shared<RecordingController>("R", log);
    window.setRootViewController(root);
    auto first = std::make_shared<RecordingController>("A", log);
    auto second = std::make_shared<RecordingController>("B", log);
    root->presentViewController(first, false);
    root->presentViewController(second, false);
    root->presentViewController(root, false);
    EXPECT_EQ(root->presentedViewController(), first.get());
    // The refusal comes before the second controller's view is touched, so a refused screen is
    // never loaded.
    EXPECT_FALSE(second->isViewLoaded());
}

// The veil a form sheet lies on, among the window's children; null when there is none.
QWidget* formSheetVeil(QWidget& window) {
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->property("uiRole").toString() == QStringLiteral("formSheetBackdrop"))
            return w;
    }
    return nullptr;
}

TEST_F(ViewControllerTest, FormSheetOnAPadIsACentredPanelOverAVeilAndThePresenterStaysOnScreen) {
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "at once");
        Log log;
        Window& window = makeWindow({768, 1024});
        auto root = std::make_shared<RecordingController>("R", log);
        window.setRootViewController(root);
        int rootTaps = 0;
        // The button fills the whole presenter's view, so a tap that got past the veil at any
        // point would be counted.
        auto* rootButton = new QPushButton(QStringLiteral("under"), root->view());
        rootButton->setGeometry(0, 0, 768, 1024);
        rootButton->show();
        QObject::connect(rootButton, &QPushButton::clicked, [&] { ++rootTaps; });
        auto sheet = std::make_shared<RecordingController>("S", log);
        sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
        log.clear();

        bool presented = false;
        root->presentViewController(sheet, animated, [&] { presented = true; });
        advance(0.3);
        EXPECT_TRUE(presented);
        // No entry of the root may appear here: it stays visible around the panel, so it gets
        // neither disappear nor appear calls, unlike under a full screen presentation.
        EXPECT_EQ(log, (Log{"S.didLoad", "S.willAppear", "S.didAppear"}));
        EXPECT_TRUE(root->isAppeared());
        EXPECT_EQ(root->presentedViewController(), sheet.get());
        QWidget* veil = formSheetVeil(window);
        ASSERT_NE(veil, nullptr);
        EXPECT_EQ(veil->geometry(), window.rect());
        QWidget* panel = sheet->view();
        EXPECT_EQ(panel->parentWidget(), veil);
        // A panel of 540x620 centred in 768x1024: (768 - 540) / 2 = 114 and (1024 - 620) / 2 =
        // 202.
        EXPECT_EQ(QRect(panel->mapTo(&window, QPoint(0, 0)), panel->size()), QRect(114, 202, 540, 620));

        // The window dimmed around the panel, and touches there stop at the veil.
        const QImage shot = screenshot(window, animated ? "form-sheet-animated" : "form-sheet");
        // White has a brightness of 765, the sum of its three channels, so the corner must read
        // below 705 to count as dimmed.
        EXPECT_LT(brightness(shot.pixel(20, 20)), brightness(QColor(Qt::white).rgb()) - 60);
        tapIn(window.windowHandle(), QPoint(20, 20));
        EXPECT_EQ(rootTaps, 0);

        // Turned to landscape: the veil follows the window, the panel stays centred.
        window.resize(1024, 768);
        settle();
        EXPECT_EQ(veil->geometry(), window.rect());
        // Centred again for the new shape: (1024 - 540) / 2 = 242 and (768 - 620) / 2 = 74.
        EXPECT_EQ(QRect(panel->mapTo(&window, QPoint(0, 0)), panel->size()), QRect(242, 74, 540, 620));
        // A window smaller than the panel keeps it inside.
        window.resize(800, 500);
        settle();
        // The width still fits, giving (800 - 540) / 2 = 130. The height of 620 does not, so it is
        // cut to the window's 500 and the panel starts at 0.
        EXPECT_EQ(QRect(panel->mapTo(&window, QPoint(0, 0)), panel->size()), QRect(130, 0, 540, 500));
        // Back to the first size, so that the second presentation below can expect the first
        // position again.
        window.resize(768, 1024);
        settle();

        log.clear();
        bool dismissed = false;
        sheet->dismissViewController(animated, [&] { dismissed = true; });
        advance(0.3);
        EXPECT_TRUE(dismissed);
        EXPECT_EQ(log, (Log{"S.willDisappear", "S.didDisappear"}));
        EXPECT_EQ(formSheetVeil(window), nullptr);
        EXPECT_EQ(sheet->view()->parentWidget(), nullptr);
        EXPECT_EQ(root->presentedViewController(), nullptr);
        // The same tap as before now reaches the button, which also proves that the earlier zero
        // was the veil's doing and not a tap that missed.
        tapIn(window.windowHandle(), QPoint(20, 20));
        EXPECT_EQ(rootTaps, 1);

        // Shown again, it is a form sheet again.
        root->presentViewController(sheet, false);
        ASSERT_NE(formSheetVeil(window), nullptr);
        // The veil starts at the window's origin, so the panel's position inside it equals the one
        // measured in window coordinates above.
        EXPECT_EQ(sheet->view()->geometry(), QRect(114, 202, 540, 620));
        root->dismissViewController(false);
        EXPECT_EQ(formSheetVeil(window), nullptr);
    }
}

// Runs the same presentation and dismissal twice, once as a form sheet and once in the default
// style, and compares the two logs. The controllers carry the same names, R and M, in both runs,
// because the names are part of each entry.
TEST_F(ViewControllerTest, FormSheetOnAPhoneCoversTheWindowLikeAFullScreenPresentation) {
    Log sheetLog;
    Log fullLog;
    Window& window = makeWindow({320, 568});
    auto root = std::make_shared<RecordingController>("R", sheetLog);
    window.setRootViewController(root);
    auto sheet = std::make_shared<RecordingController>("M", sheetLog);
    sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    sheetLog.clear();
    root->presentViewController(sheet, true);
    advance(0.3);
    EXPECT_EQ(sheet->view()->geometry(), window.rect());
    EXPECT_EQ(sheet->view()->parentWidget(), &window);
    EXPECT_EQ(formSheetVeil(window), nullptr);
    sheet->dismissViewController(true);
    advance(0.3);

    Window& other = makeWindow({320, 568});
    auto otherRoot = std::make_shared<RecordingController>("R", fullLog);
    other.setRootViewController(otherRoot);
    auto full = std::make_shared<RecordingController>("M", fullLog);
    fullLog.clear();
    otherRoot->presentViewController(full, true);
    advance(0.3);
    full->dismissViewController(true);
    advance(0.3);
    EXPECT_EQ(sheetLog, fullLog);  // the presenter leaves and comes back, as full screen
}

TEST_F(ViewControllerTest, AFormSheetWhosePresenterGoesTakesItsVeilAlong) {
    Log log;
    Window& window = makeWindow({1024, 768});
    auto host = std::make_shared<RecordingController>("H", log);
    window.setRootViewController(host);
    auto presenter = std::make_shared<RecordingController>("P", log);
    // Puts the presenter's view inside the host's, so the presenter is on the window without being
    // its root controller. The window then does not keep it alive, and the reset below can end it.
    presenter->view()->setParent(host->view());
    {
        auto sheet = std::make_shared<RecordingController>("S", log);
        sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
        presenter->presentViewController(sheet, false);
    }
    // The veil is a direct child of the window, not of the presenter's view, so removing that view
    // alone would leave it behind.
    ASSERT_NE(formSheetVeil(window), nullptr);
    presenter.reset();  // the last owner of the sheet goes with it
    // Delivers deferred deletions, so a veil that is only scheduled for deletion is gone before
    // the check.
    settle();
    EXPECT_EQ(formSheetVeil(window), nullptr);
}

}  // namespace
