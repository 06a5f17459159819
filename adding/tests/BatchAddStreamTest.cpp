// A camera added from the LAN list streams in its new tile, on the page after six tiles already
// there: the LAN test responder announces a CGI test camera whose streams live on the RTSP test
// peer; the camera is ticked alone, added over plain HTTP (and, when it asks for a password,
// through the credential screen), and the layout screen it returns to shows its tile. The
// stored record holds the address, the port and the credentials as given; the tile's view
// reaches the camera's own stream, which only a client that read the camera's parameters with
// those credentials can name.
#include "AuthenticationView.h"
#include "AuthenticationViewController.h"
#include "BatchAddDeviceIPViewController.h"
#include "AddCameraViewController.h"

#include "AppState.h"
#include "AppWidgets.h"
#include "BatchCameraInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceFactsInstaller.h"
#include "FrameManager.h"
#include "GroupCatalogue.h"
#include "LanResponder.h"
#include "LayoutSettingManager.h"
#include "LayoutViewController.h"
#include "QNTRModalProgressView.h"
#include "QNTRStreamingView.h"
#include "TempHome.h"
#include "UITestSupport.h"
#include "URLTestSupport.h"
#include "ViewCellSetting.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ImageCache.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/NavigationController.h"
#include "testpeers/CgiCamera.h"
#include "testpeers/RtspServer.h"

#include <atomic>
#include <sstream>

namespace adding {
namespace {

using namespace std::chrono_literals;

// One camera of the LAN: how it asks for credentials and the ones it takes.
struct FoundCamera {
    const char* auth;  // "none" or "digest"
    const char* user;
    const char* password;
};

class BatchAddStreamTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        urltest::ensureCoreApplication();
        appwidgets::loadResources();
        devices::registerDeviceRecordClasses();
        livelayout::registerLayoutRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("batch-stream-52");
        platform::UserDefaults::standard().set(livelayoutscreen::LayoutViewController::kSkipWalkthroughKey,
                                               platform::Value(true));
        cache_ = std::make_unique<platform::ui::ImageCache>(std::filesystem::path(home_.root()) / "cache");
        live::QNTRStreamingView::setImageCache(cache_.get());
        livelayoutscreen::LayoutViewController::setAddCameraScreenFactory(
            [] { return std::make_shared<AddCameraViewController>(); });
        media::FrameManager::resetTidewellForTesting();
        live::installDeviceFacts(nullptr);

        testpeers::RtspServerOptions rtsp;
        rtsp.lifetimeSeconds = 240;
        rtsp.extraArguments = {"--log-requests", "--solid-camera", "Found=E02010"};
        rtsp_ = std::make_unique<testpeers::RtspServer>(rtsp);
    }
    void TearDown() override {
        if (layout_) {
            for (auto* view : layout_->streamingViews)
                view->endStreaming();
        }
        if (auto* alert = platform::ui::AlertController::visibleAlert())
            alert->dismiss();
        appwidgets::QNTRModalProgressView::dismiss();
        nav_.reset();
        layout_.reset();
        devices::BatchCameraInfoCollector::sharedObject().cancel();
        platform::ui::ImageLoader::shared().cancelAll();
        UITest::TearDown();
        media::FrameManager::setDeviceFacts({});
        livelayoutscreen::LayoutViewController::setAddCameraScreenFactory({});
        BatchAddDeviceIPViewController::setDefaultSearchSettings({});
        live::QNTRStreamingView::setImageCache(nullptr);
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().withCameraInfoCollection(
            [](platform::Dictionary& d) { d = platform::Dictionary(); });
        camera_.reset();
        rtsp_.reset();
    }

    // Six tiles of cameras that answer nowhere fill the first page, so an added camera's tile
    // comes on the second.
    static void fillTheFirstPage() {
        platform::Array row;
        for (int i = 1; i <= 6; ++i) {
            const std::string id = "SEEDED" + std::to_string(i);
            devices::ConnectionInfo record;
            record.IP = "127.0.0.1";
            record.port = 9;
            record.username = "admin";
            record.password = "unused";
            ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, id));
            auto tile = std::make_shared<livelayout::ViewCellSetting>();
            tile->deviceID = id;
            tile->MAC = "";
            tile->channel = 1;
            row.emplace_back(std::move(tile));
        }
        ASSERT_EQ(
            livelayout::LayoutSettingManager::saveLayoutSetting(row, livepages::GroupCatalogue::kSingleCameraGroup),
            livelayout::LayoutStatus::Ok);
        ASSERT_TRUE(platform::UserDefaults::standard().set(
            livepages::GroupCatalogue::defaultsKey(),
            platform::Value(
                platform::Array{platform::Value(std::string(livepages::GroupCatalogue::kFavoriteGroup)),
                                platform::Value(std::string(livepages::GroupCatalogue::kSingleCameraGroup))})));
    }

    // The layout screen in a desktop-sized window, then the LAN list through its add button,
    // searched to the end with the one camera found.
    BatchAddDeviceIPViewController* openTheList(const FoundCamera& found) {
        testpeers::CgiCameraOptions options;
        options.auth = found.auth;
        options.user = found.user;
        options.password = found.password;
        // On the RTSP peer's address: a client reaches the streams on the camera's own host.
        options.address = "127.0.0.1";
        options.rtspPort = rtsp_->port();
        options.rtspMount = "solid/Found";
        options.lifetimeSeconds = 240;
        camera_ = std::make_unique<testpeers::CgiCamera>(options);
        drmtest::LanDevice device;
        device.from = options.address;
        device.http = camera_->httpPort();
        device.mac = "02AB00000093";
        device.model = "LX-200";
        responder_ = std::make_unique<drmtest::LanResponder>(std::vector<drmtest::LanDevice>{device});
        DRMSearchSettings settings;
        settings.address = "127.0.0.1";
        settings.port = responder_->port();
        settings.onReply = [this](std::size_t) { replies_.fetch_add(1); };
        BatchAddDeviceIPViewController::setDefaultSearchSettings(settings);

        layout_ = std::make_shared<livelayoutscreen::LayoutViewController>();
        layout_->setImageCache(cache_.get());
        platform::ui::Window& window = makeWindow({1280, 800});
        nav_ = std::make_shared<platform::ui::NavigationController>(layout_);
        window.setRootViewController(nav_);
        settle();
        advance(1.0);
        layout_->addButtonDidTouch(nullptr);
        advance(1.0);
        auto* entry = dynamic_cast<AddCameraViewController*>(nav_->topViewController());
        if (entry == nullptr)
            return nullptr;
        click(*entry->batchAddButton);
        advance(1.0);
        auto* list = dynamic_cast<BatchAddDeviceIPViewController*>(nav_->topViewController());
        if (list == nullptr)
            return nullptr;
        // The search runs on real time; its end reloads the rows, so the row is ticked after it.
        advance(0.5);
        if (!pumpUntil([&] { return replies_.load() >= 1; }, 20s))
            return nullptr;
        const bool ended =
            pumpUntil([&] { return !list->isSearching() && !list->refreshControl->isRefreshing(); }, 30s);
        return ended && list->foundDevices().size() == 1 ? list : nullptr;
    }

    // Runs the main queue's delays and the replies from the peers until `done` holds.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pumpUntil(done, 100ms);
            advance(0.2);
        }
        return done();
    }

    // The layout screen's view that shows `deviceID`'s tile, while one does.
    live::QNTRStreamingView* viewShowing(const std::string& deviceID) const {
        for (auto* view : layout_->streamingViews) {
            if (view->deviceID() == deviceID && view->isVisible())
                return view;
        }
        return nullptr;
    }

    // The RTSP peer's requests for the camera's own stream.
    int requestsFor(const std::string& method) const {
        std::istringstream log(rtsp_->process().stdoutText());
        std::string line;
        int n = 0;
        while (std::getline(log, line))
            n += line.rfind("REQUEST " + method + " ", 0) == 0 && line.find("solid/Found") != std::string::npos ? 1 : 0;
        return n;
    }

    // From the ticked row to the layout screen: No to HTTPS, and for a camera that asks for a
    // password, the credential screen with the camera's credentials. The added device's ID.
    std::string addTheRow(BatchAddDeviceIPViewController& list, const FoundCamera& found) {
        list.foundDeviceTableview->selectRow(0, false, platform::ui::TableView::ScrollPosition::None);
        list.addButtonDidTouch();
        platform::ui::AlertController* question = platform::ui::AlertController::visibleAlert();
        if (question == nullptr) {
            ADD_FAILURE() << "no HTTPS question";
            return {};
        }
        click(*question->actionButton(0));  // "No": plain HTTP
        const bool asks = std::string(found.auth) != "none";
        if (asks) {
            if (!waitFor([&] { return list.currentAlert() != nullptr; }, 30s)) {
                ADD_FAILURE() << "no alert after the batch:\n" << camera_->stdoutText();
                return {};
            }
            EXPECT_EQ(list.flow().authRequiredDeviceIDs().size(), 1u);
            list.currentAlert()->firstButtonDidTouch();
            advance(1.0);
            auto* auth = dynamic_cast<AuthenticationViewController*>(list.presentedViewController());
            if (auth == nullptr || auth->visiblePages().empty()) {
                ADD_FAILURE() << "the credential screen is not presented";
                return {};
            }
            AuthenticationView* page = auth->visiblePages()[0];
            page->usernameField->setText(QString::fromLatin1(found.user));
            page->passwordField->setText(QString::fromLatin1(found.password));
            auth->applyButtonButtonDidTouch(page);
        }
        if (!waitFor([&] { return nav_->topViewController() == layout_.get(); })) {
            ADD_FAILURE() << "the layout screen did not come back:\n" << camera_->stdoutText();
            return {};
        }
        // The new tile follows the six already there.
        const platform::Array tiles =
            livelayout::LayoutSettingManager::layoutSettingForGroup(livepages::GroupCatalogue::kSingleCameraGroup);
        const auto tile = tiles.size() == 7 ? livelayout::LayoutSettingManager::tileOf(tiles[6]) : nullptr;
        if (tile == nullptr) {
            ADD_FAILURE() << "the cameras' group holds " << tiles.size() << " slots, not the six and the new tile";
            return {};
        }
        return tile->deviceID.value_or("");
    }

    // The whole journey for one camera, and what a person would then find.
    void addAndWatch(const FoundCamera& found) {
        fillTheFirstPage();
        BatchAddDeviceIPViewController* list = openTheList(found);
        ASSERT_NE(list, nullptr) << responder_->output();
        const std::string id = addTheRow(*list, found);
        ASSERT_FALSE(id.empty());

        // The record: where the camera answers and as whom, as given.
        const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->IP.value_or(""), "127.0.0.1");
        EXPECT_EQ(record->port, camera_->httpPort());
        EXPECT_FALSE(record->useHTTPS);
        EXPECT_EQ(record->deviceType, devices::ConnectionInfo::kCamera);
        if (std::string(found.auth) != "none") {
            EXPECT_EQ(record->username.value_or(""), found.user);
            EXPECT_EQ(record->password.value_or(""), found.password);
        }

        // The grid turns to the new tile's page and its view plays the camera's own stream.
        EXPECT_TRUE(waitFor([&] { return viewShowing(id) != nullptr; }, 30s))
            << "no view shows the new tile; the screen is on page " << layout_->currentPage() + 1;
        EXPECT_EQ(layout_->currentPage(), 1);
        EXPECT_TRUE(waitFor([&] {
            auto* view = viewShowing(id);
            return view != nullptr && view->status() == live::kStreamingStreaming;
        })) << "the new tile does not stream; the RTSP peer saw:\n"
            << rtsp_->process().stdoutText() << "\nthe camera saw:\n"
            << camera_->stdoutText();
        EXPECT_GE(requestsFor("PLAY"), 1) << rtsp_->process().stdoutText();
    }

    platformtest::TempHome home_;
    std::unique_ptr<platform::ui::ImageCache> cache_;
    std::unique_ptr<testpeers::RtspServer> rtsp_;
    std::unique_ptr<testpeers::CgiCamera> camera_;
    std::unique_ptr<drmtest::LanResponder> responder_;
    std::shared_ptr<livelayoutscreen::LayoutViewController> layout_;
    std::shared_ptr<platform::ui::NavigationController> nav_;
    std::atomic<int> replies_{0};
};

TEST_F(BatchAddStreamTest, ACameraThatAsksForNoPasswordStreamsInItsNewTile) {
    addAndWatch({"none", "admin", "cam secret"});
}

TEST_F(BatchAddStreamTest, ACameraAddedThroughTheCredentialScreenStreamsWithTheCredentialsGiven) {
    addAndWatch({"digest", "admin", "porch2468"});
    // The camera was asked as the user the credential screen named, never with nothing to
    // show after its challenge.
    int asked = 0;
    for (const auto& request : camera_->requests())
        asked += request.user == "admin" ? 1 : 0;
    EXPECT_GT(asked, 0) << camera_->stdoutText();
}

}  // namespace
}  // namespace adding
