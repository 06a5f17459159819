// Small helpers the single-camera screen's source files share: localised text by key, the
// selected state of its buttons, and the tile's camera record (a blank one with the tile's MAC
// when the stores have none).
#pragma once

#include "CameraInfo.h"
#include "ViewCellSetting.h"

#include "platform/ui/Strings.h"
#include "platform/ui/Widgets.h"

#include <QPainter>

#include <memory>

namespace livesingle::parts {

inline QString tr(const char* key) { return platform::ui::strings::localized(QString::fromLatin1(key)); }

inline void setSelected(platform::ui::Button* button, bool on) {
    if (button != nullptr) {
        button->setChecked(on);
    }
}
inline bool isSelected(const platform::ui::Button* button) { return button != nullptr && button->isChecked(); }

// The picture a tool button shows while a finger holds it: its own, darkened where it is drawn,
// so a press (and a touch the popover replays) is seen before the action answers.
inline QImage pressedLook(const QImage& picture) {
    if (picture.isNull()) {
        return picture;
    }
    QImage pressed = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&pressed);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(pressed.rect(), QColor(0, 0, 0, 115));
    return pressed;
}

// A tool button's pictures: normal, selected (when it has one) and pressed.
inline void setToolPictures(platform::ui::Button* button, const QImage& normal, const QImage& selected) {
    if (button == nullptr) {
        return;
    }
    button->setBackgroundImage(normal, platform::ui::ControlState::Normal);
    if (!selected.isNull()) {
        button->setBackgroundImage(selected, platform::ui::ControlState::Selected);
    }
    button->setBackgroundImage(pressedLook(normal), platform::ui::ControlState::Highlighted);
}

inline std::shared_ptr<devices::CameraInfo> cameraInfoForTile(const livelayout::ViewCellSetting& cell) {
    auto camera = devices::CameraInfo::cameraInfoOfDeviceID(cell.deviceID, cell.MAC);
    if (camera == nullptr) {
        camera = std::make_shared<devices::CameraInfo>();
        camera->MAC = cell.MAC;
    }
    return camera;
}

}  // namespace livesingle::parts
