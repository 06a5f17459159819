/*
 * Keeps settings in memory as entries of a key, its values and a flag that marks lists. Loading an
 * INI file replaces all entries at once; the getters return copies and the setters change memory
 * only, so a later load drops what they set. One mutex guards the entries.
 */
#include "platform/Config.h"

#include "platform/Paths.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace platform {

Config& Config::shared() {
    // Built once, on first use, and never deleted, so it stays usable while the process exits. A
    // failed load leaves it empty.
    static Config* config = [] {
        auto* loaded = new Config;
        loaded->load(file());
        return loaded;
    }();
    return *config;
}

std::filesystem::path Config::file() { return Paths::configDirectory() / "config.ini"; }

bool Config::load(const std::filesystem::path& path) {
    std::vector<Entry> entries;
    std::error_code error;
    // A missing file sets no error, so load() then succeeds with no entries. An unreadable file
    // also empties the entries, but returns false.
    const bool exists = std::filesystem::exists(path, error);
    bool ok = !error;
    if (ok && exists) {
        // QSettings reads what it cannot open as an empty file; tell that apart.
        ok = std::filesystem::is_regular_file(path, error) && std::ifstream(path).good();
    }
    if (ok && exists) {
        QSettings settings(QString::fromStdString(path.string()), QSettings::IniFormat);
        ok = settings.status() == QSettings::NoError;
        if (ok) {
            const QStringList keys = settings.allKeys();
            for (const QString& key : keys) {
                const QVariant value = settings.value(key);
                Entry entry;
                entry.key = key.toStdString();
                // QSettings splits an unquoted value at its commas: a, b arrives as a list of two,
                // while "a, b" in quotes stays one string.
                if (value.typeId() == QMetaType::QStringList) {
                    entry.isList = true;
                    for (const QString& item : value.toStringList())
                        entry.values.push_back(item.toStdString());
                } else {
                    entry.values.push_back(value.toString().toStdString());
                }
                entries.push_back(std::move(entry));
            }
        }
    }
    // The file is read before the lock is taken, so other threads are not held up by it and see
    // either the old entries or the new.
    std::lock_guard lock(mutex_);
    entries_ = ok ? std::move(entries) : std::vector<Entry>{};
    return ok;
}

void Config::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// The caller must hold mutex_ and be done with the pointer before entries_ changes.
const Config::Entry* Config::find(std::string_view key) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    return it == entries_.end() ? nullptr : &*it;
}

std::optional<std::string> Config::string(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = find(key);
    // A list gives nothing here, even with one value, whereas a plain empty value gives an empty
    // string.
    if (entry == nullptr || entry->isList || entry->values.empty())
        return std::nullopt;
    return entry->values.front();
}

std::vector<std::string> Config::list(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = find(key);
    if (entry == nullptr)
        return {};
    // An empty single value ("key =") is an empty list.
    if (!entry->isList && entry->values.size() == 1 && entry->values.front().empty())
        return {};
    return entry->values;
}

void Config::set(std::string_view key, std::string value) {
    std::lock_guard lock(mutex_);
    // Erasing before adding keeps one entry per key; find() returns the first match, so an older
    // one would hide the new value.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; }),
                   entries_.end());
    entries_.push_back(Entry{std::string(key), {std::move(value)}, false});
}

void Config::setList(std::string_view key, std::vector<std::string> values) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; }),
                   entries_.end());
    // The list flag makes list() return the values as given, even a single empty string, which a
    // plain entry would turn into no values.
    entries_.push_back(Entry{std::string(key), std::move(values), true});
}

void Config::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; }),
                   entries_.end());
}

}  // namespace platform
