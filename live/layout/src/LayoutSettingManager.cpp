/*
 * Edits a group's row of tiles by loading the group's file, changing the row in memory and writing
 * the whole file dictionary back. A change goes through loadGroup, an edit of the array (often
 * padTo, placeTile or punchHoles) and saveGroup, and the Group value carries the file, the row and
 * the load's status between them. A load whose status isn't Ok blocks the write, so a file that
 * could not be read is not replaced by an empty row. Queries such as isAllEmptyForGroup use the
 * row without asking for the status, so an unreadable group answers them like an empty one.
 */
#include "LayoutSettingManager.h"

#include "AppState.h"
#include "SaveLoadManager.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace livelayout {

using livestore::SaveLoadManager;
using livestore::StoreStatus;
using platform::Array;
using platform::Dictionary;
using platform::Null;
using platform::Value;

const char* toString(LayoutStatus status) {
    switch (status) {
    case LayoutStatus::Ok:
        return "Ok";
    case LayoutStatus::BadIndex:
        return "BadIndex";
    case LayoutStatus::Full:
        return "Full";
    case LayoutStatus::NoTile:
        return "NoTile";
    case LayoutStatus::Unreadable:
        return "Unreadable";
    case LayoutStatus::WriteFailed:
        return "WriteFailed";
    case LayoutStatus::BadName:
        return "BadName";
    }
    // Reached only by a value outside the enumeration, such as a cast integer. With no default in
    // the switch, a compiler can warn when an enumerator is added without a name.
    return "?";
}

namespace {

// The group's file as loaded: the whole file dictionary (other items stay on save) and the row.
struct Group {
    // Kept from the load, so the save goes to the same file even if the current user changes in
    // between.
    std::string fileName;
    Dictionary file;
    Array slots;
    LayoutStatus status = LayoutStatus::Ok;
};

Group loadGroup(std::string_view group) {
    static std::once_flag registered;
    // The tile's decoder has to be known before the first file is read; call_once keeps this to
    // one registration even if two threads arrive together.
    std::call_once(registered, registerLayoutRecordClasses);

    Group loaded;
    loaded.fileName = LayoutSettingManager::fileNameForGroup(group);
    switch (SaveLoadManager::loadPlistTo(loaded.file, loaded.fileName, false)) {
    case StoreStatus::Ok:
    // A group that was never saved is an empty row with status Ok, so the first change can create
    // its file.
    case StoreStatus::NoFile:
        break;
    case StoreStatus::BadName:
        loaded.status = LayoutStatus::BadName;
        return loaded;
    default:  // Unreadable; NoKey cannot happen for a plain file but reads the same
        loaded.status = LayoutStatus::Unreadable;
        return loaded;
    }
    // A missing key and a nil item both leave the row empty and the status Ok.
    if (const Value* item = loaded.file.find(group)) {
        if (const Array* slots = item->array())
            loaded.slots = *slots;
        else if (!item->isNil())
            // Something else under the group's key: not ours to replace with an empty row.
            loaded.status = LayoutStatus::Unreadable;
    }
    return loaded;
}

// Puts the row back under the group's key and leaves the dictionary's other items alone. The
// status test here is what guards saveLayoutSetting, which does not check the load itself.
LayoutStatus saveGroup(Group& loaded, std::string_view group) {
    if (loaded.status != LayoutStatus::Ok)
        return loaded.status;
    loaded.file.set(std::string(group), Value(loaded.slots));
    switch (SaveLoadManager::savePlistFrom(loaded.file, loaded.fileName, false)) {
    case StoreStatus::Ok:
        return LayoutStatus::Ok;
    case StoreStatus::BadName:
        return LayoutStatus::BadName;
    case StoreStatus::Unreadable:
        return LayoutStatus::Unreadable;
    default:
        return LayoutStatus::WriteFailed;
    }
}

// Bounds an index before any padding: 0 and 29999 pass, -1 and 30000 do not.
bool validIndex(std::int64_t index) { return index >= 0 && index <= LayoutSettingManager::kMaxSlotIndex; }

// Reads are checked against the row's real length, not kMaxSlotIndex: in a row of 3, index 2 is
// inside, 3 and -1 are not.
bool inRow(const Array& slots, std::int64_t index) {
    return index >= 0 && static_cast<std::uint64_t>(index) < slots.size();
}

// Grows the row to index + 1 slots and never shrinks it: a row of 3 padded to index 7 gets five
// holes. The index must have passed validIndex, since -2 would wrap to a huge size.
void padTo(Array& slots, std::int64_t index) {
    const auto wanted = static_cast<std::size_t>(index) + 1;
    if (slots.size() < wanted)
        slots.resize(wanted, Value(Null{}));
}

// Reads the slot without a range check, so the caller keeps index between 0 and size - 1.
bool occupied(const Array& slots, std::int64_t index) {
    return LayoutSettingManager::tileOf(slots[static_cast<std::size_t>(index)]) != nullptr;
}

// Lets the caller tell a changed row, which needs saving, from a duplicate, which does not.
enum class Placed { Added, Present, Full };

// Steps 2 and 3 of an add: nothing when the same tile is present, else the first hole or the end.
Placed placeTile(Array& slots, const Tile& tile) {
    // The scan goes on past the first hole because the same tile may sit behind it: adding B to A,
    // hole, B must answer Present and leave slot 1 empty.
    std::optional<std::size_t> hole;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (Tile present = LayoutSettingManager::tileOf(slots[i])) {
            if (present->isEqualToViewCellSetting(*tile))
                return Placed::Present;
        } else if (!hole) {
            hole = i;
        }
    }
    if (hole) {
        slots[*hole] = Value(tile);
    } else {
        // The new tile would get index slots.size(). With 29999 slots it still fits at index
        // 29999; with 30000 it does not.
        if (slots.size() > static_cast<std::size_t>(LayoutSettingManager::kMaxSlotIndex))
            return Placed::Full;
        slots.emplace_back(tile);
    }
    return Placed::Added;
}

// Replaces the accepted tiles in place, so the other slots keep their positions. Slots without a
// tile are passed over, foreign values included.
template <class Match>
void punchHoles(Array& slots, Match match) {
    for (Value& slot : slots) {
        if (Tile tile = LayoutSettingManager::tileOf(slot); tile && match(*tile))
            slot = Value(Null{});
    }
}

template <class Collect>
std::set<std::string> collect(std::string_view group, Collect field) {
    std::set<std::string> out;
    // The loop's reference to the slots member keeps the temporary Group alive until the loop
    // ends.
    for (const Value& slot : loadGroup(group).slots) {
        if (Tile tile = LayoutSettingManager::tileOf(slot); tile && field(*tile))
            out.insert(*field(*tile));
    }
    return out;
}

}  // namespace

std::string LayoutSettingManager::fileNameForGroup(std::string_view group) {
    return appcore::AppState::shared().perUserName(group);
}

// Tests for an occupied slot come through here, which is why a placeholder and a foreign value are
// treated alike.
Tile LayoutSettingManager::tileOf(const Value& slot) { return slot.object<ViewCellSetting>(); }

Array LayoutSettingManager::loadLayoutSettingForGroup(std::string_view group, LayoutStatus* status) {
    Group loaded = loadGroup(group);
    // Written on success too, so a value left from an earlier call can't be mistaken for this
    // one's result.
    if (status)
        *status = loaded.status;
    return loaded.status == LayoutStatus::Ok ? std::move(loaded.slots) : Array{};
}

Array LayoutSettingManager::layoutSettingForGroup(std::string_view group, LayoutStatus* status) {
    return loadLayoutSettingForGroup(group, status);
}

// Loads first although the old row is dropped: the file's other items must be kept, and a failed
// load must stop the write. The slots are stored as given, foreign values included.
LayoutStatus LayoutSettingManager::saveLayoutSetting(const Array& slots, std::string_view group) {
    Group loaded = loadGroup(group);
    loaded.slots = slots;
    return saveGroup(loaded, group);
}

Tile LayoutSettingManager::viewCellSettingAtIndex(std::int64_t index, std::string_view group) {
    const Group loaded = loadGroup(group);
    if (!inRow(loaded.slots, index))
        return nullptr;
    return tileOf(loaded.slots[static_cast<std::size_t>(index)]);
}

LayoutStatus LayoutSettingManager::setViewCellSetting(const Tile& tile, std::int64_t index, std::string_view group) {
    // Both arguments are checked before the file is touched; a bad index is reported first when
    // the tile is missing as well.
    if (!validIndex(index))
        return LayoutStatus::BadIndex;
    if (!tile)
        return LayoutStatus::NoTile;
    Group loaded = loadGroup(group);
    if (loaded.status != LayoutStatus::Ok)
        return loaded.status;
    // The slot has to exist before the assignment: index 8 in an empty row makes nine slots, and
    // the last one takes the tile.
    padTo(loaded.slots, index);
    loaded.slots[static_cast<std::size_t>(index)] = Value(tile);
    return saveGroup(loaded, group);
}

LayoutStatus LayoutSettingManager::addViewCellSetting(const Tile& tile, std::string_view group) {
    if (!tile)
        return LayoutStatus::NoTile;
    Group loaded = loadGroup(group);
    if (loaded.status != LayoutStatus::Ok)
        return loaded.status;
    // A duplicate leaves the stored tile with its own stream and fisheye view, since the
    // comparison ignores both.
    switch (placeTile(loaded.slots, tile)) {
    case Placed::Added:
        return saveGroup(loaded, group);
    case Placed::Present:
        return LayoutStatus::Ok;
    case Placed::Full:
        break;
    }
    return LayoutStatus::Full;
}

LayoutStatus LayoutSettingManager::addViewCellSettings(const std::vector<Tile>& tiles, std::string_view group) {
    Group loaded = loadGroup(group);
    if (loaded.status != LayoutStatus::Ok)
        return loaded.status;
    LayoutStatus result = LayoutStatus::Ok;
    for (const Tile& tile : tiles) {
        if (!tile)
            continue;
        // A full row does not end the loop or discard the tiles placed before; they are still
        // saved below.
        if (placeTile(loaded.slots, tile) == Placed::Full)
            result = LayoutStatus::Full;
    }
    const LayoutStatus saved = saveGroup(loaded, group);
    // A failed save outranks Full, because then none of the tiles was stored.
    return saved != LayoutStatus::Ok ? saved : result;
}

LayoutStatus LayoutSettingManager::removeViewCellSettingOfDevice(const std::string& deviceID, std::string_view group) {
    return removeViewCellSettingsOfDevices({deviceID}, group);
}

LayoutStatus LayoutSettingManager::removeViewCellSettingsOfDevices(const std::vector<std::string>& deviceIDs,
                                                                   std::string_view group) {
    Group loaded = loadGroup(group);
    if (loaded.status != LayoutStatus::Ok)
        return loaded.status;
    // A tile decoded without a device ID never matches, and the test for it must come before the
    // dereference. IDs compare exactly, case included.
    punchHoles(loaded.slots, [&](const ViewCellSetting& tile) {
        return tile.deviceID && std::find(deviceIDs.begin(), deviceIDs.end(), *tile.deviceID) != deviceIDs.end();
    });
    return saveGroup(loaded, group);
}

LayoutStatus LayoutSettingManager::removeViewCellSettingOfServer(const std::string& serverID,
                                                                 const std::string& cameraMAC, std::string_view group) {
    return removeViewCellSettingsOfServer(serverID, {cameraMAC}, group);
}

LayoutStatus LayoutSettingManager::removeViewCellSettingsOfServer(const std::string& serverID,
                                                                  const std::vector<std::string>& cameraMACs,
                                                                  std::string_view group) {
    Group loaded = loadGroup(group);
    if (loaded.status != LayoutStatus::Ok)
        return loaded.status;
    // Server and MAC must both match. A missing device ID simply compares unequal to serverID,
    // while the MAC is dereferenced and so needs its own test.
    punchHoles(loaded.slots, [&](const ViewCellSetting& tile) {
        return tile.deviceID == serverID && tile.MAC &&
               std::find(cameraMACs.begin(), cameraMACs.end(), *tile.MAC) != cameraMACs.end();
    });
    return saveGroup(loaded, group);
}

LayoutStatus LayoutSettingManager::removeAllViewCellSettingsForGroup(std::string_view group) {
    Group loaded = loadGroup(group);
    if (loaded.status != LayoutStatus::Ok)
        return loaded.status;
    // Overwrites foreign values as well, which punchHoles would leave in place.
    std::fill(loaded.slots.begin(), loaded.slots.end(), Value(Null{}));
    return saveGroup(loaded, group);
}

LayoutStatus LayoutSettingManager::moveViewCellSettingFromIndex(std::int64_t from, std::int64_t to,
                                                                std::string_view group) {
    if (!validIndex(from) || !validIndex(to))
        return LayoutStatus::BadIndex;
    Group loaded = loadGroup(group);
    if (loaded.status != LayoutStatus::Ok)
        return loaded.status;
    // Padding to the larger index makes both slots exist before the swap. Moving slot 0 of A, B, C
    // to 7 gives eight slots with a hole at 0 and A at 7.
    padTo(loaded.slots, std::max(from, to));
    std::swap(loaded.slots[static_cast<std::size_t>(from)], loaded.slots[static_cast<std::size_t>(to)]);
    return saveGroup(loaded, group);
}

bool LayoutSettingManager::isEmptyAtIndex(std::int64_t index, std::string_view group) {
    return viewCellSettingAtIndex(index, group) == nullptr;
}

bool LayoutSettingManager::isAllEmptyForGroup(std::string_view group) {
    const Group loaded = loadGroup(group);
    return std::none_of(loaded.slots.begin(), loaded.slots.end(),
                        [](const Value& slot) { return tileOf(slot) != nullptr; });
}

std::set<std::string> LayoutSettingManager::allDeviceIDsForGroup(std::string_view group) {
    return collect(group, [](const ViewCellSetting& tile) { return tile.deviceID; });
}

std::set<std::string> LayoutSettingManager::allCameraMACsForGroup(std::string_view group) {
    return collect(group, [](const ViewCellSetting& tile) { return tile.MAC; });
}

// Scans from the slot after index to the end, then from 0 up to index. In A, hole, hole, B, index
// 3 starts at 4, finds nothing, wraps and returns 0.
std::int64_t LayoutSettingManager::nextNonEmptyIndexAtIndex(std::int64_t index, std::string_view group) {
    const Array slots = loadGroup(group).slots;
    const auto size = static_cast<std::int64_t>(slots.size());
    // Clamped first: the index may be anything, and index + 1 must not overflow.
    const std::int64_t after = index < 0 ? 0 : std::min(index, size - 1) + 1;
    for (std::int64_t i = after; i < size; ++i) {
        if (occupied(slots, i))
            return i;
    }
    // Index 9 in a row of 3 skips the first loop and scans all three slots here; for a negative
    // index the first loop has covered the row and this one is empty.
    for (std::int64_t i = 0; i < std::min(index, size); ++i) {
        if (occupied(slots, i))
            return i;
    }
    return index;
}

std::int64_t LayoutSettingManager::prevNonEmptyIndexAtIndex(std::int64_t index, std::string_view group) {
    const Array slots = loadGroup(group).slots;
    const auto size = static_cast<std::int64_t>(slots.size());
    // Index 9 in a row of 3 becomes 3, so the scan starts at slot 2; a negative index becomes 0
    // and leaves the whole row to the second loop.
    const std::int64_t before = index < 0 ? 0 : std::min(index, size);
    for (std::int64_t i = before - 1; i >= 0; --i) {
        if (occupied(slots, i))
            return i;
    }
    // Stopping at index itself is harmless, as a tile there gives the same answer as the fallback.
    for (std::int64_t i = size - 1; i >= std::max<std::int64_t>(index, 0); --i) {
        if (occupied(slots, i))
            return i;
    }
    return index;
}

std::int64_t LayoutSettingManager::lastNonEmptyIndexForGroup(std::string_view group) {
    return lastNonEmptyIndexInLayoutSetting(loadGroup(group).slots);
}

std::int64_t LayoutSettingManager::lastNonEmptyIndexInLayoutSetting(const Array& slots) {
    // The size is made signed before the subtraction, so an empty row starts at -1 and skips the
    // loop.
    for (auto i = static_cast<std::int64_t>(slots.size()) - 1; i >= 0; --i) {
        if (occupied(slots, i))
            return i;
    }
    // The same answer as for a tile in slot 0 alone; isAllEmptyForGroup tells the two apart.
    return 0;
}

}  // namespace livelayout
