// The single-camera screen's decisions, apart from its widgets: which tool buttons it shows,
// where the video sits, which stream and transport it asks for, the text of its information
// strip, the picture-in-picture maths, the talk states, the settings popover's rows and the
// verdict on a digital-output result. Everything here is plain data in, plain data out.
#pragma once

#include "platform/Value.h"

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devices {
class CameraInfo;
}

namespace livesingle {

// Device types as the connection record gives them; a device without a record is a camera.
constexpr std::int64_t kDeviceTypeCamera = 0;
constexpr std::int64_t kDeviceTypeServer = 1;

// Whether a per-channel list has an entry for `channel` (counted from 1): channel - 1, taken as
// an unsigned number, is below the list's count. Channel 0 and negative channels have none.
bool hasChannelEntry(std::size_t count, std::int64_t channel);

// ---- Tool buttons ----------------------------------------------------------------------------

enum class ToolButton { PTZ, PTZHome, PTZPreset, Playback, Snapshot, Talk };

struct ToolbarInputs {
    std::int64_t deviceType = kDeviceTypeCamera;
    bool ptzSupported = false;  // the device takes PTZ commands
    bool channelHasPresets = false;
    bool twoWayAudio = false;   // the camera record's two-way flag
    bool dewarping = false;     // the stream reports fisheye dewarping
    int dewarpType = 0;         // the stream's dewarp type (3 shows neither PTZ nor PIP)
    std::int64_t viewType = 0;  // the tile's fisheye view type, 0 to 2
    int mountType = 0;          // the fisheye's mount, as the stream reports it
    bool ptzSelected = false;
};

struct ToolbarPlan {
    std::vector<ToolButton> left;   // top to bottom
    std::vector<ToolButton> right;  // empty: no right column
    bool rightColumnVisible = false;
    // Fisheye dewarp mode: the PTZ button toggles the PIP and shows the fisheye pictures, and the
    // view-type pickers are shown.
    bool fisheyeMode = false;
};

ToolbarPlan toolbarFor(const ToolbarInputs& in);

// Whether the tile's channel has a non-empty preset list.
bool channelHasPresets(const devices::CameraInfo& camera, std::int64_t channel);

// ---- Geometry ----------------------------------------------------------------------------------

// The video area for a screen whose shorter side is `shorter`: S × 3/4 S in portrait, at the
// origin; in landscape 4/3 S × S, centred in `view`, unless what lies below `topInset` (the
// navigation bar over the view's top) is less: the whole picture is then as tall as that part,
// and centred in it.
QRectF videoArea(bool landscape, double shorter, QSizeF view, double topInset = 0);

// Tool-button side: 48 points, 61 on a pad.
int toolButtonSide(bool pad);

// ---- Stream start ------------------------------------------------------------------------------

enum class Transport { HTTP, HTTPS, TCP, None };

// The stream number to ask for (counted from 1; 0 lets the streaming view pick the smallest).
std::int64_t chooseStream(const devices::CameraInfo& camera, std::int64_t channel, std::int64_t preferred);
Transport chooseTransport(std::int64_t deviceType, bool useHTTPS);

// ---- Information strip -------------------------------------------------------------------------

// The model text: ExtModel unless missing or "Unknown", else Model; a lens name replaces it when
// the camera has lens names: the one at channel - 1 when the list has exactly NCh names and the
// channel lies within it, else the first.
QString modelText(const devices::CameraInfo& camera, std::int64_t channel);

// The screen's title: the camera record's name, else the name kept from the camera's last
// answer (a camera refused for its certificate has no record this run), never the "Unknown" a
// missing name is kept as; empty when neither is known.
QString titleText(const std::optional<std::string>& recordName, const std::optional<std::string>& keptName);

// ---- Certificate -------------------------------------------------------------------------------

// A certificate's SHA-256 as people compare it: upper-case byte pairs joined by colons, 8 bytes
// to a line (so that a phone's alert shows each line whole); empty unless it is 64 hex digits.
QString fingerprintText(const std::string& sha256Hex);

// ---- Picture in picture ------------------------------------------------------------------------

// The zoomed area inside the background for a digital zoom of `scale`: the background's
// truncated frame divided by the scale, centred with integer halves.
QRect pipAreaForZoom(QRectF background, double scale);
// The area moved against the finger by a pan event (`translation` in the streaming view's
// superview, `panTranslation` the view's own), then kept inside the background.
QRect pipAreaAfterPan(QRect area, QRect background, QPointF translation, QPointF panTranslation, bool pad);

// ---- Talk --------------------------------------------------------------------------------------

enum class TalkState { Idle, Connecting, Talking };

// What a tap on the talk button does in `state`.
enum class TalkTap { Start, Stop, Refuse };
// A tile without a connection record cannot call anyone: the tap is refused and the controls
// stay idle.
TalkTap talkTap(TalkState state, bool hasConnectionRecord);

// ---- Settings popover ---------------------------------------------------------------------------

std::int64_t numberOfResolution(const devices::CameraInfo& camera, std::int64_t channel);
QString titleOfResolution(const devices::CameraInfo& camera, std::int64_t channel, std::int64_t row);
// The preset names of the channel, in order, gaps included (empty when it has no list).
std::vector<std::string> presetNames(const devices::CameraInfo& camera, std::int64_t channel);
// The state of output `index` in the latest output states (0 when absent or not a number).
std::int64_t statusOfDO(const std::optional<platform::Dictionary>& states, std::int64_t index);

// What a digital-output completion means for this screen.
struct DOOutcome {
    enum Kind { Ignore, Success, Failure } kind = Ignore;
    QString messageKey;  // for Failure: the alert's message key
};
constexpr std::int64_t kServerRefusal = 80260004;
DOOutcome doCompletionOutcome(const platform::Dictionary* userInfo, const std::string& tileDeviceID);

// ---- Popovers and taps ---------------------------------------------------------------------------

// The playback search popover has no arrow on a phone whose longer side is at most 568 points.
bool playbackSearchHasArrow(bool pad, double longerSide);
// A navigation-bar tap counts only in the middle half of the touched view.
bool acceptsNavigationBarTap(double x, double width);

}  // namespace livesingle
