#include "StoreCheck.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "SaveLoadManager.h"
#include "ViewCellSetting.h"

#include <iostream>
#include <string_view>

namespace appshell {

namespace {

using livestore::SaveLoadManager;
using livestore::StoreStatus;

// The collections of the device registry, by the name after the user's "+", and what a user
// calls them.
struct Collection {
    std::string_view suffix;
    const char* what;
    bool encrypted;
};
constexpr Collection kCollections[] = {
    {"ConnectionInfoCollection", "camera list", true},
    {"ConnectionInfoCollection+favorite", "list of favourite cameras", true},
    {"ServerNameCollection", "server names", false},
    {"CameraDataCollection", "camera details", false},
    {"FavoriteCameraInfoCollection", "favourite camera details", false},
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
        what = QString::fromLatin1(c->what);
    else
        what = QStringLiteral("layout group “%1”").arg(QString::fromStdString(std::string(collection)));
    if (!user.empty() && std::string(user) != appcore::AppState::lowercaseAscii(currentUser))
        what += QStringLiteral(" of %1").arg(QString::fromStdString(std::string(user)));
    return what;
}

std::vector<DamagedStore> checkStoresAtStart(const std::string& currentUser) {
    if (const std::size_t removed = SaveLoadManager::removeStaleTemporaries(); removed > 0)
        std::cerr << "store: removed " << removed << " temporary file(s) left by interrupted saves" << std::endl;

    // Items of every kind must decode, or a good file would read as damaged.
    devices::registerDeviceRecordClasses();
    livelayout::registerLayoutRecordClasses();
    const bool haveKey = !appcore::AppState::shared().encryptKey().empty();

    std::vector<DamagedStore> damaged;
    for (const std::string& name : SaveLoadManager::storeFileNames()) {
        const bool encrypted = isEncryptedStore(name);
        if (encrypted && !haveKey)
            continue;
        const livestore::SetAside result = SaveLoadManager::setAsideIfUnreadable(name, encrypted);
        if (result.status != StoreStatus::Unreadable)
            continue;
        DamagedStore store{name, storeDescription(name, currentUser), result.keptAs};
        if (store.keptAs.empty())
            std::cerr << "store: \"" << name << "\" could not be read and could not be moved aside; it stays as it is"
                      << " and its changes cannot be saved" << std::endl;
        else
            std::cerr << "store: \"" << name << "\" could not be read; kept as " << store.keptAs.string()
                      << ", the program starts without it" << std::endl;
        damaged.push_back(std::move(store));
    }
    return damaged;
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
        if (store.keptAs.empty())
            return QStringLiteral("The saved %1 could not be read. It was left as it is, and changes to it cannot be "
                                  "saved until the file %2 is moved away.")
                .arg(store.what, fileOf(store));
        return QStringLiteral("The saved %1 could not be read. It was kept as %2 and the program started without it.")
            .arg(store.what, fileOf(store));
    }
    QString text = QStringLiteral("Some saved data could not be read, and the program started without it:");
    for (const DamagedStore& store : stores) {
        text += store.keptAs.empty()
                    ? QStringLiteral("\n• the %1, left as %2 (changes to it cannot be saved)").arg(store.what, fileOf(store))
                    : QStringLiteral("\n• the %1, kept as %2").arg(store.what, fileOf(store));
    }
    return text;
}

}  // namespace appshell
