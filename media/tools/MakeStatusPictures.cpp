// Draws the view's status pictures: the connecting animation, the disconnected, lost,
// authentication-failed and unsupported-codec pictures, and the transparent variants shown over
// a cached snapshot. Run it to regenerate media/resources/status/*.png:
//   make_status_pictures <output folder>
// The pictures are plain geometry (no text, no fonts) so the output is the same on every machine.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
const QColor kBackground(0x24, 0x28, 0x30);
const QColor kDisk(0x10, 0x12, 0x16, 0xb0);
const QColor kWhite(0xf2, 0xf2, 0xf2);

using Icon = std::function<void(QPainter&)>;

// Opaque pictures fill the whole frame; transparent ones keep only the icon on a dark disk so
// the snapshot underneath stays visible around it.
QImage picture(const Icon& icon, bool transparent) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(transparent ? QColor(Qt::transparent) : kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (transparent) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kDisk);
        painter.drawEllipse(QPointF(kWidth / 2.0, kHeight / 2.0), 70, 70);
    }
    painter.translate(kWidth / 2.0, kHeight / 2.0);
    icon(painter);
    return image;
}

void disconnected(QPainter& p) {
    // Two plug halves pulled apart.
    const QColor grey(0xa8, 0xb0, 0xba);
    p.setPen(QPen(grey, 8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(-60, 0), QPointF(-30, 0));
    p.drawLine(QPointF(30, 0), QPointF(60, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(grey);
    p.drawRoundedRect(QRectF(-32, -22, 22, 44), 6, 6);
    p.drawRoundedRect(QRectF(10, -22, 22, 44), 6, 6);
    p.setPen(QPen(grey, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(-10, -10), QPointF(0, -10));
    p.drawLine(QPointF(-10, 10), QPointF(0, 10));
    p.setPen(QPen(kWhite, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(-8, 40), QPointF(8, -40));
}

void lost(QPainter& p) {
    // Signal arcs with a cross over them.
    const QColor amber(0xf0, 0xa0, 0x30);
    p.setPen(QPen(amber, 8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (int r : {18, 38, 58}) {
        p.drawArc(QRectF(-r, -r + 20, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(amber);
    p.drawEllipse(QPointF(0, 20), 8, 8);
    p.setPen(QPen(kWhite, 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(28, 12), QPointF(52, 36));
    p.drawLine(QPointF(52, 12), QPointF(28, 36));
}

void authFail(QPainter& p) {
    // A closed padlock.
    const QColor red(0xd8, 0x40, 0x40);
    p.setPen(QPen(red, 10, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(-26, -52, 52, 60), 0, 180 * 16);
    p.drawLine(QPointF(-26, -22), QPointF(-26, -4));
    p.drawLine(QPointF(26, -22), QPointF(26, -4));
    p.setPen(Qt::NoPen);
    p.setBrush(red);
    p.drawRoundedRect(QRectF(-42, -8, 84, 62), 8, 8);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(0, 16), 9, 9);
    p.drawRect(QRectF(-4, 16, 8, 22));
}

void unsupportedCodec(QPainter& p) {
    // A film frame crossed out.
    const QColor blue(0x40, 0x88, 0xe0);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(QRectF(-60, -42, 120, 84), 6, 6);
    p.setBrush(kBackground);
    for (int i = 0; i < 6; ++i) {
        p.drawRect(QRectF(-52 + i * 19, -36, 10, 8));
        p.drawRect(QRectF(-52 + i * 19, 28, 10, 8));
    }
    p.drawRect(QRectF(-48, -22, 96, 44));
    p.setPen(QPen(kWhite, 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(-18, -14), QPointF(18, 14));
    p.drawLine(QPointF(18, -14), QPointF(-18, 14));
}

// One frame of the connecting spinner: eight dots, dot `lit` bright and its trail fading.
QImage connectingFrame(int lit) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(kBackground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(kWidth / 2.0, kHeight / 2.0);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 8; ++i) {
        const int age = (lit - i + 8) % 8;
        const int level = age == 0 ? 255 : std::max(70, 200 - age * 40);
        p.setBrush(QColor(level, level, level));
        const double angle = i * std::numbers::pi / 4.0;
        p.drawEllipse(QPointF(40 * std::sin(angle), -40 * std::cos(angle)), age == 0 ? 10 : 8, age == 0 ? 10 : 8);
    }
    return image;
}

bool save(const QImage& image, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name + ".png");
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    struct Named {
        const char* name;
        Icon icon;
    };
    const Named pictures[] = {
        {"disconnected", disconnected}, {"lost", lost}, {"authfail", authFail}, {"unsupportedcodec", unsupportedCodec}};
    bool ok = true;
    for (const Named& named : pictures) {
        ok &= save(picture(named.icon, false), dir, named.name);
        ok &= save(picture(named.icon, true), dir, QString(named.name) + "_trans");
    }
    for (int i = 0; i < 8; ++i) {
        ok &= save(connectingFrame(i), dir, QString("connecting_%1").arg(i));
    }
    return ok ? 0 : 1;
}
