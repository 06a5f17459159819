// Loading and saving one per-user store file for the device stores, with the one rule they
// share: a missing file is empty; a file that is there but cannot be read is not.
//
// A load decodes a file once and reuses what it decoded for as long as the file holds the same
// bytes under the same pass phrase; every save through these functions drops it. What a load
// returns is the caller's own: no record in it is shared with the cache or with another load.
#pragma once

#include "SaveLoadManager.h"
#include "platform/Value.h"

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace devices::storefile {

// The file's dictionary: empty for a missing file, nothing when it exists but cannot be read
// (or the name or the pass phrase is unusable).
std::optional<platform::Dictionary> load(const std::string& name, bool encrypt);
// Reads as empty whatever went wrong, for lookups.
platform::Dictionary loadOrEmpty(const std::string& name, bool encrypt);
bool save(const platform::Dictionary& content, const std::string& name, bool encrypt);

// Merges `facts` into the device's dictionary entry (a missing entry starts empty; given keys
// replace old values, other keys stay) and saves, all under the registry lock. False, with the
// file untouched, when it cannot be read; false when the write fails.
bool mergeEntry(const std::string& name, bool encrypt, const std::string& deviceID, const platform::Dictionary& facts);
// Loads, lets `change` edit the whole dictionary, and saves, under the registry lock, with the
// same failures as mergeEntry.
bool update(const std::string& name, bool encrypt, const std::function<void(platform::Dictionary&)>& change);

// One fact of a device's dictionary entry: nil when the file, the entry or the key is missing.
platform::Value factOf(const std::string& name, bool encrypt, const std::string& deviceID, std::string_view key);
std::optional<std::string> stringFactOf(const std::string& name, bool encrypt, const std::string& deviceID,
                                        std::string_view key);
// The file's string keys.
std::set<std::string> keysOf(const std::string& name, bool encrypt);

// The string form of a key, or nothing for an integer key.
const std::string* keyString(const platform::Key& key);

}  // namespace devices::storefile
