// The Velk streamer against the fixture device (testpeers/velk_device.py): the media paths (UDP,
// TCP, TCP in pieces, the re-probe over TCP, the HTTP fall-back in its three ways), the control
// messages on the wire (order, keep-alives, force-intra, short writes finished), malformed
// control and media input, and the failure paths that end in one stop.
#include "VelkTestSupport.h"

#include "ForwardingSocket.h"

#include "ControlChannel.h"
#include "ControlSocket.h"
#include "SocketAsio.h"
#include "StreamerVelk.h"
#include "testpeers/AvDecodeCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velk_test;
using namespace std::chrono_literals;
using QNTR::IStreamer;

// Registered during static initialisation, so GoogleTest sets the zone up before the first test
// runs. The expected seconds depend on it, because decodeTime goes through mktime. GoogleTest
// takes ownership of the object.
const ::testing::Environment* const kZone = ::testing::AddGlobalTestEnvironment(new PinnedTimeZone);

// These numbers go into the transport option, and the connected event is expected to report the
// path really used in streamerValue. The two can differ, as when a UDP session is moved to TCP by
// the channel reply.
constexpr std::uint32_t kTransportHTTP = 0;
constexpr std::uint32_t kTransportTCP = 1;
constexpr std::uint32_t kTransportUDP = 2;
// The number of pictures expectWholePictures demands. The audio checks build on it too, with two
// audio packets for each picture, so a device run with another frame count cannot use those
// helpers.
constexpr int kFrames = 50;
// 2010-05-01 10:30:00 (UTC, the pinned zone).
constexpr std::uint32_t kBaseSeconds = 1272709800;
// The page's RemoteID 305419896 and the accept reply's ID 0x0A0B0C0D, as sent.
const std::string kPageId = "78563412";
// The two IDs differ on purpose of the checks: the connect request must carry the page's ID, while
// the probes, the start request and the keep-alives must carry the one from the accept reply. A
// mix-up therefore shows in the device's log.
const std::string kAcceptId = "0d0c0b0a";

// One streamer on its own Worker, feeding a recording parser.
struct Session {
    // Options and parser are both in place when the constructor returns, so a test only has to
    // call connect. The parser goes in through its slot and not through the creation record, and a
    // test that needs its own socket factory sets it between construction and connect.
    explicit Session(std::uint16_t port, std::uint32_t transport, const std::string& path = "/video.velk")
        : worker(true) {
        QNTR::t_StreamerCreateInfo info;
        info.size = QNTR::kStreamerCreateInfoSize;
        info.streamType = QNTR::eStreamer_Velk;
        info.host = "127.0.0.1";
        info.port = port;
        info.statusCallback = status.callback();
        info.worker = &worker;
        IStreamer* s = nullptr;
        EXPECT_EQ(QNTR::StreamerVelk_Create(&s, info), 0);
        streamer.reset(s);
        QNTR::t_StreamerOption o;
        o.size = QNTR::kStreamerOptionSize;
        o.transport = transport;
        o.mediaPath = path;
        EXPECT_EQ(streamer->setOptions(o), 0);
        EXPECT_EQ(streamer->setPacketParser(&parser), 0);
    }
    // The streamer goes first, while the Worker, the parser and the status recorder it was given
    // still exist. Its place as the last member keeps the same order, so a new member that the
    // streamer uses belongs above it.
    ~Session() { streamer.reset(); }

    // The cast holds because StreamerVelk_Create builds nothing but a StreamerVelk. It must not be
    // called after a test has reset the streamer.
    QNTR::ControlChannel* channel() { return static_cast<QNTR::StreamerVelk*>(streamer.get())->channel(); }

    QNTR::Worker worker;
    RecordingParser parser;
    StatusRecorder status;
    std::unique_ptr<IStreamer> streamer;
};

// Waits until the device has sent its stream and the parser has every video byte of it.
void waitForStream(VelkDevice& device, Session& s, std::size_t expected) {
    // A fatal assertion in a helper returns only from the helper, so the calling test goes on and
    // its later checks may fail as well.
    ASSERT_TRUE(device.waitForLines("STREAM", 1, 20s)) << device.log() << device.errors();
    const auto end = std::chrono::steady_clock::now() + 5s;
    // The device's line says the bytes were sent, not that the parser has them, so the size is
    // polled for up to five seconds. Running out of time is no failure here; the size comparison
    // in expectWholePictures reports the shortfall.
    while (s.parser.streamSize(2) < expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
}

// The stream the parser got is the device's, byte for byte, and its pictures decode with their
// Velk headers dated and counted as the device wrote them.
void expectWholePictures(const std::vector<std::uint8_t>& received, const std::vector<std::uint8_t>& sent) {
    // Checked first because two empty streams would compare as equal and hide a device that sent
    // nothing.
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the stream differs from what the device sent";
    const std::vector<std::vector<std::uint8_t>> pictures = splitPictures(received);
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
    testpeers::AvDecodeCheck check(testpeers::AvDecodeCheck::Codec::H263);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        PictureHeader h;
        const std::vector<std::uint8_t> h263 = h263Picture(pictures[i], &h);
        ASSERT_FALSE(h263.empty()) << "picture " << i;
        EXPECT_EQ(h.year, 2010u);
        EXPECT_EQ(h.month, 5u);
        EXPECT_EQ(h.day, 1u);
        EXPECT_EQ(h.hour, 10u);
        EXPECT_EQ(h.minute, 30u);
        // The counter equals the picture's index, so a lost, repeated or reordered picture shows
        // here even when the decoder accepts it.
        EXPECT_EQ(h.counter, i);
        // The input bit changes every 10 pictures and the output bit every 25. Picture 12 has
        // input 1 and output 0, picture 30 has input 1 and output 1, and picture 40 has input 0
        // and output 1.
        EXPECT_EQ(h.digitalInput, (i / 10) % 2);
        EXPECT_EQ(h.digitalOutput, (i / 25) % 2);
        EXPECT_EQ(h.text, "VELK" + std::to_string(i));
        EXPECT_TRUE(check.decode(h263.data(), h263.size())) << "picture " << i << ": " << check.firstError();
    }
    EXPECT_TRUE(check.flush());
    EXPECT_EQ(check.pictures(), kFrames);
    EXPECT_EQ(check.errors(), 0) << check.firstError();
    // 352 by 288 is the CIF picture size of H.263.
    EXPECT_EQ(check.width(), 352);
    EXPECT_EQ(check.height(), 288);
}

// The media sockets' records: the header before the payload, the packet information in the
// view, numbers counted per channel.
void expectPacketRecords(Session& s, std::uint16_t firstAudio, std::size_t audioPayload) {
    // firstAudio is the number of the first audio packet expected at the parser, 0 over UDP and 10
    // over TCP. audioPayload is the payload size without the 8-byte header, and it also selects
    // which audio pattern is checked below.
    const std::vector<Input> video = s.parser.inputs(2);
    ASSERT_FALSE(video.empty());
    for (std::size_t i = 0; i < video.size(); ++i) {
        ASSERT_TRUE(video[i].haveView);
        EXPECT_TRUE(video[i].consistent) << "video packet " << i;
        EXPECT_EQ(video[i].sequence, i);
        // Marker and milliseconds are worked out again from the raw header byte. A byte of 0x8A
        // has the top bit set and 10 in the low seven bits, so it means marker 1 and 100
        // milliseconds.
        EXPECT_EQ(video[i].marker, video[i].header[0] >> 7);
        EXPECT_EQ(video[i].milliseconds, (video[i].header[0] & 0x7Fu) * 10);
        // The packed date ends at the minute, so the second from header byte 1 is added to the
        // base. This holds only while the stream's dates stay inside the minute 10:30.
        EXPECT_EQ(video[i].seconds, kBaseSeconds + (video[i].header[1] & 63u));
    }
    // Header bytes 2 to 5 hold the packed date. 0x7D and the upper half of 0xA5 make 0x7DA, the
    // year 2010, and the remaining bits give May 1, 10:30.
    EXPECT_EQ(std::vector<std::uint8_t>(video[0].header.begin() + 2, video[0].header.begin() + 6),
              (std::vector<std::uint8_t>{0x7D, 0xA5, 0x0A, 0x9E}));
    EXPECT_EQ(video[0].marker, 1) << "the first picture is intra";

    const std::vector<Input> audio = s.parser.inputs(1);
    // Two audio packets belong to each of the 50 pictures, so 100 are expected over UDP and 90
    // over TCP, where numbers 0 to 9 are missing.
    ASSERT_EQ(audio.size(), 2u * kFrames - firstAudio);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const std::uint16_t number = static_cast<std::uint16_t>(firstAudio + i);
        EXPECT_TRUE(audio[i].consistent);
        EXPECT_EQ(audio[i].sequence, number);
        EXPECT_EQ(audio[i].marker, 1);
        ASSERT_EQ(audio[i].payload.size(), audioPayload);
        // A 60-byte payload counts upwards from the packet's number, so packet 7 starts with 7 and
        // ends with 66. That ties each payload to its header. The other payload has fixed bytes at
        // positions 0 and 11 and cannot show a swap of two packets.
        if (audioPayload == 60) {
            EXPECT_EQ(audio[i].payload[0], static_cast<std::uint8_t>(number));
            EXPECT_EQ(audio[i].payload[59], static_cast<std::uint8_t>(number + 59));
        } else {
            EXPECT_EQ(audio[i].payload[0], 1);
            EXPECT_EQ(audio[i].payload[11], 2);
        }
    }
}

// The flags are 3 on the socket paths, which carry video and audio, while the HTTP test expects 2
// for video alone. The transport is the one in use at the end of the negotiation, not the one
// asked for.
void expectConnectedOnce(Session& s, std::uint32_t flags, std::uint32_t transport, std::uint32_t video,
                         std::uint32_t audio) {
    // All connected events are collected before one is looked at, so a second report fails the
    // size check instead of going unnoticed.
    std::vector<Event> connected;
    for (const Event& e : s.status.events()) {
        if (e.code == QNTR::eOnConnected) {
            connected.push_back(e);
        }
    }
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].information.mediaFlags, flags);
    EXPECT_EQ(connected[0].information.streamerValue, transport);
    EXPECT_EQ(connected[0].information.videoCodec, video);
    EXPECT_EQ(connected[0].information.audioCodec, audio);
}

// --- media paths ---

TEST(VelkMedia, UdpPicturesAndG7221PacketsReachTheParserWhole) {
    VelkDevice device({"--fps", "50"});
    Session s(device.port(), kTransportUDP);
    ASSERT_EQ(s.streamer->connect(), 0);
    const std::vector<std::uint8_t> sent = device.stream();
    waitForStream(device, s, sent.size());
    expectWholePictures(s.parser.stream(2), sent);
    expectPacketRecords(s, 0, 60);
    expectConnectedOnce(s, 3, 2, QNTR::kVelkVideoH263, QNTR::kVelkAudioG7221);
    EXPECT_EQ(s.status.count(QNTR::eOnStopped), 0);
    // The interface calls these outputs received and sent, but for this streamer the first holds
    // the video bytes and the second the audio bytes.
    std::uint32_t video = 0;
    std::uint32_t audio = 0;
    ASSERT_EQ(s.streamer->getTrafficCounters(&video, &audio), 0);
    // The counters include the 8-byte header of each packet, which the parser's stream leaves out.
    // For audio that makes 100 packets of 68 bytes, 6,800 in all.
    EXPECT_EQ(video, sent.size() + 8 * s.parser.inputs(2).size());
    EXPECT_EQ(audio, 2u * kFrames * (60 + 8));
    ASSERT_EQ(s.streamer->getTrafficCounters(&video, &audio), 0);
    EXPECT_EQ(video, 0u) << "read and reset";
}

TEST(VelkMedia, TcpDropsTheFirstTenAudioPacketsAndKeepsTheFraming) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "every packet written in pieces" : "one write per packet");
        std::vector<std::string> args{"--fps", "50", "--audio", "g729a"};
        // TCP keeps no packet boundaries, so with the split a length, header or payload may arrive
        // over several reads. The expectations are the same for both rounds, because the pieces
        // must make no difference to the parser.
        if (split) {
            args.push_back("--tcp-split");
        }
        VelkDevice device(args);
        Session s(device.port(), kTransportTCP);
        ASSERT_EQ(s.streamer->connect(), 0);
        const std::vector<std::uint8_t> sent = device.stream();
        waitForStream(device, s, sent.size());
        expectWholePictures(s.parser.stream(2), sent);
        // Audio starts at number 10 because the first ten packets are dropped, and each G.729A
        // payload is 14 bytes. The video must still be complete, which shows that the dropping is
        // confined to the audio connection.
        expectPacketRecords(s, 10, 14);
        expectConnectedOnce(s, 3, 1, QNTR::kVelkVideoH263, QNTR::kVelkAudioG729A);
        // One probe for the audio channel and one for the video channel.
        EXPECT_EQ(device.lines("PROBE tcp").size(), 2u);
        EXPECT_EQ(s.status.count(QNTR::eOnStopped), 0);
    }
}

TEST(VelkMedia, ChannelReply4ProbesAgainOverTcp) {
    // The device answers the first pair of probes with 4, use TCP, and the second pair with 3,
    // start. The log must therefore hold two UDP probes followed by two TCP probes.
    VelkDevice device({"--fps", "50", "--channel-reply", "4,3"});
    Session s(device.port(), kTransportUDP);
    ASSERT_EQ(s.streamer->connect(), 0);
    const std::vector<std::uint8_t> sent = device.stream();
    waitForStream(device, s, sent.size());
    EXPECT_EQ(device.lines("PROBE udp").size(), 2u);
    const std::vector<std::string> tcp = device.lines("PROBE tcp");
    ASSERT_EQ(tcp.size(), 2u);
    // Probe: 8, the accept reply's ID, the channel.
    for (const std::string& line : tcp) {
        // The space in front ties the match to the start of the message, so the same digits
        // further inside the line do not count.
        EXPECT_NE(line.find(" 08" + kAcceptId), std::string::npos) << line;
    }
    expectWholePictures(s.parser.stream(2), sent);
    // The session asked for UDP, yet the event must report transport 1, because the channel reply
    // moved the media to TCP.
    expectConnectedOnce(s, 3, 1, QNTR::kVelkVideoH263, QNTR::kVelkAudioG7221);
    EXPECT_EQ(s.status.count(QNTR::eOnStopped), 0);
}

TEST(VelkMedia, HttpFallBackInItsThreeWays) {
    // The fall-back can be chosen at three points: by the transport option before the connect
    // request, by the accept reply, or by the channel reply. The flags 0x91 are 0x80 for HTTP with
    // 0x10 for H.263 and 0x01 for G.722.1.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::uint32_t transport;
        // Media probes go out only after an accept reply that leaves the media on sockets. The
        // first two cases therefore have none, and only channel reply 5 comes after a full pair.
        std::size_t probes;
    } cases[] = {
        {"transport 0 (letter R)", {}, kTransportHTTP, 0},
        {"accept flag 0x80", {"--accept-flags", "0x91"}, kTransportUDP, 0},
        {"channel reply 5", {"--channel-reply", "5"}, kTransportUDP, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--fps", "50"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        VelkDevice device(args);
        Session s(device.port(), c.transport, "/cgi-bin/video.velk");
        ASSERT_EQ(s.streamer->connect(), 0);
        const std::vector<std::uint8_t> sent = device.stream();
        ASSERT_TRUE(device.waitForLines("STREAM http", 1, 20s)) << device.log() << device.errors();
        EXPECT_EQ(device.lines("HTTP /cgi-bin/video.velk").size(), 1u);
        EXPECT_EQ(device.lines("PROBE").size(), c.probes);
        // The first piece carries the reply head; the pieces go on unchanged.
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
        const auto end = std::chrono::steady_clock::now() + 5s;
        // The parser also gets the HTTP reply head, so the size waited for is the head plus the
        // device's stream.
        while (s.parser.streamSize(2) < head.size() + sent.size() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        std::vector<std::uint8_t> got = s.parser.stream(2);
        ASSERT_GE(got.size(), head.size());
        EXPECT_EQ(std::string(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
        // The head is cut off so that the rest can be compared with the device's stream byte for
        // byte.
        got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(head.size()));
        expectWholePictures(got, sent);
        EXPECT_EQ(s.parser.inputs(1).size(), 0u);
        EXPECT_EQ(s.parser.frameModes(), std::vector<std::uint32_t>{0});
        std::vector<Event> connected;
        for (const Event& e : s.status.events()) {
            if (e.code == QNTR::eOnConnected) {
                connected.push_back(e);
            }
        }
        ASSERT_EQ(connected.size(), 1u);
        EXPECT_EQ(connected[0].information.mediaFlags, 2u);
        EXPECT_EQ(connected[0].information.portWord, device.port());
        std::uint32_t bytes = 0;
        // Starts at 1 so that an output left untouched is not mistaken for the expected 0.
        std::uint32_t second = 1;
        ASSERT_EQ(s.streamer->getTrafficCounters(&bytes, &second), 0);
        // HTTP media has no 8-byte packet headers, so the count is simply the reply head and the
        // stream. No audio arrives on this path, which leaves the second counter at 0.
        EXPECT_EQ(bytes, head.size() + sent.size());
        EXPECT_EQ(second, 0u);
        EXPECT_EQ(s.status.count(QNTR::eOnStopped), 0);
    }
}

TEST(VelkMedia, UdpDatagramsWithoutAWholeHeader) {
    // A 3-byte datagram has no header and is dropped; an 8-byte one is a packet without payload.
    VelkDevice device({"--fps", "50", "--udp-short"});
    Session s(device.port(), kTransportUDP);
    ASSERT_EQ(s.streamer->connect(), 0);
    const std::vector<std::uint8_t> sent = device.stream();
    waitForStream(device, s, sent.size());
    const std::vector<Input> video = s.parser.inputs(2);
    ASSERT_FALSE(video.empty());
    // The header-only datagram comes first and carries number 0xFFFF, which sets it apart from the
    // pictures' packets, whose numbers start at 0 in the next record. The 3-byte datagram leaves
    // no record at all.
    EXPECT_EQ(video[0].sequence, 0xFFFF);
    EXPECT_EQ(video[0].payload.size(), 0u);
    EXPECT_EQ(video[0].receivedLength, 8u);
    EXPECT_EQ(video[1].sequence, 0);
    // A packet without payload adds no bytes to the stream, so the comparison still holds in full.
    expectWholePictures(s.parser.stream(2), sent);
    EXPECT_EQ(s.status.count(QNTR::eOnStopped), 0);
}

TEST(VelkMedia, TcpLengthsOutsideThePacketAreaAreDroppedWithTheFramingKept) {
    // 9 and 2 lie below the smallest whole packet of 10, 1611 is one above the largest, and 65535
    // is the most a 16-bit length can hold. Each counts its own 2 bytes, so after a length of 9
    // another 7 bytes must be read and thrown away before the next length.
    VelkDevice device({"--fps", "50", "--tcp-bad-lengths", "9,2,1611,65535"});
    Session s(device.port(), kTransportTCP);
    ASSERT_EQ(s.streamer->connect(), 0);
    const std::vector<std::uint8_t> sent = device.stream();
    waitForStream(device, s, sent.size());
    for (const Input& in : s.parser.inputs(2)) {
        // 1,608 is the packet area, header included, so a longer record would mean that an
        // oversized packet was let through. The first payload byte 0xEE marks the packets that had
        // to be refused.
        ASSERT_LE(in.receivedLength, 1608u);
        ASSERT_TRUE(in.payload.empty() || in.payload[0] != 0xEE) << "a refused packet reached the parser";
    }
    expectWholePictures(s.parser.stream(2), sent);
    EXPECT_EQ(s.status.count(QNTR::eOnStopped), 0);
}

TEST(VelkMedia, TcpLengthsThatCannotFrameEndTheChannelOnce) {
    // A length of 0 or 1 cannot cover its own 2-byte field, so there is no way to tell where the
    // next packet starts. The channel has to end, unlike with the lengths that are only skipped.
    for (const char* length : {"0", "1"}) {
        SCOPED_TRACE(length);
        VelkDevice device({"--fps", "50", "--tcp-bad-lengths", length});
        Session s(device.port(), kTransportTCP);
        ASSERT_EQ(s.streamer->connect(), 0);
        ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 15s)) << device.log();
        // The pause gives a second stop time to appear before the count is taken.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(s.status.count(QNTR::eOnStopped), 1);
        EXPECT_EQ(s.parser.inputs(2).size(), 0u);
    }
}

// --- control messages ---

TEST(VelkControl, MessagesInOrderWithKeepAlivesAndForceIntra) {
    VelkDevice device({"--fps", "25"});
    Session s(device.port(), kTransportUDP);
    EXPECT_EQ(s.streamer->forceIFrame(), -1) << "not streaming yet";
    ASSERT_EQ(s.streamer->connect(), 0);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnConnected, 15s)) << device.log() << device.errors();
    // The tick comes every second.
    ASSERT_TRUE(device.waitForLines("CONTROL 0a" + kAcceptId + "00", 2, 5s)) << device.log();
    ASSERT_EQ(s.streamer->forceIFrame(), 0);
    // The digits 09 behind the ID are byte 5, which sets the force-intra request apart from the
    // keep-alives matched with 00.
    ASSERT_TRUE(device.waitForLines("CONTROL 0a" + kAcceptId + "09", 1, 5s)) << device.log();
    // A third keep-alive shows that the tick goes on after a force-intra request.
    ASSERT_TRUE(device.waitForLines("CONTROL 0a" + kAcceptId + "00", 3, 5s)) << device.log();

    const std::vector<std::string> control = device.lines("CONTROL");
    // Six is one connect, one start, three keep-alives and one force-intra request, the least that
    // the waits above guarantee.
    ASSERT_GE(control.size(), 6u);
    // Code 01, the four ID bytes, 50 for 'P', a zero, 0b for the fixed 11, then connect flags 0
    // and a closing zero.
    EXPECT_EQ(control[0], "CONTROL 01" + kPageId + "50000b0000") << "connect: page ID, letter P";
    EXPECT_EQ(control[1], "CONTROL 06" + kAcceptId + "0000000000") << "start: the accept reply's ID";
    // Behind the start request the order is left open, since the tick and the force-intra request
    // are independent of each other. Only the two known messages may appear.
    for (std::size_t i = 2; i < control.size(); ++i) {
        EXPECT_TRUE(control[i] == "CONTROL 0a" + kAcceptId + "0000000000" ||
                    control[i] == "CONTROL 0a" + kAcceptId + "0900000000")
            << control[i];
    }
    EXPECT_EQ(device.lines("CONTROL 0a" + kAcceptId + "09").size(), 1u);
    const std::vector<std::string> probes = device.lines("PROBE udp");
    ASSERT_EQ(probes.size(), 2u);
    // Each probe names its channel in byte 5, 1 for audio and 2 for video, and the device must see
    // each of them exactly once.
    EXPECT_EQ(device.lines("PROBE udp 1 08" + kAcceptId + "0100000000").size(), 1u);
    EXPECT_EQ(device.lines("PROBE udp 2 08" + kAcceptId + "0200000000").size(), 1u);
    EXPECT_EQ(s.status.count(QNTR::eOnStopped), 0);
}

using testsupport::ForwardingSocket;

// The channel's socket factory with every TCP socket it makes put behind wrap(socket).
QNTR::VelkSocketFactory wrapTcpSockets(std::function<ForwardingSocket*(QNTR::ISocket*)> wrap) {
    QNTR::VelkSocketFactory factory = QNTR::VelkSocketFactory_default();
    // The default function is copied out first, because factory.create is about to be replaced and
    // the new one still has to call it.
    auto plainCreate = factory.create;
    factory.create = [plainCreate, wrap](QNTR::ISocket** out, int type, QNTR::Worker* worker, bool ipv4) {
        QNTR::ISocket* inner = nullptr;
        const std::intptr_t rc = plainCreate(&inner, type, worker, ipv4);
        // Failed creations and sockets of other types, such as the UDP media sockets, pass through
        // unwrapped, so wrap never sees them.
        if (rc != 0 || type != TDWL2::kSocketTypeTCP) {
            *out = inner;
            return rc;
        }
        *out = wrap(inner);
        return rc;
    };
    factory.destroy = [](QNTR::ISocket** socket) {
        // A wrapped socket was made with new by the test and must be deleted here, while a plain
        // one goes back to the factory that made it. The cast gives null for a plain socket and
        // for a null pointer, so both take the second path.
        if (auto* wrapped = dynamic_cast<ForwardingSocket*>(*socket)) {
            delete wrapped;
            *socket = nullptr;
            return std::intptr_t{0};
        }
        return TDWL2::FactoryDestroySocket(socket);
    };
    return factory;
}

// A TCP socket whose writes complete after at most 3 bytes, in front of a real one.
class ShortWriteSocket : public ForwardingSocket {
public:
    ShortWriteSocket(QNTR::ISocket* inner, std::atomic<int>* writes) : ForwardingSocket(inner), writes_(writes) {}

    // The caller has to look at the reported count and send the rest itself. A 10-byte message is
    // offered as 10, 7, 4 and 1 bytes, of which 3, 3, 3 and 1 are written.
    std::intptr_t asyncWrite(const void* data, std::size_t length, QNTR::SocketIoHandler handler, bool raw) override {
        const std::size_t n = std::min<std::size_t>(length, 3);
        writes_->fetch_add(1);
        return inner_->asyncWrite(
            data, n,
            [handler = std::move(handler), n](std::intptr_t code, std::size_t) { handler(code, code == 0 ? n : 0); },
            raw);
    }

private:
    std::atomic<int>* writes_;
};

TEST(VelkControl, ShortWritesAreFinishedNeverResentAndKeepAlivesShareTheQueueWithForceIntra) {
    VelkDevice device({"--fps", "25", "--frames", "100"});
    Session s(device.port(), kTransportUDP);
    std::atomic<int> writes{0};
    // Set before connect, so that the control connection is already made through the wrapping
    // factory.
    s.channel()->setSocketFactory(
        wrapTcpSockets([&writes](QNTR::ISocket* inner) { return new ShortWriteSocket(inner, &writes); }));
    ASSERT_EQ(s.streamer->connect(), 0);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnConnected, 15s)) << device.log() << device.errors();
    // Force-intra requests in a burst, while the keep-alive tick writes on the same connection.
    for (int i = 0; i < 5; ++i) {
        // The five requests are spread over 750 milliseconds. Each must be accepted, even when an
        // earlier message is still only partly written.
        ASSERT_EQ(s.streamer->forceIFrame(), 0);
        std::this_thread::sleep_for(150ms);
    }
    ASSERT_TRUE(device.waitForLines("CONTROL 0a" + kAcceptId + "09", 5, 5s)) << device.log();
    ASSERT_TRUE(device.waitForLines("CONTROL 0a" + kAcceptId + "00", 2, 5s)) << device.log();

    // Every 10 bytes the device read are one whole message: nothing was written twice or mixed.
    const std::vector<std::string> control = device.lines("CONTROL");
    // Nine is one connect, one start, five force-intra requests and two keep-alives.
    ASSERT_GE(control.size(), 9u);
    EXPECT_EQ(control[0], "CONTROL 01" + kPageId + "50000b0000");
    EXPECT_EQ(control[1], "CONTROL 06" + kAcceptId + "0000000000");
    int forceIntra = 0;
    for (std::size_t i = 2; i < control.size(); ++i) {
        const bool keepAlive = control[i] == "CONTROL 0a" + kAcceptId + "0000000000";
        const bool intra = control[i] == "CONTROL 0a" + kAcceptId + "0900000000";
        EXPECT_TRUE(keepAlive || intra) << control[i];
        // The requests are counted exactly: fewer than five would mean that one was lost, more
        // that one was sent again.
        forceIntra += intra ? 1 : 0;
    }
    EXPECT_EQ(forceIntra, 5);
    // Each message took four writes (3 + 3 + 3 + 1).
    EXPECT_GE(writes.load(), 4 * static_cast<int>(control.size()));
    EXPECT_EQ(s.status.count(QNTR::eOnStopped), 0);
}

// A TCP socket in front of a real one whose writes, once `stall` is set, are taken and never
// complete: a device that reads none of our bytes.
class StallingWriteSocket : public ForwardingSocket {
public:
    // The flag belongs to the test, which sets it from its own thread while writes are being
    // issued elsewhere, hence the atomic.
    StallingWriteSocket(QNTR::ISocket* inner, const std::atomic<bool>* stall)
        : ForwardingSocket(inner), stall_(stall) {}

    std::intptr_t asyncWrite(const void* data, std::size_t length, QNTR::SocketIoHandler handler, bool raw) override {
        if (stall_->load()) {
            // The write is reported as accepted and its handler is kept, so the caller sees
            // neither an error nor a completion. Keeping the handler also keeps alive whatever it
            // has captured, as a real pending write would.
            held_.push_back(std::move(handler));  // never called
            return 0;
        }
        return inner_->asyncWrite(data, length, std::move(handler), raw);
    }

private:
    const std::atomic<bool>* stall_;
    std::vector<QNTR::SocketIoHandler> held_;
};

TEST(VelkControl, ADeviceThatReadsNothingKeepsTheQueueBoundedAndEndsWithOneStop) {
    VelkDevice device({"--fps", "25"});
    Session s(device.port(), kTransportUDP);
    std::atomic<bool> stall{false};
    // The wrapper is in place from the start but passes writes on until the flag is set, so the
    // negotiation runs normally.
    s.channel()->setSocketFactory(
        wrapTcpSockets([&stall](QNTR::ISocket* inner) { return new StallingWriteSocket(inner, &stall); }));
    ASSERT_EQ(s.streamer->connect(), 0);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnConnected, 15s)) << device.log() << device.errors();
    // Fetched only after the connected event, when the control connection is sure to exist. The
    // test still reads this object after the stop, so it has to outlive the end of the channel's
    // run.
    QNTR::ControlSocket* control = s.channel()->controlSocket();
    ASSERT_NE(control, nullptr);

    // From here the device takes no byte; force-intra requests pour in beside the keep-alives.
    stall = true;
    std::size_t most = 0;
    const auto start = std::chrono::steady_clock::now();
    // The pause after each hundred requests adds up to about 600 milliseconds over all 3,000. The
    // requests come far faster than the keep-alives, so they are what fills the queue, and the
    // loop ends early if the stop arrives.
    for (int i = 0; i < 3000 && s.status.count(QNTR::eOnStopped) == 0; ++i) {
        s.streamer->forceIFrame();  // -1 once the channel has ended
        // Sampled after each request, since the queue may be emptied when the channel ends and a
        // single reading at the end would miss the peak.
        most = std::max(most, control->queuedBytes());
        if (i % 100 == 99) {
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 15s)) << device.log();
    const auto took = std::chrono::steady_clock::now() - start;
    most = std::max(most, control->queuedBytes());
    std::this_thread::sleep_for(1500ms);  // no second stop from the failing completions

    EXPECT_LE(most, QNTR::kVelkControlQueueBound);
    // Staying within the bound proves little unless it was reached, so at least one request must
    // have been turned away.
    EXPECT_GT(control->dropped(), 0u) << "the requests past the bound were dropped";
    // The clock is read just after the stall begins, so the measured time can fall a little short
    // of the time-out. One second of slack covers that.
    EXPECT_GE(took, std::chrono::seconds(QNTR::kVelkControlTimeoutSeconds) - 1s) << "not before the time-out";
    EXPECT_EQ(s.status.count(QNTR::eOnStopped), 1);
}

// A TCP socket in front of a real one whose writes from the nth on are taken and never complete.
class StallFromWriteSocket : public ForwardingSocket {
public:
    StallFromWriteSocket(QNTR::ISocket* inner, int from) : ForwardingSocket(inner), from_(from) {}

    std::intptr_t asyncWrite(const void* data, std::size_t length, QNTR::SocketIoHandler handler, bool raw) override {
        // The count is raised before the comparison, so writes are numbered from 1: with from_ at
        // 2 the first write passes and the second is held. Each wrapped socket keeps its own
        // count.
        if (++writes_ >= from_) {
            held_.push_back(std::move(handler));  // never called
            return 0;
        }
        return inner_->asyncWrite(data, length, std::move(handler), raw);
    }

private:
    const int from_;
    int writes_ = 0;  // Worker only
    std::vector<QNTR::SocketIoHandler> held_;
};

// A device that takes none of the set-up's bytes - the connect request, or the start request
// after the channel reply - is given up after the control time-out with one stop, instead of
// holding the set-up for ever.
TEST(VelkControl, ASetUpWriteThatNeverCompletesEndsWithOneStop) {
    // The two cases stop the set-up on either side of the connected report. A start request that
    // never completes has already been reported as a connection, so that case expects one
    // connected event before the stop.
    struct Case {
        const char* name;
        int stallFrom;  // the control connection's writes: 1 connect, 2 start
        int connected;  // the start state reports the stream as it queues the start request
    } cases[] = {
        {"connect request", 1, 0},
        {"start request", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelkDevice device({"--fps", "25"});
        Session s(device.port(), kTransportUDP);
        s.channel()->setSocketFactory(wrapTcpSockets(
            [from = c.stallFrom](QNTR::ISocket* inner) { return new StallFromWriteSocket(inner, from); }));
        // Taken before connect, so the measured time covers the page and the negotiation as well
        // as the time-out.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(s.streamer->connect(), 0);
        ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 15s)) << device.log() << device.errors();
        const auto took = std::chrono::steady_clock::now() - start;
        std::this_thread::sleep_for(1500ms);  // no second stop from the held writes or the tick

        EXPECT_GE(took, std::chrono::seconds(QNTR::kVelkControlTimeoutSeconds) - 1s) << "not before the time-out";
        EXPECT_EQ(s.status.count(QNTR::eOnStopped), 1);
        EXPECT_EQ(s.status.count(QNTR::eOnConnected), c.connected);
        // A stall from write 1 leaves no control line at all, and a stall from write 2 leaves only
        // the connect request.
        EXPECT_EQ(device.lines("CONTROL").size(), static_cast<std::size_t>(c.stallFrom - 1))
            << "the device read only what went out before the stall";
        EXPECT_EQ(s.channel()->currentIndex(), QNTR::eVelkState_End);
    }
}

TEST(VelkControl, CountersAndForceIntraAnswerMinusOneWhileWaitingForTheChannelReply) {
    // With an empty reply list the device never answers the probes, which holds the channel in the
    // waiting state for as long as the checks need.
    VelkDevice device({"--channel-reply", ""});
    Session s(device.port(), kTransportUDP);
    ASSERT_EQ(s.streamer->connect(), 0);
    ASSERT_TRUE(device.waitForLines("PROBE udp", 2, 15s)) << device.log() << device.errors();
    // The device logs the probes from its own side, so the streamer gets a moment to settle in the
    // waiting state before its index is read.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(s.channel()->currentIndex(), QNTR::eVelkState_WaitChannelOK);
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    EXPECT_EQ(s.streamer->getTrafficCounters(&a, &b), -1);
    EXPECT_EQ(s.streamer->forceIFrame(), -1);
    EXPECT_EQ(s.status.count(QNTR::eOnConnected), 0);
}

// --- failures ---

TEST(VelkFailures, EveryFailureEndsWithOneStop) {
    // The cases follow the negotiation from the page to the HTTP fall-back. The flags 0x51 are the
    // refusal 0x40 with the codec bits 0x10 and 0x01, so the refusal must win although codecs are
    // offered. Channel reply 7 stands for a code other than 3, 4 and 5.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::uint32_t transport;
        bool error10;  // the HTTP fall-back reports an error before the stop
    } cases[] = {
        {"page without RemoteID", {"--page", "no-remote-id"}, kTransportUDP, false},
        {"page cut inside the marker", {"--page", "truncated"}, kTransportUDP, false},
        {"accept reply of 5 bytes", {"--control-fault", "short-accept"}, kTransportUDP, false},
        {"reply that is no accept", {"--control-fault", "bad-accept"}, kTransportUDP, false},
        {"control connection closed after connect", {"--control-fault", "close-after-connect"}, kTransportTCP, false},
        {"accept flag 0x40 (refused)", {"--accept-flags", "0x51"}, kTransportUDP, false},
        {"channel reply 7", {"--channel-reply", "7"}, kTransportUDP, false},
        {"HTTP fall-back answered 404", {"--http-status", "404"}, kTransportHTTP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VelkDevice device(c.args, false);
        Session s(device.port(), c.transport);
        // connect answers 0 in each case, because these failures come up later on the Worker and
        // are reported only through the status callback.
        ASSERT_EQ(s.streamer->connect(), 0);
        ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 15s)) << device.log() << device.errors();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(s.status.count(QNTR::eOnStopped), 1);
        EXPECT_EQ(s.status.count(QNTR::eOnConnected), 0);
        if (c.error10) {
            // The whole list is compared, so the order counts and an extra event of another kind
            // fails the test too. The error has to come before the stop.
            EXPECT_EQ(s.status.codes(), (std::vector<std::uint32_t>{QNTR::eOnOtherError, QNTR::eOnStopped}));
        } else {
            EXPECT_EQ(s.status.codes(), std::vector<std::uint32_t>{QNTR::eOnStopped});
        }
        EXPECT_EQ(s.parser.inputs().size(), 0u);
        EXPECT_EQ(s.channel()->currentIndex(), QNTR::eVelkState_End);
    }
}

TEST(VelkFailures, ChannelReply7ClosesTheMediaPortsWithoutStreaming) {
    VelkDevice device({"--channel-reply", "7"}, false);
    Session s(device.port(), kTransportUDP);
    ASSERT_EQ(s.streamer->connect(), 0);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 15s)) << device.log();
    // Shows that the device really sent the 7, so the stop comes from that reply and not from an
    // earlier failure.
    EXPECT_EQ(device.lines("REPLY 7").size(), 1u);
    EXPECT_EQ(device.lines("PROBE udp").size(), 2u);
    // No start request followed.
    EXPECT_EQ(device.lines("CONTROL 06").size(), 0u);
}

TEST(VelkFailures, EndMarkerBeforeTheValueStillFindsThePort) {
    // This page has an end marker between the key and its value. pageValue looks for the end only
    // from the value on, so reaching the connected event shows that both the port and the ID were
    // read.
    VelkDevice device({"--fps", "50", "--page", "end-first"});
    Session s(device.port(), kTransportUDP);
    ASSERT_EQ(s.streamer->connect(), 0);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnConnected, 15s)) << device.log() << device.errors();
    EXPECT_EQ(s.status.count(QNTR::eOnStopped), 0);
}

TEST(VelkFailures, NoDeviceEndsWithOneStop) {
    // The port was found free, so nothing is expected to listen there and the very first
    // connection fails.
    const std::uint16_t port = testpeers::freePort(testpeers::Transport::tcp);
    Session s(port, kTransportUDP);
    ASSERT_EQ(s.streamer->connect(), 0);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 15s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s.status.codes(), std::vector<std::uint32_t>{QNTR::eOnStopped});
}

TEST(VelkFailures, EachStartReportsItsOwnStop) {
    VelkDevice device({"--page", "no-remote-id"}, false);
    Session s(device.port(), kTransportUDP);
    ASSERT_EQ(s.streamer->connect(), 0);
    ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 15s));
    // The same streamer is started again without new options or a new callback. connect hands the
    // channel a copy of the callback, so the second run can still report.
    ASSERT_EQ(s.streamer->connect(), 0);
    const auto end = std::chrono::steady_clock::now() + 15s;
    // One stop is already recorded from the first run, so the test polls the count for the second
    // instead of waiting for the event.
    while (s.status.count(QNTR::eOnStopped) < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s.status.count(QNTR::eOnStopped), 2);
    // Two page requests show that the second connect really ran from the beginning and did not
    // just repeat the old result.
    EXPECT_EQ(device.lines("PAGE").size(), 2u);
}

TEST(VelkFailures, ConnectWithoutOptionsIsRefused) {
    QNTR::Worker worker(true);
    QNTR::t_StreamerCreateInfo info;
    info.size = QNTR::kStreamerCreateInfoSize;
    info.streamType = QNTR::eStreamer_Velk;
    info.host = "127.0.0.1";
    info.worker = &worker;
    IStreamer* raw = nullptr;
    ASSERT_EQ(QNTR::StreamerVelk_Create(&raw, info), 0);
    std::unique_ptr<IStreamer> s(raw);
    // The record is valid and the channel exists, but setOptions was never called, so connect has
    // to refuse.
    EXPECT_EQ(s->connect(), -1);
    QNTR::t_StreamerOption wrongSize;
    // The size field acts as a tag for the record's layout, and a value other than
    // kStreamerOptionSize is refused before the channel sees the options.
    wrongSize.size = 100;
    EXPECT_EQ(s->setOptions(wrongSize), -1);
    info.host.clear();
    // raw still holds the first streamer's address, which s owns. Finding it null afterwards shows
    // that a refused creation clears the output.
    EXPECT_EQ(QNTR::StreamerVelk_Create(&raw, info), -1);
    EXPECT_EQ(raw, nullptr);
}

// --- stop and teardown ---

TEST(VelkStop, DisconnectWhileStreamingEndsWithOneStop) {
    // Both transports are run because their media sockets have different reads pending when the
    // disconnect arrives.
    for (const std::uint32_t transport : {kTransportUDP, kTransportTCP}) {
        SCOPED_TRACE(transport);
        VelkDevice device({"--fps", "25", "--frames", "100"}, false);
        Session s(device.port(), transport);
        ASSERT_EQ(s.streamer->connect(), 0);
        ASSERT_TRUE(s.status.waitFor(QNTR::eOnConnected, 15s)) << device.log() << device.errors();
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(s.streamer->disconnect(QNTR::kStreamerDisconnectUser), 0);
        ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 5s));
        std::this_thread::sleep_for(1500ms);  // a keep-alive tick passes
        EXPECT_EQ(s.status.count(QNTR::eOnStopped), 1);
    }
}

TEST(VelkStop, DestroyedWhileStreamingUnderTraffic) {
    // Under ASan: no completion, tick or handed-over request touches the freed channel.
    for (int round = 0; round < 3; ++round) {
        VelkDevice device({"--fps", "50", "--frames", "100"}, false);
        // Round 0 destroys a UDP session at once, round 1 a TCP session after 100 milliseconds and
        // round 2 a UDP session after 200, so the teardown meets the stream at different points.
        Session s(device.port(), round == 1 ? kTransportTCP : kTransportUDP);
        ASSERT_EQ(s.streamer->connect(), 0);
        ASSERT_TRUE(s.status.waitFor(QNTR::eOnConnected, 15s)) << device.log() << device.errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * round));
        // Asked for right before the teardown, so that a request handed to the Worker may still be
        // waiting when the streamer goes.
        s.streamer->forceIFrame();
        // Only the streamer is destroyed here. The Worker, parser and recorder live on until the
        // Session ends, so late work on the Worker would still run and be noticed.
        s.streamer.reset();
    }
}

}  // namespace
