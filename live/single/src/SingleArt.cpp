#include "SingleArt.h"

#include "platform/ui/Images.h"

#include <QFontMetrics>
#include <QPainter>

namespace livesingle::art {

void registerFolder() {
    static const bool once = (platform::ui::images::addSearchFolder(QStringLiteral(LIVESINGLE_ART_DIR)), true);
    static_cast<void>(once);
}

QImage image(const char* name) {
    registerFolder();
    return platform::ui::images::imageNamed(QString::fromLatin1(name));
}

QImage textImage(const QString& text, int pointSize, const QColor& colour, QSize size) {
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    picture.setText(QStringLiteral("name"), text);  // a button showing it can say what it reads
    QPainter painter(&picture);
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSize(pointSize);
    // A word wider than the picture is drawn smaller rather than cut at its edges.
    while (font.pointSize() > 6 && QFontMetrics(font, &picture).horizontalAdvance(text) > size.width() - 4) {
        font.setPointSize(font.pointSize() - 1);
    }
    painter.setFont(font);
    painter.setPen(colour);
    painter.setClipRect(picture.rect());
    painter.drawText(picture.rect(), Qt::AlignCenter, text);
    return picture;
}

}  // namespace livesingle::art
