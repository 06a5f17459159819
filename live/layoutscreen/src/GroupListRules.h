// The group list's window-free decisions: which rows it shows and in which order, where a moved
// row lands, what a row shows (name, parent name, icon, LAN or WAN), what a tap sends, and what
// clearing the favourites or deleting a group takes from the stores.
//
// Rows. The favourites row is always there and always first. Then come the stored order's keys
// that are still valid (once each, in stored order), then every valid key the stored order lacks,
// taken in ascending key order (device-ID order for servers) and each put at position 1, right
// after the favourites. Without a usable stored order the rows are the favourites, every server
// and substation in device-ID order, then "SingleCameraGroup" when there are cameras. A stored
// order that is not a list of strings, repeats keys, names groups that are gone or lacks the
// favourites is unclean: the caller writes the rows back over it.
//
// Main thread only (the store operations read and write the signed-in user's files).
#pragma once

#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace livelayoutscreen::grouplist {

using Keys = std::vector<std::string>;
using DeviceIDs = std::set<std::string>;

inline constexpr const char* kFavoriteGroup = "FavoriteGroup";
inline constexpr const char* kSingleCameraGroup = "SingleCameraGroup";

struct Rows {
    Keys items;
    // The stored order was present but unclean (see above) and should be written back.
    bool storedOrderUnclean = false;
};

// `stored` is the value held under the order's key, nothing when none is held.
Rows buildRows(const std::optional<platform::Value>& stored, const DeviceIDs& cameraDeviceIDs,
               const DeviceIDs& serverDeviceIDs);

// The row a move to `proposedRow` lands on: never row 0 (the favourites stay first), never past
// the last row.
std::int64_t targetRowForMove(std::int64_t proposedRow, std::int64_t rowCount);
// Moves the key at `from` to `to`; false and nothing changed when either is out of range or
// either is row 0.
bool moveRow(Keys& items, std::int64_t from, std::int64_t to);

// The key a tap on `row` sends: none for the empty favourites or a row that does not exist.
std::optional<std::string> selection(const Keys& items, std::int64_t row, bool isFavoriteEmpty);

// A dotted IPv4 address inside 10/8, 172.16/12, 192.168/16, 169.254/16 or 127/8, ends included.
// A text that does not parse (a host name, the empty text) is not local.
bool isLocalAddress(std::string_view address);

enum class RowKind { Favorites, Cameras, Server, Substation };

// What a row shows. Texts are localised; icons are picture names.
struct RowLook {
    RowKind kind = RowKind::Server;
    std::string name;
    // A substation's parent (its server, or the last substation of its parent list): shown
    // above the row's own name.
    std::optional<std::string> parentName;
    bool isLocal = false;
    std::string icon;
    // The message key of the row's one swipe button: "clear_all" or "Delete".
    std::string buttonTitleKey;
};

RowLook lookOfRow(const std::string& key, bool isFavoriteEmpty);

// Clears the favourites: their tiles, their device and camera records. True when every store
// change succeeded.
bool clearFavorites();

struct Deletion {
    // The rows taken out of the list, ascending; empty when nothing was deleted.
    std::vector<std::int64_t> rows;
    // The deleted records could not all be removed (an unreadable or unwritable store): the
    // rows stay in the list, since the group would come back the next time the list is built.
    bool failed = false;
};

// Deletes the group of `row` (never the favourites) with its tiles and device records, and, for
// a TAVU server, its substations' records and rows; removes the rows from `items`.
Deletion deleteGroup(Keys& items, std::int64_t row);

// Every server or substation (device type 1) that has no stored name yet: the IDs to ask names
// for, once each.
std::vector<std::string> serversWithoutName(const DeviceIDs& serverDeviceIDs);

}  // namespace livelayoutscreen::grouplist
