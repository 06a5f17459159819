/*
 * Builds the row's picture and two labels, colours the row by its selection and places the parts
 * by hand. The constructor and setSelected both colour it through setBackgroundColor, which keeps
 * the stored colour and the palette in step. Each layout computes the geometry afresh from the
 * content view and the present picture, so a row whose picture has changed needs another layout
 * before its labels move.
 */
#include "DeviceTableViewCell.h"

#include "platform/ui/Window.h"

#include <algorithm>

namespace adding {

DeviceTableViewCell::DeviceTableViewCell(QWidget* parent)
    : TableViewCell(parent),
      imageView_(new platform::ui::ImageView(contentView())),
      textLabel_(new QLabel(contentView())),
      detailTextLabel_(new QLabel(contentView())) {
    imageView_->setObjectName(QStringLiteral("imageView"));
    textLabel_->setObjectName(QStringLiteral("textLabel"));
    detailTextLabel_->setObjectName(QStringLiteral("detailTextLabel"));
    QPalette grey = detailTextLabel_->palette();
    grey.setColor(QPalette::WindowText, kDetailTextColor);
    detailTextLabel_->setPalette(grey);
    // Without this Qt would not paint the Window colour that setBackgroundColor puts in the
    // palette.
    setAutoFillBackground(true);
    setBackgroundColor(kUnselectedColor);
}

void DeviceTableViewCell::setBackgroundColor(QColor colour) {
    background_ = colour;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    update();
}

void DeviceTableViewCell::setSelected(bool selected, bool animated) {
    TableViewCell::setSelected(selected, animated);
    setBackgroundColor(selected ? kSelectedColor : kUnselectedColor);
}

void DeviceTableViewCell::layoutCell() {
    TableViewCell::layoutCell();
    const int height = contentView()->height();
    // The base layout of a subtitle row: two labels one above the other.
    const int labelWidth = std::max(0, contentView()->width() - kBaseLabelX);
    // The labels meet at mid-height: in a content view 70 high the address spans y 15 to 35 and
    // the model 35 to 53.
    textLabel_->setGeometry(kBaseLabelX, height / 2 - 20, labelWidth, 20);
    detailTextLabel_->setGeometry(kBaseLabelX, height / 2, labelWidth, 18);
    const bool pad = platform::ui::application::idiom() == platform::ui::Idiom::Pad;
    const int imageWidth = pad ? kPadImageWidth : kPhoneImageWidth;
    imageView_->setGeometry(0, 0, imageWidth, height);
    // An empty image has width 0 and leaves the labels at kBaseLabelX; otherwise they start at 86
    // + 15 = 101 on a phone and 133 + 15 = 148 on a pad.
    if (imageView_->image().width() > 0) {
        for (QLabel* label : {textLabel_, detailTextLabel_}) {
            QRect frame = label->geometry();
            frame.moveLeft(imageWidth + kLabelGap);
            label->setGeometry(frame);
        }
    }
}

}  // namespace adding
