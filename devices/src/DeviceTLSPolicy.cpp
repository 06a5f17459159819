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

// Calls fn(deviceID, record) for each record of the main connection file.
template <class F>
void eachPinOwnerRecord(const Dictionary& records, F&& fn) {
    for (const auto& [key, value] : records) {
        const std::string* id = storefile::keyString(key);
        const auto record = value.template object<ConnectionInfo>();
        if (id != nullptr && record)
            fn(*id, *record);
    }
}

Dictionary storedRecords() { return storefile::loadOrEmpty(ConnectionInfoManager::filename(), kPinsEncrypted); }

// A new pin of the library: kept for every stored device at its host and port, under the
// registry lock so that it never races a change of the records or of the pins.
void keepNewPin(const QNTR::TLSPinStore::Check& check) {
    if (check.verdict != QNTR::TLSPinStore::Verdict::kPinned)
        return;
    Lock lock(registryLock());
    std::vector<std::string> owners;
    eachPinOwnerRecord(storedRecords(), [&](const std::string& id, const ConnectionInfo& record) {
        if (pinKeyOf(record) == PinKey{check.host, check.port})
            owners.push_back(id);
    });
    if (owners.empty())
        return;
    const StoredPin pin{check.host, check.port, check.sha256Hex};
    const bool kept = storefile::update(devicePinFilename(), kPinsEncrypted, [&](Dictionary& pins) {
        for (const std::string& id : owners) {
            std::vector<StoredPin> entry = pinsOf(pins.find(std::string_view(id)));
            std::erase_if(entry, [&](const StoredPin& p) { return p.host == pin.host && p.port == pin.port; });
            entry.push_back(pin);
            pins.set(id, entryOf(entry));
        }
    });
    if (kept)
        loadedPins.insert(PinKey{pin.host, pin.port});
    else
        TidewellLog_Print("devices", QNTR::Log::kError,
                          "devices: the certificate pin of %s:%u could not be kept; it holds until the program ends",
                          check.host.c_str(), static_cast<unsigned>(check.port));
}

void listenForNewPins() {
    static std::once_flag once;
    std::call_once(once, [] { QNTR::TLSPinStore::instance().setCheckListener(keepNewPin); });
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

bool loadDevicePins() {
    listenForNewPins();
    Lock lock(registryLock());
    const std::optional<Dictionary> pins = storefile::load(devicePinFilename(), kPinsEncrypted);
    if (!pins) {
        TidewellLog_Print("devices", QNTR::Log::kError,
                          "devices: the certificate pins of user \"%s\" could not be read; the pins stay as they were",
                          appcore::AppState::shared().currentUser().c_str());
        return false;
    }
    std::vector<StoredPin> kept;
    eachPinOwnerRecord(storedRecords(), [&](const std::string& id, const ConnectionInfo& record) {
        const std::optional<PinKey> key = pinKeyOf(record);
        if (!key)
            return;
        for (const StoredPin& pin : pinsOf(pins->find(std::string_view(id)))) {
            if (pin.host == key->first && pin.port == key->second)
                kept.push_back(pin);
        }
    });
    QNTR::TLSPinStore& store = QNTR::TLSPinStore::instance();
    for (const auto& [host, port] : loadedPins)
        store.remove(host, port);
    loadedPins.clear();
    for (const StoredPin& pin : kept) {
        if (store.pin(pin.host, pin.port, pin.sha256Hex))
            loadedPins.insert(PinKey{pin.host, pin.port});
    }
    return true;
}

bool keepDevicePins(const std::string& deviceID, const ConnectionInfo& record) {
    const std::optional<PinKey> key = pinKeyOf(record);
    Lock lock(registryLock());
    const std::optional<Dictionary> pins = storefile::load(devicePinFilename(), kPinsEncrypted);
    if (!pins)
        return false;
    const std::vector<StoredPin> stored = pinsOf(pins->find(std::string_view(deviceID)));
    std::vector<StoredPin> wanted;
    if (key) {
        if (const auto digest = QNTR::TLSPinStore::instance().find(key->first, key->second))
            wanted.push_back(StoredPin{key->first, key->second, *digest});
        else
            std::copy_if(stored.begin(), stored.end(), std::back_inserter(wanted),
                         [&](const StoredPin& pin) { return pin.host == key->first && pin.port == key->second; });
    }
    const bool hasEntry = pins->find(std::string_view(deviceID)) != nullptr;
    if (wanted == stored && wanted.empty() != hasEntry)
        return true;
    const bool saved = storefile::update(devicePinFilename(), kPinsEncrypted, [&](Dictionary& content) {
        if (wanted.empty())
            content.remove(deviceID);
        else
            content.set(deviceID, entryOf(wanted));
    });
    if (saved && !wanted.empty())
        loadedPins.insert(PinKey{wanted.front().host, wanted.front().port});
    return saved;
}

bool forgetDevicePins(const std::vector<std::pair<std::string, std::shared_ptr<ConnectionInfo>>>& removed) {
    if (removed.empty())
        return true;
    Lock lock(registryLock());
    bool ok = true;
    if (std::optional<Dictionary> pins = storefile::load(devicePinFilename(), kPinsEncrypted)) {
        bool changed = false;
        for (const auto& entry : removed)
            changed = pins->remove(entry.first) || changed;
        if (changed)
            ok = storefile::save(*pins, devicePinFilename(), kPinsEncrypted);
    } else {
        ok = false;
    }
    // The library forgets a removed device's pin even when the store could not be changed: the
    // user asked for the device to go, and a device added again must be pinned afresh.
    std::set<PinKey> remaining;
    eachPinOwnerRecord(storedRecords(), [&](const std::string&, const ConnectionInfo& record) {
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
    return ok;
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

// --- Trusting a device's new certificate ---------------------------------------------------------

bool trustDeviceCertificate(const std::string& deviceID, const ConnectionInfo& record, const std::string& sha256Hex) {
    const std::optional<PinKey> key = pinKeyOf(record);
    const bool wellFormed = sha256Hex.size() == QNTR::TLSPinStore::kDigestHexLength &&
                            std::all_of(sha256Hex.begin(), sha256Hex.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (deviceID.empty() || !key || !wellFormed)
        return false;
    Lock lock(registryLock());
    QNTR::TLSPinStore& store = QNTR::TLSPinStore::instance();
    const std::optional<std::string> before = store.find(key->first, key->second);
    if (!store.pin(key->first, key->second, sha256Hex))
        return false;
    if (keepDevicePins(deviceID, record)) {
        TidewellLog_Print("devices", QNTR::Log::kNotice, "devices: the new certificate of %s:%u is trusted, sha256 %s",
                          key->first.c_str(), static_cast<unsigned>(key->second), sha256Hex.c_str());
        return true;
    }
    // Not kept: the old pin stays in force, so that the new certificate is not trusted for this
    // run only while the store says otherwise.
    if (before)
        store.pin(key->first, key->second, *before);
    else
        store.remove(key->first, key->second);
    return false;
}

}  // namespace devices
