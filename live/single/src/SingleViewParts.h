// Small helpers the single-camera screen's source files share: localised text by key, the
// selected state of its buttons, and the tile's camera record (a blank one with the tile's MAC
// when the stores have none).
#pragma once

#include "CameraInfo.h"
#include "ViewCellSetting.h"

#include "platform/ui/Strings.h"
#include "platform/ui/Widgets.h"

#include <memory>

namespace livesingle::parts {

inline QString tr(const char* key) { return platform::ui::strings::localized(QString::fromLatin1(key)); }

inline void setSelected(platform::ui::Button* button, bool on) {
    if (button != nullptr) {
        button->setChecked(on);
    }
}
inline bool isSelected(const platform::ui::Button* button) { return button != nullptr && button->isChecked(); }

inline std::shared_ptr<devices::CameraInfo> cameraInfoForTile(const livelayout::ViewCellSetting& cell) {
    auto camera = devices::CameraInfo::cameraInfoOfDeviceID(cell.deviceID, cell.MAC);
    if (camera == nullptr) {
        camera = std::make_shared<devices::CameraInfo>();
        camera->MAC = cell.MAC;
    }
    return camera;
}

}  // namespace livesingle::parts
