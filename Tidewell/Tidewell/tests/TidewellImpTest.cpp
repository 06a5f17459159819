#include "TidewellImp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Connection.h"
#include "ConnectionTestSupport.h"

namespace QNTR {
namespace {

// An instance driven by hand: no monitor thread, a Worker without a thread.
TidewellImp::Threading handDriven() {
    TidewellImp::Threading threading;
    threading.ownMonitorThread = false;
    threading.workerOwnThread = false;
    threading.workerTick = std::chrono::hours(1);
    return threading;
}

TEST(TidewellImpInit, VersionWordAndMaximum) {
    struct Case {
        const char* name;
        std::uint32_t max;
        std::uint32_t version;
        std::intptr_t expected;
    } cases[] = {
        {"0x206", 32, 0x206, kTidewellOk},
        {"upper 16 bits ignored", 32, 0x10206, kTidewellOk},
        {"second byte 0", 32, 0x006, kTidewellOk},
        {"second byte 3", 32, 0x306, kTidewellVersionRefused},
        {"low byte 5", 32, 0x205, kTidewellVersionRefused},
        {"version checked before the maximum", 0, 0x207, kTidewellVersionRefused},
        {"maximum 0", 0, 0x206, kTidewellFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TidewellImp imp(handDriven());
        EXPECT_EQ(imp.init(c.max, nullptr, nullptr, 0xF07, nullptr, c.version), c.expected);
    }
    TidewellImp imp(handDriven());
    ASSERT_EQ(imp.init(4, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    EXPECT_EQ(imp.init(4, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellFail);  // tables exist
}

TEST(TidewellImpInit, FixedSettings) {
    TidewellImp imp(handDriven());
    ASSERT_EQ(imp.init(2, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    std::uint32_t count = 0;
    const std::uint32_t* video = imp.videoCodecOrder(&count);
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(std::vector<std::uint32_t>(video, video + 5), (std::vector<std::uint32_t>{1, 4, 2, 8, 0}));
    const std::uint32_t* audio = imp.audioCodecOrder(&count);
    EXPECT_EQ(std::vector<std::uint32_t>(audio, audio + 5),
              (std::vector<std::uint32_t>{0x100, 0x200, 0x400, 0x800, 0}));
    EXPECT_EQ(imp.connectingTimeout(), 20000u);
    EXPECT_EQ(imp.streamingTimeout(), 30000u);
    EXPECT_EQ(imp.mediaTypeMask(), 0xF07u);
    EXPECT_FALSE(imp.proxyEnabled());
    EXPECT_EQ(imp.sharedWorker(), nullptr);  // made with the first connection
}

TEST(TidewellImpTable, ThirtyThirdConnectionIsRefusedAndFreedSlotIsReused) {
    TidewellImp imp(handDriven());
    ASSERT_EQ(imp.init(32, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    std::vector<Connection*> connections;
    for (int i = 0; i < 32; ++i) {
        std::intptr_t code = -7;
        Connection* connection = imp.createConnection(&code);
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(code, kTidewellOk);
        EXPECT_EQ(connection->id(), i);
        connections.push_back(connection);
    }
    EXPECT_NE(imp.sharedWorker(), nullptr);
    std::intptr_t code = 0;
    EXPECT_EQ(imp.createConnection(&code), nullptr);
    EXPECT_EQ(code, kTidewellTableFull);

    Connection* fifth = connections[5];
    ASSERT_EQ(imp.deleteConnection(&fifth), 0);
    EXPECT_EQ(fifth, nullptr);
    Connection* third = connections[3];
    ASSERT_EQ(imp.deleteConnection(&third), 0);
    Connection* reused = imp.createConnection(&code);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->id(), 3);  // lowest free slot
}

TEST(TidewellImpTable, DeletedConnectionIsFreedByTheNextPass) {
    TestSupport::FakeDevice device;
    TidewellImp imp(handDriven());
    ASSERT_EQ(imp.init(2, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    std::intptr_t code = 0;
    Connection* connection = imp.createConnection(&code);
    TestSupport::Recorder app;
    TConnectionOption option = TestSupport::makeOption("Darwin", "192.0.2.9", &app);
    connection->setConnectionOption(&option);
    ASSERT_EQ(connection->connect(), 0);
    ASSERT_EQ(device.streamerCount(), 1u);

    ASSERT_EQ(imp.deleteConnection(&connection), 0);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(imp.deadCount(), 1u);
    EXPECT_EQ(device.destroyedStreamers.load(), 0);  // not by the delete call
    imp.monitorPass();
    imp.freeDeadConnections();
    EXPECT_EQ(imp.deadCount(), 0u);
    EXPECT_EQ(device.destroyedStreamers.load(), 1);
    EXPECT_EQ(TestSupport::FakeParser::live.load(), 0);
}

TEST(TidewellImpTable, DeleteRefusesNullStaleAndAFullDeadList) {
    TidewellImp imp(handDriven());
    ASSERT_EQ(imp.init(1, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    Connection* none = nullptr;
    EXPECT_EQ(imp.deleteConnection(&none), -1);
    EXPECT_EQ(imp.deleteConnection(nullptr), -1);

    // The dead list holds 4 x maximum connections until a pass frees them.
    std::intptr_t code = 0;
    for (int i = 0; i < 4; ++i) {
        Connection* connection = imp.createConnection(&code);
        ASSERT_NE(connection, nullptr);
        ASSERT_EQ(imp.deleteConnection(&connection), 0);
    }
    Connection* fifth = imp.createConnection(&code);
    ASSERT_NE(fifth, nullptr);
    Connection* kept = fifth;
    EXPECT_EQ(imp.deleteConnection(&kept), -1);
    EXPECT_EQ(kept, fifth);  // the caller keeps its handle, the connection stays live
    imp.freeDeadConnections();
    EXPECT_EQ(imp.deleteConnection(&kept), 0);
}

// The monitor's cost follows the traffic: a pass over an empty table and an empty dead list takes
// no lock at all; with connections it takes the table lock once per list it reads.
TEST(TidewellImpMonitor, PassesOverEmptyListsTakeNoLock) {
    TidewellImp imp(handDriven());
    ASSERT_EQ(imp.init(32, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    const auto locksOfPasses = [&imp](int passes) {
        const std::uint64_t before = imp.tableLockCount();
        for (int i = 0; i < passes; ++i) {
            imp.monitorPass();
            imp.freeDeadConnections();
        }
        return imp.tableLockCount() - before;
    };
    EXPECT_EQ(locksOfPasses(20), 0u);  // a second of passes over 32 empty slots

    std::intptr_t code = 0;
    Connection* connection = imp.createConnection(&code);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(locksOfPasses(1), 2u);  // the table copied for the rules and for the resumes

    ASSERT_EQ(imp.deleteConnection(&connection), 0);
    EXPECT_EQ(imp.deadCount(), 1u);
    EXPECT_EQ(locksOfPasses(1), 1u);  // the dead list emptied once; the empty table not read
    EXPECT_EQ(imp.deadCount(), 0u);
    EXPECT_EQ(locksOfPasses(20), 0u);
}

// ---- The monitor thread's sleep -------------------------------------------------------------
//
// The monitor thread sleeps until its earliest rule is due, and whoever arms a rule wakes it.
// These run the real monitor thread on the wall clock; a Worker thread carries the streamer's
// posted events. Each waits for what it checks (the monitor asleep again after a pass, a status),
// never for a stretch of time.

TidewellImp::Threading monitorThread() {
    TidewellImp::Threading threading;
    threading.workerTick = std::chrono::hours(1);
    return threading;
}

// Waits until the monitor is asleep after more than `passes` passes; the activity then.
TidewellImp::MonitorActivity asleepAfter(const TidewellImp& imp, std::uint64_t passes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    TidewellImp::MonitorActivity activity = imp.monitorActivity();
    while (!(activity.asleep && activity.passes > passes) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        activity = imp.monitorActivity();
    }
    EXPECT_TRUE(activity.asleep && activity.passes > passes) << "the monitor did not run and sleep again";
    return activity;
}

// Between the rules a connection arms, the monitor sleeps until the earliest of them and not a
// period; with nothing left to watch it waits for an event without any time limit.
TEST(TidewellImpMonitorSleep, SleepsUntilTheEarliestRuleAndNotAtAllWhenNothingIsArmed) {
    TestSupport::FakeDevice device;
    TestSupport::Recorder app;
    TidewellImp imp(monitorThread());
    ASSERT_EQ(imp.init(4, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    std::intptr_t code = 0;
    Connection* connection = imp.createConnection(&code);
    ASSERT_NE(connection, nullptr);

    // Made, not connected: only the alive log line is ahead, minutes away.
    TidewellImp::MonitorActivity activity = asleepAfter(imp, 0);
    EXPECT_GT(activity.sleepMs, static_cast<std::int64_t>(TidewellImp::kStreamingTimeoutMs));

    // Connecting: the connecting time-out is the next rule.
    TConnectionOption option = TestSupport::makeOption("Darwin", "192.0.2.9", &app);
    ASSERT_EQ(connection->setConnectionOption(&option), kTidewellOk);
    ASSERT_EQ(connection->connect(), 0);
    ASSERT_NE(device.streamer(), nullptr);
    activity = asleepAfter(imp, activity.passes);
    EXPECT_GT(activity.sleepMs, static_cast<std::int64_t>(TidewellImp::kMonitorPeriodMs));
    EXPECT_LE(activity.sleepMs, static_cast<std::int64_t>(TidewellImp::kConnectingTimeoutMs) + 1);

    // Streaming: the first media mark arms the streaming time-out; later marks only move it.
    device.streamer()->connected(0x2, kTidewellMediaH264, 0);
    TestSupport::FramePool frames;
    IBlock* block = frames.make(kTidewellMediaH264, 1);
    device.parser()->emitFrame(block);
    block->release();
    const std::uint64_t passesBeforeMedia = imp.monitorActivity().passes;
    device.streamer()->event(eOnMediaReceived);
    activity = asleepAfter(imp, passesBeforeMedia);
    EXPECT_GT(activity.sleepMs, static_cast<std::int64_t>(TidewellImp::kConnectingTimeoutMs));
    EXPECT_LE(activity.sleepMs, static_cast<std::int64_t>(TidewellImp::kStreamingTimeoutMs) + 1);
    const std::uint64_t passesStreaming = activity.passes;
    for (int i = 0; i < 20; ++i) {
        device.streamer()->event(eOnMediaReceived);
    }
    EXPECT_EQ(imp.monitorActivity().passes, passesStreaming);  // no pass per media mark
    EXPECT_EQ(imp.monitorActivity().wokenByDeadline, 0u);

    // Deleted: the pass it asks for frees it, and nothing is left to watch.
    ASSERT_EQ(imp.deleteConnection(&connection), 0);
    activity = asleepAfter(imp, passesStreaming);
    EXPECT_EQ(imp.deadCount(), 0u);
    EXPECT_EQ(device.destroyedStreamers.load(), 1);
    EXPECT_EQ(activity.sleepMs, -1);
}

// A rule armed while the monitor sleeps towards a far deadline is acted on without waiting for
// that deadline: a disconnect reaches the streamer, whose stop (posted on the Worker) is
// reported after its short delay, long before the connecting time-out the monitor slept for.
TEST(TidewellImpMonitorSleep, ARuleArmedDuringALongSleepIsHonoured) {
    TestSupport::FakeDevice device;
    TestSupport::Recorder app;
    TidewellImp imp(monitorThread());
    ASSERT_EQ(imp.init(4, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    std::intptr_t code = 0;
    Connection* connection = imp.createConnection(&code);
    ASSERT_NE(connection, nullptr);
    TConnectionOption option = TestSupport::makeOption("Darwin", "192.0.2.9", &app);
    ASSERT_EQ(connection->setConnectionOption(&option), kTidewellOk);
    ASSERT_EQ(connection->connect(), 0);
    ASSERT_NE(device.streamer(), nullptr);
    device.streamer()->stopOnDisconnect = true;
    // The connection holds its streamer a moment after the device made it; a disconnect before
    // that ends the attempt at once, without the monitor.
    for (int i = 0; i < 5000 && connection->streamer() == nullptr; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(connection->streamer(), nullptr);
    const TidewellImp::MonitorActivity before = asleepAfter(imp, 0);
    ASSERT_GT(before.sleepMs, 1000);  // towards the connecting time-out

    ASSERT_EQ(connection->disconnect(), 0);
    ASSERT_TRUE(app.waitFor(kTidewellStatusStopped, 1, 10000));
    EXPECT_EQ(device.disconnectReasons(), (std::vector<int>{kStreamerDisconnectUserServer}));
    EXPECT_EQ(connection->stopReason(), kTidewellStopStreamerStopped);
    EXPECT_EQ(app.count(kTidewellStatusStopped), 1u);
    const TidewellImp::MonitorActivity after = asleepAfter(imp, before.passes);
    EXPECT_GT(after.wokenByEvent, before.wokenByEvent);
    // The attempt is over: only the alive log line is ahead.
    EXPECT_GT(after.sleepMs, static_cast<std::int64_t>(TidewellImp::kStreamingTimeoutMs));
}

// Frames that meet a busy application wait in the queue, and the queue is offered again every
// period while it is not empty: the first queued frame wakes the monitor out of a long sleep.
TEST(TidewellImpMonitorSleep, QueuedFramesAreOfferedEveryPeriodUntilTaken) {
    TestSupport::FakeDevice device;
    TestSupport::Recorder app;
    TidewellImp imp(monitorThread());
    ASSERT_EQ(imp.init(4, nullptr, nullptr, 0xF07, nullptr, 0x206), kTidewellOk);
    std::intptr_t code = 0;
    Connection* connection = imp.createConnection(&code);
    ASSERT_NE(connection, nullptr);
    TConnectionOption option = TestSupport::makeOption("Darwin", "192.0.2.9", &app);
    ASSERT_EQ(connection->setConnectionOption(&option), kTidewellOk);
    ASSERT_EQ(connection->connect(), 0);
    ASSERT_NE(device.streamer(), nullptr);
    device.streamer()->connected(0x2, kTidewellMediaH264, 0);
    const TidewellImp::MonitorActivity before = asleepAfter(imp, 0);
    ASSERT_GT(before.sleepMs, 1000);

    app.busy = true;
    TestSupport::FramePool frames;
    for (std::uint32_t tag = 1; tag <= 3; ++tag) {
        IBlock* block = frames.make(kTidewellMediaH264, tag);
        device.parser()->emitFrame(block);
        block->release();
    }
    // A pass that an earlier wake-up still owed may run and sleep long first; then, while the
    // frames wait, the monitor sleeps a period at a time.
    TidewellImp::MonitorActivity queued = asleepAfter(imp, before.passes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queued.sleepMs != static_cast<std::int64_t>(TidewellImp::kMonitorPeriodMs) &&
           std::chrono::steady_clock::now() < deadline) {
        queued = asleepAfter(imp, queued.passes);
    }
    EXPECT_EQ(queued.sleepMs, static_cast<std::int64_t>(TidewellImp::kMonitorPeriodMs));
    app.busy = false;
    ASSERT_TRUE(app.waitForFrames(3, 10000));
    EXPECT_EQ(app.frames(), (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace QNTR
