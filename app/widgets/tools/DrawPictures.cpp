// Draws the application's pictures into a folder: draw_pictures <folder>. The PNG files it
// writes are kept under app/widgets/pictures and built into the widgets' resources; run it
// again after changing a drawing here. Among them: the alert icons, the tour's pages, the live
// screen's toolbar and drag-zone buttons and the LAN list's placeholders. Shapes only, so the
// result needs no font (the tour's words are the page's own labels).
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "../src/WalkthroughCaption.h"

namespace {

const QColor kTeal(0x0d, 0xad, 0xb7);
const QColor kAmber(0xff, 0xc0, 0x00);
const QColor kDark(0x21, 0x21, 0x21);
const QColor kPanel(0x35, 0x35, 0x35);

bool save(const QString& folder, const QString& name, QSize size, const std::function<void(QPainter&, QSize)>& draw) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, size);
    p.end();
    const bool ok = image.save(folder + u'/' + name, "PNG");
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", qPrintable(name));
    return ok;
}

void warning(QPainter& p, QSize s) {
    const double w = s.width();
    QPainterPath triangle;
    triangle.moveTo(w / 2, w * 0.08);
    triangle.lineTo(w * 0.95, w * 0.9);
    triangle.lineTo(w * 0.05, w * 0.9);
    triangle.closeSubpath();
    p.fillPath(triangle, kAmber);
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawRoundedRect(QRectF(w * 0.45, w * 0.33, w * 0.1, w * 0.32), w * 0.04, w * 0.04);
    p.drawEllipse(QPointF(w / 2, w * 0.76), w * 0.06, w * 0.06);
}

void success(QPainter& p, QSize s) {
    const double w = s.width();
    p.setPen(Qt::NoPen);
    p.setBrush(kTeal);
    p.drawEllipse(QRectF(w * 0.05, w * 0.05, w * 0.9, w * 0.9));
    QPen tick(Qt::white, w * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(w * 0.28, w * 0.52);
    path.lineTo(w * 0.44, w * 0.67);
    path.lineTo(w * 0.73, w * 0.35);
    p.drawPath(path);
}

// A camera with a plus, and three dots of which `lit` are bright: the frames of "adding".
void adding(QPainter& p, QSize s, int lit) {
    const double w = s.width();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(w * 0.12, w * 0.25, w * 0.56, w * 0.36), w * 0.06, w * 0.06);
    QPolygonF lens;
    lens << QPointF(w * 0.68, w * 0.37) << QPointF(w * 0.88, w * 0.27) << QPointF(w * 0.88, w * 0.59)
         << QPointF(w * 0.68, w * 0.49);
    p.drawPolygon(lens);
    p.setBrush(kTeal);
    p.drawRect(QRectF(w * 0.36, w * 0.3, w * 0.08, w * 0.26));
    p.drawRect(QRectF(w * 0.27, w * 0.39, w * 0.26, w * 0.08));
    for (int i = 0; i < 3; ++i) {
        p.setBrush(i < lit ? kTeal : QColor(255, 255, 255, 70));
        p.drawEllipse(QPointF(w * (0.35 + 0.15 * i), w * 0.8), w * 0.05, w * 0.05);
    }
}

// ---- The tour -------------------------------------------------------------------------------
// Each page shows, in a 300 x 200 drawing scaled into the picture, what one gesture on the live
// tiles does; the caption band (WalkthroughCaption.h) is left as a plain panel for the page's
// words.

const QColor kIdle(0xe0, 0xe0, 0xe0);
const QColor kFrame(0x9e, 0x9e, 0x9e);

// A small camera scene: sky, ground, a house and a tree, in colours picked by `hue`.
void scene(QPainter& p, const QRectF& r, int hue) {
    static const QColor skies[] = {QColor(0x5d, 0x9c, 0xd6), QColor(0x7e, 0x57, 0xc2), QColor(0xf2, 0x9e, 0x4c),
                                   QColor(0x4d, 0xb6, 0xac), QColor(0x42, 0x7a, 0xb5), QColor(0xe5, 0x73, 0x73)};
    const QColor sky = skies[hue % 6];
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(r, r.width() * 0.06, r.width() * 0.06);
    p.setClipPath(clip);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, sky.lighter(130));
    g.setColorAt(1, sky);
    p.fillRect(r, g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x55, 0x8b, 0x2f).darker(100 + 15 * (hue % 3)));
    p.drawRect(QRectF(r.left(), r.top() + r.height() * 0.68, r.width(), r.height() * 0.32));
    // The house: a wall, a roof and a door.
    const double u = r.width() / 10;
    const QRectF wall(r.left() + u * 1.4, r.top() + r.height() * 0.45, u * 3.2, r.height() * 0.33);
    p.setBrush(QColor(0xf5, 0xf5, 0xf5));
    p.drawRect(wall);
    p.setBrush(QColor(0x8d, 0x3b, 0x2b));
    p.drawPolygon(
        QPolygonF({QPointF(wall.left() - u * 0.3, wall.top()), QPointF(wall.center().x(), wall.top() - u * 1.3),
                   QPointF(wall.right() + u * 0.3, wall.top())}));
    p.setBrush(QColor(0x5d, 0x40, 0x37));
    p.drawRect(
        QRectF(wall.center().x() - u * 0.35, wall.bottom() - wall.height() * 0.55, u * 0.7, wall.height() * 0.55));
    // The tree.
    p.setBrush(QColor(0x6d, 0x4c, 0x41));
    p.drawRect(QRectF(r.left() + u * 7.3, r.top() + r.height() * 0.5, u * 0.5, r.height() * 0.3));
    p.setBrush(QColor(0x2e, 0x7d, 0x32));
    p.drawEllipse(QPointF(r.left() + u * 7.55, r.top() + r.height() * 0.45), u * 1.3, u * 1.3);
    p.restore();
}

// A device's screen: a frame with a bar at the top; gives the area inside under the bar.
QRectF screenFrame(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kFrame, 2.5));
    p.setBrush(QColor(0x10, 0x10, 0x10));
    p.drawRoundedRect(r, 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3a, 0x3a, 0x3a));
    p.drawRect(QRectF(r.left() + 4, r.top() + 4, r.width() - 8, 12));
    // The list button at the bar's right end.
    p.setPen(QPen(kIdle, 1.4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        const double y = r.top() + 7 + i * 3;
        p.drawLine(QPointF(r.right() - 16, y), QPointF(r.right() - 9, y));
    }
    p.setPen(Qt::NoPen);
    return QRectF(r.left() + 6, r.top() + 20, r.width() - 12, r.height() - 26);
}

// Two columns of three camera tiles in `r`; gives each tile's rectangle.
std::vector<QRectF> tiles(QPainter& p, const QRectF& r, int firstHue) {
    std::vector<QRectF> out;
    const double gap = 3;
    const double w = (r.width() - gap) / 2;
    const double h = (r.height() - 2 * gap) / 3;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 2; ++col) {
            const QRectF t(r.left() + col * (w + gap), r.top() + row * (h + gap), w, h);
            scene(p, t, firstHue + row * 2 + col);
            out.push_back(t);
        }
    }
    return out;
}

// A pointing finger whose tip is at `tip`, coming up from below.
void finger(QPainter& p, QPointF tip, double scale) {
    p.save();
    p.translate(tip);
    p.scale(scale, scale);
    p.rotate(-18);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(-5, 0, 10, 30), 5, 5);   // the finger
    hand.addRoundedRect(QRectF(-7, 20, 24, 30), 8, 8);  // the palm
    hand.addRoundedRect(QRectF(4, 16, 8, 14), 4, 4);    // a bent finger
    hand.setFillRule(Qt::WindingFill);
    p.setPen(QPen(kDark, 2));
    p.setBrush(QColor(0xfa, 0xfa, 0xfa));
    p.drawPath(hand.simplified());
    p.restore();
}

void rings(QPainter& p, QPointF at, int count) {
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < count; ++i) {
        QColor c = kTeal;
        c.setAlpha(255 - i * 90);
        p.setPen(QPen(c, 2.2));
        p.drawEllipse(at, 7.0 + i * 6, 7.0 + i * 6);
    }
}

void arrow(QPainter& p, QPointF from, QPointF to) {
    p.setPen(QPen(kTeal, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    const QPointF d = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    const QPointF n(-d.y(), d.x());
    p.drawPolyline(QPolygonF({to - d * 9 + n * 7, to, to - d * 9 - n * 7}));
}

void star(QPainter& p, QPointF c, double r, bool filled, const QColor& colour) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 == 0 ? r : r * 0.42;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(c.x() + radius * std::cos(a), c.y() + radius * std::sin(a));
        i == 0 ? path.moveTo(pt) : path.lineTo(pt);
    }
    path.closeSubpath();
    p.setPen(QPen(colour, r * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
    p.drawPath(path);
}

void trashCan(QPainter& p, QPointF c, double r, const QColor& colour) {
    p.setPen(QPen(colour, r * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(c.x() - r * 0.8, c.y() - r * 0.55), QPointF(c.x() + r * 0.8, c.y() - r * 0.55));
    p.drawPolyline(QPolygonF({QPointF(c.x() - r * 0.3, c.y() - r * 0.55), QPointF(c.x() - r * 0.3, c.y() - r * 0.8),
                              QPointF(c.x() + r * 0.3, c.y() - r * 0.8), QPointF(c.x() + r * 0.3, c.y() - r * 0.55)}));
    p.drawPolygon(
        QPolygonF({QPointF(c.x() - r * 0.6, c.y() - r * 0.4), QPointF(c.x() + r * 0.6, c.y() - r * 0.4),
                   QPointF(c.x() + r * 0.45, c.y() + r * 0.85), QPointF(c.x() - r * 0.45, c.y() + r * 0.85)}));
    for (double x : {-0.2, 0.2}) {
        p.drawLine(QPointF(c.x() + r * x, c.y() - r * 0.15), QPointF(c.x() + r * x, c.y() + r * 0.6));
    }
}

// Page 1: the live tiles, each a camera, paged sideways.
void tourTiles(QPainter& p) {
    const QRectF frame(95, 8, 110, 178);
    const QRectF inner = screenFrame(p, frame);
    const auto t = tiles(p, inner.adjusted(0, 0, 0, -14), 0);
    p.setPen(QPen(kTeal, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(t[2].adjusted(-1, -1, 1, 1), 4, 4);
    // The page dots.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(i == 0 ? Qt::white : QColor(255, 255, 255, 90));
        p.drawEllipse(QPointF(frame.center().x() - 8 + i * 8, inner.bottom() - 6), 2.2, 2.2);
    }
    // Swipe sideways for the next page.
    arrow(p, QPointF(80, 100), QPointF(40, 100));
    arrow(p, QPointF(220, 100), QPointF(260, 100));
    finger(p, QPointF(238, 118), 1.1);
}

// Page 2: a double tap on a tile opens that camera on its own.
void tourDoubleTap(QPainter& p) {
    const QRectF small(10, 30, 84, 140);
    const auto t = tiles(p, screenFrame(p, small).adjusted(0, 0, 0, -4), 1);
    const QPointF tap = t[3].center();
    rings(p, tap, 2);
    finger(p, tap, 0.9);
    arrow(p, QPointF(112, 100), QPointF(150, 100));
    // The camera's own screen: its picture large, with the round tool buttons beside it.
    const QRectF big(160, 40, 132, 120);
    const QRectF inner = screenFrame(p, big);
    scene(p, inner, 1 + 3);
    p.setPen(QPen(kIdle, 1.5));
    p.setBrush(QColor(0, 0, 0, 150));
    for (int i = 0; i < 4; ++i) {
        p.drawEllipse(QPointF(inner.left() + 10, inner.top() + 12 + i * 21), 7, 7);
    }
    p.setPen(QPen(kTeal, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(t[3].adjusted(-1, -1, 1, 1), 4, 4);
}

// Page 3: a long press lifts a tile, to move it, keep it among the favourites or remove it.
void tourLongPress(QPainter& p) {
    const QRectF frame(70, 6, 160, 188);
    const QRectF inner = screenFrame(p, frame);
    const QRectF grid = inner.adjusted(0, 0, 0, -26);
    const auto t = tiles(p, grid, 2);
    // The lifted tile leaves an empty slot and floats, larger, with a shadow.
    p.setPen(QPen(QColor(255, 255, 255, 120), 1.5, Qt::DashLine));
    p.setBrush(QColor(0x1c, 0x1c, 0x1c));
    p.drawRoundedRect(t[2], 4, 4);
    const QRectF lifted = t[2].translated(20, 16).adjusted(-4, -4, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawRoundedRect(lifted.translated(4, 5), 6, 6);
    scene(p, lifted, 2 + 2);
    p.setPen(QPen(kTeal, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(lifted, 5, 5);
    // The drag zone in the toolbar's place: the star and the trash can.
    const QRectF zone(inner.left(), inner.bottom() - 22, inner.width(), 22);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2a, 0x2a, 0x2a));
    p.drawRect(zone);
    star(p, QPointF(zone.left() + 18, zone.center().y()), 8, false, QColor(0xf5, 0xa6, 0x23));
    trashCan(p, QPointF(zone.right() - 18, zone.center().y()), 8, kIdle);
    // Hold: a ring that fills round the finger; then drag to the star.
    const QPointF hold = lifted.center();
    p.setPen(QPen(kTeal, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(hold.x() - 12, hold.y() - 12, 24, 24), 90 * 16, -270 * 16);
    QPainterPath path;
    path.moveTo(lifted.bottomLeft() + QPointF(4, -2));
    path.quadTo(QPointF(zone.left() - 6, zone.top() - 30), QPointF(zone.left() + 14, zone.top() - 4));
    p.setPen(QPen(QColor(0xf5, 0xa6, 0x23), 2.5, Qt::DashLine, Qt::RoundCap));
    p.drawPath(path);
    // Its head, pointing on along the curve's last stretch.
    const QPointF tip(zone.left() + 14, zone.top() - 4);
    const QPointF along = tip - QPointF(zone.left() - 6, zone.top() - 30);
    const QPointF d = along / std::hypot(along.x(), along.y());
    const QPointF n(-d.y(), d.x());
    p.setPen(QPen(QColor(0xf5, 0xa6, 0x23), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({tip - d * 6 + n * 5, tip, tip - d * 6 - n * 5}));
    finger(p, hold, 1.0);
}

void tourPage(QPainter& p, QSize s, int page, bool landscape) {
    p.fillRect(QRect(QPoint(0, 0), s), kDark);
    const QRectF band = appwidgets::walkthroughCaptionBand(s, landscape);
    const QRectF area =
        landscape ? QRectF(s.width() * 0.02, s.height() * 0.04, band.left() - s.width() * 0.04, s.height() * 0.92)
                  : QRectF(s.width() * 0.04, s.height() * 0.02, s.width() * 0.92, band.top() - s.height() * 0.04);
    // A soft light behind the drawing.
    QRadialGradient glow(area.center(), std::max(area.width(), area.height()) * 0.6);
    QColor light = kTeal;
    light.setAlpha(60);
    glow.setColorAt(0, light);
    glow.setColorAt(1, Qt::transparent);
    p.fillRect(area, glow);
    // The drawing, scaled to fit the area and centred in it.
    const double scale = std::min(area.width() / 300, area.height() / 200);
    p.save();
    p.translate(area.center().x() - 150 * scale, area.center().y() - 100 * scale);
    p.scale(scale, scale);
    switch (page) {
    case 1:
        tourTiles(p);
        break;
    case 2:
        tourDoubleTap(p);
        break;
    default:
        tourLongPress(p);
        break;
    }
    p.restore();
    // The panel the page's words go on.
    p.setPen(Qt::NoPen);
    p.setBrush(kPanel);
    p.drawRoundedRect(band, 14, 14);
    p.setBrush(kTeal);
    p.drawRoundedRect(landscape ? QRectF(band.left(), band.top() + 24, 6, band.height() - 48)
                                : QRectF(band.left() + 24, band.top(), band.width() - 48, 6),
                      3, 3);
}

// ---- Toolbar and list pictures ----------------------------------------------------------------

// A tool button as the single-camera screen draws its own: a round dark face with a ring and a
// glyph, light when idle and in the accent colour when pressed, on a 96-pixel square.
template <typename Glyph>
void toolFace(QPainter& p, QSize s, bool highlighted, Glyph glyph) {
    p.scale(s.width() / 96.0, s.height() / 96.0);
    p.setPen(QPen(highlighted ? kTeal : QColor(255, 255, 255, 160), 4));
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawEllipse(QRectF(6, 6, 84, 84));
    const QColor ink = highlighted ? kTeal : kIdle;
    p.setPen(QPen(ink, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    glyph(p, ink);
}

void glyphAdd(QPainter& p, const QColor&) {
    p.drawLine(48, 26, 48, 70);
    p.drawLine(26, 48, 70, 48);
}

void glyphReload(QPainter& p, const QColor& ink) {
    p.drawArc(QRectF(28, 28, 40, 40), 60 * 16, 290 * 16);
    // The arrowhead at the arc's open end, pointing on round the circle.
    const double a = 60 * M_PI / 180;
    const QPointF end(48 + 20 * std::cos(a), 48 - 20 * std::sin(a));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPolygon(QPolygonF({end + QPointF(-12, -8), end + QPointF(8, -4), end + QPointF(-4, 12)}));
}

void deviceList(QPainter& p, QSize s) {
    p.scale(s.width() / 60.0, s.height() / 60.0);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int i = 0; i < 3; ++i) {
        const double y = 16 + i * 14;
        p.drawEllipse(QPointF(12, y), 3.5, 3.5);
        p.drawRoundedRect(QRectF(20, y - 3, 30, 6), 3, 3);
    }
}

// The LAN list's placeholders: a dark thumbnail with a camera, or a recorder, on it.
void searchCamera(QPainter& p, QSize s) {
    p.setPen(Qt::NoPen);
    p.setBrush(kPanel);
    p.drawRoundedRect(QRectF(2, 2, s.width() - 4, s.height() - 4), 10, 10);
    p.scale(s.width() / 120.0, s.height() / 90.0);
    p.setBrush(kIdle);
    p.drawRoundedRect(QRectF(26, 24, 50, 30), 6, 6);
    p.drawPolygon(QPolygonF({QPointF(76, 33), QPointF(94, 24), QPointF(94, 54), QPointF(76, 45)}));
    p.setBrush(kTeal);
    p.drawEllipse(QPointF(40, 39), 7, 7);
    p.setPen(QPen(kIdle, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(50, 56), QPointF(50, 68));
    p.drawLine(QPointF(38, 70), QPointF(62, 70));
}

void searchServer(QPainter& p, QSize s) {
    p.setPen(Qt::NoPen);
    p.setBrush(kPanel);
    p.drawRoundedRect(QRectF(2, 2, s.width() - 4, s.height() - 4), 10, 10);
    p.scale(s.width() / 120.0, s.height() / 90.0);
    for (int i = 0; i < 2; ++i) {
        const QRectF box(28, 22 + i * 24, 64, 20);
        p.setBrush(kIdle);
        p.drawRoundedRect(box, 4, 4);
        p.setBrush(kTeal);
        p.drawEllipse(QPointF(box.left() + 9, box.center().y()), 3.5, 3.5);
        p.setBrush(kPanel);
        for (int k = 0; k < 3; ++k) {
            p.drawRect(QRectF(box.right() - 32 + k * 9, box.top() + 6, 5, 8));
        }
    }
}

// The sign-in screen's backdrop: a dark gradient with faint tiles.
void signInBackground(QPainter& p, QSize s) {
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0, QColor(0x1a, 0x2a, 0x2f));
    g.setColorAt(1, kDark);
    p.fillRect(QRect(QPoint(0, 0), s), g);
    p.setPen(Qt::NoPen);
    const int step = 96;
    for (int y = 0; y < s.height(); y += step) {
        for (int x = ((y / step) % 2) * step / 2; x < s.width(); x += step) {
            p.setBrush(QColor(0x0d, 0xad, 0xb7, 18));
            p.drawRoundedRect(QRectF(x + 8, y + 8, step - 16, step * 0.6), 6, 6);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_pictures <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    bool ok = save(folder, "icon_warning.png", {80, 80}, warning);
    ok &= save(folder, "icon_successful.png", {80, 80}, success);
    for (int i = 1; i <= 3; ++i) {
        ok &= save(folder, QString("animation_add_%1.png").arg(i), {80, 80},
                   [i](QPainter& p, QSize s) { adding(p, s, i); });
    }
    for (int page = 1; page <= 3; ++page) {
        ok &= save(folder, QString("walkthrough%1.png").arg(page), {728, 836},
                   [page](QPainter& p, QSize s) { tourPage(p, s, page, false); });
        ok &= save(folder, QString("walkthrough%1_l.png").arg(page), {1140, 428},
                   [page](QPainter& p, QSize s) { tourPage(p, s, page, true); });
    }
    ok &= save(folder, "btn_device_list.png", {60, 60}, deviceList);
    struct Tool {
        const char* name;
        void (*glyph)(QPainter&, const QColor&);
    };
    for (const Tool& tool : {Tool{"btn_toolbar_add", glyphAdd}, Tool{"btn_toolbar_reload", glyphReload}}) {
        for (bool highlighted : {false, true}) {
            ok &= save(folder, QString::fromLatin1(tool.name) + (highlighted ? "_highlighted.png" : ".png"), {72, 72},
                       [&tool, highlighted](QPainter& p, QSize s) { toolFace(p, s, highlighted, tool.glyph); });
        }
    }
    // The drop targets: the star fills and the can turns red under a dragged tile.
    const QColor gold(0xf5, 0xa6, 0x23);
    const QColor red(0xe5, 0x39, 0x35);
    for (bool highlighted : {false, true}) {
        const QString suffix = highlighted ? "_highlighted.png" : ".png";
        ok &= save(folder, "btn_dragzone_favorite" + suffix, {72, 72}, [&](QPainter& p, QSize s) {
            toolFace(p, s, highlighted,
                     [&](QPainter& q, const QColor&) { star(q, QPointF(48, 50), 26, highlighted, gold); });
        });
        ok &= save(folder, "btn_dragzone_trashcan" + suffix, {72, 72}, [&](QPainter& p, QSize s) {
            toolFace(p, s, highlighted,
                     [&](QPainter& q, const QColor&) { trashCan(q, QPointF(48, 50), 30, highlighted ? red : kIdle); });
        });
    }
    ok &= save(folder, "icon_search_camera.png", {120, 90}, searchCamera);
    ok &= save(folder, "icon_search_server.png", {120, 90}, searchServer);
    ok &= save(folder, "signin_background.png", {768, 1024}, signInBackground);
    ok &= save(folder, "signin_background_l.png", {1024, 768}, signInBackground);
    return ok ? 0 : 1;
}
