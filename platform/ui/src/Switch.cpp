/*
 * Draws a checkable button as a rounded track with a round knob and reports the user's toggles.
 * setOn() changes the button's checked state and repaints without running valueChanged_, which is
 * called from clicked().
 */
#include "platform/ui/Switch.h"

#include <QPainter>
#include <QPainterPath>

namespace platform::ui {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProperty("uiRole", "switch");
    // clicked() follows a user's toggle only, never setChecked() in code.
    connect(this, &QAbstractButton::clicked, this, [this](bool on) {
        update();
        if (valueChanged_) {
            // Run from a copy, so a callback that sets a new one or deletes the switch does not
            // destroy the function being executed.
            auto block = valueChanged_;
            block(on);
        }
    });
}

void Switch::setOn(bool on) {
    setChecked(on);
    update();
}

void Switch::setOnTintColor(const QColor& colour) {
    onTint_ = colour;
    update();
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    QColor fill = isOn() ? onTint_ : QColor(0x54, 0x54, 0x54);
    if (!isEnabled()) {
        fill.setAlphaF(0.4);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    // The knob keeps 2 pixels from the track: a widget 31 high has a track of 29 and a knob of 25.
    const double knob = track.height() - 4;
    const double x = isOn() ? track.right() - 2 - knob : track.left() + 2;
    QColor knobColour(Qt::white);
    if (!isEnabled()) {
        knobColour.setAlphaF(0.6);
    }
    painter.setBrush(knobColour);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace platform::ui
