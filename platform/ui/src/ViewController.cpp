/*
 * Ties a controller to a view that is created on first use and carries a pointer back to its
 * controller. An event filter turns resizes of that view into the layout hooks. Appearance changes
 * run in two halves, beginAppearance and endAppearance, and the flags between them drop repeated
 * or unmatched calls. Presenting and dismissing build on both: they link the two controllers,
 * begin the appearance changes, move the view, and end the changes in a closure that runs after
 * the slide, or at once without animation.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Window.h"

#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVariant>

#include <algorithm>

namespace platform::ui {

// Turns the view's resizes into the controller's layout calls.
class ViewEvents : public QObject {
public:
    explicit ViewEvents(ViewController& owner) : owner_(owner) {}
    // Returning false lets the view go on to handle the resize itself; the filter only adds work
    // before that.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == owner_.view_) {
            // A layout of the interface file places the subviews first, as autoresizing does.
            if (QLayout* layout = owner_.view_->layout()) {
                layout->setGeometry(owner_.view_->rect());
            }
            owner_.runLayout();
        }
        return false;
    }

private:
    ViewController& owner_;
};

namespace {
constexpr Seconds kPresentationDuration{0.3};
constexpr int kFormSheetDim = 110;  // alpha of the veil over the window behind a form sheet

// The layer behind a form sheet: it covers the window (the window resizes it with the screens
// presented full screen), dims what lies under it, keeps touches from reaching it, and keeps
// the sheet centred.
class FormSheetBackdrop : public QWidget {
public:
    explicit FormSheetBackdrop(QWidget* host) : QWidget(host) {
        setProperty("uiFullScreen", true);
        setProperty("uiRole", "formSheetBackdrop");
    }
    void setSheet(QWidget* sheet) { sheet_ = sheet; }
    // The sheet's resting place: centred, no larger than the window.
    QRect sheetRect() const {
        // In a window smaller than the sheet the size is cut to the window, so the offsets below
        // are zero or more and no edge falls outside.
        const QSize size = ViewController::kFormSheetSize.boundedTo(this->size());
        return {QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size};
    }
    void setPlacing(bool placing) { placing_ = placing; }

protected:
    void resizeEvent(QResizeEvent* /*event*/) override {
        if (sheet_ != nullptr && placing_) {
            sheet_->setGeometry(sheetRect());
        }
    }
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, kFormSheetDim));
    }
    // Accepting the event stops Qt from passing it on to the parent, which is the window's content
    // behind the sheet.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    // The sheet belongs to its controller and can be destroyed first; the QPointer then reads null
    // and resizeEvent skips it.
    QPointer<QWidget> sheet_;
    bool placing_ = true;
};

// A Window answers with its own idiom; for another kind of host the size has to decide.
Idiom idiomOfHost(const QWidget& host) {
    if (const auto* window = dynamic_cast<const Window*>(&host)) {
        return window->idiom();
    }
    return idiomForSize(host.size());
}
}  // namespace

// The pointer travels as an integer property that setView writes and clears. A view without the
// property yields 0, hence nullptr.
ViewController* viewControllerOfView(const QWidget& view) {
    return reinterpret_cast<ViewController*>(view.property("uiViewController").value<quintptr>());
}

// A view that was never tagged reads as 0, so a search for tag 0 stops at the first untagged view,
// often the root itself.
int tag(const QWidget& view) { return view.property("uiTag").toInt(); }

void setTag(QWidget& view, int value) { view.setProperty("uiTag", value); }

// Depth first, the root before its children: with duplicate tags the first match in child order
// wins.
QWidget* viewWithTag(QWidget& root, int wanted) {
    if (tag(root) == wanted) {
        return &root;
    }
    for (QObject* child : root.children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) {
            if (QWidget* found = viewWithTag(*w, wanted)) {
                return found;
            }
        }
    }
    return nullptr;
}

ViewController::ViewController(QString nibName) : nibName_(std::move(nibName)) {}

// The presented controller may live on through other shared owners, so its raw back pointer is
// cleared here; the finish closures compare that pointer before they touch the presenter. The
// filter goes before the view, so that no resize during the view's destruction reaches a
// controller that is half gone.
ViewController::~ViewController() {
    if (presented_ != nullptr) {
        presented_->presenting_ = nullptr;
    }
    delete events_;
    delete view_.data();
    delete formSheetBackdrop_.data();
}

// view_ is already set when viewDidLoad runs, so calling view() from there returns at once.
// loadView has no such cover: it must call setView before anything asks for view(), or the loading
// starts again.
QWidget* ViewController::view() {
    if (view_ == nullptr) {
        loadView();
        // A loadView that set no view still ends in an empty widget, so callers need no null
        // check.
        if (view_ == nullptr) {
            setView(new QWidget);
        }
        viewDidLoad();
    }
    return view_;
}

// The objects from the interface file arrive owned by the local list. The one that became view_ is
// released from it, since the destructor deletes view_ itself; the rest move to nibObjects_ and
// live as long as the controller.
void ViewController::loadView() {
    if (nibName_.isEmpty()) {
        setView(new QWidget);
        return;
    }
    nib::Objects objects = nib::load(nibName_, this);
    for (auto& object : objects) {
        if (object.get() == view_.data()) {
            object.release();  // the view is ours through view_
        } else {
            nibObjects_.push_back(std::move(object));
        }
    }
}

// The old view is only detached: it loses the filter and the back pointer, so it no longer
// triggers layout or leads to this controller. The filter object is made once and reused for later
// views.
void ViewController::setView(QWidget* view) {
    if (view == view_) {
        return;
    }
    if (view_ != nullptr && events_ != nullptr) {
        view_->removeEventFilter(events_);
    }
    if (view_ != nullptr) {
        view_->setProperty("uiViewController", QVariant());
    }
    view_ = view;
    if (view_ != nullptr) {
        view_->setProperty("uiViewController", QVariant::fromValue(reinterpret_cast<quintptr>(this)));
        if (events_ == nullptr) {
            events_ = new ViewEvents(*this);
        }
        view_->installEventFilter(events_);
    }
}

void ViewController::setTitle(const QString& title) {
    navigationItem_.title = title;
    if (NavigationController* nav = navigationController()) {
        nav->refreshBar();
    }
}

QWidget* ViewController::viewWithTag(int wanted) { return ui::viewWithTag(*view(), wanted); }

// The search starts at the parent, so a navigation controller does not find itself, only one that
// contains it.
NavigationController* ViewController::navigationController() const {
    for (ViewController* c = parent_; c != nullptr; c = c->parent_) {
        if (auto* nav = dynamic_cast<NavigationController*>(c)) {
            return nav;
        }
    }
    return nullptr;
}

int ViewController::navigationBarInset() {
    const NavigationController* nav = navigationController();
    // Asking isViewLoaded first keeps a mere question about the inset from loading the view.
    if (!isViewLoaded() || nav == nullptr || nav->navigationBar() == nullptr || nav->isNavigationBarHidden()) {
        return 0;
    }
    // Where the bar ends, in this view: below its top while the bar lies over it (landscape),
    // above it while the view starts under the bar.
    const QWidget* bar = nav->navigationBar();
    const QWidget* root = view();
    // mapFrom needs the bar's parent to be an ancestor of this view; before the view is placed
    // there, no inset can be worked out.
    if (bar->parentWidget() == nullptr || !bar->parentWidget()->isAncestorOf(root)) {
        return 0;
    }
    // QRect's bottom is the last row inside, hence the + 1. A bar at y 20 and 44 high has its
    // bottom at 63: a view starting at 0 gets 64, one starting at 64 gets 0.
    const int barBottom = root->mapFrom(bar->parentWidget(), bar->geometry().bottomLeft()).y() + 1;
    return std::clamp(barBottom, 0, root->height());
}

void ViewController::layoutIfNeeded() { runLayout(); }

void ViewController::runLayout() {
    // A hook that resizes the view comes back here through the event filter. The nested call is
    // dropped, not queued, which prevents endless recursion.
    if (inLayout_) {
        return;
    }
    inLayout_ = true;
    viewWillLayoutSubviews();
    viewDidLayoutSubviews();
    inLayout_ = false;
}

// A repeat of the running direction is ignored, but the opposite direction replaces it. If
// disappearing begins before appearing has ended, viewWillDisappear runs and the next
// endAppearance reports viewDidDisappear, with no viewDidAppear in between.
void ViewController::beginAppearance(bool appearing, bool animated) {
    if (inTransition_ && pendingAppearing_ == appearing) {
        return;
    }
    if (!inTransition_ && appeared_ == appearing) {
        return;  // already where it is asked to go
    }
    inTransition_ = true;
    pendingAppearing_ = appearing;
    pendingAnimated_ = animated;
    // Loads the view if needed, so that viewDidLoad comes before viewWillAppear.
    view();
    if (appearing) {
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
    forwardAppearance(appearing, animated, true);
}

// Does nothing without a begun transition, so two finishing animations cannot report the same
// change twice. The flags are settled before the callbacks, which may therefore start a new
// transition.
void ViewController::endAppearance() {
    if (!inTransition_) {
        return;
    }
    inTransition_ = false;
    appeared_ = pendingAppearing_;
    if (appeared_) {
        viewDidAppear(pendingAnimated_);
    } else {
        viewDidDisappear(pendingAnimated_);
    }
    forwardAppearance(appeared_, pendingAnimated_, false);
}

// Without a parent the view is no longer deleted along with the window or backdrop that held it;
// the controller keeps it for another showing.
void ViewController::releaseViewFromParent() {
    if (view_ != nullptr && view_->parentWidget() != nullptr) {
        view_->hide();
        view_->setParent(nullptr);
    }
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    // A refused request returns without calling completion: no controller, one already presented
    // from here, one presented elsewhere, or this controller itself.
    if (controller == nullptr || presented_ != nullptr || controller->presenting_ != nullptr ||
        controller.get() == this) {
        return;
    }
    QWidget* host = view()->window();
    // The presenter shares ownership; the way back is a raw pointer. Both are set before
    // controller->view(), so code run while that view loads can already reach its presenter.
    presented_ = controller;
    controller->presenting_ = this;
    QWidget* shown = controller->view();
    const bool sheet =
        controller->modalPresentationStyle_ == ModalPresentationStyle::FormSheet && idiomOfHost(*host) == Idiom::Pad;
    QRect final;
    if (sheet) {
        auto* backdrop = new FormSheetBackdrop(host);
        backdrop->setGeometry(host->rect());
        backdrop->setSheet(shown);
        controller->formSheetBackdrop_ = backdrop;
        shown->setParent(backdrop);
        // The view may have been shown full screen before; a leftover true would let the window
        // stretch it over the sheet's place.
        shown->setProperty("uiFullScreen", false);
        final = backdrop->sheetRect();
        backdrop->show();
        backdrop->raise();
    } else {
        shown->setParent(host);
        shown->setProperty("uiFullScreen", true);
        final = host->rect();
        // The presenter leaves the screen; a form sheet leaves it visible under the veil.
        beginAppearance(false, animated);
    }
    controller->beginAppearance(true, animated);
    // Animated, the view slides up from below the window's (or the veil's) bottom edge.
    shown->setGeometry(animated ? final.translated(0, host->height() - final.top()) : final);
    shown->show();
    shown->raise();
    // A presenter destroyed meanwhile has cleared presenting_ in its destructor.
    ViewController* self = this;
    // The closure holds the controller by shared pointer, so it survives until the slide ends, but
    // the presenter only by raw pointer, hence the comparison before its use.
    auto finish = [self, controller, completion, sheet](bool) {
        if (controller->presenting_ == self && !sheet) {
            self->endAppearance();
        }
        controller->endAppearance();
        if (completion) {
            completion();
        }
    };
    if (animated) {
        animateFrame(*shown, final, kPresentationDuration, finish);
    } else {
        finish(true);
    }
}

// Works from either side: a controller that presents nothing passes the request to its own
// presenter. If it has neither, completion is not called.
void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    if (presented_ == nullptr) {
        if (presenting_ != nullptr) {
            presenting_->dismissViewController(animated, std::move(completion));
        }
        return;
    }
    std::shared_ptr<ViewController> controller = presented_;
    if (controller->beingDismissed_) {
        return;
    }
    // Until finish clears this flag, a second dismissal during the slide is ignored together with
    // its completion.
    controller->beingDismissed_ = true;
    // Judged by the backdrop that exists, not by style and idiom, which may give another answer
    // than when it was presented.
    const bool sheet = controller->formSheetBackdrop_ != nullptr;
    controller->beginAppearance(false, animated);
    if (!sheet) {
        beginAppearance(true, animated);
    }
    QWidget* shown = controller->view();
    ViewController* self = this;
    // The order matters. The view leaves the backdrop before the backdrop is deleted, or it would
    // be deleted as its child. The captured shared pointer keeps the controller alive after
    // presented_ is reset, and clearing presenting_ last allows it to be presented again.
    auto finish = [self, controller, completion, sheet](bool) {
        controller->releaseViewFromParent();
        delete controller->formSheetBackdrop_.data();
        controller->endAppearance();
        if (controller->presenting_ == self) {
            if (!sheet) {
                self->endAppearance();
            }
            self->presented_.reset();
        }
        controller->presenting_ = nullptr;
        controller->beingDismissed_ = false;
        if (completion) {
            completion();
        }
    };
    if (animated) {
        QRect away = shown->geometry().translated(0, shown->height());
        if (auto* backdrop = dynamic_cast<FormSheetBackdrop*>(controller->formSheetBackdrop_.data())) {
            // Out through the veil's bottom edge; the veil stops re-centring it meanwhile.
            backdrop->setPlacing(false);
            away = shown->geometry().translated(0, backdrop->height() - shown->geometry().top());
        }
        animateFrame(*shown, away, kPresentationDuration, finish);
    } else {
        finish(true);
    }
}

}  // namespace platform::ui
