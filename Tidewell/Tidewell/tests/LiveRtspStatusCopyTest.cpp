// Statuses that point at the sender's memory, through the function API: the H.264 parameter
// sets of status 28 (from the real GStreamer RTSP server) are decoded on the RTSP client's stack,
// and the highest layer ids of status 35 (a scalable stream from the scripted RTSP peer) are the
// parser's record, which its next report overwrites. Each status waits in the connection's queue
// while the application is still busy with an earlier status (31); when it goes out, what it
// points at must be memory the connection owns, holding what was reported then. This suite runs
// under AddressSanitizer with detect_stack_use_after_return=1 (its ctest environment), so a
// pointer into the ended stack frame is reported, not read silently.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Connection.h"
#include "ITDWL2Connection.h"
#include "LiveRtspViewer.h"
#include "ScalabilitySEIBuilder.h"
#include "testpeers/RtspScriptServer.h"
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

// The application: holds up its status-31 callback, which runs on the thread that connects,
// until the Worker has queued `held` frames behind it (so the statuses raised with them wait
// too), and keeps the ids each status 35 points at when it goes out.
struct HeldApp {
    std::thread::id connectingThread;
    QNTR::Connection* connection = nullptr;
    std::size_t held = 0;
    std::mutex lock;
    std::condition_variable changed;
    bool holdSeen = false;  // status 31 came on the connecting thread and the frames queued up
    std::vector<TTidewellScalabilityInfo> reported;

    static std::intptr_t onStatus(void* context, std::uint32_t code, std::uintptr_t value1, std::uintptr_t) {
        auto* app = static_cast<HeldApp*>(context);
        if (code == kTidewellStatusModelResolved && std::this_thread::get_id() == app->connectingThread) {
            const auto deadline = std::chrono::steady_clock::now() + livertsp::kWait;
            while (app->connection->queuedFrames() < app->held && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            std::lock_guard<std::mutex> guard(app->lock);
            app->holdSeen = app->connection->queuedFrames() >= app->held;
        }
        std::lock_guard<std::mutex> guard(app->lock);
        if (code == kTidewellStatusScalabilityInfo && value1 != 0) {
            app->reported.push_back(*reinterpret_cast<const TTidewellScalabilityInfo*>(value1));
        }
        app->changed.notify_all();
        return 0;
    }
};

std::string hexText(const svctest::Bytes& bytes) {
    std::string out;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

bool sameIds(const TTidewellScalabilityInfo& a, const TTidewellScalabilityInfo& b) {
    return a.highestDependencyId == b.highestDependencyId && a.highestQualityId == b.highestQualityId &&
           a.highestTemporalId == b.highestTemporalId;
}

// Every access unit of the stream is a key unit carrying the other of two scalability SEIs, so
// the parser reports new highest ids with each one, into the same record. While the status-31
// callback holds the connection's callbacks, several status 35 queue up; each must still show
// the ids of its own SEI when it goes out: the two descriptions in turn, never one twice in a row
// (which is what every queued status would show if it pointed at the parser's record).
TEST(LiveRtspStatusCopy, ScalabilityIdsKeepTheirValueBehindASlowCallback) {
    const svctest::Description a = svctest::twoSpatialLayers(2);  // highest ids 1, 0, 1
    svctest::Description b = svctest::twoSpatialLayers(3);
    b.layers.push_back(svctest::layer(2, 1, 2));  // highest ids 2, 1, 2
    const TTidewellScalabilityInfo idsA{1, 0, 1};
    const TTidewellScalabilityInfo idsB{2, 1, 2};
    testpeers::RtspScriptOptions options;
    options.packetIntervalMs = 10;
    options.svcSeis = {hexText(svctest::scalabilitySEI(a)), hexText(svctest::scalabilitySEI(b))};
    options.svcKeyEvery = 1;
    options.process.name = "rtsp_script_server.py --svc-sei";

    // Status 31 is normally delivered by the connecting thread itself; should the Worker deliver
    // it first (a connect preempted on a loaded machine), nothing was held and the attempt is
    // made again with a new connection. Beside a busy machine's load three attempts in a row went
    // so; each takes a second or two, so up to ten are made.
    bool held = false;
    for (int attempt = 0; attempt < 10 && !held; ++attempt) {
        SCOPED_TRACE(attempt);
        testpeers::RtspScriptServer server(options);
        HeldApp app;
        app.connectingThread = std::this_thread::get_id();
        app.held = 6;
        livertsp::Viewer viewer(server.port(), "/live");
        auto* connection = static_cast<QNTR::ITDWL2Connection*>(viewer.connection());
        app.connection = static_cast<QNTR::Connection*>(connection);
        ASSERT_EQ(connection->setStatusCallback(&app, &HeldApp::onStatus), 0);
        ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
        {
            std::unique_lock<std::mutex> guard(app.lock);
            ASSERT_TRUE(app.changed.wait_for(guard, livertsp::kWait, [&] { return app.reported.size() >= 10; }))
                << app.reported.size() << " reports of status 35";
            held = app.holdSeen;
        }
        ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
        std::lock_guard<std::mutex> guard(app.lock);
        for (std::size_t i = 0; i < app.reported.size(); ++i) {
            SCOPED_TRACE(i);
            const TTidewellScalabilityInfo& ids = app.reported[i];
            EXPECT_TRUE(sameIds(ids, idsA) || sameIds(ids, idsB))
                << ids.highestDependencyId << " " << ids.highestQualityId << " " << ids.highestTemporalId;
            if (i > 0) {
                EXPECT_FALSE(sameIds(ids, app.reported[i - 1])) << "the report before it again";
            }
        }
    }
    EXPECT_TRUE(held) << "status 35 never waited behind the status-31 callback";
}

}  // namespace
