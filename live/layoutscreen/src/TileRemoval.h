// What removing a tile from a group takes away: the tile's slots in the group, and by the
// device's kind and the group, its favourite records or its place in the device list. The
// stores are changed here; the screen only shows the outcome.
//
// Camera (also a device without a record, which is removed both as a camera and as a server
// channel): every tile of the device leaves the group; in the favourites its favourite camera
// record goes and its connection record is unfavourited; in "SingleCameraGroup" its connection
// record goes, so it leaves the device list. Server channel: the channel's tiles leave the
// group; in the favourites the channel's favourite camera record goes, and the server's
// connection record is unfavourited only when no other tile of that server is left there.
//
// Main thread only, like the stores it calls.
#pragma once

#include "LayoutSettingManager.h"
#include "ViewCellSetting.h"

#include <cstdint>
#include <string>
#include <vector>

namespace livelayoutscreen {

class TileRemoval {
public:
    struct Outcome {
        // Whether any record or slot was changed (false for a device of an unknown type).
        bool removed = false;
        // The slots (0 to perPage - 1) of `page` that held a tile before and hold none after.
        std::vector<int> emptiedSlots;
        // The group's row after the removal.
        platform::Array layout;
        // The group holds no tile any more.
        bool groupNowEmpty = false;
    };

    // Removes `tile` from `group` and reports what `page` lost.
    static Outcome remove(const livelayout::ViewCellSetting& tile, const std::string& group, std::int64_t page,
                          int perPage = 6);
};

}  // namespace livelayoutscreen
