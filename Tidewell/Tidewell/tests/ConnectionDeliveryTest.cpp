/*
 * Checks how a connection turns streamer events and frames into application callbacks, in what
 * order, and when it holds them back. The tests feed a fake streamer or parser, move a test clock
 * and run monitor passes by hand, then compare what the recorder saw. Where callbacks have to
 * overlap, a Gate holds one of them on a second thread while the test goes on. Queued frames and
 * the stopped status go out from a pass, so the pass calls are steps of the scenario and their
 * place matters.
 */
#include "Connection.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionFixture.h"

namespace QNTR::TestSupport {
namespace {

using Codes = std::vector<std::uint32_t>;
using Frames = std::vector<std::uint32_t>;

// Both fixtures add nothing to the base; the two names let GoogleTest group and filter event tests
// and frame tests separately.
class ConnectionEvents : public ConnectionFixture {};
class ConnectionMedia : public ConnectionFixture {};

// A gate a callback can wait at until the test opens it.
class Gate {
public:
    // Reports its arrival before it blocks, so waitEntered returns only once the callback is
    // really inside.
    void wait() {
        std::unique_lock<std::mutex> lock(lock_);
        entered_ = true;
        // Both kinds of waiter share one condition variable, so all are woken and each tests its
        // own flag.
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Makes the overlap certain instead of leaving it to timing: what the test does next happens
    // while the callback is still running.
    void waitEntered() {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return entered_; });
    }
    // The gate stays open: a callback that comes to it later passes straight through, and opening
    // it early is not lost.
    void open() {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// ---- Events become status codes ------------------------------------------------------------

TEST_F(ConnectionEvents, ConnectedEventGivesTheConnectionRecordThenStatus2) {
    connectServer();
    const std::size_t before = app.codes().size();
    // The flags add up to 0xB, which comes back in the media flags word, as 1 and 0x20000 do in
    // theirs. The video codec is given as 0 to exercise the fallback checked below.
    streamer()->connected(0x1 | 0x2 | 0x8, 0, kTidewellMediaAAC, 1, 0x20000);
    EXPECT_EQ(codesAfter(before), (Codes{kTidewellStatusConnected, kTidewellStatusAfterConnected}));
    const SeenStatus connected = app.statuses()[before];
    ASSERT_EQ(connected.words.size(), kTidewellConnInfoWords);
    EXPECT_EQ(connected.words[kTidewellConnInfoMediaFlags], 0xBu);
    EXPECT_EQ(connected.words[kTidewellConnInfoStreamerValue], 1u);
    EXPECT_EQ(connected.words[kTidewellConnInfoAudioCodec], kTidewellMediaAAC);
    // Video codec 0: the first entry of the connection's video preference list.
    EXPECT_EQ(connected.words[kTidewellConnInfoVideoCodec], conn->option()->firstVideoEntry().codec);
    // Without this line the comparison above would also hold if both sides were 0.
    EXPECT_NE(connected.words[kTidewellConnInfoVideoCodec], 0u);
    EXPECT_EQ(connected.words[kTidewellConnInfoExtraValue], 0x20000u);
    // The event supplies nothing for these words, so they are expected to be zero.
    for (std::size_t word : {0u, 1u, 2u, 3u, 4u, 9u, 15u}) {
        EXPECT_EQ(connected.words[word], 0u) << word;
    }
    EXPECT_EQ(conn->status(), Connection::kStatusConnected);
}

// Each row gives an event with its two values, the status expected from it, if any, and the
// restart action it leaves. Most reported rows pass the values on, but a channel connect failure
// puts its error code first and moves 77 to value 2, and stream end turns 5 and 6 into zeros. The
// rows share one connection, so each has to leave it fit for the next.
TEST_F(ConnectionEvents, EventsMapToStatusCodes) {
    struct Case {
        const char* name;
        std::uint32_t event;
        std::uintptr_t a;
        std::uintptr_t b;
        bool reported;
        std::uint32_t code;
        std::uintptr_t value1;
        std::uintptr_t value2;
        int restart;
    } cases[] = {
        {"digital I/O", eOnDigitalIO, 0xF000F, 0x30001, true, 7, 0xF000F, 0x30001, 0},
        {"MJPEG stop notice", 3, 0, 0, true, 3, 0, 0, 0},
        {"service unavailable", eOnServiceUnavailable, 0, 0, true, 21, 0, 0, 0},
        {"channel connect failure", eOnChannelConnectFailed, 77, 0, true, 10, kTidewellErrorChannelConnect, 77, 0},
        {"stream end", eOnStreamEnd, 5, 6, true, 32, 0, 0, 0},
        {"closing", eOnClose, 1, 2, true, 14, 1, 2, Connection::kRestartClose},
        {"closed by device", eOnClosedByDevice, 1, 2, true, 34, 1, 2, Connection::kRestartClose},
        {"auth failed", eOnAuthFailed, 0, 0, true, 1, 0, 0, Connection::kRestartClose},
        {"code above 52", 60, 8, 9, true, 60, 8, 9, 0},
        {"start sent", eOnStartStreamSent, 0, 0, false, 0, 0, 0, 0},
        {"39", 39, 0, 0, false, 0, 0, 0, 0},
        {"video config", eOnVideoConfig, 0, 0, false, 0, 0, 0, 0},
        {"server action", eOnServerActionReplied, 0, 0, false, 0, 0, 0, 0},
        {"video size", eOnVideoSize, 640, 480, false, 0, 0, 0, 0},
    };
    connectStreaming();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = app.codes().size();
        streamer()->event(static_cast<e_streamer_status>(c.event), c.a, c.b);
        const std::vector<SeenStatus> seen = app.statuses();
        if (c.reported) {
            ASSERT_EQ(seen.size(), before + 1);
            EXPECT_EQ(seen.back().code, c.code);
            EXPECT_EQ(seen.back().value1, c.value1);
            EXPECT_EQ(seen.back().value2, c.value2);
        } else {
            EXPECT_EQ(seen.size(), before);
        }
        EXPECT_EQ(conn->restartAction(), c.restart);
        streamer()->event(eOnStreamEnd);  // restart action back to none for the next case
    }
}

// The event by itself only sets the restart action; the pass carries it out. The 401 sent with the
// event has to come back as the second value of the stop status.
TEST_F(ConnectionEvents, AuthFailureClosesWithTheStreamerStopValue) {
    connectStreaming();
    streamer()->event(eOnAuthFailed, 401, 0);
    pass();
    EXPECT_EQ(lastStop(), (std::pair<std::uintptr_t, std::uintptr_t>{kTidewellStopClose, 401}));
}

// The application's answer decides: after 0 the connection goes on, after 1 it is marked for
// closing. The question is put both times, hence the count of 2.
TEST_F(ConnectionEvents, MediaTypeChangeClosesOnlyWhenTheApplicationSaysSo) {
    connectStreaming();
    app.mediaTypeAnswer = 0;
    streamer()->event(eOnChangeMediaType, 8, 0);
    EXPECT_EQ(conn->restartAction(), Connection::kRestartNone);
    app.mediaTypeAnswer = 1;
    streamer()->event(eOnChangeMediaType, 16, 0);
    EXPECT_EQ(conn->restartAction(), Connection::kRestartClose);
    EXPECT_EQ(app.count(kTidewellStatusMediaTypeChanged), 2u);
}

// The event comes from the parser rather than the streamer. Comparing the whole list of
// disconnects also shows that the streamer was told once and with this reason alone.
TEST_F(ConnectionEvents, OutOfFrameMemoryStopsTheStreamer) {
    connectStreaming();
    device.parser()->emitEvent(eOnOutOfFrameMemory);
    EXPECT_EQ(app.count(kTidewellStatusOutOfFrameMemory), 1u);
    EXPECT_EQ(streamer()->disconnects, (std::vector<int>{kStreamerDisconnectOutOfMemory}));
}

TEST_F(ConnectionEvents, TextValuesAreCopiedForTheApplication) {
    connectStreaming();
    std::string sdp = "v=0\r\nm=video 0 RTP/AVP 96\r\n";
    streamer()->event(eOnSDPText, reinterpret_cast<std::uintptr_t>(sdp.data()), sdp.size());
    const SeenStatus seen = app.statuses().back();
    EXPECT_EQ(seen.code, 37u);
    EXPECT_EQ(seen.value2, sdp.size());
    // Only the address is compared here, not read, since the copy need not outlive the callback.
    // The bytes are checked by a test further down that reads them in time.
    EXPECT_NE(seen.value1, reinterpret_cast<std::uintptr_t>(sdp.data()));
}

// What the application reads through a status's value 1 during its callback.
struct CopiedStatus {
    std::uint32_t code = 0;
    std::uintptr_t value1 = 0;
    std::uintptr_t value2 = 0;
    std::string bytes;       // texts and blobs: value 2 bytes (status 28: SPS, then "|", then PPS)
    std::uintptr_t sps = 0;  // status 28: the addresses in the record
    std::uintptr_t pps = 0;
};

// Reads the bytes while the callback runs, because the test cannot count on the copy afterwards.
// Value 1 is followed only for codes that carry an address; for an AAC config that depends on
// value 2, where 0 means value 1 is itself the number.
std::intptr_t copyingStatusCallback(void* context, std::uint32_t code, std::uintptr_t value1, std::uintptr_t value2) {
    auto* seen = static_cast<std::vector<CopiedStatus>*>(context);
    CopiedStatus copy{code, value1, value2, {}, 0, 0};
    const auto* bytes = reinterpret_cast<const char*>(value1);
    if (code == kTidewellStatusH264Config) {
        const auto* config = reinterpret_cast<const TTidewellH264Config*>(value1);
        copy.sps = static_cast<std::uintptr_t>(config->sps);
        copy.pps = static_cast<std::uintptr_t>(config->pps);
        copy.bytes.assign(reinterpret_cast<const char*>(copy.sps), config->spsLength);
        // The separator is added even when a set is empty, so a record without a PPS reads as the
        // SPS followed by a bare bar.
        copy.bytes += "|";
        copy.bytes.append(reinterpret_cast<const char*>(copy.pps), config->ppsLength);
    } else if (code == kTidewellStatusMP4VConfig || code == kTidewellStatusSDPText ||
               code == kTidewellStatusHEVCConfig || (code == kTidewellStatusAACConfig && value2 != 0)) {
        copy.bytes.assign(bytes, value2);
        // Looks one byte past the given length: the copy has to end in a zero that value 2 does
        // not count.
        EXPECT_EQ(bytes[value2], '\0') << "copied bytes stay terminated";
    }
    seen->push_back(copy);
    return 0;
}

// Every value that points at the sender's memory reaches the application as a copy, whatever its
// length field says; values that are numbers pass unchanged.
TEST_F(ConnectionEvents, ValuesPointingAtTheSenderAreCopiedWhateverTheirLength) {
    connectStreaming();
    std::vector<CopiedStatus> seen;
    // Takes the place of the recorder for this test; the vector is handed back to the callback as
    // its context.
    conn->setStatusCallback(&seen, &copyingStatusCallback);

    std::string config = "000001b0f5";
    std::string text = "v=0\r\n";
    // The length is given because the literal starts with a zero byte and would otherwise make an
    // empty string.
    std::string hevc("\0\0\0\x01\x40\x01", 6);
    std::uint8_t sps[] = {0x67, 0x42, 0x00, 0x1f};
    std::uint8_t pps[] = {0x68, 0xce};
    const auto address = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
    TTidewellH264Config both{address(sps), sizeof sps, address(pps), sizeof pps};
    TTidewellH264Config noPps{address(sps), sizeof sps, 0, 0};
    // The length claims 2^40 bytes for a four-byte array. It must not be followed: the row expects
    // the SPS to be dropped and the PPS kept.
    TTidewellH264Config hugeSps{address(sps), std::uint64_t{1} << 40, address(pps), sizeof pps};
    // Without a length, text is measured up to its terminator: the ten characters of the MPEG-4
    // config give value 2 = 10, while a length of 4 gives "0000". The HEVC sets are binary, cannot
    // be measured that way, and arrive empty.
    struct Case {
        const char* name;
        std::uint32_t event;
        std::uintptr_t a;
        std::uintptr_t b;
        std::uint32_t code;
        std::uintptr_t value2;
        std::string bytes;
    } cases[] = {
        {"MPEG-4 config with its length", 24, address(config.data()), 4, 24, 4, "0000"},
        {"MPEG-4 config without a length", 24, address(config.c_str()), 0, 24, config.size(), config},
        {"SDP text without a length", eOnSDPText, address(text.c_str()), 0, 37, text.size(), text},
        {"HEVC sets without a length", eOnHEVCConfig, address(hevc.data()), 0, 38, 0, ""},
        {"HEVC sets", eOnHEVCConfig, address(hevc.data()), 6, 38, 6, hevc},
        {"AAC config bytes", 25, address(config.data()), 2, 25, 2, "00"},
        {"H.264 sets", 28, address(&both), 0, 28, 0, "\x67\x42" + std::string(1, '\0') + "\x1f|\x68\xce"},
        {"H.264 without a PPS", 28, address(&noPps), 0, 28, 0, "\x67\x42" + std::string(1, '\0') + "\x1f|"},
        {"H.264 with an SPS length past the bound", 28, address(&hugeSps), 0, 28, 0, "|\x68\xce"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        streamer()->event(static_cast<e_streamer_status>(c.event), c.a, c.b);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].code, c.code);
        EXPECT_NE(seen[0].value1, c.a) << "a copy, not the sender's memory";
        EXPECT_EQ(seen[0].value2, c.value2);
        EXPECT_EQ(seen[0].bytes, c.bytes);
        // Copying the H.264 record alone would not do, since the addresses inside it would still
        // lead to the sender's arrays. A missing set has address 0.
        for (const std::uintptr_t set : {seen[0].sps, seen[0].pps}) {
            EXPECT_TRUE(set == 0 || (set != address(sps) && set != address(pps)));
        }
    }

    // Numbers pass as they are.
    const struct {
        std::uint32_t event;
        std::uintptr_t a;
        std::uintptr_t b;
    } numbers[] = {{25, 0x1210, 0}, {26, 8000, 0}, {27, 8000, 32000}};
    // Code 25 appears again, this time with value 2 = 0, so 0x1210 has to arrive as a number and
    // not be read as an address.
    for (const auto& n : numbers) {
        seen.clear();
        streamer()->event(static_cast<e_streamer_status>(n.event), n.a, n.b);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].value1, n.a);
        EXPECT_EQ(seen[0].value2, n.b);
    }
}

TEST_F(ConnectionEvents, NothingReachesTheApplicationAfterStatus11UntilTheNextConnect) {
    connectStreaming();
    streamer()->event(eOnMediaReceived);
    // 30001 ms is one past the streaming time-out of 30000 ms, so this pass ends the stream.
    pass(30001);
    const std::size_t after = app.codes().size();
    streamer()->event(eOnDigitalIO, 1, 1);
    streamer()->event(eOnClose);
    streamer()->event(eOnProtocolChanged, 1, 0);
    pass(100);
    EXPECT_EQ(app.codes().size(), after);
    ASSERT_EQ(conn->connect(), 0);
    // streamer() is asked for again after the connect, which may have replaced the fake used
    // before. One event getting through shows that delivery is open again.
    streamer()->event(eOnDigitalIO, 1, 1);
    EXPECT_EQ(app.codes().back(), kTidewellStatusDigitalIO);
}

TEST_F(ConnectionEvents, StatusesRaisedDuringAFrameCallbackAreDeliveredAfterItInOrder) {
    connectStreaming();
    // A frame waits in the queue; the monitor delivers it on another thread and the application
    // holds that callback while the Worker raises statuses.
    app.busy = true;
    frame(kTidewellMediaH264, 1);
    app.busy = false;
    Gate gate;
    app.onFrame = [&](std::uint32_t) { gate.wait(); };
    std::thread monitor([&] { imp.monitorPass(); });
    gate.waitEntered();
    const std::size_t before = app.codes().size();
    streamer()->event(eOnDigitalIO, 1, 0);
    streamer()->event(eOnServiceUnavailable);
    streamer()->event(eOnStreamEnd);
    EXPECT_EQ(app.codes().size(), before);  // none while the frame callback runs
    gate.open();
    monitor.join();
    // No further pass was run after the gate opened: the thread that left the frame callback
    // delivered the waiting statuses itself, in the order they were raised.
    EXPECT_EQ(codesAfter(before), (Codes{kTidewellStatusDigitalIO, kTidewellStatusServiceUnavailable, 32}));
    EXPECT_EQ(app.frames(), (Frames{1}));
}

// The time-out fires on the test's thread while another thread is held inside a status callback,
// so its two statuses cannot go out at once and have to be kept.
TEST_F(ConnectionEvents, StopRaisedDuringACallbackIsNeverLost) {
    connectStreaming();
    streamer()->event(eOnMediaReceived);
    Gate gate;
    app.onStatus = [&](std::uint32_t code) {
        if (code == kTidewellStatusDigitalIO) {
            gate.wait();
        }
    };
    std::thread worker([&] { streamer()->event(eOnDigitalIO, 1, 0); });
    gate.waitEntered();
    clock.advance(30001);
    imp.monitorPass();  // the time-out fires while the status callback runs
    gate.open();
    worker.join();
    pass();  // status 11 goes out from the monitor, not from the streamer's event
    // Connecting has already recorded codes of its own, so only the last three are compared.
    EXPECT_EQ(codesAfter(app.codes().size() - 3),
              (Codes{kTidewellStatusDigitalIO, kTidewellStatusTimeOut, kTidewellStatusStopped}));
}

TEST_F(ConnectionEvents, StopIsNotDeliveredFromInsideTheStreamersCompletion) {
    // The application may answer status 11 with a new connect, which destroys the streamer: that
    // must not happen inside the streamer's own completion (here: a frame delivery).
    connectStreaming();
    streamer()->event(eOnMediaReceived);
    Gate gate;
    app.onFrame = [&](std::uint32_t) { gate.wait(); };
    std::thread::id stopThread;
    app.onStatus = [&](std::uint32_t code) {
        if (code == kTidewellStatusStopped) {
            stopThread = std::this_thread::get_id();
        }
    };
    std::thread worker([&] { frame(kTidewellMediaH264, 1); });
    gate.waitEntered();
    clock.advance(30001);
    imp.monitorPass();  // time-out while the frame callback runs: 4 and 11 wait in the queue
    gate.open();
    worker.join();
    EXPECT_EQ(app.codes().back(), kTidewellStatusTimeOut);  // 4 went out after the frame, 11 did not
    pass();
    EXPECT_EQ(app.codes().back(), kTidewellStatusStopped);
    // The pass runs on the test's own thread, so equal ids show that the pass delivered the stop
    // and not the thread that delivered the frame.
    EXPECT_EQ(stopThread, std::this_thread::get_id());
}

// This status asks a question whose answer is needed at once, so it cannot be left in the queue
// like the others: the sender waits for its turn and then acts on the reply.
TEST_F(ConnectionEvents, TransportQuestionWaitsForTheRunningCallback) {
    connectServer(kTidewellTransportUDP);
    Gate gate;
    app.onStatus = [&](std::uint32_t code) {
        if (code == kTidewellStatusDigitalIO) {
            gate.wait();
        }
    };
    std::thread other([&] { streamer()->event(eOnDigitalIO, 1, 0); });
    gate.waitEntered();
    app.transportAnswer = 0;
    // The gate is opened from a third thread because this one blocks in the event below. The 20 ms
    // give the event time to reach its wait; should it come later, the test still passes but
    // without the overlap.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
    streamer()->event(eOnProtocolChanged, 1, 0);  // waits for the status callback above
    opener.join();
    other.join();
    // The answer 0 given above is what leads to a reconnect, so this also shows that the
    // application was really asked.
    EXPECT_EQ(conn->restartAction(), Connection::kRestartReconnect);
    EXPECT_EQ(app.codes().back(), kTidewellStatusChangeTransport);
}

// ---- Frames --------------------------------------------------------------------------------

TEST_F(ConnectionMedia, FramesGoStraightToTheApplication) {
    // No connected event is sent here, so the first frame itself has to bring the connection to
    // the connected state.
    connectServer();
    frame(kTidewellMediaH264, 1);
    frame(kTidewellMediaAAC, 2);
    // No pass has run yet, so both frames must have been delivered within the calls that handed
    // them over.
    EXPECT_EQ(app.frames(), (Frames{1, 2}));
    EXPECT_EQ(conn->status(), Connection::kStatusConnected);  // the first frame connects
    EXPECT_EQ(conn->queuedFrames(), 0u);
    // The connecting time-out no longer applies.
    pass(20001);
    // 20001 ms is past the connecting time-out of 20000 ms; a connection still counted as
    // connecting would have been stopped by that pass.
    EXPECT_EQ(app.count(kTidewellStatusStopped), 0u);
}

// The application is not busy here, but one of its callbacks is running on another thread. The
// thread that brings the frame does not wait for it and leaves the frame in the queue.
TEST_F(ConnectionMedia, FrameArrivingWhileAStatusCallbackRunsIsQueuedNotDropped) {
    connectStreaming();
    Gate gate;
    app.onStatus = [&](std::uint32_t code) {
        if (code == kTidewellStatusDigitalIO) {
            gate.wait();
        }
    };
    std::thread other([&] { streamer()->event(eOnDigitalIO, 1, 0); });
    gate.waitEntered();
    frame(kTidewellMediaH264, 1);
    EXPECT_EQ(conn->queuedFrames(), 1u);
    frame(kTidewellMediaH264, 2);  // queue mode: behind the first
    gate.open();
    other.join();
    // Unlike waiting statuses, queued frames do not go out when the callback ends; they wait for
    // the pass.
    EXPECT_TRUE(app.frames().empty());
    pass();
    EXPECT_EQ(app.frames(), (Frames{1, 2}));
    EXPECT_EQ(conn->queuedFrames(), 0u);
}

TEST_F(ConnectionMedia, BusyApplicationQueuesPausesReadingAndGetsTheFramesInOrder) {
    connectStreaming();
    app.busy = true;
    frame(kTidewellMediaH264, 1);
    frame(kTidewellMediaH264, 2);
    frame(kTidewellMediaAAC, 3);
    // Three frames were queued but reading was paused once, not once for each frame.
    EXPECT_EQ(streamer()->pauseReceives.load(), 1);
    EXPECT_EQ(conn->queuedFrames(), 3u);
    pass();  // still busy: the first frame stays first
    EXPECT_EQ(conn->queuedFrames(), 3u);
    EXPECT_EQ(streamer()->resumeReceives.load(), 0);
    app.busy = false;
    pass();
    EXPECT_EQ(app.frames(), (Frames{1, 2, 3}));
    EXPECT_EQ(streamer()->resumeReceives.load(), 1);  // reading resumes once the queue is empty
    frame(kTidewellMediaH264, 4);                     // and frames go straight again
    EXPECT_EQ(app.frames(), (Frames{1, 2, 3, 4}));
}

TEST_F(ConnectionMedia, BusyApplicationNeverHoldsTheSharedWorker) {
    // Two connections on one Worker; the first one's application stays busy and its streamer
    // cannot pause reading. Handing it a frame must return at once.
    connectStreaming();
    // Taken before the second connect, because device.parser() gives a different parser
    // afterwards, as the assertion below confirms.
    FakeParser* firstParser = device.parser();
    std::intptr_t code = 0;
    Connection* second = imp.createConnection(&code);
    Recorder secondApp;
    TConnectionOption option = makeOption("Darwin", "192.0.2.30", &secondApp);
    second->setConnectionOption(&option);
    ASSERT_EQ(second->connect(), 0);
    FakeParser* secondParser = device.parser();
    ASSERT_NE(firstParser, secondParser);

    app.busy = true;
    IBlock* block = frames.make(kTidewellMediaH264, 1);
    // Handed over on another thread, so that a connection that blocks shows up as a time-out after
    // five seconds and not as a hung test.
    auto handed = std::async(std::launch::async, [&] { firstParser->emitFrame(block); });
    const bool returned = handed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    app.busy = false;  // lets a retrying loop end, so a failure does not hang
    handed.wait();
    // Released only after the other thread has finished, as it uses the block until then.
    block->release();
    EXPECT_TRUE(returned) << "a busy application held the Worker";

    IBlock* other = frames.make(kTidewellMediaH264, 7);
    secondParser->emitFrame(other);
    other->release();
    EXPECT_EQ(secondApp.frames(), (Frames{7}));
    second->setStatusCallback(nullptr, nullptr);
    ASSERT_EQ(imp.deleteConnection(&second), 0);
    pass();
}

TEST_F(ConnectionMedia, CallbackThatThrowsLosesOnlyThatFrame) {
    connectStreaming();
    app.busy = true;
    frame(kTidewellMediaH264, 1);
    frame(kTidewellMediaH264, 2);
    frame(kTidewellMediaH264, 3);
    app.busy = false;
    // The exception hits the middle of the queue: 1 has gone out, 2 is given up and not offered
    // again, and 3 still follows in the same pass.
    app.throwOnFrameTag = 2;
    pass();
    EXPECT_EQ(app.frames(), (Frames{1, 3}));
    EXPECT_EQ(conn->queuedFrames(), 0u);
    // Delivered directly, a throwing callback counts the frame as taken.
    pass();
    app.throwOnFrameTag = 4;
    frame(kTidewellMediaH264, 4);
    frame(kTidewellMediaH264, 5);
    EXPECT_EQ(app.frames(), (Frames{1, 3, 5}));
    EXPECT_EQ(conn->queuedFrames(), 0u);
}

TEST_F(ConnectionMedia, QueueOverflowEndsTheStreamWithReason10) {
    // The cases sit on both sides of each limit: 512 media frames fit and the 513th overflows.
    // Placeholders have a larger limit, 2048, tried with the video kind at the limit and the audio
    // kind one past it.
    struct Case {
        const char* name;
        std::uint32_t mediaType;
        std::uint32_t count;
        bool overflows;
    } cases[] = {
        {"512 media frames", kTidewellMediaH264, 512, false},
        {"513 media frames", kTidewellMediaH264, 513, true},
        {"2048 placeholders", kTidewellMediaVideoPlaceholder, 2048, false},
        {"2049 placeholders", kTidewellMediaAudioPlaceholder, 2049, true},
    };
    // Each case gets a new connection, since an overflow ends the stream and empties the queue.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::intptr_t code = 0;
        Connection* other = imp.createConnection(&code);
        Recorder recorder;
        // Busy from the start, so no frame leaves and the number queued equals the number sent.
        recorder.busy = true;
        TConnectionOption option = makeOption("Darwin", "192.0.2.31", &recorder);
        other->setConnectionOption(&option);
        ASSERT_EQ(other->connect(), 0);
        FakeStreamer* fake = streamer();
        FakeParser* parser = device.parser();
        for (std::uint32_t i = 0; i < c.count; ++i) {
            IBlock* block = frames.make(c.mediaType, i);
            parser->emitFrame(block);
            // The test gives up its own reference at once, so a queued frame lives on the
            // reference the queue holds.
            block->release();
        }
        imp.monitorPass();
        if (c.overflows) {
            EXPECT_EQ(fake->disconnects, (std::vector<int>{kStreamerDisconnectQueueOverflow}));
            ASSERT_EQ(recorder.count(kTidewellStatusStopped), 1u);
            EXPECT_EQ(recorder.statuses().back().value1, kTidewellStopQueueOverflow);
            EXPECT_EQ(other->queuedFrames(), 0u);
        } else {
            EXPECT_TRUE(fake->disconnects.empty());
            EXPECT_EQ(recorder.count(kTidewellStatusStopped), 0u);
        }
        // The recorder exists for this round only. The callback is taken away and the connection
        // freed before it goes out of scope; the freeing is called separately because monitorPass
        // does not do it.
        other->setStatusCallback(nullptr, nullptr);
        ASSERT_EQ(imp.deleteConnection(&other), 0);
        imp.freeDeadConnections();
    }
}

// With stop values 108 to 110 the queued frames have to reach the application before status 11;
// with 111 and 0 they are dropped and must not turn up later either.
TEST_F(ConnectionMedia, StreamerStopDeliversOrDropsTheQueueByStopValue) {
    struct Case {
        std::uint32_t stopValue;
        bool delivered;
    } cases[] = {{108, true}, {109, true}, {110, true}, {111, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopValue);
        std::intptr_t code = 0;
        Connection* other = imp.createConnection(&code);
        Recorder recorder;
        TConnectionOption option = makeOption("Darwin", "192.0.2.32", &recorder);
        other->setConnectionOption(&option);
        ASSERT_EQ(other->connect(), 0);
        FakeStreamer* fake = streamer();
        FakeParser* parser = device.parser();
        // The application is busy exactly until the stop rule runs: the pass's first drain finds it busy.
        recorder.busy = true;
        for (std::uint32_t tag : {1u, 2u}) {
            IBlock* block = frames.make(kTidewellMediaH264, tag);
            parser->emitFrame(block);
            block->release();
        }
        fake->event(eOnStopped, c.stopValue, 0);
        // 99 matches neither expected count, so the test also fails if the stop status does not
        // arrive. Counting at that moment checks the order, not just the total.
        std::size_t framesAtStop = 99;
        recorder.onStatus = [&](std::uint32_t statusCode) {
            if (statusCode == kTidewellStatusStopped) {
                framesAtStop = recorder.frames().size();
            }
        };
        int offers = 0;
        // Set after both frames were sent, so their first direct offers are not counted. In the
        // pass, offer 1 meets a busy application and the frame stays queued; offer 2 clears the
        // flag, which lets the stop rule deliver both frames.
        recorder.onFrame = [&](std::uint32_t) {
            if (++offers > 1) {
                recorder.busy = false;  // the first offer (the pass's first drain) meets a busy application
            }
        };
        clock.advance(33);
        imp.monitorPass();
        EXPECT_EQ(framesAtStop, c.delivered ? 2u : 0u);
        EXPECT_EQ(recorder.statuses().back().value2, c.stopValue);
        imp.monitorPass();
        EXPECT_EQ(recorder.frames().size(), c.delivered ? 2u : 0u);  // nothing after the stop
        other->setStatusCallback(nullptr, nullptr);
        ASSERT_EQ(imp.deleteConnection(&other), 0);
        imp.freeDeadConnections();
    }
}

TEST_F(ConnectionMedia, PauseQueuesBusyFramesAndResumeDeliversThemThenResumesTheStreamer) {
    connectStreaming();
    ASSERT_EQ(conn->pause(), 0);
    EXPECT_EQ(streamer()->pauses.load(), 1);
    app.busy = true;
    frame(kTidewellMediaH264, 1);
    frame(kTidewellMediaH264, 2);
    EXPECT_EQ(streamer()->pauseReceives.load(), 0);  // paused: no need to pause reading
    EXPECT_EQ(conn->queuedFrames(), 2u);
    app.busy = false;
    ASSERT_EQ(conn->resume(), 0);
    // resume only arms the step. The pass empties the queue first and then resumes the streamer,
    // so old frames go ahead of new ones.
    pass();
    EXPECT_EQ(app.frames(), (Frames{1, 2}));
    EXPECT_EQ(streamer()->resumes.load(), 1);
    // Reading is resumed here although it was not paused before, as the zero count further up
    // shows.
    EXPECT_EQ(streamer()->resumeReceives.load(), 1);
}

// The application is kept busy so that frames stay queued and can be counted. With two queued the
// pass leaves the streamer running and pauses stays at 1 from the first call; the third frame
// brings it to 2.
TEST_F(ConnectionMedia, StepLetsThreeFramesThroughThenPausesAgain) {
    connectStreaming();
    ASSERT_EQ(conn->pause(), 0);
    ASSERT_EQ(conn->stepFrames(), 0);
    pass();  // empty queue: the armed resume resumes the streamer
    EXPECT_EQ(streamer()->resumes.load(), 1);
    app.busy = true;
    frame(kTidewellMediaH264, 1);
    frame(kTidewellMediaH264, 2);
    pass();
    EXPECT_EQ(streamer()->pauses.load(), 1);
    frame(kTidewellMediaH264, 3);
    pass();
    EXPECT_EQ(streamer()->pauses.load(), 2);  // three queued: paused again
}

// The size event is not reported to the application as a status. The connection keeps the size and
// writes it into the record of the video frame that follows.
TEST_F(ConnectionMedia, VideoFramesGetTheReportedSize) {
    connectStreaming();
    device.parser()->emitEvent(eOnVideoSize, 640, 480);
    frame(kTidewellMediaH264, 1, 1);
    const std::vector<TMediaDataPacketInfo> records = app.frameRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].width, 640u);
    EXPECT_EQ(records[0].height, 480u);
}

TEST_F(ConnectionMedia, AudioFramesCarryTheTimeZoneOfTheLastVideoFrame) {
    connectStreaming(0x3);
    IBlock* video = frames.make(kTidewellMediaH264, 1);
    auto* videoInfo = reinterpret_cast<TMediaDataPacketInfo*>(video->getAt(1));
    videoInfo->data[11] = 0x1F;
    videoInfo->data[12] = 0xF4;
    videoInfo->deviceTimeZone = 5;
    videoInfo->dstOffset = -3600;
    videoInfo->timeZoneOffset = 28800;
    device.parser()->emitFrame(video);
    video->release();

    IBlock* audio = frames.make(kTidewellMediaAAC, 2);
    auto* audioInfo = reinterpret_cast<TMediaDataPacketInfo*>(audio->getAt(1));
    audioInfo->data[11] = 0xE0;
    audioInfo->data[12] = 0x0B;
    device.parser()->emitFrame(audio);
    // The audio block is changed in place, so the test can read it through its own reference. 0xE0
    // keeps its top three bits and takes the low five from 0x1F; 0x0B keeps bits 3, 1 and 0 and
    // takes the others from 0xF4. Both bytes become 0xFF.
    EXPECT_EQ(audioInfo->data[11], 0xFF);  // bits 4-0 from the video header, the rest kept
    EXPECT_EQ(audioInfo->data[12], 0xFF);  // bits 7-4 and 2 from the video header, the rest kept
    audio->release();
    const std::vector<TMediaDataPacketInfo> records = app.frameRecords();
    ASSERT_EQ(records.size(), 2u);
    // The time zone field is expected to be 1 and not the 5 of the video record, while the two
    // offsets are carried over unchanged.
    EXPECT_EQ(records[1].deviceTimeZone, 1u);
    EXPECT_EQ(records[1].dstOffset, -3600);
    EXPECT_EQ(records[1].timeZoneOffset, 28800);
}

TEST_F(ConnectionMedia, BufferRequestsReachTheProvider) {
    // These are static because the provider is a plain function pointer: its lambda can capture
    // nothing, and its context is a 32-bit number, too small for a pointer on 64-bit systems.
    static std::uint32_t seenContext = 0;
    static std::uint32_t seenWidth = 0;
    TConnectionOption option = makeOption("Darwin", "192.0.2.40", &app);
    option.bufferProvider = [](std::uint32_t context, std::uint8_t** buffer, std::uint32_t* size, std::uint32_t,
                               std::uint32_t width, std::uint32_t) -> std::intptr_t {
        static std::uint8_t memory[64];
        seenContext = context;
        seenWidth = width;
        *buffer = memory;
        *size = sizeof(memory);
        return 0;
    };
    option.bufferProviderContext = 42;
    option.flags |= kTidewellOptBufferProvider | kTidewellOptBufferProviderContext;
    conn->setConnectionOption(&option);
    ASSERT_EQ(conn->connect(), 0);
    std::uint8_t* buffer = nullptr;
    std::uint32_t size = 0;
    EXPECT_EQ(device.parser()->requestBuffer(&buffer, &size), 0);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(seenContext, 42u);
    // The test sets no width itself; 640 comes with the fake parser's request and has to reach the
    // provider unchanged.
    EXPECT_EQ(seenWidth, 640u);
}

TEST_F(ConnectionMedia, DeleteWaitsForARunningCallbackAndSilencesTheConnection) {
    connectStreaming();
    Gate gate;
    app.onStatus = [&](std::uint32_t code) {
        if (code == kTidewellStatusDigitalIO) {
            gate.wait();
        }
    };
    std::thread worker([&] { streamer()->event(eOnDigitalIO, 1, 0); });
    gate.waitEntered();
    std::atomic<bool> deleted{false};
    // deleteConnection nulls the pointer it is given, so the deleting thread works on a copy of
    // the fixture's handle.
    Connection* doomed = conn;
    std::thread deleter([&] {
        imp.deleteConnection(&doomed);
        deleted = true;
    });
    // Gives a delete that does not wait the time to finish and be noticed. A slow machine can hide
    // such an error but cannot make a correct delete fail here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(deleted.load());
    gate.open();
    worker.join();
    deleter.join();
    EXPECT_TRUE(deleted.load());
    const std::size_t before = app.codes().size();
    // The connection is now in the dead list but not yet freed, so its fake streamer can still
    // send. Neither the event nor the frame may get through.
    streamer()->event(eOnServiceUnavailable);
    frame(kTidewellMediaH264, 9);
    EXPECT_EQ(app.codes().size(), before);
    EXPECT_TRUE(app.frames().empty());
    pass();
    EXPECT_EQ(device.destroyedStreamers.load(), 1);
    // The pass above has freed the connection, so the fixture must not be left with a pointer to
    // it.
    conn = nullptr;
}

TEST_F(ConnectionMedia, TalkSourceThatEndsIsNotAskedAgain) {
    static int asked = 0;
    // A static keeps its value when the test is repeated in the same process, so it is set back
    // here.
    asked = 0;
    conn->setTalkSourceCallback(3,
                                [](std::uint32_t, std::uint8_t**, std::uint32_t*, std::uint32_t*, std::uint32_t,
                                   std::uint32_t, std::uint32_t, std::uint32_t) -> std::uint32_t {
                                    ++asked;
                                    return kTidewellTalkEnd;
                                });
    EXPECT_EQ(conn->onTalkDataRequest(0, 0, 0, 0), kTidewellTalkEnd);
    // The connection remembers that the source has ended and answers the second request itself
    // with the same end value, which leaves the count at 1.
    EXPECT_EQ(conn->onTalkDataRequest(0, 0, 0, 0), kTidewellTalkEnd);
    EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace QNTR::TestSupport
