#include "DeviceTLSPolicy.h"

#include "AppState.h"
#include "ConnectionInfoManager.h"
#include "RegistryLock.h"
#include "StoreFile.h"
#include "TLSPinCheck.h"
#include "TLSPinStore.h"
#include "TidewellLog.h"

#include <openssl/x509.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace devices {

namespace {

using platform::Dictionary;
using platform::Value;
using Lock = std::lock_guard<std::recursive_mutex>;

constexpr bool kPinsEncrypted = true;
constexpr const char* kHostKey = "Host";
constexpr const char* kPortKey = "Port";
constexpr const char* kDigestKey = "SHA256";

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

struct StoredPin {
    std::string host;  // lower case, as the library keeps it
    std::uint16_t port = 0;
    std::string sha256Hex;
    friend bool operator==(const StoredPin&, const StoredPin&) = default;
};
using PinKey = std::pair<std::string, std::uint16_t>;

// The pins this process put into the library for the current user (loaded or kept), so that the
// next user's load takes them out again. Guarded by the registry lock.
std::set<PinKey> loadedPins;

// Where each cloud device was last tried in this run (the place's device), so that a first
// certificate met there is kept under the device's ID. Guarded by the registry lock.
std::map<PinKey, std::string> cloudPlaces;

constexpr const char* kCloudLostKey = ".lost";

std::optional<std::uint16_t> portOf(std::int64_t port) {
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// The record's host (lower case) and port, when it has a usable pair.
std::optional<PinKey> pinKeyOf(const ConnectionInfo& record) {
    const std::optional<std::uint16_t> port = portOf(record.port);
    if (!record.IP || record.IP->empty() || !port)
        return std::nullopt;
    return PinKey{appcore::AppState::lowercaseAscii(*record.IP), *port};
}

// The well-formed pins of a device's entry; anything else in it is skipped (a hand-edited or
// damaged entry pins nothing rather than something wrong).
std::vector<StoredPin> pinsOf(const Value* entry) {
    std::vector<StoredPin> pins;
    const platform::Array* array = entry != nullptr ? entry->array() : nullptr;
    if (array == nullptr)
        return pins;
    for (const Value& item : *array) {
        const Dictionary* d = item.dictionary();
        if (d == nullptr)
            continue;
        const Value* host = d->find(kHostKey);
        const Value* port = d->find(kPortKey);
        const Value* digest = d->find(kDigestKey);
        const std::optional<std::string> hostText = host ? host->asString() : std::nullopt;
        const std::optional<std::uint16_t> portNumber =
            port && port->asInt64() ? portOf(*port->asInt64()) : std::nullopt;
        const std::optional<std::string> digestText = digest ? digest->asString() : std::nullopt;
        if (!hostText || hostText->empty() || !portNumber || !digestText ||
            digestText->size() != QNTR::TLSPinStore::kDigestHexLength)
            continue;
        pins.push_back(StoredPin{appcore::AppState::lowercaseAscii(*hostText), *portNumber,
                                 appcore::AppState::lowercaseAscii(*digestText)});
    }
    return pins;
}

// 64 lower-case hexadecimal digits.
bool isDigest(const std::string& text) {
    return text.size() == QNTR::TLSPinStore::kDigestHexLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

Value entryOf(const std::vector<StoredPin>& pins) {
    platform::Array array;
    for (const StoredPin& pin : pins) {
        Dictionary d;
        d.set(std::string(kHostKey), Value(pin.host));
        d.set(std::string(kPortKey), Value(static_cast<long long>(pin.port)));
        d.set(std::string(kDigestKey), Value(pin.sha256Hex));
        array.push_back(Value(std::move(d)));
    }
    return Value(std::move(array));
}

// Calls fn(deviceID, record) for each record of a connection file's content.
template <class F>
void eachPinOwnerRecord(const Dictionary& records, F&& fn) {
    for (const auto& [key, value] : records) {
        const std::string* id = storefile::keyString(key);
        const auto record = value.template object<ConnectionInfo>();
        if (id != nullptr && record)
            fn(*id, *record);
    }
}

std::optional<Dictionary> loadRecords(const std::string& name) { return storefile::load(name, kPinsEncrypted); }

bool samePlace(const ConnectionInfo& a, const ConnectionInfo& b) {
    const std::optional<PinKey> keyA = pinKeyOf(a);
    return keyA && keyA == pinKeyOf(b);
}

bool isPinned(const ConnectionInfo& record) { return record.certificateSHA256 && isDigest(*record.certificateSHA256); }

// Sets the digest into every record of the file at host and port that `wanted` accepts, and saves
// the file when one changed. Nothing when the file cannot be read; false when a save failed.
template <class Wanted>
bool setPinOfPlace(const std::string& fileName, const PinKey& key, const std::string& digest, Wanted&& wanted,
                   bool* found = nullptr) {
    std::optional<Dictionary> records = loadRecords(fileName);
    if (!records)
        return false;
    bool changed = false;
    for (auto& [k, value] : *records) {
        const auto stored = value.template object<ConnectionInfo>();
        const std::string* id = storefile::keyString(k);
        if (!stored || id == nullptr || pinKeyOf(*stored) != key)
            continue;
        if (found != nullptr)
            *found = true;
        if (!wanted(*id, *stored) || stored->certificateSHA256 == digest)
            continue;
        auto record = stored->copy();
        record->certificateSHA256 = digest;
        value = Value(std::move(record));
        changed = true;
    }
    return !changed || storefile::save(*records, fileName, kPinsEncrypted);
}

// The cloud devices' pins: nothing when the store cannot be read, with the lost flag set when it
// is gone although it was written (and then written anew with the flag, so that it stays).
std::optional<Dictionary> loadCloudPins(bool* toldLost = nullptr) {
    Dictionary pins;
    const std::string name = cloudPinFilename();
    const livestore::StoreStatus status = livestore::SaveLoadManager::loadPlistTo(pins, name, kPinsEncrypted);
    if (status == livestore::StoreStatus::NoFile && livestore::SaveLoadManager::hasNote(name)) {
        pins.set(std::string(kCloudLostKey), Value(true));
        storefile::save(pins, name, kPinsEncrypted);
        if (toldLost != nullptr)
            *toldLost = true;
        return pins;
    }
    if (status != livestore::StoreStatus::Ok && status != livestore::StoreStatus::NoFile)
        return std::nullopt;
    return pins;
}

// A new pin at a cloud device's place: kept under its ID unless it has one.
bool keepCloudPin(const std::string& deviceID, const std::string& digest) {
    return storefile::update(cloudPinFilename(), kPinsEncrypted, [&](Dictionary& pins) {
        const Value* kept = pins.find(std::string_view(deviceID));
        const std::optional<std::string> text = kept != nullptr ? kept->asString() : std::nullopt;
        if (!text || !isDigest(*text))
            pins.set(deviceID, Value(digest));
    });
}

// A new pin of the library: kept in every stored record at its host and port that trusted no
// certificate yet, in the registry and in the favourites' copies alike, under the registry lock
// so that it never races a change of the records.
void keepNewPin(const QNTR::TLSPinStore::Check& check) {
    if (check.verdict != QNTR::TLSPinStore::Verdict::kPinned)
        return;
    Lock lock(registryLock());
    const PinKey key{check.host, check.port};
    const auto unpinned = [](const std::string&, const ConnectionInfo& record) { return !isPinned(record); };
    bool found = false;
    // Each file on its own: one that cannot be read does not keep the pin from the other.
    const bool keptInRegistry =
        setPinOfPlace(ConnectionInfoManager::filename(), key, check.sha256Hex, unpinned, &found);
    const bool keptInFavorites =
        setPinOfPlace(ConnectionInfoManager::favoriteFilename(), key, check.sha256Hex, unpinned, &found);
    bool kept = keptInRegistry && keptInFavorites;
    if (const auto cloud = cloudPlaces.find(key); !found && cloud != cloudPlaces.end()) {
        found = true;
        kept = keepCloudPin(cloud->second, check.sha256Hex);
    }
    if (found)
        loadedPins.insert(key);
    if (found && !kept)
        TidewellLog_Print("devices", QNTR::Log::kError,
                          "devices: the certificate pin of %s:%u could not be kept; it holds until the program ends",
                          check.host.c_str(), static_cast<unsigned>(check.port));
}

void listenForNewPins() {
    static std::once_flag once;
    std::call_once(once, [] { QNTR::TLSPinStore::instance().setCheckListener(keepNewPin); });
}

// Gives every record without a pin state its pin from the older pin store (or "" when that store
// has none for its host and port), noting its device in `moved`. With `lost` (that store is gone
// or cannot be read although the store says it was written: its note stays when a file is cut,
// set aside or deleted) an HTTPS record without its pin refuses every certificate until the user
// trusts one, instead of trusting whatever answers first. Returns how many records that is.
std::size_t migrate(Dictionary& records, const std::optional<Dictionary>& legacy, bool lost,
                    std::set<std::string>& moved) {
    std::size_t refusing = 0;
    for (auto& [k, value] : records) {
        const auto stored = value.template object<ConnectionInfo>();
        const std::string* id = storefile::keyString(k);
        if (!stored || id == nullptr || stored->certificateSHA256)
            continue;
        auto record = stored->copy();
        record->certificateSHA256 = "";
        const std::optional<PinKey> key = pinKeyOf(*record);
        if (legacy && key) {
            for (const StoredPin& pin : pinsOf(legacy->find(std::string_view(*id))))
                if (pin.host == key->first && pin.port == key->second)
                    record->certificateSHA256 = pin.sha256Hex;
        }
        if (lost && record->useHTTPS && !isPinned(*record)) {
            record->certificateSHA256 = ConnectionInfo::kRefuseEveryCertificate;
            ++refusing;
        }
        moved.insert(*id);
        value = Value(std::move(record));
    }
    return refusing;
}

}  // namespace

platform::URLTrustVerdict decideDeviceTrust(const platform::URLTrustQuery& query) {
    if (query.chainDer.empty() || query.chainDer.front().empty())
        return platform::URLTrustVerdict::refuse;
    const platform::Bytes& der = query.chainDer.front();
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate)
        return platform::URLTrustVerdict::refuse;
    // The library's own digest, so that the socket layer and the URL session pin alike.
    const std::string digest = QNTR::certificateSha256(certificate.get());
    if (digest.empty())
        return platform::URLTrustVerdict::refuse;
    bool repeated = false;
    switch (QNTR::TLSPinStore::instance().checkOrPin(query.host, query.port, digest, &repeated)) {
    case QNTR::TLSPinStore::Verdict::kPinned:
    case QNTR::TLSPinStore::Verdict::kMatched:
        return platform::URLTrustVerdict::accept;
    case QNTR::TLSPinStore::Verdict::kChanged:
        // Said once for each certificate refused, whichever client met it first (the streaming
        // library shares the record); the request itself fails without another line.
        if (!repeated)
            TidewellLog_Print("devices", QNTR::Log::kError,
                              "devices: certificate of %s:%u differs from the pinned one (sha256 %s); refused",
                              query.host.c_str(), static_cast<unsigned>(query.port), digest.c_str());
        return platform::URLTrustVerdict::certificateChanged;
    }
    return platform::URLTrustVerdict::refuse;
}

platform::URLTLSPolicy deviceTLSPolicy() {
    platform::URLTLSPolicy policy;
    policy.trust = decideDeviceTrust;
    return policy;
}

std::string devicePinFilename() { return appcore::AppState::shared().perUserName("TLSPinCollection"); }

bool loadDevicePins(std::size_t* lostPins) {
    listenForNewPins();
    Lock lock(registryLock());
    if (lostPins != nullptr)
        *lostPins = 0;
    std::optional<Dictionary> main = loadRecords(ConnectionInfoManager::filename());
    std::optional<Dictionary> favorites = loadRecords(ConnectionInfoManager::favoriteFilename());
    if (!main && !favorites) {
        TidewellLog_Print("devices", QNTR::Log::kError,
                          "devices: the device records of user \"%s\" could not be read; the certificate pins stay as "
                          "they were",
                          appcore::AppState::shared().currentUser().c_str());
        return false;
    }
    // One file that cannot be read: the other's records may still be used (a favourite's copy
    // stands in for a registry record), so their pins are loaded; the unreadable one is left as
    // it is.
    const bool bothRead = main && favorites;
    if (!bothRead)
        TidewellLog_Print("devices", QNTR::Log::kError,
                          "devices: a device record file of user \"%s\" could not be read; the pins of the other "
                          "are loaded",
                          appcore::AppState::shared().currentUser().c_str());
    const bool mainRead = main.has_value();
    const bool favoritesRead = favorites.has_value();
    if (!main)
        main.emplace();
    if (!favorites)
        favorites.emplace();

    // Records written before they kept their pin take it from the older store, once.
    const auto needsMigration = [](const Dictionary& records) {
        bool any = false;
        eachPinOwnerRecord(
            records, [&](const std::string&, const ConnectionInfo& record) { any = any || !record.certificateSHA256; });
        return any;
    };
    if (needsMigration(*main) || needsMigration(*favorites)) {
        Dictionary legacyContent;
        const livestore::StoreStatus legacyStatus =
            livestore::SaveLoadManager::loadPlistTo(legacyContent, devicePinFilename(), kPinsEncrypted);
        std::optional<Dictionary> legacy;
        if (legacyStatus == livestore::StoreStatus::Ok || legacyStatus == livestore::StoreStatus::NoFile)
            legacy = std::move(legacyContent);
        const bool legacyLost = legacyStatus == livestore::StoreStatus::Unreadable ||
                                (legacyStatus == livestore::StoreStatus::NoFile &&
                                 livestore::SaveLoadManager::hasNote(devicePinFilename()));
        std::set<std::string> moved;
        const bool mainChanged = mainRead && needsMigration(*main);
        const bool favoritesChanged = favoritesRead && needsMigration(*favorites);
        const std::size_t lost =
            migrate(*main, legacy, legacyLost, moved) + migrate(*favorites, legacy, legacyLost, moved);
        const bool saved =
            (!mainChanged || storefile::save(*main, ConnectionInfoManager::filename(), kPinsEncrypted)) &&
            (!favoritesChanged ||
             storefile::save(*favorites, ConnectionInfoManager::favoriteFilename(), kPinsEncrypted));
        if (!saved) {
            TidewellLog_Print("devices", QNTR::Log::kError,
                              "devices: the certificate pins could not be moved into the device records; they hold "
                              "until the program ends");
        } else if (legacyStatus == livestore::StoreStatus::Ok && bothRead) {
            // The older store keeps only what no record took.
            Dictionary rest = *legacy;
            bool changed = false;
            for (const std::string& id : moved)
                changed = rest.remove(id) || changed;
            if (changed)
                storefile::save(rest, devicePinFilename(), kPinsEncrypted);
        }
        if (lost > 0)
            TidewellLog_Print("devices", QNTR::Log::kError,
                              "devices: the certificate pins of user \"%s\" were lost; %zu device record(s) over HTTPS "
                              "trust no certificate until the user trusts one",
                              appcore::AppState::shared().currentUser().c_str(), lost);
        if (lostPins != nullptr)
            *lostPins = lost;
    }

    // The cloud devices' store: a loss found now is told with the others.
    bool cloudLost = false;
    loadCloudPins(&cloudLost);
    if (cloudLost) {
        TidewellLog_Print("devices", QNTR::Log::kError,
                          "devices: the certificate pins of the cloud devices of user \"%s\" were lost; they trust no "
                          "certificate until the user trusts one",
                          appcore::AppState::shared().currentUser().c_str());
        if (lostPins != nullptr)
            ++*lostPins;
    }
    cloudPlaces.clear();

    // The pins of the records' places; a place with a real pin and a lost one keeps the real one.
    std::map<PinKey, std::string> wanted;
    const auto collect = [&](const std::string&, const ConnectionInfo& record) {
        const std::optional<PinKey> key = pinKeyOf(record);
        if (!key || !isPinned(record))
            return;
        auto [at, added] = wanted.emplace(*key, *record.certificateSHA256);
        if (!added && at->second == ConnectionInfo::kRefuseEveryCertificate)
            at->second = *record.certificateSHA256;
    };
    eachPinOwnerRecord(*main, collect);
    eachPinOwnerRecord(*favorites, collect);

    QNTR::TLSPinStore& store = QNTR::TLSPinStore::instance();
    for (const auto& [host, port] : loadedPins)
        store.remove(host, port);
    loadedPins.clear();
    for (const auto& [key, digest] : wanted) {
        if (store.pin(key.first, key.second, digest))
            loadedPins.insert(key);
    }
    return bothRead;
}

void carryCertificatePin(ConnectionInfo& record, const ConnectionInfo* stored) {
    if (stored != nullptr && samePlace(record, *stored)) {
        record.certificateSHA256 = stored->certificateSHA256;
        return;
    }
    record.certificateSHA256 = "";
    if (const std::optional<PinKey> key = pinKeyOf(record))
        if (const auto digest = QNTR::TLSPinStore::instance().find(key->first, key->second))
            record.certificateSHA256 = *digest;
}

void applyCertificatePin(const ConnectionInfo& record) {
    const std::optional<PinKey> key = pinKeyOf(record);
    if (!key || !isPinned(record))
        return;
    Lock lock(registryLock());
    QNTR::TLSPinStore& store = QNTR::TLSPinStore::instance();
    const std::optional<std::string> current = store.find(key->first, key->second);
    if (current == record.certificateSHA256 ||
        (!current && store.pin(key->first, key->second, *record.certificateSHA256)))
        loadedPins.insert(*key);
}

bool forgetDevicePins(const std::vector<std::pair<std::string, std::shared_ptr<ConnectionInfo>>>& removed) {
    if (removed.empty())
        return true;
    Lock lock(registryLock());
    // The library forgets a removed device's pin unless another record is at the same place: the
    // user asked for the device to go, and a device added again is pinned afresh.
    std::set<PinKey> remaining;
    eachPinOwnerRecord(storefile::loadOrEmpty(ConnectionInfoManager::filename(), kPinsEncrypted),
                       [&](const std::string&, const ConnectionInfo& record) {
                           if (const auto key = pinKeyOf(record))
                               remaining.insert(*key);
                       });
    for (const auto& entry : removed) {
        const std::optional<PinKey> key = entry.second ? pinKeyOf(*entry.second) : std::nullopt;
        if (!key || remaining.contains(*key))
            continue;
        QNTR::TLSPinStore::instance().remove(key->first, key->second);
        loadedPins.erase(*key);
    }
    return true;
}

std::string cloudPinFilename() { return appcore::AppState::shared().perUserName("CloudTLSPinCollection"); }

void pinCloudDeviceRoute(const std::string& deviceID, const std::string& host, int port) {
    const std::optional<std::uint16_t> number = portOf(port);
    if (deviceID.empty() || host.empty() || !number || appcore::AppState::shared().encryptKey().empty())
        return;
    listenForNewPins();
    Lock lock(registryLock());
    const PinKey key{appcore::AppState::lowercaseAscii(host), *number};
    std::string digest;
    const std::optional<Dictionary> pins = loadCloudPins();
    if (!pins) {
        digest = ConnectionInfo::kRefuseEveryCertificate;
    } else if (const Value* kept = pins->find(std::string_view(deviceID));
               kept && kept->asString() && isDigest(*kept->asString())) {
        digest = *kept->asString();
    } else if (pins->contains(kCloudLostKey)) {
        digest = ConnectionInfo::kRefuseEveryCertificate;
    }
    cloudPlaces[key] = deviceID;
    QNTR::TLSPinStore& store = QNTR::TLSPinStore::instance();
    if (!digest.empty()) {
        if (store.pin(key.first, key.second, digest))
            loadedPins.insert(key);
        return;
    }
    // No pin yet: a pin another device left at this place (a tunnel's local port used again)
    // must not refuse this one, unless a stored record is at the place.
    bool recorded = false;
    const auto atPlace = [&](const std::string&, const ConnectionInfo& record) {
        recorded = recorded || pinKeyOf(record) == key;
    };
    eachPinOwnerRecord(storefile::loadOrEmpty(ConnectionInfoManager::filename(), kPinsEncrypted), atPlace);
    if (!recorded) {
        store.remove(key.first, key.second);
        loadedPins.erase(key);
    }
}

bool trustDeviceCertificate(const std::string& deviceID, const ConnectionInfo& record, const std::string& sha256Hex) {
    const std::optional<PinKey> key = pinKeyOf(record);
    if (!key || deviceID.empty() || !isDigest(sha256Hex))
        return false;
    Lock lock(registryLock());
    // The records first: a trust that could not be kept would be lost at the next start, so the
    // library goes on refusing until it is kept. Every record at the place trusts it: one device
    // (a server and its substations) answers there with one certificate.
    std::optional<Dictionary> main = loadRecords(ConnectionInfoManager::filename());
    std::optional<Dictionary> favorites = loadRecords(ConnectionInfoManager::favoriteFilename());
    if (!main || !favorites)
        return false;
    const auto isDevice = [&](const Dictionary& records) {
        const Value* value = records.find(std::string_view(deviceID));
        const auto stored = value != nullptr ? value->object<ConnectionInfo>() : nullptr;
        return stored && pinKeyOf(*stored) == key;
    };
    if (!main->contains(deviceID) && !favorites->contains(deviceID)) {
        // A cloud device: its pin is kept by its ID, wherever its route is; never at the place of
        // a stored device, whose pin only its own trust changes.
        bool stored = false;
        const auto atPlace = [&](const std::string&, const ConnectionInfo& r) {
            stored = stored || pinKeyOf(r) == key;
        };
        eachPinOwnerRecord(*main, atPlace);
        eachPinOwnerRecord(*favorites, atPlace);
        if (stored)
            return false;
        if (!storefile::update(cloudPinFilename(), kPinsEncrypted,
                               [&](Dictionary& pins) { pins.set(deviceID, Value(sha256Hex)); }) ||
            !QNTR::TLSPinStore::instance().pin(key->first, key->second, sha256Hex))
            return false;
        cloudPlaces[*key] = deviceID;
        loadedPins.insert(*key);
        return true;
    }
    if (!isDevice(*main) && !isDevice(*favorites))
        return false;
    const auto every = [](const std::string&, const ConnectionInfo&) { return true; };
    if (!setPinOfPlace(ConnectionInfoManager::filename(), *key, sha256Hex, every) ||
        !setPinOfPlace(ConnectionInfoManager::favoriteFilename(), *key, sha256Hex, every))
        return false;
    if (!QNTR::TLSPinStore::instance().pin(key->first, key->second, sha256Hex))
        return false;
    loadedPins.insert(*key);
    return true;
}

std::uint64_t certificateRefusals(const std::string& host, int port) {
    const std::optional<std::uint16_t> number = portOf(port);
    return number ? QNTR::TLSPinStore::instance().refusals(host, *number) : 0;
}

std::string refusedCertificate(const std::string& host, int port) {
    const std::optional<std::uint16_t> number = portOf(port);
    if (!number)
        return std::string();
    return QNTR::TLSPinStore::instance().lastRefused(host, *number).value_or(std::string());
}

std::optional<RefusedCloudCertificate> refusedCloudCertificate(const std::string& deviceID) {
    if (deviceID.empty())
        return std::nullopt;
    Lock lock(registryLock());
    for (const auto& [key, device] : cloudPlaces) {
        if (device != deviceID)
            continue;
        if (auto digest = QNTR::TLSPinStore::instance().lastRefused(key.first, key.second))
            return RefusedCloudCertificate{key.first, key.second, std::move(*digest)};
    }
    return std::nullopt;
}

}  // namespace devices
