// The layout screen's tile pictures by idiom: the empty tile, the failure picture, the four
// frames of the connecting animation, and the group indicators and list button.
//
// Main thread only.
#pragma once

#include <QImage>

#include <vector>

namespace livelayoutscreen::art {

QImage emptyBackground(bool pad);
QImage failure(bool pad);
std::vector<QImage> connectingFrames(bool pad);
QImage groupIndicator(bool next);
QImage listButton();

}  // namespace livelayoutscreen::art
