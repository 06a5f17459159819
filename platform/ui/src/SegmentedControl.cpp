/*
 * Draws a row or column of text segments and turns a press and release on one of them into a
 * selection. Painting and hit testing both take their geometry from segmentRect(), so what is
 * drawn and what reacts agree. selected_ is either kNoSegment or an index valid for the current
 * titles. The callback follows a user's tap; setting the index or the titles in code does not run
 * it.
 */
#include "platform/ui/SegmentedControl.h"

#include <QMouseEvent>
#include <QPainter>

namespace platform::ui {

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : SegmentedControl(Qt::Horizontal, titles, parent) {}

SegmentedControl::SegmentedControl(Qt::Orientation orientation, const QStringList& titles, QWidget* parent)
    : QWidget(parent), orientation_(orientation), titles_(titles) {
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
}

VerticalSegmentedControl::VerticalSegmentedControl(const QStringList& titles, QWidget* parent)
    : SegmentedControl(Qt::Vertical, titles, parent) {}

void SegmentedControl::setSectionTitles(const QStringList& titles) {
    titles_ = titles;
    // An index that still fits is kept, even if its title has changed: with segment 2 selected,
    // two new titles clear the selection and four keep it.
    if (selected_ >= numberOfSegments()) {
        selected_ = kNoSegment;
    }
    // A press begun on the old titles must not end as a tap on the new ones.
    pressed_ = kNoSegment;
    update();
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
    selected_ = (index >= 0 && index < numberOfSegments()) ? index : kNoSegment;
    update();
}

QRect SegmentedControl::segmentRect(int index) const {
    const int n = numberOfSegments();
    // With no segments this test always returns, which also keeps n from being zero in the
    // divisions below.
    if (index < 0 || index >= n) {
        return {};
    }
    // Edges computed from the running total, so the segments tile the control without gaps.
    if (orientation_ == Qt::Horizontal) {
        // Multiplying before dividing spreads the remainder: a width of 100 with 3 segments gives
        // the edges 0, 33, 66 and 100.
        const int left = width() * index / n;
        const int right = width() * (index + 1) / n;
        return QRect(left, 0, right - left, height());
    }
    const int top = height() * index / n;
    const int bottom = height() * (index + 1) / n;
    return QRect(0, top, width(), bottom - top);
}

int SegmentedControl::segmentAt(QPoint point) const {
    // A release can arrive from outside the control, as the widget pressed keeps the mouse until
    // the button goes up.
    if (!rect().contains(point)) {
        return kNoSegment;
    }
    for (int i = 0; i < numberOfSegments(); ++i) {
        if (segmentRect(i).contains(point)) {
            return i;
        }
    }
    return kNoSegment;
}

void SegmentedControl::setBackgroundColor(const QColor& colour) {
    background_ = colour;
    update();
}
void SegmentedControl::setTextColor(const QColor& colour) {
    text_ = colour;
    update();
}
void SegmentedControl::setSelectedTextColor(const QColor& colour) {
    selectedText_ = colour;
    update();
}
void SegmentedControl::setSelectionIndicatorColor(const QColor& colour) {
    indicatorColour_ = colour;
    update();
}
void SegmentedControl::setSelectionBox(bool on) {
    box_ = on;
    update();
}
void SegmentedControl::setSelectionIndicator(bool on) {
    indicator_ = on;
    update();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    painter.setFont(font());
    for (int i = 0; i < numberOfSegments(); ++i) {
        const QRect area = segmentRect(i);
        const bool selected = i == selected_;
        if (selected && box_) {
            // A tint at 20 % alpha, filled before the text so that the title stays in full colour.
            QColor box = indicatorColour_;
            box.setAlphaF(0.2f);
            painter.fillRect(area, box);
        }
        if (selected && indicator_) {
            // QRect::bottom() is the last row inside the rectangle, hence the + 1: a 3 pixel bar
            // in rows 0 to 39 starts at 37.
            const QRect bar =
                orientation_ == Qt::Horizontal
                    ? QRect(area.left(), area.bottom() - kIndicatorThickness + 1, area.width(), kIndicatorThickness)
                    : QRect(area.left(), area.top(), kIndicatorThickness, area.height());
            painter.fillRect(bar, indicatorColour_);
        }
        painter.setPen(selected ? selectedText_ : text_);
        painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, titles_[i]);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    pressed_ = segmentAt(event->position().toPoint());
    event->accept();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    const int released = segmentAt(event->position().toPoint());
    const int pressed = pressed_;
    // Cleared before the early return and the callback, so no old press outlives this release.
    pressed_ = kNoSegment;
    event->accept();
    // A tap is a press and a release on the same segment; the selected one stays as it is.
    if (released == kNoSegment || released != pressed || released == selected_) {
        return;
    }
    selected_ = released;
    update();
    if (indexChanged_) {
        // The callback may replace this control (a picker rebuilding its list): copy it first.
        auto callback = indexChanged_;
        callback(released);
    }
}

}  // namespace platform::ui
