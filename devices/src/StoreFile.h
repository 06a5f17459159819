// Loading and saving one per-user store file for the device stores, with the one rule they
// share: a missing file is empty; a file that is there but cannot be read is not.
#pragma once

#include "SaveLoadManager.h"
#include "platform/Value.h"

#include <optional>
#include <string>

namespace devices::storefile {

// The file's dictionary: empty for a missing file, nothing when it exists but cannot be read
// (or the name or the pass phrase is unusable).
std::optional<platform::Dictionary> load(const std::string& name, bool encrypt);
// Reads as empty whatever went wrong, for lookups.
platform::Dictionary loadOrEmpty(const std::string& name, bool encrypt);
bool save(const platform::Dictionary& content, const std::string& name, bool encrypt);

// The string form of a key, or nothing for an integer key.
const std::string* keyString(const platform::Key& key);

} // namespace devices::storefile
