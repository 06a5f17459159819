// The layout screen's construction, lifecycle, walkthrough, activity changes, rotation, layout
// and title.
#include "LayoutViewController.h"

namespace livelayoutscreen {

LayoutViewController::LayoutViewController(QString nibName) : LayoutScreen(std::move(nibName)) {}

LayoutViewController::~LayoutViewController() = default;

void LayoutViewController::loadView() { ViewController::loadView(); }
void LayoutViewController::viewDidLoad() {}
void LayoutViewController::viewWillAppear(bool /*animated*/) {}
void LayoutViewController::viewDidAppear(bool /*animated*/) {}
void LayoutViewController::viewWillDisappear(bool /*animated*/) {}
void LayoutViewController::viewDidDisappear(bool /*animated*/) {}
void LayoutViewController::viewWillLayoutSubviews() {}
void LayoutViewController::willAnimateRotationToInterfaceOrientation(platform::ui::Orientation /*orientation*/,
                                                                     double /*duration*/) {}
void LayoutViewController::didRotateFromInterfaceOrientation(platform::ui::Orientation /*from*/) {}
void LayoutViewController::handleViewDidAppear() {}
void LayoutViewController::walkthroughDidSkip() {}
void LayoutViewController::switchTohighlightDevices(const std::vector<std::string>& /*deviceIDs*/) {}
void LayoutViewController::applicationResignActive(const platform::Notification& /*notification*/) {}
void LayoutViewController::applicationBecomeActive(const platform::Notification& /*notification*/) {}
void LayoutViewController::setTitle(const std::string& /*title*/, std::int64_t /*currentPage*/,
                                    std::int64_t /*totalPage*/) {}
void LayoutViewController::reloadForCurrentUser() {}
void LayoutViewController::signInButtonDidTouch() {}
void LayoutViewController::refreshTitle() {}
void LayoutViewController::loadPageCount() {}
void LayoutViewController::afterDelay(std::chrono::milliseconds /*delay*/, std::function<void()> /*step*/) {}
void LayoutViewController::cancelDelayedSteps() { ++*stepGeneration_; }
std::int64_t LayoutViewController::currentPage() const { return pageControl ? pageControl->currentPage() : 0; }
bool LayoutViewController::snapshotMode() const { return false; }
bool LayoutViewController::isPad() const { return false; }
bool LayoutViewController::isLandscape() const { return false; }
platform::ui::ImageCache& LayoutViewController::imageCache() const {
    return imageCache_ != nullptr ? *imageCache_ : platform::ui::ImageCache::shared();
}
platform::MainQueue& LayoutViewController::queue() const { return platform::MainQueue::main(); }
livepages::LayoutViewCell* LayoutViewController::layoutCellAt(IndexPath /*path*/) const { return nullptr; }
void LayoutViewController::registerObservers() {}
void LayoutViewController::removeObservers() {}

}  // namespace livelayoutscreen
