// Shared by the layout screen's tests against the RTSP test peer's solid-colour cameras: the
// eight cameras and their colours, the colour a view draws for each, and a tolerant colour match.
#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace livelayoutscreen::test {

struct Camera {
    const char* name;
    QColor colour;
};
// Far apart from each other and from the status art's greys.
inline const Camera kCameras[8] = {
    {"Red", QColor(0xE0, 0x20, 0x10)},    {"Green", QColor(0x20, 0xC0, 0x30)}, {"Blue", QColor(0x10, 0x40, 0xD0)},
    {"Yellow", QColor(0xE0, 0xD0, 0x20)}, {"Cyan", QColor(0x20, 0xC0, 0xD0)},  {"Magenta", QColor(0xC0, 0x20, 0xC0)},
    {"Orange", QColor(0xF0, 0x80, 0x10)}, {"White", QColor(0xF0, 0xF0, 0xF0)},
};

// What a view draws for a camera's colour: the camera sends it as BT.601 studio-range YUV,
// which the view converts back as it converts every picture.
inline QColor drawnColourOf(QColor source) {
    const double r = source.redF(), g = source.greenF(), b = source.blueF();
    const auto byte = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 255.0))); };
    const double y = byte(16 + 65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    double u = byte(128 - 37.797 * r - 74.203 * g + 112.0 * b) / 255.0 - 0.5;
    double v = byte(128 + 112.0 * r - 93.786 * g - 18.214 * b) / 255.0 - 0.5;
    const auto channel = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
    return QColor(channel(y + 1.402 * v), channel(y - 0.34413 * u - 0.71414 * v), channel(y + 1.772 * u));
}

inline bool near(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace livelayoutscreen::test
