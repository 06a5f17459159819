// Pictures by name ("icon_warning.png"), from the Qt resource folders registered for them. A
// name found nowhere gives a null picture and is logged once.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace platform::ui::images {

// Adds a folder (":/pictures", or a directory) searched after those added before.
void addSearchFolder(const QString& folder);
QImage imageNamed(const QString& name);

// The frames of an image-sequence animation, in order: `pattern` with "%1" replaced by each
// number from `first` to `last` (both included), zero-padded to `digits` places ("talk_%1.png",
// 0, 78, 5 names "talk_00000.png" to "talk_00078.png"). A frame found nowhere is left out (and
// logged), so a missing picture never shows as a blank frame. Empty when `last` < `first`.
std::vector<QImage> imageSequenceNamed(const QString& pattern, int first, int last, int digits = 0);

}  // namespace platform::ui::images
