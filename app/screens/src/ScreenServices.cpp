#include "ScreenServices.h"

#include "AppWidgets.h"
#include "platform/ui/Strings.h"

static void initAppScreensResources() { Q_INIT_RESOURCE(appscreens); }

namespace appscreens {

void loadResources() {
    static bool loaded = false;
    appwidgets::loadResources();
    if (loaded)
        return;
    loaded = true;
    initAppScreensResources();
    platform::ui::strings::loadTable(QStringLiteral(":/appscreens/strings/en.json"));
}

QString localized(const QString& key) {
    loadResources();
    return platform::ui::strings::localized(key);
}

QString applicationVersion() { return QStringLiteral(TIDEWELL_VERSION); }

}  // namespace appscreens
