// Draws the single-camera screen's pictures into a folder at build time: the tool buttons (normal
// and selected), the refresh button, the background behind the video, the overviews of the two
// dewarped fisheye view types, the 79 frames of the talk-connecting ring and the 8 frames of the
// talking indicator. Plain shapes in the screen's colours; run as `DrawSingleArt <folder>`.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

namespace {

const QColor kAccent(0x0d, 0xad, 0xb7);
const QColor kIdle(0xe0, 0xe0, 0xe0);

bool save(const QImage& image, const QString& folder, const QString& name) {
    if (!image.save(folder + u'/' + name, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
        return false;
    }
    return true;
}

QImage canvas(int side = 96) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A round button face with a glyph drawn by `glyph` in a 96-point box.
template <typename Glyph>
QImage button(bool selected, Glyph glyph) {
    QImage image = canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(selected ? kAccent : QColor(255, 255, 255, 160), 4));
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawEllipse(QRectF(6, 6, 84, 84));
    p.setPen(QPen(selected ? kAccent : kIdle, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    glyph(p);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: DrawSingleArt <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    bool ok = true;

    struct Face {
        const char* name;
        void (*glyph)(QPainter&);
    };
    const Face faces[] = {
        {"btn_single_ptz",
         [](QPainter& p) {  // four arrows
             p.drawLine(48, 22, 48, 74);
             p.drawLine(22, 48, 74, 48);
             p.drawPolyline(QPolygon({{40, 30}, {48, 22}, {56, 30}}));
             p.drawPolyline(QPolygon({{40, 66}, {48, 74}, {56, 66}}));
             p.drawPolyline(QPolygon({{30, 40}, {22, 48}, {30, 56}}));
             p.drawPolyline(QPolygon({{66, 40}, {74, 48}, {66, 56}}));
         }},
        {"btn_single_playback",
         [](QPainter& p) {  // a clock with a back arrow
             p.drawEllipse(QRectF(26, 26, 44, 44));
             p.drawLine(48, 34, 48, 48);
             p.drawLine(48, 48, 58, 54);
         }},
        {"btn_single_camera",
         [](QPainter& p) {  // a camera body and lens
             p.drawRoundedRect(QRectF(24, 34, 48, 34), 5, 5);
             p.drawEllipse(QRectF(38, 40, 20, 20));
             p.drawLine(36, 34, 40, 28);
             p.drawLine(40, 28, 56, 28);
             p.drawLine(56, 28, 60, 34);
         }},
        {"btn_single_talk",
         [](QPainter& p) {  // a microphone
             p.drawRoundedRect(QRectF(40, 22, 16, 32), 8, 8);
             p.drawArc(QRectF(32, 34, 32, 30), 180 * 16, 180 * 16);
             p.drawLine(48, 64, 48, 74);
         }},
        {"btn_single_settings",
         [](QPainter& p) {  // a gear
             p.drawEllipse(QRectF(36, 36, 24, 24));
             for (int i = 0; i < 8; ++i) {
                 const double a = i * M_PI / 4;
                 p.drawLine(QPointF(48 + 16 * std::cos(a), 48 + 16 * std::sin(a)),
                            QPointF(48 + 24 * std::cos(a), 48 + 24 * std::sin(a)));
             }
         }},
        {"btn_single_fisheye",
         [](QPainter& p) {  // an eye
             QPainterPath eye;
             eye.moveTo(22, 48);
             eye.quadTo(48, 22, 74, 48);
             eye.quadTo(48, 74, 22, 48);
             p.drawPath(eye);
             p.drawEllipse(QRectF(40, 40, 16, 16));
         }},
    };
    for (const Face& face : faces) {
        ok = save(button(false, face.glyph), folder, QString::fromLatin1(face.name) + ".png") && ok;
        ok = save(button(true, face.glyph), folder, QString::fromLatin1(face.name) + "_selected.png") && ok;
    }
    ok = save(button(false, [](QPainter& p) { p.drawEllipse(QRectF(38, 38, 20, 20)); }), folder,
              QStringLiteral("btn_single_ptz_center.png")) &&
         ok;
    {
        QImage refresh(90, 60, QImage::Format_ARGB32_Premultiplied);
        refresh.fill(Qt::transparent);
        QPainter p(&refresh);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kIdle, 5, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(27, 12, 36, 36), 30 * 16, 300 * 16);
        ok = save(refresh, folder, QStringLiteral("btn_single_update_camera.png")) && ok;
    }
    {
        QImage bg(640, 480, QImage::Format_RGB32);
        bg.fill(QColor(0x1e, 0x1e, 0x1e));
        ok = save(bg, folder, QStringLiteral("cell_bg.png")) && ok;
    }
    // The overviews of the two dewarped view types, shown in the zoom overview's frame (4:3)
    // while pinch and pan steer the view: the lens's whole circle with the part the screen
    // shows marked in the accent colour. The panorama unrolls the ring round the centre and
    // turns along it; the regional view shows one patch of the circle.
    for (const bool panorama : {true, false}) {
        QImage overview(320, 240, QImage::Format_ARGB32_Premultiplied);
        overview.fill(Qt::transparent);
        QPainter p(&overview);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 200), 3));
        p.setBrush(QColor(0, 0, 0, 150));
        p.drawRect(QRectF(1.5, 1.5, 317, 237));
        const QPointF centre(160, 120);
        const double outer = 100;
        p.setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 3));
        p.setBrush(QColor(0x2a, 0x2a, 0x2a));
        p.drawEllipse(centre, outer, outer);
        QColor shown = kAccent;
        shown.setAlpha(130);
        QPainterPath part;
        if (panorama) {
            const double inner = 38;
            part.addEllipse(centre, outer - 6, outer - 6);
            part.addEllipse(centre, inner, inner);  // odd-even fill: the ring only
            p.setPen(QPen(kAccent, 3));
            p.setBrush(shown);
            p.drawPath(part);
            // The seam where the ring is cut open, and the turn along it.
            p.setPen(QPen(Qt::white, 3, Qt::DashLine));
            p.drawLine(QPointF(160, 120 + inner), QPointF(160, 120 + outer - 6));
            const double r = (outer - 6 + inner) / 2;
            const QRectF arc(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
            p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawArc(arc, 20 * 16, 140 * 16);
            auto head = [&](double degrees, double turn) {
                const double a = degrees * M_PI / 180;
                const QPointF tip(centre.x() + r * std::cos(a), centre.y() - r * std::sin(a));
                const QPointF along(-std::sin(a) * turn, -std::cos(a) * turn);  // the arc's direction there
                const QPointF across(std::cos(a), -std::sin(a));
                p.drawPolyline(QPolygonF({tip - along * 14 + across * 10, tip, tip - along * 14 - across * 10}));
            };
            head(160, 1);
            head(20, -1);
        } else {
            const double from = 55;
            const double span = 70;
            part.arcMoveTo(QRectF(centre.x() - 92, centre.y() - 92, 184, 184), from);
            part.arcTo(QRectF(centre.x() - 92, centre.y() - 92, 184, 184), from, span);
            part.arcTo(QRectF(centre.x() - 30, centre.y() - 30, 60, 60), from + span, -span);
            part.closeSubpath();
            p.setPen(QPen(kAccent, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(shown);
            p.drawPath(part);
            // The lens's centre.
            p.setPen(QPen(Qt::white, 3));
            p.drawLine(QPointF(150, 120), QPointF(170, 120));
            p.drawLine(QPointF(160, 110), QPointF(160, 130));
        }
        ok = save(overview, folder,
                  panorama ? QStringLiteral("pip_fisheye_1p.png") : QStringLiteral("pip_fisheye_1r.png")) &&
             ok;
    }
    // The talk-connecting ring: an arc that runs once round in 79 frames.
    for (int f = 0; f < 79; ++f) {
        QImage frame = canvas();
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kAccent, 7, Qt::SolidLine, Qt::RoundCap));
        const int start = static_cast<int>(90 * 16 - f * 360.0 * 16 / 79);
        p.drawArc(QRectF(8, 8, 80, 80), start, 100 * 16);
        ok = save(frame, folder, QStringLiteral("talk_%1.png").arg(f, 5, 10, QLatin1Char('0'))) && ok;
    }
    // The talking indicator: a speaker with one to eight bars of sound.
    for (int f = 1; f <= 8; ++f) {
        QImage frame = canvas(60);
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRect(QRectF(6, 22, 10, 16));
        p.drawPolygon(QPolygonF({{16, 22}, {28, 12}, {28, 48}, {16, 38}}));
        for (int b = 0; b < (f + 1) / 2 + 0 && b < 4; ++b) {
            p.drawRoundedRect(QRectF(32 + b * 6, 30 - (b + 1) * 4, 3, (b + 1) * 8), 1, 1);
        }
        ok = save(frame, folder, QStringLiteral("icon_audio_%1.png").arg(f)) && ok;
    }
    return ok ? 0 : 1;
}
