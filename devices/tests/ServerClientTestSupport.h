// Shared parts of the server client tests: server and substation records pointing at the TAVU
// test server, the completion notifications an operation posts, and the check that every message
// the client generated is XML that xmllint accepts.
#pragma once

#include "BatchServerInfoCollector.h"
#include "DeviceClientTestSupport.h"
#include "testpeers/TavuServer.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace devicestest {

// One completion notification as an observer saw it.
struct Completion {
    std::string name;
    std::string deviceID;
    std::string MAC;
    std::int64_t status = -1;
    platform::Value userInfo;
    bool macPresent = false;
};

class ServerClientTest : public DeviceClientTest {
protected:
    void SetUp() override {
        DeviceClientTest::SetUp();
        platform::UserDefaults::resetStandard();  // the defaults of this test's home
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::nullopt, &collector, nullptr, [this](const platform::Notification& n) {
                Completion c;
                c.name = n.name;
                c.deviceID = n.userInfo["DeviceID"].asString().value_or("");
                c.macPresent = n.userInfo.find("MAC") != nullptr;
                c.MAC = n.userInfo["MAC"].asString().value_or("<not text>");
                c.status = n.userInfo["Status"].asInt64().value_or(-1);
                c.userInfo = n.userInfo["UserInfo"];
                completions.push_back(std::move(c));
            });
    }
    void TearDown() override {
        collector.cancel();
        // Notifications already queued are delivered here, not to a later test's collector that
        // may sit at the same address.
        platform::MainQueue::main().runPending();
        platform::NotificationCenter::defaultCenter().removeObserver(token_);
        platform::UserDefaults::resetStandard();
        DeviceClientTest::TearDown();
    }

    // A top-level server record for the test server (its own owner).
    static void addServer(const std::string& deviceID, const testpeers::TavuServer& server, bool https = false,
                          bool ntlm = false, std::optional<std::string> password = std::nullopt) {
        devices::ConnectionInfo info;
        info.IP = "127.0.0.1";
        info.port = https ? server.httpsPort() : server.httpPort();
        info.useHTTPS = https;
        info.deviceType = devices::ConnectionInfo::kVideoServer;
        info.useNTLM = ntlm;
        info.username = server.options().user;
        info.password = password.value_or(server.options().password);
        info.ownerDeviceID = deviceID;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(info, deviceID));
        LogCapture::shared().forbid(info.password.value());
    }
    // A substation of `owner` (which must be stored) with its parents and ID.
    static void addSubstation(const std::string& deviceID, const std::string& owner, std::vector<std::string> parents,
                              const std::string& substationID) {
        auto info = devices::ConnectionInfoManager::connectionInfoForDeviceID(owner);
        ASSERT_TRUE(info);
        info->isSubstation = true;
        info->ownerDeviceID = owner;
        info->parentSubstationIDs = std::move(parents);
        info->substationID = substationID;
        ASSERT_TRUE(devices::ConnectionInfoManager::addConnectionInfo(*info, deviceID));
    }
    // A channel record in the live collection under the server.
    static std::shared_ptr<devices::CameraInfo> addChannel(const std::string& deviceID, const std::string& mac,
                                                           const std::string& name, std::int64_t channels = 1) {
        auto info = std::make_shared<devices::CameraInfo>();
        info->Name = name;
        info->MAC = mac + "+" + name;
        info->NCh = channels;
        devices::storeServerChannelRecord(deviceID, info);
        return info;
    }

    // Waits for `count` completions (and a little longer, so a second one would be seen).
    bool waitForCompletions(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const bool ok = pumpUntil([&] { return completions.size() >= count; }, limit);
        pumpFor(std::chrono::milliseconds(100));
        return ok;
    }

    // Every POST body the client sent to the server is XML that xmllint accepts.
    static void expectBodiesAreXML(const testpeers::TavuServer& server) {
        for (const testpeers::TavuRequest& r : server.requests()) {
            if (r.method != "POST")
                continue;
            std::string reason;
            EXPECT_TRUE(testpeers::xmllintAccepts(r.body, &reason)) << r.body << "\n" << reason;
            EXPECT_TRUE(r.xml) << r.body;
        }
    }

    devices::BatchServerInfoCollector collector;
    std::vector<Completion> completions;

private:
    platform::NotificationCenter::Token token_;
};

}  // namespace devicestest
