// The user's preferences: small values under string keys, kept in an INI file under
// Paths::configDirectory() through QSettings.
//
// Values are those of the value model that a preference can hold: strings, integers, doubles,
// booleans, bytes, and arrays and dictionaries of those (Null inside them included). A key
// may hold any characters ("%@+CachedOrderedGroupItems", "a/b", "c\\d" are all distinct keys);
// it is escaped before QSettings sees it, so '/' and '\' never become groups. UTF-8 strings
// are kept readable in the file; every other value is kept as tagged bytes, so that an integer
// reads back as an integer and not as the text QSettings would make of it.
//
// Reading a key that is missing, holds another type or a value that cannot be decoded gives
// nothing. Each change is written to the file before set() or remove() returns (preferences
// change seldom, and none is lost to a crash); a write that fails is reported, while the value
// still reads back in this process. Every member may be called from any thread.
#pragma once

#include "platform/Value.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class QSettings;

namespace platform {

class UserDefaults {
public:
    // Defaults kept in `file`.
    explicit UserDefaults(const std::filesystem::path& file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process's defaults, in "<configDirectory>/defaults.ini", opened on first use.
    static UserDefaults& standard();
    // Writes the process's defaults out and forgets them, so the next standard() opens the file
    // under the configuration folder as it is then (for tests that move the folders).
    static void resetStandard();

    // The value, or nil when the key is missing or its value cannot be read.
    Value value(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;  // an integer only
    std::optional<double> doubleValue(std::string_view key) const;    // a double or an integer
    std::optional<bool> boolean(std::string_view key) const;          // a bool only
    std::optional<Bytes> bytes(std::string_view key) const;
    std::optional<Array> array(std::string_view key) const;
    std::optional<Dictionary> dictionary(std::string_view key) const;

    // Stores the value; a nil value removes the key. False for a value a preference cannot hold
    // (an object, anywhere inside) or an empty key (nothing stored), or when the file could not
    // be written.
    bool set(std::string_view key, const Value& value);
    // False when the file could not be written.
    bool remove(std::string_view key);
    bool contains(std::string_view key) const;

    // Writes pending changes and reads what another process wrote. False when the file could
    // not be written or read.
    bool synchronize();

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace platform
