// The group catalogue: the current user's ordered list of group keys (the favourites, all
// cameras, each TAVU server and each substation), kept in the user defaults. It gives the order
// in which the layout screen steps through groups and the group list shows them; the layouts of
// the groups themselves are in the per-user files of LayoutSettingManager.
//
// Class operations only, no state between calls; main thread only. Each writer reads, changes
// and writes back the whole list in one call.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace livepages {

class GroupCatalogue {
public:
    using Keys = std::vector<std::string>;

    static constexpr const char* kFavoriteGroup = "FavoriteGroup";
    static constexpr const char* kSingleCameraGroup = "SingleCameraGroup";
    // Shown when there is no group; never stored in the catalogue.
    static constexpr const char* kEmptyGroup = "EmptyGroup";
    // The index of a key the catalogue does not hold.
    static constexpr std::int64_t kNotFound = std::numeric_limits<std::int64_t>::max();

    enum class Status {
        Ok,          // read (a missing catalogue reads as an empty list)
        Unreadable,  // the stored value is not a list of strings: it reads as empty, is logged,
                     // and no operation writes over it
    };

    GroupCatalogue() = delete;

    // "<user>+CachedOrderedGroupItems" for the current user, the name exactly as held.
    static std::string defaultsKey();

    // The stored list.
    static Keys cachedOrderedGroupItems(Status* status = nullptr);

    // Builds the catalogue while it holds nothing but the favourites: "FavoriteGroup", each
    // top-level server in device-ID order followed by its substations, then "SingleCameraGroup"
    // when there are cameras. Any other catalogue is written back unchanged.
    static Status initCachedOrderedGroupItems();
    // Removes every entry equal to the key and writes the list back.
    static Status removeCachedOrderedGroupItems(std::string_view groupKey);
    // The key's position, kNotFound when it is absent.
    static std::int64_t indexOfCachedOrderedGroupItems(std::string_view groupKey);
    // "Cameras" and "my_favorite" localised for the two fixed groups, "" for the empty group, and
    // a server's reference name (or "Server") for any other key.
    static std::string titleForGroupKey(std::string_view groupKey);
};

}  // namespace livepages
