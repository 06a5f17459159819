/*
 * Registers the library's compiled-in resources once and answers text lookups from the platform's
 * string table, loading before the first lookup.
 */
#include "AppWidgets.h"

#include "platform/ui/Images.h"
#include "platform/ui/Strings.h"

#include <QDir>

// Outside any namespace, as Qt's resource initialiser must be.
static void initialiseWidgetResources() { Q_INIT_RESOURCE(appwidgets); }

namespace appwidgets {

void loadResources() {
    // The static's initialiser runs on the first call only; Qt must know the resources before
    // paths starting with ":/" resolve.
    static const bool loaded = [] {
        initialiseWidgetResources();
        platform::ui::images::addSearchFolder(QStringLiteral(":/appwidgets/pictures"));
        platform::ui::strings::loadTable(QStringLiteral(":/appwidgets/strings/en.json"));
        registerInterfaceFiles();
        return true;
    }();
    (void)loaded;
}

QString localized(const QString& key) {
    loadResources();
    return platform::ui::strings::localized(key);
}

}  // namespace appwidgets
