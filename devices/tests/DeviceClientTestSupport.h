// Shared parts of the device client tests: a throw-away Documents folder with connection records
// for test cameras, the main queue on its virtual clock pumped in real time, and a capture of
// every device client log line of the run, checked at the end for passwords.
#pragma once

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceClientLog.h"
#include "LogCapture.h"
#include "ParameterParser.h"
#include "TempHome.h"
#include "URLTestSupport.h"
#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devicestest {

using namespace std::chrono_literals;

// Every line the device clients and the parser logged during the run.
class LogCapture {
public:
    static LogCapture& shared() {
        static LogCapture capture;
        return capture;
    }
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Secrets that must never appear in a line.
    void forbid(const std::string& secret) {
        std::lock_guard lock(mutex_);
        forbidden_.push_back(secret);
    }
    std::vector<std::string> forbidden() const {
        std::lock_guard lock(mutex_);
        return forbidden_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> forbidden_;
};

// Installed once per test executable: captures the log, and at the end fails the run when any
// captured line holds a password a test used.
class NoPasswordInLog : public ::testing::Environment {
public:
    void SetUp() override {
        capture_ =
            std::make_unique<testsupport::LogCapture>(std::vector<std::string>{"device client", "parameters"},
                                                      [](const std::string& line) { LogCapture::shared().add(line); });
    }
    void TearDown() override {
        const auto lines = LogCapture::shared().lines();
        for (const std::string& secret : LogCapture::shared().forbidden()) {
            for (const std::string& line : lines)
                EXPECT_EQ(line.find(secret), std::string::npos) << "a log line holds a password: " << line;
        }
        capture_.reset();
    }

private:
    std::unique_ptr<testsupport::LogCapture> capture_;
};

// One capture per executable, whichever test files include this.
inline ::testing::Environment* const kNoPasswordInLog = ::testing::AddGlobalTestEnvironment(new NoPasswordInLog);

class DeviceClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        urltest::ensureCoreApplication();  // the URL session's network thread needs it
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("Qwmzkla40591736");
        platform::MainQueue::main().useVirtualClock();
    }
    void TearDown() override {
        platform::MainQueue::main().useVirtualClock();
        appcore::AppState::shared().withCameraInfoCollection(
            [](platform::Dictionary& d) { d = platform::Dictionary(); });
    }

    // Stores a record for a device on 127.0.0.1 and marks its password as a secret of the run.
    static void addDevice(const std::string& deviceID, std::uint16_t port, const std::string& user,
                          const std::string& password, bool https = false,
                          std::int64_t type = devices::ConnectionInfo::kCamera) {
        devices::ConnectionInfo info;
        info.IP = "127.0.0.1";
        info.port = port;
        info.useHTTPS = https;
        info.deviceType = type;
        info.username = user;
        info.password = password;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(info, deviceID));
        LogCapture::shared().forbid(password);
    }

    // Runs the main queue (virtual clock, moved on 10 ms per real 2 ms) until done() or the
    // real-time limit; true when done() came true.
    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        auto& queue = platform::MainQueue::main();
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            queue.runPending();
            if (done())
                return true;
            std::this_thread::sleep_for(2ms);
            queue.advance(10ms);
        }
        return true;
    }
    // Runs the main queue for a real-time while, for checks that nothing (more) comes.
    static void pumpFor(std::chrono::milliseconds span) {
        pumpUntil([] { return false; }, span);
    }

    platformtest::TempHome home;
};

}  // namespace devicestest
