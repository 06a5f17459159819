// What the add-flow tests (by address, from the LAN list, on the credential screen) share: the
// fixture that captures the adding log and leaves the shared collectors idle after each test, the
// tiles a flow placed in "SingleCameraGroup", and a TAVU topology answer naming substations.
#pragma once

#include "AddingLog.h"
#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "DeviceClientTestSupport.h"
#include "LayoutSettingManager.h"
#include "ManualAddFlow.h"
#include "testpeers/TavuServer.h"

#include "platform/MainQueue.h"
#include "LogCapture.h"

#include <memory>
#include <string>
#include <vector>

namespace adding::addflowtest {

// The tiles of "SingleCameraGroup", all of them or only a device's.
inline std::vector<std::shared_ptr<livelayout::ViewCellSetting>> singleCameraTiles(const std::string& deviceID = {}) {
    std::vector<std::shared_ptr<livelayout::ViewCellSetting>> tiles;
    for (const platform::Value& slot :
         livelayout::LayoutSettingManager::layoutSettingForGroup(ManualAddFlow::kSingleCameraGroup)) {
        if (auto tile = slot.object<livelayout::ViewCellSetting>();
            tile && (deviceID.empty() || tile->deviceID == deviceID)) {
            tiles.push_back(tile);
        }
    }
    return tiles;
}

// A topology answer whose node lists the substations `children`.
inline testpeers::TavuAnswer topologyAnswer(const std::vector<std::string>& children) {
    std::string body = "<R><Topology><Node>";
    for (const auto& c : children) {
        body += "<Entry><Name>S_{" + c + "}</Name></Entry>";
    }
    return testpeers::TavuAnswer{body + "</Node></Topology></R>"};
}

// Captures the adding log for the test; a derived fixture destroys its flow before calling
// TearDown, which then cancels what the shared collectors still run.
class AddFlowTest : public devicestest::DeviceClientTest {
protected:
    void SetUp() override {
        DeviceClientTest::SetUp();
        addingLog_ = std::make_unique<testsupport::LogCapture>(
            std::vector<std::string>{"adding"},
            [](const std::string& line) { devicestest::LogCapture::shared().add(line); });
    }
    void TearDown() override {
        devices::BatchCameraInfoCollector::sharedObject().cancel();
        devices::BatchServerInfoCollector::sharedObject().cancel();
        platform::MainQueue::main().runPending();
        addingLog_.reset();
        DeviceClientTest::TearDown();
    }
    std::unique_ptr<testsupport::LogCapture> addingLog_;
};

}  // namespace adding::addflowtest
