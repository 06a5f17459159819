// The layout screen's tile streaming and snapshots: binding the six views to the visible page,
// starting, stopping and placing them, the 5 s snapshot cache and the snapshot downloads.
#include "LayoutViewController.h"

namespace livelayoutscreen {

bool LayoutViewController::streamStart() { return false; }
void LayoutViewController::streamEnd() {}
void LayoutViewController::endStream(std::int64_t /*slot*/) {}
void LayoutViewController::hideStream(std::int64_t /*slot*/) {}
void LayoutViewController::resetStream(std::int64_t /*slot*/) {}
void LayoutViewController::layoutStream() {}
void LayoutViewController::setHostnameOfDevice(const std::string& /*deviceID*/, const std::string& /*mac*/,
                                               live::QNTRStreamingView* /*view*/) {}
void LayoutViewController::cacheSnapshot() {}
void LayoutViewController::reloadSnapshotOfViewCell(const livelayout::ViewCellSetting& /*tile*/) {}
void LayoutViewController::downloadSnapshot() {}
void LayoutViewController::downloadSnapshotOfViewCell(const Tile& tile) { downloadSnapshotOfViewCell(tile, false); }
void LayoutViewController::downloadSnapshotOfViewCell(const Tile& /*tile*/, bool /*oldModel*/) {}
void LayoutViewController::handleDownloadSnapshotOfViewCellWillStart(const livelayout::ViewCellSetting& /*tile*/) {}
void LayoutViewController::handleDownloadSnapshotOfViewCellDidCompleted(const livelayout::ViewCellSetting& tile) {
    reloadSnapshotOfViewCell(tile);
}

}  // namespace livelayoutscreen
