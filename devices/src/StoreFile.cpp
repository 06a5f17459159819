#include "StoreFile.h"

#include "TidewellLog.h"
#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "RegistryLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

namespace devices::storefile {

using livestore::SaveLoadManager;
using livestore::StoreStatus;
using platform::Dictionary;
using platform::Value;

namespace {

// The decoded content of the store files, so that a lookup on the main thread does not decrypt
// and decode a whole file each time. An entry is used only while the file holds exactly the bytes
// it was decoded from, under the same pass phrase, so a file changed behind the store's back (by
// hand, by another process, or by a test) is read anew. Every save through the store drops the
// file's entry, and a load that overlapped a save does not store what it read.
//
// Records are objects shared by pointer: what goes into an entry and what comes out of it is a
// copy, so a caller that changes a record it was given changes neither the cache nor the file.
struct CacheEntry {
    bool encrypt = false;
    std::string passPhrase;
    std::string fileBytes;
    Dictionary content;
};

std::mutex cacheMutex;                           // guards the two below
std::map<std::string, CacheEntry> cacheEntries;  // by file path
std::uint64_t saveCount = 0;                     // saves begun or ended through the store

constexpr std::size_t kMaxCacheEntries = 16;  // a few files per user; a user switch starts afresh

// The file's bytes, or nothing when it cannot be read. One allocation of the file's size: the
// connection file of a few hundred devices is large enough for a growing buffer to cost more
// than the lookup it serves.
std::optional<std::string> bytesOf(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size >= 0) {
        bytes.emplace(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        char extra = 0;
        // Shorter or longer than it said: it is being written; read it as changed.
        if (done != bytes->size() || ::read(fd, &extra, 1) != 0)
            bytes.reset();
    }
    ::close(fd);
    return bytes;
}

// A copy that shares no record with `value`; nothing when it holds an object of a kind the
// stores do not keep (such content is not cached).
std::optional<Value> detached(const Value& value) {
    if (const Dictionary* dictionary = value.dictionary()) {
        Dictionary copy;
        for (const auto& [key, item] : *dictionary) {
            auto itemCopy = detached(item);
            if (!itemCopy)
                return std::nullopt;
            copy.set(key, std::move(*itemCopy));
        }
        return Value(std::move(copy));
    }
    if (const platform::Array* array = value.array()) {
        platform::Array copy;
        copy.reserve(array->size());
        for (const Value& item : *array) {
            auto itemCopy = detached(item);
            if (!itemCopy)
                return std::nullopt;
            copy.push_back(std::move(*itemCopy));
        }
        return Value(std::move(copy));
    }
    if (const auto* object = value.get_if<std::shared_ptr<platform::Object>>()) {
        if (!*object)
            return value;
        if (auto camera = value.object<CameraInfo>())
            return Value(camera->copy());
        if (auto connection = value.object<ConnectionInfo>())
            return Value(connection->copy());
        return std::nullopt;
    }
    return value;
}

std::optional<Dictionary> detached(const Dictionary& content) {
    auto copy = detached(Value(content));
    if (!copy)
        return std::nullopt;
    return std::move(*copy->get_if<Dictionary>());
}

std::string passPhraseFor(bool encrypt) { return encrypt ? appcore::AppState::shared().encryptKey() : std::string{}; }

// A copy of the cached content when the file still holds the bytes it was decoded from.
std::optional<Dictionary> cachedContent(const std::string& path, const std::string& fileBytes, bool encrypt,
                                        const std::string& passPhrase) {
    std::lock_guard lock(cacheMutex);
    const auto entry = cacheEntries.find(path);
    if (entry == cacheEntries.end() || entry->second.encrypt != encrypt || entry->second.passPhrase != passPhrase ||
        entry->second.fileBytes != fileBytes)
        return std::nullopt;
    return detached(entry->second.content);
}

void forgetSaved(const std::string& name) {
    const auto path = SaveLoadManager::pathForFileName(name);
    std::lock_guard lock(cacheMutex);
    ++saveCount;
    if (path)
        cacheEntries.erase(path->string());
}

}  // namespace

std::optional<Dictionary> load(const std::string& name, bool encrypt) {
    // The stores hold device records: a process that reads one before anything else registered
    // their decoders (the application at launch) must still read them.
    static std::once_flag registered;
    std::call_once(registered, [] { registerDeviceRecordClasses(); });
    const auto path = SaveLoadManager::pathForFileName(name);
    const std::string passPhrase = passPhraseFor(encrypt);
    std::uint64_t savesBefore = 0;
    {
        std::lock_guard lock(cacheMutex);
        savesBefore = saveCount;
    }
    const std::optional<std::string> bytesBefore = path ? bytesOf(*path) : std::nullopt;
    if (bytesBefore) {
        if (auto cached = cachedContent(path->string(), *bytesBefore, encrypt, passPhrase))
            return cached;
    }

    Dictionary content;
    const StoreStatus status = SaveLoadManager::loadPlistTo(content, name, encrypt);
    if (status == StoreStatus::NoFile)
        return content;
    if (status != StoreStatus::Ok) {
        TidewellLog_Print("devices", QNTR::Log::kError, "[devices] cannot read store \"%s\": %s", name.c_str(),
                          livestore::toString(status));
        return std::nullopt;
    }
    // Kept only when nothing changed the file while it was read: the same bytes after as before,
    // and no save through the store in between.
    if (bytesBefore && bytesOf(*path) == bytesBefore) {
        if (auto copy = detached(content)) {
            std::lock_guard lock(cacheMutex);
            if (saveCount == savesBefore && passPhraseFor(encrypt) == passPhrase) {
                if (cacheEntries.size() >= kMaxCacheEntries)
                    cacheEntries.clear();
                cacheEntries[path->string()] = CacheEntry{encrypt, passPhrase, *bytesBefore, std::move(*copy)};
            }
        }
    }
    return content;
}

platform::Dictionary loadOrEmpty(const std::string& name, bool encrypt) {
    auto content = load(name, encrypt);
    return content ? std::move(*content) : platform::Dictionary{};
}

bool save(const platform::Dictionary& content, const std::string& name, bool encrypt) {
    // Dropped before and after: a load that overlaps the save keeps nothing it read.
    forgetSaved(name);
    const bool saved = SaveLoadManager::savePlistFrom(content, name, encrypt) == StoreStatus::Ok;
    forgetSaved(name);
    return saved;
}

bool mergeEntry(const std::string& name, bool encrypt, const std::string& deviceID, const platform::Dictionary& facts) {
    return update(name, encrypt, [&](platform::Dictionary& content) {
        const platform::Value* old = content.find(std::string_view(deviceID));
        platform::Dictionary entry = old && old->dictionary() ? *old->dictionary() : platform::Dictionary{};
        entry.merge(facts);
        content.set(deviceID, platform::Value(std::move(entry)));
    });
}

bool update(const std::string& name, bool encrypt, const std::function<void(platform::Dictionary&)>& change) {
    std::lock_guard lock(registryLock());
    auto content = load(name, encrypt);
    if (!content)
        return false;
    change(*content);
    return save(*content, name, encrypt);
}

platform::Value factOf(const std::string& name, bool encrypt, const std::string& deviceID, std::string_view key) {
    std::lock_guard lock(registryLock());
    const platform::Dictionary content = loadOrEmpty(name, encrypt);
    const platform::Value* entry = content.find(std::string_view(deviceID));
    const platform::Dictionary* facts = entry ? entry->dictionary() : nullptr;
    const platform::Value* fact = facts ? facts->find(key) : nullptr;
    return fact ? *fact : platform::Value{};
}

std::optional<std::string> stringFactOf(const std::string& name, bool encrypt, const std::string& deviceID,
                                        std::string_view key) {
    const platform::Value fact = factOf(name, encrypt, deviceID, key);
    return fact.string() ? std::optional<std::string>(*fact.string()) : std::nullopt;
}

std::set<std::string> keysOf(const std::string& name, bool encrypt) {
    std::lock_guard lock(registryLock());
    std::set<std::string> keys;
    for (const auto& [key, value] : loadOrEmpty(name, encrypt))
        if (const std::string* text = keyString(key))
            keys.insert(*text);
    return keys;
}

const std::string* keyString(const platform::Key& key) { return std::get_if<std::string>(&key); }

}  // namespace devices::storefile
