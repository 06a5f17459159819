// The Drox streamer against the fixture device: the WXM/1.0 dialogue as the device records it,
// media over HTTP and UDP with gaps and malformed packets, talk audio across the sequence wrap,
// refusals, and callbacks that arrive after their mode is gone.
#include "StreamerDrox.h"

#include "HTTPMode_drox.h"
#include "ISocket.h"
#include "PacketParser.h"
#include "SocketAsio.h"
#include "TalkMode_drox.h"
#include "UDPMode_drox.h"
#include "Worker.h"

#include "testpeers/DroxDevice.h"

#include "ForwardingSocket.h"
#include "StallingSockets.h"
#include "StreamerStatus.h"
#include "UdpDrops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QNTR {

class StreamerDroxTestAccess {
public:
    static Network::BaseMode_Drox* talk(StreamerDrox& s) {
        std::lock_guard lock(s.talkMutex_);
        return s.talk_.get();
    }
};

namespace Network {
class TalkModeDroxTestAccess {
public:
    static void setSequence(TalkMode_drox& mode, std::uint16_t sequence) {
        std::lock_guard lock(mode.sendMutex_);
        mode.sequence_ = sequence;
    }
    // Puts wrap(socket) in place of the upstream socket, on the Worker (which alone uses it once
    // talk has started and the pump sends nothing).
    static void wrapSocket(TalkMode_drox& mode, const std::function<ISocket*(ISocket*)>& wrap) {
        std::promise<void> done;
        mode.worker_->post([&] {
            mode.socket_ = wrap(mode.socket_);
            done.set_value();
        });
        done.get_future().wait();
    }
};
}  // namespace Network

}  // namespace QNTR

namespace {

using namespace std::chrono_literals;
using QNTR::Network::TalkMode_drox;

// One packet as the parser received it.
struct Packet {
    std::vector<std::uint8_t> bytes;
    std::uint32_t value = 0;
    bool sameRecord = false;
};

// A parser that keeps every packet and the application text it is given.
class RecordingParser : public QNTR::PacketParser {
public:
    int inputPacket(QNTR::t_streamermedia_buffer* record, std::uint8_t* packet, std::uint32_t value,
                    std::uint32_t kind) override {
        std::lock_guard lock(mutex_);
        Packet p;
        p.value = value;
        if (packet != nullptr && value >= 2) {
            const std::uint32_t field = (static_cast<std::uint32_t>(packet[0]) << 8) | packet[1];
            p.bytes.assign(packet, packet + std::min(field, value));
        }
        if (firstRecord_ == nullptr) {
            firstRecord_ = record;
        }
        p.sameRecord = record != nullptr && record == firstRecord_ && kind == 0;
        packets_.push_back(std::move(p));
        changed_.notify_all();
        return 0;
    }
    int setAppData(const char* text, std::uint32_t flags) override {
        std::lock_guard lock(mutex_);
        appData_ = text != nullptr ? text : "";
        appFlags_ = flags;
        return 0;
    }
    int getVideoFrameCount(std::int32_t* count) override {
        *count = 0;
        return 0;
    }
    int getAudioFrameCount(std::int32_t* count) override {
        *count = 0;
        return 0;
    }
    std::vector<Packet> packets() {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    std::string appData() {
        std::lock_guard lock(mutex_);
        return appData_;
    }
    bool waitForPackets(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return packets_.size() >= n; });
    }
    // Waits until a packet of that kind and sequence number has come.
    bool waitForPacket(std::uint32_t kind, std::uint32_t sequence, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const Packet& p : packets_) {
                if (p.bytes.size() >= 5 && static_cast<std::uint32_t>(p.bytes[4] >> 4) == kind &&
                    static_cast<std::uint32_t>(p.bytes[2] << 8 | p.bytes[3]) == sequence) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Packet> packets_;
    QNTR::t_streamermedia_buffer* firstRecord_ = nullptr;
    std::string appData_;
    std::uint32_t appFlags_ = 0;
};

using Events = testsupport::StatusRecorder;

constexpr std::uint32_t kEventTalkRefused = 15;
constexpr std::uint32_t kEventTalkStarted = 17;
constexpr std::uint32_t kEventTalkEnded = 18;
constexpr std::uint32_t kEventAudioMode = 12;
constexpr std::uint32_t kEventPrivilege = 16;
constexpr std::uint32_t kEventClosed = 3;

// A streamer of the fixture device, its parser and its events.
struct Rig {
    explicit Rig(const testpeers::DroxDevice& device, std::chrono::milliseconds tick = QNTR::Worker::kDefaultTickPeriod,
                 const std::string& user = "", const std::string& password = "")
        : worker(true, tick) {
        QNTR::t_StreamerCreateInfo info;
        info.size = QNTR::kStreamerCreateInfoSize;
        info.streamType = QNTR::eStreamer_Drox;
        info.host = "127.0.0.1";
        info.port = device.port();
        info.user = user;
        info.password = password;
        info.statusCallback = events.callback();
        info.worker = &worker;
        info.parser = &parser;
        QNTR::IStreamer* made = nullptr;
        EXPECT_EQ(QNTR::StreamerDrox_Create(&made, info), 0);
        streamer.reset(static_cast<QNTR::StreamerDrox*>(made));
        streamer->setDataCallback(
            [this](QNTR::t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value, std::uint32_t kind) {
                return parser.inputPacket(record, extra, value, kind);
            });
    }
    ~Rig() { streamer.reset(); }

    void connect(std::uint32_t transport, std::uint32_t mediaMode = 3) {
        QNTR::t_StreamerOption options;
        options.size = QNTR::kStreamerOptionSize;
        options.transport = transport;
        options.mediaMode = mediaMode;
        ASSERT_EQ(streamer->setOptions(options), 0);
        ASSERT_EQ(streamer->connect(), 0);
    }

    QNTR::Worker worker;
    RecordingParser parser;
    Events events;
    std::unique_ptr<QNTR::StreamerDrox> streamer;
};

// What the device says it sent: "STREAMED <tunnel> <sent> <dropped>".
int streamedCount(const testpeers::DroxDevice& device) {
    const auto lines = device.linesStarting("STREAMED ");
    if (lines.empty()) {
        return -1;
    }
    int tunnel = 0, sent = 0, dropped = 0;
    std::sscanf(lines.front().c_str(), "STREAMED %d %d %d", &tunnel, &sent, &dropped);
    return sent;
}

std::vector<std::string> messages(const testpeers::DroxDevice& device, const std::string& verb) {
    std::vector<std::string> out;
    for (const std::string& line : device.linesStarting("MSG ")) {
        const std::size_t text = line.find(' ', 4);
        if (text != std::string::npos && line.compare(text + 1, verb.size(), verb) == 0) {
            out.push_back(line.substr(text + 1));
        }
    }
    return out;
}

// The header lines of the first request whose line begins with the prefix.
std::vector<std::string> requestHeaders(const testpeers::DroxDevice& device, const std::string& prefix) {
    const auto lines = device.lines();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) {
            for (std::size_t j = i + 1; j < lines.size() && lines[j].rfind("HEADER ", 0) == 0; ++j) {
                out.push_back(lines[j].substr(7));
            }
            break;
        }
    }
    return out;
}

std::uint32_t field16(const std::vector<std::uint8_t>& p, std::size_t at) {
    return (static_cast<std::uint32_t>(p[at]) << 8) | p[at + 1];
}

// ---- Media ---------------------------------------------------------------------------------

struct TransportCase {
    const char* name;
    std::uint32_t transport;
    std::int32_t kind;
};

class DroxMedia : public ::testing::TestWithParam<TransportCase> {};

// 200 packets with gaps reach the parser in the device's order, the video gaps exactly where the
// device left packets out, each handed over whole with its own length.
TEST_P(DroxMedia, PacketsReachTheParserInOrderWithTheGaps) {
    testpeers::DroxDeviceOptions options;
    options.packets = 200;
    options.drop = {3, 50, 51, 120};
    testpeers::DroxDevice device(options);
    Rig rig(device);
    rig.connect(GetParam().transport);

    ASSERT_TRUE(device.waitForLines("STREAMED ", 1, 30s)) << device.lines().size();
    const int sent = streamedCount(device);
    ASSERT_GT(sent, 150);
    ASSERT_TRUE(rig.parser.waitForPackets(static_cast<std::size_t>(sent), 60s)) << rig.parser.packets().size();
    std::this_thread::sleep_for(100ms);
    const std::vector<Packet> packets = rig.parser.packets();
    ASSERT_EQ(packets.size(), static_cast<std::size_t>(sent));

    std::vector<std::uint32_t> video, audio;
    std::uint32_t videoBytes = 0;
    for (const Packet& p : packets) {
        ASSERT_GE(p.bytes.size(), 5u);
        EXPECT_EQ(field16(p.bytes, 0), p.value);
        EXPECT_EQ(p.bytes.size(), p.value);
        EXPECT_TRUE(p.sameRecord);
        const std::uint32_t kind = (p.bytes[4] >> 4) & 3;
        if (kind == 2) {
            video.push_back(field16(p.bytes, 2));
            videoBytes += p.value;
        } else {
            ASSERT_EQ(kind, 1u);
            audio.push_back(field16(p.bytes, 2));
        }
    }
    std::vector<std::uint32_t> expectedVideo;
    ASSERT_FALSE(video.empty());
    for (std::uint32_t s = 0; s <= video.back(); ++s) {
        if (s != 3 && s != 50 && s != 51 && s != 120) {
            expectedVideo.push_back(s);
        }
    }
    EXPECT_EQ(video, expectedVideo);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        ASSERT_EQ(audio[i], i);
    }
    EXPECT_GT(audio.size(), 20u);

    std::uint32_t countedVideo = 0, countedAudio = 0;
    ASSERT_EQ(rig.streamer->getTrafficCounters(&countedVideo, &countedAudio), 0);
    EXPECT_EQ(countedVideo, videoBytes);
    EXPECT_GT(countedAudio, 0u);
}

// The dialogue as the device saw it, and the events the streamer raised for it.
TEST_P(DroxMedia, DialogueAndEvents) {
    testpeers::DroxDeviceOptions options;
    options.packets = 20;
    testpeers::DroxDevice device(options);
    Rig rig(device);
    rig.connect(GetParam().transport);
    ASSERT_TRUE(rig.events.waitFor(QNTR::eOnAppData, 20s));
    ASSERT_TRUE(device.waitForLines("STREAMED ", 1, 20s));

    const std::string transport = GetParam().kind == QNTR::Network::kDroxKindUDP ? "UDP" : "HTTP";
    const auto setup = messages(device, "SETUP ");
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(setup[0],
              "SETUP WXM/1.0 \\r\\nCSeq: 1\\r\\nChDir: downstream\\r\\nChNo: avboth\\r\\nAccept: "
              "audio/g7221,audio/g729,audio/aac,video/jpeg,video/mp4v,\\r\\nTransport: " +
                  transport + "\\r\\n\\r\\n");
    const auto start = messages(device, "START_STREAM ");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0], "START_STREAM WXM/1.0 \\r\\nSession: 1001\\rCSeq: 3\\r\\nChDir: downstream\\r\\n\\r\\n");
    EXPECT_EQ(messages(device, "GET_LOCATION ").size(), 1u);

    // The SID is the whole token of the header line "SID : 70001".
    if (GetParam().kind == QNTR::Network::kDroxKindUDP) {
        EXPECT_EQ(device.linesStarting("UDP 1 video 70001").size(), 1u);
        EXPECT_EQ(device.linesStarting("UDP 1 audio 70001").size(), 1u);
    } else {
        const auto gets = device.linesStarting("REQUEST GET /cgi-bin/downstream.cgi");
        ASSERT_EQ(gets.size(), 1u);
        EXPECT_EQ(gets[0], "REQUEST GET /cgi-bin/downstream.cgi?SID=70001");
    }

    const auto connected = rig.events.with(QNTR::eOnConnected);
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].information.mediaFlags, 3u);
    EXPECT_EQ(connected[0].information.streamerValue, static_cast<std::uint32_t>(GetParam().kind));
    EXPECT_EQ(connected[0].information.videoCodec, 0u);  // h264 is no codec the SETUP reply names
    EXPECT_EQ(rig.events.count(QNTR::eOnStartStreamSent), 1);
    ASSERT_EQ(rig.events.with(kEventAudioMode).size(), 1u);
    EXPECT_EQ(rig.events.with(kEventAudioMode)[0].a, 1u);
    ASSERT_EQ(rig.events.with(kEventPrivilege).size(), 1u);
    EXPECT_EQ(rig.events.with(kEventPrivilege)[0].a, 3u);
    EXPECT_EQ(rig.events.with(QNTR::eOnAppData)[0].text, "Lobby east");
    EXPECT_EQ(rig.parser.appData(), "Lobby east");
    EXPECT_EQ(rig.events.count(QNTR::eOnStopped), 0);

    // A stop is reported once however often it is asked for.
    ASSERT_EQ(rig.streamer->disconnect(1), 0);
    ASSERT_EQ(rig.streamer->disconnect(1), 0);
    const auto stopped = rig.events.with(QNTR::eOnStopped);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].a, GetParam().kind == QNTR::Network::kDroxKindUDP ? 609u : 604u);
}

// Length fields 0, 4 and 65535 are refused; the stream goes on with the packets after them.
// Over HTTP a refused length drops the rest of the read it came in (the stream has no mark to
// find the next packet by); the device writes each malformed packet 30 ms apart from the others,
// but a reader held up that long on a loaded machine takes them in one read with the packets
// behind, so there the packets before them and the stream's last one must come, and every one
// that comes is whole. Datagrams never share a read: over UDP every packet sent comes, but for
// those the kernel itself dropped.
TEST_P(DroxMedia, MalformedPacketsAreRefusedCleanly) {
    testpeers::DroxDeviceOptions options;
    options.packets = 60;
    options.malformed = {0, 4, 65535};
    testpeers::DroxDevice device(options);
    Rig rig(device);
    rig.connect(GetParam().transport);
    ASSERT_TRUE(device.waitForLines("STREAMED ", 1, 30s));
    const int sent = streamedCount(device);
    ASSERT_EQ(sent, 60);
    // The stream's last packet: with an audio packet after every fifth video one, the sixty
    // packets end with the tenth audio packet (sequence 9).
    ASSERT_TRUE(rig.parser.waitForPacket(1, 9, 60s)) << rig.parser.packets().size();
    const auto packets = rig.parser.packets();
    if (GetParam().kind == QNTR::Network::kDroxKindUDP) {
        // Every datagram the kernel delivered comes; on a busy machine it may drop some itself
        // when the receiver is held off the CPU with its buffer full, and says so.
        const std::uint64_t kernelDrops = testsupport::udpDropsOfThisProcess();
        // (The kernel's count may also hold malformed datagrams, which never count as packets.)
        EXPECT_GE(packets.size() + kernelDrops, static_cast<std::size_t>(sent))
            << kernelDrops << " dropped by the kernel";
        EXPECT_LE(packets.size(), static_cast<std::size_t>(sent));
    } else {
        ASSERT_GE(packets.size(), 11u) << "the ten packets before the malformed ones and the last";
        EXPECT_LE(packets.size(), static_cast<std::size_t>(sent));
        for (std::size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(field16(packets[i].bytes, 2), i < 5 ? i : i == 5 ? 0u : i - 1) << "packet " << i;
        }
    }
    for (const Packet& p : packets) {
        ASSERT_GE(p.value, 5u);
        ASSERT_EQ(field16(p.bytes, 0), p.value);
    }
    EXPECT_EQ(rig.events.count(QNTR::eOnStopped), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, DroxMedia,
                         ::testing::Values(TransportCase{"HTTP", 0, QNTR::Network::kDroxKindHTTP},
                                           TransportCase{"UDP", 2, QNTR::Network::kDroxKindUDP}),
                         [](const auto& info) { return std::string(info.param.name); });

// "Talk Only" while both channels were asked for: a second SETUP for video only, event 13 (1).
TEST(DroxMediaSetup, TalkOnlyFallsBackToVideo) {
    testpeers::DroxDeviceOptions options;
    options.packets = 10;
    options.audioMode = "Talk Only";
    testpeers::DroxDevice device(options);
    Rig rig(device);
    rig.connect(0, 3);
    ASSERT_TRUE(rig.events.waitFor(QNTR::eOnConnected, 20s));
    const auto setup = messages(device, "SETUP ");
    ASSERT_EQ(setup.size(), 2u);
    EXPECT_NE(setup[1].find("ChNo: vonly"), std::string::npos);
    const auto change = rig.events.with(QNTR::eOnChangeMediaType);
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0].a, 1u);
    EXPECT_EQ(rig.events.with(QNTR::eOnConnected)[0].information.mediaFlags, 2u);
}

// A tunnel header without "SID : " stops the stream (615) with an error.
TEST(DroxMediaSetup, MissingSidStops) {
    testpeers::DroxDeviceOptions options;
    options.noSid = true;
    testpeers::DroxDevice device(options);
    Rig rig(device);
    rig.connect(0);
    ASSERT_TRUE(rig.events.waitFor(QNTR::eOnStopped, 20s));
    EXPECT_EQ(rig.events.count(QNTR::eOnOtherError), 1);
    EXPECT_EQ(rig.events.with(QNTR::eOnStopped)[0].a, 615u);
}

// A session line too long for the message area: START_STREAM is refused (613) instead of being
// sent broken, and the stop is reported once.
TEST(DroxMediaSetup, OverlongSessionLineRefusesStartStream) {
    testpeers::DroxDeviceOptions options;
    options.sessionLine = "Session: " + std::string(1500, '7');
    testpeers::DroxDevice device(options);
    Rig rig(device);
    rig.connect(0);
    ASSERT_TRUE(rig.events.waitFor(QNTR::eOnStopped, 20s));
    std::this_thread::sleep_for(300ms);
    const auto stopped = rig.events.with(QNTR::eOnStopped);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].a, 613u);
    EXPECT_TRUE(messages(device, "START_STREAM").empty());
    EXPECT_EQ(rig.events.count(QNTR::eOnStartStreamSent), 0);
    rig.streamer->disconnect(1);
    EXPECT_EQ(rig.events.count(QNTR::eOnStopped), 1);
}

// ---- The control tunnel --------------------------------------------------------------------

// A device that stops taking the control tunnel's bytes while it streams (every write on its
// connections is taken and never completes): the FORCE_INTRA and KEEP_ALIVE messages that wait
// stay within the tunnel's bound however many are asked for, and after the tunnel's stall
// time-out the stream stops once, with the POST half's code.
TEST(DroxControlTunnel, ADeviceThatTakesNoControlBytesKeepsTheBoundAndStopsOnce) {
    testpeers::DroxDeviceOptions options;
    options.packets = 20000;
    testpeers::DroxDevice device(options);
    testsupport::StallingSockets sockets;
    Rig rig(device, 20ms);  // keep-alive every 0.5 s
    rig.connect(0);
    ASSERT_TRUE(rig.events.waitFor(QNTR::eOnConnected, 20s));
    ASSERT_TRUE(rig.parser.waitForPackets(10, 20s));
    ASSERT_TRUE(device.waitForLines("MSG 1 GET_LOCATION", 1, 10s)) << "the dialogue is done before the stall";
    sockets.stallWrites();
    const auto stalledAt = std::chrono::steady_clock::now();

    constexpr int kAsked = 5000;
    for (int i = 0; i < kAsked; ++i) {
        ASSERT_EQ(rig.streamer->forceIFrame(), 0);
    }
    ASSERT_TRUE(rig.events.waitFor(QNTR::eOnStopped, 15s));
    const auto took = std::chrono::steady_clock::now() - stalledAt;
    std::this_thread::sleep_for(700ms);

    // Each message is one write on the POST body: the writes taken are the bytes that waited.
    const std::size_t framed = 2 + QNTR::Network::kDroxForceIntraText.size();
    EXPECT_GT(sockets.heldWrites(), 0);
    EXPECT_LE(static_cast<std::size_t>(sockets.heldWrites()) * framed,
              QNTR::Network::HTTP::kTunnelPostQueueLimit + 2 + QNTR::Network::kDroxKeepAliveText.size());
    EXPECT_LT(sockets.heldWrites(), kAsked) << "messages past the bound were refused";
    EXPECT_GE(took, std::chrono::seconds(QNTR::Network::HTTP::kTunnelPostStallSeconds) - 200ms);
    const auto stopped = rig.events.with(QNTR::eOnStopped);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].a, static_cast<std::uintptr_t>(QNTR::Network::kDroxStopPostFailed));
    rig.streamer->disconnect(1);
    EXPECT_EQ(rig.events.count(QNTR::eOnStopped), 1);
}

// ---- Late callbacks ------------------------------------------------------------------------

// A mode destroyed while its Worker still holds work for it: the work runs after the destructor
// and must find nothing (under ASan a use of the freed mode fails the test).
TEST(DroxLifetime, WorkQueuedForADestroyedModeIsIgnored) {
    QNTR::Worker worker(false, std::chrono::milliseconds(1));
    std::atomic<int> reports{0};
    for (const std::int32_t kind : {QNTR::Network::kDroxKindHTTP, QNTR::Network::kDroxKindUDP}) {
        auto info = std::make_unique<QNTR::Network::t_droxmode_info>();
        info->kind = kind;
        info->host = "127.0.0.1";
        info->port = 9;
        info->worker = &worker;
        auto status = [&reports](QNTR::Network::e_streamerdrox_status_code, std::uintptr_t, std::uintptr_t) {
            ++reports;
        };
        std::unique_ptr<QNTR::Network::BaseMode_Drox> mode;
        if (kind == QNTR::Network::kDroxKindHTTP) {
            mode = std::make_unique<QNTR::Network::HTTPMode_drox>(*info, nullptr, status);
        } else {
            mode = std::make_unique<QNTR::Network::UDPMode_drox>(*info, nullptr, status);
        }
        ASSERT_EQ(mode->connect(), 0);
        ASSERT_EQ(mode->forceIntra(), 0);
        mode.reset();
        info.reset();
        for (int i = 0; i < 20; ++i) {
            worker.poll();
            std::this_thread::sleep_for(2ms);
        }
    }
    EXPECT_EQ(reports.load(), 0);
}

// A streamer destroyed in the middle of a stream: nothing reaches the parser after the destructor
// returned, and the device's further packets and tunnel bytes touch nothing (ASan).
TEST(DroxLifetime, StreamerDestroyedWhileStreaming) {
    testpeers::DroxDeviceOptions options;
    options.packets = 3000;
    testpeers::DroxDevice device(options);
    Rig rig(device, 20ms);
    rig.connect(2);
    ASSERT_TRUE(rig.parser.waitForPackets(100, 20s));
    rig.streamer.reset();
    const std::size_t after = rig.parser.packets().size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(rig.parser.packets().size(), after);
}

// ---- Talk ----------------------------------------------------------------------------------

// A talk pump that sends up to `limit` frames of growing length through the streamer.
struct Pump {
    QNTR::StreamerDrox* streamer = nullptr;
    std::atomic<int> limit{0};  // raised by the test while the sender thread calls the pump
    std::atomic<int> sent{0};
    std::atomic<int> calls{0};

    QNTR::StreamerTalkPump function() {
        return [this](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) -> std::uint32_t {
            ++calls;
            const int n = sent.load();
            if (n >= limit) {
                return 0;
            }
            std::vector<std::uint8_t> frame(4 + 40 + static_cast<std::size_t>(n), static_cast<std::uint8_t>(n));
            const std::uint32_t length = 40 + static_cast<std::uint32_t>(n);
            frame[0] = 7;
            frame[1] = 0;
            frame[2] = static_cast<std::uint8_t>(length >> 8);
            frame[3] = static_cast<std::uint8_t>(length);
            if (streamer->sendTalkData({frame.data(), static_cast<std::uint32_t>(frame.size())}) == 0) {
                ++sent;
            }
            return 0;
        };
    }
};

QNTR::t_TalkBlock talkBlock() {
    QNTR::t_TalkBlock block{};
    std::strcpy(block.host, "127.0.0.1");
    return block;
}

// 100 frames become 100 well-framed packets on the upstream POST, numbered across the wrap
// (65,534 is followed by 0); the request line, headers and Basic credentials are the device's.
TEST(DroxTalk, HundredPacketsAcrossTheSequenceWrap) {
    testpeers::DroxDevice device;
    Rig rig(device, QNTR::Worker::kDefaultTickPeriod, "admin", "secret");
    Pump pump;
    pump.streamer = rig.streamer.get();
    pump.limit = 0;  // nothing until the sequence is placed before the wrap
    ASSERT_EQ(rig.streamer->startTalk(talkBlock(), pump.function(), 0), 0);
    auto* mode = static_cast<TalkMode_drox*>(QNTR::StreamerDroxTestAccess::talk(*rig.streamer));
    ASSERT_NE(mode, nullptr);
    ASSERT_TRUE(rig.events.waitFor(kEventTalkStarted, 20s));
    QNTR::Network::TalkModeDroxTestAccess::setSequence(*mode, 65484);

    // A frame longer than the packet area is refused, not cut or overrun.
    std::vector<std::uint8_t> huge(4 + 1992, 1);
    huge[2] = static_cast<std::uint8_t>(1992 >> 8);
    huge[3] = static_cast<std::uint8_t>(1992 & 0xFF);
    EXPECT_EQ(rig.streamer->sendTalkData({huge.data(), static_cast<std::uint32_t>(huge.size())}), -1);

    pump.limit = 100;
    ASSERT_TRUE(device.waitForLines("TALK ", 100, 20s)) << device.linesStarting("TALK ").size();
    std::this_thread::sleep_for(100ms);
    const auto packets = device.talkPackets();
    ASSERT_EQ(packets.size(), 100u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const int expected = static_cast<int>((65484 + i) % 65535);
        EXPECT_EQ(packets[i].sequence, expected) << i;
        EXPECT_EQ(packets[i].length, 40 + static_cast<int>(i)) << i;
        EXPECT_EQ(packets[i].type, 7);
        EXPECT_TRUE(packets[i].ok) << i;
    }
    EXPECT_EQ(packets[50].sequence, 65534);
    EXPECT_EQ(packets[51].sequence, 0);
    EXPECT_TRUE(device.linesStarting("TALKBAD").empty());

    const auto posts = device.linesStarting("REQUEST POST /cgi-bin/upstream.cgi");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0], "REQUEST POST /cgi-bin/upstream.cgi?SID=70001");
    const std::vector<std::string> upstream{"Content-Type: application/x-qntr-tunnelled",
                                            "User-Agent: asynchttp",
                                            "Host: 127.0.0.1:" + std::to_string(device.port()),
                                            "Authorization: Basic YWRtaW46c2VjcmV0",
                                            "Content-Length: 32767",
                                            "Cache-Control: no-cache"};
    EXPECT_EQ(requestHeaders(device, "REQUEST POST /cgi-bin/upstream.cgi?SID=70001"), upstream);
    const auto ack = messages(device, "SETUP_ACK ");
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0], "SETUP_ACK WXM/1.0 200 \\r\\nSession: 1001\\r\\r\\nCSeq: 2\\r\\nSubmit: audio/pcmu\\r\\n\\r\\n");
    const auto start = messages(device, "START_STREAM ");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_NE(start[0].find("ChDir: upstream"), std::string::npos);

    // The stop is reported once; a second stop closes again but reports no second end.
    ASSERT_EQ(rig.streamer->stopTalk(), 0);
    EXPECT_EQ(rig.events.count(kEventTalkEnded), 1);
    const int closed = rig.events.count(kEventClosed);
    ASSERT_EQ(rig.streamer->stopTalk(), 0);
    EXPECT_EQ(rig.events.count(kEventTalkEnded), 1);
    EXPECT_GT(rig.events.count(kEventClosed), closed);
    EXPECT_EQ(rig.streamer->sendTalkData({huge.data(), 8}), -1);
}

// "WXM/1.0 411" (one blank) is a refusal: the talk mode stops once, even though further tunnel
// messages (keep-alive replies) keep coming, and no upstream request is made.
TEST(DroxTalk, RefusalStopsTalkOnce) {
    testpeers::DroxDeviceOptions options;
    options.talkReply = "411 Busy";
    testpeers::DroxDevice device(options);
    Rig rig(device, 20ms);  // keep-alive every 0.5 s
    Pump pump;
    pump.streamer = rig.streamer.get();
    ASSERT_EQ(rig.streamer->startTalk(talkBlock(), pump.function(), 0), 0);
    ASSERT_TRUE(rig.events.waitFor(kEventTalkRefused, 20s));
    ASSERT_TRUE(device.waitForLines("MSG 1 KEEP_ALIVE", 2, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rig.events.count(kEventTalkRefused), 1);
    EXPECT_EQ(rig.events.count(kEventTalkStarted), 0);
    EXPECT_EQ(rig.events.count(kEventTalkEnded), 0);
    EXPECT_TRUE(device.linesStarting("REQUEST POST /cgi-bin/upstream.cgi").empty());
    EXPECT_EQ(messages(device, "KEEP_ALIVE ")[0], "KEEP_ALIVE WXM/1.0  \\r\\nRecReport: plf=8\\r\\n\\r\\n");
    ASSERT_EQ(rig.streamer->stopTalk(), 0);
    EXPECT_EQ(rig.events.count(kEventTalkEnded), 0);
    EXPECT_EQ(rig.events.count(kEventTalkRefused), 1);
}

// An upstream socket whose writes are taken and never complete: a device that reads no talk.
class StallingWriteSocket : public testsupport::ForwardingSocket {
public:
    using ForwardingSocket::ForwardingSocket;

    std::intptr_t asyncWrite(const void*, std::size_t, QNTR::SocketIoHandler handler, bool) override {
        held_.push_back(std::move(handler));  // never called
        return 0;
    }

private:
    std::vector<QNTR::SocketIoHandler> held_;
};

// A device that stops taking talk bytes: frames past the bound are refused, the queue stays
// under it, and after the time-out the talk ends with one status 25.
TEST(DroxTalk, ADeviceThatReadsNothingKeepsTheQueueBoundedAndEndsTalkOnce) {
    testpeers::DroxDevice device;
    Rig rig(device);
    Pump pump;
    pump.streamer = rig.streamer.get();
    ASSERT_EQ(rig.streamer->startTalk(talkBlock(), pump.function(), 0), 0);
    auto* mode = static_cast<TalkMode_drox*>(QNTR::StreamerDroxTestAccess::talk(*rig.streamer));
    ASSERT_NE(mode, nullptr);
    ASSERT_TRUE(rig.events.waitFor(kEventTalkStarted, 20s));
    QNTR::Network::TalkModeDroxTestAccess::wrapSocket(
        *mode, [](QNTR::ISocket* inner) -> QNTR::ISocket* { return new StallingWriteSocket(inner); });

    const auto start = std::chrono::steady_clock::now();
    pump.limit = 1000000;
    std::size_t most = 0;
    while (rig.events.count(kEventTalkEnded) == 0 && std::chrono::steady_clock::now() - start < 15s) {
        most = std::max(most, mode->queuedBytes());
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(rig.events.count(kEventTalkEnded), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    std::this_thread::sleep_for(500ms);

    EXPECT_LE(std::max(most, mode->queuedBytes()), QNTR::Network::kDroxTalkQueueBound);
    EXPECT_GT(pump.sent.load(), 0);
    EXPECT_GT(mode->dropped(), 0u) << "frames past the bound were refused";
    EXPECT_GE(took, std::chrono::seconds(QNTR::Network::kDroxTalkTimeoutSeconds) - 1s);
    EXPECT_TRUE(device.linesStarting("TALK ").empty());
    ASSERT_EQ(rig.streamer->stopTalk(), 0);
    EXPECT_EQ(rig.events.count(kEventTalkEnded), 1);
}

// A talk source with nothing to send does not spin the sender thread.
TEST(DroxTalk, IdleSenderWaits) {
    testpeers::DroxDevice device;
    Rig rig(device);
    Pump pump;
    pump.streamer = rig.streamer.get();
    ASSERT_EQ(rig.streamer->startTalk(talkBlock(), pump.function(), 0), 0);
    ASSERT_TRUE(rig.events.waitFor(kEventTalkStarted, 20s));
    const int before = pump.calls.load();
    std::this_thread::sleep_for(300ms);
    const int calls = pump.calls.load() - before;
    EXPECT_GT(calls, 0);
    EXPECT_LT(calls, 300);  // a busy loop makes millions of calls
    ASSERT_EQ(rig.streamer->stopTalk(), 0);
    const int stopped = pump.calls.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pump.calls.load(), stopped);
}

}  // namespace
