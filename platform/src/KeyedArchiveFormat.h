// What the keyed archiver and unarchiver share: the layout's fixed keys and class names, the
// escaping of record keys, and ownership of libplist nodes.
#pragma once

#include <plist/plist.h>

#include <memory>
#include <string>
#include <string_view>

namespace platform::archive {

inline constexpr std::string_view kArchiverName = "NSKeyedArchiver";
inline constexpr std::uint64_t kVersion = 100000;
inline constexpr const char* kArchiverKey = "$archiver";
inline constexpr const char* kVersionKey = "$version";
inline constexpr const char* kTopKey = "$top";
inline constexpr const char* kObjectsKey = "$objects";
inline constexpr const char* kClassKey = "$class";
inline constexpr const char* kClassNameKey = "$classname";
inline constexpr const char* kClassesKey = "$classes";
inline constexpr const char* kNullName = "$null";
inline constexpr const char* kKeysKey = "NS.keys";
inline constexpr const char* kObjectsListKey = "NS.objects";
inline constexpr const char* kStringKey = "NS.string";
inline constexpr const char* kDataKey = "NS.data";
inline constexpr std::string_view kRootKey = "root";

// A record's own key that begins with "$" gets one more "$" in front, so that it can never be
// taken for "$class" or another key of the layout.
inline std::string escapedKey(std::string_view key) {
    std::string out;
    if (!key.empty() && key.front() == '$')
        out.push_back('$');
    out.append(key);
    return out;
}

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
// A node (and everything below it) that no container owns yet.
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

}  // namespace platform::archive
