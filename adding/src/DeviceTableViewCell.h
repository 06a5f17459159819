// The row of the found-device lists: a picture on the left (the device's snapshot or a server
// icon), the address and, below it, the model in grey. With a picture the two labels move right
// of it; the background shows whether the row is selected.
//
// Main thread only.
#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/Widgets.h"

#include <QLabel>

namespace adding {

class DeviceTableViewCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "DeviceTableViewCell";
    // The picture's width by idiom and the gap between it and the labels.
    static constexpr int kPadImageWidth = 133;
    static constexpr int kPhoneImageWidth = 86;
    static constexpr int kLabelGap = 15;
    // Where the labels stand without a picture.
    static constexpr int kBaseLabelX = 15;
    static inline const QColor kSelectedColor{0xd8, 0xd8, 0xd8};
    static inline const QColor kUnselectedColor{0xf1, 0xf1, 0xf1};
    // The model line under the address: grey, yet dark enough to read on either background.
    static inline const QColor kDetailTextColor{0x5a, 0x5a, 0x5a};

    explicit DeviceTableViewCell(QWidget* parent = nullptr);

    platform::ui::ImageView* imageView() const { return imageView_; }
    QLabel* textLabel() const { return textLabel_; }
    QLabel* detailTextLabel() const { return detailTextLabel_; }
    QColor backgroundColor() const { return background_; }

    void setSelected(bool selected, bool animated) override;
    // Lays the row out again (after its picture changed).
    void layoutSubviews() { layoutCell(); }

protected:
    void layoutCell() override;

private:
    void setBackgroundColor(QColor colour);

    platform::ui::ImageView* imageView_;
    QLabel* textLabel_;
    QLabel* detailTextLabel_;
    QColor background_ = kUnselectedColor;
};

}  // namespace adding
