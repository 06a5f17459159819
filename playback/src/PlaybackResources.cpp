#include "PlaybackResources.h"

#include "platform/ui/Images.h"
#include "platform/ui/Strings.h"

// Outside any namespace, as Qt's resource initialiser must be.
static void initialisePlaybackResources() { Q_INIT_RESOURCE(playback); }

namespace playback {

void loadResources() {
    static const bool loaded = [] {
        initialisePlaybackResources();
        // The button faces and the picture behind the video, drawn at build time.
        platform::ui::images::addSearchFolder(QStringLiteral(PLAYBACK_ART_DIR));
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
