// The layout screen's tile streaming and snapshots: binding the six views to the visible page,
// starting them (or showing at once that a device without an address cannot connect), stopping
// and placing them, the 5 s snapshot cache and the snapshot downloads.
#include "LayoutViewController.h"

#include "TidewellLog.h"
#include "LayoutScreenRules.h"
#include "SnapshotRequest.h"
#include "TileArt.h"

#include "BatchCameraInfoCollector.h"
#include "CameraCommander.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"

#include <cmath>
#include <cstdio>

namespace livelayoutscreen {

namespace {

bool validSlot(std::int64_t slot, std::size_t views) { return slot >= 0 && static_cast<std::uint64_t>(slot) < views; }

}  // namespace

bool LayoutViewController::canStream() const {
    return isViewLoaded() && onScreen_ && live::QNTRStreamingView::applicationIsActive();
}

void LayoutViewController::bindView(live::QNTRStreamingView& view, const livelayout::ViewCellSetting& tile) {
    const std::string deviceID = tile.deviceID.value_or("");
    const std::string mac = tile.MAC.value_or("");
    setHostnameOfDevice(deviceID, mac, &view);
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    switch (rules::transportFor(record.get())) {
    case rules::Transport::HTTP:
        view.preferProtocolHTTP();
        break;
    case rules::Transport::HTTPS:
        view.preferProtocolHTTPS();
        break;
    case rules::Transport::TCP:
        view.preferProtocolTCP();
        break;
    case rules::Transport::Keep:
        break;
    }
    view.setupDeviceID(deviceID, mac, static_cast<int>(tile.channel));
    view.disableAudio();
    // Out of the pages in snapshot mode; in them otherwise. A view already in place stays, so
    // its picture surface is not made anew on every page change.
    QWidget* content = collectionView ? collectionView->contentView() : nullptr;
    QWidget* wanted = snapshotMode() ? nullptr : content;
    if (view.parentWidget() != wanted)
        view.setParent(wanted);
}

bool LayoutViewController::streamStart() {
    // Nothing starts behind another screen or while the application is inactive.
    if (!canStream())
        return false;
    if (snapshotMode())
        downloadSnapshot();
    if (streamingViews.size() != static_cast<std::size_t>(numberOfCellsPerPage) || bIsStreamStart)
        return false;
    bIsStreamStart = true;
    const auto tiles = rules::tilesOfPage(layoutSetting, currentPage(), numberOfCellsPerPage);
    const bool snapshots = snapshotMode();
    for (std::size_t i = 0; i < streamingViews.size(); ++i) {
        live::QNTRStreamingView& view = *streamingViews[i];
        if (const auto& tile = tiles[i]) {
            bindView(view, *tile);
            if (!snapshots)
                startView(view, *tile);
        } else {
            view.endStreaming();
        }
    }
    layoutStream();
    return true;
}

void LayoutViewController::streamEnd() {
    if (snapshotMode()) {
        devices::CameraCommander::sharedObject().cancel();
        downloadsInFlight_.clear();
    }
    if (!bIsStreamStart)
        return;
    bIsStreamStart = false;
    for (auto* view : streamingViews) {
        view->endStreaming();
        view->hide();
    }
}

void LayoutViewController::endStream(std::int64_t slot) {
    if (!validSlot(slot, streamingViews.size()))
        return;
    streamingViews[static_cast<std::size_t>(slot)]->endStreaming();
    streamingViews[static_cast<std::size_t>(slot)]->hide();
}

void LayoutViewController::hideStream(std::int64_t slot) { endStream(slot); }

void LayoutViewController::resetStream(std::int64_t slot) {
    if (!validSlot(slot, streamingViews.size()))
        return;
    live::QNTRStreamingView& view = *streamingViews[static_cast<std::size_t>(slot)];
    view.endStreaming();
    auto* cell = layoutCellAt({static_cast<int>(slot), static_cast<int>(currentPage())});
    if (cell == nullptr || !cell->viewCellSetting()) {
        view.hide();
        return;
    }
    bindView(view, *cell->viewCellSetting());
    if (snapshotMode() || !canStream())
        return;
    view.setGeometry(cell->geometry());
    view.show();
    view.raise();
    startView(view, *cell->viewCellSetting());
}

void LayoutViewController::startView(live::QNTRStreamingView& view, const livelayout::ViewCellSetting& tile) {
    if (!rules::deviceHasNoAddress(tile.deviceID.value_or(""))) {
        view.startStreaming();
        return;
    }
    // Started, the view would show the connecting animation for ever. It shows what it shows for
    // a camera it cannot reach instead, as a started view would (over the tile's snapshot when
    // there is one); the connecting step first drops whatever picture the view held before, and
    // both changes are applied in order, so the tile settles on the disconnected picture. Nothing
    // restarts it: the next start of the page decides again.
    view.endStreaming();
    media::EAGLView& picture = view.eaglView();
    picture.setDisplayTransparentImage(view.hasCacheSnapshot());
    picture.drawConnecting();
    picture.drawDisconnect();
}

void LayoutViewController::layoutStream() {
    if (streamingViews.size() != static_cast<std::size_t>(numberOfCellsPerPage) || !collectionView)
        return;
    collectionView->layoutIfNeeded();
    const int page = static_cast<int>(currentPage());
    QWidget* content = collectionView->contentView();
    const auto tiles = rules::tilesOfPage(layoutSetting, page, numberOfCellsPerPage);
    for (std::size_t i = 0; i < streamingViews.size(); ++i) {
        live::QNTRStreamingView& view = *streamingViews[i];
        // Over its slot in the content, whether or not the slot is in sight now: the tiles may
        // start while a finger still holds the content away from the page (a swipe that
        // switched groups), and the page brings the view along when it comes back. Taken from
        // the visible cells, such a view stayed hidden for good over its channel's empty slot.
        const auto frame = slotFrame({static_cast<int>(i), page});
        view.setGeometry(frame.value_or(QRect()));
        // A view shows exactly where its slot holds a tile, and only while the tiles are
        // started in the pages (in snapshot mode the cells show the pictures).
        const bool shows =
            frame.has_value() && i < tiles.size() && tiles[i] && bIsStreamStart && view.parentWidget() == content;
        if (shows) {
            view.show();
            view.raise();
        } else {
            view.hide();
        }
    }
    if (selectedItemIndexPath && currentPage() == dragFromPage &&
        validSlot(selectedItemIndexPath->item, streamingViews.size()))
        streamingViews[static_cast<std::size_t>(selectedItemIndexPath->item)]->hide();
    scrollToPage(currentPage(), false);
}

std::optional<QRect> LayoutViewController::slotFrame(IndexPath path) const {
    if (collectionViewLayout == nullptr)
        return std::nullopt;
    const auto item = collectionViewLayout->layoutAttributesForItemAtIndexPath(path);
    if (!item)
        return std::nullopt;
    // Rounded as the collection view rounds its cells' frames: edges, not sizes.
    const QRectF& f = item->frame;
    const int left = static_cast<int>(std::lround(f.left()));
    const int top = static_cast<int>(std::lround(f.top()));
    return QRect(left, top, static_cast<int>(std::lround(f.right())) - left,
                 static_cast<int>(std::lround(f.bottom())) - top);
}

void LayoutViewController::setHostnameOfDevice(const std::string& deviceID, const std::string& mac,
                                               live::QNTRStreamingView* view) {
    if (view == nullptr)
        return;
    const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(deviceID, mac);
    if (camera && camera->RefName)
        view->setBackgroundLabel(QString::fromStdString(*camera->RefName));
}

// ---- The 5 s snapshot cache ------------------------------------------------------------------

void LayoutViewController::storeSnapshotInBackground(const QImage& image, const std::string& key) {
    // The picture is in memory at once; the JPEG encoding and the write go to the worker.
    imageCache().storeImage(image, key, false);
    const std::filesystem::path path = imageCache().diskPathForKey(key);
    snapshotWriter_->start([image, path] { platform::ui::ImageCache::writeImageFile(image, path); });
}

void LayoutViewController::cacheSnapshot() {
    const auto tiles = rules::tilesOfPage(layoutSetting, currentPage(), numberOfCellsPerPage);
    for (std::size_t i = 0; i < tiles.size() && i < streamingViews.size(); ++i) {
        const auto& tile = tiles[i];
        if (!tile || streamingViews[i]->status() != 1)
            continue;
        const QImage picture = streamingViews[i]->snapshot();
        if (picture.isNull())
            continue;
        storeSnapshotInBackground(picture, rules::snapshotKey(*tile));
        reloadSnapshotOfViewCell(*tile);
    }
}

std::vector<platform::ui::ImageView*> LayoutViewController::picturesShowing(
    const livelayout::ViewCellSetting& tile) const {
    std::vector<platform::ui::ImageView*> pictures;
    if (!collectionView)
        return pictures;
    for (const IndexPath& path : collectionView->indexPathsForVisibleItems()) {
        if (selectedItemIndexPath && *selectedItemIndexPath == path)
            continue;
        auto* cell = layoutCellAt(path);
        if (cell != nullptr && cell->backgroundImage() != nullptr && cell->viewCellSetting() &&
            cell->viewCellSetting()->isEqualToViewCellSetting(tile))
            pictures.push_back(cell->backgroundImage());
    }
    return pictures;
}

void LayoutViewController::showConnecting(platform::ui::ImageView& picture) const {
    picture.setAnimationImages(art::connectingFrames(isPad()));
    picture.setAnimationDuration(platform::ui::Seconds(0.75));
    picture.startAnimating();
}

void LayoutViewController::reloadSnapshotOfViewCell(const livelayout::ViewCellSetting& tile) {
    const std::string key = rules::snapshotKey(tile);
    const bool snapshots = snapshotMode();
    for (platform::ui::ImageView* background : picturesShowing(tile)) {
        const QImage picture = imageCache().imageForKey(key);
        if (!picture.isNull())
            background->setImage(picture);
        if (snapshots) {
            background->stopAnimating();
            background->setAnimationImages({});
            if (picture.isNull())
                background->setImage(art::failure(isPad()));
        }
    }
}

// ---- Snapshot downloads ----------------------------------------------------------------------

void LayoutViewController::markDownloadEnded(const std::string& key) {
    if (const auto it = downloadsInFlight_.find(key); it != downloadsInFlight_.end())
        downloadsInFlight_.erase(it);
}

void LayoutViewController::downloadSnapshot() {
    devices::CameraCommander::sharedObject().cancel();
    // A cancelled download calls back no more.
    downloadsInFlight_.clear();
    for (const auto& tile : rules::tilesOfPage(layoutSetting, currentPage(), numberOfCellsPerPage)) {
        if (tile)
            downloadSnapshotOfViewCell(tile);
    }
}

void LayoutViewController::downloadSnapshotOfViewCell(const Tile& tile) { downloadSnapshotOfViewCell(tile, false); }

void LayoutViewController::downloadSnapshotOfViewCell(const Tile& tile, bool oldModel) {
    if (!tile)
        return;
    const SnapshotRequest request = SnapshotRequest::forTile(*tile, oldModel);
    // The callbacks run on the main queue; the screen may have gone by then.
    std::weak_ptr<std::uint64_t> alive = stepGeneration_;
    auto success = [this, alive, tile](const QImage& picture) {
        if (alive.expired())
            return;
        markDownloadEnded(rules::snapshotKey(*tile));
        imageCache().storeImage(picture, rules::snapshotKey(*tile), true);
        handleDownloadSnapshotOfViewCellDidCompleted(*tile);
    };
    auto failure = [this, alive, tile, request](long status, const std::string& error) {
        if (alive.expired())
            return;
        TidewellLog_Print("layoutscreen", QNTR::Log::kError, "Error: %s\nstatusCode %ld", error.c_str(), status);
        markDownloadEnded(rules::snapshotKey(*tile));
        handleDownloadSnapshotOfViewCellDidCompleted(*tile);
        if (request.retryAfterFailure(*tile))
            downloadSnapshotOfViewCell(tile, true);
    };
    auto& commander = devices::CameraCommander::sharedObject();
    switch (request.route) {
    case SnapshotRequest::Route::Server:
        markDownloadStarted(rules::snapshotKey(*tile));
        commander.downloadSnapshotFromServer(request.url, request.username, request.password, std::move(success),
                                             std::move(failure));
        break;
    case SnapshotRequest::Route::Camera:
        markDownloadStarted(rules::snapshotKey(*tile));
        commander.downloadSnapshotFromCamera(request.url, request.username, request.password, std::move(success),
                                             std::move(failure));
        devices::BatchCameraInfoCollector::sharedObject().collectCameraWithDeviceID(tile->deviceID.value_or(""));
        break;
    case SnapshotRequest::Route::None:
        break;
    }
    handleDownloadSnapshotOfViewCellWillStart(*tile);
}

void LayoutViewController::handleDownloadSnapshotOfViewCellWillStart(const livelayout::ViewCellSetting& tile) {
    // A cell with a cached picture keeps it during the download.
    if (!imageCache().imageForKey(rules::snapshotKey(tile)).isNull())
        return;
    for (platform::ui::ImageView* background : picturesShowing(tile))
        showConnecting(*background);
}

void LayoutViewController::handleDownloadSnapshotOfViewCellDidCompleted(const livelayout::ViewCellSetting& tile) {
    reloadSnapshotOfViewCell(tile);
}

}  // namespace livelayoutscreen
