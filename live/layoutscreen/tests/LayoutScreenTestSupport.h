// Shared by the layout screen's window tests: one QApplication on the test's X display for the
// run (that of the video views' tests, with their screenshot files), a throw-away home with the current user's stores, the screen as the root of a navigation
// controller in a window of a chosen size, the main queue on its virtual clock (or the event
// loop for tests against the camera peers), and the views' states and the screenshots.
#pragma once

#include "LayoutViewController.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "EAGLView.h"
#include "GroupCatalogue.h"
#include "LayoutSettingManager.h"
#include "SaveLoadManager.h"
#include "TempHome.h"
#include "ViewTestSupport.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageCache.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSurfaceFormat>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace livelayoutscreen::test {

using livelayout::LayoutSettingManager;
using livelayout::Tile;

class LayoutScreenTest : public media::viewtest::ViewFixture {
protected:
    void SetUp() override {
        queue().useVirtualClock();
        driver_ = std::make_unique<platform::ui::MainQueueAnimationDriver>(queue());
        devices::registerDeviceRecordClasses();
        livelayout::registerLayoutRecordClasses();
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().setCurrentUser("Dana");
        appcore::AppState::shared().setEncryptKey("Qwmzkla40591736");
        cache_ = std::make_unique<platform::ui::ImageCache>(std::filesystem::path(home_.root()) / "cache");
        live::QNTRStreamingView::setImageCache(cache_.get());
    }

    void TearDown() override {
        if (screen_) {
            for (auto* view : screen_->streamingViews)
                view->endStreaming();
        }
        nav_.reset();
        window_.reset();
        screen_.reset();
        // The application's activity belongs to the process (the tiles read it when they
        // start): a test that left the application inactive must not leave it so for the next.
        platform::NotificationCenter::defaultCenter().post("UIApplicationDidBecomeActiveNotification");
        settle();
        driver_.reset();
        live::QNTRStreamingView::setImageCache(nullptr);
        queue().useVirtualClock();
        platform::UserDefaults::resetStandard();
        appcore::AppState::shared().withCameraInfoCollection([](platform::Dictionary& all) { all.clear(); });
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    }

    static platform::MainQueue& queue() { return platform::MainQueue::main(); }

    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // Virtual clock: moves it, running what falls due.
    static void advance(double seconds) {
        settle();
        queue().advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        settle();
    }

    // Event loop: runs Qt and the queue until `done` holds or `limit` passes; true when it held.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // Event loop: keeps Qt and the queue running for a while.
    static void runFor(std::chrono::milliseconds span) {
        eventually([] { return false; }, span);
    }

    // A camera's connection record (a closed port unless given one).
    static void addCamera(const std::string& id, std::uint16_t port = 9, const std::string& password = "cam secret") {
        devices::ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = port;
        record.username = "admin";
        record.password = password;
        record.deviceType = devices::ConnectionInfo::kCamera;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(record, id));
    }

    static Tile tile(const std::string& deviceID, const std::string& mac = "", std::int64_t channel = 1) {
        auto t = std::make_shared<livelayout::ViewCellSetting>();
        t->deviceID = deviceID;
        t->MAC = mac;
        t->channel = channel;
        return t;
    }

    // A group's stored row: a tile per device ID, "" for a hole.
    static void storeGroup(const std::string& group, const std::vector<std::string>& deviceIDs) {
        platform::Array row;
        for (const auto& id : deviceIDs)
            row.push_back(id.empty() ? platform::Value(platform::Null{}) : platform::Value(tile(id)));
        ASSERT_EQ(LayoutSettingManager::saveLayoutSetting(row, group), livelayout::LayoutStatus::Ok);
    }

    static void storeCatalogue(const std::vector<std::string>& keys) {
        platform::Array array;
        for (const auto& k : keys)
            array.emplace_back(k);
        ASSERT_TRUE(
            platform::UserDefaults::standard().set(livepages::GroupCatalogue::defaultsKey(), platform::Value(array)));
    }

    static void setSkipWalkthrough(bool skip) {
        platform::UserDefaults::standard().set(LayoutViewController::kSkipWalkthroughKey, platform::Value(skip));
    }
    static void setSnapshotMode(bool on) {
        platform::UserDefaults::standard().set(LayoutViewController::kDisableStreamingKey, platform::Value(on));
    }

    // The screen as the navigation root of a shown window of `size`.
    LayoutViewController& show(QSize size = {320, 568}) {
        screen_ = std::make_shared<LayoutViewController>();
        screen_->setImageCache(cache_.get());
        nav_ = std::make_shared<platform::ui::NavigationController>(screen_);
        window_ = std::make_unique<platform::ui::Window>(size);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        settle();
        return *screen_;
    }

    // First launch: the walkthrough, skipped; the tiles start 0.5 s after the screen is back.
    LayoutViewController& showPastWalkthrough(QSize size = {320, 568}) {
        setSkipWalkthrough(false);
        auto& screen = show(size);
        advance(0.5);
        screen.walkthroughDidSkip();
        advance(0.5);
        advance(0.5);
        return screen;
    }

    // Event-loop form of the same, for tests against the peers.
    LayoutViewController& showPastWalkthroughLive(QSize size = {320, 568}) {
        setSkipWalkthrough(false);
        auto& screen = show(size);
        eventually([&] { return screen.presentedViewController() != nullptr; }, std::chrono::seconds(5));
        runFor(std::chrono::milliseconds(400));
        screen.walkthroughDidSkip();
        eventually([&] { return screen.bIsStreamStart; }, std::chrono::seconds(10));
        return screen;
    }

    std::vector<int> startedViews() const {
        std::vector<int> out;
        for (std::size_t i = 0; i < screen_->streamingViews.size(); ++i) {
            if (screen_->streamingViews[i]->wantsStream())
                out.push_back(static_cast<int>(i));
        }
        return out;
    }
    std::vector<int> visibleViews() const {
        std::vector<int> out;
        for (std::size_t i = 0; i < screen_->streamingViews.size(); ++i) {
            if (screen_->streamingViews[i]->isVisible())
                out.push_back(static_cast<int>(i));
        }
        return out;
    }
    static std::vector<int> range(int from, int to) {
        std::vector<int> out;
        for (int i = from; i < to; ++i)
            out.push_back(i);
        return out;
    }

    static std::string fileBytes(const std::string& group) {
        const auto path = livestore::SaveLoadManager::pathForFileName(LayoutSettingManager::fileNameForGroup(group));
        if (!path)
            return {};
        std::ifstream in(*path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    platformtest::TempHome home_;
    std::unique_ptr<platform::ui::ImageCache> cache_;
    std::shared_ptr<LayoutViewController> screen_;
    std::shared_ptr<platform::ui::NavigationController> nav_;
    std::unique_ptr<platform::ui::Window> window_;

private:
    std::unique_ptr<platform::ui::MainQueueAnimationDriver> driver_;
};

}  // namespace livelayoutscreen::test
