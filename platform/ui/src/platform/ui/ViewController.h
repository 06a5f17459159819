// A screen: a controller that owns one root widget (its view) and hears the view's lifecycle.
//
// Order of calls, as the screens rely on it:
//  - view() loads the view once: loadView() (from the interface file named at construction, or
//    an empty widget), then viewDidLoad().
//  - Appearing: viewWillAppear(animated) before the view shows, viewDidAppear(animated) once any
//    transition has ended; disappearing likewise with viewWillDisappear / viewDidDisappear.
//    Containers (navigation, presentation) call these; a controller never calls its own.
//  - Each layout of the view (a resize, or layoutIfNeeded()): viewWillLayoutSubviews(), then the
//    widgets' geometry settles, then viewDidLayoutSubviews().
//  - Rotation (the window turning between portrait and landscape, see Window): the top screen is
//    asked shouldAutorotate(to); when it agrees, each screen on display hears willRotate(to,
//    duration), then lays out for the new orientation, then hears didRotate(from).
//
// Modal presentation: presentViewController() covers the presenter's window with the presented
// view (sliding up over 0.3 s when animated); dismissViewController() on either side removes it.
// A controller whose style is FormSheet is shown on a pad-sized window as a centred panel of
// kFormSheetSize over the dimmed window instead; the presenter stays on screen, so it hears no
// disappearing or appearing calls. On a phone-sized window a form sheet covers the window as a
// full-screen presentation does, lifecycle included.
// A dismissal while one is already under way does nothing, so a screen told to go away several
// times goes once.
//
// Ownership: a controller owns its view and destroys it with itself. A presenter keeps its
// presented controller alive until the dismissal has ended; a navigation controller keeps its
// stack. Main thread only.
#pragma once

#include "platform/ui/Window.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace platform::ui {

class NavigationController;
class ViewEvents;

// A button of a bar: a title or a flexible space, and what a touch does.
struct BarButtonItem {
    QString title;
    std::function<void()> action;
    bool flexibleSpace = false;
    int tag = 0;
    // In a navigation bar: a picture for the button's face (its normal state) at `imageSize`, or
    // the picture's own size when that is not valid; a null picture leaves the title alone.
    QImage image{};
    QSize imageSize{};
};

struct NavigationItem {
    QString title;
    // The title's colour in the bar; an invalid colour leaves the theme's.
    QColor titleColor;
    std::vector<BarButtonItem> leftBarButtonItems;
    std::vector<BarButtonItem> rightBarButtonItems;
    bool hidesBackButton = false;
};

// The `tag` of a widget (0 when none was set), as interface files and screens number views.
int tag(const QWidget& view);
void setTag(QWidget& view, int tag);
// The view itself or the first descendant, depth first, whose tag is `tag`.
QWidget* viewWithTag(QWidget& root, int tag);

// How a controller is shown when it is presented modally.
enum class ModalPresentationStyle { FullScreen, FormSheet };

class ViewController;
// The controller whose root view `view` is, or null (a view that is no controller's root).
ViewController* viewControllerOfView(const QWidget& view);

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    // `nibName` names the interface file that builds the view; empty for an empty widget.
    explicit ViewController(QString nibName = {});
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    QWidget* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Sets the root widget (an interface file's builder does this for its owner).
    void setView(QWidget* view);
    const QString& nibName() const { return nibName_; }

    QString title() const { return navigationItem_.title; }
    void setTitle(const QString& title);
    NavigationItem& navigationItem() { return navigationItem_; }
    QWidget* viewWithTag(int tag);

    NavigationController* navigationController() const;
    // How far down this view the navigation bar reaches (its bottom, in this view's points): the
    // bar's height while it lies over the view (landscape), 0 while the view starts below it, the
    // bar is hidden or there is no navigation controller. A picture placed below it is not covered.
    int navigationBarInset();
    ViewController* parentViewController() const { return parent_; }

    // The form sheet's panel, in points (smaller when the window is).
    static constexpr QSize kFormSheetSize{540, 620};
    // Read when this controller is presented; FullScreen unless set.
    void setModalPresentationStyle(ModalPresentationStyle style) { modalPresentationStyle_ = style; }
    ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }

    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // On the presenter: dismisses what it presented; on a presented controller: asks its
    // presenter. Nothing to dismiss, or a dismissal under way, does nothing.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return presented_.get(); }
    ViewController* presentingViewController() const { return presenting_; }
    bool isBeingDismissed() const { return beingDismissed_; }

    // Lays the view out now when a layout is pending (always once after a resize).
    void layoutIfNeeded();

    // Container side of the lifecycle: will-appear or will-disappear now, did-* at endAppearance.
    void beginAppearance(bool appearing, bool animated);
    void endAppearance();
    bool isAppeared() const { return appeared_; }

    // Detaches the view from its parent widget without destroying it.
    void releaseViewFromParent();

    // Asked by the navigation controller when its back button is touched while this screen is
    // on top: false keeps the standard pop from happening.
    virtual bool navigationShouldPopOnBackButton() { return true; }

    // Rotation, as the window delivers it. Asked of the top screen only: false keeps the
    // interface in its orientation for now (the window asks again at its next resize).
    virtual bool shouldAutorotate(Orientation /*to*/) { return true; }
    // Heard by every screen on display, before the layout for `to` (whose orientation the
    // application reports already) and after it.
    virtual void willRotate(Orientation /*to*/, double /*duration*/) {}
    virtual void didRotate(Orientation /*from*/) {}
    // The screens a container shows inside itself (a navigation controller's top screen); none
    // for a plain screen. Presented screens are not among them.
    virtual std::vector<ViewController*> childViewControllersOnDisplay() const { return {}; }

protected:
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    // Containers pass the lifecycle on to the controllers they show.
    virtual void forwardAppearance(bool /*appearing*/, bool /*animated*/, bool /*begin*/) {}

private:
    friend class NavigationController;
    friend class ViewEvents;
    void runLayout();

    QString nibName_;
    QPointer<QWidget> view_;
    std::vector<std::unique_ptr<QObject>> nibObjects_;
    ViewEvents* events_ = nullptr;
    NavigationItem navigationItem_;
    ViewController* parent_ = nullptr;
    std::shared_ptr<ViewController> presented_;
    ViewController* presenting_ = nullptr;
    bool beingDismissed_ = false;
    ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::FullScreen;
    // While this controller is shown as a form sheet: the dimmed layer over the window that
    // holds its view (gone with the dismissal, or with this controller).
    QPointer<QWidget> formSheetBackdrop_;
    bool appeared_ = false;
    bool pendingAppearing_ = false;
    bool pendingAnimated_ = false;
    bool inTransition_ = false;
    bool inLayout_ = false;
};

}  // namespace platform::ui
