// What the group list tells the screen that opened it: a group chosen, a group deleted from the
// catalogue (with the position it had there), the list edited. Every method is optional.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace livelayoutscreen {

class GroupListViewControllerDelegate {
public:
    virtual ~GroupListViewControllerDelegate() = default;
    virtual void didSelectGroup(const std::string& /*groupKey*/) {}
    virtual void didDeleteGroup(const std::string& /*groupKey*/, std::int64_t /*index*/) {}
    virtual void didEditGroup() {}
};

}  // namespace livelayoutscreen
