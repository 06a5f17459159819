// The layout screen's decisions that need no window: which tile each of the six views shows,
// how many pages a group has, which transport a tile's device streams with, the snapshot key of
// a tile, the title text, the size of the page area, the group picked on appearance and what an
// appearance or a highlighted device starts.
//
// Plain functions of their inputs (the device stores are read only where a function says so).
#pragma once

#include "LayoutSettingManager.h"
#include "ViewCellSetting.h"

#include "platform/Value.h"
#include "platform/ui/Window.h"

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devices {
class ConnectionInfo;
}

namespace livelayoutscreen::rules {

constexpr int kCellsPerPage = 6;

// The tiles of page `page`: entry i is the tile of slot i (null for a hole or a slot past the
// end of the row). Always `perPage` entries; a negative page has none occupied.
std::vector<livelayout::Tile> tilesOfPage(const platform::Array& layout, std::int64_t page,
                                          int perPage = kCellsPerPage);
// The tile at a flat index (null for a hole or an index out of the row).
livelayout::Tile tileAt(const platform::Array& layout, std::int64_t index);

// Pages of a row: ceil((last occupied index + 1) / perPage); one for a row without tiles.
std::int64_t pageCount(const platform::Array& layout, int perPage = kCellsPerPage);
// `page` within [0, pages - 1] (0 when there are no pages).
std::int64_t clampPage(std::int64_t page, std::int64_t pages);

// The transport a view is told to prefer for a device.
enum class Transport { HTTP, HTTPS, TCP, Keep };
// A camera: HTTPS or HTTP; a TAVU server: HTTPS or TCP; another type: the view keeps its own.
// No record reads as a camera without HTTPS.
Transport transportFor(const devices::ConnectionInfo* record);

// Whether nothing can ever give a tile's device an address: it has no connection record (one lost
// with a damaged store, say) and it is not a device of the signed-in account, which has none and
// is reached over the route device rolling finds for it. A view started on it would wait for an
// address that never comes. Reads the connection store and the account's device credentials.
bool deviceHasNoAddress(const std::string& deviceID);

// "<deviceID>+<MAC>+<channel>" (missing strings as empty), the key the streaming view looks up.
std::string snapshotKey(const livelayout::ViewCellSetting& tile);

// The title view's text: the title cut to 22 characters in landscape or 12 in portrait (with
// "..." after a cut), and "current/total".
struct TitleText {
    QString title;
    QString pages;
};
TitleText titleText(const QString& title, std::int64_t currentPage, std::int64_t totalPage, bool landscape);

// The page area for the main screen's size: two 4:3 columns in three rows in portrait; three
// columns in two rows in landscape, 4:3 on a pad or a phone under 568 points, else 0.625 high.
QSizeF collectionViewSize(platform::ui::Orientation orientation, platform::ui::Idiom idiom, QSizeF screen);

// The group shown when the screen has none ("EmptyGroup"): the catalogue's first entry unless
// that is the favourites, then its second, else "EmptyGroup".
std::string initialGroupKey(const std::vector<std::string>& catalogue);

// How an appearance brings the tiles up.
enum class AppearanceStart {
    SwitchGroup,  // a forced reload or the first push: switch to the current group again
    Restart,      // stop, then start 0.5 s later
    Highlight,    // the highlighted devices take over
};
AppearanceStart appearanceStart(bool forceReloadLayout, bool movingToParent, bool switchToHighlight);

// What showing the last highlighted device does.
struct HighlightStep {
    enum class Kind {
        Restart,      // no device, or a device of another type: stop, then start 0.5 s later
        ServerGroup,  // a TAVU server: its group, on the last page
        CameraGroup,  // a camera (also one without a record): all cameras, then its page
    };
    Kind kind = Kind::Restart;
    std::string deviceID;
};
// Reads the device's connection record.
HighlightStep highlightStep(const std::vector<std::string>& deviceIDs);

// Whether a key is one of the three groups that are not a server's.
bool isLocalGroup(const std::string& groupKey);

}  // namespace livelayoutscreen::rules
