// What scripts/run sets up, end to end: six solid-colour test cameras, a data folder of its own
// seeded by runseed, and the application opening on the live grid of the six. The window is kept
// as a PNG in the test output and must show all six colours.
#include "TempHome.h"
#include "testpeers/CgiCamera.h"
#include "testpeers/RtspServer.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Camera {
    const char* name;
    QColor colour;
};
const Camera kCameras[] = {{"Red", QColor(0xE0, 0x20, 0x10)},  {"Green", QColor(0x20, 0xC0, 0x40)},
                           {"Blue", QColor(0x10, 0x40, 0xD0)}, {"Yellow", QColor(0xE0, 0xD0, 0x20)},
                           {"Cyan", QColor(0x20, 0xC0, 0xD0)}, {"Magenta", QColor(0xC0, 0x30, 0xB0)}};

std::string hex(const QColor& c) { return c.name(QColor::HexRgb).mid(1).toUpper().toStdString(); }

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Pixels of the picture within a small distance of the colour (the decoder's rounding).
int pixelsOf(const QImage& picture, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < picture.height(); y += 4) {
        for (int x = 0; x < picture.width(); x += 4) {
            const QColor p = picture.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) < 24 && std::abs(p.green() - colour.green()) < 24 &&
                std::abs(p.blue() - colour.blue()) < 24)
                ++n;
        }
    }
    return n;
}

TEST(RunSeed, SeededDataFolderOpensTheApplicationOnTheSixLiveCameras) {
    platformtest::TempHome home;
    // The peers outlive every run below, the longest included: a run that needed the repeats
    // would otherwise meet cameras that had already gone.
    constexpr int kPeerLifetimeSeconds = 600;
    testpeers::RtspServerOptions rtspOptions;
    rtspOptions.lifetimeSeconds = kPeerLifetimeSeconds;
    for (const auto& camera : kCameras) {
        rtspOptions.extraArguments.push_back("--solid-camera");
        rtspOptions.extraArguments.push_back(std::string(camera.name) + "=" + hex(camera.colour));
    }
    testpeers::RtspServer rtsp(rtspOptions);
    std::vector<std::unique_ptr<testpeers::CgiCamera>> cameras;
    std::string seed = quoted(RUNSEED_PATH) + " --user admin --password 'cam secret'";
    int n = 0;
    for (const auto& camera : kCameras) {
        testpeers::CgiCameraOptions options;
        options.lifetimeSeconds = kPeerLifetimeSeconds;
        options.rtspPort = rtsp.port();
        options.rtspMount = std::string("solid/") + camera.name;
        cameras.push_back(std::make_unique<testpeers::CgiCamera>(options));
        seed += " RUNCAMERA00000" + std::to_string(++n) + "=" + std::to_string(cameras.back()->httpPort());
    }
    ASSERT_EQ(std::system(seed.c_str()), 0) << seed;

    const std::filesystem::path shots(TIDEWELL_SCREENSHOT_DIR);
    std::filesystem::create_directories(shots);
    const std::string png = (shots / "run-live-grid.png").string();
    // A loaded machine may take longer than a short run to bring the six first pictures: a run
    // that misses a colour is repeated with longer times before the test fails (at five times
    // more work than cores, six first pictures took more than 45 s).
    for (const int seconds : {12, 45, 150}) {
        SCOPED_TRACE("a run of " + std::to_string(seconds) + " s");
        // The whole application under the sanitizers, leak report at exit included.
        const std::string app =
            quoted(ORVISTO_PATH) + " --seconds " + std::to_string(seconds) + " --screenshot " + quoted(png);
        ASSERT_EQ(std::system(app.c_str()), 0) << app;

        const QImage picture(QString::fromStdString(png));
        ASSERT_FALSE(picture.isNull()) << png;
        const int area = (picture.width() / 4) * (picture.height() / 4);
        // Each tile covers far more than a fiftieth of the window.
        const auto shown = [&](const Camera& camera) { return pixelsOf(picture, camera.colour) > area / 50; };
        if (std::all_of(std::begin(kCameras), std::end(kCameras), shown) || seconds == 150) {
            for (const auto& camera : kCameras) {
                SCOPED_TRACE(camera.name);
                EXPECT_GT(pixelsOf(picture, camera.colour), area / 50);
            }
            break;
        }
    }
}

}  // namespace
