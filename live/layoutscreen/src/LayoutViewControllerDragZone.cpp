// The layout screen's chrome around the pages: the drag zone that replaces the toolbar while a
// tile is dragged, the hint and group-list popovers, and the toolbar's buttons.
#include "LayoutViewController.h"

#include "DragDropRules.h"
#include "GroupListViewController.h"

#include "AppDelegate.h"
#include "AppWidgets.h"

#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Theme.h"

#include <QLabel>

namespace livelayoutscreen {

namespace {

// Each of the two steps of a drag-zone transition.
constexpr platform::ui::Seconds kDragZoneStep{0.125};
// As long as the two 0.125 s steps together, so a step put off at the very start of a transition
// comes back about when that transition ends; if it is still running, the step is put off again.
constexpr std::chrono::milliseconds kDragZoneRetry{250};

// One maker for all instances of the screen, built on the first call. While it is empty,
// addButtonDidTouch gets no screen and does nothing.
LayoutViewController::ScreenMaker& addCameraScreenMaker() {
    static LayoutViewController::ScreenMaker maker;
    return maker;
}

}  // namespace

void LayoutViewController::setAddCameraScreenFactory(ScreenMaker maker) { addCameraScreenMaker() = std::move(maker); }

// ---- Drag zone -------------------------------------------------------------------------------

bool LayoutViewController::retryWhileDragZoneAnimates(void (LayoutViewController::*step)()) {
    // True tells the caller to return at once: the whole step has been queued and will run its own
    // checks again later. A hide asked for 50 ms into a show thus starts at about 300 ms, after
    // the zone has fully appeared.
    if (!bIsAnimatingDragZone)
        return false;
    // The queued step holds a bare this, so it carries a weak pointer to the screen's token and
    // does nothing once that token is gone. Being weak, it does not keep the token alive.
    std::weak_ptr<std::uint64_t> alive = stepGeneration_;
    queue().postAfter(kDragZoneRetry, [this, alive, step] {
        if (!alive.expired())
            (this->*step)();
    });
    return true;
}

void LayoutViewController::showDragZone() {
    // The bars are tested first, so a screen without them queues no retry; the last test both asks
    // and queues.
    if (!toolbar || !dragZoneBar || retryWhileDragZoneAnimates(&LayoutViewController::showDragZone))
        return;
    std::weak_ptr<std::uint64_t> alive = stepGeneration_;
    // Set before the first fade starts, so a hide arriving in between waits its turn. While the
    // screen lives, every way out of the callbacks below must clear it, or later shows and hides
    // would be put off again and again.
    bIsAnimatingDragZone = true;
    // The group decides which targets can be used. drop() reads the same hidden state, so a target
    // hidden here does not count as shown there.
    const auto targets = dragdrop::dropTargetsForGroup(currentGroupKey);
    if (favoriteButton)
        favoriteButton->setHidden(!targets.favorite);
    if (trashcanButton)
        trashcanButton->setHidden(!targets.trash);
    // The alpha goes to 0 before show(), or the zone would flash at full strength over the
    // toolbar. A zone already on screen keeps its present alpha.
    if (dragZoneBar->isHidden()) {
        platform::ui::setAlpha(*dragZoneBar, 0.0);
        dragZoneBar->show();
    }
    dragZoneBar->raise();
    // The second fade starts from the end of the first: toolbar out by 0.125 s, zone in by 0.25 s,
    // never both half visible.
    platform::ui::animateAlpha(*toolbar, 0.0, kDragZoneStep, [this, alive](bool) {
        if (alive.expired())
            return;
        if (!dragZoneBar) {
            bIsAnimatingDragZone = false;
            return;
        }
        platform::ui::animateAlpha(*dragZoneBar, 1.0, kDragZoneStep, [this, alive](bool) {
            if (!alive.expired())
                bIsAnimatingDragZone = false;
        });
    });
}

void LayoutViewController::hideDragZone() {
    // finishDrag calls this after a long press that picked nothing up as well, so it must also
    // work when the zone was never shown.
    if (!toolbar || !dragZoneBar || retryWhileDragZoneAnimates(&LayoutViewController::hideDragZone))
        return;
    std::weak_ptr<std::uint64_t> alive = stepGeneration_;
    bIsAnimatingDragZone = true;
    platform::ui::animateAlpha(*dragZoneBar, 0.0, kDragZoneStep, [this, alive](bool) {
        if (alive.expired())
            return;
        // Reset after the fade, so a target hidden for this group does not pop up while the zone
        // is still visible. showDragZone chooses again for the next drag.
        for (platform::ui::Button* button : {favoriteButton.data(), trashcanButton.data()}) {
            if (button != nullptr) {
                button->setDown(false);
                button->setHidden(false);
            }
        }
        // Faded out, the zone takes no touches meant for the toolbar beneath.
        if (dragZoneBar)
            dragZoneBar->hide();
        // The toolbar was last tested before the first fade, so it is tested again; without it the
        // transition ends here.
        if (!toolbar) {
            bIsAnimatingDragZone = false;
            return;
        }
        platform::ui::animateAlpha(*toolbar, 1.0, kDragZoneStep, [this, alive](bool) {
            if (!alive.expired())
                bIsAnimatingDragZone = false;
        });
    });
}

// ---- Popovers --------------------------------------------------------------------------------

namespace {
// The white bubble of this screen's popovers, given to each of them alone: a look set for every
// popover stayed after this screen's had closed, and another screen's popover, drawn white
// behind its white labels, could not be read.
void setPopoverLook(platform::ui::PopoverController& popover, int arrowHeight, int arrowBase) {
    // A copy, so the theme's own popover values stay as they were.
    auto look = platform::ui::Theme::current().popover;
    const QColor white(QStringLiteral("#FFFFFF"));
    look.fillTop = white;
    look.fillBottom = white;
    look.outerStroke = white;
    look.innerStroke = white;
    look.arrowHeight = arrowHeight;
    look.arrowBase = arrowBase;
    popover.setAppearance(look);
}
}  // namespace

void LayoutViewController::showHintPopover() {
    // Open popovers go first, even if the hint then cannot be shown for lack of a button or a
    // loaded view.
    if (hintPopoverController)
        hintPopoverController->dismissAnimated(true);
    if (groupListPopoverController)
        groupListPopoverController->dismissAnimated(true);
    if (!addButton || !isViewLoaded())
        return;
    auto content = std::make_shared<platform::ui::ViewController>();
    auto* hint = new QWidget;
    hint->setObjectName(QStringLiteral("hintView"));
    hint->resize(260, 60);
    auto* label = new QLabel(appwidgets::localized(QStringLiteral("add_your_devices_here")), hint);
    label->setObjectName(QStringLiteral("hintLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(0, 0, 260, 20);
    // QRect::center() rounds down for even sizes, which the + 1 makes up for. The 260 by 60 hint
    // has its centre at (129, 29), so the label lands at x = 129 - 130 + 1 = 0 and y = 29 - 10 + 1
    // = 20, with 20 pixels free above and below.
    label->move(hint->rect().center().x() - label->width() / 2 + 1,
                hint->rect().center().y() - label->height() / 2 + 1);
    content->setView(hint);
    hintPopoverController = std::make_shared<platform::ui::PopoverController>(content);
    setPopoverLook(*hintPopoverController, 13, 25);
    hintPopoverController->setContentSize(hint->size());
    hintPopoverController->setDelegate(this);
    hintPopoverController->presentFromRect(addButton->rect(), *addButton, platform::ui::ArrowDirection::Down, true);
}

void LayoutViewController::showGroupListPopover() {
    if (hintPopoverController)
        hintPopoverController->dismissAnimated(true);
    if (groupListPopoverController)
        groupListPopoverController->dismissAnimated(true);
    auto* nav = navigationController();
    // The list hangs from the first item on the right of the navigation bar; without a bar or that
    // item no list opens.
    QWidget* anchor = nav != nullptr ? nav->rightBarButtonItemView(0) : nullptr;
    if (anchor == nullptr)
        return;
    auto list = std::make_shared<GroupListViewController>(QString::fromLatin1(GroupListViewController::kInterfaceFile));
    // The list reports to this screen: didSelectGroup closes the popover and switches,
    // didDeleteGroup moves on when the shown group has gone.
    list->delegate = this;
    list->setCurrentGroup(currentGroupKey);
    const QSize size = list->preferredContentSize();
    groupListPopoverController = std::make_shared<platform::ui::PopoverController>(list);
    setPopoverLook(*groupListPopoverController, 0, 0);
    groupListPopoverController->setContentSize(size);
    groupListPopoverController->setPopoverLayoutMargins(QMargins(15, 44, 15, 15));
    groupListPopoverController->setDelegate(this);
    groupListPopoverController->presentFromBarButtonItem(*anchor, platform::ui::ArrowDirection::Up, true);
}

// ---- Toolbar and list buttons ----------------------------------------------------------------

void LayoutViewController::listButtonDidTouch() {
    // dragView stays set until the dropped image has faded out, so the button is also dead for
    // that moment after a drop.
    if (!dragView)
        showGroupListPopover();
}

void LayoutViewController::addButtonDidTouch(QObject* /*sender*/) {
    // Also reached from popoverControllerDidTouchOutside, 250 ms after a touch that closed a
    // popover over this button.
    if (dragView)
        return;
    const auto& maker = addCameraScreenMaker();
    auto screen = maker ? maker() : nullptr;
    auto* nav = navigationController();
    // Tested before the title is cleared, or a failed push would leave this screen without a
    // title.
    if (screen == nullptr || nav == nullptr)
        return;
    // The pushed screen's back button carries no text.
    ViewController::setTitle(QString());
    nav->pushViewController(std::move(screen), true);
}

void LayoutViewController::aboutButtonDidTouch(QObject* /*sender*/) {
    if (dragView)
        return;
    if (auto* app = appshell::AppDelegate::shared())
        app->showAboutFrom(*this);
}

void LayoutViewController::reloadButtonDidTouch(QObject* /*sender*/) { downloadSnapshot(); }

}  // namespace livelayoutscreen
