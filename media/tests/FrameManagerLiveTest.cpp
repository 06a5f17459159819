// The stream driver end to end: the RTSP test peer (GStreamer's RTSP server) streams to a
// FrameManager through the real library, the driver decodes and draws into an EAGLView on the
// test's own X display, and plays the sound into a private PulseAudio server's null sink, whose
// monitor is recorded. Nothing in between is a fake.
#include "FrameManager.h"

#include "ViewTestSupport.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "testpeers/PulseNullSink.h"
#include "testpeers/RtspServer.h"

#include <QElapsedTimer>
#include <QImage>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace media {
namespace {

using namespace std::chrono_literals;
using viewtest::ViewFixture;

constexpr int kConnecting = FrameManager::kConnecting;
constexpr int kStreaming = FrameManager::kStreaming;
constexpr int kStopped = FrameManager::kStopped;

constexpr int kTunnel = 0;
constexpr int kTcp = 1;
constexpr int kUdp = 2;

constexpr auto kStartWait = 30s;
constexpr int kPicturesToDraw = 100;
// The peer's test sound: a 440 Hz sine in 8 kHz G.711 mu-law.
constexpr double kToneHz = 440.0;

// The three notifications the driver posts for its view, as the main queue delivers them.
class NotificationLog {
public:
    NotificationLog() {
        auto& centre = platform::NotificationCenter::defaultCenter();
        for (const char* name : {"StreamingConnectedNotification", "StreamingAuthFailedNotification",
                                 "StreamingDisconnectedNotification"}) {
            tokens_.push_back(centre.addObserver(std::string(name), nullptr, &platform::MainQueue::main(),
                                                 [this](const platform::Notification& n) {
                                                     std::lock_guard lock(mutex_);
                                                     seen_.push_back({n.name, n.sender});
                                                 }));
        }
    }
    ~NotificationLog() {
        for (auto token : tokens_)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
    }
    // How many times `name` came with `sender` as its object.
    int count(const std::string& name, const void* sender) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [seenName, seenSender] : seen_)
            n += seenName == name && seenSender == sender;
        return n;
    }
    // Every name that came with another object than `sender`.
    std::vector<std::string> strangers(const void* sender) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [seenName, seenSender] : seen_) {
            if (seenSender != sender)
                out.push_back(seenName);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, const void*>> seen_;
    std::vector<platform::NotificationCenter::Token> tokens_;
};

class FrameManagerLive : public ViewFixture {
protected:
    void TearDown() override {
        stopDriver();
        view_.reset();
    }

    // Runs the event loop (which delivers the notifications and paints) until `done` holds or
    // the time is up; the result of the last check.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kStartWait) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > limit.count())
                return done();
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // A driver set up the way a live tile sets it up, connected to `mount` of `server`.
    void startDriver(const testpeers::RtspServer& server, const std::string& mount, int protocol,
                     const std::string& password, bool audio, bool stopsInBackground = false) {
        makeView();
        driver_ = std::make_unique<FrameManager>();
        driver_->setStopsInBackground(stopsInBackground);
        driver_->setVideoEnabled(true);
        driver_->setAudioEnabled(audio);
        driver_->setPreferProtocol(protocol);
        driver_->setUseHTTPS(false);
        driver_->setEAGLView(view_.get());
        driver_->setHostInfo(server.host().c_str(), server.port(), server.options().user.c_str(), password.c_str());
        EXPECT_EQ(driver_->connectServer(mount.c_str()), 0);
        EXPECT_EQ(driver_->getStatus(), kConnecting);
    }

    void stopDriver() {
        if (!driver_)
            return;
        driver_->stopStreaming();
        EXPECT_EQ(driver_->getStatus(), kStopped);
        driver_.reset();
    }

    // Counts the pictures the view puts on the screen.
    void countSwaps() {
        view_->setPictureShownHandler([this] { ++swaps_; });
    }

    static bool nonBlack(const QImage& image) {
        int lit = 0;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4) {
                const QRgb p = image.pixel(x, y);
                lit += qRed(p) + qGreen(p) + qBlue(p) > 60;
            }
        }
        // Most of the picture: the test pattern has a dark strip at the bottom only.
        return lit * 2 > (image.height() / 4) * (image.width() / 4);
    }

    // The peer's SMPTE bars across the top two thirds of the picture: white, yellow, cyan, green,
    // magenta, red, blue at full intensity, encoded as BT.601 limited-range YUV and drawn with the
    // view's own conversion (viewtest::expectedRgb).
    static void expectColourBars(const QImage& image) {
        const double rgb[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE("bar " + std::to_string(i));
            const auto [r, g, b] = rgb[i];
            const double y = 0.299 * r + 0.587 * g + 0.114 * b;
            const auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v)); };
            const viewtest::YUV yuv{byte(16 + 219 * y), byte(128 + 224 * 0.564 * (b - y)),
                                    byte(128 + 224 * 0.713 * (r - y))};
            expectColourNear(image, QPoint((2 * i + 1) * image.width() / 14, image.height() / 3),
                             viewtest::expectedRgb(yuv), 16);
        }
    }

    std::unique_ptr<FrameManager> driver_;
    int swaps_ = 0;
};

// ---- Live video and sound over each transport ----------------------------------------------

struct Transport {
    const char* name;
    int protocol;
};
void PrintTo(const Transport& transport, std::ostream* out) { *out << transport.name; }

// One sound server for the whole suite: the process's sound output stays connected to the server
// it first reached, so a second server would hear nothing. Each test records afresh.
class FrameManagerLiveStream : public FrameManagerLive, public ::testing::WithParamInterface<Transport> {
protected:
    static void SetUpTestSuite() {
        FrameManagerLive::SetUpTestSuite();
        sink_ = std::make_unique<testpeers::PulseNullSink>();
    }
    static void TearDownTestSuite() {
        sink_.reset();
        FrameManagerLive::TearDownTestSuite();
    }
    static inline std::unique_ptr<testpeers::PulseNullSink> sink_;
};

TEST_P(FrameManagerLiveStream, DrawsThePeersVideoAndPlaysItsSound) {
    testpeers::PulseNullSink& sink = *sink_;
    sink.startRecording();
    testpeers::RtspServer server;
    NotificationLog notifications;
    startDriver(server, "/h264pcmu", GetParam().protocol, server.options().password, true);
    countSwaps();

    ASSERT_TRUE(runUntil([&] { return driver_->getStatus() == kStreaming; }))
        << "state " << driver_->getStatus() << " after " << kStartWait.count() << " s";
    EXPECT_TRUE(runUntil([&] { return notifications.count("StreamingConnectedNotification", view_.get()) == 1; }));

    // 100 pictures drawn after the first, every tenth read back from the view's framebuffer.
    const int swapsAtStart = swaps_;
    int checked = 0;
    ASSERT_TRUE(runUntil([&] {
        const int drawn = swaps_ - swapsAtStart;
        if (drawn >= checked * 10 + 10) {
            ++checked;
            const QImage image = view_->grabFramebuffer();
            EXPECT_TRUE(nonBlack(image)) << "picture " << drawn;
        }
        return drawn >= kPicturesToDraw;
    })) << (swaps_ - swapsAtStart)
        << " pictures drawn";
    EXPECT_GE(checked, kPicturesToDraw / 10);
    const QImage last = screenshot(*view_, std::string("live-") + GetParam().name);
    EXPECT_TRUE(nonBlack(last));
    expectColourBars(last);
    EXPECT_EQ(driver_->getStatus(), kStreaming);
    EXPECT_EQ(view_->status(), EAGLView::Status::kNone) << "a status picture covers the video";

    // Two seconds of sound have reached the sound server by now; give it one more.
    std::this_thread::sleep_for(1s);
    stopDriver();
    sink.stopRecording();
    const std::vector<std::int16_t> samples = sink.recorded();
    const testpeers::RecordedTone tone = testpeers::findTone(samples, 8000, 2000);
    ASSERT_LT(tone.first, tone.last) << "nothing audible was played (" << samples.size() << " samples)";
    EXPECT_GT(tone.loudSamples, 8000u) << "less than a second of sound";
    EXPECT_NEAR(tone.hz, kToneHz, kToneHz * 0.05);

    EXPECT_EQ(notifications.count("StreamingAuthFailedNotification", view_.get()), 0);
    EXPECT_TRUE(notifications.strangers(view_.get()).empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, FrameManagerLiveStream,
                         ::testing::Values(Transport{"HttpTunnel", kTunnel}, Transport{"Tcp", kTcp},
                                           Transport{"Udp", kUdp}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Failures: the status picture and the notification -----------------------------------------

TEST_F(FrameManagerLive, WrongPasswordShowsTheAuthenticationPicture) {
    testpeers::RtspServerOptions options;
    options.auth = testpeers::RtspAuth::digest;
    testpeers::RtspServer server(options);
    NotificationLog notifications;
    startDriver(server, "/h264pcmu", kTcp, "not-" + options.password, false);

    EXPECT_TRUE(runUntil([&] { return notifications.count("StreamingAuthFailedNotification", view_.get()) >= 1; }));
    EXPECT_TRUE(runUntil([&] { return view_->status() == EAGLView::Status::kAuthFail; }))
        << "view status " << static_cast<int>(view_->status());
    composedScreenshot(*view_, "live-auth-fail");
    EXPECT_NE(driver_->getStatus(), kStreaming);
    EXPECT_EQ(notifications.count("StreamingConnectedNotification", view_.get()), 0);
}

// A page switch: the tile's driver is stopped in the background and started again at once, and
// later stopped and destroyed while the library and the reaper still tear its stream down.
TEST_F(FrameManagerLive, BackgroundStopLetsTheSameDriverStartAgainAtOnce) {
    testpeers::RtspServer server;
    NotificationLog notifications;
    startDriver(server, "/h264pcmu", kTcp, server.options().password, false, true);
    ASSERT_TRUE(runUntil([&] { return driver_->getStatus() == kStreaming && driver_->picturesDecoded() > 0; }));

    driver_->stopStreaming();
    EXPECT_EQ(driver_->getStatus(), kStopped);
    EXPECT_FALSE(driver_->hasDecodeThread());
    const std::uint64_t decodedBeforeStop = driver_->picturesDecoded();
    ASSERT_EQ(driver_->connectServer("/h264pcmu"), 0);
    EXPECT_EQ(driver_->getStatus(), kConnecting);
    ASSERT_TRUE(runUntil([&] {
        return driver_->getStatus() == kStreaming && driver_->picturesDecoded() > decodedBeforeStop;
    })) << "state "
        << driver_->getStatus() << " after the restart";
    EXPECT_TRUE(runUntil([&] { return notifications.count("StreamingConnectedNotification", view_.get()) == 2; }));

    // Destroyed right after its stop: whatever the old stream still does must not reach it.
    driver_->stopStreaming();
    driver_.reset();
    FrameManager::waitForBackgroundStops();
    runUntil([] { return false; }, 200ms);  // delivers what the main queue still holds
    EXPECT_EQ(notifications.count("StreamingConnectedNotification", view_.get()), 2);
    EXPECT_TRUE(notifications.strangers(view_.get()).empty());
}

TEST_F(FrameManagerLive, StoppedServerShowsTheDisconnectedPicture) {
    testpeers::RtspServer server;
    NotificationLog notifications;
    startDriver(server, "/h264pcmu", kTcp, server.options().password, false);
    ASSERT_TRUE(runUntil([&] { return driver_->getStatus() == kStreaming; }));
    // The connecting picture goes once the view has taken the first picture (main thread).
    ASSERT_TRUE(runUntil([&] { return view_->status() == EAGLView::Status::kNone; }));

    server.stop();
    EXPECT_TRUE(
        runUntil([&] { return notifications.count("StreamingDisconnectedNotification", view_.get()) >= 1; }, 60s));
    EXPECT_TRUE(runUntil([&] { return view_->status() == EAGLView::Status::kDisconnected; }))
        << "view status " << static_cast<int>(view_->status());
    composedScreenshot(*view_, "live-disconnected");
    EXPECT_EQ(driver_->getStatus(), kStopped);
    EXPECT_EQ(notifications.count("StreamingAuthFailedNotification", view_.get()), 0);
}

}  // namespace
}  // namespace media
