// The RTSP streamer against GStreamer's RTSP server, through a relay that records what the
// client sends: the stream is reported once with its codecs, the parser gets the payload map
// and the SDP before the packets in order, a missing audio track changes the media type, an
// orderly disconnect (and destruction right after it) puts TEARDOWN on the wire, Scale is PAUSE
// then PLAY, a wrong Digest password is one authentication failure, and the user's disconnect of a
// server type ends the session with TEARDOWN too (against GStreamer's server and VLC).
#include "StreamerQNTRRTSP.h"

#include "RecordingRelay.h"
#include "StreamerTestSupport.h"
#include "TCPMode.h"
#include "UDPMode.h"
#include "UDPPortLock.h"
#include "Worker.h"
#include "testpeers/RtspServerSuite.h"
#include "testpeers/VlcPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace streamer_test;
using QNTR::StreamerQNTRRTSP;
using QNTR::StreamerQNTRRTSPTestAccess;
namespace rtsp = QNTR::Network::RTSP;

constexpr auto kStartTimeout = 20s;
constexpr int kH264Type = 96;
constexpr int kPcmuType = 0;
constexpr std::uint32_t kH264MediaType = 8;
// The option record's transports.
constexpr std::uint32_t kTCP = 1;
constexpr std::uint32_t kUDP = 2;

// One streamer session on its own Worker, through a recording relay to the suite's server.
struct Session {
    QNTR::Worker worker{true};
    StatusRecorder status;
    RecordingParser parser;
    RecordingRelay relay;
    std::unique_ptr<StreamerQNTRRTSP> streamer;

    Session(const testpeers::RtspServer& server, const std::string& path, std::uint32_t mask,
            const std::string& password = "", std::uint32_t transport = kTCP)
        : Session(server.port(), path, mask, server.options().user, password, transport) {}
    Session(std::uint16_t port, const std::string& path, std::uint32_t mask, const std::string& user,
            const std::string& password, std::uint32_t transport)
        : relay(port) {
        QNTR::IStreamer* out = nullptr;
        EXPECT_EQ(QNTR::StreamerQNTRRTSP_Create(&out, createInfo(&worker, status, user, password)), 0);
        streamer.reset(static_cast<StreamerQNTRRTSP*>(out));
        EXPECT_EQ(streamer->setOptions(streamOptions(relay.port(), path, mask, transport)), 0);
        EXPECT_EQ(streamer->setPacketParser(&parser), 0);
    }
    ~Session() { streamer.reset(); }  // before the parser and the Worker it uses

    // Connects and waits for the first packet (event 0).
    void play() {
        ASSERT_EQ(streamer->connect(), 0);
        ASSERT_TRUE(status.waitFor(QNTR::eOnConnected, kStartTimeout)) << "no packet came";
    }
    std::vector<int> packetTypes() {
        std::vector<int> types;
        for (const ParserPacket& p : parser.packets()) {
            types.push_back(p.bytes.size() >= 2 ? (p.bytes[1] & 0x7F) : -1);
        }
        return types;
    }
};

class StreamerPlain : public testpeers::RtspServerSuite {};

TEST_F(StreamerPlain, VideoIsReportedOnceAndReachesTheParserInOrderAfterItsDescription) {
    Session s(server(), "/h264", rtsp::kRTSPMediaVideo);
    s.play();
    ASSERT_TRUE(s.parser.waitForPackets(50, 10s));
    s.streamer->disconnect(QNTR::kStreamerDisconnectUser);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 10s));

    const auto connected = s.status.only({QNTR::eOnConnected});
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].information.mediaFlags, 2u);
    EXPECT_EQ(connected[0].information.streamerValue, 1u) << "TCP";
    EXPECT_EQ(connected[0].information.videoCodec, kH264MediaType);
    EXPECT_EQ(connected[0].information.extraValue, 0u) << "no metadata codec";
    EXPECT_EQ(connected[0].thread, s.worker.runThread());

    // The description comes first: the SDP event before the stream event, and the parser's map and
    // SDP before its first packet.
    const auto events = s.status.events();
    const auto sdpEvent = std::find_if(events.begin(), events.end(), [](auto& e) { return e.code == 51; });
    const auto firstConnected = std::find_if(events.begin(), events.end(), [](auto& e) { return e.code == 0; });
    ASSERT_NE(sdpEvent, events.end());
    EXPECT_LT(sdpEvent, firstConnected);
    EXPECT_NE(sdpEvent->text.find("m=video"), std::string::npos);
    const auto order = s.parser.order();
    const auto firstPacket = std::find(order.begin(), order.end(), -1);
    const auto mapAt = std::find(order.begin(), order.end(), static_cast<int>(QNTR::kJaskOptionPayloadMap));
    const auto sdpAt = std::find(order.begin(), order.end(), static_cast<int>(QNTR::kJaskOptionSDP));
    EXPECT_LT(mapAt, firstPacket);
    EXPECT_LT(sdpAt, firstPacket);
    for (const ParserOption& o : s.parser.options()) {
        if (o.type == QNTR::kJaskOptionPayloadMap) {
            ASSERT_EQ(o.map.count(kH264Type), 1u);
            EXPECT_EQ(o.map.find(kH264Type)->second, (QNTR::t_JaskPayloadEntry{QNTR::eJaskMedia_Video, "H264"}));
        }
        if (o.type == QNTR::kJaskOptionVideoClockRate) {
            EXPECT_EQ(o.pointer, 90000u);
        }
    }

    // TCP loses nothing: each packet's sequence number follows the one before.
    const auto packets = s.parser.packets();
    for (std::size_t i = 1; i < packets.size(); ++i) {
        ASSERT_TRUE(packets[i].recordConsistent);
        const int before = (packets[i - 1].bytes[2] << 8) | packets[i - 1].bytes[3];
        const int now = (packets[i].bytes[2] << 8) | packets[i].bytes[3];
        ASSERT_EQ(now, (before + 1) & 0xFFFF) << "packet " << i;
    }
    const auto types = s.packetTypes();
    EXPECT_EQ(std::count(types.begin(), types.end(), kPcmuType), 0);
    EXPECT_GT(s.status.count(QNTR::eOnMediaReceived), 0);
}

TEST_F(StreamerPlain, VideoAndAudioBothReachTheParser) {
    Session s(server(), "/h264pcmu", rtsp::kRTSPMediaVideo | rtsp::kRTSPMediaAudio);
    s.play();
    std::this_thread::sleep_for(1500ms);
    const auto connected = s.status.only({QNTR::eOnConnected});
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].information.mediaFlags, 3u);
    EXPECT_EQ(connected[0].information.videoCodec, kH264MediaType);
    EXPECT_EQ(static_cast<std::int32_t>(connected[0].information.audioCodec),
              StreamerQNTRRTSPTestAccess::option(*s.streamer).audioCodec);
    const auto types = s.packetTypes();
    EXPECT_GT(std::count(types.begin(), types.end(), kH264Type), 10);
    EXPECT_GT(std::count(types.begin(), types.end(), kPcmuType), 25) << "50 PCMU packets a second";
    EXPECT_TRUE(s.status.endings().empty());
    EXPECT_EQ(s.status.count(QNTR::eOnChangeMediaType), 0);
}

TEST_F(StreamerPlain, MissingAudioTrackChangesTheMediaTypeToVideo) {
    Session s(server(), "/h264", rtsp::kRTSPMediaVideo | rtsp::kRTSPMediaAudio);
    s.play();
    const auto changes = s.status.only({QNTR::eOnChangeMediaType});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].a, 2u);
    const auto connected = s.status.only({QNTR::eOnConnected});
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].information.mediaFlags, 2u) << "the stream is reported with what is left";
    EXPECT_TRUE(s.status.endings().empty());
}

TEST_F(StreamerPlain, OrderlyDisconnectSendsTeardownWhoseReplyIsTheOneStop) {
    Session s(server(), "/h264", rtsp::kRTSPMediaVideo);
    s.play();
    EXPECT_EQ(s.streamer->disconnect(QNTR::kStreamerDisconnectUser), 0);
    // A second disconnect (a time-out, which would close at once) must not cut the orderly end.
    EXPECT_EQ(s.streamer->disconnect(QNTR::kStreamerDisconnectTimeOut), 0);
    EXPECT_NE(s.relay.waitFor("TEARDOWN rtsp://", 5s), std::string::npos);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 10s)) << "the TEARDOWN reply ends the session";
    std::this_thread::sleep_for(300ms);
    const auto endings = s.status.endings();
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0], ev(QNTR::eOnStopped, rtsp::kTCPStopEnded));
}

// The connection's usual end: disconnect and destroy at once, or only destroy.
TEST_F(StreamerPlain, TeardownGoesOutWhenTheStreamerIsDestroyedRightAway) {
    for (bool disconnectFirst : {true, false}) {
        SCOPED_TRACE(disconnectFirst ? "disconnect, then destroy" : "destroy only");
        Session s(server(), "/h264", rtsp::kRTSPMediaVideo);
        s.play();
        if (disconnectFirst) {
            s.streamer->disconnect(QNTR::kStreamerDisconnectUser);
        }
        s.streamer.reset();
        EXPECT_NE(s.relay.waitFor("TEARDOWN rtsp://", 3s), std::string::npos) << s.relay.sent().substr(0, 2000);
    }
}

// The connection disconnects a "Darwin" or "MJPEG" server type with a reason of its own; the user
// asked for that disconnect too, so the server hears TEARDOWN rather than sending on until its
// session time-out. Over TCP and UDP, each ended by the TEARDOWN's reply.
TEST_F(StreamerPlain, UserDisconnectOfAServerTypeSendsTeardown) {
    struct Case {
        const char* name;
        std::uint32_t transport;
        std::int32_t stopCode;
    };
    for (const Case& c : {Case{"TCP", kTCP, rtsp::kTCPStopEnded}, Case{"UDP", kUDP, rtsp::kUDPStopNormal}}) {
        SCOPED_TRACE(c.name);
        udptest::UDPPortLock lock;
        Session s(server(), "/h264", rtsp::kRTSPMediaVideo, "", c.transport);
        s.play();
        EXPECT_EQ(s.streamer->disconnect(QNTR::kStreamerDisconnectUserServer), 0);
        EXPECT_NE(s.relay.waitFor("TEARDOWN rtsp://", 5s), std::string::npos) << s.relay.sent().substr(0, 2000);
        ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 10s));
        std::this_thread::sleep_for(300ms);
        const auto endings = s.status.endings();
        ASSERT_EQ(endings.size(), 1u);
        EXPECT_EQ(endings[0], ev(QNTR::eOnStopped, c.stopCode));
    }
}

// A time-out and the faults still close at once, without a request to the server.
TEST_F(StreamerPlain, StopsForFaultsSendNoTeardown) {
    for (int reason : {QNTR::kStreamerDisconnectTimeOut, QNTR::kStreamerDisconnectQueueOverflow,
                       QNTR::kStreamerDisconnectOutOfMemory}) {
        SCOPED_TRACE(reason);
        Session s(server(), "/h264", rtsp::kRTSPMediaVideo);
        s.play();
        EXPECT_EQ(s.streamer->disconnect(reason), 0);
        ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 5s)) << "reported at once";
        s.streamer.reset();  // the mode is gone: nothing more can be written
        EXPECT_EQ(s.relay.sent().find("TEARDOWN"), std::string::npos);
    }
}

// VLC (UDP only) behind the relay: the user's disconnect of a server type puts TEARDOWN on the wire
// and VLC's reply ends the session.
TEST(StreamerVlc, UserDisconnectOfAServerTypeSendsTeardown) {
    std::unique_ptr<testpeers::VlcPeer> vlc;
    try {
        vlc = std::make_unique<testpeers::VlcPeer>(testpeers::VlcPeerOptions{.clip = "h264-pcmu"});
    } catch (const std::exception& e) {
        GTEST_FAIL() << "VLC did not start: " << e.what();
    }
    udptest::UDPPortLock lock;
    Session s(vlc->port(), testpeers::VlcPeer::path(), rtsp::kRTSPMediaVideo | rtsp::kRTSPMediaAudio, "", "", kUDP);
    s.play();
    ASSERT_TRUE(s.parser.waitForPackets(50, 10s));
    EXPECT_TRUE(s.status.endings().empty());
    EXPECT_EQ(s.streamer->disconnect(QNTR::kStreamerDisconnectUserServer), 0);
    EXPECT_NE(s.relay.waitFor("TEARDOWN rtsp://", 5s), std::string::npos) << s.relay.sent().substr(0, 2000);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 10s)) << "VLC answers the TEARDOWN";
    const auto endings = s.status.endings();
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0], ev(QNTR::eOnStopped, rtsp::kUDPStopNormal));
}

// GStreamer's server seeks its live pipeline for a Scale and stops serving other clients for a
// while: this test gets a server of its own.
class StreamerScale : public testpeers::RtspServerSuite {};

TEST_F(StreamerScale, ScaleSendsPauseThenPlayWithTheScale) {
    Session s(server(), "/h264", rtsp::kRTSPMediaVideo);
    s.play();
    const std::size_t playAt = s.relay.waitFor("PLAY rtsp://", 1s);
    ASSERT_NE(playAt, std::string::npos);
    EXPECT_EQ(s.streamer->setScale(2.0f), 0);
    const std::size_t pauseAt = s.relay.waitFor("PAUSE rtsp://", 5s, playAt + 1);
    ASSERT_NE(pauseAt, std::string::npos);
    const std::size_t secondPlay = s.relay.waitFor("PLAY rtsp://", 5s, pauseAt);
    ASSERT_NE(secondPlay, std::string::npos) << "PLAY follows the PAUSE";
    const std::string sent = s.relay.sent();
    const std::string request = sent.substr(secondPlay, sent.find("\r\n\r\n", secondPlay) + 4 - secondPlay);
    EXPECT_NE(request.find("\r\nScale: 2\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("Range:"), std::string::npos) << request;
}

TEST_F(StreamerPlain, ActionsAndGettersUseTheSession) {
    Session s(server(), "/h264", rtsp::kRTSPMediaVideo);
    s.play();
    QNTR::t_StreamerSocketInfo info{};
    EXPECT_EQ(s.streamer->getSocketInfo(&info), 0);
    EXPECT_EQ(info.kind, 1u);
    EXPECT_GE(info.handle, 0);
    EXPECT_EQ(s.streamer->forceIFrame(), 0);
    EXPECT_NE(s.relay.waitFor("Supported: force-i-frame", 5s), std::string::npos);
    EXPECT_EQ(s.streamer->setFrameRate(3), 0);
    EXPECT_NE(s.relay.waitFor("Supported: markframelevel", 5s), std::string::npos);
    EXPECT_EQ(s.streamer->pause(), 0);
    const std::size_t pauseAt = s.relay.waitFor("PAUSE rtsp://", 5s);
    ASSERT_NE(pauseAt, std::string::npos);
    EXPECT_EQ(s.streamer->resume(), 0);
    EXPECT_NE(s.relay.waitFor("PLAY rtsp://", 5s, pauseAt), std::string::npos);
    std::this_thread::sleep_for(1s);
    const std::size_t before = s.parser.packets().size();
    std::this_thread::sleep_for(1s);
    EXPECT_GT(s.parser.packets().size(), before) << "the stream goes on after the actions";
    EXPECT_TRUE(s.status.endings().empty());
}

class StreamerDigest : public testpeers::RtspServerSuite {
protected:
    static void SetUpTestSuite() { startServer({.auth = testpeers::RtspAuth::digest}); }
};

TEST_F(StreamerDigest, RightPasswordStreams) {
    Session s(server(), "/h264", rtsp::kRTSPMediaVideo, server().options().password);
    s.play();
    EXPECT_TRUE(s.parser.waitForPackets(10, 5s));
    EXPECT_TRUE(s.status.endings().empty());
}

TEST_F(StreamerDigest, WrongPasswordIsOneAuthenticationFailure) {
    Session s(server(), "/h264", rtsp::kRTSPMediaVideo, "wrong");
    ASSERT_EQ(s.streamer->connect(), 0);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnAuthFailed, kStartTimeout));
    std::this_thread::sleep_for(300ms);
    // The connection closes the attempt on the authentication failure itself.
    const auto endings = s.status.endings();
    ASSERT_EQ(endings.size(), 1u);
    EXPECT_EQ(endings[0], ev(QNTR::eOnAuthFailed, rtsp::kTCPStopAuthFailed));
    EXPECT_EQ(s.status.count(QNTR::eOnConnected), 0);
    EXPECT_TRUE(s.parser.packets().empty());
    // The connection's stop after the failure reports nothing more.
    EXPECT_EQ(s.streamer->disconnect(QNTR::kStreamerDisconnectUser), 0);
    s.streamer.reset();
    EXPECT_EQ(s.status.endings().size(), 1u);
}

}  // namespace
