// A device streaming view given only a device ID, MAC and channel, end to end: the look-ups
// served from the real device stores, the real streaming library and decoders, the view on the
// test's own X display, and the RTSP test peer's solid-colour cameras as the server's channels,
// so the colour read back from the view's centre says which camera it shows. Also: a server
// that goes away and comes back on its port, a wrong stored password, a device over HTTPS whose
// certificate changed, and a cloud camera with no connection record, reached over the route
// device rolling found for it.
#include "QNTRStreamingView.h"

#include "DeviceFactsInstaller.h"
#include "ViewTestSupport.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "TLSPinStore.h"
#include "TempHome.h"
#include "URLTestSupport.h"
#include "testpeers/CgiCamera.h"
#include "testpeers/RtspServer.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Strings.h"
#include "RollingInfo.h"

#include <chrono>
#include <thread>

namespace live {
namespace {

using namespace std::chrono_literals;
using media::EAGLView;

constexpr const char* kServer = "SRV0000000000001N";

class StreamingViewLiveTest : public media::viewtest::EAGLViewTest {
protected:
    void SetUp() override {
        platform::MainQueue::main().useEventLoop();
        media::FrameManager::resetTidewellForTesting();
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser("Dana");
        appcore::AppState::shared().setEncryptKey("Qwertyu12345678");
        installDeviceFacts(nullptr);
    }

    void TearDown() override {
        media::FrameManager::setDeviceFacts({});
        appcore::AppState::shared().withCameraInfoCollection([](platform::Dictionary& live) { live.clear(); });
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        platform::MainQueue::main().useVirtualClock();
    }

    // The server's connection record and its channels' camera records, as the stores keep them.
    static void storeServer(std::uint16_t port, const std::string& password,
                            const std::vector<std::pair<std::string, std::string>>& channels) {
        devices::ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = port;
        record.username = "admin";
        record.password = password;
        record.deviceType = devices::ConnectionInfo::kVideoServer;
        record.ownerDeviceID = kServer;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, kServer));
        platform::Dictionary byMac;
        for (const auto& [mac, name] : channels) {
            auto camera = std::make_shared<devices::CameraInfo>();
            camera->MAC = mac;
            camera->Name = name;
            camera->Resolutions = devices::CameraInfo::StringTable{{"320x240"}};
            byMac.set(mac, platform::Value(camera));
        }
        appcore::AppState::shared().withCameraInfoCollection(
            [&](platform::Dictionary& live) { live.set(std::string(kServer), platform::Value(std::move(byMac))); });
    }

    // Each view's window beside the last one, so that no window covers another on the display.
    static QRect nextFrame() {
        static int placed = 0;
        return QRect(340 * (placed++ % 4), 0, 320, 240);
    }

    static std::unique_ptr<QNTRStreamingView> viewOf(const std::string& mac) {
        auto view = std::make_unique<QNTRStreamingView>(nullptr, nextFrame());
        view->setAutoReconnect(true);
        view->setupDeviceID(kServer, mac, 1);
        view->show();
        return view;
    }

    // What the view draws for a camera's colour: the camera sends it as BT.601 studio-range
    // YUV, which the view converts as it converts every picture (media::viewtest::expectedRgb).
    static QColor drawnColourOf(QColor source) {
        const double r = source.redF(), g = source.greenF(), b = source.blueF();
        const auto byte = [](double x) { return static_cast<std::uint8_t>(std::lround(std::clamp(x, 0.0, 255.0))); };
        const media::viewtest::YUV yuv{byte(16 + 65.481 * r + 128.553 * g + 24.966 * b),
                                       byte(128 - 37.797 * r - 74.203 * g + 112.0 * b),
                                       byte(128 + 112.0 * r - 93.786 * g - 18.214 * b)};
        return media::viewtest::expectedRgb(yuv);
    }

    // The view's centre shows the camera of `source` once the picture has come: in the view's own
    // drawing (±4 per channel) and on the display, where a person sees it (±10).
    static bool showsColour(QNTRStreamingView& view, QColor source, const std::string& name) {
        const QColor colour = drawnColourOf(source);
        const auto near = [](QColor a, QColor b, int tolerance) {
            return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
                   std::abs(a.blue() - b.blue()) <= tolerance;
        };
        QColor onDisplay;
        const bool shown = eventually([&] {
            if (view.status() != kStreamingStreaming) {
                return false;
            }
            const QImage shot = view.eaglView().grabFramebuffer();
            if (!near(shot.pixelColor(shot.width() / 2, shot.height() / 2), colour, 4)) {
                return false;
            }
            onDisplay = displayedCentreOf(view.eaglView());
            return near(onDisplay, colour, 10);
        });
        const QImage shot = screenshot(view.eaglView(), name);
        const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() / 2);
        EXPECT_TRUE(shown) << name << ": the view draws " << centre.name().toStdString() << ", the display shows "
                           << onDisplay.name().toStdString() << ", not " << colour.name().toStdString() << "; status "
                           << view.status();
        return shown;
    }

    static testpeers::RtspServerOptions cameras(std::vector<std::string> extra = {}) {
        testpeers::RtspServerOptions options;
        options.extraArguments = {"--solid-camera", "Red=E02010", "--solid-camera", "A&B #1=1040D0", "--log-requests"};
        options.extraArguments.insert(options.extraArguments.end(), extra.begin(), extra.end());
        return options;
    }

    platformtest::TempHome home_;
};

TEST_F(StreamingViewLiveTest, ViewGivenDeviceMacAndChannelShowsThatCamerasColour) {
    testpeers::RtspServer server(cameras());
    storeServer(server.port(), "secret", {{"00:AA+red", "Red"}, {"00:AA+blue", "A&B #1"}});
    auto red = viewOf("00:AA+red");
    auto blue = viewOf("00:AA+blue");
    red->startStreaming();
    blue->startStreaming();
    EXPECT_TRUE(showsColour(*red, QColor(0xE0, 0x20, 0x10), "live-view-red"));
    EXPECT_TRUE(showsColour(*blue, QColor(0x10, 0x40, 0xD0), "live-view-blue"));
    EXPECT_NE(
        server.process().stdoutText().find("REQUEST DESCRIBE /Media/Live/Normal?camera=A%26B%20%231&streamindex=1"),
        std::string::npos)
        << "the channel name reaches the server as one query value:\n"
        << server.process().stdoutText();
    red->endStreaming();
    blue->endStreaming();
}

TEST_F(StreamingViewLiveTest, CameraKnownOnlyByItsRecordIsCollectedThenShown) {
    // Two cameras, each a CGI camera naming its own solid-colour mount on the RTSP peer. Their
    // camera records are not stored: the start asks the collector, whose answer connects.
    testpeers::RtspServer server(cameras());
    std::vector<std::unique_ptr<testpeers::CgiCamera>> cgiCameras;
    for (const char* mount : {"solid/Red", "solid/A%26B%20%231"}) {
        testpeers::CgiCameraOptions options;
        options.rtspPort = server.port();
        options.rtspMount = mount;
        cgiCameras.push_back(std::make_unique<testpeers::CgiCamera>(options));
    }
    std::vector<std::unique_ptr<QNTRStreamingView>> views;
    int n = 0;
    for (const auto& camera : cgiCameras) {
        const std::string id = "CAM00000000000" + std::to_string(++n);
        devices::ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = camera->httpPort();
        record.username = "admin";
        record.password = "cam secret";
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, id));
        auto view = std::make_unique<QNTRStreamingView>(nullptr, nextFrame());
        view->setupDeviceID(id, "", 1);
        view->preferProtocolTCP();
        view->show();
        view->startStreaming();
        views.push_back(std::move(view));
    }
    EXPECT_TRUE(showsColour(*views[0], QColor(0xE0, 0x20, 0x10), "live-camera-red"));
    EXPECT_TRUE(showsColour(*views[1], QColor(0x10, 0x40, 0xD0), "live-camera-blue"));
    EXPECT_FALSE(cgiCameras[0]->requestsTo("/cgi-bin/viewer/getparam.cgi").empty()) << cgiCameras[0]->stdoutText();
    for (auto& view : views) {
        view->endStreaming();
    }
}

// A cloud camera as sign-in leaves it: no connection record, a blank camera record, the portal's
// credentials, and a route that device rolling finds (or has found) for it.
class CloudCameraLiveTest : public StreamingViewLiveTest {
protected:
    static constexpr const char* kCloudCamera = "02AB0000A001";

    void SetUp() override {
        StreamingViewLiveTest::SetUp();
        CloudLookUps cloud;
        cloud.route = [this](const std::string& id) -> std::shared_ptr<const devices::RollingInfo> {
            return id == kCloudCamera ? route_ : nullptr;
        };
        cloud.deviceType = [](const std::string&) { return 0; };
        cloud.credentials = [](const std::string& id) -> std::optional<std::pair<std::string, std::string>> {
            if (id != kCloudCamera) {
                return std::nullopt;
            }
            return std::make_pair(std::string("cloudaccount"), std::string("portal pw"));
        };
        installDeviceFacts(nullptr, std::move(cloud));
        appcore::AppState::shared().withCameraInfoCollection([](platform::Dictionary& live) {
            live.set(std::string(kCloudCamera), platform::Value(std::make_shared<devices::CameraInfo>()));
        });
    }

    // The camera's CGI on 127.0.0.1, asking for the portal's credentials, streaming the RTSP
    // peer's red camera.
    static std::unique_ptr<testpeers::CgiCamera> cloudCamera(const testpeers::RtspServer& server) {
        testpeers::CgiCameraOptions options;
        options.user = "cloudaccount";
        options.password = "portal pw";
        options.rtspPort = server.port();
        options.rtspMount = "solid/Red";
        return std::make_unique<testpeers::CgiCamera>(options);
    }

    void routeFound(const testpeers::CgiCamera& camera) {
        route_ = std::make_shared<devices::RollingInfo>(kCloudCamera, "127.0.0.1", camera.httpPort(), 1, 554, "",
                                                        devices::eLAN);
    }

    static std::unique_ptr<QNTRStreamingView> cloudView() {
        auto view = std::make_unique<QNTRStreamingView>(nullptr, nextFrame());
        view->setupDeviceID(kCloudCamera, "", 1);
        view->preferProtocolTCP();
        view->show();
        return view;
    }

    std::shared_ptr<devices::RollingInfo> route_;
};

TEST_F(CloudCameraLiveTest, CameraKnownOnlyByItsRouteIsShownFromTheRoutesAddress) {
    testpeers::RtspServer server(cameras());
    auto camera = cloudCamera(server);
    routeFound(*camera);
    auto view = cloudView();
    view->startStreaming();
    EXPECT_TRUE(showsColour(*view, QColor(0xE0, 0x20, 0x10), "cloud-camera-route"));
    EXPECT_FALSE(camera->requestsTo("/cgi-bin/viewer/getparam.cgi").empty()) << camera->stdoutText();
    view->endStreaming();
}

TEST_F(CloudCameraLiveTest, TileStartedBeforeTheRouteConnectsWhenTheRouteIsAnnounced) {
    testpeers::RtspServer server(cameras());
    auto camera = cloudCamera(server);
    auto view = cloudView();
    view->startStreaming();
    EXPECT_NE(view->status(), kStreamingStreaming);

    routeFound(*camera);
    platform::Dictionary info;
    info.set(std::string("DeviceID"), platform::Value(std::string(kCloudCamera)));
    info.set(std::string("Status"), platform::Value(0));
    platform::NotificationCenter::defaultCenter().post("DeviceRollingInfoUpdateNotification", nullptr, std::move(info));
    EXPECT_TRUE(showsColour(*view, QColor(0xE0, 0x20, 0x10), "cloud-camera-route-later"));
    view->endStreaming();
}

TEST_F(StreamingViewLiveTest, ServerThatComesBackOnItsPortIsFoundByTheNextAttempt) {
    auto first = std::make_unique<testpeers::RtspServer>(cameras());
    const std::uint16_t port = first->port();
    storeServer(port, "secret", {{"00:AA+red", "Red"}});
    auto view = viewOf("00:AA+red");
    view->startStreaming();
    ASSERT_TRUE(showsColour(*view, QColor(0xE0, 0x20, 0x10), "live-view-before"));

    first->stop();
    ASSERT_TRUE(eventually([&] { return view->eaglView().status() == EAGLView::Status::kDisconnected; }))
        << "shows " << static_cast<int>(view->eaglView().status());
    composedScreenshot(view->eaglView(), "live-view-server-gone");
    // The picture and the stop's report reach the main thread by two ways of their own, in either
    // order: the report starts the timer, perhaps a moment after the picture.
    EXPECT_TRUE(eventually([&] { return view->hasReconnectTimer(); }, std::chrono::seconds(10)))
        << "the stop started no reconnect timer";

    testpeers::RtspServer again(cameras({"--port", std::to_string(port)}));
    ASSERT_TRUE(eventually([&] { return again.process().stdoutText().find("REQUEST") != std::string::npos; }))
        << "no attempt reached the server that came back";
    EXPECT_TRUE(showsColour(*view, QColor(0xE0, 0x20, 0x10), "live-view-after"));
    view->endStreaming();
}

TEST_F(StreamingViewLiveTest, WrongStoredPasswordShowsTheAuthenticationPicture) {
    testpeers::RtspServer server(cameras({"--auth", "digest"}));
    storeServer(server.port(), "wrong", {{"00:AA+red", "Red"}});
    auto view = viewOf("00:AA+red");
    view->setAutoReconnect(false);  // so the picture stays (a retry would show connecting again)
    view->startStreaming();
    ASSERT_TRUE(eventually([&] { return view->eaglView().status() == EAGLView::Status::kAuthFail; }))
        << "shows " << static_cast<int>(view->eaglView().status());
    composedScreenshot(view->eaglView(), "live-view-auth-failed");
    EXPECT_NE(view->status(), kStreamingStreaming);
    view->endStreaming();
}

// A device over HTTPS whose certificate is not the one pinned for its address (an earlier run's
// pin): the streaming library refuses it before sending anything, and the tile says the
// certificate changed instead of showing a device that is off.
TEST_F(StreamingViewLiveTest, ChangedCertificateIsToldOnTheTileAndNothingIsSent) {
    ASSERT_TRUE(platform::ui::strings::loadTable(QStringLiteral(LIVE_VIEW_STRINGS)));
    urltest::TempDir dir;
    const urltest::Certificate impostor = urltest::makeCertificate(dir.path(), "impostor");
    urltest::UrlPeer peer(impostor);
    storeServer(peer.port(), "secret", {{"00:AA+red", "Red"}});
    ASSERT_TRUE(QNTR::TLSPinStore::instance().pin("127.0.0.1", peer.port(), std::string(64, 'a')));
    auto view = viewOf("00:AA+red");
    view->setAutoReconnect(false);  // so the picture stays
    view->preferProtocolHTTPS();
    view->startStreaming();
    ASSERT_TRUE(eventually([&] { return view->eaglView().status() == EAGLView::Status::kCertificateChanged; }))
        << "shows " << static_cast<int>(view->eaglView().status());
    EXPECT_TRUE(view->eaglView().messageLabel()->isVisible());
    EXPECT_TRUE(view->eaglView().messageLabel()->text().contains(
        QStringLiteral("Open the camera to see the new certificate and trust it")))
        << view->eaglView().messageLabel()->text().toStdString();
    composedScreenshot(view->eaglView(), "live-view-certificate-changed");
    EXPECT_TRUE(peer.requests().empty()) << peer.requests().front();
    view->endStreaming();
    QNTR::TLSPinStore::instance().remove("127.0.0.1", peer.port());
    platform::ui::strings::clear();
}

}  // namespace
}  // namespace live
