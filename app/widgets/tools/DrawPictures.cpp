// Draws the application's pictures into a folder: draw_pictures <folder>. The PNG files it
// writes are kept under app/widgets/pictures and built into the widgets' resources; run it
// again after changing a drawing here. Shapes only, so the result needs no font.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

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

// One page of the tour: a phone-like frame showing tiles, with the page's own accent colour.
void tourPage(QPainter& p, QSize s, int page, bool landscape) {
    static const QColor accents[] = {kTeal, QColor(0x58, 0xc3, 0xe5), kAmber, QColor(0x8b, 0xc3, 0x4a)};
    const QColor accent = accents[(page - 1) % 4];
    p.fillRect(QRect(QPoint(0, 0), s), kDark);
    const QRectF screen = landscape ? QRectF(s.width() * 0.06, s.height() * 0.1, s.width() * 0.55, s.height() * 0.8)
                                    : QRectF(s.width() * 0.1, s.height() * 0.06, s.width() * 0.8, s.height() * 0.62);
    p.setPen(QPen(Qt::white, 4));
    p.setBrush(kPanel);
    p.drawRoundedRect(screen, 12, 12);
    p.setPen(Qt::NoPen);
    const int columns = page == 1 ? 2 : page == 2 ? 3 : 1 + page % 3;
    const int rows = 2;
    const double gap = 8;
    const QRectF inner = screen.adjusted(16, 16, -16, -16);
    const double tw = (inner.width() - gap * (columns - 1)) / columns;
    const double th = (inner.height() - gap * (rows - 1)) / rows;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            QColor tile = accent;
            tile.setAlpha(((r * columns + c) % 2 == 0) ? 255 : 150);
            p.setBrush(tile);
            p.drawRoundedRect(QRectF(inner.left() + c * (tw + gap), inner.top() + r * (th + gap), tw, th), 6, 6);
        }
    }
    // Lines standing for the page's caption.
    const QRectF caption = landscape ? QRectF(s.width() * 0.67, s.height() * 0.3, s.width() * 0.28, s.height() * 0.4)
                                     : QRectF(s.width() * 0.15, s.height() * 0.75, s.width() * 0.7, s.height() * 0.18);
    p.setBrush(Qt::white);
    for (int i = 0; i < 3; ++i) {
        const double lw = caption.width() * (i == 2 ? 0.6 : 1.0);
        p.drawRoundedRect(QRectF(caption.left(), caption.top() + i * caption.height() / 3, lw, caption.height() / 6), 4, 4);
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
        ok &= save(folder, QString("animation_add_%1.png").arg(i), {80, 80}, [i](QPainter& p, QSize s) { adding(p, s, i); });
    }
    for (int page = 1; page <= 3; ++page) {
        ok &= save(folder, QString("walkthrough%1.png").arg(page), {728, 836},
                   [page](QPainter& p, QSize s) { tourPage(p, s, page, false); });
        ok &= save(folder, QString("walkthrough%1_l.png").arg(page), {1140, 428},
                   [page](QPainter& p, QSize s) { tourPage(p, s, page, true); });
    }
    ok &= save(folder, "signin_background.png", {768, 1024}, signInBackground);
    ok &= save(folder, "signin_background_l.png", {1024, 768}, signInBackground);
    return ok ? 0 : 1;
}
