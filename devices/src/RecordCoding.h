// Archive forms shared by the device records: optional strings and string arrays written as
// objects (nothing written as nil), read back with "unset" kept apart from "empty".
#pragma once

#include "platform/KeyedArchiver.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devices::coding {

using Strings = std::vector<std::string>;
using StringTable = std::vector<Strings>;

platform::Value toValue(const std::optional<Strings>& strings);
platform::Value toValue(const std::optional<StringTable>& table);

// Nothing when the key is missing (or holds nil or another type).
std::optional<std::string> decodeString(platform::KeyedUnarchiver& coder, std::string_view key);
// Nothing when the key is missing or holds no array; an element that is not a string reads as
// "" so that the others keep their positions.
std::optional<Strings> decodeStrings(platform::KeyedUnarchiver& coder, std::string_view key);
// As decodeStrings, one level deeper; an element that is not an array reads as an empty one.
std::optional<StringTable> decodeStringTable(platform::KeyedUnarchiver& coder, std::string_view key);

}  // namespace devices::coding
