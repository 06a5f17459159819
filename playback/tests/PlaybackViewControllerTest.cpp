// The playback screen end to end on the test display: the look-ups served from the real device
// stores, the real streaming library and decoders, and real peers: GStreamer's RTSP server
// playing its recording clip at /mod.sdp, and the scripted playback peer for the speeds a file
// clip cannot serve. What the peers print says what reached them.
#include "PlaybackViewController.h"

#include "PlaybackAddress.h"

#include "DeviceFactsInstaller.h"
#include "ViewTestSupport.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "ServerDataManager.h"
#include "TempHome.h"
#include "testpeers/PlaybackRtsp.h"
#include "testpeers/RtspServer.h"

#include "platform/Calendar.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include <QLabel>
#include <QPointer>
#include <QWindow>
#include <QVariantAnimation>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <optional>
#include <set>
#include <sstream>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace playback {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCamera = "00AABBCCDDEE";

class PlaybackScreenLive : public media::viewtest::ViewFixture {
protected:
    void SetUp() override {
        platform::MainQueue::main().useEventLoop();
        media::FrameManager::resetTidewellForTesting();
        devices::registerDeviceRecordClasses();
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().setCurrentUser("Dana");
        appcore::AppState::shared().setEncryptKey("Qwertyu12345678");
        live::installDeviceFacts(nullptr);
        platform::Calendar::setLocalTimeZone("UTC");
    }

    void TearDown() override {
        screen_.reset();
        navigation_.reset();
        window_.reset();
        settle();
        media::FrameManager::setDeviceFacts({});
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        platform::Calendar::setLocalTimeZone("");
        platform::UserDefaults::resetStandard();
        platform::MainQueue::main().useVirtualClock();
    }

    static void storeCamera(std::uint16_t port) { storeCameraAs(kCamera, port); }

    static void storeCameraAs(const char* deviceID, std::uint16_t port) {
        devices::ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = port;
        record.username = "admin";
        record.password = "secret";
        record.deviceType = devices::ConnectionInfo::kCamera;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, deviceID));
    }

    // The screen for the camera on top of a navigation stack in a phone-sized window.
    // `onTopOfAnother`: pushed on a plain screen, so that it can be left.
    PlaybackViewController& open(platform::Date moment, PlaybackScreenServices services = {},
                                 bool onTopOfAnother = false, const char* camera = kCamera) {
        auto tile = std::make_shared<PlaybackScreenTile>();
        tile->deviceID = camera;
        tile->MAC = camera;
        tile->channel = 1;
        if (!services.snapshotFolder) {
            services.snapshotFolder = home_.root() / "album";
        }
        screen_ = std::make_shared<PlaybackViewController>(QString::fromLatin1(PlaybackViewController::kNibName), tile,
                                                           "SingleCameraGroup", std::move(services));
        screen_->setCurrentSelectedDate(moment);
        if (!window_) {
            window_ = std::make_unique<platform::ui::Window>(QSize(320, 568));
        }
        if (onTopOfAnother) {
            if (!navigation_) {
                navigation_ = std::make_shared<platform::ui::NavigationController>(
                    std::make_shared<platform::ui::ViewController>());
                window_->setRootViewController(navigation_);
                window_->makeKeyAndVisible();
            }
            navigation_->pushViewController(screen_, false);
        } else {
            navigation_ = std::make_shared<platform::ui::NavigationController>(screen_);
            window_->setRootViewController(navigation_);
            window_->makeKeyAndVisible();
        }
        settle();
        return *screen_;
    }

    static bool picturedAndNotBlack(PlaybackViewController& screen) {
        if (screen.streamingView().status() != 1) {
            return false;
        }
        const QImage shot = screen.streamingView().eaglView().grabFramebuffer();
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        return centre.red() + centre.green() + centre.blue() > 60;
    }

    static std::size_t filesIn(const std::filesystem::path& folder) {
        std::error_code ignored;
        if (!std::filesystem::exists(folder, ignored)) {
            return 0;
        }
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            n += entry.path().extension() == ".jpg";
        }
        return n;
    }

    // Whether a request line of the scripted peer holds `text`.
    static bool asked(const testpeers::PlaybackRtsp& peer, const std::string& text) {
        const auto requests = peer.requests();
        return std::any_of(requests.begin(), requests.end(),
                           [&](const std::string& r) { return r.find(text) != std::string::npos; });
    }

    // The camera on the scripted peer, streaming from the picked moment, then stepped up to 64X.
    PlaybackViewController& openSteppedToSixtyFourX(testpeers::PlaybackRtsp& peer) {
        storeCamera(peer.port());
        PlaybackViewController& screen = open(picked());
        EXPECT_TRUE(eventually([&] { return picturedAndNotBlack(screen); })) << peer.process().stdoutText();
        for (int i = 0; i < 6; ++i) {
            screen.playbackForward();
        }
        return screen;
    }

    static platform::Date picked() { return *platform::Calendar::utc().date({2015, 3, 7, 9, 5, 0}); }

    platformtest::TempHome home_;
    std::unique_ptr<platform::ui::Window> window_;
    std::shared_ptr<platform::ui::NavigationController> navigation_;
    std::shared_ptr<PlaybackViewController> screen_;
};

TEST_F(PlaybackScreenLive, StreamsTheRecordingAndPausesAndResumesAtTheServer) {
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--prepare-recording"};
    options.process.readyTimeout = 120s;
    testpeers::RtspServer server(options);
    storeCamera(server.port());
    // The click comes with the flash: the screen is fading when it sounds.
    int clicks = 0;
    bool fadingAtClick = false;
    PlaybackScreenServices services;
    services.playTickSound = [&] {
        ++clicks;
        const auto moves = navigation_->view()->findChildren<QVariantAnimation*>();
        fadingAtClick = std::any_of(moves.begin(), moves.end(), [](const QVariantAnimation* a) {
            return a->state() != QAbstractAnimation::Stopped;
        });
    };
    PlaybackViewController& screen = open(picked(), services);

    const std::string line = "RECORDING DESCRIBE rtsp://127.0.0.1:" + std::to_string(server.port()) +
                             "/mod.sdp?stime=20150307_090500&etime=20160306_090500&loctime=1 RTSP/1.0";
    EXPECT_TRUE(eventually([&] { return server.process().stdoutText().find(line) != std::string::npos; }))
        << server.process().stdoutText();
    EXPECT_TRUE(eventually([&] { return picturedAndNotBlack(screen); }))
        << "status " << screen.streamingView().status();
    composedScreenshot(screen.streamingView().eaglView(), "playback-streaming-video");
    saved(window_->grab().toImage(), "playback-screen");
    EXPECT_TRUE(screen.playbackPauseButton->isVisible());

    screen.playbackPause();
    EXPECT_TRUE(eventually([&] { return server.process().stdoutText().find("RECORDING PAUSE") != std::string::npos; }))
        << server.process().stdoutText();
    EXPECT_TRUE(screen.playbackPlayButton->isVisible());
    const auto plays = [&] {
        const std::string out = server.process().stdoutText();
        std::size_t n = 0;
        for (auto at = out.find("RECORDING PLAY"); at != std::string::npos; at = out.find("RECORDING PLAY", at + 1)) {
            ++n;
        }
        return n;
    };
    const std::size_t before = plays();
    screen.playbackResume();
    EXPECT_TRUE(eventually([&] { return plays() > before; })) << server.process().stdoutText();

    // A snapshot of the picture on screen becomes a new JPEG in the album.
    const auto album = home_.root() / "album";
    screen.snapshotButtonDidTouch();
    EXPECT_TRUE(eventually([&] { return filesIn(album) == 1 && clicks == 1; }));
    EXPECT_TRUE(fadingAtClick);
    EXPECT_EQ(screen.shownAlert(), nullptr);
}

TEST_F(PlaybackScreenLive, ASnapshotThatCannotBeTakenOrSavedShowsTheAlert) {
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--prepare-recording"};
    options.process.readyTimeout = 120s;
    testpeers::RtspServer server(options);
    storeCamera(server.port());
    // The album's place is taken by a file: nothing can be saved there.
    const auto blocked = home_.root() / "blocked";
    { std::ofstream(blocked) << "not a folder"; }
    PlaybackScreenServices services;
    services.snapshotFolder = blocked / "album";
    int clicks = 0;
    services.playTickSound = [&] { ++clicks; };
    PlaybackViewController& screen = open(picked(), services);

    // Not streaming yet: the alert, no click.
    screen.session().viewStreamEnd();
    screen.snapshotButtonDidTouch();
    ASSERT_NE(screen.shownAlert(), nullptr);
    EXPECT_EQ(clicks, 0);
    screen.shownAlert()->firstButtonDidTouch();
    settle();

    screen.playbackSearchByDate(picked());
    ASSERT_TRUE(eventually([&] { return picturedAndNotBlack(screen); }));
    screen.snapshotButtonDidTouch();
    EXPECT_TRUE(eventually([&] { return screen.shownAlert() != nullptr; }));
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(std::filesystem::is_directory(blocked));
}

TEST_F(PlaybackScreenLive, FastSpeedsReachTheRecorder) {
    testpeers::PlaybackRtsp peer;
    PlaybackViewController& screen = openSteppedToSixtyFourX(peer);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(screen.playbackSpeedLabel->text().toStdString(), "64X");
    EXPECT_TRUE(eventually([&] { return asked(peer, "Speed: 16") && asked(peer, "Speed: 64"); }))
        << peer.process().stdoutText();
}

TEST_F(PlaybackScreenLive, TheTimeLabelShowsTheRecordingTimeTheCameraSends) {
    // The peer's pictures carry the camera's frame time: stime plus the clip's own running time,
    // which the picture shows burnt in. The label must show that time, not the phone's clock.
    testpeers::PlaybackRtsp peer(120, true);
    storeCamera(peer.port());
    PlaybackViewController& screen = open(picked());
    const std::int64_t start = std::chrono::duration_cast<std::chrono::seconds>(picked().time_since_epoch()).count();
    // A time the peer reported sending at least two clip seconds in, within a second of the label.
    const auto labelMatchesASentTime = [&] {
        const std::string label = screen.playbackTimeLabel->text().toStdString();
        for (std::int64_t sent : peer.frameTimes()) {
            if (sent < start + 2) {
                continue;
            }
            for (std::int64_t t : {sent - 1, sent, sent + 1}) {
                if (label == recordingTimeText(t)) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(eventually(labelMatchesASentTime)) << "label " << screen.playbackTimeLabel->text().toStdString() << "\n"
                                                   << peer.process().stdoutText();
    EXPECT_TRUE(screen.playbackTimeLabel->text().startsWith(QStringLiteral("2015/03/07 09:0")))
        << screen.playbackTimeLabel->text().toStdString();
}

// Calls `seen` for each event of the kinds it watches before its receiver takes it.
class EventWatch : public QObject {
public:
    explicit EventWatch(std::function<void(QObject*, QEvent*)> seen) : seen_(std::move(seen)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        seen_(watched, event);
        return false;
    }

private:
    std::function<void(QObject*, QEvent*)> seen_;
};

TEST_F(PlaybackScreenLive, TheTimeLabelIsDrawnWithItsPictureWhileTheMainThreadIsBusy) {
    // At 16X each picture is a second of recording after the one before. Other work holds the main
    // thread again and again, so the decoder runs ahead of the screen and pictures are presented
    // in passes far apart. Each paint pass of the window ends in a flush to the display: before
    // every next pass (and at the end) the label drawn last must say the time of the picture
    // drawn last, which is what anyone looking at the screen in between sees.
    testpeers::PlaybackRtsp peer(120, true);
    storeCamera(peer.port());
    PlaybackViewController& screen = open(picked());
    ASSERT_TRUE(eventually([&] { return picturedAndNotBlack(screen); })) << peer.process().stdoutText();
    for (int i = 0; i < 4; ++i) {
        screen.playbackForward();
    }
    ASSERT_EQ(screen.playbackSpeedLabel->text().toStdString(), "16X");
    ASSERT_TRUE(eventually([&] { return asked(peer, "Speed: 16"); })) << peer.process().stdoutText();

    media::EAGLView& view = screen.streamingView().eaglView();
    QLabel* label = screen.playbackTimeLabel;
    QWidget* window = view.window();
    std::optional<std::int64_t> paintedTime;
    // What the label last drew before the watch began: its text, which a pass that paints a
    // picture of the same second does not paint again.
    QString paintedLabel = label->text();
    std::set<std::int64_t> checkedTimes;
    std::vector<std::string> mismatches;
    const auto check = [&] {
        if (!paintedTime || !label->isVisible()) {
            return;
        }
        const QString wanted = QString::fromStdString(recordingTimeText(*paintedTime));
        if (paintedLabel != wanted) {
            mismatches.push_back("picture " + wanted.toStdString() + ", label \"" + paintedLabel.toStdString() + "\"");
        }
        checkedTimes.insert(*paintedTime);
    };
    view.setPictureShownHandler([&] { paintedTime = view.pictureTime(); });
    EventWatch watch([&](QObject* watched, QEvent* event) {
        if (watched == label && event->type() == QEvent::Paint) {
            paintedLabel = label->text();
        } else if (watched == window && event->type() == QEvent::UpdateRequest) {
            check();  // what the previous pass flushed
        }
    });
    label->installEventFilter(&watch);
    window->installEventFilter(&watch);
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [] { std::this_thread::sleep_for(15ms); });
    busy.start(1);

    // Twenty pictures of different seconds drawn, whatever the pace of the machine.
    EXPECT_TRUE(eventually([&] { return checkedTimes.size() >= 20; }, 150s))
        << checkedTimes.size() << " pictures drawn\n"
        << peer.process().stdoutText();
    busy.stop();
    settle();
    check();
    view.setPictureShownHandler({});
    label->removeEventFilter(&watch);
    window->removeEventFilter(&watch);
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of the window's paint passes drew a label of "
                                    << "another picture, first " << mismatches.front();
    // The label says the recording time the camera sent, not the machine's clock.
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("2015/03/07 09:"))) << label->text().toStdString();
    saved(window->grab().toImage(), "playback-time-with-its-picture");
}

TEST_F(PlaybackScreenLive, FramesPacedAtSixtyFourXReachTheDecoder) {
    // Counted, not timed: the pictures the peer sends over at least ten seconds of 64X pacing
    // against the pictures that reach the stream manager's decoder - decoded, or given up by its
    // queue because the decoder fell behind (how fast it decodes is the benchmarks' to measure;
    // on a loaded machine it may lag, and the queue's catch-up is the designed answer). The span
    // starts at a pacing report after the 64X PLAY and ends at the pause, after which nothing
    // more arrives; the pictures in flight at its start (a few at most) are all the slack the
    // count has.
    testpeers::PlaybackRtsp peer;
    PlaybackViewController& screen = openSteppedToSixtyFourX(peer);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(eventually([&] { return asked(peer, "Speed: 64"); })) << peer.process().stdoutText();
    const std::uint64_t beforeReport = peer.paced();
    ASSERT_TRUE(eventually([&] { return peer.paced() > beforeReport; }));
    media::FrameManager& frames = screen.streamingView().frameManager();
    const std::uint64_t sentAtStart = peer.paced();
    const std::uint64_t reachedAtStart = frames.picturesDecoded() + frames.picturesDropped();

    constexpr std::uint64_t kTenSecondsAt64X = 64 * 10;
    ASSERT_TRUE(eventually([&] { return peer.paced() >= sentAtStart + kTenSecondsAt64X; }, 120s));
    const std::size_t pausesBefore = peer.pauses().size();
    screen.playbackPause();
    ASSERT_TRUE(eventually([&] { return peer.pauses().size() > pausesBefore; })) << peer.process().stdoutText();
    const std::uint64_t sent = peer.pauses().back() - sentAtStart;
    ASSERT_GE(sent, kTenSecondsAt64X);
    const auto reached = [&] { return frames.picturesDecoded() + frames.picturesDropped() - reachedAtStart; };
    EXPECT_TRUE(eventually([&] { return reached() * 10 >= sent * 9; }))
        << reached() << " of " << sent << " pictures reached the decoder (" << frames.picturesDropped()
        << " of them given up by its queue)";
}

// The sessions the scripted peer was asked for: its DESCRIBE lines, in order.
std::vector<std::string> describes(const testpeers::PlaybackRtsp& peer) {
    std::vector<std::string> lines;
    for (const std::string& r : peer.requests()) {
        if (r.rfind("REQUEST DESCRIBE ", 0) == 0) {
            lines.push_back(r);
        }
    }
    return lines;
}

// The address's "stime" value for a recording time: "20150307_090507" for 09:05:07.
std::string stimeOf(std::int64_t recordingTime) {
    std::string text = recordingTimeText(recordingTime);
    std::erase_if(text, [](char c) { return c == '/' || c == ':'; });
    std::replace(text.begin(), text.end(), ' ', '_');
    return "stime=" + text;
}

std::int64_t epochSeconds(platform::Date date) {
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

// The application's activity as the screen hears it, and what the screen kept at a resign.
class ActivityPoster {
public:
    explicit ActivityPoster(PlaybackViewController& screen) : screen_(screen) {
        // Observers hear a notification in the order they were added: this one runs right after
        // the screen's, so it reads the time the screen has just kept.
        token_ = center().addObserver(std::string("UIApplicationWillResignActiveNotification"), nullptr,
                                      &platform::MainQueue::main(), [this](const platform::Notification&) {
                                          keptAtResign = screen_.session().currentPlaybackTime();
                                          ++resigns;
                                      });
    }
    ~ActivityPoster() { center().removeObserver(token_); }
    ActivityPoster(const ActivityPoster&) = delete;
    ActivityPoster& operator=(const ActivityPoster&) = delete;
    void resign() { center().post("UIApplicationWillResignActiveNotification"); }
    void becomeActive() { center().post("UIApplicationDidBecomeActiveNotification"); }
    std::int64_t keptAtResign = 0;
    int resigns = 0;

private:
    static platform::NotificationCenter& center() { return platform::NotificationCenter::defaultCenter(); }
    PlaybackViewController& screen_;
    platform::NotificationCenter::Token token_{};
};

TEST_F(PlaybackScreenLive, BecomingActiveRestartsOnceFromTheKeptTimeAndNotWhenLeftWithinHalfASecond) {
    testpeers::PlaybackRtsp peer(120, true);
    storeCamera(peer.port());
    PlaybackViewController& screen = open(picked(), {}, true);
    const std::int64_t start = epochSeconds(picked());
    ASSERT_TRUE(eventually([&] { return screen.session().currentPlaybackTime() >= start + 2; }))
        << peer.process().stdoutText();
    ActivityPoster activity(screen);

    // Resigning ends the stream and keeps the tile's time.
    activity.resign();
    ASSERT_TRUE(eventually([&] {
        return activity.resigns == 1 && screen.streamingView().status() == media::FrameManager::kStopped;
    })) << peer.process().stdoutText();
    const std::int64_t kept = activity.keptAtResign;
    ASSERT_GE(kept, start + 2);

    // Active and resigning again at once (well within 0.5 s): no restart, still stopped when a
    // check falls due after the restart would have (tasks run in the order posted, timers in
    // the order they fall due). Then active for good: one restart, from the kept time; two
    // sessions in all means none slipped through.
    activity.becomeActive();
    activity.resign();
    const auto stoppedAfterTheDelay = [&] {
        std::optional<bool> stopped;
        platform::MainQueue::main().post([&] {
            platform::MainQueue::main().postAfter(PlaybackSession::kBecomeActiveDelay + 50ms, [&] {
                stopped = screen.streamingView().status() == media::FrameManager::kStopped;
            });
        });
        return eventually([&] { return stopped.has_value(); }) && *stopped;
    };
    EXPECT_TRUE(stoppedAfterTheDelay());
    activity.becomeActive();
    ASSERT_TRUE(eventually([&] { return describes(peer).size() >= 2 && picturedAndNotBlack(screen); }))
        << peer.process().stdoutText();
    EXPECT_EQ(activity.resigns, 2);
    const auto sessions = describes(peer);
    ASSERT_EQ(sessions.size(), 2u) << peer.process().stdoutText();
    EXPECT_NE(sessions[1].find(stimeOf(kept)), std::string::npos) << sessions[1] << " not from " << stimeOf(kept);

    // Active, then the screen leaves before 0.5 s: nothing starts. The leaving runs right after
    // the screen heard it (tasks run in the order posted), and a check falls due after the
    // restart would have: the stream must still be stopped then.
    activity.resign();
    ASSERT_TRUE(eventually(
        [&] { return activity.resigns == 3 && screen.streamingView().status() == media::FrameManager::kStopped; }));
    activity.becomeActive();
    platform::MainQueue::main().post([&] { navigation_->popViewControllerAnimated(false); });
    EXPECT_TRUE(stoppedAfterTheDelay());
    EXPECT_EQ(describes(peer).size(), 2u) << peer.process().stdoutText();
}

// A camera that takes connections and never answers: what it was asked is all it keeps, so a
// stream to it never gets a recording time of its own.
class SilentCamera {
public:
    SilentCamera() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { received_ += socket->readAll().toStdString(); });
            }
        });
    }
    std::uint16_t port() const { return server_.serverPort(); }
    // The DESCRIBE request lines received, in order.
    std::vector<std::string> describes() const {
        std::vector<std::string> lines;
        std::istringstream in(received_);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("DESCRIBE ", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

private:
    QTcpServer server_;
    std::string received_;
};

TEST_F(PlaybackScreenLive, ASecondCameraDoesNotRestartFromTheFirstOnesTime) {
    testpeers::PlaybackRtsp peer(120, true);
    storeCamera(peer.port());
    SilentCamera silent;
    constexpr const char* kSecond = "00AABBCCDD02";
    storeCameraAs(kSecond, silent.port());
    const std::int64_t start = epochSeconds(picked());

    // The first camera resigns while playing and keeps its time; the user then leaves it.
    {
        PlaybackViewController& first = open(picked(), {}, true);
        ASSERT_TRUE(eventually([&] { return first.session().currentPlaybackTime() >= start + 2; }))
            << peer.process().stdoutText();
        ActivityPoster activity(first);
        activity.resign();
        ASSERT_TRUE(eventually([&] { return activity.resigns == 1; }));
        ASSERT_GE(activity.keptAtResign, start + 2);
        navigation_->popViewControllerAnimated(false);
        settle();
    }

    // The second camera, a day later, never gets a time of its own: after a resign and becoming
    // active it starts again from its own moment, not from the first camera's kept time.
    const platform::Date secondMoment = *platform::Calendar::utc().date({2015, 3, 8, 10, 0, 0});
    PlaybackViewController& second = open(secondMoment, {}, true, kSecond);
    ASSERT_TRUE(eventually([&] { return silent.describes().size() == 1; }));
    ActivityPoster activity(second);
    activity.resign();
    activity.becomeActive();
    ASSERT_TRUE(eventually([&] { return silent.describes().size() == 2; }));
    const std::string restart = silent.describes().back();
    EXPECT_NE(restart.find("stime=20150308_100000"), std::string::npos) << restart;
    EXPECT_EQ(second.session().currentPlaybackTime(), 0);
}

TEST_F(PlaybackScreenLive, AServerChannelPlaysFromItsEscapedLocationAndTakesFastSpeeds) {
    testpeers::PlaybackRtsp peer;
    constexpr const char* kServer = "SRV0000000000001N";
    constexpr const char* kChannelMac = "00:AA+yard";
    devices::ConnectionInfo record;
    record.IP = "127.0.0.1";
    record.port = peer.port();
    record.username = "admin";
    record.password = "secret";
    record.deviceType = devices::ConnectionInfo::kVideoServer;
    record.ownerDeviceID = kServer;
    ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, kServer));
    auto camera = std::make_shared<devices::CameraInfo>();
    camera->MAC = kChannelMac;
    camera->Name = "Yard";
    platform::Dictionary byMac;
    byMac.set(std::string(kChannelMac), platform::Value(camera));
    appcore::AppState::shared().withCameraInfoCollection(
        [&](platform::Dictionary& live) { live.set(std::string(kServer), platform::Value(std::move(byMac))); });
    ASSERT_TRUE(devices::ServerDataManager::addLocationNames({{"Yard", "Caf\xC3\xA9 & Yard #2"}}, kServer));

    auto tile = std::make_shared<PlaybackScreenTile>();
    tile->deviceID = kServer;
    tile->MAC = kChannelMac;
    tile->channel = 1;
    PlaybackScreenServices services;
    services.snapshotFolder = home_.root() / "album";
    screen_ = std::make_shared<PlaybackViewController>(QString::fromLatin1(PlaybackViewController::kNibName), tile,
                                                       kServer, services);
    screen_->setCurrentSelectedDate(picked());
    window_ = std::make_unique<platform::ui::Window>(QSize(320, 568));
    navigation_ = std::make_shared<platform::ui::NavigationController>(screen_);
    window_->setRootViewController(navigation_);
    window_->makeKeyAndVisible();

    EXPECT_TRUE(eventually([&] {
        return asked(peer,
                     "/Media/Database/Normal?LOCATION=Caf%C3%A9%20%26%20Yard%20%232&STIME=20150307_090500"
                     "&ETIME=20160306_090500&LOCTIME=true");
    })) << peer.process().stdoutText();
    ASSERT_TRUE(eventually([&] { return picturedAndNotBlack(*screen_); })) << peer.process().stdoutText();
    // The recording time comes from each frame's time element: 09:05 and the clip position.
    EXPECT_TRUE(eventually([&] { return screen_->playbackTimeLabel->text().startsWith("2015/03/07 09:0"); }))
        << screen_->playbackTimeLabel->text().toStdString();
    for (int i = 0; i < 6; ++i) {
        screen_->playbackForward();
    }
    EXPECT_TRUE(eventually([&] { return asked(peer, "Scale: 64"); })) << peer.process().stdoutText();
}

// The screen's controls, with no stream started (no moment set).
class PlaybackScreenControls : public PlaybackScreenLive {
protected:
    // `moment`: the screen plays from it once shown.
    PlaybackViewController& openIn(QSize windowSize, std::string group, PlaybackScreenServices services = {},
                                   std::optional<platform::Date> moment = std::nullopt) {
        auto tile = std::make_shared<PlaybackScreenTile>();
        tile->deviceID = kCamera;
        tile->MAC = kCamera;
        tile->channel = 1;
        screen_ = std::make_shared<PlaybackViewController>(QString::fromLatin1(PlaybackViewController::kNibName), tile,
                                                           std::move(group), std::move(services));
        if (moment) {
            screen_->setCurrentSelectedDate(*moment);
        }
        window_ = std::make_unique<platform::ui::Window>(windowSize);
        layout_ = std::make_shared<platform::ui::ViewController>();
        single_ = std::make_shared<platform::ui::ViewController>();
        navigation_ = std::make_shared<platform::ui::NavigationController>(layout_);
        window_->setRootViewController(navigation_);
        window_->makeKeyAndVisible();
        navigation_->pushViewController(single_, false);
        navigation_->pushViewController(screen_, false);
        settle();
        return *screen_;
    }
    void tapBar(double fraction) {
        QWidget* bar = navigation_->navigationBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(static_cast<int>(bar->width() * fraction), 20));
        settle();
    }
    std::shared_ptr<platform::ui::ViewController> layout_;
    std::shared_ptr<platform::ui::ViewController> single_;

    void TearDown() override {
        appcore::AppState::shared().withCameraInfoCollection(
            [&](platform::Dictionary& live) { live.remove(std::string(kCamera)); });
        PlaybackScreenLive::TearDown();
    }
    // The camera's name and model, as its information reply gave them.
    static void describeCamera(const char* name, const char* model) {
        auto camera = std::make_shared<devices::CameraInfo>();
        camera->RefName = name;
        camera->Model = model;
        appcore::AppState::shared().withCameraInfoCollection(
            [&](platform::Dictionary& live) { live.set(std::string(kCamera), platform::Value(camera)); });
    }
    // The part of `w` a person can see: clipped by each of its ancestors, in the window's
    // coordinates; empty when it or an ancestor is hidden.
    QRect seenRect(const QWidget* w) const {
        if (w == nullptr || !w->isVisibleTo(window_.get())) {
            return {};
        }
        QRect seen(w->mapTo(window_.get(), QPoint(0, 0)), w->size());
        for (const QWidget* a = w->parentWidget(); a != nullptr && a != window_.get(); a = a->parentWidget()) {
            seen &= QRect(a->mapTo(window_.get(), QPoint(0, 0)), a->size());
        }
        return seen & window_->rect();
    }
    // `w` is shown whole inside the window and nothing lies over its middle.
    ::testing::AssertionResult wholeAndOnTop(const QWidget* w, const char* what) const {
        const QRect seen = seenRect(w);
        if (seen.size() != w->size() || w->size().isEmpty()) {
            return ::testing::AssertionFailure()
                   << what << " shows " << seen.x() << "," << seen.y() << " " << seen.width() << "x" << seen.height()
                   << " of " << w->width() << "x" << w->height() << " at " << w->mapTo(window_.get(), QPoint(0, 0)).y()
                   << " in a window " << window_->height() << " high";
        }
        const QWidget* top = window_->childAt(seen.center());
        while (top != nullptr && top != w) {
            top = top->parentWidget();
        }
        if (top == nullptr) {
            return ::testing::AssertionFailure()
                   << what << " lies under " << window_->childAt(seen.center())->metaObject()->className();
        }
        return ::testing::AssertionSuccess();
    }
    // Light pixels (text, or a face's drawing) in the window's picture within `w`'s place.
    int lightPixels(const QImage& picture, const QWidget* w) const {
        const QRect seen = seenRect(w);
        int n = 0;
        for (int y = seen.top(); y <= seen.bottom(); ++y) {
            for (int x = seen.left(); x <= seen.right(); ++x) {
                n += qGray(picture.pixel(x, y)) > 120;  // white text through the strip's 0.6 alpha
            }
        }
        return n;
    }
    static std::string sizeName(QSize size) {
        return std::to_string(size.width()) + "x" + std::to_string(size.height());
    }

    // A camera without fisheye: the date and snapshot buttons only, `height` high, centred on
    // the video at the left edge, both segmented controls hidden.
    void expectPlainColumn(QSize window, int height) {
        PlaybackViewController& screen = openIn(window, "SingleCameraGroup");
        EXPECT_EQ(screen.buttonContainerView->height(), height);
        EXPECT_FALSE(screen.ptzButton->isVisible());
        EXPECT_TRUE(screen.playbackButton->isVisible());
        EXPECT_EQ(platform::ui::tag(*screen.playbackButton), 1);
        EXPECT_EQ(platform::ui::tag(*screen.snapshotButton), 2);
        EXPECT_EQ(screen.buttonContainerView->x(), 0);
        // Centred on the video (QRect's centre rounds down on odd sizes).
        EXPECT_NEAR(screen.buttonContainerView->geometry().center().y(), screen.backgroundView->geometry().center().y(),
                    1);
        EXPECT_FALSE(screen.fisheyeSegmentedControl->isVisible());
        EXPECT_FALSE(screen.fisheyeVerticalSegmentedControl->isVisible());
    }
};

TEST_F(PlaybackScreenControls, PhoneColumnWithoutFisheye) { expectPlainColumn({320, 568}, 96); }

TEST_F(PlaybackScreenControls, PadColumnWithoutFisheye) { expectPlainColumn({768, 1024}, 122); }

TEST_F(PlaybackScreenControls, NavigationBarTapsOpenTheConfigurationOnlyInTheTitleRegion) {
    int opened = 0;
    PlaybackScreenServices services;
    services.deviceConfiguration = [&](const std::string& deviceID) {
        EXPECT_EQ(deviceID, kCamera);
        ++opened;
        return std::make_shared<platform::ui::ViewController>();
    };
    openIn({320, 568}, "SingleCameraGroup", services);
    tapBar(0.2);
    EXPECT_EQ(opened, 0);
    tapBar(0.5);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(navigation_->viewControllers().size(), 4u);
}

TEST_F(PlaybackScreenControls, FavouritesDoNotOpenTheConfiguration) {
    int opened = 0;
    PlaybackScreenServices services;
    services.deviceConfiguration = [&](const std::string&) {
        ++opened;
        return std::make_shared<platform::ui::ViewController>();
    };
    openIn({320, 568}, "FavoriteGroup", services);
    tapBar(0.5);
    EXPECT_EQ(opened, 0);
}

TEST_F(PlaybackScreenControls, BackReturnsToTheLayoutAndLiveToTheSingleScreen) {
    openIn({320, 568}, "SingleCameraGroup");
    QTest::mouseClick(navigation_->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(navigation_->topViewController(), layout_.get());

    openIn({320, 568}, "SingleCameraGroup").liveButtonDidTouch();
    settle();
    EXPECT_EQ(navigation_->topViewController(), single_.get());
}

// Live pressed as a user presses it: the pop inside the button's own click takes the screen and
// the bar's Live button away while the button is still handling its release.
TEST_F(PlaybackScreenControls, PressingLiveInTheBarReturnsToTheSingleScreen) {
    openIn({320, 568}, "SingleCameraGroup");
    std::weak_ptr<PlaybackViewController> screen = screen_;
    screen_.reset();  // the stack alone keeps the screen, as in the program
    QPointer<QWidget> live = navigation_->rightBarButtonItemView(0);
    ASSERT_NE(live, nullptr);
    QWindow* window = window_->windowHandle();
    const QPoint at = live->mapTo(window_.get(), live->rect().center());
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
    settle();
    EXPECT_EQ(navigation_->topViewController(), single_.get());
    EXPECT_TRUE(screen.expired()) << "the playback screen is gone";
    EXPECT_TRUE(live.isNull()) << "the bar no longer shows the screen's Live item";
}

TEST_F(PlaybackScreenControls, FullScreenHidesTheBarOnlyInLandscape) {
    storeCamera(1);  // the camera's facts are found through its record; nothing streams without a moment
    describeCamera("Hall", "VS-2108");
    PlaybackViewController& portrait = openIn({320, 568}, "SingleCameraGroup");
    portrait.handleSingleTap();
    EXPECT_TRUE(portrait.isFullscreen());
    EXPECT_FALSE(navigation_->isNavigationBarHidden());
    EXPECT_FALSE(navigation_->backButton()->isVisible());
    EXPECT_FALSE(portrait.buttonContainerView->isVisible());
    EXPECT_TRUE(portrait.title().isEmpty()) << "the bar keeps no title";
    portrait.handleSingleTap();
    EXPECT_TRUE(navigation_->backButton()->isVisible());
    EXPECT_TRUE(portrait.buttonContainerView->isVisible());
    EXPECT_EQ(portrait.title(), QStringLiteral("Hall"));

    PlaybackViewController& landscape = openIn({568, 320}, "SingleCameraGroup");
    EXPECT_TRUE(navigation_->isNavigationBarTranslucent());
    const QRect belowBar = landscape.backgroundView->geometry();
    EXPECT_EQ(belowBar.top(), platform::ui::NavigationController::kBarHeight);
    landscape.handleSingleTap();
    EXPECT_TRUE(navigation_->isNavigationBarHidden());
    EXPECT_FALSE(landscape.infoViewLandscape->isVisible());
    EXPECT_FALSE(landscape.playbackToolbar->isVisible());
    const QRect whole = landscape.backgroundView->geometry();
    EXPECT_EQ(whole.top(), 0) << "the bar's room too";
    EXPECT_EQ(whole.height(), 320);
    EXPECT_NEAR(whole.width(), 426.67, 1.0);
    landscape.handleSingleTap();
    EXPECT_FALSE(navigation_->isNavigationBarHidden());
    EXPECT_EQ(landscape.backgroundView->geometry(), belowBar);
    EXPECT_TRUE(landscape.infoViewLandscape->isVisible());
    EXPECT_TRUE(landscape.playbackToolbar->isVisible());
    EXPECT_FALSE(landscape.infoView->isVisible());
}

// Playing a camera's recording in phone, pad and desktop windows of either shape: the video, the
// toolbar (backward, play or pause, forward, the speed) and the recording's time are all drawn
// inside the window, nothing over them; the model line shows in the orientation's own view.
TEST_F(PlaybackScreenControls, TheToolbarTheTimeAndTheModelLineShowInsideEveryWindow) {
    testpeers::PlaybackRtsp peer(120, true);
    storeCamera(peer.port());
    describeCamera("Hall", "VS-2108");
    for (QSize size : {QSize(568, 320), QSize(1024, 768), QSize(1920, 1040), QSize(320, 568), QSize(480, 854)}) {
        SCOPED_TRACE(sizeName(size));
        const bool landscape = size.width() > size.height();
        PlaybackViewController& screen = openIn(size, "SingleCameraGroup", {}, picked());
        ASSERT_TRUE(eventually([&] {
            return picturedAndNotBlack(screen) && !screen.playbackTimeLabel->text().isEmpty() &&
                   screen.playbackPauseButton->isVisible();
        })) << "status "
            << screen.streamingView().status() << "\n"
            << peer.process().stdoutText();
        settle();

        // The video spans the shorter side below the bar, centred in landscape, at the top in
        // portrait.
        const QRect video(screen.backgroundView->mapTo(window_.get(), QPoint(0, 0)), screen.backgroundView->size());
        if (landscape) {
            EXPECT_EQ(video.y(), platform::ui::NavigationController::kBarHeight);
            EXPECT_EQ(video.height(), size.height() - platform::ui::NavigationController::kBarHeight);
            EXPECT_NEAR(video.center().x(), size.width() / 2, 1);
        } else {
            EXPECT_EQ(video.width(), size.width());
            EXPECT_EQ(video.y(), platform::ui::NavigationController::kBarHeight);
        }
        const QImage picture = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        saved(picture, "playback-toolbar-" + sizeName(size));
        for (const auto& [widget, what] :
             std::initializer_list<std::pair<QWidget*, const char*>>{{screen.backwardButton, "backward"},
                                                                     {screen.playbackPauseButton, "pause"},
                                                                     {screen.forwardButton, "forward"},
                                                                     {screen.playbackSpeedLabel, "speed"},
                                                                     {screen.playbackTimeLabel, "time"},
                                                                     {screen.playbackButton, "date button"},
                                                                     {screen.snapshotButton, "snapshot button"}}) {
            EXPECT_TRUE(wholeAndOnTop(widget, what));
            EXPECT_GT(lightPixels(picture, widget), 0) << what << " draws nothing";
        }
        EXPECT_TRUE(screen.playbackTimeLabel->text().startsWith(QStringLiteral("2015/03/07 09:0")))
            << screen.playbackTimeLabel->text().toStdString();
        EXPECT_GE(screen.playbackTimeLabel->width(), screen.playbackTimeLabel->sizeHint().width()) << "the time is cut";
        // The toolbar stays off the button column.
        EXPECT_FALSE(seenRect(screen.playbackToolbar).intersects(seenRect(screen.buttonContainerView)));

        // The model line: under the toolbar in portrait, on a strip along the bottom in landscape.
        QWidget* shown = landscape ? screen.infoViewLandscape : screen.infoView;
        QWidget* hidden = landscape ? screen.infoView : screen.infoViewLandscape;
        QLabel* line = landscape ? screen.infoLabelLandscape : screen.infoLabel;
        EXPECT_TRUE(shown->isVisibleTo(window_.get()));
        EXPECT_FALSE(hidden->isVisibleTo(window_.get()));
        EXPECT_TRUE(line->text().contains(QStringLiteral("VS-2108"))) << line->text().toStdString();
        EXPECT_EQ(seenRect(line).height(), line->height()) << "the model line is cut";
        EXPECT_TRUE(window_->rect().contains(seenRect(shown)));
        EXPECT_GT(lightPixels(picture, line), 0) << "the model line draws nothing";
        if (landscape) {
            EXPECT_EQ(seenRect(shown).bottom(), size.height() - 1);
            EXPECT_FALSE(seenRect(line).intersects(seenRect(screen.playbackTimeLabel)));
        }

        navigation_->popViewControllerAnimated(false);
        settle();
    }
}

// The window turning from portrait to landscape and back (a resize): the screen lays itself out
// for the new shape, the toolbar moves onto the strip along the bottom edge and back under the
// video, the information views swap, and the date popover, which points at a button that moves,
// closes.
TEST_F(PlaybackScreenControls, TurningTheWindowMovesTheToolbarAndClosesTheDatePopover) {
    describeCamera("Hall", "VS-2108");
    PlaybackViewController& screen = openIn({320, 568}, "SingleCameraGroup");
    const auto videoBottom = [&] {
        return screen.backgroundView->mapTo(window_.get(), QPoint(0, screen.backgroundView->height())).y();
    };
    const auto toolbarTop = [&] { return screen.playbackToolbar->mapTo(window_.get(), QPoint(0, 0)).y(); };
    ASSERT_EQ(toolbarTop(), videoBottom());
    QTest::mouseClick(screen.playbackButton, Qt::LeftButton);
    settle();
    ASSERT_NE(screen.settingPopoverController, nullptr);
    saved(window_->grab().toImage(), "playback-turning-portrait");

    window_->resize(568, 320);
    ASSERT_TRUE(
        eventually([&] { return screen.view()->height() == 320 && screen.infoViewLandscape->isVisible(); }, 10s));
    settle();
    EXPECT_EQ(screen.settingPopoverController, nullptr);
    EXPECT_FALSE(screen.playbackButton->isChecked());
    EXPECT_TRUE(navigation_->isNavigationBarTranslucent());
    EXPECT_FALSE(screen.infoView->isVisible());
    EXPECT_EQ(screen.backgroundView->y(), platform::ui::NavigationController::kBarHeight) << "below the bar";
    EXPECT_EQ(screen.backgroundView->height(), 320 - platform::ui::NavigationController::kBarHeight);
    EXPECT_NEAR(screen.backgroundView->geometry().center().x(), 284, 1);
    EXPECT_EQ(toolbarTop() + screen.playbackToolbar->height(), 320) << "on the bottom edge";
    EXPECT_LT(toolbarTop(), videoBottom()) << "over the video";
    for (QWidget* w : std::vector<QWidget*>{screen.backwardButton, screen.playbackPauseButton, screen.forwardButton,
                                            screen.playbackSpeedLabel, screen.playbackButton, screen.snapshotButton}) {
        EXPECT_TRUE(wholeAndOnTop(w, w->metaObject()->className()));
    }
    EXPECT_NEAR(screen.buttonContainerView->geometry().center().y(), screen.backgroundView->geometry().center().y(), 1);
    saved(window_->grab().toImage(), "playback-turning-landscape");

    window_->resize(320, 568);
    ASSERT_TRUE(eventually([&] { return screen.infoView->isVisible(); }, 10s));
    settle();
    EXPECT_FALSE(navigation_->isNavigationBarTranslucent());
    EXPECT_FALSE(screen.infoViewLandscape->isVisible());
    EXPECT_EQ(screen.backgroundView->geometry(), QRect(0, 0, 320, 240));
    EXPECT_EQ(toolbarTop(), videoBottom());
    EXPECT_TRUE(wholeAndOnTop(screen.playbackPauseButton, "pause"));
    saved(window_->grab().toImage(), "playback-turning-portrait-again");
}

// The landscape picture lies wholly below the navigation bar that lies over the screen's top, as
// the live screen's does, in phone and desktop windows of either shape, and a resize to another
// size (or a turn) and back ends where it began; the picture-in-picture overview stays in the
// picture's top right corner.
TEST_F(PlaybackScreenControls, ThePictureLiesWhollyBelowTheBarBeforeAndAfterResizes) {
    describeCamera("Hall", "VS-2108");
    struct Case {
        const char* name;
        QSize window;
        QSize other;  // a resize to this and back must end where it began
    };
    const Case cases[] = {
        {"desktop landscape", {1280, 800}, {1024, 640}},
        {"desktop landscape through portrait", {1280, 800}, {800, 1280}},
        {"phone landscape", {854, 480}, {900, 500}},
        {"phone portrait", {480, 854}, {500, 900}},
        {"phone portrait through landscape", {480, 854}, {854, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackViewController& screen = openIn(c.window, "SingleCameraGroup");
        auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(window_.get(), QPoint(0, 0)), w->size()); };
        auto expectWhole = [&] {
            QWidget* bar = navigation_->navigationBar();
            ASSERT_TRUE(bar->isVisible()) << "the bar shows";
            const QRect barRect = inWindow(bar);
            const QRect picture = inWindow(screen.backgroundView);
            const QRect overview = inWindow(screen.pipBackground);
            SCOPED_TRACE("bar " + std::to_string(barRect.bottom()) + ", picture " + std::to_string(picture.y()) + "+" +
                         std::to_string(picture.height()) + " in " + std::to_string(window_->height()));
            EXPECT_TRUE(window_->rect().contains(picture)) << "the whole picture in the window";
            EXPECT_EQ(picture.top(), barRect.bottom() + 1) << "the picture starts where the bar ends";
            EXPECT_TRUE(picture.contains(overview)) << "the overview on the picture";
            if (window_->width() > window_->height()) {
                EXPECT_NEAR(picture.width(), picture.height() * 4.0 / 3.0, 1.0) << "4:3";
                EXPECT_NEAR(picture.center().x(), window_->width() / 2, 1);
            } else {
                EXPECT_EQ(picture.width(), window_->width());
            }
        };
        expectWhole();
        saved(window_->grab().toImage(),
              "playback-placement-" + std::to_string(c.window.width()) + "x" + std::to_string(c.window.height()));
        const QRect first = inWindow(screen.backgroundView);
        window_->resize(c.other);
        ASSERT_TRUE(eventually([&] { return screen.view()->width() == c.other.width(); }, 10s));
        settle();
        expectWhole();
        window_->resize(c.window);
        ASSERT_TRUE(eventually([&] { return screen.view()->width() == c.window.width(); }, 10s));
        settle();
        EXPECT_EQ(inWindow(screen.backgroundView), first) << "the same layout again";
        navigation_->popViewControllerAnimated(false);
        settle();
    }
}

TEST_F(PlaybackScreenControls, TheDateButtonOpensAndClosesThePopover) {
    PlaybackViewController& screen = openIn({320, 568}, "SingleCameraGroup");
    QTest::mouseClick(screen.playbackButton, Qt::LeftButton);
    settle();
    ASSERT_NE(screen.settingPopoverController, nullptr);
    EXPECT_TRUE(screen.settingPopoverController->isPopoverVisible());
    EXPECT_TRUE(screen.playbackButton->isChecked());
    QTest::mouseClick(screen.playbackButton, Qt::LeftButton);
    settle();
    EXPECT_EQ(screen.settingPopoverController, nullptr);
    EXPECT_FALSE(screen.playbackButton->isChecked());

    // A lost network closes it too; a cellular one leaves it.
    QTest::mouseClick(screen.playbackButton, Qt::LeftButton);
    settle();
    ASSERT_NE(screen.settingPopoverController, nullptr);
    auto& center = platform::NotificationCenter::defaultCenter();
    bool marked = false;
    const auto marker = center.addObserver(std::string("PlaybackTestMarker"), nullptr, &platform::MainQueue::main(),
                                           [&](const platform::Notification&) { marked = true; });
    center.post("kNetworkReachabilityChangedNotification", nullptr, {{"ReachabilityStatus", 1}});
    center.post("PlaybackTestMarker");  // delivered after the status, in posting order
    ASSERT_TRUE(eventually([&] { return marked; }, 10s));
    center.removeObserver(marker);
    EXPECT_NE(screen.settingPopoverController, nullptr);
    center.post("kNetworkReachabilityChangedNotification", nullptr, {{"ReachabilityStatus", 0}});
    EXPECT_TRUE(eventually([&] { return screen.settingPopoverController == nullptr; }, 10s));
    EXPECT_FALSE(screen.playbackButton->isChecked());
}

// How many pixels of exactly `colour` the bar's title shows (the glyphs' cores).
int titlePixels(platform::ui::NavigationController& nav, QColor colour) {
    for (auto* label : nav.navigationBar()->findChildren<QLabel*>()) {
        if (label->property("uiRole").toString() != QStringLiteral("navigationTitle")) {
            continue;
        }
        const QImage picture = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                n += picture.pixel(x, y) == colour.rgb();
            }
        }
        return n;
    }
    return -1;
}

TEST_F(PlaybackScreenControls, TheTitleIsTealOnlyForACameraOutsideTheFavourites) {
    storeCamera(1);  // the record's type is what counts; nothing streams without a moment
    auto camera = std::make_shared<devices::CameraInfo>();
    camera->RefName = "MMMM";
    appcore::AppState::shared().withCameraInfoCollection(
        [&](platform::Dictionary& live) { live.set(std::string(kCamera), platform::Value(camera)); });
    const QColor teal(0x0d, 0xad, 0xb7);
    struct Case {
        const char* group;
        bool teal;
    };
    for (const Case& c : {Case{"SingleCameraGroup", true}, Case{"FavoriteGroup", false}}) {
        SCOPED_TRACE(c.group);
        openIn({320, 568}, c.group);
        if (c.teal) {
            EXPECT_GT(titlePixels(*navigation_, teal), 0);
        } else {
            EXPECT_EQ(titlePixels(*navigation_, teal), 0);
        }
        // The screen beneath keeps the bar's own colour.
        navigation_->popViewControllerAnimated(false);
        settle();
        single_->setTitle(QStringLiteral("MMMM"));
        EXPECT_EQ(titlePixels(*navigation_, teal), 0);
    }
    appcore::AppState::shared().withCameraInfoCollection(
        [&](platform::Dictionary& live) { live.remove(std::string(kCamera)); });
}

TEST_F(PlaybackScreenControls, TheColumnAndTheVideoBackgroundShowTheirPictures) {
    PlaybackViewController& screen = openIn({320, 568}, "SingleCameraGroup");
    // No cached snapshot of the tile: the background picture stands behind the video.
    EXPECT_FALSE(screen.backgroundImageView->image().isNull());
    EXPECT_FALSE(platform::ui::images::imageNamed(QStringLiteral("btn_single_ptz_selected.png")).isNull());
    // Each visible button of the column draws a face: an opaque, not uniform picture.
    for (platform::ui::Button* button : {screen.playbackButton, screen.snapshotButton}) {
        const QImage face = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(face.isNull());
        std::set<QRgb> colours;
        for (int y = 0; y < face.height(); y += 2) {
            for (int x = 0; x < face.width(); x += 2) {
                colours.insert(face.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 3u) << "a blank face";
    }
    saved(screen.buttonContainerView->grab().toImage(), "playback-button-column");
}

TEST_F(PlaybackScreenControls, TheFlashFadesTheWholeScreenOutAndBackOnTheClock) {
    PlaybackViewController& screen = openIn({320, 568}, "SingleCameraGroup");
    auto& queue = platform::MainQueue::main();
    queue.useVirtualClock();
    platform::ui::MainQueueAnimationDriver driver(queue);
    QWidget& whole = *navigation_->view();
    const auto advance = [&](double seconds) {
        queue.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        QCoreApplication::sendPostedEvents();
    };
    ASSERT_DOUBLE_EQ(platform::ui::alpha(whole), 1.0);
    screen.fadeScreen();
    platform::ui::MainQueueAnimationDriver::startPendingAnimations();
    advance(0.1);
    EXPECT_GT(platform::ui::alpha(whole), 0.0);
    EXPECT_LT(platform::ui::alpha(whole), 1.0);
    advance(0.15);  // out at 0.2 s, then back in
    EXPECT_LT(platform::ui::alpha(whole), 1.0);
    advance(0.3);
    EXPECT_DOUBLE_EQ(platform::ui::alpha(whole), 1.0);
    // Drawn, not only stored: faded out, the window's own background shows where the screen's
    // dark background was.
    const QPoint corner = screen.view()->mapTo(window_.get(), QPoint(2, screen.view()->height() - 3));
    const QRgb before = window_->grab().toImage().pixel(corner);
    screen.fadeScreen();
    platform::ui::MainQueueAnimationDriver::startPendingAnimations();
    advance(0.2);
    EXPECT_NE(window_->grab().toImage().pixel(corner), before);
    advance(0.5);
    EXPECT_EQ(window_->grab().toImage().pixel(corner), before);
}

}  // namespace
}  // namespace playback
