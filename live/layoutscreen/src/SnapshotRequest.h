// One tile's snapshot download in snapshot mode: the URL (the current models' "video.jpg" with
// the channel in the "viewer" folder, or the older models' plain "video.jpg"), the credentials
// and the route (a camera request, which also asks the collector for the camera's information,
// or a request through a TAVU server), and what follows a failure: one retry on the older path
// after a current-model failure, nothing after an older-model one.
//
// Built from the device stores; no window. Main thread only.
#pragma once

#include "ViewCellSetting.h"

#include <optional>
#include <string>

namespace livelayoutscreen {

struct SnapshotRequest {
    enum class Route {
        None,    // a device of another type: nothing is sent
        Camera,  // straight to the camera
        Server,  // through a TAVU server
    };

    Route route = Route::None;
    bool oldModel = false;
    std::string url;
    std::string username;
    std::string password;

    // The request for the tile; a device without a record goes as a camera (and fails there).
    static SnapshotRequest forTile(const livelayout::ViewCellSetting& tile, bool oldModel);
    // The request that follows this one's failure: the older path once, then nothing.
    std::optional<SnapshotRequest> retryAfterFailure(const livelayout::ViewCellSetting& tile) const;
};

}  // namespace livelayoutscreen
