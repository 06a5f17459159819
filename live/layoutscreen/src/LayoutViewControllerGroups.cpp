// The layout screen's group switching and page navigation: switching to a group (a server's
// after its channel list), the group that follows a removal, scrolling to a page, the last
// page or a device's page, the neighbours in the catalogue and the group indicators.
#include "LayoutViewController.h"

namespace livelayoutscreen {

void LayoutViewController::switchToGroup(const std::string& /*groupKey*/) {}

void LayoutViewController::switchToAvailableGroup(std::int64_t /*position*/) {}

void LayoutViewController::scrollToPage(std::int64_t /*page*/, bool /*animated*/) {}

void LayoutViewController::scrollToLastPage() {}

int LayoutViewController::pageContainingDevice(const std::string& /*deviceID*/) { return 0; }

void LayoutViewController::scrollToCamera(const std::string& /*deviceID*/) {}

void LayoutViewController::skipToNextPage() {}

void LayoutViewController::skipToPrevPage() {}

std::optional<std::string> LayoutViewController::groupNextToGroup(const std::string& /*groupKey*/) {
    return std::nullopt;
}

std::optional<std::string> LayoutViewController::groupPrevToGroup(const std::string& /*groupKey*/) {
    return std::nullopt;
}

void LayoutViewController::willDisplayGroupIndicator() {}

}  // namespace livelayoutscreen
