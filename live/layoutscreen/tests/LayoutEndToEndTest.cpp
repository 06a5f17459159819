// The live view driven as a user drives it, against the RTSP and CGI test peers: the grid of
// six live tiles, a swap by drag and drop, a double tap into the single view with sound, a PTZ
// swipe the camera records, and back to the grid with the six in their new places.
#include "LayoutScreenLiveFixture.h"

#include "CameraInfo.h"
#include "SingleView.h"

#include "platform/AudioOutput.h"

#include <atomic>

namespace livelayoutscreen::test {
namespace {

// The live view as a user drives it: six live tiles, one of them a camera with sound and PTZ.
class LayoutLiveEndToEnd : public LayoutScreenLive {
protected:
    void SetUp() override {
        LayoutScreenLive::SetUp();
        testpeers::CgiCameraOptions options;
        options.lifetimeSeconds = 240;
        options.rtspPort = rtsp_->port();
        options.rtspMount = "solidpcmu/Sound";
        options.process.environment = {{"CGI_CAMERA_PTZ", "20"}};  // pan, tilt and zoom
        cameras_.push_back(std::make_unique<testpeers::CgiCamera>(options));
        ptzCamera_ = cameras_.back().get();
        addCamera("CAM-Sound", ptzCamera_->httpPort());
        // Magenta's slot holds the camera with sound, which sends the same colour.
        storeGroup("SingleCameraGroup", {"CAM-Red", "CAM-Green", "CAM-Blue", "CAM-Yellow", "CAM-Cyan", "CAM-Sound"});
        appshell::AppDelegate::setSingleViewFactory([this](std::int64_t index, const std::string& group) {
            auto made = livesingle::singleViewFactory({})(index, group);
            if (auto* single = dynamic_cast<livesingle::SingleView*>(made.get())) {
                single->streamingView().frameManager().setAudioOutputFactory(
                    [this](const platform::AudioFormat& format) {
                        return platform::AudioOutput::createNull(
                            format, [this, format](std::span<const std::uint8_t> bytes) {
                                if (format.sampleFormat != platform::SampleFormat::Int16)
                                    return;
                                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                                    const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
                                    if (std::abs(sample) > 256)
                                        ++loudSamples_;
                                }
                            });
                    });
            }
            return made;
        });
    }
    void TearDown() override {
        appshell::AppDelegate::setSingleViewFactory({});
        LayoutScreenLive::TearDown();
    }

    testpeers::CgiCamera* ptzCamera_ = nullptr;
    std::atomic<long> loudSamples_{0};
};

TEST_F(LayoutLiveEndToEnd, SwapDoubleTapIntoSoundAndPTZThenBackToTheGridInItsNewOrder) {
    auto& screen = showPastWalkthroughLive({320, 568});
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(shows(i, i)) << "slot " << i;
    saved(window_->grab().toImage(), "end-to-end-grid");

    // Red dropped on the camera with sound: the two change places.
    Finger finger(*window_);
    finger.press(tileCentre(0));
    ASSERT_TRUE(eventually([&] { return screen.dragView != nullptr; }, 5s));
    finger.move(tileCentre(5));
    finger.release(tileCentre(5));
    ASSERT_TRUE(eventually([&] { return screen.dragView == nullptr; }, 5s));
    EXPECT_TRUE(shows(0, 5));
    EXPECT_TRUE(shows(5, 0));

    // A double tap on it opens its single view, which plays its sound.
    Finger tap(*window_);
    for (int i = 0; i < 2; ++i) {
        tap.press(tileCentre(0));
        tap.release(tileCentre(0));
    }
    livesingle::SingleView* single = nullptr;
    ASSERT_TRUE(eventually(
        [&] {
            single = dynamic_cast<livesingle::SingleView*>(nav_->topViewController());
            return single != nullptr;
        },
        10s))
        << "the single view was pushed";
    EXPECT_TRUE(eventually([&] { return single->streamingView().status() == 1; }));
    EXPECT_TRUE(eventually([&] { return loudSamples_ > 2000; })) << "no sound reached the output";
    saved(window_->grab().toImage(), "end-to-end-single");

    // A swipe with PTZ on moves the camera.
    auto* ptz = single->button(livesingle::ToolButton::PTZ);
    ASSERT_TRUE(eventually([&] { return ptz != nullptr && ptz->isVisible(); }, 10s)) << "the PTZ button";
    QTest::mouseClick(ptz, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return single->streamingView().isPTZGestureEnabled(); }, 5s));
    for (auto* r : single->streamingView().swipeRecognizers())
        if (r->direction() == platform::ui::SwipeGestureRecognizer::kRight)
            r->injectStroke(QPointF(40, 100), QPointF(250, 100));
    EXPECT_TRUE(eventually([&] { return answered(*ptzCamera_, "/cgi-bin/viewer/camctrl.cgi") >= 1; }))
        << ptzCamera_->stdoutText();

    // Back on the grid, the six stream again in their new places.
    nav_->popViewControllerAnimated(false);
    ASSERT_TRUE(eventually([&] { return nav_->topViewController() == screen_.get() && screen.bIsStreamStart; }, 10s));
    expectPage({5, 1, 2, 3, 4, 0}, "end-to-end-back-on-the-grid");
}

}  // namespace
}  // namespace livelayoutscreen::test
