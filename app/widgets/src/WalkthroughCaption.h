// Where a tour picture leaves room for its words: the band, in fractions of the picture, that the
// drawing tool paints as a plain panel and the page covers with its title and text. Upright
// pictures keep it along the bottom, landscape ones down the right-hand side. Shared by the
// drawing tool and the page, so the words always land on the panel.
#pragma once

#include <QRectF>
#include <QSize>

namespace appwidgets {

inline QRectF walkthroughCaptionFraction(bool landscape) {
    return landscape ? QRectF(0.56, 0.06, 0.41, 0.88) : QRectF(0.05, 0.60, 0.90, 0.37);
}

// The band in the coordinates of a picture of `size`.
inline QRectF walkthroughCaptionBand(QSize size, bool landscape) {
    const QRectF f = walkthroughCaptionFraction(landscape);
    return {f.x() * size.width(), f.y() * size.height(), f.width() * size.width(), f.height() * size.height()};
}

}  // namespace appwidgets
