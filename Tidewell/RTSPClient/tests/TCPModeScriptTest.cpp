// The TCP (interleaved) mode against the scripted RTSP peer, for what a real server does not do
// on demand: an RTCP BYE, refused or odd in-band replies to streaming actions and keep-alives,
// keep-alive replies held back, an in-band reply larger than the receive buffer, and the
// TEARDOWN of an owner that deletes the client right after asking for the stop. The peer
// records what reached it, so the tests check the wire as well as the events.
#include "ModeSession.h"

#include "testpeers/RtspScriptServer.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;
using namespace std::chrono_literals;
using tcpmode::eventually;
using tcpmode::Session;
using testpeers::RtspScriptOptions;
using testpeers::RtspScriptRecord;
using testpeers::RtspScriptServer;

constexpr int kH264Type = 96;
constexpr int kPcmuType = 0;
constexpr auto kStartTimeout = 10s;
const std::string kPath = "/scripted";

// Connects and waits for the PLAY reply and the first few video packets.
void startStreaming(Session& s) {
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout)) << "the PLAY reply never came";
    ASSERT_TRUE(s.recorder.waitForPackets(kH264Type, 0, 5, kStartTimeout)) << "no media after PLAY";
    ASSERT_NE(s.mode(), nullptr);
    ASSERT_EQ(s.mode()->state(), kTCPStateStreaming);
}

// The methods the peer read after the PLAY that started the stream, from connection 1.
std::vector<std::string> methodsAfterPlay(const RtspScriptServer& server) {
    std::vector<std::string> out;
    bool playing = false;
    for (const RtspScriptRecord& r : server.requests()) {
        if (r.connection != 1) {
            continue;
        }
        if (playing) {
            out.push_back(r.method);
        } else if (r.method == "PLAY") {
            playing = true;
        }
    }
    return out;
}

bool closedBy(const RtspScriptServer& server, int connection) {
    for (const RtspScriptRecord& r : server.records()) {
        if (r.connection == connection && r.what == "CLOSED") {
            return true;
        }
    }
    return false;
}

// --- An RTCP BYE from the server ---

TEST(TCPModeBye, ByeEndsTheStreamOnceWithTheByeStopCode) {
    struct Case {
        const char* name;
        const char* medium;
        bool alone;
        std::int32_t mask;
    } cases[] = {
        {"sender report then BYE on the video RTCP channel", "video", false, kRTSPMediaVideo},
        {"BYE alone on the video RTCP channel", "video", true, kRTSPMediaVideo},
        {"BYE on the audio RTCP channel of a two-track session", "audio", true, kRTSPMediaVideo | kRTSPMediaAudio},
    };
    constexpr int kByeAfter = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtspScriptServer server(
            {.packetIntervalMs = 10, .byeAfter = kByeAfter, .byeMedium = c.medium, .byeAlone = c.alone});
        Session s(server.port(), kPath, c.mask);
        ASSERT_EQ(s.connect(), 0);
        ASSERT_TRUE(s.recorder.waitFor(eRTSPEventStopped, kStartTimeout)) << "the BYE did not end the stream";
        // The peer put a second BYE and two RTP packets behind the first BYE, in the same write.
        std::this_thread::sleep_for(300ms);
        const auto stops = s.recorder.stops();
        ASSERT_EQ(stops.size(), 1u) << "one report for the BYE, none for the second BYE or the closed read";
        EXPECT_EQ(stops[0].code, eRTSPEventStopped);
        EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopBye));
        EXPECT_EQ(s.recorder.packets(kH264Type), kByeAfter) << "nothing behind the BYE is delivered";
        if ((c.mask & kRTSPMediaAudio) != 0) {
            EXPECT_EQ(s.recorder.packets(kPcmuType), kByeAfter);
        }
        EXPECT_EQ(s.mode()->state(), kTCPStateStopped);
        EXPECT_TRUE(eventually([&] { return closedBy(server, 1); }, 3s)) << "the connection stays open after the BYE";
        // The owner's stop that follows the report adds nothing.
        EXPECT_EQ(s.client->stopStreaming(0), 0);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(s.recorder.stops().size(), 1u);
        EXPECT_TRUE(server.requests("TEARDOWN").empty()) << "no TEARDOWN for a session the server ended";
    }
}

// --- In-band replies that refuse an action or carry a body ---

TEST(TCPModeInbandReplies, RefusedOrOddRepliesToActionsKeepTheStream) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool accepted;  // event 9 for each reply
    } cases[] = {
        {"455 Method Not Valid in This State", 455, "", false},
        {"404 Not Found", 404, "", false},
        {"200 with a body", 200, "position: 12.5\r\nspeed: 1\r\n", true},
        {"451 with a body", 451, "Unsupported: markframelevel\r\n", false},
    };
    struct Step {
        const char* name;
        std::int32_t action;
        std::vector<std::string> methods;  // what goes on the wire
    };
    const std::vector<Step> steps = {
        {"pause", eRTSPActionPause, {"PAUSE"}},
        {"resume", eRTSPActionResume, {"PLAY"}},
        {"force I frame", eRTSPActionForceIFrame, {"OPTIONS"}},
        {"set frame rate", eRTSPActionSetFrameRate, {"OPTIONS"}},
        {"scale", eRTSPActionScale, {"PAUSE", "PLAY"}},
        {"custom play", eRTSPActionCustomPlay, {"PLAY"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtspScriptServer server({.packetIntervalMs = 10, .actionStatus = c.status, .actionBody = c.body});
        Session s(server.port(), kPath, kRTSPMediaVideo);
        startStreaming(s);
        std::vector<std::string> sent;
        int replies = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            t_RTSPStreamAction action;
            action.action = step.action;
            action.level = 3;
            action.customPlay.scale = 2.0f;
            action.customPlay.speed = 1.0f;
            ASSERT_EQ(s.client->streamingAction(action), 0);
            sent.insert(sent.end(), step.methods.begin(), step.methods.end());
            replies += static_cast<int>(step.methods.size());
            ASSERT_TRUE(eventually([&] { return methodsAfterPlay(server).size() == sent.size(); }, 3s))
                << "the request did not reach the server";
            // The reply went out before these packets: once they are in, it has been read.
            const int before = s.recorder.packets(kH264Type);
            EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, before, 10, 3s)) << "media stopped after the reply";
            EXPECT_TRUE(s.recorder.stops().empty());
            EXPECT_EQ(s.mode()->state(), kTCPStateStreaming);
        }
        EXPECT_EQ(methodsAfterPlay(server), sent);
        EXPECT_EQ(s.recorder.count(eRTSPEventActionAccepted), 1 + (c.accepted ? replies : 0))
            << "the PLAY reply, and each accepted action";
        // The stream still ends the orderly way: the TEARDOWN reply is matched to the TEARDOWN.
        EXPECT_EQ(s.client->stopStreaming(0), 0);
        ASSERT_TRUE(s.recorder.waitFor(eRTSPEventStopped, 5s));
        const auto stops = s.recorder.stops();
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopEnded));
    }
}

// --- The in-band keep-alive of servers that need one ---

TEST(TCPModeKeepAlive, GoesOutWithTheFirstPacketOnlyForServersThatNeedIt) {
    struct Case {
        const char* name;
        std::string serverHeader;
        std::int32_t httpPort;
        int keepAliveStatus;
        int keepAlives;  // within the first 1.5 s
        int accepted;    // event 9: the PLAY reply and accepted keep-alive replies
    } cases[] = {
        {"server named DCS-", "DCS-Scripted", 0, 0, 1, 2},
        {"device HTTP port 5550", "", 5550, 0, 1, 2},
        {"keep-alive refused with 455", "DCS-Scripted", 0, 455, 1, 1},
        {"any other server", "Scripted/1.0", 80, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtspScriptServer server(
            {.packetIntervalMs = 10, .keepAliveStatus = c.keepAliveStatus, .serverHeader = c.serverHeader});
        Session s(server.port(), kPath, kRTSPMediaVideo, {}, {}, c.httpPort);
        startStreaming(s);
        std::this_thread::sleep_for(1500ms);
        const auto keepAlives = server.requests("SET_PARAMETER");
        ASSERT_EQ(static_cast<int>(keepAlives.size()), c.keepAlives);
        if (c.keepAlives > 0) {
            const auto play = server.requests("PLAY");
            ASSERT_EQ(play.size(), 1u);
            EXPECT_LT(keepAlives[0].milliseconds - play[0].milliseconds, 500) << "sent with the first packet";
        }
        const int before = s.recorder.packets(kH264Type);
        EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, before, 10, 3s)) << "media goes on after the reply";
        EXPECT_TRUE(s.recorder.stops().empty());
        EXPECT_EQ(s.recorder.count(eRTSPEventActionAccepted), c.accepted);
    }
}

TEST(TCPModeKeepAlive, RepeatsAtTheIntervalAndItsRepliesAreNotTakenForLaterOnes) {
    RtspScriptServer server({.packetIntervalMs = 10, .serverHeader = "DCS-Scripted"});
    Session s(server.port(), kPath, kRTSPMediaVideo);
    startStreaming(s);
    ASSERT_TRUE(eventually([&] { return server.requests("SET_PARAMETER").size() >= 2; }, 13s))
        << "no second keep-alive";
    const auto keepAlives = server.requests("SET_PARAMETER");
    const long gap = keepAlives[1].milliseconds - keepAlives[0].milliseconds;
    EXPECT_GE(gap, 9900) << "no sooner than the interval (10 s)";
    EXPECT_LE(gap, 11000) << "and not much later while packets arrive";
    EXPECT_GT(keepAlives[1].number, keepAlives[0].number) << "each with a CSeq of its own";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(server.requests("SET_PARAMETER").size(), 2u) << "not more often than the interval";
    EXPECT_TRUE(s.recorder.stops().empty());
    EXPECT_EQ(s.recorder.count(eRTSPEventActionAccepted), 3) << "PLAY and two keep-alive replies";

    // After two consumed keep-alive replies, the TEARDOWN reply is still the one that ends it.
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventStopped, 5s));
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopEnded));
}

TEST(TCPModeKeepAlive, HeldBackRefusalIsNotTakenForTheTeardownReply) {
    // The server answers the keep-alive with 455 only once the TEARDOWN has arrived, right
    // before the TEARDOWN's 200: the refusal belongs to the keep-alive and the stop is orderly.
    RtspScriptServer server(
        {.packetIntervalMs = 10, .keepAliveStatus = 455, .holdKeepAliveReply = true, .serverHeader = "DCS-Scripted"});
    Session s(server.port(), kPath, kRTSPMediaVideo);
    startStreaming(s);
    ASSERT_TRUE(eventually([&] { return server.requests("SET_PARAMETER").size() == 1; }, 3s));
    const int before = s.recorder.packets(kH264Type);
    ASSERT_TRUE(s.recorder.waitForPackets(kH264Type, before, 10, 3s));
    EXPECT_EQ(s.recorder.count(eRTSPEventActionAccepted), 1) << "no reply to the keep-alive yet";
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventStopped, 5s));
    std::this_thread::sleep_for(200ms);
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopEnded))
        << "the 455 of the keep-alive was taken for the TEARDOWN reply";
    EXPECT_EQ(server.requests("TEARDOWN").size(), 1u);
}

// --- A reply that answers no DESCRIBE ---

// An unsolicited empty "200 OK" with another CSeq just before the DESCRIBE reply (and before the
// first SETUP reply) is skipped, not taken for the description or the SETUP's answer: the session
// sets up and streams, whether the stray reply shares the real reply's read or comes in a read of
// its own.
TEST(TCPModeDescribe, ReplyWithAnotherCSeqBeforeTheDescribeReplyIsSkipped) {
    for (const char* where : {"same", "separate"}) {
        SCOPED_TRACE(where);
        RtspScriptServer server({.strayBeforeDescribe = where});
        Session s(server.port(), kPath, kRTSPMediaVideo | kRTSPMediaAudio);
        startStreaming(s);
        EXPECT_TRUE(s.recorder.waitForPackets(kPcmuType, 0, 5, kStartTimeout)) << "the audio track was set up too";
        EXPECT_TRUE(s.recorder.stops().empty());
        EXPECT_EQ(s.recorder.count(eRTSPEventSDP), 1);
        EXPECT_EQ(s.option.videoCodec, 8) << "H.264: the codecs come from the real description";
    }
}

// --- A sender-report flood from a peer that reads nothing ---

// The peer sends 200 sender reports with every packet and takes none of our bytes: the client
// answers at the RTCP interval, not once per sender report, so its write queue stays under the
// bound (memory stays flat) and the stream goes on.
TEST(TCPModeFlood, SenderReportFloodKeepsTheQueueBoundedAndReportsAtTheInterval) {
    RtspScriptServer server({.packetIntervalMs = 5, .floodSenderReports = true, .readNothingAfterPlay = true});
    Session s(server.port(), kPath, kRTSPMediaVideo);
    startStreaming(s);
    modetest::expectSenderReportFloodAbsorbed(s);
}

// --- An in-band reply larger than the receive buffer ---

TEST(TCPModeHugeReply, FailsTheStreamOnceAndStopsReading) {
    struct Case {
        const char* name;
        const char* kind;
    } cases[] = {
        {"a header of 70000 bytes", "header"},
        {"a body of 70000 bytes", "body"},
    };
    constexpr int kHugeAfter = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtspScriptServer server({.packetIntervalMs = 10, .hugeReply = c.kind, .hugeAfter = kHugeAfter});
        Session s(server.port(), kPath, kRTSPMediaVideo);
        ASSERT_EQ(s.connect(), 0);
        ASSERT_TRUE(s.recorder.waitFor(eRTSPEventStopped, kStartTimeout)) << "the stream did not fail";
        const int reads = s.recorder.count(eRTSPEventStreamData);
        // The peer goes on sending media; a mode that kept reading (or looping) would show it.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(s.recorder.count(eRTSPEventStreamData), reads) << "reads go on after the failure";
        const auto stops = s.recorder.stops();
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].code, eRTSPEventStopped);
        EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopLength));
        EXPECT_EQ(s.recorder.packets(kH264Type), kHugeAfter) << "the packets before the reply, none after";
        EXPECT_EQ(s.mode()->state(), kTCPStateStopped);
        EXPECT_EQ(s.client->stopStreaming(0), 0);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(s.recorder.stops().size(), 1u);
        s.destroy();
        EXPECT_TRUE(eventually([&] { return closedBy(server, 1); }, 3s));
    }
}

// --- TEARDOWN when the owner deletes the client right after the stop ---

// Whether the connection's TEARDOWN reached the peer before the connection closed.
bool teardownBeforeClose(const RtspScriptServer& server, int connection) {
    bool teardown = false;
    for (const RtspScriptRecord& r : server.records()) {
        if (r.connection != connection) {
            continue;
        }
        if (r.what == "REQUEST" && r.method == "TEARDOWN") {
            teardown = true;
        }
        if (r.what == "CLOSED") {
            return teardown;
        }
    }
    return false;
}

TEST(TCPModeTeardown, StopThenDestroyAtOnceSendsTeardownWhileReportsAreWritten) {
    // A sender report with every packet keeps receiver reports in the write queue, so the
    // TEARDOWN often has to wait behind one when the owner deletes the client.
    RtspScriptServer server({.packetIntervalMs = 2, .senderReportEvery = 1});
    constexpr int kRounds = 8;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Session s(server.port(), kPath, kRTSPMediaVideo);
        startStreaming(s);
        ASSERT_TRUE(s.recorder.waitForPackets(kH264Type, 0, 40, 5s));
        EXPECT_EQ(s.client->stopStreaming(0), 0);
        s.destroy();
        EXPECT_TRUE(eventually([&] { return closedBy(server, round); }, 3s));
        EXPECT_TRUE(teardownBeforeClose(server, round)) << "the connection closed without a TEARDOWN";
    }
}

// A latch the Worker can be held on: wait() blocks until open() (or the time-out).
class Latch {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(TCPModeTeardown, StopThenDestroyWhileAReportIsBeingWrittenSendsTeardown) {
    // The Worker is shared with other connections, as in the library. Here it is held inside
    // the media callback of an RTP packet that a sender report follows in the same read, while
    // the owner stops and deletes the client; then another connection's slow handler runs on
    // the Worker right after the deleting owner was let go. The receiver report of the held
    // pass is on the socket, with the TEARDOWN queued behind it: the TEARDOWN must still be on
    // the wire before the socket closes.
    RtspScriptServer server({.packetIntervalMs = 10, .senderReportEvery = 1});
    Session s(server.port(), kPath, kRTSPMediaVideo);
    startStreaming(s);
    Latch held;
    Latch release;
    std::atomic<bool> armed{true};
    s.recorder.setPacketHook([&] {
        if (armed.exchange(false)) {
            held.open();
            release.wait(5s);
        }
    });
    ASSERT_TRUE(held.wait(5s)) << "no packet arrived";
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    Latch otherDone;
    std::thread other([&] {
        // Once the deletion has queued its work, another connection's handler follows it.
        std::this_thread::sleep_for(150ms);
        s.worker.post([&] { otherDone.wait(400ms); });
        release.open();
    });
    s.destroy();
    otherDone.open();
    other.join();
    EXPECT_TRUE(eventually([&] { return closedBy(server, 1); }, 3s));
    EXPECT_TRUE(teardownBeforeClose(server, 1)) << "the connection closed without a TEARDOWN";
}

TEST(TCPModeTeardown, DestroyWhileStreamingSendsTeardown) {
    RtspScriptServer server({.packetIntervalMs = 10});
    Session s(server.port(), kPath, kRTSPMediaVideo);
    startStreaming(s);
    s.destroy();
    EXPECT_TRUE(eventually([&] { return closedBy(server, 1); }, 3s));
    EXPECT_TRUE(teardownBeforeClose(server, 1));
}

// An owner that destroys the client on the Worker thread (from a handler of its own) cannot be
// waited for there: the TEARDOWN still goes onto the wire before the connection closes, and the
// Worker goes on.
TEST(TCPModeTeardown, DestroyOnTheWorkerThreadSendsTeardown) {
    RtspScriptServer server({.packetIntervalMs = 10});
    Session s(server.port(), kPath, kRTSPMediaVideo);
    startStreaming(s);
    Latch destroyed;
    s.worker.post([&] {
        s.destroy();
        destroyed.open();
    });
    ASSERT_TRUE(destroyed.wait(5s));
    EXPECT_TRUE(eventually([&] { return closedBy(server, 1); }, 3s));
    EXPECT_TRUE(teardownBeforeClose(server, 1)) << "the connection closed without a TEARDOWN";
}

// The same while a write is still on the socket (queued in the same handler, so its completion
// cannot have run): the TEARDOWN is queued behind it, and the connection closes only once both
// are on the wire. The socket and the buffers its operations use outlive the mode meanwhile
// (AddressSanitizer sees any completion that touched the mode). About 1 MB: the Python peer reads
// it well within the mode's TEARDOWN wait even on a loaded machine; 8 MB did not always fit.
TEST(TCPModeTeardown, DestroyOnTheWorkerThreadBehindALargeWriteSendsTeardown) {
    RtspScriptServer server({.packetIntervalMs = 10});
    Session s(server.port(), kPath, kRTSPMediaVideo);
    startStreaming(s);
    constexpr int kFrames = 16;
    constexpr std::size_t kFrameLength = 65535;
    constexpr char kChannel = 100;  // one no medium uses: the peer counts these frames alone
    std::string frames;
    for (int i = 0; i < kFrames; ++i) {
        frames += {'$', kChannel, '\xFF', '\xFF'};
        frames.append(kFrameLength, '\0');
    }
    Latch destroyed;
    s.worker.post([&] {
        s.mode()->write(std::move(frames));
        s.destroy();
        destroyed.open();
    });
    ASSERT_TRUE(destroyed.wait(5s));
    EXPECT_TRUE(eventually([&] { return closedBy(server, 1); }, 10s));
    int whole = 0;
    for (const RtspScriptRecord& r : server.records()) {
        whole += r.connection == 1 && r.what == "FRAME" && r.number == kChannel ? 1 : 0;
    }
    EXPECT_EQ(whole, kFrames) << "the write on the socket was cut";
    EXPECT_TRUE(teardownBeforeClose(server, 1)) << "the connection closed without a TEARDOWN";
}

// A Worker that stops right after the mode was destroyed on it - in the same handler, so the
// task that would close the socket behind the TEARDOWN never runs - closes that socket on its way
// out: the peer sees the connection end, and nothing is left allocated (LeakSanitizer).
TEST(TCPModeTeardown, AWorkerThatStopsBehindTheTeardownClosesTheSocket) {
    RtspScriptServer server({.packetIntervalMs = 10});
    auto* worker = new QNTR::Worker(true);
    t_RTSPClientOption option;
    option.transport = eRTSPModeTCP;
    option.mediaMask = kRTSPMediaVideo;
    option.host = "127.0.0.1";
    option.rtspPort = server.port();
    option.requestPath = kPath;
    option.worker = worker;
    modetest::Recorder recorder;
    RTSPClient* client = nullptr;
    ASSERT_EQ(RTSPClient::create(&client), 0);
    ASSERT_EQ(client->setOptions(&option), 0);
    ASSERT_EQ(client->connect(option.requestPath.c_str(), &recorder, &modetest::Recorder::media,
                              [&](std::uint64_t c, std::uint64_t v, std::uint64_t e) { recorder.event(c, v, e); }),
              0);
    ASSERT_TRUE(recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout)) << "the PLAY reply never came";
    Latch destroyed;
    worker->post([&] {
        RTSPClient::destroy(client);
        client = nullptr;
        delete worker;  // from its own handler: nothing queued runs after this one
        destroyed.open();
    });
    ASSERT_TRUE(destroyed.wait(5s));
    EXPECT_TRUE(eventually([&] { return closedBy(server, 1); }, 5s)) << "the socket was left open";
#if defined(__SANITIZE_ADDRESS__)
    // The Worker's state goes on the thread it detached; once the peer saw the close, it is gone
    // or going, and the socket with it.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "something of the closed session leaked";
#endif
}

// --- Receiver reports on schedule ---

// This peer never sends a sender report: receiver reports still go out on the video RTCP
// channel, from the Worker's tick, at the RTCP interval.
TEST(TCPModeReports, GoOutWithoutSenderReports) {
    RtspScriptServer server({.packetIntervalMs = 10});
    Session s(server.port(), kPath, kRTSPMediaVideo);
    startStreaming(s);
    auto reports = [&] {
        int n = 0;
        for (const RtspScriptRecord& r : server.records()) {
            n += r.what == "FRAME" && r.number == 1 ? 1 : 0;
        }
        return n;
    };
    EXPECT_TRUE(eventually([&] { return reports() >= 1; }, 3s)) << "no receiver report without a sender report";
    EXPECT_EQ(s.recorder.count(eRTSPEventSenderReport), 0);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(reports(), 1) << "one report per interval";
    EXPECT_TRUE(s.recorder.stops().empty());
}

}  // namespace
