// The layout screen's paging: the page of a scroll position, the settling of a page at the end
// of a scroll, and the edge pull into the neighbouring group.
#include "LayoutViewController.h"

#include "GroupCatalogue.h"
#include "LayoutNavigation.h"
#include "LayoutScreenRules.h"

#include "platform/ui/Animation.h"

#include <QPointer>

namespace livelayoutscreen {

namespace {

// The name of the picture that carries a group transition; a new transition replaces it.
constexpr const char* kTransitionName = "animation";
constexpr platform::ui::Seconds kTransitionDuration{0.5};

// The push between groups: the old group's picture slides out towards the side the new group
// does not come from, over the new group as it loads.
void pushTransition(platform::ui::CollectionView& view, bool fromLeft) {
    QWidget* parent = view.parentWidget();
    if (parent == nullptr)
        return;
    if (auto* earlier = parent->findChild<platform::ui::ImageView*>(kTransitionName, Qt::FindDirectChildrenOnly))
        delete earlier;
    auto* picture = new platform::ui::ImageView(view.grab().toImage(), parent);
    picture->setObjectName(kTransitionName);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QRect frame = view.geometry();
    picture->setGeometry(frame);
    picture->show();
    picture->raise();
    QPointer<QWidget> guard(picture);
    platform::ui::animateFrame(*picture, frame.translated(fromLeft ? frame.width() : -frame.width(), 0),
                               kTransitionDuration, [guard](bool) {
                                   if (guard)
                                       guard->deleteLater();
                               });
}

}  // namespace

std::int64_t LayoutViewController::horizontalPageNumber(platform::ui::ScrollView* scrollView) {
    if (scrollView == nullptr)
        return 0;
    return LayoutNavigation::horizontalPageNumber(scrollView->contentOffset().x(), scrollView->width());
}

void LayoutViewController::scrollViewDidScroll(platform::ui::ScrollView* scrollView) {
    if (scrollView == nullptr || !scrollEnabled)
        return;
    const auto pull = LayoutNavigation::edgePull(scrollView->contentOffset().x(), scrollView->width(),
                                                 pageControl ? pageControl->numberOfPages() : 0);
    if (pull == LayoutNavigation::Pull::None)
        return;
    // Cleared until the switch's settle step, so one pull switches one group.
    scrollEnabled = false;
    const auto target =
        LayoutNavigation::edgePullTarget(pull, currentGroupKey, livepages::GroupCatalogue::cachedOrderedGroupItems());
    if (!target) {
        scrollEnabled = true;
        return;
    }
    if (collectionView) {
        // The finger that pulled no longer moves the new group's pages: released, the content
        // settles where the switch put it instead of on the old group's offset.
        collectionView->setScrollEnabled(false);
        pushTransition(*collectionView, pull == LayoutNavigation::Pull::Backward);
    }
    // The previous group opens on its last page, the next one on its first.
    bShouldScrollToLastPageOfGroup = pull == LayoutNavigation::Pull::Backward;
    switchToGroup(*target);
}

void LayoutViewController::scrollViewDidEndDecelerating(platform::ui::ScrollView* scrollView) {
    scrollViewDidEnd(scrollView);
}

void LayoutViewController::scrollViewDidEndScrollingAnimation(platform::ui::ScrollView* scrollView) {
    scrollViewDidEnd(scrollView);
}

void LayoutViewController::scrollViewDidEnd(platform::ui::ScrollView* scrollView) {
    if (pageControl) {
        // A bounce past the last page settles on the last page, not on one that does not exist.
        const auto page = rules::clampPage(horizontalPageNumber(scrollView), pageControl->numberOfPages());
        if (page != pageControl->currentPage()) {
            pageControl->setCurrentPage(static_cast<int>(page));
            refreshTitle();
            streamEnd();
            streamStart();
        }
    }
    willDisplayGroupIndicator();
    // The dragged tile's video stays hidden when its page comes back during a drag.
    if (selectedItemIndexPath && currentPage() == dragFromPage)
        hideStream(selectedItemIndexPath->item);
}

}  // namespace livelayoutscreen
