// The video view's drawing without GL: the picture's place for the zoom and pan, the shown part
// converted at the size it shows at and painted into the window's surface, or into an image.
#include "EAGLView.h"

#include <QGraphicsEffect>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace media {

QRectF EAGLView::pictureRect(int deviceWidth, int deviceHeight) const {
    // As the GL program places its quad: normalised device coordinates -1..1 scaled by the zoom
    // and moved by the pan, y upwards.
    const double left = (xLocation_ - xScale_ + 1) / 2 * deviceWidth;
    const double right = (xLocation_ + xScale_ + 1) / 2 * deviceWidth;
    const double top = (1 - (yLocation_ + yScale_)) / 2 * deviceHeight;
    const double bottom = (1 - (yLocation_ - yScale_)) / 2 * deviceHeight;
    return QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
}

bool EAGLView::drawRaster(QPainter& painter, int deviceWidth, int deviceHeight, double pixelRatio) {
    if (!hasPicture_ || drawing_.width <= 0) {
        converted_ = {};
        return false;
    }
    const QRectF view(0, 0, deviceWidth, deviceHeight);
    const QRectF place = pictureRect(deviceWidth, deviceHeight);
    const QRectF visible = place.intersected(view);
    if (visible.isEmpty()) {
        converted_ = {};
        return false;
    }
    // Only the part of the picture that shows is converted, at the size it shows at: a zoomed
    // picture stays sharp and costs no more than one at the view's size.
    const double perPixelX = drawing_.width / place.width();
    const double perPixelY = drawing_.height / place.height();
    const QRect wanted(QPoint(static_cast<int>(std::floor((visible.left() - place.left()) * perPixelX)),
                              static_cast<int>(std::floor((visible.top() - place.top()) * perPixelY))),
                       QPoint(static_cast<int>(std::ceil((visible.right() - place.left()) * perPixelX)) - 1,
                              static_cast<int>(std::ceil((visible.bottom() - place.top()) * perPixelY)) - 1));
    const QRect source = RasterScaler::alignedSource(drawing_, wanted);
    if (source.isEmpty()) {
        converted_ = {};
        return false;
    }
    const QPoint at(static_cast<int>(std::lround(place.left() + source.left() / perPixelX)),
                    static_cast<int>(std::lround(place.top() + source.top() / perPixelY)));
    const QSize size(std::max(1, static_cast<int>(std::lround(source.width() / perPixelX))),
                     std::max(1, static_cast<int>(std::lround(source.height() / perPixelY))));
    if (convertedStale_ || source != convertedSource_ || size != converted_.size() || converted_.isNull()) {
        if (!scaler_.drawInto(drawing_, source, size, converted_)) {
            converted_ = {};
        }
        convertedSource_ = source;
        convertedStale_ = false;
    }
    if (converted_.isNull()) {
        return false;
    }
    converted_.setDevicePixelRatio(pixelRatio);
    painter.drawImage(QPointF(at.x() / pixelRatio, at.y() / pixelRatio), converted_);
    return place.contains(view);
}

void EAGLView::paintEvent(QPaintEvent*) {
    if (canvas_ != nullptr) {
        return;
    }
    // The picture was taken by the pass that presented it (presentPending), with whatever that pass
    // changed beside it; a paint only draws it.
    QPainter painter(this);
    // Declared opaque, the view had nothing painted under it; if the picture no longer covers it,
    // black stands in for this paint and the next one lets what lies under the view show.
    const bool wasOpaque = testAttribute(Qt::WA_OpaquePaintEvent);
    const int deviceWidth = backingWidth();
    const int deviceHeight = backingHeight();
    if (wasOpaque &&
        !(hasPicture_ && pictureRect(deviceWidth, deviceHeight).contains(QRectF(0, 0, deviceWidth, deviceHeight)))) {
        painter.fillRect(rect(), Qt::black);
    }
    const bool drawnOver = drawRaster(painter, deviceWidth, deviceHeight, devicePixelRatioF());
    // A picture that covers the whole view hides whatever lies under it: Qt then paints nothing
    // under the view for its next pictures. Not under a graphics effect (a screen's fade or
    // flash): Qt paints an opaque widget's updates straight into the window, past the effect.
    bool underEffect = false;
    for (const QWidget* w = this; w != nullptr && !underEffect; w = w->parentWidget()) {
        underEffect = w->graphicsEffect() != nullptr;
    }
    const bool covers = drawnOver && !underEffect;
    if (covers != wasOpaque) {
        setAttribute(Qt::WA_OpaquePaintEvent, covers);
        if (!covers) {
            update();
        }
    }
    reportShown();
}

QImage EAGLView::renderRaster(QImage::Format format) {
    QImage image(backingWidth(), backingHeight(), format);
    if (image.isNull()) {
        return {};
    }
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawRaster(painter, image.width(), image.height(), 1.0);
    return image;
}

}  // namespace media
