#include "GroupListViewController.h"

namespace livelayoutscreen {

struct GroupListViewController::TableGlue {};

GroupListViewController::GroupListViewController(QString nibName) : ViewController(std::move(nibName)) {}

GroupListViewController::~GroupListViewController() = default;

QSize GroupListViewController::preferredContentSize() {
    QWidget* root = view();
    return root != nullptr && !root->size().isEmpty() ? root->size() : QSize(kViewWidth, kViewHeight);
}

void GroupListViewController::setCurrentGroup(std::optional<std::string> groupKey) { currentGroup = std::move(groupKey); }
void GroupListViewController::reloadData() {}
void GroupListViewController::initGroupItems() {}
void GroupListViewController::editButtonDidTouch() { isEdited = true; }
void GroupListViewController::serverNameCollectDidComplete() {}
void GroupListViewController::saveGroupItems() {}

void GroupListViewController::didSelectGroup(const std::string& groupKey) {
    if (delegate != nullptr)
        delegate->didSelectGroup(groupKey);
}
void GroupListViewController::didDeleteGroup(const std::string& groupKey, std::int64_t index) {
    if (delegate != nullptr)
        delegate->didDeleteGroup(groupKey, index);
}
void GroupListViewController::didEditGroup() {
    if (delegate != nullptr)
        delegate->didEditGroup();
}

std::int64_t GroupListViewController::numberOfRows() const { return static_cast<std::int64_t>(groupItems.size()); }
void GroupListViewController::configureCell(GroupListTableViewCell&, std::int64_t) {}
void GroupListViewController::didSelectRow(std::int64_t) {}
bool GroupListViewController::canMoveRow(std::int64_t row) const { return row > 0; }
std::int64_t GroupListViewController::targetRowForMove(std::int64_t, std::int64_t proposedRow) const {
    return proposedRow < 1 ? 1 : proposedRow;
}
void GroupListViewController::moveRow(std::int64_t, std::int64_t) {}
void GroupListViewController::rightButtonTouched(std::int64_t, std::int64_t) {}
bool GroupListViewController::canSwipeRows() const { return true; }

void GroupListViewController::viewDidLoad() {}
void GroupListViewController::viewWillDisappear(bool) {}

}  // namespace livelayoutscreen
