#include "StoreCheck.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "CameraInfo.h"
#include "SaveLoadManager.h"
#include "TidewellLog.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Strings.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

namespace appshell {

namespace {

using livestore::SaveLoadManager;
using livestore::StoreStatus;
using platform::Value;

using platform::ui::strings::fill;

// The collections of the device registry, by the name after the user's "+", and the key of what a
// user calls them. The pins' stores tell their own loss (the pins must go on knowing of it).
struct Collection {
    std::string_view suffix;
    const char* textKey;
    bool encrypted;
    bool pins = false;
};
constexpr Collection kCollections[] = {
    {"ConnectionInfoCollection", "saved_camera_list", true},
    {"ConnectionInfoCollection+favorite", "saved_favourite_camera_list", true},
    {"ServerNameCollection", "saved_server_names", false},
    {"CameraDataCollection", "saved_camera_details", false},
    {"FavoriteCameraInfoCollection", "saved_favourite_camera_details", false},
    {"TLSPinCollection", "saved_certificate_pins", true, true},
    {"CloudTLSPinCollection", "saved_cloud_certificate_pins", true, true},
};

// The user defaults' witness of the stores: the names of the store files that were there.
constexpr std::string_view kStoresKeptKey = "StoresKept";

// The user part and the collection part of a store name ("<user>+<collection>"). A user name is
// an e-mail address, which may hold a '+' before its '@' but none after it.
std::pair<std::string_view, std::string_view> splitName(std::string_view name) {
    const std::size_t at = name.find('@');
    const std::size_t plus = name.find('+', at == std::string_view::npos ? 0 : at);
    if (plus == std::string_view::npos)
        return {std::string_view(), name};
    return {name.substr(0, plus), name.substr(plus + 1)};
}

const Collection* collectionOf(std::string_view name) {
    const std::string_view collection = splitName(name).second;
    for (const Collection& c : kCollections)
        if (collection == c.suffix)
            return &c;
    return nullptr;
}

}  // namespace

bool isEncryptedStore(const std::string& fileName) {
    const Collection* c = collectionOf(fileName);
    return c != nullptr && c->encrypted;
}

QString storeDescription(const std::string& fileName, const std::string& currentUser) {
    const auto [user, collection] = splitName(fileName);
    QString what;
    if (const Collection* c = collectionOf(fileName))
        what = appwidgets::localized(QString::fromLatin1(c->textKey));
    else
        what = fill(appwidgets::localized(QStringLiteral("saved_layout_group")),
                    {QString::fromStdString(std::string(collection))});
    if (!user.empty() && std::string(user) != appcore::AppState::lowercaseAscii(currentUser))
        what = fill(appwidgets::localized(QStringLiteral("saved_data_of_user")),
                    {what, QString::fromStdString(std::string(user))});
    return what;
}

namespace {

// Told once: a lost store of the registry is written again at once, empty, so that its note and
// its file agree and the next start finds nothing lost (the pins' stores excepted).
void writeEmptyInItsPlace(const std::string& name) {
    const Collection* c = collectionOf(name);
    if (c == nullptr || c->pins)
        return;
    if (const StoreStatus status = SaveLoadManager::savePlistFrom(platform::Dictionary{}, name, c->encrypted);
        status != StoreStatus::Ok)
        TidewellLog_Print("store", QNTR::Log::kNotice,
                          "store: \"%s\" could not be written again empty (%s); its loss may be told again",
                          name.c_str(), livestore::toString(status));
}

// Reads the store files of `user` (of every user when none) and sets the unreadable ones aside,
// each logged; what they are is told as `currentUser` knows them.
std::vector<DamagedStore> setAsideUnreadable(const std::optional<std::string>& user, const std::string& currentUser,
                                             bool haveKey) {
    std::vector<DamagedStore> damaged;
    for (const std::string& name : SaveLoadManager::storeFileNames()) {
        if (user && splitName(name).first != *user)
            continue;
        const bool encrypted = isEncryptedStore(name);
        if (encrypted && !haveKey)
            continue;
        const livestore::SetAside result = SaveLoadManager::setAsideIfUnreadable(name, encrypted);
        if (result.status != StoreStatus::Unreadable)
            continue;
        DamagedStore store{name, storeDescription(name, currentUser), result.keptAs};
        if (store.keptAs.empty()) {
            TidewellLog_Print("store", QNTR::Log::kError,
                              "store: \"%s\" could not be read and could not be moved aside; it stays as it is"
                              " and its changes cannot be saved",
                              name.c_str());
        } else {
            TidewellLog_Print("store", QNTR::Log::kError,
                              "store: \"%s\" could not be read; kept as %s, the program goes on without it",
                              name.c_str(), store.keptAs.string().c_str());
            writeEmptyInItsPlace(name);
        }
        damaged.push_back(std::move(store));
    }
    return damaged;
}

std::set<std::string> witnessed(const platform::UserDefaults& defaults) {
    std::set<std::string> names;
    if (const auto kept = defaults.array(kStoresKeptKey))
        for (const Value& value : *kept)
            if (auto name = value.asString())
                names.insert(std::move(*name));
    return names;
}

// Whether the store's file of that name is on disk; nothing when that cannot be told.
std::optional<bool> fileExists(const std::string& name) {
    const auto path = SaveLoadManager::pathForFileName(name);
    if (!path)
        return std::nullopt;
    std::error_code error;
    const bool exists = std::filesystem::exists(*path, error);
    if (error)
        return std::nullopt;
    return exists;
}

// The registry's stores of `owner` (a user name lower-cased, as the files are named) that the
// store wrote and that are gone, each logged and written again empty. `setAside` lists the
// stores this check has just moved away (gone, and told as damaged).
std::vector<DamagedStore> findMissing(const std::string& owner, const std::string& currentUser, bool haveKey,
                                      const platform::UserDefaults& defaults,
                                      const std::vector<DamagedStore>& setAside) {
    const std::set<std::string> kept = witnessed(defaults);
    std::vector<DamagedStore> missing;
    for (const Collection& c : kCollections) {
        if (c.pins || (c.encrypted && !haveKey))
            continue;
        const std::string name = owner + '+' + std::string(c.suffix);
        if (std::any_of(setAside.begin(), setAside.end(), [&](const DamagedStore& s) { return s.fileName == name; }))
            continue;
        if (fileExists(name).value_or(true) || (!kept.contains(name) && !SaveLoadManager::hasNote(name)))
            continue;
        TidewellLog_Print("store", QNTR::Log::kError,
                          "store: \"%s\" is missing although it was written; the program goes on without it",
                          name.c_str());
        writeEmptyInItsPlace(name);
        missing.push_back(DamagedStore{name, storeDescription(name, currentUser), {}, true});
    }
    return missing;
}

std::vector<DamagedStore> checkUser(const std::optional<std::string>& only, const std::string& currentUser,
                                    platform::UserDefaults& defaults) {
    // Items of every kind must decode, or a good file would read as damaged. The device records
    // are registered here; the record kinds of the modules above the delegate (the layout's tiles)
    // are registered by the program before launch (registerScreens).
    devices::registerDeviceRecordClasses();
    const bool haveKey = !appcore::AppState::shared().encryptKey().empty();
    std::vector<DamagedStore> lost = setAsideUnreadable(only, currentUser, haveKey);
    std::vector<DamagedStore> missing =
        findMissing(appcore::AppState::lowercaseAscii(currentUser), currentUser, haveKey, defaults, lost);
    lost.insert(lost.end(), std::make_move_iterator(missing.begin()), std::make_move_iterator(missing.end()));
    witnessStoresOfUser(currentUser, defaults);
    return lost;
}

}  // namespace

std::vector<DamagedStore> checkStoresAtStart(const std::string& currentUser, platform::UserDefaults& defaults) {
    if (const std::size_t removed = SaveLoadManager::removeStaleTemporaries(); removed > 0)
        TidewellLog_Print("store", QNTR::Log::kNotice, "store: removed %zu temporary file(s) left by interrupted saves",
                          removed);
    return checkUser(std::nullopt, currentUser, defaults);
}

std::vector<DamagedStore> checkStoresOfUser(const std::string& user, platform::UserDefaults& defaults) {
    return checkUser(appcore::AppState::lowercaseAscii(user), user, defaults);
}

void witnessStoresOfUser(const std::string& user, platform::UserDefaults& defaults) {
    const std::string owner = appcore::AppState::lowercaseAscii(user);
    std::set<std::string> kept = witnessed(defaults);
    bool added = false;
    for (const Collection& c : kCollections) {
        const std::string name = owner + '+' + std::string(c.suffix);
        if (!c.pins && fileExists(name).value_or(false))
            added = kept.insert(name).second || added;
    }
    if (!added)
        return;
    platform::Array names;
    for (const std::string& name : kept)
        names.emplace_back(name);
    if (!defaults.set(kStoresKeptKey, Value(std::move(names))))
        TidewellLog_Print("store", QNTR::Log::kNotice, "store: the list of the user's stores could not be kept");
}

namespace {

// A file name as the alert shows it: wider than the alert as one word, so it may break after
// each '+', '.' and '@' (a zero-width space there).
QString breakable(const std::string& name) {
    QString text;
    for (const QChar c : QString::fromStdString(name)) {
        text += c;
        if (c == u'+' || c == u'.' || c == u'@')
            text += QChar(0x200B);
    }
    return text;
}

}  // namespace

QString damagedStoresMessage(const std::vector<DamagedStore>& stores) {
    const auto fileOf = [](const DamagedStore& store) {
        if (store.keptAs.empty()) {
            const auto path = SaveLoadManager::pathForFileName(store.fileName);
            return breakable(path ? path->filename().string() : store.fileName);
        }
        return breakable(store.keptAs.filename().string());
    };
    if (stores.size() == 1) {
        const DamagedStore& store = stores.front();
        const QString key = store.missing          ? QStringLiteral("saved_data_missing")
                            : store.keptAs.empty() ? QStringLiteral("saved_data_unreadable_left_in_place")
                                                   : QStringLiteral("saved_data_unreadable_kept_aside");
        return fill(appwidgets::localized(key), {store.what, fileOf(store)});
    }
    const auto missing = std::count_if(stores.begin(), stores.end(), [](const DamagedStore& s) { return s.missing; });
    const QString heading = missing == 0 ? QStringLiteral("saved_data_unreadable_list")
                            : missing == static_cast<std::ptrdiff_t>(stores.size())
                                ? QStringLiteral("saved_data_missing_list")
                                : QStringLiteral("saved_data_lost_list");
    QString text = appwidgets::localized(heading);
    for (const DamagedStore& store : stores) {
        const QString key = store.missing          ? QStringLiteral("saved_data_missing_item")
                            : store.keptAs.empty() ? QStringLiteral("saved_data_left_in_place_item")
                                                   : QStringLiteral("saved_data_kept_aside_item");
        text += u'\n';
        text += fill(appwidgets::localized(key), {store.what, fileOf(store)});
    }
    return text;
}

}  // namespace appshell
