/*
 * Supplies the layout screen's pictures from two sources: some are drawn with QPainter on each
 * call, the others are looked up by name. A lookup first makes sure that the folder holding the
 * picture is registered, so callers need no set-up call.
 */
#include "TileArt.h"

#include "AppWidgets.h"
#include "platform/ui/Images.h"

#include <QPainter>
#include <QPainterPath>

// Outside any namespace, as Qt's resource initialiser must be.
static void initialiseLayoutScreenResources() { Q_INIT_RESOURCE(layoutscreen); }

namespace livelayoutscreen::art {
namespace {

void loadResources() {
    // The static's initialiser runs once, on the first lookup, so the search folder is not added
    // again for every picture. The explicit call makes the resources available even when this code
    // is linked from a static library.
    static const bool loaded = [] {
        initialiseLayoutScreenResources();
        platform::ui::images::addSearchFolder(QStringLiteral(":/live/layoutscreen"));
        return true;
    }();
    (void)loaded;
}

QImage named(const QString& base, bool pad) {
    loadResources();
    return platform::ui::images::imageNamed(pad ? base + QStringLiteral(".png") : base + QStringLiteral("-small.png"));
}

}  // namespace

QImage emptyBackground(bool pad) {
    // A dark tile with a faint camera outline in the middle.
    const int side = pad ? 128 : 64;
    // Multiplying before dividing keeps the 4:3 shape in integers: 128 gives 170 by 128 and 64
    // gives 85 by 64, whereas 4 / 3 alone would be 1.
    QImage image(side * 4 / 3, side, QImage::Format_RGB32);
    image.fill(QColor(0x1c, 0x1c, 0x1c));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x3e, 0x3e, 0x3e), side / 32.0));
    const QRectF body(image.width() * 0.35, side * 0.38, image.width() * 0.22, side * 0.24);
    painter.drawRoundedRect(body, 3, 3);
    QPainterPath lens;
    // The path starts near the middle of the body's right edge, widens to the body's full height
    // and returns; it is left open, so no line is drawn where it meets the body.
    lens.moveTo(body.right(), body.center().y() - side * 0.04);
    lens.lineTo(body.right() + image.width() * 0.08, body.top());
    lens.lineTo(body.right() + image.width() * 0.08, body.bottom());
    lens.lineTo(body.right(), body.center().y() + side * 0.04);
    painter.drawPath(lens);
    return image;
}

QImage failure(bool pad) { return named(QStringLiteral("cell_failed"), pad); }

std::vector<QImage> connectingFrames(bool pad) {
    std::vector<QImage> frames;
    // Numbering starts at 1 and the order is the playing order; without pad the first frame is
    // "cellConnecting_1-small.png".
    for (int i = 1; i <= 4; ++i)
        frames.push_back(named(QStringLiteral("cellConnecting_%1").arg(i), pad));
    return frames;
}

QImage groupIndicator(bool next) {
    QImage image(24, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x0d, 0xad, 0xb7), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The two chevrons mirror each other about x = 12: the tip is at x = 18, pointing right, for
    // next, and at x = 6, pointing left, otherwise.
    if (next)
        painter.drawPolyline(QPolygonF({QPointF(6, 6), QPointF(18, 24), QPointF(6, 42)}));
    else
        painter.drawPolyline(QPolygonF({QPointF(18, 6), QPointF(6, 24), QPointF(18, 42)}));
    return image;
}

QImage toolPicture(const QString& name) {
    // The application's widgets library holds these pictures and registers their folder.
    appwidgets::loadResources();
    // The name is used as given, with no size suffix or extension added.
    return platform::ui::images::imageNamed(name);
}

}  // namespace livelayoutscreen::art
