// Shared by the layout screen's tests against the camera peers: the main queue on the Qt event
// loop, the stream driver's look-ups over the stores, and the requests a CGI test camera took.
#pragma once

#include "LayoutScreenTestSupport.h"

#include "DeviceFactsInstaller.h"
#include "FrameManager.h"
#include "testpeers/CgiCamera.h"

namespace livelayoutscreen::test {

class LayoutScreenPeerTest : public LayoutScreenTest {
protected:
    void SetUp() override {
        LayoutScreenTest::SetUp();
        queue().useEventLoop();
        media::FrameManager::resetTidewellForTesting();
        live::installDeviceFacts(nullptr);
    }
    void TearDown() override {
        LayoutScreenTest::TearDown();
        media::FrameManager::setDeviceFacts({});
        cameras_.clear();
    }

    // A CGI test camera (digest, "admin" / "cam secret") with these per-path scripts.
    testpeers::CgiCamera& camera(std::vector<std::pair<std::string, std::string>> scripts = {},
                                 std::uint16_t rtspPort = 0, const std::string& rtspMount = {}) {
        testpeers::CgiCameraOptions options;
        options.scripts = std::move(scripts);
        options.lifetimeSeconds = 240;
        if (rtspPort != 0) {
            options.rtspPort = rtspPort;
            options.rtspMount = rtspMount;
        }
        cameras_.push_back(std::make_unique<testpeers::CgiCamera>(options));
        return *cameras_.back();
    }

    // The requests to the path that reached its script: those the camera took as authenticated
    // (the first of each exchange only draws the challenge).
    static std::size_t answered(const testpeers::CgiCamera& camera, const std::string& path = "/") {
        std::size_t n = 0;
        for (const auto& request : camera.requestsTo(path))
            n += request.user != "-" ? 1 : 0;
        return n;
    }

    std::vector<std::unique_ptr<testpeers::CgiCamera>> cameras_;
};

}  // namespace livelayoutscreen::test
