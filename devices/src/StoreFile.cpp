#include "StoreFile.h"

#include <cstdio>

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

const std::string* keyString(const platform::Key& key) {
    return std::get_if<std::string>(&key);
}

} // namespace devices::storefile
