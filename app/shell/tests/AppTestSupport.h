// The application object in-process for tests: a throw-away home (files, keychain on its file
// store), its own configuration, user defaults, notification centre and portal client, the main
// queue on its virtual clock, the offscreen platform, and the about and debug settings screens
// registered as the program registers them. launch() makes a new application
// delegate ("a new launch") and runs its launch; the portal fixture (testpeers/portal_server.py,
// HTTPS under the test CA) is started on demand.
#pragma once

#include "AppDelegate.h"
#include "AppScreensJoin.h"

#include "AppState.h"
#include "StandInLayoutScreen.h"
#include "PortalFixture.h"
#include "PortalService.h"
#include "TempHome.h"
#include "UITestSupport.h"
#include "URLTestSupport.h"
#include "platform/Config.h"
#include "platform/CookieStorage.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/ScreenAwake.h"
#include "platform/URLSession.h"
#include "platform/UserDefaults.h"
#include "testpeers/PeerProcess.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

using namespace std::chrono_literals;

using portaltest::PortalFixture;

class AppTest : public uitest::UITest {
protected:
    static constexpr QSize kPhone{375, 667};
    static constexpr QSize kPad{1024, 768};

    void SetUp() override {
        UITest::SetUp();
        defaults_ = std::make_unique<platform::UserDefaults>(home_.root() / "defaults.ini");
        // No session bus: nothing to keep awake, and no bus is started on demand.
        home_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.root() / "no-bus").string());
        // Nothing listens on port 1: a portal request without the fixture fails at once.
        config_.set(platform::Config::kPortalServerURL, "https://127.0.0.1:1");
        // The layout screen's module sits above the delegate: its stand-in is the root here.
        registerStandInLayoutScreen();
        // The application's own screens are a module above it too.
        appshell::registerAppScreens();
    }
    void TearDown() override {
        app_.reset();
        appshell::AppDelegate::setLayoutScreenFactory({});
        appshell::AppDelegate::setAboutScreenFactory({});
        appshell::AppDelegate::setDebugSettingsScreenFactory({});
        portal_.reset();
        session_.reset();
        jar_.reset();
        UITest::TearDown();
    }

    // Points the portal client at a fixture (before launch()).
    void usePortal(const PortalFixture& fixture) {
        config_.set(platform::Config::kPortalServerURL, fixture.url());
        config_.set(platform::Config::kPortalCAFile, fixture.caFile());
    }

    // A new application object, launched in a window of `size`.
    appshell::AppDelegate& launch(QSize size = kPhone) {
        app_.reset();
        portal_.reset();
        session_.reset();
        jar_ = std::make_unique<platform::CookieStorage>();
        session_ = std::make_unique<platform::URLSession>(queue(), *jar_);
        portal_ = std::make_unique<devices::PortalService>(*session_, *jar_, center_, queue(), config_, nullptr);
        appshell::AppDelegate::Environment env;
        env.center = &center_;
        env.config = &config_;
        env.defaults = defaults_.get();
        env.portal = portal_.get();
        env.windowSize = size;
        env.rollingServices = approlling::DeviceRollingDelegate::Services{
            [] { return std::optional<std::string>(); },
            [](const std::string&, const std::string&, const std::string&) {},
            {}};
        // Count the engine's starts: each start of device rolling runs one thread.
        auto starts = engineStarts_;
        env.rollingSettings.startThread = [starts](std::function<void()> body) {
            ++*starts;
            return std::thread(std::move(body));
        };
        auto reachability = std::make_shared<platform::Reachability>(center_, queue());
        reachability->setInterfaceProbe([] { return platform::Reachability::ReachableViaWiFi; });
        env.reachability = reachability;
        env.screenAwake = std::make_shared<platform::ScreenAwake>("Orvisto", "test");
        env.shutterSound = shutterSound_;
        app_ = std::make_unique<appshell::AppDelegate>(std::move(env));
        app_->didFinishLaunching();
        advance(0.5);
        return *app_;
    }

    int engineStarts() const { return engineStarts_->load(); }

    // Runs the main queue and Qt's posted events until done() holds (real time, generous).
    template <typename Done>
    bool pumpUntil(Done done, std::chrono::milliseconds limit = 20s) {
        return urltest::pumpQueueUntil(
            queue(),
            [&] {
                settle();
                return done();
            },
            limit);
    }

    platformtest::TempHome home_;
    platform::Config config_;
    platform::NotificationCenter center_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::unique_ptr<platform::CookieStorage> jar_;
    std::unique_ptr<platform::URLSession> session_;
    std::unique_ptr<devices::PortalService> portal_;
    std::unique_ptr<appshell::AppDelegate> app_;
    std::optional<std::string> shutterSound_;
    std::shared_ptr<std::atomic<int>> engineStarts_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace apptest
