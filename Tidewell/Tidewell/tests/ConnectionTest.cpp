/*
 * Drives a connection from connect to stop against a fake device, fake streamers and a fake probe
 * client, and checks the statuses the application hears, the stop reasons and the number of
 * streamers built. A typical test sets an option record, calls connect(), raises events on the
 * current streamer or answers the probe, then moves the clock and runs a monitor pass, where
 * time-outs, delayed stops and transport restarts take effect. The recorded statuses pile up
 * during a test, so many checks note the list's length first and compare only what follows. Extra
 * connections made in table loops are deleted before the next case.
 */
#include "Connection.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "ConnectionFixture.h"
#include "RTSPStopCodes.h"

namespace QNTR::TestSupport {
namespace {

using Codes = std::vector<std::uint32_t>;

// Adds nothing to the fixture; it gives these tests a suite name of their own, apart from the
// probe tests at the end, which need a different set-up.
class ConnectionLifecycle : public ConnectionFixture {};

// ---- Connect, server types and options -----------------------------------------------------

TEST_F(ConnectionLifecycle, DarwinSkipsTheProbeAndStreamsFromPort554) {
    // The record is shared between the test and the fake client, so the test can still read the
    // requested paths although the factory hands the client itself over.
    auto probe = std::make_shared<FakeProbeClient::Shared>();
    conn->option()->setProbeClientFactory(
        [probe](Worker*, bool, const t_StreamerProxy&) { return std::make_unique<FakeProbeClient>(probe); });
    connectServer();
    // The factory is installed, so an empty list shows that the connection chose not to probe, not
    // that it had no client to probe with.
    EXPECT_TRUE(probe->paths.empty());
    EXPECT_EQ(streamer()->info.streamType, static_cast<std::uint32_t>(eStreamer_QNTRRTSP));
    EXPECT_EQ(streamer()->options.streamPort, 554u);
    EXPECT_EQ(streamer()->connects.load(), 1);
    EXPECT_EQ(streamer()->parser, device.parser());
    EXPECT_EQ(conn->status(), Connection::kStatusConnecting);
    // Must be an ASSERT: the next line reads front(), which is undefined on an empty list.
    ASSERT_EQ(app.count(kTidewellStatusModelResolved), 1u);
    EXPECT_EQ(app.statuses().front().text, "Hamvex");
}

TEST_F(ConnectionLifecycle, RtspPortParameterOverridesTheDarwinDefault) {
    // The option record sets 554 for "Darwin"; parameter 6 given after it takes precedence.
    TConnectionOption option = makeOption("Darwin", "192.0.2.10", &app);
    ASSERT_EQ(conn->setConnectionOption(&option), kTidewellOk);
    ASSERT_EQ(conn->setParameter(kTidewellParamRTSPPort, 8554, 0), 0);
    ASSERT_EQ(conn->connect(), 0);
    ASSERT_NE(streamer(), nullptr);
    EXPECT_EQ(streamer()->options.streamPort, 8554u);
}

TEST_F(ConnectionLifecycle, HostNamedLocalHostReachesTheLoopbackAddress) {
    // Exactly three spellings are mapped to the loopback address. The last two rows show that the
    // match is not a general case-insensitive one: "LOCALhost" and "Localhost" reach the streamer
    // as written.
    struct Case {
        const char* host;
        const char* reached;
    } cases[] = {{"LocalHost", "127.0.0.1"},
                 {"localhost", "127.0.0.1"},
                 {"LOCALHOST", "127.0.0.1"},
                 {"LOCALhost", "LOCALhost"},
                 {"Localhost", "Localhost"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        std::intptr_t code = 0;
        // Each row needs a new connection, because connect() is refused on one that is not
        // disconnected and the rows leave theirs connecting.
        Connection* other = imp.createConnection(&code);
        ASSERT_NE(other, nullptr);
        TConnectionOption option = makeOption("Darwin", c.host, &app);
        other->setConnectionOption(&option);
        ASSERT_EQ(other->connect(), 0);
        EXPECT_EQ(streamer()->info.host, c.reached);
        ASSERT_EQ(imp.deleteConnection(&other), 0);
        // Deleting only hands the connection over; this pass lets the monitor destroy it, so the
        // next row does not run beside it.
        pass();
    }
}

TEST_F(ConnectionLifecycle, ConnectIsRefusedUnlessDisconnected) {
    connectServer();
    EXPECT_EQ(conn->connect(), -1);  // connecting
    // The streamer's own report moves the status from connecting to connected, so the refusal is
    // checked in both states.
    streamer()->connected(0x2, kTidewellMediaH264, 0);
    EXPECT_EQ(conn->status(), Connection::kStatusConnected);
    EXPECT_EQ(conn->connect(), -1);
    // A refused connect() must also leave no trace on the device: still the one streamer of the
    // first call.
    EXPECT_EQ(device.streamerCount(), 1u);
}

TEST_F(ConnectionLifecycle, ParameterTwentyAndTwentyOneScaleInFloatingPoint) {
    struct Case {
        const char* name;
        std::uint32_t id;
        std::uintptr_t value;
        // The divisor of the scale: the result is value / extra, negated for the backward
        // parameter. 3 and 2 give 1.5, where an integer division would give 1, and 1 and 4 give
        // 0.25 where it would give 0.
        std::uintptr_t extra;
        int result;
        float scale;
    } cases[] = {
        {"forward 3/2", kTidewellParamForwardScale, 3, 2, 0, 1.5f},
        {"forward 4/1", kTidewellParamForwardScale, 4, 1, 0, 4.0f},
        {"backward 3/2", kTidewellParamBackwardScale, 3, 2, 0, -1.5f},
        {"backward 1/4", kTidewellParamBackwardScale, 1, 4, 0, -0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(conn->setParameter(c.id, c.value, c.extra), c.result);
        EXPECT_FLOAT_EQ(conn->option()->customPlay().scale(), c.scale);
    }
    // Extra 0 is refused with -1 for both and keeps the scale.
    EXPECT_EQ(conn->setParameter(kTidewellParamForwardScale, 3, 0), -1);
    EXPECT_EQ(conn->setParameter(kTidewellParamBackwardScale, 3, 0), -1);
    // The rows share one connection, so this is the value left by the last row, backward 1/4.
    // Adding or reordering rows changes the number expected here.
    EXPECT_FLOAT_EQ(conn->option()->customPlay().scale(), -0.25f);
}

TEST_F(ConnectionLifecycle, ScaleGoesToTheStreamerOnlyWhileMediaFlows) {
    connectStreaming();
    ASSERT_EQ(conn->setParameter(kTidewellParamForwardScale, 2, 1), 0);
    // A connected streamer is not enough: until media has been received the scale stays in the
    // option and the streamer is not called.
    EXPECT_TRUE(streamer()->scales.empty());
    streamer()->event(eOnMediaReceived);
    ASSERT_EQ(conn->setParameter(kTidewellParamForwardScale, 8, 1), 0);
    // One entry, not two: the scale of 2 set before the media came is not sent afterwards, only
    // the 8 set while media flows.
    ASSERT_EQ(streamer()->scales.size(), 1u);
    EXPECT_FLOAT_EQ(streamer()->scales[0], 8.0f);
    // The playback control takes another way to the streamer than the scale parameters: it arrives
    // in customPlays with its speed of 4, not in scales.
    TPlaybackControl control{nullptr, 0, 4.0f};
    EXPECT_EQ(conn->setPlaybackControl(&control), 0);
    ASSERT_EQ(streamer()->customPlays.size(), 1u);
    EXPECT_FLOAT_EQ(streamer()->customPlays[0].speed, 4.0f);
}

TEST_F(ConnectionLifecycle, UnlistedParameterIdsAreAcceptedAndChangeNothing) {
    // A copy by value, taken before the loop. The comparison comes once after all the ids, so a
    // failure tells that some id had an effect but not which one.
    const t_StreamerOption before = conn->option()->streamerOption();
    for (std::uint32_t id : {1u, 2u, 3u, 4u, 5u, 8u, 14u, 16u, 17u, 22u, 25u, 32u, 1000u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(conn->setParameter(id, 77, 88), 0);
    }
    const t_StreamerOption after = conn->option()->streamerOption();
    EXPECT_EQ(after.transport, before.transport);
    EXPECT_EQ(after.streamPort, before.streamPort);
    EXPECT_EQ(after.customPlay.scaleWord, before.customPlay.scaleWord);
}

TEST_F(ConnectionLifecycle, MediaPathOf2049CharactersIsRefusedAndTheOldOneKept) {
    // The two lengths sit on either side of the limit: 2048 characters are the longest path taken,
    // 2049 the shortest refused.
    const std::string fits(2048, 'a');
    const std::string tooLong(2049, 'b');
    EXPECT_EQ(conn->setURL("/first.sdp", nullptr), 0);
    EXPECT_EQ(conn->setURL(tooLong.c_str(), nullptr), kTidewellInvalidArgument);
    // The refusal must come before the stored path is touched, otherwise a failed call would lose
    // the path that was in use.
    EXPECT_EQ(conn->option()->mediaPath(), "/first.sdp");
    EXPECT_EQ(conn->setURL(fits.c_str(), nullptr), 0);
    EXPECT_EQ(conn->option()->mediaPath(), fits);
    EXPECT_EQ(conn->setURL(nullptr, nullptr), 0);  // null keeps the path
    EXPECT_EQ(conn->option()->mediaPath(), fits);
}

TEST_F(ConnectionLifecycle, StreamerlessOperationsFail) {
    EXPECT_EQ(conn->pause(), -1);
    EXPECT_EQ(conn->resume(), -1);
    EXPECT_EQ(conn->forceIFrame(), -1);
    EXPECT_EQ(conn->stepFrames(), -1);
    EXPECT_EQ(conn->setFrameRate(10), -1);
    connectServer();
    EXPECT_EQ(conn->setFrameRate(10), -1);  // the streamer keeps the base operation
    // Pausing needs a streamer but no media: the connection is still in the connecting state here.
    EXPECT_EQ(conn->pause(), 0);
}

// ---- Connecting time-out -------------------------------------------------------------------

TEST_F(ConnectionLifecycle, ConnectingTimeOutWithoutAStreamerGivesStatus4Then11) {
    // With no streamer to be had connect() returns -1, yet the attempt stays open. The application
    // hears of its end only from the monitor, once the connecting time-out has run.
    device.setBuildStreamers(false);
    TConnectionOption option = makeOption("Darwin", "192.0.2.10", &app);
    conn->setConnectionOption(&option);
    EXPECT_EQ(conn->connect(), -1);
    EXPECT_EQ(device.parser(), nullptr);  // the parser of the failed start is gone
    // Whatever connect() itself reported is left out of the comparisons below by starting from the
    // present length.
    const std::size_t before = app.codes().size();
    pass(20000);
    EXPECT_TRUE(codesAfter(before).empty());  // not greater than the limit yet
    // The passes add up: 20000 + 1 = 20001 ms, the first time that is greater than the limit.
    pass(1);
    EXPECT_EQ(codesAfter(before), (Codes{kTidewellStatusTimeOut, kTidewellStatusStopped}));
    EXPECT_EQ(lastStop().first, kTidewellStopConnectingNoStreamer);
    EXPECT_EQ(conn->status(), Connection::kStatusDisconnected);
    pass(60000);
    // A further minute brings no second stop, so the time-out must clear its mark or state when it
    // fires.
    EXPECT_EQ(app.count(kTidewellStatusStopped), 1u);
}

// The monitor reads the clock once per pass; a connect or a frame on another thread may take its
// mark a moment later. Such a mark lies a little ahead of the pass's now: nothing has expired, and
// the time-out still counts its whole limit from the mark.
TEST_F(ConnectionLifecycle, MarkTakenAfterThePassReadTheClockTimesNothingOut) {
    struct Case {
        const char* name;
        bool streaming;
        // The connecting limit is 20 seconds and the streaming limit 30 seconds, each counted from
        // its own mark: connect() for the first, the last media for the second.
        std::uint64_t limitMs;
        std::uint32_t reason;
    } cases[] = {
        {"connecting", false, 20000, kTidewellStopConnectingNoStreamer},
        {"streaming", true, 30000, kTidewellStopStreamingTimeOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::intptr_t code = 0;
        Connection* other = imp.createConnection(&code);
        ASSERT_NE(other, nullptr);
        TConnectionOption option = makeOption("Darwin", "192.0.2.10", &app);
        other->setConnectionOption(&option);
        if (c.streaming) {
            ASSERT_EQ(other->connect(), 0);
            streamer()->connected(0x2, kTidewellMediaH264, 0);
            streamer()->event(eOnMediaReceived);
        } else {
            // Without a streamer the connecting time-out gives the no-streamer reason directly.
            // With one it would offer another transport instead, which the next test covers.
            device.setBuildStreamers(false);
            EXPECT_EQ(other->connect(), -1);
        }
        const std::size_t before = app.codes().size();
        // Puts the clock 5 ms before the mark just taken. An unsigned now minus mark would wrap to
        // a huge number here and time the connection out at once.
        clock.rewind(5);
        pass();
        EXPECT_TRUE(codesAfter(before).empty());
        // From the mark this is -5 + limit + 5, exactly the limit and so not yet over it. For
        // connecting that is 20000 ms, and the pass(1) below makes it 20001.
        pass(c.limitMs + 5);
        EXPECT_TRUE(codesAfter(before).empty());  // the limit counts from the mark
        pass(1);
        EXPECT_EQ(codesAfter(before), (Codes{kTidewellStatusTimeOut, kTidewellStatusStopped}));
        EXPECT_EQ(lastStop().first, c.reason);
        // The device is shared by the rows, and the streaming row needs its streamer built again.
        device.setBuildStreamers(true);
        ASSERT_EQ(imp.deleteConnection(&other), 0);
        pass();
    }
}

TEST_F(ConnectionLifecycle, ConnectingTimeOutOffersTheNextTransport) {
    struct Case {
        const char* name;
        std::int32_t transport;
        // What the application returns to the change-of-transport status: 0 accepts the proposal,
        // -1 refuses it.
        std::intptr_t answer;
        bool offered;
        std::uintptr_t proposal;
        bool reconnects;
    } cases[] = {
        {"UDP, accepted", kTidewellTransportUDP, 0, true, kTidewellTransportTCP, true},
        {"UDP, refused", kTidewellTransportUDP, -1, true, kTidewellTransportTCP, false},
        {"multicast, accepted", kTidewellTransportMulticast, 0, true, kTidewellTransportUDP, true},
        {"TCP, accepted", kTidewellTransportTCP, 0, true, kTidewellTransportHTTPTunnel, true},
        {"HTTP tunnel: nothing left", kTidewellTransportHTTPTunnel, 0, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::intptr_t code = 0;
        Connection* other = imp.createConnection(&code);
        ASSERT_NE(other, nullptr);
        // A recorder for each row keeps the statuses of one connection apart from those of the
        // others, so the lists below can be compared whole.
        Recorder recorder;
        recorder.transportAnswer = c.answer;
        TConnectionOption option = makeOption("Darwin", "192.0.2.11", &recorder);
        option.protocol = c.transport;
        other->setConnectionOption(&option);
        ASSERT_EQ(other->connect(), 0);
        // Counted after connect(), so that "streamers + 1" below means exactly one streamer built
        // by the restart.
        const std::size_t streamers = device.streamerCount();
        const std::size_t reasons = device.disconnectReasons().size();
        clock.advance(20001);
        // A single pass does it all: it disconnects the old streamer with the time-out reason,
        // asks the application and, if that accepts, connects a streamer with the proposed
        // transport.
        imp.monitorPass();
        ASSERT_GT(device.disconnectReasons().size(), reasons);
        // The index is the count taken before the pass, so this is the first disconnect the pass
        // caused; the ASSERT above makes the access valid.
        EXPECT_EQ(device.disconnectReasons()[reasons], kStreamerDisconnectTimeOut);
        const std::vector<SeenStatus> seen = recorder.statuses();
        std::vector<std::uint32_t> tail;
        for (const SeenStatus& status : seen) {
            // Resolving the model is reported by connecting, not by the time-out, and would blur
            // the comparison below.
            if (status.code != kTidewellStatusModelResolved) {
                tail.push_back(status.code);
            }
        }
        if (c.reconnects) {
            EXPECT_EQ(tail, (Codes{kTidewellStatusChangeTransport}));
            EXPECT_EQ(device.streamerCount(), streamers + 1);
            EXPECT_EQ(streamer()->options.transport, c.proposal);
            EXPECT_EQ(streamer()->connects.load(), 1);
            EXPECT_EQ(other->status(), Connection::kStatusConnecting);
        } else {
            // No status 4 on this road: the refusal closes the connection with reason 4.
            if (c.offered) {
                EXPECT_EQ(tail, (Codes{kTidewellStatusChangeTransport, kTidewellStatusStopped}));
            } else {
                EXPECT_EQ(tail, (Codes{kTidewellStatusStopped}));
            }
            EXPECT_EQ(recorder.statuses().back().value1, kTidewellStopClose);
            EXPECT_EQ(device.streamerCount(), streamers);
        }
        for (const SeenStatus& status : seen) {
            if (status.code == kTidewellStatusChangeTransport) {
                // The status carries the transport in use first and the proposed one second: the
                // UDP rows give UDP, then TCP.
                EXPECT_EQ(status.value1, static_cast<std::uintptr_t>(c.transport));
                EXPECT_EQ(status.value2, c.proposal);
            }
        }
        // The recorder is local to this turn of the loop. Detaching it before the deletion keeps
        // the connection from calling a recorder that no longer exists.
        other->setStatusCallback(nullptr, nullptr);
        ASSERT_EQ(imp.deleteConnection(&other), 0);
        imp.freeDeadConnections();
    }
}

// ---- Transport change asked by the streamer ------------------------------------------------

TEST_F(ConnectionLifecycle, StreamerAsksForTheNextTransport) {
    connectServer(kTidewellTransportUDP);
    app.transportAnswer = 0;
    streamer()->event(eOnProtocolChanged, 1, 0);
    ASSERT_EQ(app.count(kTidewellStatusChangeTransport), 1u);
    // The event does not replace the streamer itself. It notes a reconnect and stores TCP in the
    // option; the monitor pass below builds the new streamer and clears the action.
    EXPECT_EQ(conn->restartAction(), Connection::kRestartReconnect);
    EXPECT_EQ(conn->option()->transport(), kTidewellTransportTCP);
    pass();
    ASSERT_EQ(device.streamerCount(), 2u);
    EXPECT_EQ(streamer()->options.transport, static_cast<std::uint32_t>(kTidewellTransportTCP));
    EXPECT_EQ(conn->restartAction(), Connection::kRestartNone);
    // A change of transport continues the same attempt, so the application must not be told that
    // it ended.
    EXPECT_EQ(app.count(kTidewellStatusStopped), 0u);
}

TEST_F(ConnectionLifecycle, RefusedTransportChangeClosesWithReason4) {
    connectServer(kTidewellTransportUDP);
    app.transportAnswer = -1;
    streamer()->event(eOnProtocolChanged, 1, 0);
    pass();
    // The refusal ends the attempt without a time-out status, since no limit has run out here.
    EXPECT_EQ(app.count(kTidewellStatusTimeOut), 0u);
    EXPECT_EQ(lastStop().first, kTidewellStopClose);
    EXPECT_EQ(device.streamerCount(), 1u);
}

// ---- A transport the device refuses ------------------------------------------------------------

constexpr std::uintptr_t kRefused = Network::RTSP::kRTSPStopTransportRefused;

// Each refusal offers the next transport not yet tried (unicast UDP first; a refused TCP also
// counts for the tunnel, which carries the same interleaving), each transport once; when none is
// left the attempt ends with one stop: reason 4 and the refusal as its value.
TEST_F(ConnectionLifecycle, RefusedTransportRollsOverOncePerTransport) {
    struct Case {
        const char* name;
        std::int32_t first;
        // Every row has two offers, hence three streamers in all. TCP and the tunnel count as one:
        // a start with the tunnel never offers TCP, and a start with TCP never offers the tunnel.
        std::vector<std::int32_t> next;  // the transports offered, in order
    };
    const Case cases[] = {
        {"TCP", kTidewellTransportTCP, {kTidewellTransportUDP, kTidewellTransportMulticast}},
        {"HTTP tunnel", kTidewellTransportHTTPTunnel, {kTidewellTransportUDP, kTidewellTransportMulticast}},
        {"UDP", kTidewellTransportUDP, {kTidewellTransportTCP, kTidewellTransportMulticast}},
        {"multicast", kTidewellTransportMulticast, {kTidewellTransportUDP, kTidewellTransportTCP}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::intptr_t code = 0;
        Connection* other = imp.createConnection(&code);
        ASSERT_NE(other, nullptr);
        Recorder recorder;
        TConnectionOption option = makeOption("Darwin", "192.0.2.12", &recorder);
        option.protocol = c.first;
        other->setConnectionOption(&option);
        ASSERT_EQ(other->connect(), 0);
        const std::size_t streamers = device.streamerCount();
        // Pairs of the transport left and the one offered. The TCP row gives (TCP, UDP), then
        // (UDP, multicast).
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> offered;
        std::int32_t current = c.first;
        for (const std::int32_t next : c.next) {
            // streamer() has to be called anew in each turn, because the roll-over has replaced
            // the streamer that was refused before.
            streamer()->event(eOnStopped, kRefused, 0);
            // A streamer's stop is acted on only when more than 32 ms have passed, so 40 ms are
            // enough for it to take effect.
            pass(40);
            ASSERT_EQ(streamer()->options.transport, static_cast<std::uint32_t>(next));
            EXPECT_EQ(streamer()->connects.load(), 1);
            EXPECT_EQ(other->status(), Connection::kStatusConnecting);
            offered.emplace_back(current, next);
            current = next;
        }
        streamer()->event(eOnStopped, kRefused, 0);
        pass(40);
        // A second pass with no new event: if the end were handled twice, the list of statuses
        // below would hold two stops.
        pass(40);
        EXPECT_EQ(device.streamerCount(), streamers + c.next.size());
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> seen;
        std::vector<std::uint32_t> tail;
        for (const SeenStatus& status : recorder.statuses()) {
            if (status.code == kTidewellStatusChangeTransport) {
                seen.emplace_back(status.value1, status.value2);
            }
            if (status.code != kTidewellStatusModelResolved && status.code != kTidewellStatusChangeTransport) {
                tail.push_back(status.code);
            }
        }
        EXPECT_EQ(seen, offered);
        EXPECT_EQ(tail, (Codes{kTidewellStatusStopped})) << "no stop before every transport was tried";
        EXPECT_EQ(recorder.statuses().back().value1, kTidewellStopClose);
        EXPECT_EQ(recorder.statuses().back().value2, kRefused);
        EXPECT_EQ(other->status(), Connection::kStatusDisconnected);
        other->setStatusCallback(nullptr, nullptr);
        ASSERT_EQ(imp.deleteConnection(&other), 0);
        imp.freeDeadConnections();
    }
}

// The application that declines every change of transport (as the program's stream manager does
// after a connect time-out) is told of the change but cannot hold it back: the device has said it
// cannot serve the transport, so staying on it would only end the stream.
TEST_F(ConnectionLifecycle, ARefusalRollsOverEvenWhenTheApplicationDeclines) {
    connectServer(kTidewellTransportTCP);
    // The same answer closes the connection when the change comes from eOnProtocolChanged; after a
    // refusal by the device it must not.
    app.transportAnswer = -1;
    streamer()->event(eOnStopped, kRefused, 0);
    pass(40);
    pass(40);
    ASSERT_EQ(app.count(kTidewellStatusChangeTransport), 1u);
    EXPECT_EQ(app.count(kTidewellStatusStopped), 0u);
    EXPECT_EQ(device.streamerCount(), 2u);
    EXPECT_EQ(conn->option()->transport(), kTidewellTransportUDP);
}

// The refusal's value is the RTSP streamer's: the same number from another streamer is an
// ordinary stop.
TEST_F(ConnectionLifecycle, SameStopValueFromAnotherStreamerIsAnOrdinaryStop) {
    connectServer(kTidewellTransportTCP, "MJPEG");
    // Guards the premise of the test: if this server type ever used the RTSP streamer, the checks
    // below would test the wrong thing.
    ASSERT_NE(streamer()->info.streamType, static_cast<std::uint32_t>(eStreamer_QNTRRTSP));
    app.transportAnswer = 0;
    streamer()->event(eOnStopped, kRefused, 0);
    pass(40);
    EXPECT_EQ(app.count(kTidewellStatusChangeTransport), 0u);
    // For an ordinary stop the streamer's number is passed on unchanged as the second value, with
    // "streamer stopped" as the reason.
    EXPECT_EQ(lastStop(), std::make_pair(static_cast<std::uintptr_t>(kTidewellStopStreamerStopped), kRefused));
}

// A roll-over never goes back to a transport this connect tried: after TCP was refused and UDP
// failed to connect, the failure order (UDP, then TCP, then the tunnel) has nothing left. A new
// connect tries them all again.
TEST_F(ConnectionLifecycle, FailedConnectAfterARefusalPassesOverTriedTransports) {
    connectServer(kTidewellTransportTCP);
    app.transportAnswer = 0;
    streamer()->event(eOnStopped, kRefused, 0);
    pass(40);
    ASSERT_EQ(streamer()->options.transport, static_cast<std::uint32_t>(kTidewellTransportUDP));
    // From UDP the next in the failure order would be TCP, but its bit is already set, and the
    // tunnel counts as refused with it. Nothing is offered and the attempt closes.
    streamer()->event(eOnProtocolChanged, 1, 0);
    pass(40);
    EXPECT_EQ(app.count(kTidewellStatusChangeTransport), 1u);
    EXPECT_EQ(device.streamerCount(), 2u);
    EXPECT_EQ(lastStop().first, kTidewellStopClose);
    EXPECT_EQ(app.count(kTidewellStatusStopped), 1u);

    ASSERT_EQ(conn->connect(), 0);
    // A mask with one bit for each transport number. The new connect starts with UDP, which the
    // roll-over left in the option, and the bits of the attempt before are gone.
    EXPECT_EQ(conn->triedTransports(), 1u << kTidewellTransportUDP);
    streamer()->event(eOnStopped, kRefused, 0);
    pass(40);
    // The recorder counts across both attempts: one offer in the first and one now. TCP can be
    // offered again because the new attempt has not tried it.
    EXPECT_EQ(app.count(kTidewellStatusChangeTransport), 2u);
    EXPECT_EQ(streamer()->options.transport, static_cast<std::uint32_t>(kTidewellTransportTCP));
}

// The new streamer's stop belongs to the new attempt however early it comes: here the next
// transport is refused before the streamer's connect() has returned. It is not taken for a late
// stop of the streamer it replaced (which would leave the attempt waiting for the connect
// time-out and then end it without the refusal's value).
TEST_F(ConnectionLifecycle, RefusalRaisedInsideTheNextConnectRollsOverAgain) {
    connectServer(kTidewellTransportTCP);
    app.transportAnswer = 0;
    // The hook refuses UDP alone. Without the condition multicast would be refused inside its
    // connect() too, and the state between the two refusals could not be checked.
    device.onConnect = [](FakeStreamer& next) {
        if (next.options.transport == static_cast<std::uint32_t>(kTidewellTransportUDP)) {
            next.event(eOnStopped, kRefused, 0);
        }
    };
    streamer()->event(eOnStopped, kRefused, 0);
    pass(40);  // TCP refused: UDP starts and is refused at once
    pass(40);  // UDP refused: the tunnel was refused with TCP, multicast is left
    device.onConnect = nullptr;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> offered;
    for (const SeenStatus& status : app.statuses()) {
        if (status.code == kTidewellStatusChangeTransport) {
            offered.emplace_back(status.value1, status.value2);
        }
    }
    EXPECT_EQ(offered, (std::vector<std::pair<std::uintptr_t, std::uintptr_t>>{
                           {kTidewellTransportTCP, kTidewellTransportUDP},
                           {kTidewellTransportUDP, kTidewellTransportMulticast}}));
    // One streamer each for TCP, UDP and multicast; a refusal mistaken for a late stop of the TCP
    // streamer would leave the count at two.
    EXPECT_EQ(device.streamerCount(), 3u);
    EXPECT_EQ(conn->option()->transport(), kTidewellTransportMulticast);
    EXPECT_EQ(conn->restartAction(), Connection::kRestartNone);
    streamer()->event(eOnStopped, kRefused, 0);
    pass(40);
    pass(40);
    EXPECT_EQ(app.count(kTidewellStatusStopped), 1u);
    EXPECT_EQ(lastStop(), std::make_pair(static_cast<std::uintptr_t>(kTidewellStopClose), kRefused));
}

TEST_F(ConnectionLifecycle, StopWhileAReconnectIsPendingOnlyMarksIt) {
    connectServer(kTidewellTransportUDP);
    app.transportAnswer = 0;
    streamer()->event(eOnProtocolChanged, 1, 0);
    streamer()->event(eOnStopped, 105, 0);
    // The stop changes the pending reconnect into a state of its own instead of being reported.
    // The two passes of 100 ms are well beyond the 32 ms delay, so a stop taken as an ordinary one
    // would show up below.
    EXPECT_EQ(conn->restartAction(), Connection::kRestartStopWhilePending);
    pass(100);
    pass(100);
    EXPECT_EQ(app.count(kTidewellStatusStopped), 0u);
}

TEST_F(ConnectionLifecycle, UserDisconnectWhileAReconnectIsPendingEndsWithReason9) {
    connectServer(kTidewellTransportUDP);
    app.transportAnswer = 0;
    streamer()->event(eOnProtocolChanged, 1, 0);
    // Two rules now compete, the user's disconnect and the pending reconnect. The disconnect has
    // to win, or a stream would start that nobody asked for.
    conn->disconnect();
    pass();                                 // the user-disconnect rule
    pass();                                 // the restart action
    EXPECT_EQ(device.streamerCount(), 1u);  // no stream started after the user left
    EXPECT_EQ(lastStop().first, kTidewellStopUserDisconnect);
    EXPECT_EQ(app.count(kTidewellStatusStopped), 1u);
}

// ---- Streaming time-out ----------------------------------------------------------------------

TEST_F(ConnectionLifecycle, NoMediaFor30SecondsGivesStatus4And11WithReason6) {
    connectStreaming();
    // Received media sets the mark from which the 30 seconds count; 30000 ms are still within the
    // limit and 30001 are over it.
    streamer()->event(eOnMediaReceived);
    const std::size_t before = app.codes().size();
    pass(30000);
    EXPECT_TRUE(codesAfter(before).empty());
    pass(1);
    EXPECT_EQ(codesAfter(before), (Codes{kTidewellStatusTimeOut, kTidewellStatusStopped}));
    EXPECT_EQ(lastStop(), (std::pair<std::uintptr_t, std::uintptr_t>{kTidewellStopStreamingTimeOut, 0}));
    // The monitor tells the streamer to disconnect as well, once and with the time-out reason, so
    // the connection does not leave it running.
    EXPECT_EQ(device.disconnectReasons(), (std::vector<int>{kStreamerDisconnectTimeOut}));
    // The streamer's own stop that follows is not a second end of the attempt.
    streamer()->event(eOnStopped, 0, 0);
    pass(40);
    pass(60000);
    EXPECT_EQ(app.count(kTidewellStatusStopped), 1u);
    EXPECT_EQ(app.count(kTidewellStatusTimeOut), 1u);
}

TEST_F(ConnectionLifecycle, NoStreamingTimeOutWhilePaused) {
    connectStreaming();
    ASSERT_EQ(conn->pause(), 0);
    // Media that arrives while paused must not arm the time-out: the 90001 ms that follow bring no
    // status.
    streamer()->event(eOnMediaReceived);
    const std::size_t before = app.codes().size();
    pass(30001);
    pass(60000);
    EXPECT_TRUE(codesAfter(before).empty());
    // After resume the time-out is armed again by the next media.
    ASSERT_EQ(conn->resume(), 0);
    pass();
    streamer()->event(eOnMediaReceived);
    pass(30001);
    EXPECT_EQ(codesAfter(before), (Codes{kTidewellStatusTimeOut, kTidewellStatusStopped}));
}

// ---- Streamer stop and user disconnect -------------------------------------------------------

TEST_F(ConnectionLifecycle, StreamerStopIsReported32MillisecondsLater) {
    connectStreaming();
    streamer()->event(eOnStopped, 404, 0);
    // The delay must be exceeded, not just reached: nothing at 32 ms, the stop at 33. Other tests
    // wait 33 or 40 ms for the same reason.
    pass(32);
    EXPECT_EQ(app.count(kTidewellStatusStopped), 0u);
    pass(1);
    EXPECT_EQ(lastStop(), (std::pair<std::uintptr_t, std::uintptr_t>{kTidewellStopStreamerStopped, 404}));
    EXPECT_EQ(conn->status(), Connection::kStatusDisconnected);
}

TEST_F(ConnectionLifecycle, UserDisconnectStopsTheStreamerAndItsStopEndsTheAttempt) {
    struct Case {
        const char* serverType;
        // The reason given to the streamer depends on the server type: "Darwin" and "MJPEG" get
        // the server form, the camera model gets the plain one.
        int reason;
    } cases[] = {{"Darwin", kStreamerDisconnectUserServer},
                 {"MJPEG", kStreamerDisconnectUserServer},
                 {"KR411-A1234", kStreamerDisconnectUser}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverType);
        std::intptr_t code = 0;
        Connection* other = imp.createConnection(&code);
        Recorder recorder;
        TConnectionOption option = makeOption(c.serverType, "192.0.2.12", &recorder);
        other->setConnectionOption(&option);
        other->connect();
        FakeStreamer* fake = streamer();
        // Records the failure without leaving the test, so the clean-up below still detaches the
        // recorder before it goes out of scope.
        if (fake == nullptr || device.streamerCount() == 0) {
            ADD_FAILURE() << "no streamer for " << c.serverType;
        } else {
            EXPECT_EQ(other->disconnect(), 0);
            imp.monitorPass();
            ASSERT_EQ(fake->disconnects.size(), 1u);
            EXPECT_EQ(fake->disconnects[0], c.reason);
            EXPECT_EQ(recorder.count(kTidewellStatusStopped), 0u);  // not before the streamer's stop
            // With a streamer present the user's disconnect is only a request. The attempt ends
            // when the streamer reports its stop and the delay has passed, here after 33 ms.
            fake->event(eOnStopped, 0, 0);
            clock.advance(33);
            imp.monitorPass();
            EXPECT_EQ(recorder.count(kTidewellStatusStopped), 1u);
        }
        other->setStatusCallback(nullptr, nullptr);
        ASSERT_EQ(imp.deleteConnection(&other), 0);
        imp.freeDeadConnections();
    }
}

TEST_F(ConnectionLifecycle, FrameAfterTheStopDoesNotMakeTheConnectionConnectedAgain) {
    connectStreaming();
    streamer()->event(eOnMediaReceived);
    pass(30001);
    ASSERT_EQ(conn->status(), Connection::kStatusDisconnected);
    // A frame and a connected report that arrive after the end must both be dropped; taking either
    // would bring back a connection the application was told had stopped.
    frame(kTidewellMediaH264, 1);
    streamer()->connected(0x2, kTidewellMediaH264, 0);
    EXPECT_EQ(conn->status(), Connection::kStatusDisconnected);
    EXPECT_EQ(app.count(kTidewellStatusConnected), 1u);  // silenced after 11
    EXPECT_EQ(conn->connect(), 0);                       // so a new connect is taken
}

// ---- Streamer teardown -----------------------------------------------------------------------

// True when another thread can take the connection's state lock right now. When it cannot, the
// probing thread is left behind (it finishes once the lock is released) so the test fails
// instead of hanging.
bool stateLockIsFree(Connection* connection) {
    // Held by shared pointer because the detached thread can outlive this function when the lock
    // is taken, and it still has to set the promise then.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([connection, done] {
        // Called only because it takes the state lock; its result does not matter.
        connection->restartAction();
        done->set_value();
    }).detach();
    // Two seconds of real time, not of the fake clock. Running out of them is taken to mean that
    // the lock is held.
    return finished.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

TEST_F(ConnectionLifecycle, StreamerIsNeverDestroyedUnderTheStateLock) {
    struct Road {
        const char* name;
        std::function<void()> run;
    } roads[] = {
        {"reconnect with the next transport",
         [this] {
             app.transportAnswer = 0;
             streamer()->event(eOnProtocolChanged, 1, 0);
             pass();
         }},
        {"new connect after the stop",
         [this] {
             streamer()->event(eOnStopped, 0, 0);
             pass(33);
             // The stop leaves the old streamer in place; it is this connect() that replaces and
             // destroys it.
             ASSERT_EQ(conn->connect(), 0);
         }},
        {"connection destroyed by the monitor",
         [this] {
             ASSERT_EQ(imp.deleteConnection(&conn), 0);
             pass();
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        if (conn == nullptr) {
            std::intptr_t code = 0;
            conn = imp.createConnection(&code);
        }
        // A road can leave the connection in an attempt, and connect() would then be refused.
        // Disconnect, the streamer's stop and 33 ms bring it back to disconnected.
        if (conn->status() != Connection::kStatusDisconnected) {
            conn->disconnect();
            streamer()->event(eOnStopped, 0, 0);
            pass(33);
        }
        connectServer(kTidewellTransportUDP);
        // The last road passes the address of conn to be deleted, so the callback keeps its own
        // copy of the pointer.
        Connection* target = conn;
        std::atomic<int> checked{0};
        std::atomic<bool> free{true};
        // Runs on the thread that destroys the streamer, while a second thread tries the lock. It
        // refers to locals of this turn, so the destruction has to happen within road.run().
        streamer()->onDestroy = [&] {
            free = free.load() && stateLockIsFree(target);
            ++checked;
        };
        road.run();
        // Zero would mean that the road destroyed nothing and the lock was never tested, so the
        // next check would pass without proof.
        EXPECT_EQ(checked.load(), 1);
        EXPECT_TRUE(free.load());
    }
}

// ---- Device probe ----------------------------------------------------------------------------

class ConnectionProbe : public ConnectionFixture {
protected:
    // The base set-up has to come first, since the connection used on the next line belongs to it.
    void SetUp() override {
        ConnectionFixture::SetUp();
        conn->option()->setProbeClientFactory(
            [this](Worker*, bool, const t_StreamerProxy&) { return std::make_unique<FakeProbeClient>(probe); });
    }
    // Starts an attempt whose server type "auto" sends the connection to the probe, and leaves the
    // request unanswered so that the caller decides how it ends.
    void connectCamera() {
        TConnectionOption option = makeOption("auto", "192.0.2.20", &app);
        ASSERT_EQ(conn->setConnectionOption(&option), kTidewellOk);
        ASSERT_EQ(conn->connect(), 0);
        ASSERT_FALSE(probe->paths.empty());
        EXPECT_EQ(probe->paths.back(), "/cgi-bin/sysinfo.cgi");
    }
    // One record for all the clients the factory makes, so a test can count requests across
    // connects and answer the one that is waiting.
    std::shared_ptr<FakeProbeClient::Shared> probe = std::make_shared<FakeProbeClient::Shared>();
};

TEST_F(ConnectionProbe, RefusedProbeGivesItsStatusThenExactlyOneStop) {
    struct Case {
        const char* name;
        std::uint32_t http;
        std::uint32_t code;
        // Tells apart what the code alone does not: 401 and 407 are both an authentication
        // failure, with 0 and 1 here, while 404 and 500 give the same error value.
        std::uintptr_t value1;
    } cases[] = {
        {"401", 401, kTidewellStatusAuthFailed, 0},
        {"407", 407, kTidewellStatusAuthFailed, 1},
        {"404", 404, kTidewellStatusError, kTidewellErrorSysInfoNotFound},
        {"500", 500, kTidewellStatusError, kTidewellErrorSysInfoNotFound},
        {"no reply", 999, kTidewellStatusError, kTidewellErrorSysInfoIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the connect, so the comparison below also shows that starting a probe
        // reports nothing by itself.
        const std::size_t before = app.codes().size();
        connectCamera();
        ASSERT_TRUE(FakeProbeClient::respond(probe, c.http, ""));
        pass(32);
        pass(1);
        EXPECT_EQ(codesAfter(before), (Codes{c.code, kTidewellStatusStopped}));
        // The first status of this row, the one that says why the probe failed; the stop follows
        // it.
        EXPECT_EQ(app.statuses()[before].value1, c.value1);
        EXPECT_EQ(lastStop().first, kTidewellStopProbeFailed);
        // Neither the probe rule nor the connecting time-out ends the attempt a second time.
        pass(100);
        pass(20001);
        EXPECT_EQ(codesAfter(before), (Codes{c.code, kTidewellStatusStopped}));
        // Holds for all rows together: a failed probe never gets as far as building a streamer.
        EXPECT_EQ(device.streamerCount(), 0u);
    }
}

TEST_F(ConnectionProbe, DisconnectDuringTheProbeEndsTheAttemptAtOnce) {
    connectCamera();
    ASSERT_EQ(conn->disconnect(), 0);
    // No pass is needed: with a probe there is no streamer whose stop must be awaited, so
    // disconnect() reports the end itself.
    EXPECT_EQ(app.codes(), (Codes{kTidewellStatusStopped}));
    EXPECT_EQ(lastStop().first, kTidewellStopUserDisconnect);
    EXPECT_EQ(conn->status(), Connection::kStatusDisconnected);
    // The cancelled probe's late answer changes nothing.
    FakeProbeClient::respond(probe, 401, "");
    pass(100);
    pass(20001);
    EXPECT_EQ(app.codes(), (Codes{kTidewellStatusStopped}));
    // And the next connect probes again.
    const std::size_t requests = probe->paths.size();
    ASSERT_EQ(conn->connect(), 0);
    EXPECT_EQ(probe->paths.size(), requests + 1);
    ASSERT_TRUE(FakeProbeClient::respond(probe, 401, ""));
    pass(33);
    // The whole history: the stop of the cancelled attempt, then the refusal and the stop of the
    // second. The 401 sent to the cancelled probe has left nothing.
    EXPECT_EQ(app.codes(), (Codes{kTidewellStatusStopped, kTidewellStatusAuthFailed, kTidewellStatusStopped}));
}

TEST_F(ConnectionProbe, PendingProbeTimesOutWithReason2) {
    connectCamera();
    // The connecting limit of 20 seconds covers the probe too, and as no streamer exists yet the
    // stop has the no-streamer reason.
    pass(20001);
    EXPECT_EQ(app.codes(), (Codes{kTidewellStatusTimeOut, kTidewellStatusStopped}));
    EXPECT_EQ(lastStop().first, kTidewellStopConnectingNoStreamer);
}

}  // namespace
}  // namespace QNTR::TestSupport
