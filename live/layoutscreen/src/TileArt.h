// The layout screen's tile pictures by idiom: the empty tile, the failure picture, the four
// frames of the connecting animation, the group indicators, and the pictures of the toolbar's
// buttons.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace livelayoutscreen::art {

QImage emptyBackground(bool pad);
QImage failure(bool pad);
std::vector<QImage> connectingFrames(bool pad);
QImage groupIndicator(bool next);
// A toolbar or drag-zone picture of the application's ("btn_toolbar_add.png" ...), by name.
QImage toolPicture(const QString& name);

}  // namespace livelayoutscreen::art
