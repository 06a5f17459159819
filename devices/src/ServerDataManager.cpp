/*
 * Keeps facts about each device, such as names, ports and capabilities, in a per-user store file,
 * and decides from them whether a device can hold substations. Readers and writers go through
 * storefile with the device ID as key, and each writer passes just the facts it sets. The
 * substation answer comes from the capability list when there is one, otherwise from the model
 * name and an exclusion list. That list is either an override held in memory under its own lock or
 * the application's configuration.
 */
#include "ServerDataManager.h"

#include "AppState.h"
#include "StoreFile.h"
#include "platform/Config.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace devices {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr bool kEncrypted = false;

std::mutex exclusionsLock;
// Set by setSubstationModelExclusions; without it the application's configuration decides.
std::optional<ServerDataManager::SubstationModelExclusions>& exclusionsOverride() {
    static std::optional<ServerDataManager::SubstationModelExclusions> value;
    return value;
}

std::string lower(std::string_view text) { return appcore::AppState::lowercaseAscii(text); }

// A device without a stored model is allowed. Both sides are lowercased, so exclusions match in
// any ASCII case.
bool modelCanHoldSubstations(const std::optional<std::string>& model) {
    if (!model)
        return true;
    const std::string name = lower(*model);
    const auto excluded = ServerDataManager::substationModelExclusions();
    for (const auto& m : excluded.models)
        if (name == lower(m))
            return false;
    for (const auto& p : excluded.prefixes)
        if (name.starts_with(lower(p)))
            return false;
    return true;
}

}  // namespace

// Asked of AppState for each operation instead of being cached, as the name depends on the user.
std::string ServerDataManager::filename() { return appcore::AppState::shared().perUserName("ServerNameCollection"); }

std::optional<std::string> ServerDataManager::refNameForDeviceID(const std::string& deviceID) {
    return storefile::stringFactOf(filename(), kEncrypted, deviceID, "RefName");
}

std::optional<std::string> ServerDataManager::modelForDeviceID(const std::string& deviceID) {
    return storefile::stringFactOf(filename(), kEncrypted, deviceID, "Model");
}

std::optional<std::string> ServerDataManager::qntrModelForDeviceID(const std::string& deviceID) {
    return storefile::stringFactOf(filename(), kEncrypted, deviceID, "QNTRModel");
}

std::optional<std::string> ServerDataManager::versionForDeviceID(const std::string& deviceID) {
    return storefile::stringFactOf(filename(), kEncrypted, deviceID, "Version");
}

// A stored text is accepted as well as a number; a value that cannot be read as a number gives 0.
std::int64_t ServerDataManager::httpPortForDeviceID(const std::string& deviceID) {
    return integerValueOf(storefile::factOf(filename(), kEncrypted, deviceID, "HTTPPort"));
}

std::int64_t ServerDataManager::httpsPortForDeviceID(const std::string& deviceID) {
    return integerValueOf(storefile::factOf(filename(), kEncrypted, deviceID, "HTTPSPort"));
}

// Returns a copy, or nothing when the stored fact is not a dictionary.
std::optional<Dictionary> ServerDataManager::locationNamesForDeviceID(const std::string& deviceID) {
    const Value fact = storefile::factOf(filename(), kEncrypted, deviceID, "LocationNames");
    return fact.dictionary() ? std::optional<Dictionary>(*fact.dictionary()) : std::nullopt;
}

std::optional<Array> ServerDataManager::capArrayForDeviceID(const std::string& deviceID) {
    const Value fact = storefile::factOf(filename(), kEncrypted, deviceID, "CapArray");
    return fact.array() ? std::optional<Array>(*fact.array()) : std::nullopt;
}

// The list's length decides which element counts: from 7 elements on, index 6 must be 1; with 2 to
// 6, index 1 must be 2; a single element means no. So {0, 2} gives true, while seven elements with
// 2 at index 1 and 0 at index 6 give false. Only a missing or empty list falls back to the model.
bool ServerDataManager::isSupportSubstationForDeviceID(const std::string& deviceID) {
    const std::optional<Array> caps = capArrayForDeviceID(deviceID);
    const std::size_t n = caps ? caps->size() : 0;
    if (n >= 7)
        return integerValueOf((*caps)[6]) == 1;
    if (n >= 2)
        return integerValueOf((*caps)[1]) == 2;
    if (n == 1)
        return false;
    return modelCanHoldSubstations(modelForDeviceID(deviceID));
}

// Missing texts are stored as placeholders, so a later read finds "Unknown" as the model rather
// than none, and the exclusions are matched against that word.
bool ServerDataManager::addRefName(const std::optional<std::string>& refName, const std::optional<std::string>& model,
                                   const std::optional<std::string>& qntrModel, const std::string& deviceID) {
    return storefile::mergeEntry(filename(), kEncrypted, deviceID,
                                 Dictionary{{"RefName", Value(refName.value_or("Server"))},
                                            {"Model", Value(model.value_or("Unknown"))},
                                            {"QNTRModel", Value(qntrModel.value_or("Unknown"))}});
}

bool ServerDataManager::addVersion(const std::optional<std::string>& version, const std::string& deviceID) {
    return storefile::mergeEntry(filename(), kEncrypted, deviceID,
                                 Dictionary{{"Version", Value(version.value_or("Unknown"))}});
}

bool ServerDataManager::addHTTPPort(std::int64_t httpPort, std::int64_t httpsPort, const std::string& deviceID) {
    return storefile::mergeEntry(filename(), kEncrypted, deviceID,
                                 Dictionary{{"HTTPPort", Value(httpPort)}, {"HTTPSPort", Value(httpsPort)}});
}

bool ServerDataManager::addLocationNames(const Dictionary& locationNames, const std::string& deviceID) {
    return storefile::mergeEntry(filename(), kEncrypted, deviceID, Dictionary{{"LocationNames", Value(locationNames)}});
}

bool ServerDataManager::addCapArray(const Array& capArray, const std::string& deviceID) {
    return storefile::mergeEntry(filename(), kEncrypted, deviceID, Dictionary{{"CapArray", Value(capArray)}});
}

bool ServerDataManager::removeForDeviceID(const std::string& deviceID) {
    return storefile::update(filename(), kEncrypted, [&](Dictionary& content) { content.remove(deviceID); });
}

std::set<std::string> ServerDataManager::allDeviceIDs() { return storefile::keysOf(filename(), kEncrypted); }

// Replaces the configured exclusions entirely, even when the given value is empty, until
// useConfiguredSubstationModelExclusions is called.
void ServerDataManager::setSubstationModelExclusions(SubstationModelExclusions value) {
    std::lock_guard lock(exclusionsLock);
    exclusionsOverride() = std::move(value);
}

void ServerDataManager::useConfiguredSubstationModelExclusions() {
    std::lock_guard lock(exclusionsLock);
    exclusionsOverride().reset();
}

ServerDataManager::SubstationModelExclusions ServerDataManager::substationModelExclusions() {
    {
        // The override is copied out under the lock, and the block ends before the configuration
        // is read, so the lock is not held during that call.
        std::lock_guard lock(exclusionsLock);
        if (exclusionsOverride())
            return *exclusionsOverride();
    }
    return configuredExclusions(platform::Config::shared().list(platform::Config::kSubstationModelExclusions));
}

// An item ending in '*' becomes a prefix, others a whole model name: "AB-*" yields the prefix
// "AB-", "AB-1" a model.
ServerDataManager::SubstationModelExclusions ServerDataManager::configuredExclusions(
    const std::vector<std::string>& items) {
    SubstationModelExclusions result;
    for (const std::string& item : items) {
        // A lone "*" would leave an empty prefix, which matches every model; the empty test also
        // has to precede back().
        if (item.empty() || item == "*")
            continue;
        if (item.back() == '*')
            result.prefixes.push_back(item.substr(0, item.size() - 1));
        else
            result.models.push_back(item);
    }
    return result;
}

// Reads leading spaces, one sign and then digits, stopping at the first other character: " -12ab"
// gives -12 and "abc" gives 0.
std::int64_t ServerDataManager::integerValueOf(const Value& value) {
    if (const std::string* text = value.string()) {
        std::size_t i = 0;
        while (i < text->size() && (*text)[i] == ' ')
            ++i;
        bool negative = false;
        if (i < text->size() && ((*text)[i] == '-' || (*text)[i] == '+'))
            negative = (*text)[i++] == '-';
        std::int64_t result = 0;
        constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
        for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
            const int digit = (*text)[i] - '0';
            // Tested before multiplying, because signed overflow is undefined. At
            // 922337203685477580 a further digit 7 still fits, while 8 returns the limit for the
            // sign.
            if (result > (kMax - digit) / 10)
                return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
            result = result * 10 + digit;
        }
        return negative ? -result : result;
    }
    if (value.is<double>()) {
        const double d = *value.get_if<double>();
        // NaN is the one value unequal to itself; it has no integer form and reads as 0.
        if (!(d == d))
            return 0;
        // The bounds lie just inside the 64-bit range, since casting a double beyond it is
        // undefined. Between them the cast drops the fraction, so 2.9 gives 2.
        if (d >= 9.2e18)
            return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    return value.asInt64().value_or(0);
}

}  // namespace devices
