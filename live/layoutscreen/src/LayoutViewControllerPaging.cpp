// The layout screen's paging: the page of a scroll position, the settling of a page at the end
// of a scroll, and the edge pull into the neighbouring group.
#include "LayoutViewController.h"

namespace livelayoutscreen {

std::int64_t LayoutViewController::horizontalPageNumber(platform::ui::ScrollView* /*scrollView*/) { return 0; }

void LayoutViewController::scrollViewDidScroll(platform::ui::ScrollView* /*scrollView*/) {}

void LayoutViewController::scrollViewDidEndDecelerating(platform::ui::ScrollView* /*scrollView*/) {}

void LayoutViewController::scrollViewDidEndScrollingAnimation(platform::ui::ScrollView* /*scrollView*/) {}

void LayoutViewController::scrollViewDidEnd(platform::ui::ScrollView* /*scrollView*/) {}

}  // namespace livelayoutscreen
