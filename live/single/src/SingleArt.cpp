#include "SingleArt.h"

#include "platform/ui/Images.h"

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
    QPainter painter(&picture);
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSize(pointSize);
    painter.setFont(font);
    painter.setPen(colour);
    painter.setClipRect(picture.rect());
    painter.drawText(picture.rect(), Qt::AlignCenter, text);
    return picture;
}

}  // namespace livesingle::art
