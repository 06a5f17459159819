#include "PlaybackResources.h"

#include "platform/ui/Strings.h"

// Outside any namespace, as Qt's resource initialiser must be.
static void initialisePlaybackResources() { Q_INIT_RESOURCE(playback); }

namespace playback {

void loadResources() {
    static const bool loaded = [] {
        initialisePlaybackResources();
        platform::ui::strings::loadTable(QStringLiteral(":/playback/strings/en.json"));
        return true;
    }();
    (void)loaded;
}

QString localized(const QString& key) {
    loadResources();
    return platform::ui::strings::localized(key);
}

}  // namespace playback
