// The group layouts: one ordered row of tile slots per group and user, kept in the per-user file
// store under the file "<user in lower case>+<group key>" (not encrypted), item key the group
// key. A slot holds a ViewCellSetting (occupied) or the null placeholder (a hole); any other
// value counts as a hole too. Slot i shows on page i / 6 at position i mod 6, so emptying a slot
// never moves the others and the row never shrinks.
//
// Class operations only, with no state between calls: each one loads the group's file, and each
// change saves the whole row back in the same call. The store locks each load and each save, not
// the whole operation, so all callers are expected on one thread.
#pragma once

#include "ViewCellSetting.h"
#include "platform/Value.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace livelayout {

enum class LayoutStatus {
    Ok,           // done (a removal that matched nothing and saved is Ok too)
    BadIndex,     // an index below 0 or past kMaxSlotIndex; nothing was read back or written
    Full,         // an add found no hole and the row already reaches kMaxSlotIndex: that tile
                  // was not added (addViewCellSettings still saves the others)
    NoTile,       // no tile was given; nothing written
    Unreadable,   // the group's file exists but cannot be read, or its item for the group is not a
                  // row of slots; the file is left as it is
    WriteFailed,  // the save failed; the file keeps its previous content
    BadName,      // the user and group make no usable file name; nothing read or written
};

const char* toString(LayoutStatus status);

using Tile = std::shared_ptr<ViewCellSetting>;

class LayoutSettingManager {
public:
    LayoutSettingManager() = delete;

    // The highest slot index an operation may name. Padding a row towards an index appends one
    // placeholder per slot, so an unbounded index (a negative one read as unsigned, a corrupt
    // drop position) would grow the row until memory runs out. A few tens of thousands of slots
    // are thousands of pages, far more than any group holds.
    static constexpr std::int64_t kMaxSlotIndex = 29999;

    // The group's file name for the current user.
    static std::string fileNameForGroup(std::string_view group);

    // The group's row of slots: empty when the file, the group or the stored row is missing, or
    // when the file cannot be read (`status` then says Unreadable or BadName).
    static platform::Array loadLayoutSettingForGroup(std::string_view group, LayoutStatus* status = nullptr);
    static platform::Array layoutSettingForGroup(std::string_view group, LayoutStatus* status = nullptr);
    // Stores `slots` as the group's row, other groups of the file staying as they are.
    static LayoutStatus saveLayoutSetting(const platform::Array& slots, std::string_view group);

    // The tile of a slot, or nothing for a hole or an index outside the row (negative included).
    static Tile viewCellSettingAtIndex(std::int64_t index, std::string_view group);
    // Pads the row with holes up to `index` and puts `tile` there.
    static LayoutStatus setViewCellSetting(const Tile& tile, std::int64_t index, std::string_view group);
    // Puts `tile` into the first hole (or at the end) unless the same tile is already there; saves
    // only when it added.
    static LayoutStatus addViewCellSetting(const Tile& tile, std::string_view group);
    // The same for each tile in order (a tile placed earlier counts as present); saves once, even
    // when nothing was added. A missing tile in the list is skipped.
    static LayoutStatus addViewCellSettings(const std::vector<Tile>& tiles, std::string_view group);

    // Every tile of the device becomes a hole; saves even when nothing matched.
    static LayoutStatus removeViewCellSettingOfDevice(const std::string& deviceID, std::string_view group);
    static LayoutStatus removeViewCellSettingsOfDevices(const std::vector<std::string>& deviceIDs,
                                                        std::string_view group);
    // Every tile of the server whose MAC is the given one becomes a hole; saves even when nothing
    // matched.
    static LayoutStatus removeViewCellSettingOfServer(const std::string& serverID, const std::string& cameraMAC,
                                                      std::string_view group);
    static LayoutStatus removeViewCellSettingsOfServer(const std::string& serverID,
                                                       const std::vector<std::string>& cameraMACs,
                                                       std::string_view group);
    // Every slot becomes a hole; the row keeps its length.
    static LayoutStatus removeAllViewCellSettingsForGroup(std::string_view group);
    // Pads the row up to the larger index when needed and exchanges the two slots.
    static LayoutStatus moveViewCellSettingFromIndex(std::int64_t from, std::int64_t to, std::string_view group);

    // True for a hole and for an index outside the row.
    static bool isEmptyAtIndex(std::int64_t index, std::string_view group);
    // True when no slot is occupied (an empty row included).
    static bool isAllEmptyForGroup(std::string_view group);
    // The device IDs and the MACs of the occupied slots (missing strings left out).
    static std::set<std::string> allDeviceIDsForGroup(std::string_view group);
    static std::set<std::string> allCameraMACsForGroup(std::string_view group);

    // The next occupied slot after `index`, continuing from slot 0; `index` itself when no other
    // slot is occupied. An index outside the row scans the whole row from slot 0.
    static std::int64_t nextNonEmptyIndexAtIndex(std::int64_t index, std::string_view group);
    // The previous occupied slot before `index`, continuing from the last slot down to `index`;
    // `index` itself when none is. An index outside the row scans the whole row from the end.
    static std::int64_t prevNonEmptyIndexAtIndex(std::int64_t index, std::string_view group);
    // The highest occupied index, 0 when none is.
    static std::int64_t lastNonEmptyIndexForGroup(std::string_view group);
    static std::int64_t lastNonEmptyIndexInLayoutSetting(const platform::Array& slots);

    // The tile a slot value holds, or nothing for a hole.
    static Tile tileOf(const platform::Value& slot);
};

}  // namespace livelayout
