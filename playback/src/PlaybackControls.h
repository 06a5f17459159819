// What the playback screen shows, decided without a window: the button column beside the
// video, the video's frame and the toolbar's time label by orientation and device, full-screen
// mode, the title's colour, the navigation-bar tap that opens the configuration screen, where
// the date popover's arrow points and the model line of the information views.
//
// No state; any thread.
#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace playback {

inline constexpr const char* kFavoriteGroup = "FavoriteGroup";
inline constexpr const char* kTitleColour = "#0dadb7";
inline constexpr const char* kPlainTitleColour = "#ffffff";

// What the column needs to know of the streaming view and the tile.
struct FisheyeTileState {
    bool dewarping = false;
    int dewarpType = 0;       // 0 to 3
    int installation = 0;     // the lens's mount type, 0 to 3
    int fishEyeViewType = 0;  // the tile's mode: 0 "1O", 1 "1P", 2 "1R"
};

// The PIP button is in the column (and its touch does something): a dewarped picture of a type
// other than 3, the tile in mode 1 or 2, and not mode 1 on a lens whose mount reads 0.
bool hasPIPButton(const FisheyeTileState& state);

enum class ColumnButton { PIP, Playback, Snapshot };

struct ButtonColumn {
    std::vector<ColumnButton> buttons;  // top to bottom; button k has tag k + 1
    int buttonSize = 48;                // 61 on a pad
    int height = 0;                     // buttonSize times the number of buttons
    bool showHorizontalSegments = false;
    bool showVerticalSegments = false;
    // The PIP button's pictures: the fisheye pair while dewarping, else the PTZ pair.
    const char* pipImage = "btn_single_ptz.png";
    const char* pipSelectedImage = "btn_single_ptz_selected.png";
};
ButtonColumn buttonColumn(const FisheyeTileState& state, bool pad, bool landscape);
// The y of the portrait information view under the video, the toolbar and (when shown) the
// horizontal segmented control.
double infoViewY(double backgroundHeight, double toolbarHeight, double segmentsHeight, bool segmentsShown);

// The video's frame: (0, 0, s, 0.75 s) in portrait, s the screen's shorter side. In landscape
// s / 3 x 4 by s, centred in `view`, unless what lies below `topInset` (the navigation bar over
// the view's top) is less: the whole picture is then as tall as that part, and centred in it.
QRectF videoFrame(double shorterSide, bool landscape, QSizeF view = {}, double topInset = 0);
// The toolbar's time label y: 5 in portrait; in landscape 65 on a pad, 45 on a phone whose
// longer side is 736 points, 35 on other phones.
int timeLabelY(bool landscape, bool pad, double longerSide);

// Where the toolbar and the landscape information strip go. In portrait the toolbar is a dark
// bar under the video, its time label on the left at `timeLabelY` and its buttons on the right.
// In landscape the video is as high as the view, so the toolbar cannot go under it: the
// information strip becomes a band along the view's bottom edge, over the video, and the
// toolbar lies on that band, its buttons centred above the time label, which sits at
// `timeLabelY` (so the band is that much higher on a pad), and the model line at the band's
// left end beside the time. Everything stays inside the view whatever its size.
struct ToolbarPlacement {
    QRect toolbar;             // in the view
    QRect controls;            // the row of buttons and the speed, in the toolbar
    QRect timeLabel;           // in the toolbar
    QRect infoLandscape;       // the landscape information strip, in the view
    QRect infoLandscapeLabel;  // in the strip
};
inline constexpr int kToolbarHeight = 44;  // portrait
inline constexpr int kTimeLabelHeight = 24;
inline constexpr int kLandscapeTimeLabelWidth = 220;
// `view` is the size of the screen's view, `video` the video's frame in it, `controls` the size
// the row of buttons asks for.
ToolbarPlacement toolbarPlacement(QSize view, const QRect& video, bool landscape, int timeLabelY, QSize controls);

struct FullscreenLook {
    bool navigationBarHidden = false;
    bool rightItemShown = true;
    bool backButtonHidden = false;
    bool titleShown = true;
    double infoAlpha = 0.6;      // the information views
    double controlsAlpha = 1.0;  // the column, the toolbar, its time label, the segmented controls
    friend bool operator==(const FullscreenLook&, const FullscreenLook&) = default;
};
// Full screen hides the bar only in landscape; in portrait the bar stays without its items.
FullscreenLook fullscreenLook(bool fullscreen, bool landscape);

// A camera outside the favourites, whose title opens its configuration, shows its title in
// the accent colour; the others in white.
const char* titleColour(const std::string& groupKey, std::int64_t deviceType);
// The navigation-bar tap counts only in the title region: x from a quarter to three quarters
// of the bar's width, both ends included.
bool navigationBarTapReceives(double x, double barWidth);
bool navigationBarTapOpensConfiguration(const std::string& groupKey, std::int64_t deviceType);

enum class PopoverArrow { Left, None };
PopoverArrow datePopoverArrow(bool pad, double longerSide);

// The facts of the model line.
struct ModelFacts {
    std::optional<std::string> model;
    std::optional<std::string> extModel;
    std::optional<std::vector<std::string>> lensModelNames;
    std::int64_t channelCount = 1;  // NCh
    std::int64_t channel = 1;       // the tile's, from 1
};
// ExtModel unless absent or "Unknown", else Model; a lens-model list overrides it: the
// channel's entry when the list has one entry per channel, else its first. A channel outside 1
// to NCh takes the first entry too, with a reason in `why`.
std::string modelName(const ModelFacts& facts, std::string* why = nullptr);

// "Model  <model>", the information line of both orientations.
QString infoLine(const QString& modelLabel, const std::string& model);

// The reachability status that closes the date popover: 0, not reachable.
inline bool reachabilityClosesPopover(int status) { return status == 0; }

}  // namespace playback
