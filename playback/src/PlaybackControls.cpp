/*
 * Works out the playback screen's layout and choices as plain values from the tile, the device and
 * the view's size, so a caller can recompute them after any change. The geometry runs in a chain:
 * videoFrame places the picture, timeLabelY picks the label's height for the device, and
 * toolbarPlacement takes both to fit the toolbar, its buttons and the information strip. Sizes are
 * clamped along the way so that a small or empty view gives no negative widths or heights there.
 * The remaining functions each settle one choice, such as a colour, a tap or the model's name.
 */
#include "PlaybackControls.h"

#include <algorithm>
#include <cmath>

namespace playback {

// The mount matters in mode 1 alone: with installation 0, mode 1 has no button but mode 2 does.
bool hasPIPButton(const FisheyeTileState& s) {
    return s.dewarping && s.dewarpType != 3 && s.fishEyeViewType != 0 &&
           !(s.fishEyeViewType == 1 && s.installation == 0);
}

ButtonColumn buttonColumn(const FisheyeTileState& state, bool pad, bool landscape) {
    ButtonColumn column;
    // PIP must go in first because the order is the order on screen. The height follows from the
    // count, so a phone's column is 96 without PIP and 144 with it.
    if (hasPIPButton(state)) {
        column.buttons.push_back(ColumnButton::PIP);
    }
    column.buttons.push_back(ColumnButton::Playback);
    column.buttons.push_back(ColumnButton::Snapshot);
    column.buttonSize = pad ? 61 : 48;
    column.height = column.buttonSize * static_cast<int>(column.buttons.size());
    // This test is wider than hasPIPButton: a dewarped tile in mode 0 shows the segments although
    // it has no PIP button. Type 3 keeps the default PTZ pictures even while dewarping.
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

QRectF videoFrame(double s, bool landscape, QSizeF view, double topInset) {
    if (!landscape) {
        return QRectF(0, 0, s, 0.75 * s);
    }
    if (view.isEmpty()) {
        return QRectF(0, 0, s / 3 * 4, s);
    }
    // The inset is limited to the view's height so that the free part below it cannot turn
    // negative.
    const double inset = std::clamp(topInset, 0.0, std::max(0.0, view.height()));
    const double free = view.height() - inset;
    // The height is the least of the shorter side, the free height and what a 4:3 picture allows
    // in the view's width. For a side of 375, a 667 by 375 view and an inset of 44, these are 375,
    // 331 and 500.25, so the picture is 331 high and starts at y 44.
    const double height = std::max(0.0, std::min({s, free, view.width() / 4 * 3}));
    QRectF area(0, 0, height / 3 * 4, height);
    area.moveCenter(QPointF(view.width() / 2, inset + free / 2));
    return area;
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

ToolbarPlacement toolbarPlacement(QSize view, const QRect& video, bool landscape, int labelY, QSize controls) {
    constexpr int margin = 8;
    const int w = std::max(view.width(), 0);
    const int h = std::max(view.height(), 0);
    ToolbarPlacement p;
    if (!landscape) {
        // Under the video, but never below the view's bottom edge.
        const int y = std::clamp(video.y() + video.height(), 0, std::max(h - kToolbarHeight, 0));
        p.toolbar = QRect(0, y, w, kToolbarHeight);
        // The buttons are placed first and the time label takes what remains to their left. In a
        // view 375 wide, controls 200 wide start at x 167 and the label runs from 8 to 159, which
        // leaves a margin of 8 between them.
        const int cw = std::clamp(controls.width(), 0, std::max(w - 2 * margin, 0));
        const int ch = std::clamp(controls.height(), 0, kToolbarHeight);
        p.controls = QRect(w - margin - cw, (kToolbarHeight - ch) / 2, cw, ch);
        const int labelHeight = std::min(kToolbarHeight - labelY, kTimeLabelHeight + 10);
        p.timeLabel = QRect(margin, labelY, std::max(p.controls.x() - 2 * margin, 0), std::max(labelHeight, 0));
        p.infoLandscape = p.toolbar;
        p.infoLandscapeLabel = QRect(10, 0, std::max(w - 20, 0), kToolbarHeight);
        return p;
    }
    // The band holds the buttons' row, the label and 4 points below it: a label y of 35 gives 63,
    // and 65 gives 93. A lower view cuts the band to its own height.
    const int band = std::min(labelY + kTimeLabelHeight + 4, h);
    p.infoLandscape = QRect(0, h - band, w, band);
    p.toolbar = p.infoLandscape;
    const int cw = std::clamp(controls.width(), 0, std::max(w - 2 * margin, 0));
    const int ch = std::clamp(controls.height(), 0, std::max(labelY, 0));
    // The row is centred within the labelY points above the time label, and its height is capped
    // at labelY so it cannot run into the label.
    p.controls = QRect((w - cw) / 2, (labelY - ch) / 2, cw, ch);
    const int tw = std::min(kLandscapeTimeLabelWidth, std::max(w - 2 * margin, 0));
    p.timeLabel =
        QRect((w - tw) / 2, std::min(labelY, band), tw, std::min(kTimeLabelHeight, std::max(band - labelY, 0)));
    // The model line shares the time label's y, which works because toolbar and strip are the same
    // rectangle here. It stops 10 points short of the time: in a view 667 wide the time starts at
    // 223 and the line covers 10 to 213.
    p.infoLandscapeLabel = QRect(10, p.timeLabel.y(), std::max(p.timeLabel.x() - 20, 0), p.timeLabel.height());
    return p;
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

// White is chosen exactly when navigationBarTapOpensConfiguration is false, so change the two
// conditions together or the colour will promise a tap that does nothing.
const char* titleColour(const std::string& groupKey, std::int64_t deviceType) {
    return groupKey == kFavoriteGroup || deviceType != 0 ? kPlainTitleColour : kTitleColour;
}

bool navigationBarTapReceives(double x, double barWidth) { return x >= barWidth / 4 && x <= barWidth * 3 / 4; }

bool navigationBarTapOpensConfiguration(const std::string& groupKey, std::int64_t deviceType) {
    return groupKey != kFavoriteGroup && deviceType == 0;
}

// The limit is exclusive: a phone whose longer side is exactly 568 gets no arrow.
PopoverArrow datePopoverArrow(bool pad, double longerSide) {
    return pad || longerSide > 568 ? PopoverArrow::Left : PopoverArrow::None;
}

std::string modelName(const ModelFacts& f, std::string* why) {
    std::string model = f.model.value_or("");
    // An empty extended name counts as absent, so it cannot blank out the plain model.
    if (f.extModel && !f.extModel->empty() && *f.extModel != "Unknown") {
        model = *f.extModel;
    }
    if (f.lensModelNames && !f.lensModelNames->empty()) {
        const auto& names = *f.lensModelNames;
        // The list is indexed by channel only when its length matches the channel count. With
        // names "A" and "B", channel 2 of 2 gives "B", channel 3 of 2 gives "A" with a reason, and
        // any channel of 4 gives "A" without one.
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
