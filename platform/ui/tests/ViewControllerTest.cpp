#include "platform/ui/ViewController.h"

#include "Recorder.h"
#include "UITestSupport.h"
#include "platform/ui/Nib.h"

#include <QLabel>

namespace {

using namespace platform::ui;
using uitest::Log;
using uitest::RecordingController;
using uitest::UITest;

class ViewControllerTest : public UITest {};

TEST_F(ViewControllerTest, IdiomComesFromTheShorterSideAtLaunchAndOrientationFromTheShape) {
    struct Case {
        const char* name;
        QSize size;
        Idiom idiom;
        bool landscape;
    };
    const Case cases[] = {
        {"phone upright", {320, 568}, Idiom::Phone, false},
        {"phone landscape", {568, 320}, Idiom::Phone, true},
        {"just short of a pad", {767, 1024}, Idiom::Phone, false},
        {"pad upright", {768, 1024}, Idiom::Pad, false},
        {"pad landscape", {1024, 768}, Idiom::Pad, true},
        {"square", {800, 800}, Idiom::Pad, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window& window = makeWindow(c.size);
        EXPECT_EQ(window.idiom(), c.idiom);
        EXPECT_EQ(application::idiom(), c.idiom);
        EXPECT_EQ(isLandscape(application::statusBarOrientation()), c.landscape);
        EXPECT_EQ(application::mainScreenBounds(), QRect(QPoint(0, 0), c.size));
    }
    Window& window = makeWindow({320, 568});
    window.resize(1024, 768);  // a later resize changes the orientation, never the idiom
    EXPECT_EQ(window.idiom(), Idiom::Phone);
    EXPECT_TRUE(isLandscape(window.orientation()));
    window.setOrientation(Orientation::Unknown);
    EXPECT_EQ(window.orientation(), Orientation::Unknown);
}

TEST_F(ViewControllerTest, ViewLoadsOnceFromItsInterfaceFileWithTagsAndLayoutCalls) {
    Log log;
    nib::registerBuilder(QStringLiteral("TestScreen"), [](ViewController* owner) {
        nib::Objects objects;
        auto* root = new QWidget;
        auto* label = new QLabel(QStringLiteral("seven"), root);
        setTag(*label, 7);
        owner->setView(root);
        objects.emplace_back(new QObject);  // a top-level object that is not the view
        objects.emplace_back(root);
        return objects;
    });
    auto screen = std::make_shared<RecordingController>("S", log, QStringLiteral("TestScreen"));
    EXPECT_FALSE(screen->isViewLoaded());
    QWidget* view = screen->view();
    EXPECT_EQ(screen->view(), view);
    EXPECT_EQ(screen->loads, 1);
    auto* seven = qobject_cast<QLabel*>(screen->viewWithTag(7));
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->text(), QStringLiteral("seven"));
    EXPECT_EQ(screen->viewWithTag(8), nullptr);

    view->setParent(&makeWindow());
    view->show();
    const int before = screen->layouts;
    view->resize(200, 100);
    EXPECT_EQ(screen->layouts, before + 1);
    nib::unregisterBuilder(QStringLiteral("TestScreen"));
}

TEST_F(ViewControllerTest, MissingInterfaceFileGivesAnEmptyViewNotACrash) {
    Log log;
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
        log.clear();
        bool presented = false;
        root->presentViewController(modal, animated, [&] { presented = true; });
        const Log shown{"M.didLoad", "R.willDisappear", "M.willAppear", "R.didDisappear", "M.didAppear"};
        // Animated, the did-calls wait for the end of the slide.
        EXPECT_EQ(log, animated ? Log(shown.begin(), shown.begin() + 3) : shown);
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
        EXPECT_EQ(modal->view()->parentWidget(), nullptr);
    }
}

TEST_F(ViewControllerTest, DismissingAScreenAlreadyBeingDismissedDoesNothing) {
    Log log;
    Window& window = makeWindow();
    auto root = std::make_shared<RecordingController>("R", log);
    window.setRootViewController(root);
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
    advance(0.1);
    root->dismissViewController(true, [&] { ++completions; });
    modalWatch.lock()->dismissViewController(true, [&] { ++completions; });
    advance(0.5);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(log, (Log{"M.willDisappear", "R.willAppear", "M.didDisappear", "R.didAppear"}));
    EXPECT_TRUE(modalWatch.expired());  // the presenter let go of it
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
    EXPECT_FALSE(second->isViewLoaded());
}

}  // namespace
