// Pictures by name ("icon_warning.png"), from the Qt resource folders registered for them. A
// name found nowhere gives a null picture and is logged once.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QString>

namespace platform::ui::images {

// Adds a folder (":/pictures", or a directory) searched after those added before.
void addSearchFolder(const QString& folder);
QImage imageNamed(const QString& name);

}  // namespace platform::ui::images
