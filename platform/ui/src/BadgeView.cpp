/*
 * Draws a text centred on a pill-shaped badge, with an optional background and a shadow one pixel
 * below. The setters store a value and schedule a repaint but leave the geometry alone, so a new
 * text may need a new size from sizeThatFits().
 */
#include "platform/ui/BadgeView.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace platform::ui {

BadgeView::BadgeView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

void BadgeView::setText(const QString& text) {
    text_ = text;
    update();
}

void BadgeView::setTextColor(QColor colour) {
    textColour_ = colour;
    update();
}

void BadgeView::setTintColor(QColor colour) {
    tint_ = colour;
    update();
}

void BadgeView::setBackgroundColor(QColor colour) {
    background_ = colour;
    update();
}

void BadgeView::setShadowColor(QColor colour) {
    shadow_ = colour;
    update();
}

QSize BadgeView::sizeThatFits() const {
    const QFontMetrics metrics(font());
    const int height = metrics.height() + 2 * kVerticalPadding + 1;  // 1 for the shadow below
    const int width = metrics.horizontalAdvance(text_) + 2 * kHorizontalPadding;
    // The width never falls below the height, which keeps a short text from making a narrow badge:
    // 14 by 20 becomes 20 by 20.
    return {std::max(width, height), height};
}

void BadgeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (background_.alpha() > 0)
        painter.fillRect(rect(), background_);
    // The bottom row is left for the shadow. A badge 21 high gets a shape 20 high with radius 10,
    // so its ends are half circles.
    const QRectF shape(0, 0, width(), std::max(0, height() - 1));
    const double radius = shape.height() / 2.0;
    if (shadow_.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(shadow_);
        painter.drawRoundedRect(shape.translated(0, 1), radius, radius);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint_);
    painter.drawRoundedRect(shape, radius, radius);
    painter.setPen(textColour_);
    painter.drawText(shape, Qt::AlignCenter, text_);
}

}  // namespace platform::ui
