/*
 * Works out what the single-camera screen shows and does from the values passed in: buttons,
 * geometry, stream and transport choices, texts and the meaning of a device's answers. The
 * functions keep no state and touch no widgets, so they can be called in any order. Channels count
 * from 1 while the lists count from 0, and hasChannelEntry() guards the step between them before a
 * list is indexed.
 */
#include "SingleRules.h"

#include "CameraInfo.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>

namespace livesingle {

// With 4 entries, channels 1 to 4 pass and 5 fails; negative channels wrap to huge values and fail
// too.
bool hasChannelEntry(std::size_t count, std::int64_t channel) {
    // channel - 1 as an unsigned number: channel 0 wraps to the largest value and has no entry.
    return static_cast<std::uint64_t>(channel - 1) < static_cast<std::uint64_t>(count);
}

bool channelHasPresets(const devices::CameraInfo& camera, std::int64_t channel) {
    return camera.PTZPresets && hasChannelEntry(camera.PTZPresets->size(), channel) &&
           !(*camera.PTZPresets)[static_cast<std::size_t>(channel - 1)].empty();
}

// Buttons are listed in the order they are pushed. Dewarping is tested before PTZ support, so a
// dewarped view never gets the home and preset buttons, even on a PTZ camera.
ToolbarPlan toolbarFor(const ToolbarInputs& in) {
    ToolbarPlan bar;
    if (in.dewarping && in.dewarpType == 3) {
        // No PTZ button and no right column; the pickers stay hidden.
    } else if (in.dewarping) {
        bar.fisheyeMode = true;
        // View type 1 with mount type 0 gets no button, though fisheyeMode is still set.
        const bool pipButton = in.viewType == 2 || (in.viewType == 1 && in.mountType != 0);
        if (pipButton) {
            bar.left.push_back(ToolButton::PTZ);
        }
    } else if (in.ptzSupported) {
        bar.left.push_back(ToolButton::PTZ);
        bar.right.push_back(ToolButton::PTZHome);
        if (in.channelHasPresets) {
            bar.right.push_back(ToolButton::PTZPreset);
        }
        // The right column is filled whether or not it is visible; selecting PTZ only reveals it.
        bar.rightColumnVisible = in.ptzSelected;
    }
    if (in.deviceType == kDeviceTypeServer) {
        bar.left.push_back(ToolButton::Playback);
    }
    bar.left.push_back(ToolButton::Snapshot);
    if (in.deviceType == kDeviceTypeCamera && in.twoWayAudio) {
        bar.left.push_back(ToolButton::Talk);
    }
    return bar;
}

// Portrait gives a 4:3 area at the origin and ignores the view and inset. Landscape takes the
// largest 4:3 area that fits below the inset: with shorter 400, a view of 800 by 400 and inset 40,
// the height is min(400, 360, 600) = 360, the width 480 and the corner (160, 40).
QRectF videoArea(bool landscape, double shorter, QSizeF view, double topInset) {
    if (!landscape) {
        return QRectF(0, 0, shorter, shorter * 0.25 * 3);
    }
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    const double inset = std::clamp(topInset, 0.0, std::max(0.0, view.height()));
    const double free = view.height() - inset;
    const double height = std::min({shorter, free, view.width() / 4 * 3});
    QRectF area(0, 0, height / 3 * 4, height);
    area.moveCenter(QPointF(view.width() / 2, inset + free / 2));
    return area;
}

int toolButtonSide(bool pad) { return pad ? 61 : 48; }

std::int64_t chooseStream(const devices::CameraInfo& camera, std::int64_t channel, std::int64_t preferred) {
    // A preference equal to the stream count is kept: with 2 streams, 2 stays and 3 falls back.
    if (camera.NStream < preferred) {
        return camera.streamWithSmallestResolutionOfChannel(channel);
    }
    return preferred;
}

Transport chooseTransport(std::int64_t deviceType, bool useHTTPS) {
    if (deviceType == kDeviceTypeCamera) {
        return useHTTPS ? Transport::HTTPS : Transport::HTTP;
    }
    if (deviceType == kDeviceTypeServer) {
        return useHTTPS ? Transport::HTTPS : Transport::TCP;
    }
    return Transport::None;
}

// Each later source replaces the one before: Model, then ExtModel unless it is "Unknown", then the
// lens names. Those are read per channel only when there is one for each channel; with 2 names for
// 4 channels, the first serves them all.
QString modelText(const devices::CameraInfo& camera, std::int64_t channel) {
    QString text = QString::fromStdString(camera.Model.value_or(std::string()));
    if (camera.ExtModel && *camera.ExtModel != "Unknown") {
        text = QString::fromStdString(*camera.ExtModel);
    }
    if (camera.LensModelNames && !camera.LensModelNames->empty()) {
        const auto& names = *camera.LensModelNames;
        const bool perChannel =
            static_cast<std::int64_t>(names.size()) == camera.NCh && hasChannelEntry(names.size(), channel);
        text = QString::fromStdString(perChannel ? names[static_cast<std::size_t>(channel - 1)] : names.front());
    }
    return text;
}

// The area shrinks as the zoom grows and stays centred: scale 2 on a 320 by 240 background at the
// origin gives 160 by 120 at (80, 60).
QRect pipAreaForZoom(QRectF background, double scale) {
    const int x = static_cast<int>(background.x());
    const int y = static_cast<int>(background.y());
    const int w = static_cast<int>(background.width());
    const int h = static_cast<int>(background.height());
    // Written as a negation so that NaN is caught along with zero and negative scales.
    if (!(scale > 0) || !std::isfinite(scale)) {
        scale = 1.0;
    }
    QRectF area(x, y, w / scale, h / scale);
    area.moveCenter(QPointF(x + w / 2, y + h / 2));
    return area.toRect();
}

QRect pipAreaAfterPan(QRect area, QRect background, QPointF translation, QPointF panTranslation, bool pad) {
    // Both casts cut toward zero, so a difference under 5 points moves nothing. A difference of 50
    // gives 10, which moves the area by -10 on a pad and by -3 otherwise, against the finger in
    // both cases.
    const int dx = static_cast<int>(static_cast<int>(translation.x() - panTranslation.x()) * 0.2);
    const int dy = static_cast<int>(static_cast<int>(translation.y() - panTranslation.y()) * 0.2);
    const QPointF move = pad ? QPointF(-dx, -dy) : QPointF(dx * -0.3, dy * -0.3);
    QRectF moved(area);
    moved.translate(move);
    const QRectF bg(background);
    if (moved.x() <= bg.x()) {
        moved.moveLeft(bg.x());
    }
    // Checked after the left edge, so the right edge wins if the area is wider than the
    // background. The vertical pair works alike.
    if (moved.x() + moved.width() >= bg.x() + bg.width()) {
        moved.moveLeft(bg.x() + bg.width() - moved.width());
    }
    if (moved.y() <= bg.y()) {
        moved.moveTop(bg.y());
    }
    if (moved.y() + moved.height() >= bg.y() + bg.height()) {
        moved.moveTop(bg.y() + bg.height() - moved.height());
    }
    // Only the position is rounded; the size is taken from the area passed in, so repeated pans
    // cannot change it.
    return QRect(static_cast<int>(std::lround(moved.x())), static_cast<int>(std::lround(moved.y())), area.width(),
                 area.height());
}

TalkTap talkTap(TalkState state, bool hasConnectionRecord) {
    // Tested before the connection record, so a talk under way can be stopped even without one.
    if (state != TalkState::Idle) {
        return TalkTap::Stop;
    }
    return hasConnectionRecord ? TalkTap::Start : TalkTap::Refuse;
}

std::int64_t numberOfResolution(const devices::CameraInfo& camera, std::int64_t channel) {
    if (!camera.Resolutions || !hasChannelEntry(camera.Resolutions->size(), channel)) {
        return 0;
    }
    const auto& entry = (*camera.Resolutions)[static_cast<std::size_t>(channel - 1)];
    // An empty entry means the resolutions are not known by name, so the streams are counted
    // instead. With NStream 3, titleOfResolution() then names the rows "Stream 1" to "Stream 3".
    return entry.empty() ? std::max<std::int64_t>(camera.NStream, 0) : static_cast<std::int64_t>(entry.size());
}

QString titleOfResolution(const devices::CameraInfo& camera, std::int64_t channel, std::int64_t row) {
    if (camera.Resolutions && hasChannelEntry(camera.Resolutions->size(), channel)) {
        const auto& entry = (*camera.Resolutions)[static_cast<std::size_t>(channel - 1)];
        if (!entry.empty()) {
            // A row beyond the list (the popover asked for more than it was told) reads empty.
            return row >= 0 && static_cast<std::size_t>(row) < entry.size()
                       ? QString::fromStdString(entry[static_cast<std::size_t>(row)])
                       : QString();
        }
    }
    return QStringLiteral("Stream %1").arg(row + 1);
}

std::vector<std::string> presetNames(const devices::CameraInfo& camera, std::int64_t channel) {
    if (!camera.PTZPresets || !hasChannelEntry(camera.PTZPresets->size(), channel)) {
        return {};
    }
    // Returns a copy with empty names left in place, so positions still match the camera's list.
    return (*camera.PTZPresets)[static_cast<std::size_t>(channel - 1)];
}

// No states, no entry for the index and a value that is not a number all read as 0.
std::int64_t statusOfDO(const std::optional<platform::Dictionary>& states, std::int64_t index) {
    if (!states) {
        return 0;
    }
    const platform::Value* state = states->find(index);
    return state != nullptr ? state->asInt64().value_or(0) : 0;
}

namespace {

// A status as a number: numbers as they are, a decimal text as its value, anything else 0 (so
// a status of the wrong type counts as a failure, never as success).
std::int64_t statusValue(const platform::Value* status) {
    if (status == nullptr) {
        return 0;
    }
    if (auto number = status->asInt64()) {
        return *number;
    }
    if (const std::string* text = status->string()) {
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        // The whole text must be a number: "200" counts as 200, but "200 OK" gives 0.
        if (ec == std::errc() && end == text->data() + text->size()) {
            return value;
        }
    }
    return 0;
}

}  // namespace

// A default outcome means that the completion does not concern this tile: there is no user info,
// the device ID is missing or not a text, or it belongs to another device. The status is read only
// after the ID matches.
DOOutcome doCompletionOutcome(const platform::Dictionary* userInfo, const std::string& tileDeviceID) {
    if (userInfo == nullptr) {
        return {};
    }
    const platform::Value* device = userInfo->find("DeviceID");
    const std::string* id = device != nullptr ? device->string() : nullptr;
    if (id == nullptr || *id != tileDeviceID) {
        return {};
    }
    const std::int64_t status = statusValue(userInfo->find("Status"));
    if (status == 200) {
        return {DOOutcome::Success, {}};
    }
    // Both refusals lead to the authorisation text; other failures, including a missing status,
    // read as a failed connection.
    const bool refused = status == 401 || status == kServerRefusal;
    return {DOOutcome::Failure, refused ? QStringLiteral("obtain_authorization_before_setting_do")
                                        : QStringLiteral("failed_connecting_to_device")};
}

// The comparison is strict: a longer side of exactly 568 has no arrow.
bool playbackSearchHasArrow(bool pad, double longerSide) { return pad || longerSide > 568; }

// Takes the middle half with both ends included: 100 to 300 on a bar 400 wide.
bool acceptsNavigationBarTap(double x, double width) { return 0.25 * width <= x && x <= 0.75 * width; }

QString titleText(const std::optional<std::string>& recordName, const std::optional<std::string>& keptName) {
    // The record's name goes first; an empty one or "Unknown" counts as no name and lets the kept
    // name through.
    for (const auto& name : {recordName, keptName}) {
        if (name && !name->empty() && *name != "Unknown") {
            return QString::fromStdString(*name);
        }
    }
    return QString();
}

QString fingerprintText(const std::string& sha256Hex) {
    if (sha256Hex.size() != 64 || !std::all_of(sha256Hex.begin(), sha256Hex.end(), [](char c) {
            // The cast matters because isxdigit is undefined for negative char values.
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return QString();
    }
    QString text;
    for (std::size_t i = 0; i < sha256Hex.size(); i += 2) {
        if (i > 0) {
            // Two digits make a pair, so i reaches a multiple of 16 after 8 pairs. The 64 digits
            // become four lines of 8 pairs, the first three ending in a colon.
            text += (i % 16 == 0) ? QStringLiteral(":\n") : QStringLiteral(":");
        }
        text += QString::fromStdString(sha256Hex.substr(i, 2)).toUpper();
    }
    return text;
}

}  // namespace livesingle
