// The device facts of a playback start, read from the device stores: the device type and
// substation path from the stored connection record (none reads as a camera), the channel's
// recording location from the server's stored location names under the channel camera's name.
// A location dictionary that is not one of strings, or that has no entry for the name, gives
// no location, with one console line.
//
// Main thread only (the stores are).
#pragma once

#include "PlaybackAddress.h"
#include "PlaybackSession.h"

#include "platform/Value.h"

#include <optional>
#include <string>

namespace playback {

// The location under `cameraName` in a server's location dictionary; nothing (and a reason
// in `why`) when the value is missing or not a string.
std::optional<std::string> locationNameFor(const platform::Value& locations,
                                           const std::optional<std::string>& cameraName, std::string* why = nullptr);

RecordingSource recordingSourceFromStores(const PlaybackTile& tile);
bool useHTTPSFromStores(const PlaybackTile& tile);

}  // namespace playback
