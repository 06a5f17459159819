// The window's rotation: a resize that turns the window between portrait and landscape asks the
// top screen, tells the screens on display before and after their layout, and a resize within one
// aspect tells nobody. Real windows of the offscreen platform, resized as a person would.
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include "UITestSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace platform::ui;
using uitest::UITest;

std::string letter(Orientation o) {
    switch (o) {
    case Orientation::Portrait:
        return "P";
    case Orientation::PortraitUpsideDown:
        return "U";
    case Orientation::LandscapeLeft:
    case Orientation::LandscapeRight:
        return "L";
    case Orientation::Unknown:
        break;
    }
    return "?";
}

// Writes each rotation call, and each layout that follows a rotation call, with the orientation
// the application reports at that moment ("S.will:P@P").
class RotatingScreen : public ViewController {
public:
    RotatingScreen(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    // Answers of shouldAutorotate, first to last; agrees once they run out.
    std::vector<bool> answers;

    bool shouldAutorotate(Orientation to) override {
        write("should:" + letter(to));
        if (answers.empty()) {
            return true;
        }
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void willRotate(Orientation to, double duration) override {
        EXPECT_EQ(duration, 0.0);
        write("will:" + letter(to));
        layoutsToWrite_ = true;
    }
    void didRotate(Orientation from) override {
        write("did:" + letter(from));
        layoutsToWrite_ = false;
    }

protected:
    void viewWillLayoutSubviews() override {
        if (layoutsToWrite_) {
            write("layout");
            layoutsToWrite_ = false;  // one is enough to show the order
        }
    }

private:
    void write(const std::string& what) {
        log_.push_back(name_ + "." + what + "@" + letter(application::statusBarOrientation()));
    }
    std::string name_;
    std::vector<std::string>& log_;
    bool layoutsToWrite_ = false;
};

class WindowRotationTest : public UITest {
protected:
    // A window of `size` whose root is a navigation controller showing `top` over a plain root.
    Window& windowShowing(QSize size, std::shared_ptr<ViewController> top) {
        Window& window = makeWindow(size);
        nav_ = std::make_shared<NavigationController>(std::make_shared<ViewController>());
        window.setRootViewController(nav_);
        settle();
        nav_->pushViewController(std::move(top), false);
        settle();
        return window;
    }
    static void resizeTo(Window& window, QSize size) {
        window.resize(size);
        settle();
        ASSERT_EQ(window.size(), size);
    }
    std::shared_ptr<NavigationController> nav_;
    std::vector<std::string> log_;
};

TEST_F(WindowRotationTest, EachTurnOfTheAspectRotatesOnceAroundTheLayout) {
    auto screen = std::make_shared<RotatingScreen>("S", log_);
    Window& window = windowShowing({1280, 800}, screen);
    ASSERT_TRUE(screen->isAppeared());
    ASSERT_TRUE(log_.empty());

    resizeTo(window, {480, 854});
    // Asked with the old orientation still reported; told before and after the layout, which
    // already reads the new one.
    EXPECT_EQ(log_, (std::vector<std::string>{"S.should:P@L", "S.will:P@P", "S.layout@P", "S.did:L@P"}));
    EXPECT_EQ(screen->view()->width(), 480);

    log_.clear();
    resizeTo(window, {500, 900});  // taller still: no rotation
    resizeTo(window, {600, 700});
    EXPECT_TRUE(log_.empty());

    resizeTo(window, {1280, 800});
    EXPECT_EQ(log_, (std::vector<std::string>{"S.should:L@P", "S.will:L@L", "S.layout@L", "S.did:P@L"}));
    EXPECT_EQ(window.idiom(), Idiom::Pad) << "a rotation never changes the idiom";
}

TEST_F(WindowRotationTest, ARefusalKeepsTheOrientationUntilTheNextResizeAsksAgain) {
    auto screen = std::make_shared<RotatingScreen>("S", log_);
    screen->answers = {false};
    Window& window = windowShowing({854, 480}, screen);

    resizeTo(window, {480, 854});
    EXPECT_EQ(log_, (std::vector<std::string>{"S.should:P@L"}));
    EXPECT_TRUE(isLandscape(window.orientation())) << "the interface stays where it was";
    EXPECT_TRUE(isLandscape(application::statusBarOrientation()));
    EXPECT_EQ(screen->view()->width(), 480) << "laid out in the new size all the same";

    log_.clear();
    resizeTo(window, {480, 860});
    EXPECT_EQ(log_, (std::vector<std::string>{"S.should:P@L", "S.will:P@P", "S.layout@P", "S.did:L@P"}));
    EXPECT_EQ(window.orientation(), Orientation::Portrait);

    // Refused, then the window goes back to the old aspect: nothing is left to rotate.
    log_.clear();
    screen->answers = {false};
    resizeTo(window, {900, 500});
    EXPECT_EQ(window.orientation(), Orientation::Portrait);
    resizeTo(window, {470, 850});
    EXPECT_EQ(log_, (std::vector<std::string>{"S.should:L@P"}));
    EXPECT_EQ(window.orientation(), Orientation::Portrait);
}

TEST_F(WindowRotationTest, TheTopScreenIsAskedAndOnlyScreensOnDisplayAreTold) {
    struct Case {
        const char* name;
        QSize window;  // fixes the idiom: a form sheet stays a sheet only on a pad
        ModalPresentationStyle style;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"full screen: the presenter has left the screen",
         {854, 480},
         ModalPresentationStyle::FullScreen,
         {"B.should:P@L", "B.will:P@P", "B.layout@P", "B.did:L@P"}},
        {"form sheet: the presenter shows under the veil",
         {1280, 800},
         ModalPresentationStyle::FormSheet,
         {"B.should:P@L", "A.will:P@P", "B.will:P@P", "A.layout@P", "B.layout@P", "A.did:L@P", "B.did:L@P"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        auto below = std::make_shared<RotatingScreen>("Z", log_);
        auto a = std::make_shared<RotatingScreen>("A", log_);
        auto b = std::make_shared<RotatingScreen>("B", log_);
        Window& window = windowShowing(c.window, below);
        nav_->pushViewController(a, false);
        settle();
        b->setModalPresentationStyle(c.style);
        a->presentViewController(b, false);
        settle();
        ASSERT_TRUE(b->isAppeared());

        resizeTo(window, {480, 854});
        EXPECT_EQ(log_, c.expected);
        a->dismissViewController(false);
        settle();
    }
}

TEST_F(WindowRotationTest, NoRotationWhileAnOrientationIsSetOrTheWindowIsHidden) {
    auto screen = std::make_shared<RotatingScreen>("S", log_);
    Window& window = windowShowing({854, 480}, screen);

    window.setOrientation(Orientation::LandscapeLeft);
    resizeTo(window, {480, 854});
    EXPECT_TRUE(log_.empty());
    window.setOrientation(std::nullopt);
    resizeTo(window, {480, 800});  // the set orientation is gone; the aspect has not turned since
    EXPECT_TRUE(log_.empty());

    window.hide();
    settle();
    window.resize(854, 480);
    settle();
    window.show();
    settle();
    EXPECT_TRUE(log_.empty()) << "a hidden window has no screens on display";
    EXPECT_TRUE(isLandscape(window.orientation()));

    // Shown again, the next turn rotates as usual.
    resizeTo(window, {480, 854});
    EXPECT_EQ(log_, (std::vector<std::string>{"S.should:P@L", "S.will:P@P", "S.layout@P", "S.did:L@P"}));
}

}  // namespace
