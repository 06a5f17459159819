// The playback screens' English texts, as a Qt resource loaded once into the string tables.
//
// Main thread only.
#pragma once

#include <QString>

namespace playback {

void loadResources();
// The localised text of `key`, the resources loaded first.
QString localized(const QString& key);

}  // namespace playback
