// Statuses that point at the sender's memory, against the real GStreamer RTSP server through the
// function API: the H.264 parameter sets of status 28 are decoded on the RTSP client's stack,
// and the status waits in the connection's queue while the application is still busy with an
// earlier status (31). When it goes out, its record and both sets must be memory the connection
// owns. This suite runs under AddressSanitizer with detect_stack_use_after_return=1 (its ctest
// environment), so a pointer into the ended stack frame is reported, not read silently.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ITDWL2Connection.h"
#include "LiveRtspViewer.h"
#include "testpeers/RtspServer.h"

namespace {

using namespace std::chrono_literals;

// The application: holds up its status-31 callback, then copies what status 28 points at.
struct SlowApp {
    std::chrono::milliseconds delay31{0};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::uint32_t> codes;
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;

    static std::intptr_t onStatus(void* context, std::uint32_t code, std::uintptr_t value1, std::uintptr_t) {
        auto* app = static_cast<SlowApp*>(context);
        if (code == kTidewellStatusModelResolved) {
            std::this_thread::sleep_for(app->delay31);
        }
        std::lock_guard<std::mutex> guard(app->lock);
        if (code == kTidewellStatusH264Config && value1 != 0) {
            const auto* config = reinterpret_cast<const TTidewellH264Config*>(value1);
            const auto* sps = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(config->sps));
            const auto* pps = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(config->pps));
            app->sps.assign(sps, sps + config->spsLength);
            app->pps.assign(pps, pps + config->ppsLength);
        }
        app->codes.push_back(code);
        app->changed.notify_all();
        return 0;
    }

    bool waitFor(std::uint32_t code) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, livertsp::kWait, [&] {
            for (std::uint32_t c : codes) {
                if (c == code) {
                    return true;
                }
            }
            return false;
        });
    }
};

// Status 31 is raised while the connect call starts the stream, and its callback runs on the
// caller's thread; the description arrives on the Worker meanwhile, so status 28 is queued
// behind it. Both without and with the delay, the parameter sets read from status 28 are the
// stream's own: an SPS (NAL type 7) and a PPS (NAL type 8).
TEST(LiveRtspStatusCopy, H264ParameterSetsOutliveTheirSenderBehindASlowCallback) {
    testpeers::RtspServer server;
    for (const auto delay : {0ms, 300ms}) {
        SCOPED_TRACE(delay.count());
        SlowApp app;
        app.delay31 = delay;
        livertsp::Viewer viewer(server, "/h264");
        // The connection's own status callback, through the interface behind its handle.
        auto* connection = static_cast<QNTR::ITDWL2Connection*>(viewer.connection());
        ASSERT_EQ(connection->setStatusCallback(&app, &SlowApp::onStatus), 0);
        ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
        ASSERT_TRUE(app.waitFor(kTidewellStatusH264Config));
        std::lock_guard<std::mutex> guard(app.lock);
        ASSERT_FALSE(app.sps.empty());
        ASSERT_FALSE(app.pps.empty());
        EXPECT_EQ(app.sps[0] & 0x1F, 7);
        EXPECT_EQ(app.pps[0] & 0x1F, 8);
    }
}

}  // namespace
