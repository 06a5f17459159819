// Shared by the view's tests: decoded pictures with padded rows and four coloured quadrants,
// the colours the view should draw for them, and a fixture that makes a shown view on the test
// display and saves the screenshots it checks under TIDEWELL_SCREENSHOT_DIR.
#pragma once

#include "EAGLView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSurfaceFormat>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace media::viewtest {

struct YUV {
    std::uint8_t y, u, v;
};

// The view's colour conversion, written out: full-range BT.601, where a chroma sample of exactly
// 0 stays 0 instead of being centred.
inline QColor expectedRgb(YUV c) {
    const double y = c.y / 255.0;
    double u = c.u / 255.0;
    double v = c.v / 255.0;
    if (u > 0) {
        u -= 0.5;
    }
    if (v > 0) {
        v -= 0.5;
    }
    auto channel = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
    return QColor(channel(y + 1.402 * v), channel(y - 0.34413 * u - 0.71414 * v), channel(y + 1.772 * u));
}

// Four colours, one per quadrant: top left, top right, bottom left, bottom right.
inline constexpr YUV kQuadrants[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {170, 150, 90}};

// A decoded picture as a decoder hands it over: planes with padding columns after each row,
// filled with values that would show as wrong colours if they were drawn or sheared in.
struct TestPicture {
    int width = 0;
    int height = 0;
    int format = pixel_format::kYUV420P;
    std::vector<std::uint8_t> y, u, v;
    int lineY = 0, lineU = 0, lineV = 0;

    PictureError renderInto(EAGLView& view, std::optional<std::int64_t> time = std::nullopt) const {
        if (format == pixel_format::kNV12) {
            return view.renderWithWidth(width, height, format, {y.data(), lineY}, {u.data(), lineU}, {}, time);
        }
        return view.renderWithWidth(width, height, format, {y.data(), lineY}, {u.data(), lineU}, {v.data(), lineV},
                                    time);
    }
};

inline TestPicture quadrantPicture(int width, int height, int format, int lineY, int lineChroma,
                                   const YUV (&colours)[4] = kQuadrants) {
    TestPicture p;
    p.width = width;
    p.height = height;
    p.format = format;
    const int cw = (width + 1) / 2;
    const int ch = format == pixel_format::kYUVJ422P ? height : (height + 1) / 2;
    const bool nv12 = format == pixel_format::kNV12;
    p.lineY = lineY;
    p.lineU = lineChroma;
    p.lineV = nv12 ? 0 : lineChroma;
    p.y.assign(static_cast<std::size_t>(lineY * height), 255);
    p.u.assign(static_cast<std::size_t>(lineChroma * ch), 0);
    if (!nv12) {
        p.v.assign(static_cast<std::size_t>(lineChroma * ch), 255);
    }
    auto quadrant = [&](int x, int xs, int row, int rows) { return (row * 2 >= rows ? 2 : 0) + (x * 2 >= xs ? 1 : 0); };
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            p.y[static_cast<std::size_t>(r * lineY + c)] = colours[quadrant(c, width, r, height)].y;
        }
    }
    // Chroma quadrants follow the luma ones (a chroma sample covers luma columns 2c and 2c + 1).
    for (int r = 0; r < ch; ++r) {
        const int lumaRow = format == pixel_format::kYUVJ422P ? r : std::min(2 * r, height - 1);
        for (int c = 0; c < cw; ++c) {
            const YUV& colour = colours[quadrant(std::min(2 * c, width - 1), width, lumaRow, height)];
            if (nv12) {
                p.u[static_cast<std::size_t>(r * lineChroma + 2 * c)] = colour.u;
                p.u[static_cast<std::size_t>(r * lineChroma + 2 * c + 1)] = colour.v;
            } else {
                p.u[static_cast<std::size_t>(r * lineChroma + c)] = colour.u;
                p.v[static_cast<std::size_t>(r * lineChroma + c)] = colour.v;
            }
        }
    }
    return p;
}

inline TestPicture flatPicture(int width, int height, YUV colour) {
    const YUV all[4] = {colour, colour, colour, colour};
    return quadrantPicture(width, height, pixel_format::kYUV420P, width, (width + 1) / 2, all);
}

// A shown view on the test display. Its views draw as the program's would (EAGLView's own choice)
// unless a fixture asks for one way of drawing.
class ViewFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QApplication::instance() == nullptr) {
            QSurfaceFormat::setDefaultFormat(EAGLView::surfaceFormat());
            static int argc = 1;
            static char name[] = "media_view_tests";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);  // lives for the whole process
        }
        QDir().mkpath(QStringLiteral(TIDEWELL_SCREENSHOT_DIR));
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }

    // Runs Qt's events until `condition` holds (true) or `limit` of real time passes (false), for
    // what comes from another thread or process.
    template <typename Condition>
    static bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        settle();
        return true;
    }

    // What the display shows at the centre of `widget`: its window read back from the display
    // server, as a person sees it. A view can draw every picture into its own framebuffer while the
    // window composes black in its place; only this read shows that. Invalid while the window is
    // not on the display.
    static QColor displayedCentreOf(QWidget& widget) {
        QWidget* top = widget.window();
        QWindow* native = top->windowHandle();
        if (native == nullptr || !native->isExposed() || native->screen() == nullptr) {
            return {};
        }
        const QImage read = native->screen()->grabWindow(top->winId()).toImage();
        const QPoint at = (QPointF(widget.mapTo(top, widget.rect().center())) * read.devicePixelRatio()).toPoint();
        return read.valid(at) ? read.pixelColor(at) : QColor();
    }

    // The view's GL pixels, written to the build tree and read back from the PNG file.
    static QImage screenshot(EAGLView& view, const std::string& name) {
        settle();
        return saved(view.grabFramebuffer(), name);
    }

    // The view as a person sees it: the video with the status picture and labels over it.
    static QImage composedScreenshot(EAGLView& view, const std::string& name) {
        settle();
        return saved(view.grab().toImage(), name);
    }

    static QImage saved(const QImage& image, const std::string& name) {
        QString file = QString::fromStdString(name);
        file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
        const QString path = QStringLiteral(TIDEWELL_SCREENSHOT_DIR "/%1.png").arg(file);
        EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
        QImage back(path);
        EXPECT_FALSE(back.isNull()) << path.toStdString();
        return back.convertToFormat(QImage::Format_RGB32);
    }

    static void expectColourNear(const QImage& image, QPoint at, QColor expected, int tolerance = 3) {
        const QColor got = image.pixelColor(at);
        EXPECT_LE(std::abs(got.red() - expected.red()), tolerance) << "at " << at.x() << "," << at.y();
        EXPECT_LE(std::abs(got.green() - expected.green()), tolerance) << "at " << at.x() << "," << at.y();
        EXPECT_LE(std::abs(got.blue() - expected.blue()), tolerance) << "at " << at.x() << "," << at.y();
    }

    // Mean of the absolute channel differences over the whole image.
    static double meanDifference(const QImage& a, const QImage& b) {
        const QImage x = a.convertToFormat(QImage::Format_RGB32);
        const QImage y = b.convertToFormat(QImage::Format_RGB32).scaled(x.size());
        double sum = 0;
        for (int r = 0; r < x.height(); ++r) {
            for (int c = 0; c < x.width(); ++c) {
                const QRgb p = x.pixel(c, r);
                const QRgb q = y.pixel(c, r);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            }
        }
        return sum / (3.0 * x.width() * x.height());
    }

    virtual std::optional<EAGLView::Renderer> wantedRenderer() const { return std::nullopt; }

    void makeView(int width = 320, int height = 240) {
        if (const auto wanted = wantedRenderer()) {
            EAGLView::setPreferredRenderer(*wanted);
        }
        view_ = std::make_unique<EAGLView>(QRect(0, 0, width, height));
        EXPECT_EQ(view_->renderer(), EAGLView::preferredRenderer());
        view_->show();
        settle();
    }

    static void expectQuadrants(const QImage& image, const YUV (&colours)[4] = kQuadrants) {
        const int w = image.width();
        const int h = image.height();
        const QPoint centres[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("quadrant " + std::to_string(i));
            expectColourNear(image, centres[i], expectedRgb(colours[i]));
        }
    }

    std::unique_ptr<EAGLView> view_;
};

// The view's own tests run once per way of drawing: with GL (Mesa's GL ES 2 on the test display)
// and without (the processor into the window's surface), which must show the same pixels.
class EAGLViewTest : public ViewFixture, public ::testing::WithParamInterface<EAGLView::Renderer> {
protected:
    std::optional<EAGLView::Renderer> wantedRenderer() const override { return GetParam(); }
};

inline std::string rendererName(const ::testing::TestParamInfo<EAGLView::Renderer>& info) {
    return info.param == EAGLView::Renderer::kGL ? "GL" : "Raster";
}

}  // namespace media::viewtest
