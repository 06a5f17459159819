// The Velk device end to end through the function API, against the fixture device
// (testpeers/velk_device.py): an option record naming a Velk model from the model table (no
// device probe) makes the connection build the Velk streamer and parser itself; the device's
// H.263 pictures reach the media callback whole, in order and decodable by libavcodec, with the
// picture header's date, I/O bits, motion windows and picture size in their frame records, and
// its G.722.1 packets as groups. The statuses the application sees: the model, one connected,
// and one stop for a user disconnect or for a device that refuses or sends malformed messages.
#include "LiveRtspViewer.h"
#include "VelkTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace livertsp;
using testpeers::AvDecodeCheck;
using velk_test::VelkDevice;

// The device's dates read in a pinned zone: 7D A5 0A 9E is 2010-05-01 10:30 there.
const ::testing::Environment* const kZone = ::testing::AddGlobalTestEnvironment(new velk_test::PinnedTimeZone);

// 2010-05-01 10:30:00 UTC.
constexpr std::uint32_t kBaseSeconds = 1272709800;
constexpr std::size_t kPictures = 50;
constexpr int kFps = 25;
// Model names from the table: generation 3 speaks the Velk protocol; NQ311 has audio, NQ316 has
// none (its streams go over the HTTP fall-back whatever the application asks for).
constexpr const char* kAudioModel = "NQ3111-CAM1";
constexpr const char* kSilentModel = "NQ3161-CAM1";
constexpr const char* kPlayPath = "/video.velk";

std::vector<Frame> ofType(const std::vector<Frame>& frames, std::uint32_t mediaType) {
    std::vector<Frame> out;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(out),
                 [mediaType](const Frame& f) { return f.mediaType == mediaType; });
    return out;
}

// Waits until at least `count` frames of the media type have been delivered.
bool waitForMedia(App& app, std::uint32_t mediaType, std::size_t count, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (ofType(app.frames(), mediaType).size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return ofType(app.frames(), mediaType).size() >= count;
}

// The H.263 picture coding type: bit 38 of the picture (0 intra).
bool isIntra(const std::vector<std::uint8_t>& h263) {
    constexpr std::size_t bit = 38;
    return h263.size() > bit / 8 && ((h263[bit / 8] >> (7 - bit % 8)) & 1u) == 0;
}

std::vector<Status> statusesOf(const std::vector<Status>& all, std::uint32_t code) {
    std::vector<Status> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out), [code](const Status& s) { return s.code == code; });
    return out;
}

// --- frames through every media path ---

struct PathCase {
    const char* name;
    const char* model;
    std::int32_t transport;            // what the application asks for
    bool page;                         // the "/main.html" step and the control exchange run
    const char* probes;                // "PROBE udp" or "PROBE tcp" lines expected on the device (two)
    bool audio;                        // G.722.1 groups arrive
    std::uint32_t firstAudio;          // number of the first audio packet that reaches the parser
    std::uint32_t millisecondStep;     // per picture within a second
    std::uint32_t streamerValue;       // the connection information's transport word
    std::vector<std::string> extra{};  // device arguments: malformed media the application never sees
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class LiveVelkPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LiveVelkPath, PicturesReachTheApplicationWholeWithTheirHeaderFields) {
    const PathCase& c = GetParam();
    std::vector<std::string> arguments{"--frames", std::to_string(kPictures), "--fps", std::to_string(kFps)};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    VelkDevice device(arguments, false);
    Viewer viewer(device.port(), kPlayPath, "secret", 2, c.transport, c.model);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(device.waitForLines("STREAM", 1, 30s)) << device.log() << device.errors() << viewer.app.describe();
    // The last picture completes only with the next start code, which the device never sends.
    ASSERT_TRUE(waitForMedia(viewer.app, kTidewellMediaH263, kPictures - 1, 10s)) << viewer.app.describe();
    std::this_thread::sleep_for(300ms);

    // The model was resolved from the table, and the device was reached the way it implies.
    EXPECT_EQ(viewer.app.models(), std::vector<std::string>{c.model});
    EXPECT_EQ(device.lines("PAGE").size(), c.page ? 1u : 0u) << device.log();
    EXPECT_EQ(device.lines("HTTP").size(), c.page ? 0u : 1u) << device.log();
    if (c.probes != nullptr) {
        EXPECT_EQ(device.lines(c.probes).size(), 2u) << device.log();
    }

    ASSERT_EQ(viewer.app.count(kTidewellStatusConnected), 1u) << viewer.app.describe();
    const std::vector<std::uint32_t> information = viewer.app.connectionInfo();
    ASSERT_EQ(information.size(), kTidewellConnInfoWords);
    EXPECT_EQ(information[kTidewellConnInfoMediaFlags], c.audio ? 3u : 2u);
    EXPECT_EQ(information[kTidewellConnInfoStreamerValue], c.streamerValue);
    if (c.page) {
        // The accept reply names H.263. The HTTP fall-back learns no codec from the device; the
        // connection then names the model's first one, which the frames' own media type overrides.
        EXPECT_EQ(information[kTidewellConnInfoVideoCodec], kTidewellMediaH263);
    }
    EXPECT_EQ(information[kTidewellConnInfoAudioCodec], c.audio ? kTidewellMediaG7221 : 0u);

    const std::vector<Frame> video = ofType(viewer.app.frames(), kTidewellMediaH263);
    ASSERT_GE(video.size(), kPictures - 1);
    ASSERT_LE(video.size(), kPictures);
    AvDecodeCheck check(AvDecodeCheck::Codec::H263);
    for (std::size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const Frame& f = video[i];
        // The payload is the device's picture: its header names the picture, so the frames are
        // in order, none lost or repeated; behind the header is the H.263 picture.
        velk_test::PictureHeader header;
        const std::vector<std::uint8_t> h263 = velk_test::h263Picture(f.payload, &header);
        ASSERT_FALSE(h263.empty());
        EXPECT_EQ(header.counter, i);
        EXPECT_EQ(header.text, "VELK" + std::to_string(i));
        EXPECT_TRUE(check.decode(h263.data(), h263.size())) << check.firstError();

        EXPECT_EQ(f.frameType, isIntra(h263) ? 0u : 1u);
        EXPECT_EQ(f.seconds, kBaseSeconds + static_cast<std::uint32_t>(i) / kFps);
        EXPECT_EQ(f.milliseconds, c.millisecondStep * (static_cast<std::uint32_t>(i) % kFps));
        EXPECT_EQ(f.localTime, 1);
        EXPECT_EQ(f.digitalInputs & 1u, (i / 10) % 2);
        EXPECT_EQ(f.digitalOutputs & 1u, (i / 25) % 2);
        EXPECT_EQ(f.width, 352u);
        EXPECT_EQ(f.height, 288u);
        // Window 0 at level 3 over (16, 32)-(176, 144), triggered on every seventh picture.
        EXPECT_EQ(f.windows[0].present, 1);
        EXPECT_EQ(f.windows[0].level, 3);
        EXPECT_EQ(f.windows[0].triggered, i % 7 == 0 ? 1 : 0);
        EXPECT_EQ(std::vector<std::uint16_t>(f.coordinates[0], f.coordinates[0] + 4),
                  (std::vector<std::uint16_t>{16, 32, 176, 144}));
        EXPECT_EQ(f.windows[1].present, 0);
        EXPECT_EQ(f.windows[2].present, 0);
        EXPECT_EQ(f.windows[1].triggered + f.windows[2].triggered, 0);
    }
    EXPECT_EQ(video[0].frameType, 0u) << "the stream starts with an intra picture";
    // Each picture's text, new every time, reaches the application as its text (status 8) once.
    const std::vector<std::string> texts = viewer.app.texts();
    ASSERT_GE(texts.size(), video.size());
    ASSERT_LE(texts.size(), kPictures);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i], "VELK" + std::to_string(i));
    }
    EXPECT_TRUE(check.flush());
    EXPECT_EQ(check.errors(), 0) << check.firstError();
    EXPECT_EQ(check.pictures(), static_cast<int>(video.size()));
    EXPECT_EQ(check.width(), 352);
    EXPECT_EQ(check.height(), 288);

    // Audio: groups of four 60-byte packets; packet n carries the bytes n, n + 1, ... (mod 256),
    // so a group is four consecutive packets and the groups follow each other.
    const std::vector<Frame> audio = ofType(viewer.app.frames(), kTidewellMediaG7221);
    if (!c.audio) {
        EXPECT_TRUE(audio.empty());
    } else {
        const std::size_t packets = 2 * kPictures - c.firstAudio;
        ASSERT_GE(audio.size(), packets / 4 - 1);
        ASSERT_LE(audio.size(), packets / 4);
        for (std::size_t g = 0; g < audio.size(); ++g) {
            SCOPED_TRACE("audio group " + std::to_string(g));
            ASSERT_EQ(audio[g].payload.size(), 4u * 60u);
            for (std::size_t k = 0; k < audio[g].payload.size(); ++k) {
                const std::size_t number = c.firstAudio + 4 * g + k / 60;
                ASSERT_EQ(audio[g].payload[k], static_cast<std::uint8_t>(number + k % 60)) << "byte " << k;
            }
        }
    }

    // A user disconnect: one stop, and nothing after it.
    const std::size_t before = viewer.app.statuses().size();
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped, 1, 10s)) << viewer.app.describe();
    std::this_thread::sleep_for(1500ms);  // a second stop would come within the monitor's next passes
    const std::vector<Status> all = viewer.app.statuses();
    const std::vector<Status> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(after.size(), 1u) << viewer.app.describe();
    EXPECT_EQ(after[0].code, kTidewellStatusStopped);
    EXPECT_EQ(after[0].value1, kTidewellStopStreamerStopped);
    EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LiveVelkPath,
    ::testing::Values(
        // Media sockets: the packet header dates the picture, to the hundredth of a second.
        PathCase{"Udp", kAudioModel, kTidewellTransportUDP, true, "PROBE udp", true, 0, 40, 2},
        // Over TCP the first ten audio packets are dropped by design.
        PathCase{"Tcp", kAudioModel, kTidewellTransportTCP, true, "PROBE tcp", true, 10, 40, 1},
        // The HTTP fall-back: the picture header dates it, the counter spaces the milliseconds
        // (33 per count within a second).
        PathCase{"Http", kAudioModel, kTidewellTransportHTTPTunnel, false, nullptr, false, 0, 33, 0},
        PathCase{"ModelWithoutAudioUsesHttp", kSilentModel, kTidewellTransportUDP, false, nullptr, false, 0, 33, 0},
        // Datagrams too short for a packet header, and a header without payload, before the
        // pictures.
        PathCase{"UdpShortDatagrams",
                 kAudioModel,
                 kTidewellTransportUDP,
                 true,
                 "PROBE udp",
                 true,
                 0,
                 40,
                 2,
                 {"--udp-short"}},
        // Length fields outside 10 to 1,610 bytes before the pictures (each packet is stepped over
        // with the framing kept), and every packet written in pieces.
        PathCase{"TcpMalformedLengthsAndSplitWrites",
                 kAudioModel,
                 kTidewellTransportTCP,
                 true,
                 "PROBE tcp",
                 true,
                 10,
                 40,
                 1,
                 {"--tcp-bad-lengths", "9,2,1611,65535", "--tcp-split"}}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// --- a stream ended by the user while pictures flow ---

TEST(LiveVelkDisconnect, MidStreamDisconnectEndsDeliveryWithOneStop) {
    const struct {
        const char* name;
        std::int32_t transport;
    } cases[] = {
        {"UDP", kTidewellTransportUDP}, {"TCP", kTidewellTransportTCP}, {"HTTP", kTidewellTransportHTTPTunnel}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VelkDevice device({"--frames", "250", "--fps", std::to_string(kFps)}, false);
        Viewer viewer(device.port(), kPlayPath, "secret", 2, c.transport, kAudioModel);
        ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
        ASSERT_TRUE(waitForMedia(viewer.app, kTidewellMediaH263, 20, 20s)) << viewer.app.describe() << device.log();
        ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
        ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped, 1, 10s)) << viewer.app.describe();
        const std::size_t delivered = viewer.app.frameCount();
        std::this_thread::sleep_for(1500ms);  // the device goes on sending meanwhile
        EXPECT_EQ(viewer.app.frameCount(), delivered) << "frames after the stop";
        EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
        EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), 1u) << viewer.app.describe();
        EXPECT_EQ(viewer.app.statuses().back().code, kTidewellStatusStopped) << viewer.app.describe();
        EXPECT_TRUE(device.lines("STREAM").empty()) << "the device finished its 10 s stream";
    }
}

// --- devices that refuse or send malformed messages ---

struct FailureCase {
    const char* name;
    std::vector<std::string> device;
    std::int32_t transport;
    bool connectedFirst;  // the stream was announced before the fault
    bool errorFirst;      // status 10 precedes the stop
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LiveVelkFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LiveVelkFailure, EndsInOneStopWithoutFrames) {
    const FailureCase& c = GetParam();
    std::vector<std::string> arguments{"--frames", "12"};
    arguments.insert(arguments.end(), c.device.begin(), c.device.end());
    VelkDevice device(arguments, false);
    Viewer viewer(device.port(), kPlayPath, "secret", 2, c.transport, kAudioModel);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped, 1, 15s)) << viewer.app.describe() << device.log();
    const std::size_t delivered = viewer.app.frameCount();
    std::this_thread::sleep_for(1500ms);  // a second stop, or a retry, would come meanwhile
    EXPECT_EQ(viewer.app.frameCount(), delivered) << "frames after the stop";

    const std::vector<Status> all = viewer.app.statuses();
    const std::vector<Status> stops = statusesOf(all, kTidewellStatusStopped);
    ASSERT_EQ(stops.size(), 1u) << viewer.app.describe();
    EXPECT_EQ(stops[0].value1, kTidewellStopStreamerStopped);
    EXPECT_EQ(all.back().code, kTidewellStatusStopped) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), c.connectedFirst ? 1u : 0u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusError), c.errorFirst ? 1u : 0u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusChangeTransport), 0u) << viewer.app.describe();
    EXPECT_TRUE(ofType(viewer.app.frames(), kTidewellMediaH263).empty());

    // The application's own disconnect afterwards adds no second stop.
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LiveVelkFailure,
    ::testing::Values(
        FailureCase{"PageWithoutRemoteId", {"--page", "no-remote-id"}, kTidewellTransportUDP, false, false},
        FailureCase{"PageCutBehindTheMarker", {"--page", "truncated"}, kTidewellTransportUDP, false, false},
        FailureCase{"AcceptRefused", {"--accept-flags", "0x40"}, kTidewellTransportUDP, false, false},
        FailureCase{"ReplyIsNotAnAccept", {"--control-fault", "bad-accept"}, kTidewellTransportUDP, false, false},
        FailureCase{"AcceptCutShort", {"--control-fault", "short-accept"}, kTidewellTransportUDP, false, false},
        FailureCase{"ControlClosedAfterConnect",
                    {"--control-fault", "close-after-connect"},
                    kTidewellTransportTCP,
                    false,
                    false},
        FailureCase{"ChannelReplyEnds", {"--channel-reply", "7"}, kTidewellTransportUDP, false, false},
        // A length field that cannot even count itself leaves no way to find the next packet.
        FailureCase{"TcpLengthZero", {"--tcp-bad-lengths", "0"}, kTidewellTransportTCP, true, false},
        FailureCase{"TcpLengthOne", {"--tcp-bad-lengths", "1"}, kTidewellTransportTCP, true, false},
        FailureCase{"HttpFallBackRefused", {"--http-status", "404"}, kTidewellTransportHTTPTunnel, false, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
