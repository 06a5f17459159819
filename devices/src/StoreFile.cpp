#include "StoreFile.h"

#include "RegistryLock.h"

#include <cstdio>
#include <mutex>

namespace devices::storefile {

using livestore::SaveLoadManager;
using livestore::StoreStatus;

std::optional<platform::Dictionary> load(const std::string& name, bool encrypt) {
    platform::Dictionary content;
    const StoreStatus status = SaveLoadManager::loadPlistTo(content, name, encrypt);
    if (status == StoreStatus::Ok || status == StoreStatus::NoFile)
        return content;
    std::fprintf(stderr, "[devices] cannot read store \"%s\": %s\n", name.c_str(), livestore::toString(status));
    return std::nullopt;
}

platform::Dictionary loadOrEmpty(const std::string& name, bool encrypt) {
    auto content = load(name, encrypt);
    return content ? std::move(*content) : platform::Dictionary{};
}

bool save(const platform::Dictionary& content, const std::string& name, bool encrypt) {
    return SaveLoadManager::savePlistFrom(content, name, encrypt) == StoreStatus::Ok;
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

const std::string* keyString(const platform::Key& key) {
    return std::get_if<std::string>(&key);
}

} // namespace devices::storefile
