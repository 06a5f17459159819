// A badge: a short text (a count) centred in a rounded fill of the tint colour, with an optional
// shadow just below the fill and a background colour behind the whole view. sizeToFit makes it
// as tall as the text plus its padding and as wide as the text plus its padding, but never
// narrower than it is tall, so one digit sits in a circle and longer texts in a pill.
//
// A plain widget that owns nothing beyond its texts and colours. Main thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace platform::ui {

class BadgeView : public QWidget {
public:
    explicit BadgeView(QWidget* parent = nullptr);

    // The text; the size stays until sizeToFit.
    void setText(const QString& text);
    QString text() const { return text_; }
    void setTextColor(QColor colour);
    QColor textColor() const { return textColour_; }
    // The fill of the rounded shape.
    void setTintColor(QColor colour);
    QColor tintColor() const { return tint_; }
    // Behind the rounded shape (transparent: the parent shows through the corners).
    void setBackgroundColor(QColor colour);
    QColor backgroundColor() const { return background_; }
    // Drawn 1 pixel below the shape (transparent: none).
    void setShadowColor(QColor colour);
    QColor shadowColor() const { return shadow_; }

    QSize sizeThatFits() const;
    void sizeToFit() { resize(sizeThatFits()); }
    QSize sizeHint() const override { return sizeThatFits(); }

    // Space between the text and the edge of the fill, across and down.
    static constexpr int kHorizontalPadding = 6;
    static constexpr int kVerticalPadding = 3;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor textColour_{Qt::white};
    QColor tint_{0xff, 0x3b, 0x30};
    QColor background_{Qt::transparent};
    QColor shadow_{Qt::transparent};
};

}  // namespace platform::ui
