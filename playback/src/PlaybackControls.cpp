#include "PlaybackControls.h"

#include <cmath>

namespace playback {

bool hasPIPButton(const FisheyeState& s) {
    return s.dewarping && s.dewarpType != 3 && s.fishEyeViewType != 0 && !(s.fishEyeViewType == 1 && s.installation == 0);
}

ButtonColumn buttonColumn(const FisheyeState& state, bool pad, bool landscape) {
    ButtonColumn column;
    if (hasPIPButton(state)) {
        column.buttons.push_back(ColumnButton::PIP);
    }
    column.buttons.push_back(ColumnButton::Playback);
    column.buttons.push_back(ColumnButton::Snapshot);
    column.buttonSize = pad ? 61 : 48;
    column.height = column.buttonSize * static_cast<int>(column.buttons.size());
    if (state.dewarping && state.dewarpType != 3) {
        column.showHorizontalSegments = !landscape;
        column.showVerticalSegments = landscape;
        column.pipImage = "btn_single_fisheye.png";
        column.pipSelectedImage = "btn_single_fisheye_selected.png";
    }
    return column;
}

double infoViewY(double backgroundHeight, double toolbarHeight, double segmentsHeight, bool segmentsShown) {
    return backgroundHeight + 20 + toolbarHeight + (segmentsShown ? segmentsHeight : 0);
}

QRectF videoFrame(double s, bool landscape) {
    return landscape ? QRectF(0, 0, s / 3 * 4, s) : QRectF(0, 0, s, 0.75 * s);
}

int timeLabelY(bool landscape, bool pad, double longerSide) {
    if (!landscape) {
        return 5;
    }
    if (pad) {
        return 65;
    }
    return longerSide == 736 ? 45 : 35;
}

FullscreenLook fullscreenLook(bool fullscreen, bool landscape) {
    if (!fullscreen) {
        return FullscreenLook{};
    }
    FullscreenLook look;
    look.infoAlpha = 0;
    look.controlsAlpha = 0;
    if (landscape) {
        look.navigationBarHidden = true;
    } else {
        look.rightItemShown = false;
        look.backButtonHidden = true;
        look.titleShown = false;
    }
    return look;
}

const char* titleColour(const std::string& groupKey, std::int64_t deviceType) {
    return groupKey == kFavoriteGroup || deviceType != 0 ? kPlainTitleColour : kTitleColour;
}

bool navigationBarTapReceives(double x, double barWidth) { return x >= barWidth / 4 && x <= barWidth * 3 / 4; }

bool navigationBarTapOpensConfiguration(const std::string& groupKey, std::int64_t deviceType) {
    return groupKey != kFavoriteGroup && deviceType == 0;
}

PopoverArrow datePopoverArrow(bool pad, double longerSide) {
    return pad || longerSide > 568 ? PopoverArrow::Left : PopoverArrow::None;
}

std::string modelName(const ModelFacts& f, std::string* why) {
    std::string model = f.model.value_or("");
    if (f.extModel && !f.extModel->empty() && *f.extModel != "Unknown") {
        model = *f.extModel;
    }
    if (f.lensModelNames && !f.lensModelNames->empty()) {
        const auto& names = *f.lensModelNames;
        if (static_cast<std::int64_t>(names.size()) == f.channelCount) {
            if (f.channel >= 1 && f.channel <= f.channelCount) {
                return names[static_cast<std::size_t>(f.channel - 1)];
            }
            if (why != nullptr) {
                *why = "channel " + std::to_string(f.channel) + " outside 1 to " + std::to_string(f.channelCount) +
                       ": the first lens model shows";
            }
        }
        return names.front();
    }
    return model;
}

QString infoLine(const QString& modelLabel, const std::string& model) {
    return modelLabel + QStringLiteral("  ") + QString::fromStdString(model);
}

}  // namespace playback
