// The layout screen's group switching and page navigation: switching to a group (a server's
// after its channel list), the group that follows a removal, scrolling to a page, the last
// page or a device's page, the neighbours in the catalogue and the group indicators.
#include "LayoutViewController.h"
#include "LayoutViewControllerFlow.h"

#include "BatchServerInfoCollector.h"
#include "GroupCatalogue.h"
#include "LayoutNavigation.h"
#include "LayoutScreenRules.h"
#include "QNTRModalProgressView.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Strings.h"

#include <QGuiApplication>

#include <algorithm>
#include <memory>

namespace livelayoutscreen {

namespace {

using livepages::GroupCatalogue;

constexpr std::chrono::milliseconds kIndicatorShown{1000};
// How often a finger still down after a switch is looked at again.
constexpr std::chrono::milliseconds kFingerCheck{100};
constexpr platform::ui::Seconds kIndicatorFade{0.2};

// Scrolling comes back once the switch to `key` has settled and no finger still holds the
// pages from before it: a swipe that pulled the pages into this group and goes on moving would
// drag them from where they stood in the old group, far past this group's pages (and pull once
// more), while this group's tiles start. Such a finger keeps the pages where the switch put them
// until it lifts.
void allowScrollingAfterSwitch(std::weak_ptr<platform::ui::ViewController> screen, std::string key,
                               std::chrono::milliseconds delay) {
    platform::MainQueue::main().postAfter(delay, [weak = std::move(screen), key = std::move(key)]() mutable {
        auto self = std::static_pointer_cast<LayoutViewController>(weak.lock());
        if (!self || self->currentGroupKey != key)
            return;
        if (self->collectionView && self->collectionView->isDragging() &&
            QGuiApplication::mouseButtons().testFlag(Qt::LeftButton)) {
            allowScrollingAfterSwitch(std::move(weak), std::move(key), kFingerCheck);
            return;
        }
        self->scrollEnabled = true;
        if (self->collectionView)
            self->collectionView->setScrollEnabled(true);
    });
}

}  // namespace

void showArrivedGroup(LayoutViewController& screen) {
    if (screen.bShouldScrollToLastPageOfGroup) {
        screen.scrollToLastPage();
        return;
    }
    screen.loadPageCount();
    screen.refreshTitle();
    screen.willDisplayGroupIndicator();
    screen.streamStart();
}

void LayoutViewController::switchToGroup(const std::string& groupKey) {
    // The steps of an earlier switch, scroll or restart would run against this group's state.
    cancelDelayedSteps();
    // A group of one page must still be pullable past its edges into its neighbours.
    if (collectionView)
        collectionView->setAlwaysBounceHorizontal(true);
    currentGroupKey = groupKey;
    appwidgets::QNTRModalProgressView::dismiss();
    streamEnd();
    scrollToPage(0, false);
    if (pageControl)
        pageControl->setCurrentPage(0);

    // The edge pull stays off until the switch settles. A disappearance in between drops the
    // settle step, so scrolling also comes back on its own then; a later switch brings its own.
    allowScrollingAfterSwitch(weak_from_this(), currentGroupKey, kSettleDelay);

    const auto reload = [this] {
        if (collectionView)
            collectionView->reloadData();
    };

    if (rules::isLocalGroup(currentGroupKey)) {
        layoutSetting = livelayout::LayoutSettingManager::layoutSettingForGroup(currentGroupKey);
        afterDelay(std::chrono::milliseconds{0}, reload);
        afterDelay(kSettleDelay, [this] {
            scrollEnabled = true;
            showArrivedGroup(*this);
        });
        if (livelayout::LayoutSettingManager::isAllEmptyForGroup(currentGroupKey) && bReachabilityStatusIsReachable)
            showHintPopover();
        return;
    }

    // A server's group: empty slots under the overlay until its channel list has been handled.
    appwidgets::QNTRModalProgressView::setMessage(platform::ui::strings::localized(QStringLiteral("tap_to_cancel")));
    appwidgets::QNTRModalProgressView::show();
    auto& collector = devices::BatchServerInfoCollector::sharedObject();
    collector.collectAllCameraNodeInfoWithDeviceID(currentGroupKey);
    collector.collectServerNameWithDeviceID(currentGroupKey);
    collector.collectLocationNameWithDeviceID(currentGroupKey);
    layoutSetting = livelayout::LayoutSettingManager::layoutSettingForGroup(kEmptyGroup);
    afterDelay(std::chrono::milliseconds{0}, reload);
    afterDelay(kSettleDelay, [this] {
        scrollEnabled = true;
        loadPageCount();
        refreshTitle();
        willDisplayGroupIndicator();
    });
}

void LayoutViewController::switchToAvailableGroup(std::int64_t position) {
    switchToGroup(LayoutNavigation::availableGroup(position, GroupCatalogue::cachedOrderedGroupItems()));
}

void LayoutViewController::scrollToPage(std::int64_t page, bool animated) {
    if (!collectionView)
        return;
    const auto pages = collectionView->numberOfSections();
    page = rules::clampPage(page, pages > 0 ? pages : 1);
    const QSizeF size = collectionView->size();
    collectionView->scrollRectToVisible(
        QRectF(static_cast<double>(page) * size.width(), 0, size.width(), size.height()), animated);
}

void LayoutViewController::scrollToLastPage() {
    bShouldScrollToLastPageOfGroup = false;
    streamEnd();
    loadPageCount();
    if (pageControl)
        pageControl->setCurrentPage(std::max(pageControl->numberOfPages() - 1, 0));
    refreshTitle();
    scrollToPage(currentPage(), false);
    willDisplayGroupIndicator();
    afterDelay(kSettleDelay, [this] { streamStart(); });
}

int LayoutViewController::pageContainingDevice(const std::string& deviceID) {
    const std::int64_t perPage = numberOfCellsPerPage > 0 ? numberOfCellsPerPage : LayoutNavigation::kCellsPerPage;
    return static_cast<int>(LayoutNavigation::pageContainingDevice(deviceID, layoutSetting, perPage));
}

void LayoutViewController::scrollToCamera(const std::string& deviceID) {
    scrollToPage(pageContainingDevice(deviceID), true);
}

void LayoutViewController::skipToNextPage() {
    if (pageControl && pageControl->currentPage() + 1 < pageControl->numberOfPages())
        scrollToPage(pageControl->currentPage() + 1, true);
}

void LayoutViewController::skipToPrevPage() {
    if (pageControl && pageControl->currentPage() > 0)
        scrollToPage(pageControl->currentPage() - 1, true);
}

std::optional<std::string> LayoutViewController::groupNextToGroup(const std::string& groupKey) {
    return LayoutNavigation::groupNextToGroup(groupKey, GroupCatalogue::cachedOrderedGroupItems());
}

std::optional<std::string> LayoutViewController::groupPrevToGroup(const std::string& groupKey) {
    return LayoutNavigation::groupPrevToGroup(groupKey, GroupCatalogue::cachedOrderedGroupItems());
}

void LayoutViewController::willDisplayGroupIndicator() {
    const auto shown = LayoutNavigation::indicators(currentPage(), pageControl ? pageControl->numberOfPages() : 0,
                                                    currentGroupKey, GroupCatalogue::cachedOrderedGroupItems());
    const auto flash = [this](QPointer<platform::ui::ImageView> indicator, bool on) {
        if (!indicator)
            return;
        // Hidden while fully faded, not only transparent: a see-through widget over the tiles
        // makes Qt paint everything under a tile again for each of its pictures.
        platform::ui::setAlpha(*indicator, 0);
        indicator->hide();
        if (!on)
            return;
        platform::ui::setAlpha(*indicator, 1.0);
        indicator->show();
        indicator->raise();
        // The fade belongs to the indicator: a later page that hid it already makes it a no-op.
        queue().postAfter(kIndicatorShown, [indicator] {
            if (indicator)
                platform::ui::animateAlpha(*indicator, 0, kIndicatorFade, [indicator](bool) {
                    if (indicator && platform::ui::alpha(*indicator) == 0.0)
                        indicator->hide();
                });
        });
    };
    flash(prevGroupIndicator, shown.previous);
    flash(nextGroupIndicator, shown.next);
}

}  // namespace livelayoutscreen
