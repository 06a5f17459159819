// Shared by the single-camera screen's tests: a temporary user with device records and group
// layouts written through the real stores, a window with a navigation controller on which the
// screen is pushed for a slot of a group, and the main queue on its virtual clock (the live tests
// switch to the event loop).
#pragma once

#include "SingleStandIns.h"
#include "SingleView.h"

#include "EAGLView.h"

#include "UITestSupport.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "LayoutSettingManager.h"
#include "TempHome.h"

#include "platform/ui/NavigationController.h"

#include <QApplication>
#include <QWindow>

#include <chrono>
#include <optional>
#include <thread>

namespace livesingle::test {

class SingleScreenTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        devices::registerDeviceRecordClasses();
        livelayout::registerLayoutRecordClasses();
        appcore::AppState::shared().setCurrentUser("Dana");
        appcore::AppState::shared().setEncryptKey("Qwertyu12345678");
    }

    void TearDown() override {
        single_.reset();
        nav_.reset();
        UITest::TearDown();
        appcore::AppState::shared().withCameraInfoCollection([](platform::Dictionary& live) { live.clear(); });
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    }

    static std::shared_ptr<devices::CameraInfo> cameraRecord(const std::string& mac) {
        auto camera = std::make_shared<devices::CameraInfo>();
        camera->MAC = mac;
        camera->RefName = "Lobby";
        camera->Model = "CAM100";
        return camera;
    }

    // A device's connection record (on a port nothing listens on unless given) and, for a
    // camera, its camera record; a server's channels are keyed by MAC.
    static void addDevice(const std::string& id, std::int64_t type, std::uint16_t port = 9,
                          std::vector<std::shared_ptr<devices::CameraInfo>> cameras = {}, bool https = false) {
        devices::ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = port;
        record.useHTTPS = https;
        record.username = "admin";
        record.password = "cam secret";
        record.deviceType = type;
        if (type == devices::ConnectionInfo::kVideoServer)
            record.ownerDeviceID = id;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, id));
        setRecords(id, type, std::move(cameras));
    }

    static void setRecords(const std::string& id, std::int64_t type,
                           std::vector<std::shared_ptr<devices::CameraInfo>> cameras) {
        appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& live) {
            if (cameras.empty())
                return;
            if (type == devices::ConnectionInfo::kCamera) {
                live.set(id, platform::Value(cameras.front()));
                return;
            }
            platform::Dictionary byMac;
            for (const auto& camera : cameras)
                byMac.set(camera->MAC.value_or(""), platform::Value(camera));
            live.set(id, platform::Value(std::move(byMac)));
        });
    }

    static livelayout::Tile tile(const std::string& id, const std::string& mac, std::int64_t channel = 1,
                                 std::int64_t stream = 1, std::int64_t viewType = 0) {
        auto t = std::make_shared<livelayout::ViewCellSetting>();
        t->deviceID = id;
        t->MAC = mac;
        t->channel = channel;
        t->preferedStreamIndex = stream;
        t->fishEyeViewType = viewType;
        return t;
    }

    // The group's slots; a null tile is a hole.
    static void setGroup(const std::string& group, const std::vector<livelayout::Tile>& cells) {
        platform::Array row;
        for (const auto& t : cells)
            row.push_back(t ? platform::Value(t) : platform::Value(platform::Null{}));
        ASSERT_EQ(livelayout::LayoutSettingManager::saveLayoutSetting(row, group), livelayout::LayoutStatus::Ok);
    }

    // A window with a navigation controller whose root is a plain screen, and the single-camera
    // screen pushed for `index` of `group`; what `services` leaves empty is a stand-in.
    SingleView& open(std::int64_t index, const std::string& group, QSize window = {320, 568},
                     SingleViewServices services = {}, bool landscape = false) {
        platform::ui::Window& w = makeWindow(window);
        if (landscape)
            w.setOrientation(platform::ui::Orientation::LandscapeLeft);
        window_ = &w;
        auto root = std::make_shared<platform::ui::ViewController>();
        nav_ = std::make_shared<platform::ui::NavigationController>(root);
        w.setRootViewController(nav_);
        settle();
        if (videoUnderneath_) {
            // As the layout screen leaves it: a window that shows video views and is on the
            // display before the screen is pushed over it.
            auto* tile = new media::EAGLView(QRect(0, 0, 160, 120), root->view());
            tile->show();
            const bool shown = eventually(
                [&] { return w.windowHandle() != nullptr && w.windowHandle()->isExposed() && tile->isValid(); });
            EXPECT_TRUE(shown) << "the window with a video view never reached the display";
        }
        single_ = std::make_shared<SingleView>(index, group, standInServices(std::move(services)));
        nav_->pushViewController(single_, false);
        settle();
        single_->layoutIfNeeded();
        settle();
        return *single_;
    }

    // Runs Qt's events until `condition` holds (true) or `limit` of real time passes (false), for
    // what the live tests wait on from peers and streams (the main queue on its event loop).
    template <typename Condition>
    static bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QApplication::processEvents();
        return true;
    }

    // Where a widget's centre lies in the window.
    QPoint windowPointOf(QWidget& widget) const { return widget.mapTo(window_, widget.rect().center()); }

    // The popover's shield (what a touch outside the bubble lands on).
    static QWidget* shieldOf(platform::ui::PopoverController& popover) {
        return popover.bubble() != nullptr ? popover.bubble()->parentWidget() : nullptr;
    }

    // open() pushes the screen over a root screen that shows a video view, as the layout screen does.
    bool videoUnderneath_ = false;
    platformtest::TempHome home_;
    platform::ui::Window* window_ = nullptr;
    std::shared_ptr<platform::ui::NavigationController> nav_;
    std::shared_ptr<SingleView> single_;
};

}  // namespace livesingle::test
