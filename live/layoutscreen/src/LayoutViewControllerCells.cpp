// The layout screen's collection-view data source, tile borders, the remove-tile confirmation,
// reachability, and the group list's and popovers' events.
#include "LayoutViewController.h"

namespace livelayoutscreen {

int LayoutViewController::numberOfSectionsInCollectionView(platform::ui::CollectionView* /*view*/) { return 1; }
int LayoutViewController::numberOfItemsInSection(platform::ui::CollectionView* /*view*/, int /*section*/) {
    return numberOfCellsPerPage;
}
platform::ui::CollectionViewCell* LayoutViewController::cellForItemAtIndexPath(platform::ui::CollectionView* /*view*/,
                                                                                IndexPath /*path*/) {
    return nullptr;
}
void LayoutViewController::addBorder(int /*style*/, QWidget* /*view*/) {}
void LayoutViewController::clickedFirstButton(appwidgets::QNTRAlertView* /*alert*/) {}
void LayoutViewController::clickedSecondButton(appwidgets::QNTRAlertView* /*alert*/) {}
void LayoutViewController::clickedThirdButton(appwidgets::QNTRAlertView* /*alert*/) {}
void LayoutViewController::reachabilityChanged(const platform::Notification& /*notification*/) {}
void LayoutViewController::didSelectGroup(const std::string& /*groupKey*/) {}
void LayoutViewController::didDeleteGroup(const std::string& /*groupKey*/, std::int64_t /*index*/) {}
void LayoutViewController::didEditGroup() {}
bool LayoutViewController::popoverControllerShouldDismissPopover(platform::ui::PopoverController* /*popover*/) {
    return true;
}
void LayoutViewController::popoverControllerDidDismissPopover(platform::ui::PopoverController* /*popover*/) {}
void LayoutViewController::popoverControllerDidTouchOutside(platform::ui::PopoverController* /*popover*/,
                                                            QPoint /*windowPoint*/) {}

}  // namespace livelayoutscreen
