#include "StoreCheck.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "CameraInfo.h"
#include "SaveLoadManager.h"
#include "TidewellLog.h"
#include "platform/ui/Strings.h"

#include <optional>
#include <string_view>

namespace appshell {

namespace {

using livestore::SaveLoadManager;
using livestore::StoreStatus;

using platform::ui::strings::fill;

// The collections of the device registry, by the name after the user's "+", and the key of what a
// user calls them.
struct Collection {
    std::string_view suffix;
    const char* textKey;
    bool encrypted;
};
constexpr Collection kCollections[] = {
    {"ConnectionInfoCollection", "saved_camera_list", true},
    {"ConnectionInfoCollection+favorite", "saved_favourite_camera_list", true},
    {"ServerNameCollection", "saved_server_names", false},
    {"CameraDataCollection", "saved_camera_details", false},
    {"FavoriteCameraInfoCollection", "saved_favourite_camera_details", false},
    {"TLSPinCollection", "saved_certificate_pins", true},
    {"CloudTLSPinCollection", "saved_cloud_certificate_pins", true},
};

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

// Reads the store files of `user` (of every user when none) and sets the unreadable ones aside,
// each logged; what they are is told as `currentUser` knows them.
std::vector<DamagedStore> setAsideUnreadable(const std::optional<std::string>& user, const std::string& currentUser) {
    // Items of every kind must decode, or a good file would read as damaged. The device records
    // are registered here; the record kinds of the modules above the delegate (the layout's tiles)
    // are registered by the program before launch (registerScreens).
    devices::registerDeviceRecordClasses();
    const bool haveKey = !appcore::AppState::shared().encryptKey().empty();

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
        if (store.keptAs.empty())
            TidewellLog_Print("store", QNTR::Log::kError,
                              "store: \"%s\" could not be read and could not be moved aside; it stays as it is"
                              " and its changes cannot be saved",
                              name.c_str());
        else
            TidewellLog_Print("store", QNTR::Log::kError,
                              "store: \"%s\" could not be read; kept as %s, the program goes on without it",
                              name.c_str(), store.keptAs.string().c_str());
        damaged.push_back(std::move(store));
    }
    return damaged;
}

}  // namespace

std::vector<DamagedStore> checkStoresAtStart(const std::string& currentUser) {
    if (const std::size_t removed = SaveLoadManager::removeStaleTemporaries(); removed > 0)
        TidewellLog_Print("store", QNTR::Log::kNotice, "store: removed %zu temporary file(s) left by interrupted saves",
                          removed);
    return setAsideUnreadable(std::nullopt, currentUser);
}

std::vector<DamagedStore> checkStoresOfUser(const std::string& user) {
    return setAsideUnreadable(appcore::AppState::lowercaseAscii(user), user);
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
        return fill(appwidgets::localized(store.keptAs.empty() ? QStringLiteral("saved_data_unreadable_left_in_place")
                                                               : QStringLiteral("saved_data_unreadable_kept_aside")),
                    {store.what, fileOf(store)});
    }
    QString text = appwidgets::localized(QStringLiteral("saved_data_unreadable_list"));
    for (const DamagedStore& store : stores) {
        text += u'\n';
        text += fill(appwidgets::localized(store.keptAs.empty() ? QStringLiteral("saved_data_left_in_place_item")
                                                                : QStringLiteral("saved_data_kept_aside_item")),
                     {store.what, fileOf(store)});
    }
    return text;
}

}  // namespace appshell
