// A row or a column of titled segments of which at most one is selected. A tap on a segment
// other than the selected one selects it and calls the index-change callback with its index;
// setting the selection in code calls nobody. The selection can be none (-1).
//
// Main thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace platform::ui {

class SegmentedControl : public QWidget {
public:
    static constexpr int kNoSegment = -1;

    // A horizontal control (segments side by side, of equal width).
    explicit SegmentedControl(const QStringList& titles = {}, QWidget* parent = nullptr);

    void setSectionTitles(const QStringList& titles);
    const QStringList& sectionTitles() const { return titles_; }
    int numberOfSegments() const { return static_cast<int>(titles_.size()); }

    int selectedSegmentIndex() const { return selected_; }
    // An index outside the segments selects none.
    void setSelectedSegmentIndex(int index);

    void setIndexChangeBlock(std::function<void(int)> block) { indexChanged_ = std::move(block); }

    Qt::Orientation orientation() const { return orientation_; }
    // The segment under `point` (in this control's coordinates), or kNoSegment.
    int segmentAt(QPoint point) const;
    // Segment `index`'s area in this control's coordinates (empty outside the segments).
    QRect segmentRect(int index) const;

    // Looks. The box is drawn over the selected segment; the indicator is a bar along its bottom
    // edge (horizontal) or its left edge (vertical).
    void setBackgroundColor(const QColor& colour);
    void setTextColor(const QColor& colour);
    void setSelectedTextColor(const QColor& colour);
    void setSelectionIndicatorColor(const QColor& colour);
    void setSelectionBox(bool on);
    void setSelectionIndicator(bool on);
    QColor selectionIndicatorColor() const { return indicatorColour_; }
    static constexpr int kIndicatorThickness = 5;

protected:
    SegmentedControl(Qt::Orientation orientation, const QStringList& titles, QWidget* parent);
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Orientation orientation_;
    QStringList titles_;
    int selected_ = kNoSegment;
    int pressed_ = kNoSegment;
    std::function<void(int)> indexChanged_;
    QColor background_{0x1e, 0x1e, 0x1e};
    QColor text_{Qt::white};
    QColor selectedText_{Qt::white};
    QColor indicatorColour_{0x0d, 0xad, 0xb7};
    bool box_ = true;
    bool indicator_ = true;
};

// The same control with its segments stacked top to bottom, of equal height.
class VerticalSegmentedControl : public SegmentedControl {
public:
    explicit VerticalSegmentedControl(const QStringList& titles = {}, QWidget* parent = nullptr);
};

}  // namespace platform::ui
